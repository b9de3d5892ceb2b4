/*
 * Fills a table of framebuffer function pointers by looking each one up by name, and gives up at
 * the first the loader cannot supply.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFramebufferFunctions.h"

namespace EngineCore {

namespace {

template <typename F> bool LoadEntry(GLESFramebufferFunctions::Loader loader, F& entry, const char* name) {
    // F is deduced from the member passed in, so the loader's untyped pointer is cast to that
    // member's own signature.
    entry = reinterpret_cast<F>(loader(name));
    return entry != nullptr;
}

}  // namespace

bool GLESFramebufferFunctions::Load(Loader loader) {
    // The chain stops at the first null, so after a false result the later members keep their
    // earlier values and the table must not be used.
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

}  // namespace EngineCore
