#pragma once
// An OpenGL ES 1.1 context without a window, for tests and headless runs: EGL on Mesa's surfaceless
// platform, a client-version-1 context and the frame's OES framebuffer object (an RGBA8 colour texture and a
// 16-bit depth render buffer, GLESFramePresenter, with no window to present into). It plays the part of the
// shell's view: it makes its context current and binds its framebuffer; the graphics device then draws into
// it. The owner creates and destroys it on the thread that draws.

#include <cstdint>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFramePresenter.h"

namespace EngineCore {

class GLESHeadlessContext {
public:
    GLESHeadlessContext() = default;
    ~GLESHeadlessContext() { Destroy(); }
    GLESHeadlessContext(const GLESHeadlessContext&) = delete;
    GLESHeadlessContext& operator=(const GLESHeadlessContext&) = delete;

    /// Opens the display, creates the context and a width x height framebuffer, makes the context current
    /// and binds the framebuffer. Returns true on success; on failure logs why and leaves nothing behind
    /// (GetFailure says why, with the system's reason when the descriptors ran out).
    bool Create(uint16_t width = 320, uint16_t height = 480);
    /// Why the last Create failed, in a few words ("cannot open the surfaceless display: Too many open
    /// files"); "" after one that succeeded.
    const char* GetFailure() const { return mFailure; }
    /// Unbinds and deletes the framebuffer, the context and the display connection. Safe to call twice.
    void Destroy();
    /// Makes the context current and binds its framebuffer (what the shell does before each frame).
    bool MakeCurrent();
    /// Ends a frame as a window's swap does: the frame is drawn before the next one begins. Without it a
    /// software driver keeps collecting the commands of frame after frame, and when it draws them later
    /// than they come, it takes more and more memory for frames in flight.
    void Present();
    /// Reads a rectangle of the framebuffer as RGBA bytes, rows from the bottom up (GL order).
    /// The destination holds width x height x 4 bytes. False when the context does not exist.
    bool ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* rgba);

    bool IsCreated() const { return mContext != nullptr; }
    uint16_t GetWidth() const { return mFrame.GetWidth(); }
    uint16_t GetHeight() const { return mFrame.GetHeight(); }

private:
    /// Logs why Create fails and keeps it for GetFailure.
    void Fail(const char* what);

    // Whether the descriptors ran out (EMFILE or ENFILE), counted as Create began.
    int mShortage = 0;

    void* mDisplay = nullptr;
    void* mContext = nullptr;
    GLESFramePresenter mFrame;
    char mFailure[160] = "";
};

}  // namespace EngineCore
