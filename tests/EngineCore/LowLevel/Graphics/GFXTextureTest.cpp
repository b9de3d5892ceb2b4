// Textures on the real OpenGL ES device: creation from pixels (sizes, chains, conversions, accounting),
// every file reader with files made by ImageMagick or written here, the player and edition file choice,
// the JPEG decode thread, PVRTC decoded on the processor, and pixel probes of the drawn textures.

#include <sys/time.h>

#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/JPGDecompressor.h"
#include "TextureTesting.h"
#include "support/LoopbackServer.h"
#include "support/RepeatedScanJPEG.h"

#include <atomic>
#include <thread>

using namespace TextureTesting;
using TestSupport::LogCapture;

namespace {

class GFXTextureTest : public TextureFixture {};

class GFXTextureEditionTest : public TextureFixture {
protected:
    GFXTextureEditionTest() : TextureFixture(0) {}
};

// A TGA image of the picture red (top half) over blue (bottom half), written by the engine's own writer.
Bytes RedOverBlueTGA(uint32_t width, uint32_t height, bool rle, bool topFirst) {
    Bytes pixels(width * height * 3, 0);
    for (uint32_t y = 0; y < height; ++y)  // bottom row first
        for (uint32_t x = 0; x < width; ++x) pixels[(y * width + x) * 3 + (y < height / 2 ? 2 : 0)] = 255;
    Bytes file(18 + height * (width * 3 + 2) + 64, 0);
    uint32_t size = 0;
    EXPECT_TRUE(ImageUtils::WriteTGA(width, height, 3, pixels.data(), file.data(), size, rle, false));
    file.resize(size);
    if (topFirst) {
        // Re-store the rows top first and mark the descriptor.
        Bytes raw(file.begin() + 18, file.end());
        for (uint32_t y = 0; y < height; ++y)
            std::copy(raw.begin() + (height - 1 - y) * width * 3, raw.begin() + (height - y) * width * 3,
                      file.begin() + 18 + y * width * 3);
        file[17] = 0x20;
    }
    return file;
}

}  // namespace

// ---- Creation from pixels ----

TEST_F(GFXTextureTest, ChainsCountHalvingsAndVideoMemoryAddsEachLevel) {
    GFXTexture* texture = Fresh();
    Bytes pixels(256 * 256 * 3, 0x40);
    ASSERT_TRUE(texture->CreateFromPixels(1, 0, 256, 64, pixels.data(), 0, true, 0));
    EXPECT_EQ(texture->MipCount, 9);
    EXPECT_EQ(texture->PowerOfTwo, 1);
    ASSERT_TRUE(texture->CreateFromPixels(1, 0, 1, 1, pixels.data(), 0, true, 0));
    EXPECT_EQ(texture->MipCount, 1);
    ASSERT_TRUE(texture->CreateFromPixels(1, 0, 256, 256, pixels.data(), 0, true, 0));
    EXPECT_EQ(texture->MipCount, 9);
    EXPECT_EQ(texture->GetDeviceMemorySize(), 262143u);
    // A chain asked longer than the halvings stops at 1 x 1; no pixels means one level.
    ASSERT_TRUE(texture->CreateFromPixels(1, 0, 4, 4, pixels.data(), 12, true, 0));
    EXPECT_EQ(texture->MipCount, 3);
    ASSERT_TRUE(texture->CreateFromPixels(3, 1, 64, 64, nullptr, 0, false, 0));
    EXPECT_EQ(texture->MipCount, 1);
    EXPECT_EQ(texture->GetBytesPerPixel(), 4u);
    texture->Release();
    EXPECT_EQ(mDevice->TextureNames.GetCount(), 1u);  // the device's white texture alone
}

