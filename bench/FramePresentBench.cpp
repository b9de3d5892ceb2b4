// The window's presentation: a frame of the handset's 320 x 480 drawn into the offscreen framebuffer and
// shown turned back upright in a 480 x 320 window as one textured quad, against the same frame drawn
// straight into the window (what a window of the frame's own shape would cost). The difference is what the
// turn costs each frame. The window is a headless framebuffer of the window's size; glFinish ends each
// frame, so the software rasteriser's work is measured, not queued.

#include "BenchPairs.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFramePresenter.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"

#include <EGL/egl.h>
#include <GLES/gl.h>
#include <GLES/glext.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace EngineCore;

namespace {

void Fail(const char* what) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(1);
}

void* LoadEGLEntry(const char* name) { return reinterpret_cast<void*>(eglGetProcAddress(name)); }

struct Presentation {
    GLESHeadlessContext window;
    GLESFramePresenter frame;
    GLuint windowFramebuffer = 0;
};

// Made on first use, kept for the process (the benchmark's main tears the engine down, not this).
Presentation& Get() {
    static Presentation* p = nullptr;
    if (p) return *p;
    // Mesa's software rasteriser draws on the calling thread, so the CPU time measured is all the work.
    setenv("LP_NUM_THREADS", "0", 0);
    p = new Presentation;
    if (!p->window.Create(480, 320)) Fail("headless window");
    GLint bound = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING_OES, &bound);
    p->windowFramebuffer = static_cast<GLuint>(bound);
    if (!p->frame.Create(&LoadEGLEntry, 320, 480)) Fail("offscreen frame");
    return *p;
}

// A small frame: a clear, then a grid of depth-tested quads in the colours of a colour array.
void DrawSampleFrame(GLsizei width, GLsizei height) {
    static std::vector<GLfloat> positions;
    static std::vector<GLubyte> colours;
    if (positions.empty()) {
        for (int row = 0; row < 10; ++row)
            for (int column = 0; column < 10; ++column) {
                const float x0 = -1.0f + column * 0.2f, y0 = -1.0f + row * 0.2f, x1 = x0 + 0.18f, y1 = y0 + 0.18f;
                const float z = (row * 10 + column) / 100.0f - 0.5f;
                const GLfloat quad[18] = {x0, y0, z, x1, y0, z, x1, y1, z, x0, y0, z, x1, y1, z, x0, y1, z};
                positions.insert(positions.end(), quad, quad + 18);
                for (int v = 0; v < 6; ++v) {
                    const GLubyte c[4] = {static_cast<GLubyte>(row * 25), static_cast<GLubyte>(column * 25), 128, 255};
                    colours.insert(colours.end(), c, c + 4);
                }
            }
    }
    glViewport(0, 0, width, height);
    glClearColor(0.125f, 0.19f, 0.28f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glVertexPointer(3, GL_FLOAT, 0, positions.data());
    glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours.data());
    glDrawArrays(GL_TRIANGLES, 0, static_cast<GLsizei>(positions.size() / 3));
    glDisableClientState(GL_VERTEX_ARRAY);
    glDisableClientState(GL_COLOR_ARRAY);
    glDisable(GL_DEPTH_TEST);
}

void EngineTurnedFrame(benchmark::State& state) {
    Presentation& p = Get();
    p.window.MakeCurrent();
    for (auto _ : state) {
        p.frame.BindFrame();
        DrawSampleFrame(320, 480);
        p.frame.Present(p.windowFramebuffer, 480, 320, -90);
        glFinish();
    }
}

void BaselineStraightFrame(benchmark::State& state) {
    Presentation& p = Get();
    p.window.MakeCurrent();
    for (auto _ : state) {
        DrawSampleFrame(480, 320);
        glFinish();
    }
}

const bool registered = [] {
    Bench::AddPair("present_turned_frame", 0.0, false, EngineTurnedFrame, BaselineStraightFrame);
    return true;
}();

}  // namespace
