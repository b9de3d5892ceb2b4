/*
 * Checks the CRC-32 in its C-string and its length-first forms against known check values and
 * against a slow bit-at-a-time reference. The reference covers each first byte value, then long
 * runs at mixed offsets. Empty and null input must give 0.
 */
#include "EngineCore/LowLevel/Core/CRC32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace EngineCore;

namespace {

// Bitwise CRC-32 straight from the definition, to check the table-driven one against.
uint32_t SlowCRC(const unsigned char* p, size_t n) {
    // Starting from all ones makes leading zero bytes count. With n = 0 the final inversion gives
    // 0, the value expected for empty input.
    uint32_t reg = 0xFFFFFFFFu;
    for (size_t i = 0; i < n; ++i) {
        reg ^= p[i];
        for (int bit = 0; bit < 8; ++bit) reg = (reg & 1u) ? (reg >> 1) ^ 0xEDB88320u : reg >> 1;
    }
    return ~reg;
}

}  // namespace

TEST(CRC32, StandardVectors) {
    struct Case {
        const char* text;
        uint32_t crc;
    };
    const Case cases[] = {
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"abc", 0x352441C2u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    CRC32::BuildTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CRC32::Compute(c.text), c.crc);
        EXPECT_EQ(CRC32::Compute(static_cast<uint32_t>(std::strlen(c.text)), c.text), c.crc);
    }
}

TEST(CRC32, EmptyInputGivesZero) {
    EXPECT_EQ(CRC32::Compute(""), 0u);
    EXPECT_EQ(CRC32::Compute(nullptr), 0u);
    EXPECT_EQ(CRC32::Compute(0, "abc"), 0u);
    EXPECT_EQ(CRC32::Compute(0, nullptr), 0u);
}

TEST(CRC32, EveryByteValueAgreesWithTheBitwiseDefinition) {
    unsigned char bytes[256];
    // Descending values make the last n bytes run from n - 1 down to 0, so each byte value comes
    // first once.
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(255 - i);
    for (uint32_t n = 1; n <= 256; ++n) {
        ASSERT_EQ(CRC32::Compute(n, bytes + 256 - n), SlowCRC(bytes + 256 - n, n)) << n;
    }
    const unsigned char zeros[4] = {0, 0, 0, 0};
    // Not 0, because the register starts as all ones.
    EXPECT_EQ(CRC32::Compute(4, zeros), 0x2144DF1Cu);
}

TEST(CRC32, LongRunsAtEveryAlignmentAgreeWithTheBitwiseDefinition) {
    // Long runs go several bytes at a time: odd lengths, starts off every word boundary and the tails
    // after whole blocks must still give the bitwise value.
    std::vector<unsigned char> bytes(5000);
    uint32_t seed = 1;
    for (unsigned char& b : bytes) {
        // The top byte is used because the low bits of such a generator repeat after short
        // periods.
        seed = seed * 1664525u + 1013904223u;
        b = static_cast<unsigned char>(seed >> 24);
    }
    for (uint32_t offset : {0u, 1u, 3u, 7u, 8u, 13u}) {
        // The largest reach is 13 + 4987 = 5000, exactly the buffer's end.
        for (uint32_t n : {39u, 40u, 41u, 63u, 64u, 65u, 255u, 1000u, 4093u, 4096u, 4987u}) {
            ASSERT_EQ(CRC32::Compute(n, bytes.data() + offset), SlowCRC(bytes.data() + offset, n))
                << offset << " " << n;
        }
    }
}
