// Screenshots of the real GL frame: BMP, TGA and JPEG as the player-file hook and the cache receive them,
// resampling, its bound and its failure, the turns for the viewport rotation, names, and the frame a user AI
// handler captures while the kernel runs a frame (the previous frame).

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "support/GLESTestContext.h"
#include "support/LogCapture.h"
#include "support/RefusalsInTurn.h"
#include "support/ScriptPackageFixture.h"
#include "tools/DemoBuilder/DemoBuilder.h"

#include <GLES/gl.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

constexpr uint32_t kWidth = 320, kHeight = 480;

// What the hooks received, by name.
struct Received {
    std::map<std::string, std::vector<uint8_t>> files;
    bool answer = true;
};

bool OnWritePlayerFile(GamePlayer*, const String& name, const Buffer& bytes, void* data) {
    auto* received = static_cast<Received*>(data);
    received->files[name.GetBuffer()] = std::vector<uint8_t>(bytes.GetData(), bytes.GetData() + bytes.GetDataSize());
    return received->answer;
}

bool OnWriteCacheFile(const String& path, const Buffer& bytes, void* data) {
    return OnWritePlayerFile(nullptr, path, bytes, data);
}

// Fills the framebuffer with a pattern that no turn or flip maps onto itself: a dark background, a red
// block at the bottom left, a green band near the top, a blue column near the right, a white pixel at
// (0, 0) and a yellow one at the top right.
void Paint(uint8_t shade = 0x10) {
    auto fill = [](GLint x, GLint y, GLsizei w, GLsizei h, float r, float g, float b) {
        glScissor(x, y, w, h);
        glClearColor(r, g, b, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    };
    glEnable(GL_SCISSOR_TEST);
    fill(0, 0, kWidth, kHeight, shade / 255.0f, 0x20 / 255.0f, 0x30 / 255.0f);
    fill(0, 0, 160, 240, 1, 0, 0);
    fill(0, 400, kWidth, 10, 0, 1, 0);
    fill(300, 0, 6, kHeight, 0, 0, 1);
    fill(0, 0, 1, 1, 1, 1, 1);
    fill(kWidth - 1, kHeight - 1, 1, 1, 1, 1, 0);
    glDisable(GL_SCISSOR_TEST);
    glFinish();
}

// The framebuffer as R, G, B, A rows, bottom row first.
std::vector<uint8_t> ReadBack() {
    std::vector<uint8_t> pixels(kWidth * kHeight * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    return pixels;
}

// The read-back turned for a viewport rotation: for an image w x h (rows bottom first), the pixel at
// column c, row r of the result.
struct Turned {
    std::vector<uint8_t> pixels;
    uint32_t width, height;
};

Turned Turn(const std::vector<uint8_t>& frame, int rotation) {
    const uint32_t w = kWidth, h = kHeight;
    Turned out{std::vector<uint8_t>(frame.size()), rotation == 90 || rotation == -90 ? h : w,
               rotation == 90 || rotation == -90 ? w : h};
    for (uint32_t r = 0; r < out.height; ++r) {
        for (uint32_t c = 0; c < out.width; ++c) {
            uint32_t sc = c, sr = r;
            if (rotation == 90) sc = r, sr = h - 1 - c;
            if (rotation == -90) sc = w - 1 - r, sr = c;
            if (rotation == 180) sc = w - 1 - c, sr = h - 1 - r;
            for (int k = 0; k < 4; ++k) out.pixels[(r * out.width + c) * 4 + k] = frame[(sr * w + sc) * 4 + k];
        }
    }
    return out;
}

uint32_t Little32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t(b[at + 3]) << 24);
}
uint16_t Little16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

