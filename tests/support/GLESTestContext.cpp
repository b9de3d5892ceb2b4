#include "GLESTestContext.h"

#include <cstdlib>

namespace TestSupport {

void PinSoftwareRenderer() {
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("GALLIUM_DRIVER", "llvmpipe", 1);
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

}  // namespace TestSupport
