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
    // Post effects, by index: 0 bloom, 1 colour levels, 2 colour saturation, 3 motion blur, 4 monochrome,
    // 5 depth blur, 6 depth colour effect, 7 distortion. Colour levels and saturation are flat-colour draws
    // available on every device; the others need the effect textures, which exist only on a device with
    // multitexturing, non-power-of-two textures and rendering into textures.
    static constexpr uint32_t kEffectCount = 8, kParameterCount = 29;
    /// Resets the histories and availability, then releases and (create 1) makes again the effect
    /// textures. False on a device without the three capabilities (nothing created) and without a window;
    /// true when the textures exist, or when asked not to create them.
    bool SetupPostRenderEffects(uint8_t create);
    /// Switches an effect on for the frame when it is available, else off.
    void SetPostRenderEffectEnabled(uint32_t effect, bool enabled);
    void SetPostRenderEffectParameter(uint32_t index, float value);
    bool IsPostRenderEffectAvailable(uint32_t effect) const { return effect < kEffectCount && Available[effect]; }
    bool IsPostRenderEffectEnabled(uint32_t effect) const { return effect < kEffectCount && Enabled[effect]; }
    float GetPostRenderEffectParameter(uint32_t index) const { return index < kParameterCount ? Parameters[index] : 0.0f; }
    /// Runs the enabled effects over what has been drawn into the target, in their fixed order; true.
    bool ApplyPostRenderEffects();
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

private:
    // Makes sure ColourCopy holds the frame; false when it cannot.
    bool CopyColour();
    bool CopyDepth();
    void ReleaseEffectTextures();
    void ApplyBloom();
    void ApplyDepthBlur();

    uint8_t HistoryInvalid = 1, BloomHistoryInvalid = 1, ColourCopied = 0, DepthCopied = 0;
    GFXTexture* ColourCopy = nullptr;
    GFXTexture* DepthCopy = nullptr;
    GFXTexture* Half = nullptr;
    GFXTexture* QuarterA = nullptr;
    GFXTexture* QuarterB = nullptr;
    GFXTexture* SixteenthA = nullptr;
    GFXTexture* SixteenthB = nullptr;
    GFXTexture* HalfDepth = nullptr;
    GFXTexture* QuarterDepth = nullptr;
    GFXTexture* SixteenthDepth = nullptr;
    uint8_t Available[kEffectCount] = {0, 1, 1, 0, 0, 0, 0, 0};
    uint8_t Enabled[kEffectCount] = {};
    float Parameters[kParameterCount] = {};
};

}  // namespace EngineCore
