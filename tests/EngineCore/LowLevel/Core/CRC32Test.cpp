#include "EngineCore/LowLevel/Core/CRC32.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace EngineCore;

namespace {

// Bitwise CRC-32 straight from the definition, to check the table-driven one against.
uint32_t SlowCRC(const unsigned char* p, size_t n) {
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
    for (int i = 0; i < 256; ++i) bytes[i] = static_cast<unsigned char>(255 - i);
    for (uint32_t n = 1; n <= 256; ++n) {
        ASSERT_EQ(CRC32::Compute(n, bytes + 256 - n), SlowCRC(bytes + 256 - n, n)) << n;
    }
    const unsigned char zeros[4] = {0, 0, 0, 0};
    EXPECT_EQ(CRC32::Compute(4, zeros), 0x2144DF1Cu);
}
