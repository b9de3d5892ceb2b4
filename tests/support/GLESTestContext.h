#pragma once
// Test fixtures on a real OpenGL ES 1.1 context: Mesa's llvmpipe through EGL's surfaceless platform,
// drawing into a 320 x 480 framebuffer object, with the pixels read back for probes.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"
#include "LogCapture.h"

namespace TestSupport {

/// Pins Mesa's software rasteriser so pixel results do not depend on the machine.
void PinSoftwareRenderer();

/// One pixel read back from the framebuffer.
struct Pixel {
    uint8_t r, g, b, a;
};

/// The current context's bound framebuffer read back whole, rows from the bottom as GL counts them.
std::vector<Pixel> ReadCurrentFrame(int32_t width, int32_t height);

/// A fixture with a current headless context of the given size and its framebuffer bound.
class GLESHeadlessTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The pixel at (x, y), counted from the bottom left as GL does.
    Pixel ReadPixel(int32_t x, int32_t y);

    EngineCore::GLESHeadlessContext mContext;
    static constexpr uint16_t kWidth = 320;
    static constexpr uint16_t kHeight = 480;
};

/// A fixture with a graphics device initialised on the headless context (320 x 480), set as the kernel's
/// device; the log lines of Init are kept in mInitLog.
class GFXDeviceTest : public GLESHeadlessTest {
protected:
    void SetUp() override;
    void TearDown() override;

    EngineCore::GFXDevice mDevice;
    std::vector<LogCapture::Line> mInitLog;
    uint8_t mInitResult = 0;
};

}  // namespace TestSupport
