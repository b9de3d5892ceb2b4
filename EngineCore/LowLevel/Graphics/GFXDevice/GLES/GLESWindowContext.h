#pragma once
// The desktop window: an SDL2 window with an OpenGL ES 1.1 context (RGB8 colour, double buffered). It
// plays the part of the shell's view on the desktop: the game draws into an offscreen framebuffer of the
// frame's size (the handset's screen, 320 x 480), which is what the graphics device sees, and Present shows
// that frame in the window turned back by the viewport rotation, scaled to the window with its aspect kept
// (GLESFramePresenter). The window opens at the turned frame's size (480 x 320 for a quarter turn) and can
// be resized. Only a video driver that shows a window on a display counts: SDL's drivers that show nothing
// ("offscreen", "dummy") are refused. A window that someone else destroys (a crashed window manager, a
// tool that destroys windows) does not end the process: the X server's errors about it are taken in and
// IsGone answers true. Nor does a connection to the X display that breaks (the server killed the client, or
// went away): IsDisplayLost answers true, Present shows nothing more, and the X library's calls on that
// display return at once. The owner creates and destroys it on the thread that draws.

#include <cstdint>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFramePresenter.h"

namespace EngineCore {

class GLESWindowContext {
public:
    GLESWindowContext() = default;
    ~GLESWindowContext() { Destroy(); }
    GLESWindowContext(const GLESWindowContext&) = delete;
    GLESWindowContext& operator=(const GLESWindowContext&) = delete;

    /// Whether the environment names a display to open a window on: DISPLAY or WAYLAND_DISPLAY set and
    /// not empty.
    static bool HasDisplay();

    /// Opens SDL's video, a resizable window with the given title at the size of a width x height frame
    /// turned by the viewport rotation (degrees), its context and the frame's offscreen framebuffer, and
    /// makes the context current with the frame bound. Returns true on success; on failure logs why and
    /// leaves nothing behind (GetFailure says why, naming the display when the one that the environment
    /// names does not answer or refuses the connection). An X display is given 5 seconds to answer the
    /// connection, and so is a Wayland display that SDL would try (one that closes the connection or
    /// answers in another protocol refuses it). So is the session bus that SDL's start connects to: one that
    /// does not answer is left out, and the window opens without it. Then SDL's video start, the window and
    /// its context are made
    /// on a helper thread and given 10 seconds (a display that answered the probe and hangs on SDL's own
    /// connection, a session bus that SDL's start connects to and that never answers): past them the start
    /// is let go and Create fails, naming the display, and no other window is tried while it still runs.
    /// stopWaiting (when not null) is asked every 50 ms meanwhile, and true ends the wait and Create (false,
    /// nothing logged).
    bool Create(const char* title, uint16_t width = 320, uint16_t height = 480, int16_t rotation = 0,
                bool (*stopWaiting)() = nullptr);
    /// Deletes the framebuffer and the context, closes the window and SDL's video. Safe to call twice.
    /// After the display was lost the window and SDL's video are left for the process's end: no window can
    /// be made again in this process.
    void Destroy();
    /// Makes the context current and binds the frame's framebuffer.
    bool MakeCurrent();
    /// Shows the frame drawn since the last call, turned back by the viewport rotation (degrees), and
    /// binds the frame's framebuffer again. The GL state the graphics device left is changed: it must
    /// send its state afresh.
    void Present(int16_t rotation);
    /// Draws the frame into the window's back buffer as Present does, without showing it, and leaves the
    /// window's framebuffer bound (for reading what the window shows with ReadPixels).
    void Compose(int16_t rotation);
    /// Reads a rectangle of the bound framebuffer (the frame's, or the window's after Compose) as RGBA
    /// bytes, rows from the bottom up (GL order).
    bool ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* rgba);
    /// The window's size in its own coordinates (mouse and finger positions), and in drawable pixels.
    void GetWindowSize(int32_t& width, int32_t& height) const;
    void GetDrawableSize(int32_t& width, int32_t& height) const;

    bool IsCreated() const { return mContext != nullptr; }
    /// True once the X server reported the window missing: it was destroyed from outside.
    bool IsGone() const;
    /// True once the connection to the window's X display broke: nothing can be shown any more.
    bool IsDisplayLost() const;
    /// The name of the X display the window is on (such as ":0"); "" for another video driver.
    const char* GetDisplayName() const { return mDisplayName; }
    /// Why the last Create failed, in a few words ("" after a success).
    const char* GetFailure() const { return mFailure; }
    /// The frame's size (what the game draws).
    uint16_t GetWidth() const { return mFrame.GetWidth(); }
    uint16_t GetHeight() const { return mFrame.GetHeight(); }

private:
    /// Logs why Create fails and keeps it for GetFailure.
    void Fail(const char* format, ...) __attribute__((format(printf, 2, 3)));
    /// Fail for what SDL could not make once its video started, with SDL's error, naming the descriptors
    /// when they ran out (shortage: as counted before the start, else now).
    void FailStarted(int shortage, const char* what, const char* error);

    void* mWindow = nullptr;
    void* mContext = nullptr;
    GLESFramePresenter mFrame;
    unsigned long mXWindow = 0;  // the window's X id while its X errors are taken in; 0 otherwise
    void* mXDisplay = nullptr;   // the X display's connection while the window is on one
    char mDisplayName[64] = "";
    char mFailure[320] = "";
};

}  // namespace EngineCore
