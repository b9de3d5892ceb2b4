// The binary protocol's frames: a received byte stream split into message, session and voice frames,
// and the record at the front of the message queue looked at as the client does before handing it on.
#include "FuzzHarness.h"

#include "ClientCore/Messaging/MessageParser.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

using namespace EngineCore;
using ClientCore::MessageParser;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    Fuzz::Input input(data, size);
    // The stream arrives in two parts, as it would from the socket.
    const size_t cut = input.Size() ? input.Byte() % (input.Size() + 1) : 0;
    Buffer received;
    CommandBuffer messages;
    Buffer sessions, streams;
    if (cut) received.AddData(static_cast<uint32_t>(cut), input.Data());
    uint32_t used = MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams);
    if (used > received.GetDataSize()) __builtin_trap();
    received.RemoveLeft(used);
    if (input.Size() > cut) received.AddData(static_cast<uint32_t>(input.Size() - cut), input.Data() + cut);
    used = MessageParser::KVBIN_ReadFrames(&received, &messages, &sessions, &streams);
    if (used > received.GetDataSize()) __builtin_trap();
    uint32_t target = 0;
    MessageParser::KVBIN_GetMessageTarget(&messages, target);
    String key;
    uint8_t count = 0;
    if (MessageParser::KVBIN_GetNativeCallKey(&messages, key, count) > messages.GetDataSize()) __builtin_trap();
    return 0;
}
