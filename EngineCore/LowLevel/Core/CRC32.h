#pragma once
// CRC-32 of zlib and IEEE 802.3 (polynomial 0x04C11DB7 processed bit-reflected, initial register
// 0xFFFFFFFF, final complement). Besides checking pack directories and entries, it turns names into the
// 32-bit ids that tables and files are keyed by, so the variant must never change.

#include <cstdint>

namespace EngineCore {

class CRC32 {
public:
    /// Kept for the start-up order: zlib holds the tables, so this has nothing to do.
    static void BuildTable();
    /// CRC-32 of count bytes; 0 for a count of 0 (or null bytes).
    static uint32_t Compute(uint32_t count, const void* bytes);
    /// CRC-32 of a C text without its terminating NUL; 0 for null or "".
    static uint32_t Compute(const char* text);
};

}  // namespace EngineCore
