// A HUD built by a game's Lua: the pack holds a game whose user AI "Menu" builds, in onInit, a container
// with a label, a button, a list, a slider and a progress bar through the hud package; the button's
// on-click action sends the event "onClicked" to the current user's "Menu". A click injected through the
// input device over the button runs that handler at the next dispatch.

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "KernelTesting.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

const char kOnInit[] =
    "function Menu.onInit ( )\n"
    "    local u = application.getCurrentUser ( )\n"
    "    local box = hud.newComponent ( u, hud.kComponentTypeContainer, \"box\" )\n"
    "    hud.setComponentPosition ( box, 50, 50 )\n"
    "    hud.setComponentSize ( box, 60, 40 )\n"
    "    hud.setComponentBackgroundColor ( box, 200, 40, 30, 255 )\n"
    "    local label = hud.newComponent ( u, hud.kComponentTypeLabel, \"box.label\" )\n"
    "    hud.setComponentContainer ( label, box )\n"
    "    hud.setLabelText ( label, \"Menu\" )\n"
    "    local button = hud.newComponent ( u, hud.kComponentTypeButton, \"box.button\" )\n"
    "    hud.setComponentContainer ( button, box )\n"
    "    hud.setComponentPosition ( button, 50, 50 )\n"
    "    hud.setComponentSize ( button, 40, 40 )\n"
    "    hud.setButtonText ( button, \"Go\" )\n"
    "    local click = hud.newAction ( u, \"click\" )\n"
    "    hud.beginActionCommand ( click, hud.kCommandTypeSendEventToUser )\n"
    "    hud.pushActionCommandRuntimeArgument ( click, hud.kRuntimeValueCurrentUser )\n"
    "    hud.pushActionCommandArgument ( click, \"Menu\" )\n"
    "    hud.pushActionCommandArgument ( click, \"onClicked\" )\n"
    "    hud.pushActionCommandArgument ( click, 7 )\n"
    "    hud.endActionCommand ( click )\n"
    "    hud.setButtonOnClickAction ( button, click )\n"
    "    local list = hud.newComponent ( u, hud.kComponentTypeList, \"box.list\" )\n"
    "    hud.setComponentContainer ( list, box )\n"
    "    hud.setComponentPosition ( list, 50, 10 )\n"
    "    hud.setComponentSize ( list, 80, 10 )\n"
    "    hud.addListItem ( list, \"one\" )\n"
    "    hud.addListItem ( list, \"two\" )\n"
    "    local slider = hud.newComponent ( u, hud.kComponentTypeSlider, \"box.slider\" )\n"
    "    hud.setComponentContainer ( slider, box )\n"
    "    hud.setSliderRange ( slider, 0, 10 )\n"
    "    hud.setSliderValue ( slider, 4 )\n"
    "    local bar = hud.newComponent ( u, hud.kComponentTypeProgress, \"box.progress\" )\n"
    "    hud.setComponentContainer ( bar, box )\n"
    "    hud.setProgressValue ( bar, 128 )\n"
    "    log.message ( \"built \" .. hud.getComponentCount ( u ) )\n"
    "end\n";
const char kOnClicked[] =
    "function Menu.onClicked ( n )\n"
    "    log.message ( \"clicked \" .. n )\n"
    "end\n";

std::vector<uint8_t> Bytes(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

}  // namespace

TEST(KernelHUDGameTest, AUserAIBuildsItsHUDAndAClickReachesItsHandler) {
    FileTesting::TempFolder folder;
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(1));
    kernel->SetBasePath(folder.Path().c_str());
    const std::vector<uint8_t> modelFile = KernelTesting::SavedModelFile(folder.Path(), "Menu", {"onInit", "onClicked"});
    ASSERT_FALSE(modelFile.empty());

    PackTools::PackWriter writer;
    ASSERT_TRUE(writer.AddEntry("Games/Test.gam", DemoTools::GameFile("Menu")));
    ASSERT_TRUE(writer.AddEntry("Resources/AIModels/Menu.aim", modelFile));
    ASSERT_TRUE(writer.AddEntry("Resources/Scripts/Menu_Handler_onInit.lub", Bytes(kOnInit)));
    ASSERT_TRUE(writer.AddEntry("Resources/Scripts/Menu_Handler_onClicked.lub", Bytes(kOnClicked)));
    const std::string packPath = folder / "Test.kvk";
    ASSERT_TRUE(writer.WriteToFile(packPath));
    ASSERT_TRUE(KernelTesting::MountPack(packPath));

    INPDevice* input = kernel->GetInputDevice();
    ASSERT_NE(input, nullptr);
    input->EnableMouse();
    {
        TestSupport::LogCapture log;
        Game* game = kernel->GetGameFactory()->LoadGame(String("Test"));
        ASSERT_NE(game, nullptr);
        ASSERT_TRUE(game->Restart());
        for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(kernel->RunOneFrame());
        EXPECT_EQ(log.Count('M', "built 6"), 1u);

        HUDTree* tree = game->GetCurrentPlayer()->GetHUDTree();
        HUDElement* box = tree->GetElementFromTag("box");
        HUDElement* button = tree->GetElementFromTag("box.button");
        ASSERT_NE(box, nullptr);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(box->BackgroundColor, 0xC8281EFFu);
        EXPECT_EQ(button->Parent, box);
        EXPECT_EQ(tree->GetElementFromTag("box.slider")->SliderValue, 4);
        EXPECT_EQ(tree->GetElementFromTag("box.progress")->ProgressValue, 128);
        // The on-click action: command 23 with the current user as a runtime value, the model and the event.
        ASSERT_NE(button->OnClickAction, nullptr);
        const CommandBuffer& list = button->OnClickAction->GetCommandList();
        const std::vector<uint8_t> bytes(list.GetData(), list.GetData() + list.GetDataSize());
        const std::vector<uint8_t> expected = {23, 11, 13, 9, 5, 0, 0, 0, 'M', 'e', 'n', 'u', 0, 9, 10, 0, 0, 0,
                                               'o', 'n', 'C', 'l', 'i', 'c', 'k', 'e', 'd', 0, 8, 0, 0, 0xE0, 0x40, 255};
        EXPECT_EQ(bytes, expected);

        // A press over the button, which sits in the middle of the screen: the HUD runs the action in the
        // frame of the press, and its event reaches the handler at the next frame's dispatch.
        input->PushMouseMoveEvent(Vector2(0.0f, 0.0f));
        ASSERT_TRUE(kernel->RunOneFrame());
        input->PushMouseButtonEvent(0, true);
        ASSERT_TRUE(kernel->RunOneFrame());
        EXPECT_EQ(log.Count('M', "clicked 7"), 0u);
        ASSERT_TRUE(kernel->RunOneFrame());
        EXPECT_EQ(log.Count('M', "clicked 7"), 1u);
        input->PushMouseButtonEvent(0, false);
        for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(kernel->RunOneFrame());
        EXPECT_EQ(log.Count('M', "clicked 7"), 1u);
        game->Release();
    }
    kernel->Shutdown();
}
