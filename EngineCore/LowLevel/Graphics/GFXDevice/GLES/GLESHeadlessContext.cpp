#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstdio>
#include <cstring>

namespace EngineCore {

namespace {

template <typename F> bool LoadEntry(F& entry, const char* name) {
    entry = reinterpret_cast<F>(eglGetProcAddress(name));
    return entry != nullptr;
}

void* LoadEGLEntry(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

// The descriptors EGL's start holds at once, with room to spare: Mesa opens its vendor files and loads its
// drivers one file at a time.
constexpr uint32_t kEGLStartDescriptors = 4;

}  // namespace

void GLESHeadlessContext::Fail(const char* what) {
    // EGL tells no system reason: a driver that could not open its files because the descriptors ran out
    // (ulimit -n) is named so. Whether they ran out was counted before EGL started: what is free once it
    // has failed and let go of its own files depends on what other threads hold then. Descriptors that ran
    // out meanwhile count too.
    const int shortage = mShortage ? mShortage : FileUtils::DescriptorShortage();
    if (shortage) std::snprintf(mFailure, sizeof mFailure, "%s: %s", what, std::strerror(shortage));
    else std::snprintf(mFailure, sizeof mFailure, "%s", what);
    Log::ErrorF(2, "GLES headless context: %s (EGL error 0x%x)", mFailure, static_cast<unsigned>(eglGetError()));
}

bool GLESHeadlessContext::Create(uint16_t width, uint16_t height) {
    Destroy();
    mFailure[0] = 0;
    mShortage = FileUtils::DescriptorShortage(kEGLStartDescriptors);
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
    if (!mFrame.Create(&LoadEGLEntry, width, height)) {
        Fail("no framebuffer for the frame");
        Destroy();
        return false;
    }
    return true;
}

void GLESHeadlessContext::Destroy() {
    if (!mDisplay) return;
    EGLDisplay display = static_cast<EGLDisplay>(mDisplay);
    if (mContext) {
        if (eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, static_cast<EGLContext>(mContext)))
            mFrame.Destroy();
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(display, static_cast<EGLContext>(mContext));
    }
    eglTerminate(display);
    eglReleaseThread();
    mDisplay = nullptr;
    mContext = nullptr;
}

bool GLESHeadlessContext::MakeCurrent() {
    if (!mContext) return false;
    if (!eglMakeCurrent(static_cast<EGLDisplay>(mDisplay), EGL_NO_SURFACE, EGL_NO_SURFACE,
                        static_cast<EGLContext>(mContext))) {
        Fail("eglMakeCurrent failed");
        return false;
    }
    return mFrame.BindFrame();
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
