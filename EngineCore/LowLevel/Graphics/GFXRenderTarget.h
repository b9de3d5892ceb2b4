#pragma once
// Something the graphics device draws into: on this platform the one window created when the device
// initialises. It carries the viewport rectangle (fractions of its size) and the window's render-state
// context, whose width and height are the window size. Reference counted; the target owns its context.

#include <cstdint>

#include "EngineCore/LowLevel/Core/RefCounter.h"

namespace EngineCore {

class GFXDeviceContext;

class GFXRenderTarget : public RefCounter {
public:
    GFXRenderTarget();
    ~GFXRenderTarget() override;

    /// The platform window handle (0 for the window of this platform).
    uint32_t GetWindow() const { return WindowHandle; }
    /// Stores a new position when the target has a window handle and a context; true.
    bool SetPosition(uint16_t x, uint16_t y);
    /// Resizes a target that has a window handle and a context; false when it has none or the size is kept.
    bool ResizeWindow(uint16_t width, uint16_t height);
    /// Releases (create 0) or makes again (create 1) the post-effect textures. None exist with the OpenGL ES
    /// capabilities: false.
    bool SetupPostRenderEffects(uint8_t create);
    /// Width and height in pixels (0 x 0 without a context).
    uint16_t GetWidth() const;
    uint16_t GetHeight() const;

    float Viewport[4];  // x, y, width, height as fractions of the size
    uint32_t Reserved;
    uint32_t WindowHandle;
    uint32_t WindowWord;
    uint16_t X, Y;
    GFXDeviceContext* Context;  // owned: freed with the target
    uint8_t Fullscreen;
    uint8_t WindowByte2;
    void* PBuffer;  // no pbuffers on this platform
};

}  // namespace EngineCore