class GameScreenshotTest : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        TestSupport::ScriptPackageFixture::SetUp();
        InitGraphics();
        if (HasFatalFailure()) return;
        device = Kernel::GetInstance()->GetGraphicDevice();
        game->SetWritePlayerFileCallback(OnWritePlayerFile, &received);
        Paint();
        frame = ReadBack();
    }
    void TearDown() override {
        Kernel::GetInstance()->SetCacheWriteFileCallback(nullptr, nullptr);
        TestSupport::ScriptPackageFixture::TearDown();
    }

    // The BMP's header fields and its pixels as R, G, B, A, rows bottom first.
    Turned CheckBMP(const std::vector<uint8_t>& file) {
        Turned image{{}, 0, 0};
        EXPECT_GE(file.size(), 54u);
        if (file.size() < 54) return image;
        EXPECT_EQ(file[0], 'B');
        EXPECT_EQ(file[1], 'M');
        image.width = Little32(file, 18);
        image.height = Little32(file, 22);
        const uint32_t imageSize = image.width * image.height * 4;
        EXPECT_EQ(Little32(file, 2), imageSize + 54);
        EXPECT_EQ(Little32(file, 10), 54u);
        EXPECT_EQ(Little32(file, 14), 40u);
        EXPECT_EQ(Little16(file, 26), 1);
        EXPECT_EQ(Little16(file, 28), 32);
        EXPECT_EQ(Little32(file, 34), imageSize);
        EXPECT_EQ(file.size(), imageSize + 54u);
        if (file.size() != imageSize + 54u) return image;
        image.pixels.resize(imageSize);
        for (uint32_t i = 0; i < imageSize; i += 4) {
            image.pixels[i + 0] = file[54 + i + 2];
            image.pixels[i + 1] = file[54 + i + 1];
            image.pixels[i + 2] = file[54 + i + 0];
            image.pixels[i + 3] = file[54 + i + 3];
        }
        return image;
    }

    static std::vector<uint8_t> PixelAt(const Turned& image, uint32_t c, uint32_t r) {
        const size_t at = (size_t(r) * image.width + c) * 4;
        return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
    }

    GFXDevice* device = nullptr;
    Received received;
    std::vector<uint8_t> frame;
};

TEST_F(GameScreenshotTest, ABMPHoldsTheFrameTurnedForTheViewportRotation) {
    for (int rotation : {0, 90, -90, 180}) {
        SCOPED_TRACE(rotation);
        ASSERT_TRUE(device->SetViewportRotation(static_cast<int16_t>(rotation)));
        received.files.clear();
        ASSERT_TRUE(game->SaveScreenshot(String("shot.bmp"), false, 0, 0));
        ASSERT_EQ(received.files.count("shot.bmp"), 1u);
        const std::vector<uint8_t>& file = received.files["shot.bmp"];
        const Turned image = CheckBMP(file);
        const Turned expected = Turn(frame, rotation);
        EXPECT_EQ(image.width, expected.width);
        EXPECT_EQ(image.height, expected.height);
        EXPECT_TRUE(image.pixels == expected.pixels);
        if (rotation == 0) {
            EXPECT_EQ(file.size(), 614454u);
            EXPECT_EQ(Little32(file, 34), 614400u);
            // The first stored pixel is the white one at (0, 0): blue, green, red, alpha.
            EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.begin() + 58), (std::vector<uint8_t>{255, 255, 255, 255}));
        }
        if (rotation == 180) {
            // The capture's last pixel (yellow, top right) comes first.
            EXPECT_EQ(PixelAt(image, 0, 0), (std::vector<uint8_t>{255, 255, 0}));
        }
    }
    ASSERT_TRUE(device->SetViewportRotation(0));
}

