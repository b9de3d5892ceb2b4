#include "EngineCore/LowLevel/Core/CRC32.h"

#include <cstring>

namespace EngineCore {

namespace {

constexpr uint32_t Reflect(uint32_t value, int bits) {
    uint32_t result = 0;
    for (int i = 0; i < bits; ++i) {
        result = (result << 1) | (value & 1u);
        value >>= 1;
    }
    return result;
}

// Entry i: the 8 reflected bits of i in the top byte, eight shifts of the plain polynomial, reflected
// back. This equals the usual table of 0xEDB88320 (entry 1 is 0x77073096).
struct Table {
    uint32_t entries[256];
    constexpr Table() : entries() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t reg = Reflect(i, 8) << 24;
            for (int bit = 0; bit < 8; ++bit) reg = (reg & 0x80000000u) ? (reg << 1) ^ 0x04C11DB7u : reg << 1;
            entries[i] = Reflect(reg, 32);
        }
    }
};

constexpr Table kTable;
static_assert(kTable.entries[1] == 0x77073096u, "CRC-32 table is not the reflected 0xEDB88320 one");

}  // namespace

void CRC32::BuildTable() {}

uint32_t CRC32::Compute(uint32_t count, const void* bytes) {
    if (count == 0 || !bytes) return 0;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    uint32_t reg = 0xFFFFFFFFu;
    for (uint32_t i = 0; i < count; ++i) reg = kTable.entries[(reg ^ p[i]) & 0xFFu] ^ (reg >> 8);
    return ~reg;
}

uint32_t CRC32::Compute(const char* text) {
    if (!text) return 0;
    return Compute(static_cast<uint32_t>(std::strlen(text)), text);
}

}  // namespace EngineCore
