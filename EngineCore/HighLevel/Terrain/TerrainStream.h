#pragma once
// Reading helpers of the terrain block: how many bytes are left for a stored count.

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

}  // namespace TerrainStream
}  // namespace EngineCore