// Every block that a screenshot of the turned frame asks the heap for (the capture, the copy a quarter turn
// takes, the encoder's rows and runs, the file's bytes), refused in turn, alone and with every later one, for
// each format: the whole image is handed over, turned upright, and the call answers true; or nothing is
// handed over, the call answers false and one line says so; or the run ends for want of memory (a block of
// the engine's own refused again once the reserve went) with nothing handed over. Before, a TGA whose block
// of runs was refused was handed over as its 18-byte header alone, true, and an image whose turn found no
// copy was handed over unturned (320 x 480 where 480 x 320 is written), true.
TEST_F(GameScreenshotTest, EveryBlockOfAScreenshotRefusedInTurnHandsOverTheWholeTurnedImageOrNothing) {
    ASSERT_TRUE(device->SetViewportRotation(90));
    for (const char* name : {"Shot.tga", "Shot.bmp", "Shot.jpg"}) {
        SCOPED_TRACE(name);
        const String shot(name);
        bool saved = false;
        received.files.clear();
        const uint32_t blocks =
            TestSupport::WithHeapRefusal(0, false, [&] { saved = game->SaveScreenshot(shot, false, 0, 0); });
        ASSERT_TRUE(saved);
        ASSERT_EQ(received.files.count(name), 1u);
        const std::vector<uint8_t> whole = received.files[name];
        ASSERT_GT(blocks, 0u);
        for (uint32_t refused = 1; refused <= blocks; ++refused) {
            for (const bool later : {false, true}) {
                // A block of the engine's own refused alone comes once the reserve went: that run is the whole one.
                if (!later && !TestSupport::RefusedAloneTells(refused)) continue;
                SCOPED_TRACE("block " + std::to_string(refused) + (later ? " and every later one" : " alone"));
                received.files.clear();
                TestSupport::LogCapture log;
                size_t handedAtEnd = 0;
                TestSupport::WithHeapRefusal(refused, later, [&] { saved = game->SaveScreenshot(shot, false, 0, 0); },
                                             [&] { handedAtEnd = received.files.size(); });
                if (TestSupport::RunEnded()) {
                    EXPECT_TRUE(TestSupport::EndedAsTheProgramEnds()) << TestSupport::DescribeEnd();
                    EXPECT_EQ(handedAtEnd, 0u) << "a file handed over before the run ended";
                } else if (saved) {
                    ASSERT_EQ(received.files.count(name), 1u);
                    EXPECT_TRUE(received.files[name] == whole) << received.files[name].size() << " bytes";
                } else {
                    EXPECT_EQ(received.files.size(), 0u);
                    EXPECT_EQ(log.CountContaining('E', std::string("Screenshot '") + name + "' not saved"), 1u);
                }
            }
        }
    }
    ASSERT_TRUE(device->SetViewportRotation(0));
}

