// The scene package's terrain functions: heights and normals inside the terrain (its bounds included),
// nil or straight up outside it and without a terrain, the texture status, the level-of-detail threshold,
// the vegetation-layer setters, the terrain chunk ray, and the streaming base of setCurrentUserScene.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "support/ScriptPackageFixture.h"

using namespace EngineCore;

namespace {

// Runs terrain functions of the scene script package against a scene registered as the script
// global s, then checks both what the scripts return and what they change in the C++ Terrain. The
// scene starts with no terrain; a test that needs one calls MakeTerrain first, which builds a
// sloped chunk small enough for every expected value to be worked out by hand. The returned
// reference lets a test read back the fields a script call has set.
class TerrainScriptTest : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("Land"));
        ASSERT_NE(scene, nullptr);
        SetHandle("s", Handle::kScene, scene);
    }
    void TearDown() override {
        // A fatal assertion in SetUp skips the test body but not this function, so scene can still
        // be null here.
        if (scene) scene->Release();
        ScriptPackageFixture::TearDown();
    }
    /// One 10-unit chunk of 3 samples from the origin whose height is x + 2z; collision flag set.
    Terrain& MakeTerrain() {
        Terrain* terrain = scene->CreateTerrain();
        uint32_t index = 0;
        EXPECT_TRUE(terrain->AddChunk(index));
        TerrainChunk& chunk = terrain->Chunks[0];
        EXPECT_TRUE(chunk.HeightField.Resize(3));
        // The row along Z is the first argument. With 5 units between samples, ix = 1 and iz = 2
        // is the point (5, 10), of height 5 + 20 = 25.
        for (uint32_t ix = 0; ix < 3; ++ix)
            for (uint32_t iz = 0; iz < 3; ++iz) chunk.HeightField.SetHeight(iz, ix, 5.0f * ix + 10.0f * iz);
        chunk.HeightField.Spacing = 5;  // world units between samples
        // The slope depends on both the heights and the spacing, so the normals come after both.
        chunk.HeightField.ComputeNormals(false);
        chunk.BoundsMin = Vector3(0, 0, 0);
        // The top is the height at the far corner: 10 + 2 * 10 = 30.
        chunk.BoundsMax = Vector3(10, 30, 10);
        chunk.Object->GetTransform().SetTranslation(Vector3(5, 0, 5), kGlobalSpace);
        chunk.Object->Update(true);
        terrain->Flags = Terrain::kFlagCollision;
        terrain->RecomputeBounds();
        terrain->ChunkTree.Build(terrain);
        uint32_t layer = 0;
        EXPECT_TRUE(terrain->AddVegetationLayer(layer));
        scene->GetDynamicsManager()->RebuildTerrainGeoms();
        return *terrain;
    }
    Scene* scene = nullptr;
};

TEST_F(TerrainScriptTest, WithoutATerrainTheQueriesAnswerNeutrally) {
    EXPECT_EQ(Results("scene.getTerrainHeight(s, 1, 1)"), "nil");
    EXPECT_EQ(Results("scene.getTerrainNormal(s, 1, 1)"), "0,1,0");
    EXPECT_EQ(Results("scene.getTerrainStatus(s)"), "-1");
    EXPECT_EQ(Results("scene.getFirstHitTerrainChunk(s, 5, 50, 5, 0, -1, 0, 100)"), "nil,0,0");
    // With no terrain to change, the setters must still let the script run to its end.
    EXPECT_TRUE(Run("scene.setTerrainLODSwitchThreshold(s, 2) scene.setTerrainVegetationLayerVisible(s, 0, false)"));
}

TEST_F(TerrainScriptTest, HeightsAndNormalsInsideTheBoundsAndNilBeyond) {
    MakeTerrain();
    // Halfway between the samples 10 and 15 on the row z = 5, so this also covers interpolation.
    EXPECT_NEAR(Number("scene.getTerrainHeight(s, 2.5, 5)"), 12.5, 1e-4);
    EXPECT_NEAR(Number("scene.getTerrainHeight(s, 10, 0)"), 10.0, 1e-4);  // on BoundsMax.x
    EXPECT_EQ(Results("scene.getTerrainHeight(s, 10.0001, 0)"), "nil");
    EXPECT_EQ(Results("scene.getTerrainHeight(s, 5, -0.0001)"), "nil");
    const Vector3 n = Triple("scene.getTerrainNormal(s, 5, 5)");
    // Rising 1 a unit along X and 2 along Z: (-1, 1, -2) / sqrt(6), to within the bytes.
    EXPECT_NEAR(n.x, -0.408f, 0.02f);
    EXPECT_NEAR(n.y, 0.408f, 0.02f);
    EXPECT_NEAR(n.z, -0.816f, 0.02f);
    EXPECT_EQ(Results("scene.getTerrainNormal(s, 11, 5)"), "0,1,0");
    EXPECT_EQ(Results("scene.getTerrainStatus(s)"), "1");
}

TEST_F(TerrainScriptTest, SettersReachTheTerrainAndIgnoreLayersPastTheEnd) {
    Terrain& terrain = MakeTerrain();
    EXPECT_TRUE(Run("scene.setTerrainLODSwitchThreshold(s, 0.25)"));
    EXPECT_EQ(terrain.LODSwitchThreshold, 0.25f);
    // The chunk tree holds its own threshold, which must follow the terrain's.
    EXPECT_EQ(terrain.ChunkTree.LODSwitchThreshold, 0.25f);
    EXPECT_TRUE(Run("scene.setTerrainVegetationLayerVisible(s, 0, false)"));
    EXPECT_EQ(terrain.VegetationLayers[0].Flags, TerrainVegetationLayer::kFlagHidden);
    // MakeTerrain adds one layer, so index 1 is just past the end. Layer 0 staying hidden shows
    // that the index is not clamped to the last layer.
    EXPECT_TRUE(Run("scene.setTerrainVegetationLayerVisible(s, 1, true)"));
    EXPECT_EQ(terrain.VegetationLayers[0].Flags, TerrainVegetationLayer::kFlagHidden);
    EXPECT_TRUE(Run("scene.setTerrainVegetationLayerVisible(s, 0, true)"));
    EXPECT_EQ(terrain.VegetationLayers[0].Flags, 0);
    EXPECT_TRUE(Run("scene.setTerrainVegetationLayerMaxVisibleInstances(s, 0, 3.7)"));
    // The fraction is cut off: 3.7 gives 3, not 4.
    EXPECT_EQ(terrain.VegetationLayers[0].MaxVisibleInstances, 3u);
    EXPECT_TRUE(Run("scene.setTerrainVegetationLayerMaxVisibleInstances(s, 1, 9)"));
    EXPECT_EQ(terrain.VegetationLayers[0].MaxVisibleInstances, 3u);
}

TEST_F(TerrainScriptTest, TheChunkRayNamesTheChunkWithinItsLength) {
    MakeTerrain();
    // Straight down from 50 above (5, 5), where the surface is at 5 + 10 = 15.
    const auto hit = Call("scene.getFirstHitTerrainChunk(s, 5, 50, 5, 0, -1, 0, 100)");
    ASSERT_EQ(hit.size(), 3u);
    // Chunk 0 is a valid hit, so a script must recognise a miss by nil and not by 0.
    EXPECT_EQ(hit[0].number, 0.0);
    EXPECT_NEAR(hit[1].number, 35.0, 1e-3);
    // A length of 20 ends at height 30, 15 units above the surface.
    EXPECT_EQ(Results("scene.getFirstHitTerrainChunk(s, 5, 50, 5, 0, -1, 0, 20)"), "nil,0,0");
}

}  // namespace
