// Random bytes through every reader of the two byte streams (File and CommandBuffer): whatever the bytes
// say, reads stay inside the data, the cursor never passes its end, and a loop that reads until the end
// terminates. Run under AddressSanitizer and UndefinedBehaviorSanitizer.
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include "support/FileTesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace EngineCore;
using FileTesting::TempFolder;
using FileTesting::WriteBytes;

namespace {

// Random bytes, with small little-endian counts planted now and then so that chunk, string and block
// reads also meet counts that fit.
std::vector<uint8_t> RandomBytes(std::mt19937& rng, size_t size) {
    std::vector<uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    for (size_t at = 0; at + 4 <= size; at += 1 + rng() % 16) {
        if (rng() % 3 != 0) continue;
        const uint32_t count = rng() % 2 ? rng() % 24 : rng();
        for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(count >> (8 * k));
    }
    return bytes;
}

// One reading step of a File chosen by op.
void ReadStep(File& file, uint32_t op, std::vector<uint8_t>& scratch) {
    switch (op % 12) {
    case 0: { unsigned char v; file >> v; break; }
    case 1: { unsigned short v; file >> v; break; }
    case 2: { uint32_t v; file >> v; break; }
    case 3: { float v; file >> v; break; }
    case 4: { String v; file >> v; break; }
    case 5: { Vector3 v; file >> v; break; }
    case 6: { Quaternion v; file >> v; break; }
    case 7: file.BeginReadChunk(); break;
    case 8: file.EndReadChunk(); break;
    case 9: file.ReadData(scratch.data(), 1, static_cast<uint32_t>(scratch.size())); break;
    case 10: file.ReadCompressedData(scratch.data(), 1, static_cast<uint32_t>(scratch.size())); break;
    default: { short v; file >> v; break; }
    }
}

}  // namespace

TEST(HostileStreams, RandomBytesThroughEveryFileReadStayInsideTheData) {
    TempFolder dir;
    std::mt19937 rng(20261212);
    std::vector<uint8_t> scratch(64);
    for (int round = 0; round < 600; ++round) {
        const std::vector<uint8_t> bytes = RandomBytes(rng, rng() % 200);
        WriteBytes(dir / "data.bin", bytes);
        for (const bool binary : {true, false}) {
            File file;
            ASSERT_TRUE(file.OpenForRead((dir / "data.bin").c_str(), binary, " ,", binary ? false : true));
            const uint32_t size = file.GetBuffer().GetDataSize();
            // Far more steps than bytes: the reads past the end must also keep the cursor in place.
            for (int step = 0; step < 400; ++step) {
                ReadStep(file, rng(), scratch);
                ASSERT_LE(file.GetCursor(), size) << "round " << round;
            }
            // Reading on until the end terminates.
            for (uint32_t guard = 0; file.GetCursor() < size && guard <= size; ++guard) {
                uint32_t v;
                file >> v;
            }
            EXPECT_EQ(file.GetCursor(), size) << "round " << round;
        }
    }
}

TEST(HostileStreams, RandomBytesThroughEveryCommandBufferReadStayInsideTheData) {
    std::mt19937 rng(77);
    for (int round = 0; round < 2000; ++round) {
        const std::vector<uint8_t> bytes = RandomBytes(rng, rng() % 64);
        CommandBuffer buffer;
        buffer.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
        const uint32_t size = buffer.GetDataSize();
        for (int step = 0; step < 100; ++step) {
            switch (rng() % 5) {
            case 0: buffer.Read_uint8(); break;
            case 1: buffer.Read_uint16(); break;
            case 2: buffer.Read_uint32(); break;
            case 3: buffer.Read_float(); break;
            default: {
                // A text handed out lies inside the data and ends there with its NUL.
                const char* text = buffer.Read_string();
                const uint8_t* begin = buffer.GetData();
                const bool inside = size != 0 && reinterpret_cast<const uint8_t*>(text) >= begin &&
                                    reinterpret_cast<const uint8_t*>(text) < begin + size;
                if (inside) {
                    const size_t length = std::strlen(text);
                    ASSERT_LT(reinterpret_cast<const uint8_t*>(text) + length, begin + size);
                } else {
                    ASSERT_STREQ(text, "");
                }
            }
            }
            ASSERT_LE(buffer.GetReadCursorPosition(), size);
        }
        // Well past the end every read has flagged an error.
        if (size < 100) {
            EXPECT_TRUE(buffer.HasReadError());
        }
    }
}
