#pragma once
// An off-screen drawing surface of its own size with its own render-state context, bound as a render target
// while something draws into it. Creation needs the device's pbuffer capabilities and a platform step; the
// OpenGL ES driver reports no pbuffers and the platform step of this system makes none, so every Create
// fails with its logged reason and callers go on without one. Reference counted: the creator owns it.

#include <cstdint>

#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"

namespace EngineCore {

class GFXPBuffer : public RefCounter {
public:
    GFXPBuffer();
    /// Runs the two platform release steps.
    ~GFXPBuffer() override;

    /// A pbuffer of width x height (with a depth buffer when depth); true on success, false with out null
    /// and the reason logged otherwise.
    static bool Create(uint32_t width, uint32_t height, bool depth, GFXPBuffer*& out);

    GFXDeviceContext Context;
    uint8_t StateBytes[2];

private:
    // The platform steps: this platform has no pbuffers, so creation fails and the releases do nothing.
    bool PlatformCreate(uint16_t width, uint16_t height, bool depth);
    void PlatformRelease1() {}
    void PlatformRelease2() {}
};

}  // namespace EngineCore
