// Sensors in a game from a pack: a scene file holds two objects whose sphere sensors overlap, each with
// the AI model "Ball" whose Lua handler onSensorCollision logs what it receives. The game, scene, model
// and script are read from the pack; every frame of the overlap tells each object its own sensor ID, the
// other object and the other's sensor ID.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "KernelTesting.h"
#include "support/FileTesting.h"
#include "support/LittleEndianBytes.h"
#include "support/LogCapture.h"
#include "tools/PackWriter/PackWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

const char kHandler[] =
    "function Ball.onSensorCollision ( nOwnID, hOther, nOtherID )\n"
    "    log.message ( \"hit \" .. nOwnID .. \" \" .. object.getHashCode ( hOther ) .. \" \" .. nOtherID )\n"
    "end\n";

// An object of the scene with one sphere sensor (id, radius 1) at x and the model "Ball".
void AddBall(Scene* scene, AIModel* model, float x, uint8_t id) {
    Object* ball = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeSensor, 0);
    auto* sensors = static_cast<ObjectSensorAttributes*>(ball->GetAttributes(Object::kTypeSensor));
    uint32_t index = 0;
    ASSERT_TRUE(sensors->AddSensor(index));
    sensors->SetSensorIDAt(index, id);
    ball->GetTransform().SetTranslation(Vector3(x, 0, 0), kGlobalSpace);
    ASSERT_TRUE(ball->CreateAIController());
    ASSERT_NE(ball->GetAIController()->AddModel(model), nullptr);
    ASSERT_TRUE(scene->AddObject(ball));
    ball->Release();
}

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

}  // namespace

TEST(KernelSensorGameTest, OverlappingSensorsTellBothObjectsEveryFrame) {
    FileTesting::TempFolder folder;
    Kernel* kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel->Init(1));
    ResourceFactory* resources = kernel->GetResourceFactory();
    kernel->SetBasePath(folder.Path().c_str());

    // The model and the scene, written by the engine's own Save under a scratch data folder.
    std::filesystem::create_directories(folder / "Resources/AIModels");
    std::filesystem::create_directories(folder / "Scenes");
    {
        AIModel* ball = static_cast<AIModel*>(resources->CreateNamedResource(Resource::kAIModel, String("Ball"), true));
        ASSERT_NE(ball, nullptr);
        ball->GetHandlers().AddEmpty(String("onSensorCollision"));
        ASSERT_TRUE(ball->Save());
        Scene* arena = kernel->GetSceneFactory()->CreateScene(String("Arena"));
        ASSERT_NE(arena, nullptr);
        AddBall(arena, ball, 0.0f, 3);
        AddBall(arena, ball, 1.5f, 7);
        ASSERT_TRUE(arena->Save());
        arena->Release();
        ball->Release();
    }
    const std::vector<uint8_t> modelFile = FileTesting::ReadBytes(folder / "Resources/AIModels/Ball.aim");
    const std::vector<uint8_t> sceneFile = FileTesting::ReadBytes(folder / "Scenes/Arena.scn");
    ASSERT_FALSE(modelFile.empty());
    ASSERT_FALSE(sceneFile.empty());
    std::filesystem::remove_all(folder / "Resources");
    std::filesystem::remove_all(folder / "Scenes");

    // "Games/Test.gam": no user AI, the scene "Arena".
    TestSupport::Bytes game;
    game.str("RbX").u8(11).u32(0).str("").str("").u32(1).str("Arena").u32(0).u32(0).u32(0).u32(4).u32(0).u32(2);
    game.u8(0).u8(0).u32(0);
    PackTools::PackWriter writer;
    ASSERT_TRUE(writer.AddEntry("Games/Test.gam", Bytes(game.s)));
    ASSERT_TRUE(writer.AddEntry("Resources/AIModels/Ball.aim", modelFile));
    ASSERT_TRUE(writer.AddEntry("Resources/Scripts/Ball_Handler_onSensorCollision.lub", Bytes(kHandler)));
    ASSERT_TRUE(writer.AddEntry("Scenes/Arena.scn", sceneFile));
    const std::string packPath = folder / "Test.kvk";
    ASSERT_TRUE(writer.WriteToFile(packPath));

    ASSERT_TRUE(KernelTesting::MountPack(packPath));

    std::vector<std::vector<std::string>> frames;
    {
        TestSupport::LogCapture log;
        Game* loaded = kernel->GetGameFactory()->LoadGame(String("Test"));
        ASSERT_NE(loaded, nullptr);
        ASSERT_TRUE(loaded->Restart());
        Scene* arena = loaded->GetSceneByID(CRC32::Compute("Arena"));
        ASSERT_NE(arena, nullptr);
        ASSERT_TRUE(arena->Load());
        ASSERT_EQ(arena->GetObjectCount(), 2u);
        loaded->SetCurrentUserScene(arena);
        for (int frame = 0; frame < 4; ++frame) {
            log.Clear();
            EXPECT_TRUE(kernel->RunOneFrame());
            std::vector<std::string> hits;
            for (const auto& line : log.Lines())
                if (line.level == 'M' && line.text.rfind("hit ", 0) == 0) hits.push_back(line.text);
            std::sort(hits.begin(), hits.end());
            frames.push_back(hits);
        }
        // Paused, the scene reports nothing more: what the last frame queued still arrives once.
        arena->SetPaused(true);
        log.Clear();
        EXPECT_TRUE(kernel->RunOneFrame());
        log.Clear();
        EXPECT_TRUE(kernel->RunOneFrame());
        size_t pausedHits = 0;
        for (const auto& line : log.Lines()) pausedHits += line.text.rfind("hit ", 0) == 0;
        EXPECT_EQ(pausedHits, 0u);
        loaded->Release();
    }

    // The pass of each frame is delivered at the next frame's dispatch.
    const std::vector<std::string> both = {"hit 3 2 7", "hit 7 1 3"};
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_TRUE(frames[0].empty());
    for (int frame = 1; frame < 4; ++frame) EXPECT_EQ(frames[frame], both) << "frame " << frame;
    kernel->Shutdown();
}