TEST_F(GFXTextureTest, CreationRefusesSizesTheDeviceCannotTake) {
    GFXTexture* texture = Fresh();
    Bytes pixels(128 * 64 * 4, 0);
    {
        LogCapture log;
        EXPECT_FALSE(texture->CreateFromPixels(1, 0, 100, 64, pixels.data(), 0, true, 0));
        EXPECT_EQ(log.Count('E', "Graphic device does not support non power of two textures"), 1u);
        EXPECT_EQ(texture->PowerOfTwo, 0);
        EXPECT_EQ(texture->DeviceTexture, 0u);
    }
    {
        LogCapture log;
        const uint32_t limit = mDevice->GetCaps().MaxTextureSize;
        EXPECT_FALSE(texture->CreateFromPixels(1, 1, static_cast<uint16_t>(limit * 2), 1, nullptr, 0, false, 0));
        EXPECT_TRUE(log.Lines().empty());
    }
    mDevice->Shutdown();
    {
        LogCapture log;
        EXPECT_FALSE(texture->CreateFromPixels(1, 0, 4, 4, pixels.data(), 0, true, 0));
        EXPECT_EQ(log.Count('E', "Graphic device not initialized"), 1u);
    }
    texture->Release();
}

TEST_F(GFXTextureTest, PixelsDrawAndUpdateImageReplacesARectangle) {
    GFXTexture* texture = Fresh();
    const Bytes rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    ASSERT_TRUE(texture->CreateRGB(2, 2, 0, 0, nullptr, 1, false));
    EXPECT_EQ(texture->PixelFormat, 1);
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.25f, 0.25f), 255, 255, 255));  // no pixels: white
    ASSERT_TRUE(texture->CreateFromPixels(1, 0, 2, 2, rgb.data(), 1, false, 0));
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.25f, 0.25f), 255, 0, 0));
    EXPECT_TRUE(Near(Probe(0.75f, 0.25f), 0, 255, 0));
    EXPECT_TRUE(Near(Probe(0.25f, 0.75f), 0, 0, 255));
    const Bytes yellow = {255, 255, 0};
    ASSERT_TRUE(texture->UpdateImage(yellow.data(), 1, 1, 1, 1));
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.75f, 0.75f), 255, 255, 0));
    EXPECT_TRUE(Near(Probe(0.25f, 0.25f), 255, 0, 0));
    // Other pixel formats reach the device as they are, which takes only 1 and 3.
    EXPECT_FALSE(texture->CreateFromPixels(2, 0, 2, 2, rgb.data(), 1, false, 0));
    texture->PixelFormat = 11;
    EXPECT_FALSE(texture->UpdateImage(yellow.data(), 0, 0, 1, 1));
    texture->Release();
}

TEST_F(GFXTextureTest, RunTimeCreatorsChooseFormatsByUsage) {
    GFXTexture* texture = Fresh();
    ASSERT_TRUE(texture->CreateRGBA(32, 16, 1, 0, nullptr, 3, false));
    EXPECT_EQ(texture->PixelFormat, 3);
    EXPECT_EQ(texture->UsageKind, 1);
    EXPECT_FALSE(texture->CreateRGBA(32, 16, 5, 0, nullptr, 3, false));
    ASSERT_TRUE(texture->CreateRGBA(4, 4, 0, 0, nullptr, 3, false));
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.5f, 0.5f), 255, 255, 255));
    // The OpenGL ES driver has no depth formats and no render-target textures.
    EXPECT_FALSE(texture->CreateDepth24(16, 16, 0, 0));
    EXPECT_EQ(texture->PixelFormat, 15);
    EXPECT_FALSE(texture->CreateDepth16(16, 16, 3, 0));
    EXPECT_FALSE(texture->CreateDepth16(16, 16, 7, 0));
    texture->Release();
    EXPECT_EQ(mDevice->TextureNames.GetCount(), 1u);
}

// ---- Files ----

