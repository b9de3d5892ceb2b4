#pragma once
// Stateless image routines of the engine. For now only the two plain file routines that the byte
// buffers and the file layer read files with.

#include <cstdint>
#include <cstdio>

namespace EngineCore {
namespace ImageUtils {

/// Size in bytes of an open file (seek to its end, read the position, restore it); 0 for a null file or
/// when the position cannot be read; sizes beyond 4 GiB read as 0xFFFFFFFF.
uint32_t GetFileSize(std::FILE* file);
/// Seeks to offset from the start of file, then reads up to count elements of elementSize bytes into
/// destination; the number of elements read (0 at the end of the file, on an error or for a null file).
uint32_t ReadFileAt(void* destination, uint32_t elementSize, uint32_t count, std::FILE* file, uint32_t offset);

}  // namespace ImageUtils
}  // namespace EngineCore
