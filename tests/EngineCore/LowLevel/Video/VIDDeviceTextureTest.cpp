/*
 * Follows a camera picture into a texture: the kernel's video device asks the fake camera for its
 * size, picks texture sides, uploads the pixels and hands out the texture. The fixture puts the
 * camera in place around the whole life of the graphics set-up, and the tests change its size or
 * frame flag between calls to GetFrameTexture. The last test draws the texture and probes the
 * result to find where the picture landed.
 */
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Video/DVProcessor.h"
#include "EngineCore/LowLevel/Video/VIDDevice.h"
#include "EngineCore/LowLevel/Graphics/TextureTesting.h"
#include "FakeCaptureSource.h"

#include <gtest/gtest.h>

using namespace TextureTesting;
using EngineCore::VIDDevice;

namespace {

// The kernel's own video device over a fake camera, with a graphics device on the headless context.
class VIDDeviceTextureTest : public TextureFixture {
protected:
    void SetUp() override {
        VIDDevice::InstallCaptureSource(&camera);
        TextureFixture::SetUp();
        // A fatal assertion in the base's SetUp only returns from that function, so it is checked
        // here before the kernel is used.
        if (HasFatalFailure()) return;
        video = Kernel::GetInstance()->GetVideoDevice();
        ASSERT_NE(video, nullptr);
    }
    void TearDown() override {
        // The reverse of SetUp: the base tears down first, while the camera is still installed.
        TextureFixture::TearDown();
        VIDDevice::InstallCaptureSource(nullptr);
    }

    FakeCaptureSource camera;
    VIDDevice* video = nullptr;
};

}  // namespace

TEST(VIDDeviceTextureSideTest, SidesAreThePowersOfTwoStrictlyAbove) {
    // An exact power moves up to the next one, so 255 gives 256 but 256 gives 512. The smallest
    // side is 2, even for a frame side of 0.
    const uint16_t frame[] = {0, 1, 2, 3, 240, 255, 256, 320, 480, 1024, 2048};
    const uint32_t texture[] = {2, 2, 4, 4, 256, 256, 512, 512, 512, 2048, 4096};
    for (size_t i = 0; i < sizeof(frame) / sizeof(frame[0]); ++i)
        EXPECT_EQ(VIDDevice::GetTextureSide(frame[i]), texture[i]) << frame[i];
}

TEST_F(VIDDeviceTextureTest, WithoutAnOpenCaptureThereIsNoTexture) {
    // The kernel started both video devices.
    EXPECT_TRUE(video->IsInitialized());
    EXPECT_TRUE(Kernel::GetInstance()->GetVideoZoneProcessor()->IsInitialized());
    EXPECT_FALSE(video->UpdateFrameTexture());
    EXPECT_EQ(video->GetFrameTexture(), nullptr);
    camera.canOpen = false;
    EXPECT_FALSE(video->OpenCapture());
    EXPECT_EQ(video->GetFrameTexture(), nullptr);
}

TEST_F(VIDDeviceTextureTest, TextureSizesFollowThePictureAndTheLastCloseReleasesIt) {
    struct Case {
        uint16_t width, height;
        uint16_t textureWidth, textureHeight;
    };
    // The order matters, as each case meets the texture left by the one before. 320 by 240 alone
    // would need 512 by 256 and 100 by 50 only 128 by 64, yet both keep 512 by 512. 600 is too
    // wide for it, so a new texture is made with both sides worked out afresh, and the height
    // drops to 32.
    const Case cases[] = {{256, 256, 512, 512}, {320, 240, 512, 512}, {100, 50, 512, 512}, {600, 20, 1024, 32}};
    ASSERT_TRUE(video->OpenCapture());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        camera.width = c.width;
        camera.height = c.height;
        GFXTexture* texture = video->GetFrameTexture();
        ASSERT_NE(texture, nullptr);
        // A picture that fits keeps the texture it has.
        EXPECT_EQ(texture->Width, c.textureWidth);
        EXPECT_EQ(texture->Height, c.textureHeight);
    }
    camera.hasFrame = false;
    // The capture is still open; a missing frame alone is enough to get no texture, and the next
    // frame brings one back.
    EXPECT_EQ(video->GetFrameTexture(), nullptr);
    camera.hasFrame = true;
    ASSERT_NE(video->GetFrameTexture(), nullptr);
    video->CloseCapture();
    EXPECT_EQ(camera.closes.load(), 1);
    EXPECT_EQ(video->GetFrameTexture(), nullptr);
}

TEST_F(VIDDeviceTextureTest, ThePictureIsUploadedIntoTheTexturesCorner) {
    camera.width = 320;
    camera.height = 240;
    camera.halves = true;
    ASSERT_TRUE(video->OpenCapture());
    GFXTexture* texture = video->GetFrameTexture();
    ASSERT_NE(texture, nullptr);
    ASSERT_EQ(texture->Width, 512);
    ASSERT_EQ(texture->Height, 256);
    Draw(texture->DeviceTexture);
    // The picture covers u below 320 / 512 and v below 240 / 256 of the texture.
    EXPECT_TRUE(Near(Probe(0.1f, 0.1f), 255, 0, 0));
    // 0.9 lies just inside the picture, whose lower edge is at 240 / 256 = 0.9375.
    EXPECT_TRUE(Near(Probe(0.1f, 0.9f), 255, 0, 0));
    // The colours meet at pixel 160, u = 0.3125. This probe falls on pixel 256 and the next on
    // about 307, both in the green half and short of the picture's edge at 320.
    EXPECT_TRUE(Near(Probe(0.5f, 0.5f), 0, 255, 0));
    EXPECT_TRUE(Near(Probe(0.6f, 0.05f), 0, 255, 0));
}
