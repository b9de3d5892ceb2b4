/*
 * Needs a current context: the OES functions are looked up at run time, and a missing one gives an
 * empty result before any GL state changes. Past that check, the scratch framebuffer is unbound
 * and deleted whether or not the read happened.
 */
#include "GLTextureReadback.h"

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

namespace TestSupport {

std::vector<uint8_t> ReadTexturePixels(uint32_t texture, int32_t width, int32_t height) {
    auto gen = reinterpret_cast<PFNGLGENFRAMEBUFFERSOESPROC>(eglGetProcAddress("glGenFramebuffersOES"));
    auto del = reinterpret_cast<PFNGLDELETEFRAMEBUFFERSOESPROC>(eglGetProcAddress("glDeleteFramebuffersOES"));
    auto bind = reinterpret_cast<PFNGLBINDFRAMEBUFFEROESPROC>(eglGetProcAddress("glBindFramebufferOES"));
    auto attach = reinterpret_cast<PFNGLFRAMEBUFFERTEXTURE2DOESPROC>(eglGetProcAddress("glFramebufferTexture2DOES"));
    auto status = reinterpret_cast<PFNGLCHECKFRAMEBUFFERSTATUSOESPROC>(eglGetProcAddress("glCheckFramebufferStatusOES"));
    std::vector<uint8_t> pixels;
    if (!gen || !del || !bind || !attach || !status || texture == 0 || width <= 0 || height <= 0) return pixels;
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &previous);
    GLuint fbo = 0;
    gen(1, &fbo);
    bind(GL_FRAMEBUFFER_OES, fbo);
    attach(GL_FRAMEBUFFER_OES, GL_COLOR_ATTACHMENT0_OES, GL_TEXTURE_2D, texture, 0);
    if (status(GL_FRAMEBUFFER_OES) == GL_FRAMEBUFFER_COMPLETE_OES) {
        // Four bytes per pixel, so 2 x 3 pixels take 24. An incomplete framebuffer skips this and
        // leaves the result empty.
        pixels.resize(static_cast<size_t>(width) * height * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    }
    // Rebinding comes first, so the framebuffer deleted next is no longer the bound one. The
    // texture stays the caller's.
    bind(GL_FRAMEBUFFER_OES, static_cast<GLuint>(previous));
    del(1, &fbo);
    return pixels;
}

}  // namespace TestSupport
