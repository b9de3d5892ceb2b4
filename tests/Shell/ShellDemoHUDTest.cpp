// The demo game's HUD through the client's entry points on the headless context: the template "DemoHUD"
// that the game's script instantiates, and its button's action answered by the game's Lua handler (the
// drawing of the demo HUD is read back in the renderer's tests); under the shell's viewport rotation, presses
// where the button is drawn and a saved screenshot.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "Shell/ClientEntryPoints.h"
#include "Shell/ShellEvents.h"
#include "Shell/ShellHost.h"
#include "Shell/TouchTracker.h"
#include "support/FileTesting.h"
#include "support/GLESTestContext.h"
#include "support/LogCapture.h"
#include "support/SoundTesting.h"
#include "ShellTesting.h"

using namespace EngineCore;

namespace {

class DemoHUDTest : public TestSupport::GLESHeadlessTest {};

// The demo under the shell's viewport rotation (index 1: -90 degrees, the handset held sideways), its
// player running and one frame drawn.
class TurnedDemoTest : public DemoHUDTest {
protected:
    void SetUp() override {
        DemoHUDTest::SetUp();
        if (HasFatalFailure()) return;
        SoundTesting::UseWaveOutput();
        ASSERT_TRUE(ShellTesting::CreateDemoClient(m_folder));
        // As the shell sets the client up: the handset's screen, held sideways.
        Client_SetViewportRotation(1);
        Client_SetViewport(0, 0, 0, 320, 480);
        Client_SetFullscreen(true);
        ASSERT_NE(ShellTesting::RunToTheDemoPlayer(), nullptr);
        Client_Frame();
    }
    void TearDown() override {
        Client_Destroy();
        DemoHUDTest::TearDown();
    }
    FileTesting::TempFolder m_folder;
};

bool KeepFile(GamePlayer*, const String&, const Buffer& bytes, void* data) {
    auto* file = static_cast<std::vector<uint8_t>*>(data);
    file->assign(bytes.GetData(), bytes.GetData() + bytes.GetDataSize());
    return true;
}

}  // namespace

TEST_F(DemoHUDTest, TheDemoMakesItsHUDAndItsScriptAnswersTheButton) {
    SoundTesting::UseWaveOutput();
    FileTesting::TempFolder folder;
    ASSERT_TRUE(ShellTesting::CreateDemoClient(folder));
    GamePlayer* player = ShellTesting::RunToTheDemoPlayer();
    ASSERT_NE(player, nullptr);
    // The demo's onInit made the instance with the hud package.
    HUDTree* tree = player->GetHUDTree();
    ASSERT_NE(tree->GetElementFromTag("demo.title"), nullptr);
    ASSERT_NE(tree->GetElementFromTag("demo.button"), nullptr);

    TestSupport::LogCapture log;
    Client_Frame();

    // A click on the button: its action sends the user's model "onButtonPressed", which logs.
    Client_OnMouseMove(0.5f, -0.75f);
    Client_Frame();
    Client_OnMouseButtonDown();
    Client_Frame();
    Client_OnMouseButtonUp();
    for (int i = 0; i < 3; ++i) Client_Frame();
    EXPECT_EQ(log.Count('M', "Demo: button pressed"), 1u);
    Client_Destroy();
}

// Presses with the mouse and with a finger, on the button where it is drawn in the turned frame and at
// the point opposite it through the centre: only the drawn button runs its action.
TEST_F(TurnedDemoTest, PressesOnTheDrawnButtonRunItsActionAndPressesElsewhereDoNot) {
    const std::vector<TestSupport::Pixel> pixels = TestSupport::ReadCurrentFrame(320, 480);
    std::vector<uint8_t> rgba(pixels.size() * 4);
    for (size_t i = 0; i < pixels.size(); ++i) {
        rgba[i * 4] = pixels[i].r, rgba[i * 4 + 1] = pixels[i].g, rgba[i * 4 + 2] = pixels[i].b;
    }
    const ShellTesting::Picture frame = ShellTesting::Picture::FromBottomUpRGBA(320, 480, rgba);
    float buttonX = 0, buttonY = 0;
    int count = 0;
    const int* blue = ShellTesting::kDemoButton;
    ASSERT_TRUE(frame.CentreOf(blue[0], blue[1], blue[2], 6, buttonX, buttonY, count));
    ASSERT_GT(count, 1000) << "the button is not drawn";
    // Turned by -90 degrees, the game's bottom right is the frame's top right.
    EXPECT_GT(buttonX, 160);
    EXPECT_LT(buttonY, 240);

    Shell::TouchTracker fingers;
    double seconds = 10.0;
    struct Case {
        const char* name;
        bool finger;
        float x, y;
        size_t presses;
    } cases[] = {
        {"the mouse on the drawn button", false, buttonX, buttonY, 1},
        {"the mouse opposite it", false, 320 - buttonX, 480 - buttonY, 0},
        {"a finger on the drawn button", true, buttonX, buttonY, 1},
        {"a finger opposite it", true, 320 - buttonX, 480 - buttonY, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::LogCapture log;
        if (c.finger) {
            fingers.OnFinger(7, Shell::TouchTracker::kBegan, c.x, c.y, seconds);
            Client_Frame();
            Client_Frame();
            fingers.OnFinger(7, Shell::TouchTracker::kEnded, c.x, c.y, seconds + 0.1);
            seconds += 10.0;
        } else {
            float x = 0, y = 0;
            Shell::NormalizeTouch(c.x, c.y, x, y);
            Client_OnMouseMove(x, y);
            Client_Frame();
            Client_OnMouseButtonDown();
            Client_Frame();
            Client_OnMouseButtonUp();
        }
        for (int i = 0; i < 3; ++i) Client_Frame();
        EXPECT_EQ(log.Count('M', "Demo: button pressed"), c.presses);
    }
}

// A screenshot the game saves shows the scene and the HUD upright together, as a landscape picture.
TEST_F(TurnedDemoTest, AScreenshotShowsTheSceneAndTheHUDUprightTogether) {
    Game* game = Shell::GetClientEngine()->GetGame();
    ASSERT_NE(game, nullptr);
    std::vector<uint8_t> bmp;
    game->SetWritePlayerFileCallback(&KeepFile, &bmp);
    ASSERT_TRUE(game->SaveScreenshot(String("turned.bmp"), false, 0, 0));
    ASSERT_GE(bmp.size(), 54u);
    auto word = [&](size_t at) { return bmp[at] | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24; };
    const int32_t width = static_cast<int32_t>(word(18)), height = static_cast<int32_t>(word(22));
    ASSERT_EQ(width, 480);
    ASSERT_EQ(height, 320);
    ASSERT_EQ(bmp.size(), 54u + 480u * 320u * 4u);
    // Rows from the bottom up, each pixel blue, green, red, alpha.
    std::vector<uint8_t> rgba(480u * 320u * 4u);
    for (size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = bmp[54 + i + 2], rgba[i + 1] = bmp[54 + i + 1], rgba[i + 2] = bmp[54 + i], rgba[i + 3] = 255;
    }
    EXPECT_TRUE(ShellTesting::DemoStandsUpright(ShellTesting::Picture::FromBottomUpRGBA(width, height, rgba)));
}

