// The window render target's copies into textures and reads into pixel buffers on the real GL, pixel
// buffers and their locks, and pbuffers, which this platform cannot make.

#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "../TextureTesting.h"

using namespace TextureTesting;
using TestSupport::LogCapture;

namespace {

// Works on the device's default render target, 320 x 480, which the tests borrow and never
// release. Paint gives it known colours that reads and copies are checked against; pixel buffers
// from Buffer belong to the test.
class GFXRenderTargetTest : public TextureFixture {
protected:
    GFXRenderTarget* Window() {
        GFXRenderTarget* target = nullptr;
        mDevice->GetDefaultRenderTarget(target);
        return target;
    }
    // Fills the framebuffer: the left half red, the right half (x >= 160) blue, the top row band green.
    void Paint() {
        // glClear obeys the scissor, so it is off for the red that covers everything and on for
        // the parts painted over it.
        glDisable(GL_SCISSOR_TEST);
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        glScissor(160, 0, 160, 480);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Scissor rows count from the bottom, so 470 to 479 are the top ten. Green comes last and
        // covers both halves there.
        glScissor(0, 470, 320, 10);
        glClearColor(0, 1, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Left off so that later drawing is not clipped to the green band.
        glDisable(GL_SCISSOR_TEST);
        glFinish();
    }
    static GFXPixelBuffer* Buffer(uint32_t count, uint32_t format) {
        GFXPixelBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXPixelBuffer::Create(count, format, buffer));
        return buffer;
    }
};

}  // namespace

