// The view: the window or the headless framebuffer, presenting the frame and reading it back.

#include "Shell/ShellView.h"

#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "Shell/ClientEntryPoints.h"
#include "Shell/ConsoleOutput.h"
#include "Shell/ShellCommandLine.h"
#include "Shell/ShellSignals.h"

namespace Shell {

namespace {

// Borrowed, not owned: whoever sets it must clear it before the view goes. While it is null, the
// queries below answer false.
ShellView* g_view = nullptr;
bool g_windowGoneTold = false;

}  // namespace

bool ShellView::Create(const ShellSettings& settings) {
    const bool display = EngineCore::GLESWindowContext::HasDisplay();
    // A window that is required fails here; without that demand, a missing display just leads to
    // the headless view below.
    if (settings.window && !display) {
        ConsoleOutput::WriteErrorLine(
            "oru-player: no window could be opened: neither DISPLAY nor WAYLAND_DISPLAY is set");
        return false;
    }
    if (!settings.headless && display) {
        // StopSignalCame is handed over as a callback, so that the wait for the display can be cut
        // short.
        windowed = window.Create("Oru Player", kFrameWidth, kFrameHeight, RotationDegrees(), &StopSignalCame);
        if (windowed) return true;
        // A stop signal ended the wait for the display: the run ends before anything more starts.
        if (StopSignalCame()) return false;
        if (settings.window) {
            ConsoleOutput::WriteErrorLineF("oru-player: no window could be opened: %s", window.GetFailure());
            return false;
        }
        ConsoleOutput::WriteLine("No window could be opened: running headless");
    }
    // Reached in three cases: headless was asked for, there is no display, or an optional window
    // failed to open.
    if (headless.Create(kFrameWidth, kFrameHeight)) return true;
    ConsoleOutput::WriteErrorLineF("oru-player: no OpenGL ES view could be made: %s", headless.GetFailure());
    return false;
}

void ShellView::Present(int16_t rotation) {
    if (windowed) {
        window.Present(rotation);
        ForgetGLState();
    } else {
        headless.Present();
    }
}

void SetRunningView(ShellView* view) {
    g_view = view;
    // A new view gets its own warning if its window is destroyed.
    g_windowGoneTold = false;
}

ShellView* GetRunningView() { return g_view; }

int16_t RotationDegrees() {
    int16_t degrees = 0;
    // Before the client exists the index is kShellRotation, 1, which gives -90 degrees.
    const uint32_t index = GetClientEngine() ? static_cast<uint32_t>(Client_GetViewportRotation()) : kShellRotation;
    ClientCore::ClientEngine::RotationToDegrees(index, degrees);
    return degrees;
}

void ForgetGLState() {
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    // During the start-up the kernel may not be initialized or may have no device yet; then there
    // is no cached state to drop.
    if (EngineCore::GFXDevice* device = kernel->IsInitialized() ? kernel->GetGraphicDevice() : nullptr)
        device->InvalidateAPIStateCache();
}

// The flag limits the log line, not the answer: each call returns true while the window is gone.
bool WindowWasDestroyed() {
    if (!g_view || !g_view->windowed || !g_view->window.IsGone()) return false;
    if (!g_windowGoneTold) EngineCore::Log::Warning(6, "The window was destroyed by another program: the player stops");
    g_windowGoneTold = true;
    return true;
}

bool DisplayWasLost() { return g_view && g_view->windowed && g_view->window.IsDisplayLost(); }

bool ReadWindowPicture(int32_t& width, int32_t& height, std::vector<uint8_t>& rgba) {
    if (!g_view || !g_view->windowed) return false;
    EngineCore::GLESWindowContext& window = g_view->window;
    window.GetDrawableSize(width, height);
    // Four bytes a pixel: 320 x 480 takes 614400. The sides are widened before multiplying, so the
    // product is not computed in 32-bit int.
    rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    // The frame is composed again before it is read.
    window.Compose(RotationDegrees());
    const bool read = window.ReadPixels(0, 0, width, height, rgba.data());
    // Done whether or not the read succeeded: the context is made current again and the engine's
    // cached state dropped, so the next frame does not rely on what Compose changed.
    window.MakeCurrent();
    ForgetGLState();
    return read;
}

}  // namespace Shell
