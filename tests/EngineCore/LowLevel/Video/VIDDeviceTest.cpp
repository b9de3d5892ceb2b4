/*
 * Checks how a video device shares one camera among several users and passes on its frame sizes
 * and pixels. The capture source is installed statically, outside the device, and the fake camera
 * counts the calls that reach it, so the tests see both the device's answer and what it asked of
 * the camera. A device must be initialised before a capture opens, and a capture must be open
 * before there is a frame. The camera's size and frame flag are changed while the capture is open,
 * and the next query has to follow them.
 */
#include "EngineCore/LowLevel/Video/VIDDevice.h"

#include "FakeCaptureSource.h"

#include <gtest/gtest.h>

#include <vector>

using EngineCore::VIDDevice;

namespace {

class VIDDeviceTest : public ::testing::Test {
protected:
    // The source is static and the camera is a member, so it is uninstalled here, before the
    // camera is destroyed.
    ~VIDDeviceTest() override { VIDDevice::InstallCaptureSource(nullptr); }
    void UseCamera() { VIDDevice::InstallCaptureSource(&camera); }

    FakeCaptureSource camera;
};

}  // namespace

TEST_F(VIDDeviceTest, WithoutACameraNothingOpensAndThereIsNoFrame) {
    VIDDevice device;
    EXPECT_FALSE(device.OpenCapture());  // not initialised
    ASSERT_TRUE(device.Init());
    EXPECT_TRUE(device.IsInitialized());
    EXPECT_FALSE(device.OpenCapture());
    EXPECT_EQ(device.GetUserCount(), 0u);
    EXPECT_FALSE(device.IsCaptureOpen());
    // Values other than zero show that a refused query clears both outputs.
    uint16_t width = 7, height = 7;
    EXPECT_FALSE(device.GetFrameSize(width, height));
    EXPECT_EQ(width, 0u);
    EXPECT_EQ(height, 0u);
    uint8_t pixels[12];
    EXPECT_FALSE(device.GetFramePixels(pixels, sizeof(pixels)));
    // A close without an open must leave the unsigned count at 0 and not wrap it round.
    device.CloseCapture();
    EXPECT_EQ(device.GetUserCount(), 0u);
    EXPECT_TRUE(device.Shutdown());
}

TEST_F(VIDDeviceTest, ACameraThatFailsToOpenLeavesTheCountAlone) {
    camera.canOpen = false;
    UseCamera();
    VIDDevice device;
    ASSERT_TRUE(device.Init());
    EXPECT_FALSE(device.OpenCapture());
    EXPECT_FALSE(device.OpenCapture());
    EXPECT_EQ(device.GetUserCount(), 0u);
    // Each failed attempt reaches the camera again, as the first left no user behind; a camera
    // that never opened is not closed either.
    EXPECT_EQ(camera.opens.load(), 2);
    EXPECT_EQ(camera.closes.load(), 0);
}

TEST_F(VIDDeviceTest, UsersAreCountedAndTheLastCloseClosesTheCamera) {
    UseCamera();
    VIDDevice device;
    ASSERT_TRUE(device.Init());
    ASSERT_TRUE(device.OpenCapture());
    ASSERT_TRUE(device.OpenCapture());
    EXPECT_EQ(device.GetUserCount(), 2u);
    EXPECT_EQ(camera.opens.load(), 1);
    device.CloseCapture();
    EXPECT_TRUE(device.IsCaptureOpen());
    EXPECT_EQ(camera.closes.load(), 0);
    uint16_t width = 0, height = 0;
    EXPECT_TRUE(device.GetFrameSize(width, height));
    device.CloseCapture();
    EXPECT_FALSE(device.IsCaptureOpen());
    EXPECT_EQ(device.GetUserCount(), 0u);
    EXPECT_EQ(camera.closes.load(), 1);
    // The camera would still deliver a frame, so it is the closed capture that refuses.
    EXPECT_FALSE(device.GetFrameSize(width, height));

    // Opening again reopens the camera; Shutdown closes it and nothing opens afterwards.
    ASSERT_TRUE(device.OpenCapture());
    EXPECT_EQ(camera.opens.load(), 2);
    // One user is still counted here; Shutdown closes the camera without waiting for that user's
    // CloseCapture.
    device.Shutdown();
    EXPECT_EQ(camera.closes.load(), 2);
    EXPECT_FALSE(device.OpenCapture());
}

TEST_F(VIDDeviceTest, PictureSizesOutsideWhatATextureHoldsAreRefused) {
    struct Case {
        uint16_t width, height;
        bool taken;
    };
    // Each side may run from 1 to 2048, both included. A single side out of range refuses the
    // picture, as 2049 by 16 shows, and then both sides come back as 0, the good one too.
    const Case cases[] = {
        {320, 240, true}, {1, 1, true}, {2048, 2048, true}, {0, 240, false}, {320, 0, false},
        {2049, 16, false}, {16, 65535, false},
    };
    UseCamera();
    VIDDevice device;
    ASSERT_TRUE(device.Init());
    ASSERT_TRUE(device.OpenCapture());
    for (const Case& c : cases) {
        camera.width = c.width;
        camera.height = c.height;
        uint16_t width = 1, height = 1;
        EXPECT_EQ(device.GetFrameSize(width, height), c.taken) << c.width << " x " << c.height;
        EXPECT_EQ(width, c.taken ? c.width : 0u);
        EXPECT_EQ(height, c.taken ? c.height : 0u);
    }
}

TEST_F(VIDDeviceTest, PixelsArriveAsRGBRowsOnlyIntoARoomyEnoughBuffer) {
    UseCamera();
    VIDDevice device;
    ASSERT_TRUE(device.Init());
    ASSERT_TRUE(device.OpenCapture());
    // The fake's default picture is 4 by 2 with three bytes a pixel, 24 in all, so the first call
    // below offers 23 and is refused.
    std::vector<uint8_t> pixels(4 * 2 * 3, 0);
    EXPECT_FALSE(device.GetFramePixels(pixels.data(), static_cast<uint32_t>(pixels.size() - 1)));
    EXPECT_FALSE(device.GetFramePixels(nullptr, 100));
    ASSERT_TRUE(device.GetFramePixels(pixels.data(), static_cast<uint32_t>(pixels.size())));
    EXPECT_EQ(pixels[0], 1u);
    // The last byte, 23 * 7 + 1 = 162, shows that the picture was written to its end.
    EXPECT_EQ(pixels[23], static_cast<uint8_t>(23 * 7 + 1));
    camera.hasFrame = false;
    EXPECT_FALSE(device.GetFramePixels(pixels.data(), static_cast<uint32_t>(pixels.size())));
}
