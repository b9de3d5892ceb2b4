// The terrain pass on the headless GL device: a terrain seen from above its surface fills the picture
// below the horizon with the terrain material's colour, the sky keeps the background, and a terrain
// whose nodes are all behind the camera draws nothing.

#include "../../LowLevel/Graphics/TextureTesting.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"

using namespace TextureTesting;

namespace {

class TerrainRenderingTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        if (HasFatalFailure()) return;
        Kernel* kernel = Kernel::GetInstance();
        m_scene = kernel->GetSceneFactory()->GetScene(ConstString("Land"));
        ASSERT_NE(m_scene, nullptr);
        m_scene->GetSettings().backgroundColor = 0x336699FFu;
        m_scene->GetSettings().ambientColor = 0x000000FFu;
        m_camera = kernel->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
        ASSERT_TRUE(m_scene->AddObject(m_camera));
        m_camera->Release();
        m_scene->SetActiveCamera(m_camera);
        m_renderer = kernel->GetMainRenderer();
        // A 4 x 4 grid of 32-unit chunks, flat at 0, meshes of 16 cells a side.
        Terrain* terrain = m_scene->CreateTerrain();
        for (uint32_t row = 0; row < 4; ++row) {
            for (uint32_t column = 0; column < 4; ++column) {
                uint32_t index = 0;
                ASSERT_TRUE(terrain->AddChunk(index));
                TerrainChunk& chunk = terrain->Chunks[index];
                ASSERT_TRUE(chunk.HeightField.Resize(5));
                chunk.BoundsMin = Vector3(32.0f * column, 0, 32.0f * row);
                chunk.BoundsMax = Vector3(32.0f * column + 32, 0, 32.0f * row + 32);
                chunk.Object->GetTransform().SetTranslation(Vector3(32.0f * column + 16, 0, 32.0f * row + 16), kGlobalSpace);
                chunk.Object->Update(true);
            }
        }
        terrain->MeshResolution = 16;
        terrain->EmissiveColor = 0x00C000FFu;
        terrain->AmbientColor = terrain->DiffuseColor = terrain->SpecularColor = 0x000000FFu;
        terrain->RecomputeBounds();
        terrain->ChunkTree.Build(terrain);
    }
    void TearDown() override {
        if (m_scene) m_scene->Release();
        TextureFixture::TearDown();
    }
    void Look(const Vector3& at, const Vector3& target) {
        m_camera->GetTransform().SetTranslation(at, kGlobalSpace);
        m_camera->GetTransform().LookAt(target, Vector3(0, 1, 0), 1.0f);
    }

    Scene* m_scene = nullptr;
    Object* m_camera = nullptr;
    Renderer* m_renderer = nullptr;
};

TEST_F(TerrainRenderingTest, TheGroundFillsThePictureBelowTheHorizon) {
    Look(Vector3(64, 10, 140), Vector3(64, 10, 0));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    const TestSupport::Pixel ground = ReadPixel(kWidth / 2, 10);  // rows counted from the bottom
    EXPECT_GT(ground.g, 120) << int(ground.r) << " " << int(ground.g) << " " << int(ground.b);
    EXPECT_LT(ground.r, 20);
    EXPECT_LT(ground.b, 20);
    EXPECT_TRUE(Near(ReadPixel(kWidth / 2, kHeight - 10), 0x33, 0x66, 0x99, 1));
    EXPECT_FALSE(m_scene->GetTerrain()->ChunkTree.VisibleNodes.IsEmpty());
}

TEST_F(TerrainRenderingTest, NothingIsDrawnBehindTheCamera) {
    Look(Vector3(64, 10, 140), Vector3(64, 10, 300));
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_TRUE(Near(ReadPixel(kWidth / 2, 10), 0x33, 0x66, 0x99, 1));
}

}  // namespace