// A requested size resamples the frame whenever both sides differ from the frame's, smaller or larger, up
// to 4096 pixels a side; past it, or when either side matches the frame's or is 0, the frame's size is kept
// (past the bound with a warning), and so it is when the resampled image cannot be made. Before, a size
// larger than the frame on either side kept the frame's size (640 x 960 of a 320 x 480 frame gave 320 x 480).
TEST_F(GameScreenshotTest, TheRequestedSizeResamplesWhenBothSidesDifferUpToABound) {
    struct Case {
        const char* call;
        uint32_t width, height;
        const char* warning;  // the line past the bound, or null
    };
    const Case cases[] = {
        {"application.saveCurrentUserScreen('s.bmp', 160, 240)", 160, 240, nullptr},
        {"application.saveCurrentUserScreen('s.bmp', 640, 960)", 640, 960, nullptr},
        {"application.saveCurrentUserScreen('s.bmp', 640, 240)", 640, 240, nullptr},
        {"application.saveCurrentUserScreen('s.bmp', 100, 4096)", 100, 4096, nullptr},
        {"application.saveCurrentUserScreen('s.bmp', 320, 240)", 320, 480, nullptr},  // same width: kept
        {"application.saveCurrentUserScreen('s.bmp', 160, 480)", 320, 480, nullptr},  // same height: kept
        {"application.saveCurrentUserScreen('s.bmp', 0, 240)", 320, 480, nullptr},
        {"application.saveCurrentUserScreen('s.bmp', 4097, 100)", 320, 480,
         "Screenshot size 4097 x 100 refused: a side may be at most 4096 pixels; the frame's 320 x 480 is kept"},
        {"application.saveCurrentUserScreen('s.bmp', 65535, 65535)", 320, 480,
         "Screenshot size 65535 x 65535 refused: a side may be at most 4096 pixels; the frame's 320 x 480 is kept"},
        {"application.saveCurrentUserScreen('s.bmp', 65536 + 160, 65536 + 240)", 160, 240, nullptr},  // low 16 bits
        {"application.saveCurrentUserScreen('s.bmp', -5, 1e300)", 320, 480, nullptr},
        {"application.saveCurrentUserScreen('s.bmp', 1, 1)", 1, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        received.files.clear();
        TestSupport::LogCapture log;
        ASSERT_TRUE(Run(c.call)) << lastError;
        ASSERT_EQ(received.files.count("s.bmp"), 1u);
        const Turned image = CheckBMP(received.files["s.bmp"]);
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, c.height);
        EXPECT_EQ(log.CountLevel('W'), c.warning ? 1u : 0u);
        if (c.warning) {
            EXPECT_EQ(log.Count('W', c.warning), 1u);
        }
    }
    // Resampling averages neighbouring pixels: inside the red block, the background and the green band the
    // colours stay, halved (2 x 2 blocks) or doubled (each pixel four times).
    struct Probe {
        const char* call;
        uint32_t width, height;
        uint32_t red[2], background[2], green[2];
    };
    for (const Probe& p : {Probe{"application.saveCurrentUserScreen('r.bmp', 160, 240)", 160, 240, {40, 60}, {120, 180}, {40, 202}},
                           Probe{"application.saveCurrentUserScreen('r.bmp', 640, 960)", 640, 960, {80, 120}, {400, 600}, {40, 805}}}) {
        SCOPED_TRACE(p.call);
        ASSERT_TRUE(Run(p.call)) << lastError;
        const Turned image = CheckBMP(received.files["r.bmp"]);
        ASSERT_EQ(image.pixels.size(), size_t{p.width} * p.height * 4);
        EXPECT_EQ(PixelAt(image, p.red[0], p.red[1]), (std::vector<uint8_t>{255, 0, 0}));
        EXPECT_EQ(PixelAt(image, p.background[0], p.background[1]), (std::vector<uint8_t>{0x10, 0x20, 0x30}));
        EXPECT_EQ(PixelAt(image, p.green[0], p.green[1]), (std::vector<uint8_t>{0, 255, 0}));
    }
    // A resampled image that cannot be made (no memory for its pixels) leaves the frame's size.
    Memory::SetAllocHook([](uint32_t size) { return size < 640u * 960 * 4 || size >= 640u * 960 * 4 + 64; });
    received.files.clear();
    const bool ran = Run("application.saveCurrentUserScreen('s.bmp', 640, 960)");
    Memory::SetAllocHook(nullptr);
    ASSERT_TRUE(ran) << lastError;
    ASSERT_EQ(received.files.count("s.bmp"), 1u);
    const Turned kept = CheckBMP(received.files["s.bmp"]);
    EXPECT_EQ(kept.width, 320u);
    EXPECT_EQ(kept.height, 480u);
}

TEST_F(GameScreenshotTest, TGAAndJPEGHoldTheFrame) {
    ASSERT_TRUE(Run("application.saveCurrentUserScreen('shot.tga', 0, 0) application.saveCurrentUserScreen('Shot.JPG', 0, 0)"));
    ASSERT_EQ(received.files.count("shot.tga"), 1u);
    ASSERT_EQ(received.files.count("Shot.JPG"), 1u);

    const std::vector<uint8_t>& tga = received.files["shot.tga"];
    ASSERT_GE(tga.size(), 18u);
    EXPECT_EQ(tga[2], 10);  // run-length true colour
    EXPECT_EQ(Little16(tga, 12), kWidth);
    EXPECT_EQ(Little16(tga, 14), kHeight);
    EXPECT_EQ(tga[16], 32);
    EXPECT_EQ(tga[17], 0);
    std::vector<uint8_t> decoded(kWidth * kHeight * 4);
    ASSERT_TRUE(ImageUtils::DecodeTGA(tga.data(), uint32_t(tga.size()), kWidth, kHeight, decoded.data()));
    EXPECT_TRUE(decoded == frame);

    // JPEG through libjpeg: top row first, colours within a tolerance away from the edges.
    const std::vector<uint8_t>& jpg = received.files["Shot.JPG"];
    ASSERT_GE(jpg.size(), 4u);
    EXPECT_EQ(jpg[0], 0xFF);
    EXPECT_EQ(jpg[1], 0xD8);
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(ImageUtils::ReadJPEGHeader(jpg.data(), uint32_t(jpg.size()), width, height));
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    std::vector<uint8_t> rgb(kWidth * kHeight * 3);
    ASSERT_TRUE(ImageUtils::DecompressJPEG(jpg.data(), uint32_t(jpg.size()), kWidth, kHeight, rgb.data()));
    const std::pair<uint32_t, uint32_t> probes[] = {{40, 60}, {200, 100}, {100, 404}, {302, 300}, {250, 450}};
    for (const auto& p : probes) {
        for (int k = 0; k < 3; ++k) {
            const int got = rgb[(p.second * kWidth + p.first) * 3 + k];
            const int want = frame[(p.second * kWidth + p.first) * 4 + k];
            EXPECT_LE(std::abs(got - want), 8) << p.first << "," << p.second << " component " << k;
        }
    }
}

