// Navigation in a game from a pack: the scene file holds a straight corridor of ten nodes 1 apart along x
// and an object with the AI model "Walker"; its onInit handler puts the object on the mesh with
// navigation.setNearestNode and sends it to the corridor's far end; its onEnterFrame handler logs the speed
// and the position it reads. Frames are paced at 0.05 s by a fake clock, so the walk can be followed
// frame by frame against the controller's rules: the speed grows by acceleration x dt x 0.5, the first
// segment follows a Catmull-Rom curve whose first control point is its start, the later ones (between
// equally spaced nodes in a line) run straight.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "KernelTesting.h"
#include "support/FakeClock.h"
#include "support/FileTesting.h"
#include "support/GLESTestContext.h"
#include "support/LogCapture.h"
#include "support/NavigationTesting.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

const char kWalkerOnInit[] =
    "function Walker.onInit ( )\n"
    "    local o = this.getObject ( )\n"
    "    if navigation.setNearestNode ( o, o ) then\n"
    "        navigation.setTargetNode ( o, 9 )\n"
    "    end\n"
    "end\n";
const char kWalkerOnEnterFrame[] =
    "function Walker.onEnterFrame ( )\n"
    "    local o = this.getObject ( )\n"
    "    local x, y, z = object.getTranslation ( o, object.kGlobalSpace )\n"
    "    log.message ( \"walk \", navigation.getSpeed ( o ), \" \", x, \" \", y, \" \", z )\n"
    "end\n";

using KernelTesting::SavedModelFile;
using KernelTesting::Text;
using TestSupport::CatmullRom;

struct Step {
    float speed, x, y, z;
};

}  // namespace

TEST(KernelNavigationGameTest, AnObjectPutOnTheMeshFromLuaWalksTheCorridor) {
    // Sleeps pass for real (and move no clock), so every paced frame lasts exactly the minimum frame time.
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    FileTesting::TempFolder folder;
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(1));
    kernel->SetBasePath(folder.Path().c_str());

    const std::vector<uint8_t> playerFile = SavedModelFile(folder.Path(), "Player", {"onInit"}, true);
    const std::vector<uint8_t> walkerFile = SavedModelFile(folder.Path(), "Walker", {"onInit", "onEnterFrame"}, true);
    ASSERT_FALSE(playerFile.empty());
    ASSERT_FALSE(walkerFile.empty());
    const std::vector<uint8_t> sceneFile = KernelTesting::SceneFile(folder.Path(), "Corridor", [](Scene* scene) {
        SceneNavigationManager& mesh = *scene->GetNavigationManager();
        for (int x = 0; x < 10; ++x) ASSERT_TRUE(mesh.AddNode(Vector3(float(x), 0.0f, 0.0f)));
        mesh.Build();
        ASSERT_NE(KernelTesting::AddObjectWithModel(scene, "Walker", Vector3(0.2f, 3.0f, 0.1f)), nullptr);
    });
    ASSERT_FALSE(sceneFile.empty());
    ASSERT_TRUE(KernelTesting::WriteAndMountPack(
        folder / "Test.kvk",
        {{"Games/Test.gam", DemoTools::GameFile("Player")},
         {"Resources/AIModels/Player.aim", playerFile},
         {"Resources/Scripts/Player_Handler_onInit.lub", Text("function Player.onInit ( )\nend\n")},
         {"Resources/AIModels/Walker.aim", walkerFile},
         {"Resources/Scripts/Walker_Handler_onInit.lub", Text(kWalkerOnInit)},
         {"Resources/Scripts/Walker_Handler_onEnterFrame.lub", Text(kWalkerOnEnterFrame)},
         {"Scenes/Corridor.scn", sceneFile}}));

    // Paced frames need the graphics device and a main render target.
    TestSupport::PinSoftwareRenderer();
    GLESHeadlessContext context;
    ASSERT_TRUE(context.Create(320, 480));
    GFXDevice* device = kernel->GetGraphicDevice();
    ASSERT_EQ(device->Init(0, 0, 320, 480, 0, 1, 0, 0, 0, 0, 0), 1);
    GFXRenderTarget* target = nullptr;
    device->GetDefaultRenderTarget(target);
    ASSERT_NE(target, nullptr);
    kernel->SetMainRenderTarget(target);

    Scene* scene = nullptr;
    Game* game = KernelTesting::StartGameOnScene("Corridor", scene);
    ASSERT_NE(game, nullptr);
    ASSERT_TRUE(game->SetMinFrameTime(0.05f));
    ASSERT_EQ(scene->GetNavigationManager()->GetNodeCount(), 10u);  // the stored mesh, as it was saved
    ASSERT_EQ(scene->GetObjectCount(), 1u);
    Object* object = scene->GetObjects().GetAt(0);

    // Frame 1 runs onInit, which puts the object on node 0 and sets the target; each later frame walks
    // (the navigation step comes first in the object's frame), then onEnterFrame reads the result.
    std::vector<Step> steps;
    {
        TestSupport::LogCapture log;
        for (int frame = 0; frame < 47; ++frame) EXPECT_TRUE(kernel->RunOneFrame());
        for (const auto& line : log.Lines()) {
            if (line.level != 'M' || line.text.rfind("walk ", 0) != 0) continue;
            std::istringstream in(line.text.substr(5));
            Step step{};
            in >> step.speed >> step.x >> step.y >> step.z;
            steps.push_back(step);
        }
    }
    ASSERT_NE(object->GetNAVController(), nullptr);
    const NAVController& walker = *object->GetNAVController();
    EXPECT_EQ(walker.GetTargetNode(), 9);
    ASSERT_EQ(steps.size(), 46u);

    // With the defaults (acceleration 1, limit 10) the speed after n frames of 0.05 s is 0.025 n: 0.5
    // after 1 s.
    EXPECT_NEAR(steps[19].speed, 0.5f, 1e-5f);
    for (size_t n = 1; n <= steps.size(); ++n) ASSERT_NEAR(steps[n - 1].speed, 0.025f * n, 1e-4f) << n;

    // Travelled after n frames: the sum of speed x dt. Three frames: early and late on the first segment
    // (the curve), and on the second (straight).
    for (size_t n : {5u, 20u, 45u}) {
        const float travelled = 0.05f * 0.025f * static_cast<float>(n * (n + 1) / 2);
        const int segment = static_cast<int>(travelled);
        const float t = travelled - static_cast<float>(segment);
        const float x = segment == 0 ? CatmullRom(0, 0, 1, 2, t) : CatmullRom(segment - 1, segment, segment + 1, segment + 2, t);
        EXPECT_NEAR(steps[n - 1].x, x, 1e-3f) << n;
        EXPECT_NEAR(steps[n - 1].y, 0.0f, 1e-6f) << n;
        EXPECT_NEAR(steps[n - 1].z, 0.0f, 1e-6f) << n;
    }
    EXPECT_LT(steps[19].x, 0.2625f);  // the first segment's curve starts slower than a straight line

    kernel->SetMainRenderTarget(nullptr);
    game->Release();
    kernel->Shutdown();
}
