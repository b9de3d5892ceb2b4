#pragma once
// A worker that decodes one JPEG held in memory into R,G,B rows (bottom row first) at a power-of-two size.
// The texture that owns it reads Pixels, Width and Height only after IsRunning reports false. The
// destructor asks a decode under way to stop, which ends it at libjpeg's next report of its progress (a row
// of blocks), and waits until the thread has stopped before it frees the buffers, so deleting a
// decompressor never frees memory under a running decode and never waits for the rest of one.

#include <atomic>
#include <cstdint>

#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Thread.h"

namespace EngineCore {
namespace ImageUtils {

class JPGDecompressor : public Thread {
public:
    JPGDecompressor() = default;
    ~JPGDecompressor() override;

    /// Decodes CompressedData into Pixels at Width x Height; a failed decode leaves the pixels as they were
    /// and sets Failed (Failure says why). Returns 0.
    uint32_t Run() override;
    /// Asks a decode under way to end as a failed one (kStopped); any thread.
    void RequestStop() { m_stop.store(true, std::memory_order_release); }

    /// Takes a copy of size bytes of data (tag 23); false when it cannot be allocated or size is 0.
    bool SetCompressedData(const uint8_t* data, uint32_t size);
    /// Allocates Width x Height x 3 output bytes (tag 23); false when they cannot be allocated.
    bool AllocatePixels(uint32_t width, uint32_t height);

    uint8_t* CompressedData = nullptr;
    uint32_t CompressedSize = 0;
    uint8_t* Pixels = nullptr;
    uint32_t PixelBytes = 0;
    uint32_t Width = 0;
    uint32_t Height = 0;
    bool Failed = false;
    JPEGFailure Failure = JPEGFailure::kNone;

private:
    std::atomic<bool> m_stop{false};
};

}  // namespace ImageUtils
}  // namespace EngineCore
