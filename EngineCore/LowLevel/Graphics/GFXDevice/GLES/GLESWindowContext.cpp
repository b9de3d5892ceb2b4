#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESWindowContext.h"

#include <GLES/gl.h>
#include <SDL2/SDL.h>

#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

bool GLESWindowContext::Create(const char* title, uint16_t width, uint16_t height) {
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
    SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 16);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_Window* window = SDL_CreateWindow(title ? title : "", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                          width, height, SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN);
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
    mWidth = width;
    mHeight = height;
    if (!MakeCurrent()) {
        Destroy();
        return false;
    }
    return true;
}

void GLESWindowContext::Destroy() {
    if (!mWindow) return;
    if (mContext) {
        SDL_GL_MakeCurrent(static_cast<SDL_Window*>(mWindow), nullptr);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(mContext));
    }
    SDL_DestroyWindow(static_cast<SDL_Window*>(mWindow));
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    mWindow = nullptr;
    mContext = nullptr;
    mWidth = mHeight = 0;
}

bool GLESWindowContext::MakeCurrent() {
    if (!mContext) return false;
    if (SDL_GL_MakeCurrent(static_cast<SDL_Window*>(mWindow), static_cast<SDL_GLContext>(mContext)) != 0) {
        Log::ErrorF(2, "GLES window: cannot make the context current (%s)", SDL_GetError());
        return false;
    }
    return true;
}

void GLESWindowContext::Present() {
    if (mWindow) SDL_GL_SwapWindow(static_cast<SDL_Window*>(mWindow));
}

bool GLESWindowContext::ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* rgba) {
    if (!mContext || !rgba || width <= 0 || height <= 0) return false;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

}  // namespace EngineCore
