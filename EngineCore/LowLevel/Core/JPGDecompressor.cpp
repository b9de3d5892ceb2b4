/*
 * Runs one JPEG decode on a worker thread over two buffers the object owns: a private copy of the
 * compressed bytes and an RGB output block. SetCompressedData and AllocatePixels must both have
 * succeeded before the thread starts, because Run takes its buffers and dimensions from the fields
 * they fill.
 */
#include "EngineCore/LowLevel/Core/JPGDecompressor.h"

#include <cstring>

#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {
namespace ImageUtils {

JPGDecompressor::~JPGDecompressor() {
    // The stop flag goes up before the wait, and the buffers go last because Run works on them.
    RequestStop();
    WaitWhileRunning(1000);
    if (CompressedData) Memory::FreeBlock(CompressedData, CompressedSize);
    if (Pixels) Memory::FreeBlock(Pixels, PixelBytes);
}

uint32_t JPGDecompressor::Run() {
    try {
        Failed = !DecompressJPEG(CompressedData, CompressedSize, Width, Height, Pixels, &m_stop, &Failure);
    } catch (...) {
        // No exception leaves Run; it becomes an ordinary failed decode.
        Failed = true;
        Failure = JPEGFailure::kUnreadable;
    }
    return 0;
}

bool JPGDecompressor::SetCompressedData(const uint8_t* data, uint32_t size) {
    if (!data || size == 0 || CompressedData) return false;
    CompressedData = static_cast<uint8_t*>(Memory::TryAllocBlock(size, MemoryTag::Textures, __FILE__, __LINE__));
    if (!CompressedData) return false;
    std::memcpy(CompressedData, data, size);
    CompressedSize = size;
    return true;
}

bool JPGDecompressor::AllocatePixels(uint32_t width, uint32_t height) {
    const uint64_t bytes = uint64_t(width) * height * 3;
    // Widened before multiplying: 40000 x 40000 x 3 is 4800000000, which 32 bits would wrap to
    // 505032704.
    if (Pixels || bytes == 0 || bytes > Memory::kMaxBlockSize) return false;
    Pixels = static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(bytes), MemoryTag::Textures, __FILE__, __LINE__));
    if (!Pixels) return false;
    PixelBytes = static_cast<uint32_t>(bytes);
    Width = width;
    Height = height;
    return true;
}

}  // namespace ImageUtils
}  // namespace EngineCore
