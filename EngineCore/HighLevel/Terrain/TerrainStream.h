#pragma once
// Helpers of the terrain code: how many bytes are left for a stored count, and the float-to-unsigned
// conversion of its grid lookups and encodings.

#include "EngineCore/LowLevel/Core/File.h"

#include <cstdint>

namespace EngineCore {
namespace TerrainStream {

/// Bytes between the cursor and the end of the innermost chunk being read (or of the data).
inline uint32_t BytesLeft(const File& file) {
    const uint32_t size = file.GetBuffer().GetDataSize();
    return file.GetCursor() < size ? size - file.GetCursor() : 0;
}

/// Whether count entries of at least minEntry bytes each can be in what is left.
inline bool CountFits(const File& file, uint32_t count, uint32_t minEntry) {
    return !file.HasFailed() && uint64_t(count) * minEntry <= BytesLeft(file);
}

/// A float converted to an unsigned integer: truncated, negative and NaN give 0, too large saturates.
inline uint32_t ToUnsigned(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 4294967295.0f) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(v);
}

}  // namespace TerrainStream
}  // namespace EngineCore
