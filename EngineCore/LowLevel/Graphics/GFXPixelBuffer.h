#pragma once
// A plain block of pixels in system memory with a pixel format, changed between Lock and Unlock like the
// vertex and index buffers but without any device copy. The screenshot code creates one, fills it from the
// frame buffer through GFXRenderTarget::ReadPixels and reads it through locks. Reference counted: the
// creator owns the first reference.
//
// Pixel formats: 1 R,G,B; 2 R,G,B,A; 3 three bytes (R,G,B here); 4 B,G,R,A.

#include <cstdint>

#include "EngineCore/LowLevel/Core/RefCounter.h"

namespace EngineCore {

class GFXPixelBuffer : public RefCounter {
public:
    static constexpr uint32_t kFormatRGB = 1, kFormatRGBA = 2, kFormatRGB2 = 3, kFormatBGRA = 4;

    GFXPixelBuffer() = default;
    /// Frees the pixels.
    ~GFXPixelBuffer() override;

    /// A buffer of pixelCount pixels of the format (memory tag 0). False, out null, when the object cannot be
    /// allocated; false, with the buffer in out for the caller to release, when its data cannot. A count of 0
    /// gives a buffer without data. An unknown format is logged and taken as four bytes per pixel.
    static bool Create(uint32_t pixelCount, uint32_t pixelFormat, GFXPixelBuffer*& out);

    /// Opens pixels [first, first + count) (count 0: all) for mode 1 read, 2 write or 3 both; true when a
    /// range is locked. A range outside the buffer is refused.
    bool Lock(uint32_t mode, uint32_t first, uint32_t count);
    /// Closes the lock; nothing is uploaded anywhere.
    void Unlock();

    uint32_t GetPixelCount() const { return PixelCount; }
    uint32_t GetBytesPerPixel() const { return BytesPerPixel; }
    uint32_t GetPixelFormat() const { return PixelFormat; }
    uint8_t* GetData() const { return Data; }
    uint8_t* GetLockedData() const { return LockedData; }

    uint32_t PixelCount = 0;
    uint32_t BytesPerPixel = 0;
    uint32_t PixelFormat = 0;
    uint32_t LockMode = 0;
    uint8_t* Data = nullptr;
    uint8_t* LockedData = nullptr;
};

}  // namespace EngineCore
