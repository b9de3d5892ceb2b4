#pragma once
// Something the graphics device draws into: on this platform the one window created when the device
// initialises. It carries the viewport rectangle (fractions of its size) and the window's render-state
// context, whose width and height are the window size (or a pbuffer that gives it). Reference counted; the
// target owns its context and its pbuffer. Copy, read and release switch on the global driver kind: kind 2
// is OpenGL ES; every other kind copies and reads nothing.

#include <cstdint>

#include "EngineCore/LowLevel/Core/RefCounter.h"

namespace EngineCore {

class GFXDeviceContext;
class GFXPBuffer;
class GFXPixelBuffer;
class GFXTexture;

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
    /// Copies the target's colour pixels into the texture from its corner (clipped to both sizes); false
    /// before a window exists, for a texture without device texture and on drivers other than OpenGL ES.
    bool CopyToTexture(GFXTexture* texture);
    /// Reads the rectangle (from the bottom left, clipped to the target) into the buffer's data in its format
    /// (1 R,G,B; 2 R,G,B,A; 4 B,G,R,A), rows bottom first; false as above, for other formats and for a buffer
    /// too small for the clipped rectangle.
    bool ReadPixels(GFXPixelBuffer* buffer, uint16_t x, uint16_t y, uint16_t width, uint16_t height);
    /// Width and height in pixels: the context's, else the pbuffer's (0 x 0 without either).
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
    GFXPBuffer* PBuffer;  // owned: released with the target (none can be made on this platform)
};

}  // namespace EngineCore