// The headers of a tiny JPEG are larger than its w x h x 3 pixels: it still encodes, within its block.
TEST_F(GameScreenshotTest, ATinyJPEGStillEncodes) {
    ASSERT_TRUE(Run("application.saveCurrentUserScreen('tiny.jpg', 1, 1)"));
    ASSERT_EQ(received.files.count("tiny.jpg"), 1u);
    const std::vector<uint8_t>& jpg = received.files["tiny.jpg"];
    uint32_t width = 0, height = 0;
    ASSERT_TRUE(ImageUtils::ReadJPEGHeader(jpg.data(), uint32_t(jpg.size()), width, height));
    EXPECT_EQ(width, 1u);
    EXPECT_EQ(height, 1u);
    EXPECT_GT(jpg.size(), 3u);
}

TEST_F(GameScreenshotTest, NamesPickTheFormatAndStayInsideTheirFolder) {
    // No extension in file mode, an unknown extension, and names that would leave the folder.
    for (const char* name : {"shot", "shot.png", "a.b", "../shot.bmp", "/tmp/shot.bmp", "x/../../shot.bmp"}) {
        EXPECT_FALSE(game->SaveScreenshot(String(name), false, 0, 0)) << name;
    }
    EXPECT_TRUE(received.files.empty());
    // The hook's answer is the result.
    received.answer = false;
    EXPECT_FALSE(game->SaveScreenshot(String("shots/one.bmp"), false, 0, 0));
    EXPECT_EQ(received.files.count("shots/one.bmp"), 1u);

    // Without a player-file hook, both modes give false, even with a cache hook.
    Received cache;
    Kernel::GetInstance()->SetCacheWriteFileCallback(OnWriteCacheFile, &cache);
    game->SetWritePlayerFileCallback(nullptr, nullptr);
    EXPECT_FALSE(game->SaveScreenshot(String("wall.jpg"), true, 0, 0));
    EXPECT_FALSE(game->SaveScreenshot(String("wall.bmp"), false, 0, 0));
    EXPECT_TRUE(cache.files.empty());
}

TEST_F(GameScreenshotTest, TextureModeWritesTheCacheAndReloadsALoadedTexture) {
    Received cache;
    EXPECT_EQ(Value("application.saveCurrentUserViewportToTexture('shot', 0, 0)").Describe(), "false");  // no hook
    Kernel::GetInstance()->SetCacheWriteFileCallback(OnWriteCacheFile, &cache);
    EXPECT_EQ(Value("application.saveCurrentUserViewportToTexture('shot', 0, 0)").Describe(), "true");
    EXPECT_EQ(Value("application.saveCurrentUserViewportToTexture('wall.jpg', 160, 240)").Describe(), "true");
    EXPECT_EQ(Value("application.saveCurrentUserViewportToTexture('../wall.jpg', 0, 0)").Describe(), "false");
    ASSERT_EQ(cache.files.size(), 2u);
    std::vector<std::string> paths;
    for (const auto& entry : cache.files) paths.push_back(entry.first);
    // Cache paths end with the name handed over ("shot" gained ".tga").
    EXPECT_EQ(paths[0].substr(paths[0].size() - 8), "shot.tga") << paths[0];
    EXPECT_EQ(paths[1].substr(paths[1].size() - 8), "wall.jpg") << paths[1];
    const std::vector<uint8_t>& tga = cache.files[paths[0]];
    ASSERT_GE(tga.size(), 18u);
    EXPECT_EQ(Little16(tga, 12), kWidth);
    // The player-file hook received nothing in texture mode.
    EXPECT_TRUE(received.files.empty());
}

