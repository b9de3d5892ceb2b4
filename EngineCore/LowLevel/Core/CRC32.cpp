#include "EngineCore/LowLevel/Core/CRC32.h"

#include <zlib.h>

#include <cstring>

namespace EngineCore {

void CRC32::BuildTable() {}

uint32_t CRC32::Compute(uint32_t count, const void* bytes) {
    if (count == 0 || !bytes) return 0;
    // zlib's crc32 is this very variant, computed several bytes at a time.
    return static_cast<uint32_t>(crc32(0uL, static_cast<const Bytef*>(bytes), count));
}

uint32_t CRC32::Compute(const char* text) {
    if (!text) return 0;
    return Compute(static_cast<uint32_t>(std::strlen(text)), text);
}

}  // namespace EngineCore
