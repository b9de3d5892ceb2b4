#pragma once
// Driver kind 2, the OpenGL ES 1.1 driver: turns the render-state cache of the current context into GL calls,
// feeds the vertex streams, draws, makes buffer objects and textures, fills the device's capabilities and
// releases the render targets at shutdown. Every GL call goes through GLESFunctions, and every piece of state
// it sends through GLESStateCache, which remembers what GL holds so that a value is sent only when it
// differs. Beyond that record and the device's name lists it keeps no state: the rest lives in the current
// context and the device.

#include <cstdint>

#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace EngineCore {

class GFXDevice;
class GFXDeviceContext;
class GFXPixelBuffer;
class GFXRenderTarget;
class GFXTexture;

class GFXDeviceGLES {
public:
    /// 16.16 fixed point: f x 65536 truncated toward zero, clamped to the 32-bit range (NaN gives 0).
    static int32_t ToFixed(float f);
    /// A colour byte in 16.16: c x 257.00394 truncated, so 255 gives 0x10000.
    static int32_t ColorToFixed(uint8_t c);
    /// (a x b) / 65536 on the magnitudes, truncated, with the sign of a x b (clamped to 32 bits).
    static int32_t FixedMul(int32_t a, int32_t b);

    /// The rendering API of the current EGL context: 1 for OpenGL ES 1, else 0 (none or another API).
    static uint32_t QueryCurrentContextAPI();

    // Context operations.
    static uint8_t MakeCurrent(GFXDeviceContext* context);
    static void Clear(GFXDeviceContext& context, uint8_t color, uint8_t depth, uint8_t stencil, GFXColor clearColor);
    static void Flush();
    /// Forgets what GL holds: the next apply and draw send every state again.
    static void InvalidateStateCache();
    static void ApplyStates(GFXDeviceContext& context);
    static void DrawIndexedBuffer(GFXDeviceContext& context, uint32_t primitive, uint32_t offset, uint32_t count,
                                  uint32_t indexType, uint32_t bufferName);
    static void DrawIndexedClient(GFXDeviceContext& context, uint32_t primitive, uint32_t offset, uint32_t count,
                                  uint32_t indexType, const void* indices);
    static void DrawArrays(GFXDeviceContext& context, uint32_t primitive, uint32_t first, uint32_t count);
    static void SetupVertexArrays(GFXDeviceContext& context);
    static void ReleaseVertexArrays(GFXDeviceContext& context);

    // Device operations.
    static bool CreateBuffer(GFXDevice& device, bool indices, uint32_t& name, uint32_t bytes, uint8_t usage);
    static bool UpdateVertexBuffer(GFXDevice& device, uint32_t name, uint32_t offset, uint32_t bytes,
                                   const void* data, uint8_t discard);
    static bool UpdateIndexBuffer(GFXDevice& device, uint32_t name, uint32_t offset, uint32_t bytes,
                                  const void* data);
    static void DestroyBuffer(GFXDevice& device, bool indices, uint32_t name);
    static bool CreateTexture(GFXDevice& device, uint32_t& name, uint32_t format, uint32_t width, uint32_t height,
                              uint32_t levels, const void* pixels, uint32_t sourceFormat);
    /// PVRTC formats 18 to 21 without the GL's extension: every level decoded to R,G,B,A on the processor.
    static bool CreateDecodedPVRTCTexture(GFXDevice& device, uint32_t& name, uint32_t format, uint32_t width,
                                          uint32_t height, uint32_t levels, const void* pixels, uint32_t sourceFormat);
    static bool UpdateTexture(GFXDevice& device, uint32_t name, int32_t level, uint32_t x, uint32_t y,
                              uint32_t width, uint32_t height, const void* pixels, uint32_t format);
    static void DestroyTexture(GFXDevice& device, uint32_t name);
    static void DrawBoundBuffers(GFXDevice& device);

    /// Fills the capability block, logs the GPU report, sets the hints and creates the helper resources.
    /// Returns 0 when a helper resource cannot be created.
    static uint8_t SetupCaps(GFXDevice& device);
    /// Unbinds the current context, releases the bound and the default render target, clears the flag.
    static uint8_t Shutdown(GFXDevice& device);
    /// Render-target helpers (GFXDeviceGLES_RenderTarget): copies the target's colour pixels, clipped to both
    /// sizes, into level 0 of the texture from its corner; reads a rectangle of the target, clipped to its
    /// size, into the pixel buffer's data in the buffer's format; drops what the target owns for this driver.
    static bool CopyRenderTargetToTexture(GFXRenderTarget& target, GFXTexture& texture);
    static bool ReadRenderTargetPixels(GFXRenderTarget& target, GFXPixelBuffer& buffer, uint16_t x, uint16_t y,
                                       uint16_t width, uint16_t height);
    static void ReleaseRenderTarget(GFXRenderTarget& target);
    /// The window render target with its context, made current; null when memory runs out.
    static GFXRenderTarget* CreateWindow(GFXDevice& device, uint16_t x, uint16_t y, uint16_t width, uint16_t height,
                                         uint8_t fullscreen, uint8_t windowFlag);
};

}  // namespace EngineCore