// A user AI's onEnterFrame handler saves the frame while the kernel runs a frame: it captures what the
// framebuffer holds at that moment, the frame drawn before.
TEST(GameScreenshotFrameTest, AHandlerCapturesThePreviousFrame) {
    FileTesting::TempFolder folder;
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(1));
    kernel->SetBasePath(String(folder.Path().c_str()));
    {
        AIModel* model = static_cast<AIModel*>(
            kernel->GetResourceFactory()->CreateNamedResource(Resource::kAIModel, String("Shooter"), false));
        ASSERT_NE(model, nullptr);
        model->GetHandlers().AddEmpty(String("onEnterFrame"));
        std::filesystem::create_directories(folder / "Resources/AIModels");
        EXPECT_TRUE(model->Save());
        model->Release();
    }
    const std::string script = "function Shooter.onEnterFrame ( )\n"
                               "    shots = ( shots or 0 )\n"
                               "    application.saveCurrentUserScreen ( \"frame\" .. shots .. \".bmp\", 0, 0 )\n"
                               "    shots = shots + 1\n"
                               "end\n";
    std::filesystem::create_directories(folder / "Resources/Scripts");
    std::filesystem::create_directories(folder / "Games");
    FileTesting::WriteBytes(folder / "Resources/Scripts/Shooter_Handler_onEnterFrame.lub",
                            std::vector<uint8_t>(script.begin(), script.end()));
    FileTesting::WriteBytes(folder / "Games/Test.gam", DemoTools::GameFile("Shooter"));

    TestSupport::PinSoftwareRenderer();
    GLESHeadlessContext context;
    ASSERT_TRUE(context.Create(kWidth, kHeight));
    GFXDevice* device = kernel->GetGraphicDevice();
    ASSERT_EQ(device->Init(0, 0, kWidth, kHeight, 0, 1, 0, 0, 0, 0, 0), 1);
    GFXRenderTarget* target = nullptr;
    device->GetDefaultRenderTarget(target);
    kernel->SetMainRenderTarget(target);

    Game* game = kernel->GetGameFactory()->LoadGame(String("Test"));
    ASSERT_NE(game, nullptr);
    Received received;
    game->SetWritePlayerFileCallback(OnWritePlayerFile, &received);
    ASSERT_TRUE(game->Restart());

    std::vector<std::vector<uint8_t>> painted;
    for (uint8_t shade : {0x40, 0x80, 0xC0}) {
        Paint(shade);
        painted.push_back(ReadBack());
        EXPECT_TRUE(kernel->RunOneFrame());
    }
    game->Release();
    kernel->SetMainRenderTarget(nullptr);
    device->Shutdown();
    kernel->Shutdown();
    context.Destroy();

    // Frame 1 initialises the user AI; frames 2 and 3 capture what was painted before each.
    ASSERT_EQ(received.files.size(), 2u);
    for (uint32_t i = 0; i < 2; ++i) {
        const std::vector<uint8_t>& file = received.files["frame" + std::to_string(i) + ".bmp"];
        ASSERT_EQ(file.size(), 614454u) << i;
        const std::vector<uint8_t>& expected = painted[i + 1];
        bool same = true;
        for (uint32_t p = 0; p < kWidth * kHeight && same; ++p) {
            same = file[54 + p * 4] == expected[p * 4 + 2] && file[54 + p * 4 + 1] == expected[p * 4 + 1] &&
                   file[54 + p * 4 + 2] == expected[p * 4];
        }
        EXPECT_TRUE(same) << "frame " << i;
    }
}

}  // namespace