TEST_F(GFXTextureTest, TGAFilesLoadBottomRowFirstWhateverTheirRowOrder) {
    // These files store the red rows first without the descriptor's top-left bit: red is their bottom.
    for (const char* name : {"rb_rle24.tga", "rb_raw32.tga"}) {
        WriteTexture("rb.tga", ReadData(name));
        GFXTexture* texture = Get("rb");
        ASSERT_NE(texture, nullptr) << name;
        EXPECT_EQ(texture->Width, 16);
        EXPECT_EQ(texture->Height, 32);
        EXPECT_EQ(texture->MipCount, 6);
        Draw(texture->DeviceTexture);
        const TestSupport::Pixel p = Probe(0.5f, 0.2f), q = Probe(0.5f, 0.8f);
        EXPECT_TRUE(Near(p, 255, 0, 0)) << name << " " << int(p.r) << "," << int(p.g) << "," << int(p.b);
        EXPECT_TRUE(Near(q, 0, 0, 255)) << name << " " << int(q.r) << "," << int(q.g) << "," << int(q.b);
        texture->Release();
    }
    GFXTexture* again = Get("rb");  // loads again after the release
    ASSERT_NE(again, nullptr);
    again->Release();
    for (bool topFirst : {false, true}) {
        WriteTexture("own.tga", RedOverBlueTGA(8, 8, !topFirst, topFirst));
        GFXTexture* texture = Get("own");
        ASSERT_NE(texture, nullptr);
        Draw(texture->DeviceTexture);
        EXPECT_TRUE(Near(Probe(0.5f, 0.2f), 0, 0, 255)) << topFirst;
        EXPECT_TRUE(Near(Probe(0.5f, 0.8f), 255, 0, 0)) << topFirst;
        texture->Release();
    }
}

TEST_F(GFXTextureTest, TGASidesThatAreNotPowersOfTwoAreResampledDown) {
    const std::string path = WriteTexture("odd.tga", RedOverBlueTGA(100, 60, false, false));
    LogCapture log;
    GFXTexture* texture = Get("odd");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(log.Count('E', "Bad texture size (100x60) : '" + path + "'"), 1u);
    EXPECT_EQ(texture->Width, 64);
    EXPECT_EQ(texture->Height, 32);
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.5f, 0.1f), 0, 0, 255));
    EXPECT_TRUE(Near(Probe(0.5f, 0.9f), 255, 0, 0));
    texture->Release();
}

TEST_F(GFXTextureTest, DDSFilesKeepTheirStoredRowOrderAndDecompressOnTheProcessor) {
    // DDS rows are handed over as stored: the first stored row (red) is texture row 0.
    for (const char* name : {"rb_dxt1.dds", "rb_argb.dds"}) {
        WriteTexture("rb.dds", ReadData(name));
        GFXTexture* texture = Get("rb");
        ASSERT_NE(texture, nullptr) << name;
        EXPECT_EQ(texture->Width, 16);
        EXPECT_EQ(texture->Height, 32);
        Draw(texture->DeviceTexture);
        EXPECT_TRUE(Near(Probe(0.5f, 0.2f), 255, 0, 0, 10)) << name;
        EXPECT_TRUE(Near(Probe(0.5f, 0.8f), 0, 0, 255, 10)) << name;
        texture->Release();
    }
    // DXT5 with 4 levels: decompressed to R, G, B, A with a chain of the file's level count.
    WriteTexture("alpha.dds", ReadData("rb_dxt5.dds"));
    GFXTexture* texture = Get("alpha");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->PixelFormat, 13);
    EXPECT_EQ(texture->MipCount, 4);
    EXPECT_EQ(texture->GetDeviceMemorySize(), 16u * 32 * 3 / 4 + 96 + 24 + 6);
    texture->Release();
}

