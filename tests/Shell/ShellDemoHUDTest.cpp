// The demo game's HUD through the client's entry points on the headless context: the template "DemoHUD"
// that the game's script instantiates, and its button's action answered by the game's Lua handler (the
// drawing of the demo HUD is read back in the renderer's tests).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "Shell/ClientEntryPoints.h"
#include "Shell/ShellHost.h"
#include "support/FileTesting.h"
#include "support/GLESTestContext.h"
#include "support/LogCapture.h"
#include "support/SoundTesting.h"
#include "ShellTesting.h"

using namespace EngineCore;

namespace {

class DemoHUDTest : public TestSupport::GLESHeadlessTest {};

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
