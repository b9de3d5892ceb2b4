// The platform side of the graphics device: the window render target with its context, the driver kind and
// the display questions. The shell owns the OpenGL ES context and the framebuffer (an EGL context of its own,
// or an SDL2 window) and presents each frame; this code only assumes that its context is current.

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GFXDeviceGLES.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include <SDL2/SDL_video.h>

namespace EngineCore {

namespace {
constexpr uint16_t kScreenWidth = 320;
constexpr uint16_t kScreenHeight = 480;
}  // namespace

bool GFXDevice::GetAdapterName(String& out) const {
    out = "Unknown";
    return true;
}

bool GFXDevice::GetDesktopDisplayMode(DisplayMode& out) const {
    out.Width = kScreenWidth;
    out.Height = kScreenHeight;
    return true;
}

bool GFXDevice::GetDisplayModes(Array<DisplayMode>& out) const {
    out.RemoveAll(false);
    DisplayMode mode;
    mode.Width = kScreenWidth;
    mode.Height = kScreenHeight;
    out.Add(mode);
    return !out.IsEmpty();
}

uint32_t GFXDevice::ChooseDriverKind(uint8_t, uint8_t) const {
    // A context of another rendering API would need driver kind 3; the query only reports API 1 or nothing.
    return GFXDeviceGLES::QueryCurrentContextAPI() == 2 ? 3 : 2;
}

GFXRenderTarget* GFXDeviceGLES::CreateWindow(GFXDevice& device, uint16_t x, uint16_t y, uint16_t width,
                                             uint16_t height, uint8_t fullscreen, uint8_t windowFlag) {
    GFXRenderTarget* target = nullptr;
    if (!Memory::Alloc(target, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
    GFXDeviceContext* context = nullptr;
    if (!Memory::Alloc(context, true, __FILE__, __LINE__, MemoryTag::None)) {
        target->Release();
        return nullptr;
    }
    context->Device = &device;
    GFXDeviceContext::DriverKind = 2;
    context->Width = width;
    context->Height = height;
    target->Context = context;
    target->X = x;
    target->Y = y;
    target->Fullscreen = fullscreen;
    target->WindowByte2 = windowFlag;
    target->WindowHandle = 0;
    target->WindowWord = 0;
    context->PlatformWords[0] = context->PlatformWords[2] = context->PlatformWords[3] = 0;
    if (!GFXDeviceContext::MakeCurrent(context)) Log::Error(2, "eglMakeCurrent failed");
    // The game draws a frame of its own size, which the window shows turned and scaled: both sizes are
    // named. Headless, the target is the offscreen framebuffer of the current context: no window to speak of.
    if (SDL_Window* window = SDL_GL_GetCurrentWindow()) {
        int windowWidth = 0, windowHeight = 0;
        SDL_GetWindowSize(window, &windowWidth, &windowHeight);
        Log::MessageF(2, "Window created : game frame %dx%d, window %dx%d", width, height, windowWidth, windowHeight);
    } else {
        Log::MessageF(2, "Offscreen framebuffer in use : %dx%d", width, height);
    }
    return target;
}

}  // namespace EngineCore
