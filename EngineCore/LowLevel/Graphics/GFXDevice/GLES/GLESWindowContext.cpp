#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESWindowContext.h"

#include <GLES/gl.h>
#include <SDL2/SDL.h>

#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

namespace {

void* LoadSDLEntry(const char* name) { return SDL_GL_GetProcAddress(name); }

}  // namespace

bool GLESWindowContext::Create(const char* title, uint16_t width, uint16_t height, int16_t rotation) {
    Destroy();
    if (width == 0 || height == 0) {
        Log::Error(2, "GLES window: empty window size");
        return false;
    }
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        Log::ErrorF(2, "GLES window: cannot start SDL video (%s)", SDL_GetError());
        return false;
    }
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    // The window shows a finished picture: no alpha a compositor could read as translucency, and no depth
    // (the frame has its own depth buffer).
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    int32_t windowWidth = 0, windowHeight = 0;
    GLESFramePresenter::TurnedSize(width, height, rotation, windowWidth, windowHeight);
    SDL_Window* window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          windowWidth, windowHeight,
                                          SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (!window) {
        Log::ErrorF(2, "GLES window: cannot create the window (%s)", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return false;
    }
    mWindow = window;
    SDL_GLContext context = SDL_GL_CreateContext(window);
    if (!context) {
        Log::ErrorF(2, "GLES window: cannot create an OpenGL ES 1.1 context (%s)", SDL_GetError());
        Destroy();
        return false;
    }
    mContext = context;
    if (SDL_GL_MakeCurrent(window, context) != 0 || !mFrame.Create(&LoadSDLEntry, width, height)) {
        Log::ErrorF(2, "GLES window: cannot make the frame's framebuffer (%s)", SDL_GetError());
        Destroy();
        return false;
    }
    return true;
}

void GLESWindowContext::Destroy() {
    if (!mWindow) return;
    if (mContext) {
        if (SDL_GL_MakeCurrent(static_cast<SDL_Window*>(mWindow), static_cast<SDL_GLContext>(mContext)) == 0)
            mFrame.Destroy();
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(mWindow), nullptr);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(mContext));
    }
    SDL_DestroyWindow(static_cast<SDL_Window*>(mWindow));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    mWindow = nullptr;
    mContext = nullptr;
}

bool GLESWindowContext::MakeCurrent() {
    if (!mContext) return false;
    if (SDL_GL_MakeCurrent(static_cast<SDL_Window*>(mWindow), static_cast<SDL_GLContext>(mContext)) != 0) {
        Log::ErrorF(2, "GLES window: cannot make the context current (%s)", SDL_GetError());
        return false;
    }
    return mFrame.BindFrame();
}

void GLESWindowContext::Compose(int16_t rotation) {
    if (!mContext) return;
    int32_t width = 0, height = 0;
    GetDrawableSize(width, height);
    mFrame.Present(0, width, height, rotation);
}

void GLESWindowContext::Present(int16_t rotation) {
    if (!mContext) return;
    Compose(rotation);
    SDL_GL_SwapWindow(static_cast<SDL_Window*>(mWindow));
    mFrame.BindFrame();
}

void GLESWindowContext::GetWindowSize(int32_t& width, int32_t& height) const {
    width = height = 0;
    if (mWindow) SDL_GetWindowSize(static_cast<SDL_Window*>(mWindow), &width, &height);
}

void GLESWindowContext::GetDrawableSize(int32_t& width, int32_t& height) const {
    width = height = 0;
    if (mWindow) SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(mWindow), &width, &height);
}

bool GLESWindowContext::ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* rgba) {
    if (!mContext || !rgba || width <= 0 || height <= 0) return false;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

}  // namespace EngineCore
