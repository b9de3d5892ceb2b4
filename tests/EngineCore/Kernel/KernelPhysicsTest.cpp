// A script from a pack sets a body going: the pack holds a game, a scene file whose object carries a sphere
// body (dynamics off) and an AI model whose onInit handler switches dynamics on through the dynamics
// package. Frame by frame, the object falls, as its onEnterFrame handler reads it.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIHandler.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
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

const char kFallerOnInit[] =
    "function Faller.onInit ( )\n"
    "    local o = this.getObject ( )\n"
    "    dynamics.enableDynamics ( o, true )\n"
    "    dynamics.setLinearDamping ( o, 0 )\n"
    "end\n";
const char kFallerOnEnterFrame[] =
    "function Faller.onEnterFrame ( )\n"
    "    local x, y, z = object.getTranslation ( this.getObject ( ), object.kGlobalSpace )\n"
    "    log.message ( \"height \", y )\n"
    "end\n";

using KernelTesting::SavedModelFile;
using KernelTesting::Text;

}  // namespace

TEST(KernelPhysicsTest, AScriptFromAPackSetsAStoredBodyFallingFrameByFrame) {
    FileTesting::TempFolder folder;
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(1));
    kernel->SetBasePath(folder.Path().c_str());

    // The files the engine writes itself: the two models and the scene with its one object.
    const std::vector<uint8_t> playerFile = SavedModelFile(folder.Path(), "Player", {"onInit"}, true);
    const std::vector<uint8_t> fallerFile = SavedModelFile(folder.Path(), "Faller", {"onInit", "onEnterFrame"}, true);
    ASSERT_FALSE(playerFile.empty());
    ASSERT_FALSE(fallerFile.empty());
    const std::vector<uint8_t> sceneFile = KernelTesting::SceneFile(folder.Path(), "Fall", [](Scene* scene) {
        Object* object = KernelTesting::AddObjectWithModel(scene, "Faller", Vector3(0.0f, 10.0f, 0.0f));
        ASSERT_NE(object, nullptr);
        ASSERT_TRUE(object->CreateDYNController());
        object->GetDYNController()->CreateSphereBody(0.5f);
    });
    ASSERT_FALSE(sceneFile.empty());

    ASSERT_TRUE(KernelTesting::WriteAndMountPack(
        folder / "Test.kvk",
        {{"Games/Test.gam", DemoTools::GameFile("Player")},
         {"Resources/AIModels/Player.aim", playerFile},
         {"Resources/Scripts/Player_Handler_onInit.lub", Text("function Player.onInit ( )\nend\n")},
         {"Resources/AIModels/Faller.aim", fallerFile},
         {"Resources/Scripts/Faller_Handler_onInit.lub", Text(kFallerOnInit)},
         {"Resources/Scripts/Faller_Handler_onEnterFrame.lub", Text(kFallerOnEnterFrame)},
         {"Scenes/Fall.scn", sceneFile}}));

    Scene* scene = nullptr;
    Game* game = KernelTesting::StartGameOnScene("Fall", scene);
    ASSERT_NE(game, nullptr);
    ASSERT_EQ(scene->GetObjectCount(), 1u);
    Object* object = scene->GetObjects().GetAt(0);
    ASSERT_NE(object->GetDYNController(), nullptr);  // the body came with the scene file

    std::vector<float> heights;
    std::vector<float> seen;  // what the handler read, one line a frame once it runs
    {
        TestSupport::LogCapture log;
        for (int frame = 0; frame < 12; ++frame) {
            EXPECT_TRUE(kernel->RunOneFrame());
            heights.push_back(object->GetTransform().GetTranslation(kGlobalSpace).y);
        }
        for (const auto& line : log.Lines())
            if (line.level == 'M' && line.text.rfind("height ", 0) == 0) seen.push_back(std::stof(line.text.substr(7)));
    }
    ASSERT_GE(seen.size(), 8u);
    for (size_t i = 2; i < seen.size(); ++i) EXPECT_LT(seen[i], seen[i - 1]) << "handler frame " << i;
    // onInit switches dynamics on during the first frame the object runs; from then on it falls.
    int firstFall = -1;
    for (size_t i = 1; i < heights.size(); ++i) {
        if (firstFall < 0 && heights[i] < heights[i - 1]) firstFall = static_cast<int>(i);
        if (firstFall >= 0) {
            EXPECT_LT(heights[i], heights[i - 1]) << "frame " << i;
        }
    }
    ASSERT_GE(firstFall, 1);
    EXPECT_LE(firstFall, 3);
    EXPECT_EQ(heights[0], 10.0f);
    // Free fall at 9.81 for the frames since it began (0.03 s each), within the step's rounding.
    const float t = 0.03f * static_cast<float>(heights.size() - firstFall);
    EXPECT_NEAR(10.0f - heights.back(), 0.5f * 9.81f * t * t, 0.1f);

    game->Release();
    kernel->Shutdown();
}
