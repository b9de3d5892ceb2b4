#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFramebufferFunctions.h"

namespace EngineCore {

namespace {

template <typename F> bool LoadEntry(F& entry, const char* name) {
    entry = reinterpret_cast<F>(eglGetProcAddress(name));
    return entry != nullptr;
}

void Fail(const char* what) {
    Log::ErrorF(2, "GLES headless context: %s (EGL error 0x%x)", what, static_cast<unsigned>(eglGetError()));
}

}  // namespace

bool GLESHeadlessContext::Create(uint16_t width, uint16_t height) {
    Destroy();
    if (width == 0 || height == 0) {
        Fail("empty framebuffer size");
        return false;
    }
    PFNEGLGETPLATFORMDISPLAYEXTPROC getPlatformDisplay = nullptr;
    if (!LoadEntry(getPlatformDisplay, "eglGetPlatformDisplayEXT")) {
        Fail("eglGetPlatformDisplayEXT is missing");
        return false;
    }
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor)) {
        Fail("cannot open the surfaceless display");
        return false;
    }
    mDisplay = display;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        Fail("eglBindAPI failed");
        Destroy();
        return false;
    }
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configCount = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configCount) || configCount < 1) {
        config = nullptr;  // a configless context still works with our own framebuffer
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 1, EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        Fail("cannot create an OpenGL ES 1 context");
        Destroy();
        return false;
    }
    mContext = context;
    if (!eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
        Fail("eglMakeCurrent failed");
        Destroy();
        return false;
    }
    GLESFramebufferFunctions fb;
    if (!fb.LoadFromEGL()) {
        Fail("the OES framebuffer functions are missing");
        Destroy();
        return false;
    }
    GLuint names[2] = {0, 0};
    fb.GenFramebuffers(1, &names[0]);
    mFramebuffer = names[0];
    fb.GenRenderbuffers(2, names);
    mColorBuffer = names[0];
    mDepthBuffer = names[1];
    fb.BindFramebuffer(GL_FRAMEBUFFER_OES, mFramebuffer);
    fb.BindRenderbuffer(GL_RENDERBUFFER_OES, mColorBuffer);
    fb.RenderbufferStorage(GL_RENDERBUFFER_OES, GL_RGBA8_OES, width, height);
    fb.FramebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_RENDERBUFFER_OES, mColorBuffer);
    fb.BindRenderbuffer(GL_RENDERBUFFER_OES, mDepthBuffer);
    fb.RenderbufferStorage(GL_RENDERBUFFER_OES, GL_DEPTH_COMPONENT16_OES, width, height);
    fb.FramebufferRenderbuffer(GL_FRAMEBUFFER_OES, GL_DEPTH_ATTACHMENT_OES, GL_RENDERBUFFER_OES, mDepthBuffer);
    if (fb.CheckFramebufferStatus(GL_FRAMEBUFFER_OES) != GL_FRAMEBUFFER_COMPLETE_OES) {
        Fail("the framebuffer is incomplete");
        Destroy();
        return false;
    }
    mWidth = width;
    mHeight = height;
    return true;
}

void GLESHeadlessContext::Destroy() {
    if (!mDisplay) return;
    EGLDisplay display = static_cast<EGLDisplay>(mDisplay);
    if (mContext) {
        GLESFramebufferFunctions fb;
        if ((mFramebuffer || mColorBuffer || mDepthBuffer) &&
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(mContext)) &&
            fb.LoadFromEGL()) {
            fb.BindFramebuffer(GL_FRAMEBUFFER_OES, 0);
            fb.BindRenderbuffer(GL_RENDERBUFFER_OES, 0);
            GLuint renderbuffers[2] = {mColorBuffer, mDepthBuffer};
            fb.DeleteRenderbuffers(2, renderbuffers);
            GLuint framebuffer = mFramebuffer;
            fb.DeleteFramebuffers(1, &framebuffer);
        }
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, static_cast<EGLContext>(mContext));
    }
    eglTerminate(display);
    eglReleaseThread();
    mDisplay = nullptr;
    mContext = nullptr;
    mFramebuffer = mColorBuffer = mDepthBuffer = 0;
    mWidth = mHeight = 0;
}

bool GLESHeadlessContext::MakeCurrent() {
    if (!mContext) return false;
    if (!eglMakeCurrent(static_cast<EGLDisplay>(mDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(mContext))) {
        Fail("eglMakeCurrent failed");
        return false;
    }
    GLESFramebufferFunctions fb;
    if (!fb.LoadFromEGL()) return false;
    fb.BindFramebuffer(GL_FRAMEBUFFER_OES, mFramebuffer);
    return true;
}

void GLESHeadlessContext::Present() {
    if (mContext) glFinish();
}

bool GLESHeadlessContext::ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* rgba) {
    if (!mContext || !rgba || width <= 0 || height <= 0) return false;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

}  // namespace EngineCore
