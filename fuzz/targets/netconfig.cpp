// Network configurations from the authentication and environment servers: the answer's text decoded and
// read as an XML document into the client's servers, users and pending environment, then applied by the
// game manager's frame.
#include "FuzzHarness.h"

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"

using namespace EngineCore;
using namespace ClientCore;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    GameManager game;
    NetworkManager network;
    network.Init(nullptr, &game);
    game.SetNetworkManager(&network);
    const int32_t length = static_cast<int32_t>(size > 0x100000 ? 0x100000 : size);
    MessageParser::HTTP_Read_NetworkConfiguration(data, length, static_cast<uint32_t>(length), true, "", nullptr,
                                                  &network);
    network.UpdateServerConnection();
    game.Update();
    game.SetNetworkManager(nullptr);
    return 0;
}
