#pragma once
// The OES framebuffer-object entry points. Debian's libGLESv1_CM exports none of them: they are loaded
// through the loader of the context's platform (eglGetProcAddress for an EGL context, SDL's for a window).

#include <GLES/gl.h>
#include <GLES/glext.h>

namespace EngineCore {

struct GLESFramebufferFunctions {
    /// A platform's entry-point loader: the function of that name, or null.
    using Loader = void* (*)(const char* name);

    /// Fills every entry through the loader; false when one is missing.
    bool Load(Loader loader);

    PFNGLGENFRAMEBUFFERSOESPROC GenFramebuffers = nullptr;
    PFNGLDELETEFRAMEBUFFERSOESPROC DeleteFramebuffers = nullptr;
    PFNGLBINDFRAMEBUFFEROESPROC BindFramebuffer = nullptr;
    PFNGLGENRENDERBUFFERSOESPROC GenRenderbuffers = nullptr;
    PFNGLDELETERENDERBUFFERSOESPROC DeleteRenderbuffers = nullptr;
    PFNGLBINDRENDERBUFFEROESPROC BindRenderbuffer = nullptr;
    PFNGLRENDERBUFFERSTORAGEOESPROC RenderbufferStorage = nullptr;
    PFNGLFRAMEBUFFERRENDERBUFFEROESPROC FramebufferRenderbuffer = nullptr;
    PFNGLFRAMEBUFFERTEXTURE2DOESPROC FramebufferTexture2D = nullptr;
    PFNGLCHECKFRAMEBUFFERSTATUSOESPROC CheckFramebufferStatus = nullptr;
};

}  // namespace EngineCore
