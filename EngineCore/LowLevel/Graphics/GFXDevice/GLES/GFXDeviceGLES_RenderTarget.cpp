// The OpenGL ES side of render targets: copying the drawn pixels into a texture (post effects, render
// maps), reading them into a pixel buffer (screenshots), and the release of what a target owns.

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GFXDeviceGLES.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFunctions.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESStateCache.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace EngineCore {

namespace {

// Binding a texture for the copy goes around the context's cache: put back what the cache believes is on
// unit 0, so the next draw's texture stages stay true.
void RestoreUnit0(const GLESFunctions& gl) {
    GFXDeviceContext* current = GFXDeviceContext::Current;
    GLESStateCache::Instance().BindTexture(gl, 0, current ? current->Stages[0].Texture : 0);
}

}  // namespace

bool GFXDeviceGLES::CopyRenderTargetToTexture(GFXRenderTarget& target, GFXTexture& texture) {
    if (texture.DeviceTexture == 0) return false;
    const uint16_t width = texture.Width < target.GetWidth() ? texture.Width : target.GetWidth();
    const uint16_t height = texture.Height < target.GetHeight() ? texture.Height : target.GetHeight();
    if (width == 0 || height == 0) return false;
    const GLESFunctions& gl = GLESFunctions::Get();
    GLESStateCache::Instance().BindTexture(gl, 0, texture.DeviceTexture);
    gl.CopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, width, height);
    RestoreUnit0(gl);
    return true;
}

bool GFXDeviceGLES::ReadRenderTargetPixels(GFXRenderTarget& target, GFXPixelBuffer& buffer, uint16_t x, uint16_t y,
                                           uint16_t width, uint16_t height) {
    const uint32_t format = buffer.PixelFormat;
    if (format != GFXPixelBuffer::kFormatRGB && format != GFXPixelBuffer::kFormatRGBA &&
        format != GFXPixelBuffer::kFormatBGRA)
        return false;
    const uint16_t targetWidth = target.GetWidth(), targetHeight = target.GetHeight();
    if (x >= targetWidth || y >= targetHeight) return false;
    const uint32_t w = width < targetWidth - x ? width : static_cast<uint32_t>(targetWidth - x);
    const uint32_t h = height < targetHeight - y ? height : static_cast<uint32_t>(targetHeight - y);
    const uint32_t pixels = w * h;
    if (pixels == 0) return false;
    if (!buffer.Data || buffer.PixelCount < pixels) {
        Log::Error(2, "Pixel buffer too small for the pixels read");
        return false;
    }
    const GLESFunctions& gl = GLESFunctions::Get();
    gl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    // Only R,G,B,A bytes are sure to be readable on every OpenGL ES 1.1; the other layouts are made here.
    if (format == GFXPixelBuffer::kFormatRGB) {
        uint8_t* rgba = nullptr;
        if (!Memory::TryAllocArray(rgba, pixels * 4, false, __FILE__, __LINE__, MemoryTag::None)) return false;
        gl.ReadPixels(x, y, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, rgba);
        for (uint32_t i = 0; i < pixels; ++i) {
            buffer.Data[i * 3 + 0] = rgba[i * 4 + 0];
            buffer.Data[i * 3 + 1] = rgba[i * 4 + 1];
            buffer.Data[i * 3 + 2] = rgba[i * 4 + 2];
        }
        Memory::FreeArray(rgba, false);
        return true;
    }
    gl.ReadPixels(x, y, static_cast<GLsizei>(w), static_cast<GLsizei>(h), GL_RGBA, GL_UNSIGNED_BYTE, buffer.Data);
    if (format == GFXPixelBuffer::kFormatBGRA) {
        for (uint32_t i = 0; i < pixels; ++i) {
            const uint8_t red = buffer.Data[i * 4];
            buffer.Data[i * 4] = buffer.Data[i * 4 + 2];
            buffer.Data[i * 4 + 2] = red;
        }
    }
    return true;
}

void GFXDeviceGLES::ReleaseRenderTarget(GFXRenderTarget& target) {
    target.SetupPostRenderEffects(0);
    if (target.PBuffer) {
        target.PBuffer->Release();
        target.PBuffer = nullptr;
    }
}

}  // namespace EngineCore
