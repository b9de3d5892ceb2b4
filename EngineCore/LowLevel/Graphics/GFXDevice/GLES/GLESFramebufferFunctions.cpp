#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFramebufferFunctions.h"

#include <EGL/egl.h>

namespace EngineCore {

namespace {

template <typename F> bool LoadEntry(GLESFramebufferFunctions::Loader loader, F& entry, const char* name) {
    entry = reinterpret_cast<F>(loader(name));
    return entry != nullptr;
}

void* LoadEGLEntry(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

}  // namespace

bool GLESFramebufferFunctions::Load(Loader loader) {
    return loader && LoadEntry(loader, GenFramebuffers, "glGenFramebuffersOES") &&
           LoadEntry(loader, DeleteFramebuffers, "glDeleteFramebuffersOES") &&
           LoadEntry(loader, BindFramebuffer, "glBindFramebufferOES") &&
           LoadEntry(loader, GenRenderbuffers, "glGenRenderbuffersOES") &&
           LoadEntry(loader, DeleteRenderbuffers, "glDeleteRenderbuffersOES") &&
           LoadEntry(loader, BindRenderbuffer, "glBindRenderbufferOES") &&
           LoadEntry(loader, RenderbufferStorage, "glRenderbufferStorageOES") &&
           LoadEntry(loader, FramebufferRenderbuffer, "glFramebufferRenderbufferOES") &&
           LoadEntry(loader, FramebufferTexture2D, "glFramebufferTexture2DOES") &&
           LoadEntry(loader, CheckFramebufferStatus, "glCheckFramebufferStatusOES");
}

bool GLESFramebufferFunctions::LoadFromEGL() { return Load(&LoadEGLEntry); }

}  // namespace EngineCore
