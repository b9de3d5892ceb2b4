#pragma once
// The desktop window: an SDL2 window with an OpenGL ES 1.1 context (RGBA8 colour, 16-bit depth, double
// buffered). It plays the part of the shell's view on the desktop: it makes its context current on the
// calling thread, its default framebuffer is the one the graphics device draws into, and Present shows a
// finished frame. The owner creates and destroys it on the thread that draws.

#include <cstdint>

namespace EngineCore {

class GLESWindowContext {
public:
    GLESWindowContext() = default;
    ~GLESWindowContext() { Destroy(); }
    GLESWindowContext(const GLESWindowContext&) = delete;
    GLESWindowContext& operator=(const GLESWindowContext&) = delete;

    /// Opens SDL's video, a width x height window with the given title and its context, and makes the
    /// context current. Returns true on success; on failure logs why and leaves nothing behind.
    bool Create(const char* title, uint16_t width = 320, uint16_t height = 480);
    /// Deletes the context, closes the window and SDL's video. Safe to call twice.
    void Destroy();
    /// Makes the context current and binds the window's framebuffer.
    bool MakeCurrent();
    /// Shows the frame drawn since the last call.
    void Present();
    /// Reads a rectangle of the back buffer as RGBA bytes, rows from the bottom up (GL order).
    bool ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* rgba);

    bool IsCreated() const { return mContext != nullptr; }
    uint16_t GetWidth() const { return mWidth; }
    uint16_t GetHeight() const { return mHeight; }

private:
    void* mWindow = nullptr;
    void* mContext = nullptr;
    uint16_t mWidth = 0;
    uint16_t mHeight = 0;
};

}  // namespace EngineCore
