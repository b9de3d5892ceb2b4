// Writes the seed inputs of the fuzz targets that the engine's own writers make: fuzz_seeds OUT_DIR
// writes OUT_DIR/<target>/seed-<what>. fuzz/make-seeds runs it with the other seed makers.
#include "ClientCore/Messaging/MessageBuilder.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Compression.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace EngineCore;
using ClientCore::MessageBuilder;

namespace {

std::string g_out;

void Put(const std::string& target, const std::string& what, const void* data, size_t size) {
    std::filesystem::create_directories(g_out + target);
    std::ofstream out(g_out + target + "/seed-" + what, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
}
void Put(const std::string& target, const std::string& what, const Buffer& bytes) {
    Put(target, what, bytes.GetData(), bytes.GetDataSize());
}
void Put(const std::string& target, const std::string& what, const std::vector<uint8_t>& bytes) {
    Put(target, what, bytes.data(), bytes.size());
}

void CompressionSeeds() {
    const std::string text = "a text that repeats, a text that repeats, a text that repeats.";
    std::vector<uint8_t> out(256);
    uint32_t size = static_cast<uint32_t>(out.size() - 1);
    if (!Compression::CompressZLib(text.data(), static_cast<uint32_t>(text.size()), out.data() + 1, &size)) return;
    out[0] = 0x03;  // zlib, room for 2 KiB and 1 byte
    out.resize(size + 1);
    Put("compression", "zlib", out);
}

void KVBINSeeds() {
    // One message record for user 9 (model "M", handler "onHit", one number argument), then a session
    // frame and a voice frame.
    CommandBuffer record;
    Buffer body;
    MessageBuilder::Buffer_Write_uint8(&body, 0x11);
    MessageBuilder::Buffer_Write_uint32(&body, 9);
    MessageBuilder::Buffer_Write_string(&body, "M");
    MessageBuilder::Buffer_Write_uint8(&body, 2);
    MessageBuilder::Buffer_Write_uint8(&body, 0x09);
    MessageBuilder::Buffer_Write_string(&body, "onHit");
    MessageBuilder::Buffer_Write_uint8(&body, 0x01);
    MessageBuilder::Buffer_Write_uint32(&body, 0x3F800000u);
    const uint16_t length = static_cast<uint16_t>(body.GetDataSize());
    record.AddData(2, &length);
    record.AddData(body.GetDataSize(), body.GetData());
    Buffer frames;
    const uint8_t cut = 7;
    frames.AddData(1, &cut);
    MessageBuilder::KVBIN_WriteMessageFrame(&record, 9, 0, &frames);
    MessageBuilder::KVBIN_WriteHeader(&frames, 'S', 0, 1, 256);
    Buffer voice;
    voice.AddData(8, "\x01\x02\x03\x04\x05\x06\x07\x08");
    Buffer voiceFrame;
    MessageBuilder::KVBIN_WriteStreamFrame(&voice, 3, 0, 1, &voiceFrame);
    frames.AddData(voiceFrame.GetDataSize(), voiceFrame.GetData());
    Put("kvbin", "frames", frames);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: fuzz_seeds OUT_DIR\n");
        return 2;
    }
    g_out = std::string(argv[1]) + "/";
    Kernel::GetInstance()->Init(1);
    CompressionSeeds();
    KVBINSeeds();
    Kernel::GetInstance()->Shutdown();
    return 0;
}
