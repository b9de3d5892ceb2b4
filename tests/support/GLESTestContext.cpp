#include "GLESTestContext.h"

#include <GLES/gl.h>

#include <dlfcn.h>

#include <cstdlib>

#include "EngineCore/Kernel/Kernel.h"

namespace TestSupport {

void PinSoftwareRenderer() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
    // EGL unloads Mesa's driver when the display closes, which hides the origin of what the driver keeps
    // for the process from the leak checker; kept loaded, the suppressions can name it.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
}

void GLESHeadlessTest::SetUp() {
    PinSoftwareRenderer();
    ASSERT_TRUE(mContext.Create(kWidth, kHeight));
}

void GLESHeadlessTest::TearDown() { mContext.Destroy(); }

Pixel GLESHeadlessTest::ReadPixel(int32_t x, int32_t y) {
    uint8_t rgba[4] = {0, 0, 0, 0};
    EXPECT_TRUE(mContext.ReadPixels(x, y, 1, 1, rgba));
    return Pixel{rgba[0], rgba[1], rgba[2], rgba[3]};
}

std::vector<Pixel> ReadCurrentFrame(int32_t width, int32_t height) {
    std::vector<Pixel> pixels(static_cast<size_t>(width) * static_cast<size_t>(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

void GFXDeviceTest::SetUp() {
    GLESHeadlessTest::SetUp();
    if (HasFatalFailure()) return;
    EngineCore::Kernel::GetInstance()->SetGraphicDevice(&mDevice);
    LogCapture log;
    mInitResult = mDevice.Init(0, 0, kWidth, kHeight, 0, 1, 0, 0, 0, 0, 0);
    mInitLog = log.Lines();
    ASSERT_EQ(mInitResult, 1);
}

void GFXDeviceTest::TearDown() {
    mDevice.Shutdown();
    EngineCore::Kernel::GetInstance()->SetGraphicDevice(nullptr);
    GLESHeadlessTest::TearDown();
}

}  // namespace TestSupport
