/*
 * Tests the ground that rendering tests rely on: the headless context and the call recorder. Two
 * tests talk to GL directly, checking the version, the framebuffer's depths and that a clear
 * reaches the corners. The third goes through the GLESFunctions table, which yields the recorder's
 * entries between Start and Stop and the system's afterwards.
 */
#include <GLES/gl.h>
#include <gtest/gtest.h>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESFunctions.h"
#include "support/GLCallRecorder.h"
#include "support/GLESTestContext.h"

using EngineCore::GLESFunctions;
using TestSupport::GLCallRecorder;

namespace {

class GLESContextTest : public TestSupport::GLESHeadlessTest {};

TEST_F(GLESContextTest, HeadlessContextIsOpenGLES11WithItsFramebuffer) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    ASSERT_NE(version, nullptr);
    EXPECT_EQ(std::string(version).rfind("OpenGL ES-CM 1.1", 0), 0u) << version;
    GLint bits[4] = {0, 0, 0, 0};
    glGetIntegerv(GL_RED_BITS, &bits[0]);
    glGetIntegerv(GL_ALPHA_BITS, &bits[1]);
    glGetIntegerv(GL_DEPTH_BITS, &bits[2]);
    EXPECT_EQ(bits[0], 8);
    EXPECT_EQ(bits[1], 8);
    EXPECT_EQ(bits[2], 16);
}

TEST_F(GLESContextTest, ClearReadsBackInEveryCorner) {
    // Each component scales by 255 to an exact byte: 0.2 gives 51 (0x33), 0.4 gives 102 (0x66) and
    // 0.6 gives 153 (0x99).
    glClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    for (auto [x, y] : {std::pair{0, 0}, {319, 0}, {0, 479}, {319, 479}, {160, 240}}) {
        TestSupport::Pixel p = ReadPixel(x, y);
        EXPECT_EQ(p.r, 0x33);
        EXPECT_EQ(p.g, 0x66);
        EXPECT_EQ(p.b, 0x99);
        EXPECT_EQ(p.a, 0xFF);
    }
}

TEST_F(GLESContextTest, RecorderNotesCallsInOrderAndStillRunsThem) {
    GLCallRecorder recorder;
    recorder.Start();
    // Fetched after Start: a table taken earlier would be the system's, and its calls would go
    // unrecorded.
    const GLESFunctions& gl = GLESFunctions::Get();
    gl.Enable(GL_BLEND);
    // Fixed point 16.16: 0x10000 is 1.0, hence the red of 0xFF read back below.
    gl.ClearColorx(0x10000, 0, 0, 0x10000);
    gl.Clear(GL_COLOR_BUFFER_BIT);
    gl.Flush();
    recorder.Stop();
    GLESFunctions::Get().Disable(GL_BLEND);  // not recorded any more
    EXPECT_EQ(recorder.Calls(), (std::vector<std::string>{
                                    GLCallRecorder::Call("glEnable", GL_BLEND),
                                    GLCallRecorder::Call("glClearColorx", 0x10000, 0, 0, 0x10000),
                                    GLCallRecorder::Call("glClear", GL_COLOR_BUFFER_BIT),
                                    "glFlush()",
                                }));
    EXPECT_EQ(recorder.Calls()[0], "glEnable(3042)");
    EXPECT_EQ(ReadPixel(5, 5).r, 0xFF);
    EXPECT_EQ(&GLESFunctions::Get(), &GLESFunctions::System());
}

}  // namespace