TEST_F(GFXTextureTest, SmallDDSLogsAndStillLoads) {
    // One DXT1 block of white.
    const Bytes block = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0};
    const std::string path = WriteTexture("tiny.dds", MakeDDS(4, 4, "DXT1", 0, 0, 8, block));
    LogCapture log;
    GFXTexture* texture = Get("tiny");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(log.Count('E', "The file \"" + path + "\" has a width and/or height smaller than 8, this may crash on some systems"), 1u);
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.5f, 0.5f), 255, 255, 255));
    texture->Release();
}

TEST_F(GFXTextureTest, DDSPixelKindsAndRefusals) {
    GFXTexture* texture = Fresh();
    const Bytes pixels(8 * 8 * 4, 0x80);
    struct Case {
        const char* fourCC;
        uint32_t bits, flags;
        bool loads;
    };
    // Flags 0x41 with 24 bits and 0x40 with 32 bits are refused; so is an unknown code.
    const Case cases[] = {{"", 24, 0x40, true}, {"", 32, 0x41, true}, {"", 24, 0x41, false},
                          {"", 32, 0x40, false}, {"DXT2", 0, 0x4, false}, {"DXT3", 0, 0x4, true}};
    int serial = 0;
    for (const Case& c : cases) {
        Bytes file = MakeDDS(8, 8, c.fourCC, c.bits, 1, 256, pixels);
        PutU32(file, 80, c.flags);
        if (!c.fourCC[0]) PutU32(file, 88, c.bits);
        const std::string path = Write("k" + std::to_string(serial++) + ".dds", file);
        LogCapture log;
        EXPECT_EQ(texture->LoadDDS(String(path.c_str())), c.loads) << c.fourCC << c.bits << c.flags;
        if (!c.loads) {
            EXPECT_EQ(log.Count('E', "The file \"" + path + "\" doesn't appear to be R8G8B8, A8R8G8B8, DXT1, DXT3, or DXT5 !"), 1u);
        }
    }
    const std::string wrong = Write("w.dds", MakeDDS(8, 8, "DXT1", 0, 1, 32, pixels, "XDS "));
    LogCapture log;
    EXPECT_FALSE(texture->LoadDDS(String(wrong.c_str())));
    EXPECT_EQ(log.Count('E', "The file \"" + wrong + "\" doesn't appear to be a valid .dds file !"), 1u);
    EXPECT_FALSE(texture->LoadDDZ(String(wrong.c_str())));
    EXPECT_EQ(log.Count('E', "The file \"" + wrong + "\" doesn't appear to be a valid .ddz file !"), 1u);
    texture->Release();
}

TEST_F(GFXTextureTest, DDZInflatesAndWinsOverTGAInPlayerMode) {
    WriteTexture("pick.tga", RedOverBlueTGA(8, 8, false, false));
    // A8R8G8B8 pixels are stored B, G, R, A: these are blue.
    Bytes blue(8 * 8 * 4);
    for (size_t i = 0; i < blue.size(); i += 4) blue[i] = 255, blue[i + 1] = 0, blue[i + 2] = 0, blue[i + 3] = 255;
    WriteTexture("pick.ddz", ToDDZ(MakeDDS(8, 8, "", 32, 0, 256, blue)));
    GFXTexture* texture = Get("pick");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->PixelFormat, 3);
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.5f, 0.5f), 0, 0, 255));
    EXPECT_TRUE(Near(Probe(0.5f, 0.9f), 0, 0, 255));
    texture->Release();
    // Without a DDZ the quiet DDZ, DDS, PVR and JPEG tries fail and the TGA loads.
    WriteTexture("only.tga", RedOverBlueTGA(8, 8, false, false));
    LogCapture log;
    texture = Get("only");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(log.CountLevel('E'), 0u);
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.5f, 0.8f), 255, 0, 0));
    texture->Release();
}

TEST_F(GFXTextureTest, MissingTextureLogsItsFileName) {
    LogCapture log;
    EXPECT_EQ(Get("menus/nothing"), nullptr);
    EXPECT_EQ(log.Count('E', "Could not load texture 'nothing'"), 1u);
}

