// A game from a pack runs: the kernel starts, a pack holding a game file and an AI model with Lua handlers
// is opened and registered as the client does, the game is loaded and started, ten kernel frames run, and
// the kernel shuts down leaving the byte counter where it found it.

#include "EngineCore/HighLevel/AI/AIHandler.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "KernelTesting.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace EngineCore;

TEST(KernelGameTest, AGameFromAPackRunsTenFrames) {
    FileTesting::TempFolder folder;
    const uint32_t bytesBefore = Memory::GetAllocatedBytes();
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(1));
    ResourceFactory* resources = kernel->GetResourceFactory();
    ASSERT_NE(resources, nullptr);

    // The model file, written by the engine's own Save under a scratch data folder.
    kernel->SetBasePath(folder.Path().c_str());
    const std::vector<uint8_t> modelFile =
        KernelTesting::SavedModelFile(folder.Path(), "Player", {"onInit", "onEnterFrame", "onPing"});
    ASSERT_FALSE(modelFile.empty());

    // The pack: the game file, the model and its handler scripts.
    PackTools::PackWriter writer;
    ASSERT_TRUE(writer.AddFolder(std::string(PLAYER_TEST_DATA_DIR) + "/kernel/pack", {}));
    ASSERT_TRUE(writer.AddEntry("Resources/AIModels/Player.aim", modelFile));
    // "Games/Test.gam": the user AI model "Player", no scenes or references.
    ASSERT_TRUE(writer.AddEntry("Games/Test.gam", DemoTools::GameFile("Player")));
    const std::string packPath = folder / "Test.kvk";
    ASSERT_TRUE(writer.WriteToFile(packPath));

    // Opened and registered as the client does; names then resolve inside the pack.
    ASSERT_TRUE(KernelTesting::MountPack(packPath));

    std::vector<std::vector<std::string>> frames;
    {
        TestSupport::LogCapture log;
        Game* game = kernel->GetGameFactory()->LoadGame(String("Test"));
        ASSERT_NE(game, nullptr);
        ASSERT_EQ(game->GetUserAIModelCount(), 1u);
        ASSERT_TRUE(game->Restart());
        // The reset of the start put the default user back to 0: the client sets it afterwards.
        ASSERT_TRUE(game->SetDefaultUserID(42));
        ASSERT_NE(game->GetCurrentPlayer(), nullptr);
        EXPECT_EQ(game->GetCurrentPlayer()->GetID(), 42u);

        for (int frame = 0; frame < 10; ++frame) {
            log.Clear();
            EXPECT_TRUE(kernel->RunOneFrame());
            std::vector<std::string> handlers;
            for (const auto& line : log.Lines()) {
                // The handlers log their names through the log package.
                if (line.level == 'M' && line.category == 5 && line.text.rfind("on", 0) == 0) {
                    handlers.push_back(line.text);
                }
            }
            frames.push_back(handlers);
        }
        // Without a render target no frame is paced: every frame step works with the first frame time.
        EXPECT_FLOAT_EQ(game->GetLastFrameTime(), 0.03f);
        game->Release();
    }

    // Frame 1 initialises the instance (onInit only, which posts the event); from frame 2 on every frame
    // enters it. The event's 0.05 s become due when they drop below 0: 0.02 after frame 2's messages,
    // -0.01 after frame 3's, so it arrives in frame 3, before that frame's onEnterFrame.
    const std::vector<std::vector<std::string>> expected = {
        {"onInit"},       {"onEnterFrame"}, {"onPing", "onEnterFrame"}, {"onEnterFrame"}, {"onEnterFrame"},
        {"onEnterFrame"}, {"onEnterFrame"}, {"onEnterFrame"},           {"onEnterFrame"}, {"onEnterFrame"},
    };
    EXPECT_EQ(frames, expected);

    kernel->Shutdown();
    EXPECT_EQ(Memory::GetAllocatedBytes(), bytesBefore);
}