TEST_F(GFXRenderTargetTest, ReadPixelsWritesEachFormatsLayoutAndClipsToTheTarget) {
    Paint();
    GFXRenderTarget* target = Window();
    ASSERT_NE(target, nullptr);
    struct Case {
        uint32_t format;
        std::vector<uint8_t> red, blue;
    };
    // The expected bytes give the channel order: format 1 is R, G, B, format 2 adds alpha, and
    // format 4 is B, G, R, A.
    for (const Case& c : {Case{1, {255, 0, 0}, {0, 0, 255}}, Case{2, {255, 0, 0, 255}, {0, 0, 255, 255}},
                          Case{4, {0, 0, 255, 255}, {255, 0, 0, 255}}}) {
        // Two pixels across the red / blue edge.
        GFXPixelBuffer* buffer = Buffer(2, c.format);
        // Column 159 is the last red one and 160 the first blue, so one read checks the channel
        // order and the pixel order together.
        ASSERT_TRUE(target->ReadPixels(buffer, 159, 100, 2, 1)) << c.format;
        const uint32_t bpp = buffer->GetBytesPerPixel();
        EXPECT_EQ(std::vector<uint8_t>(buffer->Data, buffer->Data + bpp), c.red) << c.format;
        EXPECT_EQ(std::vector<uint8_t>(buffer->Data + bpp, buffer->Data + 2 * bpp), c.blue) << c.format;
        buffer->Release();
    }
    // A rectangle reaching past the top right is clipped: 2 x 2 pixels, the top row green.
    GFXPixelBuffer* corner = Buffer(4, 2);
    // No painted channel has the value 7, so the bytes checked below must come from the read.
    for (uint32_t i = 0; i < 16; ++i) corner->Data[i] = 7;
    // Clipping comes before the size check: 50 x 50 pixels would not fit, but the 2 x 2 left
    // inside 320 x 480 fill the four-pixel buffer exactly.
    ASSERT_TRUE(target->ReadPixels(corner, 318, 478, 50, 50));
    EXPECT_EQ(std::vector<uint8_t>(corner->Data, corner->Data + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
    // Outside the target, or a buffer too small for what would be read: nothing is read.
    EXPECT_FALSE(target->ReadPixels(corner, 320, 0, 1, 1));
    // Nine pixels, all inside the target, against room for four.
    EXPECT_FALSE(target->ReadPixels(corner, 0, 0, 3, 3));
    EXPECT_FALSE(target->ReadPixels(nullptr, 0, 0, 1, 1));
    corner->Release();
    GFXPixelBuffer* odd = Buffer(1, 3);
    EXPECT_FALSE(target->ReadPixels(odd, 0, 0, 1, 1));  // format 3 has no read layout
    odd->Release();
}

TEST_F(GFXRenderTargetTest, CopyToTextureTakesTheDrawnPixels) {
    GFXTexture* texture = Fresh();
    ASSERT_TRUE(texture->CreateRGBA(256, 256, GFXTexture::kUsageRenderMap, 0, nullptr, 0, false));
    GFXRenderTarget* target = Window();
    Paint();
    ASSERT_TRUE(target->CopyToTexture(texture));
    // The copy's 256 x 256 from the bottom left: red up to x 160, blue after; drawn back over the screen.
    Draw(texture->DeviceTexture);
    // The colour edge lies at 160 / 256 = 0.625 of the texture's width, so 0.25 is red and 0.9
    // blue. The green band starts at row 470, far above the 256 rows copied.
    EXPECT_TRUE(Near(Probe(0.25f, 0.5f), 255, 0, 0));
    EXPECT_TRUE(Near(Probe(0.9f, 0.5f), 0, 0, 255));
    texture->Release();
    GFXTexture* empty = Fresh();  // no device texture
    EXPECT_FALSE(target->CopyToTexture(empty));
    EXPECT_FALSE(target->CopyToTexture(nullptr));
    empty->Release();
}

TEST_F(GFXRenderTargetTest, CopyAndReadNeedTheOpenGLESDriverKind) {
    GFXRenderTarget* target = Window();
    GFXTexture* texture = Fresh();
    ASSERT_TRUE(texture->CreateRGBA(16, 16, GFXTexture::kUsageRenderMap, 0, nullptr, 0, false));
    GFXPixelBuffer* buffer = Buffer(1, 2);
    // The driver kind is static and outlives this test, so it is put back below. The loop uses
    // EXPECT, which does not return on failure, so the restore is always reached.
    const uint32_t kind = GFXDeviceContext::DriverKind;
    for (uint32_t other : {0u, 1u, 3u, 4u, 5u}) {
        GFXDeviceContext::DriverKind = other;
        EXPECT_FALSE(target->CopyToTexture(texture)) << other;
        EXPECT_FALSE(target->ReadPixels(buffer, 0, 0, 1, 1)) << other;
    }
    GFXDeviceContext::DriverKind = kind;
    buffer->Release();
    texture->Release();
}

TEST_F(GFXRenderTargetTest, PositionAndSizeNeedAWindowHandle) {
    GFXRenderTarget* target = Window();
    LogCapture log;
    // Without a handle, moving reports success but leaves the position alone, while resizing
    // reports failure.
    EXPECT_TRUE(target->SetPosition(10, 20));
    EXPECT_EQ(target->X, 0);
    EXPECT_FALSE(target->ResizeWindow(100, 100));
    EXPECT_EQ(target->GetWidth(), 320);
    target->WindowHandle = 7;  // a platform that has one
    EXPECT_TRUE(target->SetPosition(10, 20));
    EXPECT_EQ(target->X, 10);
    EXPECT_EQ(target->Y, 20);
    // Asking for the current size counts as no resize: it returns false and logs nothing.
    EXPECT_FALSE(target->ResizeWindow(320, 480));
    EXPECT_EQ(log.Lines().size(), 0u);
    EXPECT_TRUE(target->ResizeWindow(160, 240));
    EXPECT_EQ(log.Count('M', "Resizing window from 320x480 to 160x240"), 1u);
    EXPECT_EQ(target->GetHeight(), 240);
    // The size goes back before the handle is cleared, since resizing is refused without one.
    target->ResizeWindow(320, 480);
    target->WindowHandle = 0;
}

TEST(GFXPixelBufferTest, CreateSizesTheDataByFormat) {
    struct Case {
        uint32_t format, bytesPerPixel;
    };
    for (const Case& c : {Case{1, 3}, Case{2, 4}, Case{3, 3}, Case{4, 4}}) {
        const uint32_t before = Memory::GetAllocatedBytes();
        GFXPixelBuffer* buffer = nullptr;
        ASSERT_TRUE(GFXPixelBuffer::Create(320 * 480, c.format, buffer));
        EXPECT_EQ(buffer->GetBytesPerPixel(), c.bytesPerPixel);
        // 614,400 bytes for RGBA, 460,800 for RGB (plus the object and the array count word).
        EXPECT_EQ(Memory::GetAllocatedBytes() - before, 320u * 480 * c.bytesPerPixel + 4 + sizeof(GFXPixelBuffer));
        buffer->Release();
        EXPECT_EQ(Memory::GetAllocatedBytes(), before);
    }
    LogCapture log;
    GFXPixelBuffer* unknown = nullptr;
    // An unknown format is only a warning: the buffer is still created and has data.
    ASSERT_TRUE(GFXPixelBuffer::Create(2, 9, unknown));
    EXPECT_EQ(log.Count('W', "Unknown pixel buffer pixel format"), 1u);
    EXPECT_NE(unknown->GetData(), nullptr);
    unknown->Release();
    GFXPixelBuffer* none = nullptr;
    // Zero pixels are a valid request that yields a buffer without data; locking such a buffer is
    // what fails.
    ASSERT_TRUE(GFXPixelBuffer::Create(0, 2, none));
    EXPECT_EQ(none->GetData(), nullptr);
    none->Release();
    GFXPixelBuffer* huge = nullptr;
    // At four bytes per pixel this size no longer fits in 32 bits. Create fails but still hands
    // over the object, so the caller has to release it even after a false result.
    EXPECT_FALSE(GFXPixelBuffer::Create(0xFFFFFFFFu, 2, huge));
    EXPECT_EQ(log.Count('W', "Not enougth memory to allocate pixel buffer data"), 1u);
    ASSERT_NE(huge, nullptr);  // the caller's to release
    huge->Release();
}

TEST(GFXPixelBufferTest, LockOpensARangeInsideTheBuffer) {
    GFXPixelBuffer* buffer = nullptr;
    ASSERT_TRUE(GFXPixelBuffer::Create(100, 2, buffer));
    LogCapture log;
    ASSERT_TRUE(buffer->Lock(1, 0, 0));
    EXPECT_EQ(buffer->GetLockedData(), buffer->GetData());
    EXPECT_EQ(buffer->LockMode, 1u);
    // Locking again without an Unlock is allowed and moves the locked pointer. The offset counts
    // pixels: 10 x 4 bytes = 40.
    ASSERT_TRUE(buffer->Lock(3, 10, 5));
    EXPECT_EQ(buffer->GetLockedData(), buffer->GetData() + 40);
    buffer->Unlock();
    EXPECT_EQ(buffer->LockMode, 0u);
    EXPECT_EQ(buffer->GetLockedData(), nullptr);
    // 99 + 2 passes the 100 pixels by one. A start of 101 is refused even with a count of 0.
    EXPECT_FALSE(buffer->Lock(2, 99, 2));  // past the end
    EXPECT_FALSE(buffer->Lock(2, 101, 0));
    EXPECT_EQ(buffer->GetLockedData(), nullptr);
    buffer->Unlock();
    EXPECT_EQ(buffer->LockMode, 0u);
    buffer->Release();
    GFXPixelBuffer* empty = nullptr;
    ASSERT_TRUE(GFXPixelBuffer::Create(0, 2, empty));
    EXPECT_FALSE(empty->Lock(1, 0, 0));
    EXPECT_EQ(log.Count('E', "Locking an empty pixel buffer"), 1u);
    empty->Release();
}

TEST_F(GFXRenderTargetTest, PBuffersReportWhyTheyCannotBeMade) {
    LogCapture log;
    // A non-null value that is never dereferenced, so the null check proves that Create itself
    // resets the pointer on failure.
    GFXPBuffer* pbuffer = reinterpret_cast<GFXPBuffer*>(1);
    EXPECT_FALSE(GFXPBuffer::Create(512, 512, false, pbuffer));
    EXPECT_EQ(pbuffer, nullptr);
    EXPECT_EQ(log.Count('E', "Driver doesn't support pbuffers."), 1u);
    // A device that claims pbuffers still has no platform step here: nothing stays alive.
    const GFXDevice::Caps saved = mDevice->DeviceCaps;
    // Only plain pbuffer support is claimed, so the request with depth still stops at its own
    // check and the one without gets as far as the creation step.
    mDevice->DeviceCaps.PBufferSupport = 1;
    EXPECT_FALSE(GFXPBuffer::Create(512, 512, true, pbuffer));
    EXPECT_EQ(log.Count('E', "Driver doesn't support depth pbuffers."), 1u);
    const uint32_t before = Memory::GetAllocatedBytes();
    EXPECT_FALSE(GFXPBuffer::Create(512, 512, false, pbuffer));
    EXPECT_EQ(log.Count('E', "Could not create pbuffer."), 1u);
    EXPECT_EQ(pbuffer, nullptr);
    // Whatever the failed attempt allocated has been freed again.
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
    // The whole set of capabilities goes back, so the device does not keep the false claim.
    mDevice->DeviceCaps = saved;
}