TEST_F(GFXTextureEditionTest, ADDSWinsOnlyWhenStrictlyNewerThanItsTGA) {
    const std::string tga = WriteTexture("t.tga", RedOverBlueTGA(8, 8, false, false));
    Bytes green(8 * 8 * 4);
    for (size_t i = 0; i < green.size(); i += 4) green[i + 1] = 255, green[i + 3] = 255;
    const std::string dds = WriteTexture("t.dds", MakeDDS(8, 8, "", 32, 0, 256, green));
    auto setTime = [](const std::string& path, time_t seconds) {
        struct timeval times[2] = {{seconds, 0}, {seconds, 0}};
        ASSERT_EQ(utimes(path.c_str(), times), 0);
    };
    setTime(tga, 1700000000);
    setTime(dds, 1700000100);
    GFXTexture* texture = Get("t");
    ASSERT_NE(texture, nullptr);
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.5f, 0.5f), 0, 255, 0));
    setTime(dds, 1700000000);
    ASSERT_TRUE(texture->Load());
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.5f, 0.8f), 255, 0, 0));
    EXPECT_TRUE(Near(Probe(0.5f, 0.2f), 0, 0, 255));
    texture->Release();
}

TEST_F(GFXTextureTest, PVRFilesPickTheirFormatAndDecodeWithoutTheExtension) {
    // Colour A red, colour B green; modulation 0 shows A.
    const Bytes blocks = PVRBlocks(4, 0, 31u << 10, 31u << 5);
    struct Case {
        uint32_t type, alphaMask;
        uint8_t format;
    };
    const Case cases[] = {{25, 0, 19}, {24, 0, 18}, {13, 0xFF, 21}, {12, 1, 20}};
    for (const Case& c : cases) {
        // 2-bit data of 8 x 8 takes the minimum 2 x 2 blocks of 8 x 4: the same 32 bytes.
        const std::string name = "p" + std::to_string(c.type);
        WriteTexture(name + ".pvr", MakePVR(8, 8, 0, c.type, c.alphaMask, blocks, 32));
        GFXTexture* texture = Get(name.c_str());
        ASSERT_NE(texture, nullptr) << c.type;
        EXPECT_EQ(texture->PixelFormat, c.format);
        Draw(texture->DeviceTexture);
        EXPECT_TRUE(Near(Probe(0.5f, 0.5f), 255, 0, 0)) << c.type;
        texture->Release();
    }
    // A chain: 8 x 8, 4 x 4, 2 x 2, 1 x 1 at 4 bits take 32 bytes each.
    WriteTexture("chain.pvr", MakePVR(8, 8, 3, 25, 0, PVRBlocks(16, 0xFFFFFFFFu, 31u << 10, 31u << 5), 128));
    GFXTexture* texture = Get("chain");
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->MipCount, 4);
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.5f, 0.5f), 0, 255, 0));
    texture->Release();

    GFXTexture* fresh = Fresh();
    const std::string bad = Write("bad.pvr", MakePVR(8, 8, 0, 11, 0, blocks, 32));
    LogCapture log;
    EXPECT_FALSE(fresh->LoadPVR(String(bad.c_str())));
    EXPECT_EQ(log.Count('E', "The file \"" + bad + "\" doesn't appear to be compressed using PVRTC2 or PVRTC4 !"), 1u);
    Bytes untagged = MakePVR(8, 8, 0, 25, 0, blocks, 32);
    untagged[44] = 'X';
    const std::string tagless = Write("tag.pvr", untagged);
    EXPECT_FALSE(fresh->LoadPVR(String(tagless.c_str())));
    EXPECT_EQ(log.Count('E', "The file \"" + tagless + "\" doesn't appear to be a valid .pvr file !"), 1u);
    fresh->Release();
}

