#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GFXDeviceGLES.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"

namespace EngineCore {

GFXRenderTarget::GFXRenderTarget()
    : Viewport{0.0f, 0.0f, 1.0f, 1.0f}, Reserved(0), WindowHandle(0), WindowWord(0), X(0), Y(0), Context(nullptr),
      Fullscreen(0), WindowByte2(0), PBuffer(nullptr) {}

namespace {
constexpr uint32_t kDriverGLES = 2;
}  // namespace

GFXRenderTarget::~GFXRenderTarget() {
    SetupPostRenderEffects(0);
    if (GFXDeviceContext::DriverKind == kDriverGLES) GFXDeviceGLES::ReleaseRenderTarget(*this);
    // A pbuffer left by another driver kind still goes with its target.
    if (PBuffer) PBuffer->Release();
    PBuffer = nullptr;
    if (Context) {
        // The context goes with its target, so no stale pointer stays current.
        if (GFXDeviceContext::Current == Context) GFXDeviceContext::Current = nullptr;
        Memory::Free(Context, true);
    }
}

bool GFXRenderTarget::SetPosition(uint16_t x, uint16_t y) {
    if (WindowHandle && Context && (x != X || y != Y)) {
        X = x;
        Y = y;
    }
    return true;
}

bool GFXRenderTarget::ResizeWindow(uint16_t width, uint16_t height) {
    if (!WindowHandle || !Context) return false;
    if (Context->Width == width && Context->Height == height) return false;
    Log::MessageF(1, "Resizing window from %dx%d to %dx%d", Context->Width, Context->Height, width, height);
    Context->Width = width;
    Context->Height = height;
    SetupPostRenderEffects(0);
    SetupPostRenderEffects(1);
    return true;
}

bool GFXRenderTarget::SetupPostRenderEffects(uint8_t) { return false; }

bool GFXRenderTarget::CopyToTexture(GFXTexture* texture) {
    if (!texture || GFXDeviceContext::DriverKind != kDriverGLES) return false;
    return GFXDeviceGLES::CopyRenderTargetToTexture(*this, *texture);
}

bool GFXRenderTarget::ReadPixels(GFXPixelBuffer* buffer, uint16_t x, uint16_t y, uint16_t width, uint16_t height) {
    if (!buffer || GFXDeviceContext::DriverKind != kDriverGLES) return false;
    return GFXDeviceGLES::ReadRenderTargetPixels(*this, *buffer, x, y, width, height);
}

uint16_t GFXRenderTarget::GetWidth() const {
    if (Context) return Context->Width;
    return PBuffer ? PBuffer->Context.Width : 0;
}

uint16_t GFXRenderTarget::GetHeight() const {
    if (Context) return Context->Height;
    return PBuffer ? PBuffer->Context.Height : 0;
}

}  // namespace EngineCore
