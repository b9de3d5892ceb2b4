/*
 * Allocates a counted block of pixels and hands out pointers into it through range-checked locks.
 * Create fixes the pixel size from the format and then allocates the bytes; Lock turns a pixel
 * range into a byte address in LockedData, which Unlock clears again. The pixels stay at one
 * address for the object's life, so a lock copies nothing.
 */
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

namespace {
constexpr int kCategoryDebug = 1;
}  // namespace

GFXPixelBuffer::~GFXPixelBuffer() {
    if (Data) Memory::FreeArray(Data, false);
}

bool GFXPixelBuffer::Create(uint32_t pixelCount, uint32_t pixelFormat, GFXPixelBuffer*& out) {
    out = nullptr;
    if (!Memory::Alloc(out, true, __FILE__, __LINE__, MemoryTag::None)) {
        Log::Warning(0, "Not enougth memory to allocate pixel buffer");
        return false;
    }
    out->PixelCount = pixelCount;
    out->PixelFormat = pixelFormat;
    if (pixelFormat < kFormatRGB || pixelFormat > kFormatBGRA) {
        Log::Warning(0, "Unknown pixel buffer pixel format");
        // The size must still be defined: the widest layout, so any read fits.
        out->BytesPerPixel = 4;
    } else {
        out->BytesPerPixel = (pixelFormat == kFormatRGBA || pixelFormat == kFormatBGRA) ? 4 : 3;
    }
    if (pixelCount == 0) return true;
    // Multiplied in 64 bits, since the allocator takes a 32-bit size and a large count would wrap
    // to a small block.
    const uint64_t bytes = static_cast<uint64_t>(pixelCount) * out->BytesPerPixel;
    if (bytes > 0xFFFFFFF0u ||
        !Memory::TryAllocArray(out->Data, static_cast<uint32_t>(bytes), false, __FILE__, __LINE__, MemoryTag::None)) {
        out->Data = nullptr;
        Log::Warning(0, "Not enougth memory to allocate pixel buffer data");
        return false;
    }
    return true;
}

bool GFXPixelBuffer::Lock(uint32_t mode, uint32_t first, uint32_t count) {
    if (PixelCount == 0) Log::Error(kCategoryDebug, "Locking an empty pixel buffer");
    // Zero becomes the full count, so it fits only together with first = 0.
    if (count == 0) count = PixelCount;
    if (count == 0) {
        LockedData = nullptr;
        return false;
    }
    // Testing first before the subtraction keeps it from wrapping. Of 10 pixels, first 4 with
    // count 7 is refused because only 6 remain.
    if (!Data || first > PixelCount || count > PixelCount - first) {
        Log::Error(kCategoryDebug, "Locking outside a pixel buffer");
        LockedData = nullptr;
        return false;
    }
    LockMode = mode;
    LockedData = Data + static_cast<uint64_t>(first) * BytesPerPixel;
    return true;
}

void GFXPixelBuffer::Unlock() {
    LockMode = 0;
    LockedData = nullptr;
}

}  // namespace EngineCore