TEST_F(GFXTextureTest, JPEGDecodesOnItsThreadAndBecomesATextureAfterwards) {
    WriteTexture("quad.jpg", ReadData("quad300x200.jpg"));
    GFXTexture* texture = Get("quad");
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->PendingDecoder, nullptr);
    EXPECT_EQ(texture->DeviceTexture, 0u);
    EXPECT_EQ(mFactory->GetPendingResourceCount(), 1u);
    ASSERT_TRUE(FinishPending());
    EXPECT_EQ(texture->PendingDecoder, nullptr);
    EXPECT_EQ(texture->Width, 256);
    EXPECT_EQ(texture->Height, 128);
    EXPECT_EQ(texture->PixelFormat, 1);
    Draw(texture->DeviceTexture);
    EXPECT_TRUE(Near(Probe(0.5f, 0.2f), 0, 0, 255, 20));
    EXPECT_TRUE(Near(Probe(0.2f, 0.8f), 255, 0, 0, 20));
    EXPECT_TRUE(Near(Probe(0.8f, 0.8f), 0, 255, 0, 20));
    texture->Release();
}

TEST_F(GFXTextureTest, ALoadWhileTheJPEGStillDecodesWaitsForItsThread) {
    WriteTexture("quad.jpg", ReadData("quad300x200.jpg"));
    WriteTexture("quad.tga", RedOverBlueTGA(8, 8, false, false));
    GFXTexture* texture = Get("quad");
    ASSERT_NE(texture, nullptr);
    // Whether or not the decode ended, the next load leaves no decoder behind and loads the JPEG again.
    ASSERT_TRUE(texture->Load());
    ASSERT_TRUE(FinishPending());
    EXPECT_EQ(texture->Width, 256);
    texture->Release();
    // A released texture with a decode under way: the factory's pending list keeps it until it ends.
    texture = Get("quad");
    ASSERT_NE(texture, nullptr);
    texture->Release();
    ASSERT_TRUE(FinishPending());
}

// A progressive JPEG that sends one band 200,000 times (valid, 6.6 MB, minutes of decoding): a
// reload of the texture while it decodes stops the decode instead of waiting for its end, and the file is not
// decoded past 500 scans: one line says so and the texture is left out. Before, the reload waited on the
// main thread (where the frames run) for the decode's end, minutes later.
TEST_F(GFXTextureTest, AReloadWhileAJPEGOfEndlessScansDecodesDoesNotWaitForItsEnd) {
    WriteTexture("scans.jpg", TestSupport::RepeatedScanJPEG(4096, 4096, 200000));
    GFXTexture* texture = Get("scans");
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->PendingDecoder, nullptr);
    LogCapture log;
    // The reload runs beside the test, which waits for it with a bound.
    std::atomic<bool> reloaded{false};
    std::thread reload([&] {
        EXPECT_TRUE(texture->Load());
        reloaded = true;
    });
    EXPECT_TRUE(TestSupport::PumpUntil([&] { return reloaded.load(); }, [] {})) << "the reload waited for the decode";
    reload.join();
    ASSERT_TRUE(FinishPending());
    EXPECT_EQ(texture->DeviceTexture, 0u);
    EXPECT_EQ(log.Count('E', "Could not decode texture 'scans': it has more than 500 scans"), 1u);
    texture->Release();
}

// The kernel's shutdown stops a JPEG decode under way rather than waiting for it (10 s at most before, with
// "resource loads still pending after 10 s"); a decode so stopped is no failure of the file's.
TEST_F(GFXTextureTest, TheShutdownStopsAJPEGDecodeUnderWay) {
    WriteTexture("scans.jpg", TestSupport::RepeatedScanJPEG(4096, 4096, 200000));
    GFXTexture* texture = Get("scans");
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->PendingDecoder, nullptr);
    texture->Release();
    LogCapture log;
    Kernel::GetInstance()->Shutdown();
    EXPECT_EQ(log.Count('E', "Kernel::Shutdown ( ) : resource loads still pending after 10 s, going on"), 0u);
    EXPECT_EQ(log.Count('E', "Could not decode texture 'scans'"), 0u);
}

