#pragma once
// The player's view: an SDL2 window with an OpenGL ES 1.1 context when a display answers, else an EGL
// surfaceless framebuffer (none with --window, no window with --headless). The game draws the handset's
// 320 x 480 screen turned by the viewport rotation; the window shows it upright, scaled to the window with
// its aspect kept. A window that another program destroys, and a display whose connection broke, are
// noticed here. RunShell makes the view and holds it as the running one for its run. Main thread only.

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESWindowContext.h"

#include <cstdint>
#include <vector>

namespace Shell {

struct ShellSettings;

/// The handset's screen, which the game draws and reads touches on, and the shell's viewport rotation
/// (index 1: -90 degrees, the handset held sideways).
constexpr uint16_t kFrameWidth = 320;
constexpr uint16_t kFrameHeight = 480;
constexpr uint32_t kShellRotation = 1;

/// The view: a window when a display answers, else the headless framebuffer.
struct ShellView {
    EngineCore::GLESWindowContext window;
    EngineCore::GLESHeadlessContext headless;
    bool windowed = false;

    /// False, after one line on the standard error, when no view can be made, or no window when one must be;
    /// false with nothing said when a stop signal ended the wait for the display.
    [[nodiscard]] bool Create(const ShellSettings& settings);
    /// Makes the view's context current. Its result is not asked for: the context lives as long as the
    /// view, so only a lost display fails it, and the run watches for that (DisplayWasLost) and ends.
    bool MakeCurrent() { return windowed ? window.MakeCurrent() : headless.MakeCurrent(); }
    /// Shows the frame, turned back by the viewport rotation (degrees) that it was drawn with.
    void Present(int16_t rotation);
    void Destroy() {
        window.Destroy();
        headless.Destroy();
    }
};

/// The view of the run (null outside RunShell).
void SetRunningView(ShellView* view);
ShellView* GetRunningView();

/// The viewport rotation in degrees: the client's, or the shell's before the client exists.
int16_t RotationDegrees();
/// Other code drew with GL calls of its own (the start-up movie, the window's presentation): the engine's
/// device forgets what GL held and sends its state afresh.
void ForgetGLState();
/// A window that another program destroyed ends the run as closing it does; said once.
bool WindowWasDestroyed();
/// A display whose connection broke ends the run: nothing can be shown on it or read from it any more.
bool DisplayWasLost();

/// What the window shows of the frame drawn last (bars included), read from its back buffer as RGBA rows
/// from the bottom up, width x height drawable pixels; false without a window. For the tests, from the
/// frame hook.
[[nodiscard]] bool ReadWindowPicture(int32_t& width, int32_t& height, std::vector<uint8_t>& rgba);

}  // namespace Shell
