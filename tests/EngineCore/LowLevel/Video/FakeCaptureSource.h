#pragma once
// A camera for the video tests: a fixed picture size, an R, G, B pattern (counting bytes, or a red and a green half), and counts of the calls (read
// from the test's thread while the workers call).

#include "EngineCore/LowLevel/Video/VIDCaptureSource.h"

#include <atomic>
#include <cstring>

class FakeCaptureSource : public EngineCore::VIDCaptureSource {
public:
    bool Open() override {
        opens.fetch_add(1);
        return canOpen.load();
    }
    void Close() override { closes.fetch_add(1); }
    bool GetFrameSize(uint16_t& w, uint16_t& h) override {
        sizeQueries.fetch_add(1);
        w = width.load();
        h = height.load();
        return hasFrame.load();
    }
    bool GetFrameRGB(uint8_t* destination, uint32_t size) override {
        pictureQueries.fetch_add(1);
        const uint32_t needed = uint32_t{width.load()} * height.load() * 3;
        if (!hasFrame.load() || size < needed) return false;
        const uint32_t w = width.load();
        for (uint32_t i = 0; i < needed; ++i) {
            if (!halves) {
                destination[i] = static_cast<uint8_t>(i * 7 + 1);
                continue;
            }
            // Red on the left half, green on the right.
            const bool left = (i / 3) % w < w / 2;
            destination[i] = (i % 3 == 0 && left) || (i % 3 == 1 && !left) ? 255 : 0;
        }
        return true;
    }

    std::atomic<bool> canOpen{true};
    std::atomic<bool> hasFrame{true};
    /// Pictures of two halves instead of the counting pattern.
    std::atomic<bool> halves{false};
    std::atomic<uint16_t> width{4};
    std::atomic<uint16_t> height{2};
    std::atomic<int> opens{0}, closes{0}, sizeQueries{0}, pictureQueries{0};
};