TEST_F(GFXTextureTest, AFileNamedJPGThatIsNoJPEGFailsQuietly) {
    Bytes png(64, 0);
    png[0] = 0x89;
    const std::string path = WriteTexture("fake.jpg", png);
    GFXTexture* texture = Fresh();
    LogCapture log;
    EXPECT_FALSE(texture->LoadJPG(String(path.c_str())));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(texture->PendingDecoder, nullptr);
    texture->Release();
}

// ---- Hostile files ----

TEST_F(GFXTextureTest, HostileFilesFailWithoutReadingPastTheirEnd) {
    GFXTexture* texture = Fresh();
    LogCapture log;
    auto tryAll = [&](const Bytes& bytes) {
        static int serial = 0;
        const String path(Write("h" + std::to_string(serial++) + ".bin", bytes).c_str());
        texture->LoadDDS(path);
        texture->LoadDDZ(path);
        texture->LoadPVR(path);
        texture->LoadTGA(path);
        if (texture->LoadJPG(path)) {
            ASSERT_TRUE(FinishPending());
        }
    };
    // Every good file cut at many points.
    std::vector<Bytes> goods = {ReadData("rb_dxt1.dds"), ReadData("rb_argb.dds"), ReadData("rb_dxt5.dds"),
                                ReadData("rb_rle24.tga"), ReadData("rb_raw32.tga"), ReadData("quad300x200.jpg"),
                                ToDDZ(ReadData("rb_argb.dds")),
                                MakePVR(8, 8, 0, 25, 0, PVRBlocks(4, 0, 1, 2), 32)};
    for (const Bytes& good : goods) {
        for (size_t cut = 0; cut < good.size(); cut += 1 + good.size() / 40) tryAll(Bytes(good.begin(), good.begin() + cut));
    }
    // Random bytes, with and without each magic.
    for (uint32_t seed = 1; seed <= 8; ++seed) {
        Bytes noise(400);
        uint32_t x = seed * 2654435761u;
        for (uint8_t& b : noise) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
        tryAll(noise);
        std::copy_n("DDS ", 4, noise.begin());
        tryAll(noise);
        std::copy_n("DDZ ", 4, noise.begin());
        tryAll(noise);
        std::copy_n("PVR!", 4, noise.begin() + 44);
        tryAll(noise);
        noise[0] = 0xFF, noise[1] = 0xD8;
        tryAll(noise);
        noise[1] = 0, noise[2] = 10, noise[16] = 32;
        tryAll(noise);
    }
    // Huge sizes over small data.
    const Bytes little(64, 0x11);
    for (const char* code : {"DXT1", "DXT5"}) {
        tryAll(MakeDDS(65535, 65535, code, 0, 0, 0xFFFFFFFFu, little));
        tryAll(MakeDDS(4096, 4096, code, 0, 255, 64, little));
        tryAll(ToDDZ(MakeDDS(8192, 8192, code, 0, 1, 0x7FFFFFFF, little)));
    }
    tryAll(MakeDDS(65535, 2, "", 32, 0, 16, little));
    tryAll(MakePVR(65535, 65535, 255, 25, 0, little, 0xFFFFFFFFu));
    tryAll(MakePVR(8, 8, 0, 25, 0, little, 0xFFFFFFFFu));
    tryAll(MakePVR(1024, 1024, 0, 24, 0, little, 64));
    Bytes tga(18, 0);
    tga[2] = 10, tga[12] = 0xFF, tga[13] = 0xFF, tga[14] = 0xFF, tga[15] = 0xFF, tga[16] = 32;
    Append(tga, little);
    tryAll(tga);
    tga[0] = 200;  // identification field past the end
    tryAll(tga);
    tga[2] = 2, tga[0] = 0, tga[12] = 8, tga[13] = 0, tga[14] = 8, tga[15] = 0;
    tryAll(tga);  // raw pixels cut short
    EXPECT_EQ(texture->PendingDecoder, nullptr);
    EXPECT_EQ(mDevice->TextureNames.GetCount(), texture->DeviceTexture ? 2u : 1u);
    texture->Release();
    EXPECT_EQ(mDevice->TextureNames.GetCount(), 1u);
}

TEST_F(GFXTextureTest, TheKernelReadsCachedImageSizesFromTheirHeaders) {
    WriteTexture("cached.jpg", ReadData("quad300x200.jpg"));
    WriteTexture("cached.dds", ReadData("rb_dxt1.dds"));
    WriteTexture("cached.tga", ReadData("rb_raw32.tga"));
    WriteTexture("cached.ddz", ToDDZ(ReadData("rb_argb.dds")));
    Kernel* kernel = Kernel::GetInstance();
    struct Case {
        const char* name;
        uint32_t property;
        bool read;
        float value;
    };
    const Case cases[] = {{"cached.jpg", 1, true, 300}, {"cached.jpg", 2, true, 200}, {"cached.dds", 1, true, 16},
                          {"cached.dds", 2, true, 32},  {"cached.tga", 2, true, 32},  {"cached.ddz", 1, true, 16},
                          {"cached.jpg", 3, false, 0},  {"missing.tga", 1, false, 0}, {"cached.png", 1, false, 0}};
    for (const Case& c : cases) {
        float value = -1.0f;
        EXPECT_EQ(kernel->GetCacheFileProperty(String(c.name), c.property, value), c.read) << c.name << c.property;
        if (c.read) {
            EXPECT_EQ(value, c.value) << c.name << c.property;
        }
    }
}

TEST_F(GFXTextureTest, AJPEGAnnouncingAHugeImageIsNotDecoded) {
    Bytes pixels(16 * 16 * 3, 0x80);
    Bytes jpeg(4096);
    uint32_t size = static_cast<uint32_t>(jpeg.size());
    ASSERT_TRUE(ImageUtils::CompressJPEG(16, 16, 3, pixels.data(), jpeg.data(), size, 90));
    jpeg.resize(size);
    // The frame header (0xFF 0xC0, length, precision, height, width) announces the sides. A side past
    // 4096 is refused as declared, not after it was rounded down to a power of two.
    size_t at = 2;
    while (at + 9 < jpeg.size() && !(jpeg[at] == 0xFF && jpeg[at + 1] == 0xC0)) ++at;
    ASSERT_LT(at + 9, jpeg.size());
    GFXTexture* texture = Fresh();
    const uint16_t sides[][2] = {{60000, 60000}, {8191, 8191}, {4097, 16}, {16, 8191}};
    for (const auto& side : sides) {
        jpeg[at + 5] = static_cast<uint8_t>(side[1] >> 8), jpeg[at + 6] = static_cast<uint8_t>(side[1]);
        jpeg[at + 7] = static_cast<uint8_t>(side[0] >> 8), jpeg[at + 8] = static_cast<uint8_t>(side[0]);
        uint32_t w = 0, h = 0;
        ASSERT_TRUE(ImageUtils::ReadJPEGHeader(jpeg.data(), size, w, h));
        ASSERT_EQ(w, side[0]);
        ASSERT_EQ(h, side[1]);
        EXPECT_FALSE(texture->LoadJPG(String(Write("big.jpg", jpeg).c_str()))) << side[0] << " x " << side[1];
        EXPECT_EQ(texture->PendingDecoder, nullptr);
    }
    // An empty TGA says so.
    const std::string empty = Write("empty.tga", {});
    LogCapture log;
    EXPECT_FALSE(texture->LoadTGA(String(empty.c_str())));
    EXPECT_EQ(log.Count('E', "Null size image file : '" + empty + "'"), 1u);
    texture->Release();
}
