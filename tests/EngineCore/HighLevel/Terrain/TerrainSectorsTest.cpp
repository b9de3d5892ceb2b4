// A terrain scene's sectors: sectorization sizes its sectors by the terrain's chunk width and splits
// heights at the chunk tops; the tree is saved with the scene and read back without a new sectorization;
// the chunk-tree nodes' objects are filed under the sectors that hold their boxes; and the vegetation of a
// chunk whose sector cannot see the camera's sector is not listed.

#include "TerrainTesting.h"

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"

#include <cstring>
#include <filesystem>

using namespace TerrainTesting;

namespace {

class TerrainSectorsTest : public TerrainTest {
protected:
    void SetUp() override {
        TerrainTest::SetUp();
        std::filesystem::create_directories(Path("Scenes"));
    }
    Scene* Get(const char* name) { return Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString(name)); }
    /// Two 40-unit chunks along X: the first flat at 0, the second rising from 0 to 50 along X.
    static float Slope(float x, float) { return x > 40.0f ? (x - 40.0f) * 1.25f : 0.0f; }
    static bool Holds(const SceneSectorManager::Sector& s, const Vector3& lo, const Vector3& hi) {
        const float e = 1e-6f;
        return lo.x + e >= s.boxMin.x && lo.y + e >= s.boxMin.y && lo.z + e >= s.boxMin.z && hi.x - e <= s.boxMax.x &&
               hi.y - e <= s.boxMax.y && hi.z - e <= s.boxMax.z;
    }
};

TEST_F(TerrainSectorsTest, ATerrainSceneIsSectorizedAlongItsChunksAndKeepsItsTree) {
    Scene* scene = Get("Hills");
    MakeGrid(*scene->CreateTerrain(), 2, 1, 40.0f, 5, Slope);
    ASSERT_TRUE(scene->Save());
    scene->Unload();
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(Count('M', 3, "Sectorizing scene 'Hills'"), 1u);
    const SceneSectorManager* sectors = scene->GetSectorManager();
    ASSERT_NE(sectors->GetTerrain(), nullptr);
    // The chunk width (80 / 2) is the smallest sector size across the ground.
    EXPECT_EQ(sectors->GetMinSectorSize().x, 40.0f);
    EXPECT_EQ(sectors->GetMinSectorSize().y, 16.0f);
    EXPECT_EQ(sectors->GetMinSectorSize().z, 40.0f);
    // The root spans the terrain with a tenth of its height above and below; it is halved across the
    // ground first, then each half at the top of the chunk it holds.
    const SceneSectorManager::Sector& root = sectors->GetSectorAt(0);
    EXPECT_NEAR(root.boxMin.y, -5.0f, 0.011f);
    EXPECT_NEAR(root.boxMax.y, 55.0f, 0.011f);
    EXPECT_EQ(root.splitAxis, 1);
    EXPECT_EQ(root.splitPosition, 40.0f);
    EXPECT_EQ(sectors->GetSectorAt(1).splitAxis, 2);  // the rising chunk, at or above the split
    EXPECT_NEAR(sectors->GetSectorAt(1).splitPosition, 50.0f, 0.011f);
    EXPECT_EQ(sectors->GetSectorAt(root.secondChild).splitAxis, 2);
    EXPECT_EQ(sectors->GetSectorAt(root.secondChild).splitPosition, 0.0f);  // the flat one's top

    // Every node's object lies in a sector that holds the node's box; the leaves below the root's halves.
    const Terrain* terrain = scene->GetTerrain();
    const uint32_t count = sectors->GetSectorCount();
    for (uint32_t i = 0; i < terrain->ChunkTree.GetNodeCount(); ++i) {
        SCOPED_TRACE(i);
        const TerrainChunkTree::Node* node = terrain->ChunkTree.GetNode(i);
        const int32_t sector = node->Object->GetSectorIndex();
        ASSERT_GE(sector, 0);
        ASSERT_LT(static_cast<uint32_t>(sector), count);
        EXPECT_TRUE(Holds(sectors->GetSectorAt(static_cast<uint32_t>(sector)), node->BoundsMin, node->BoundsMax));
        if (node->IsLeaf()) {
            const int32_t half = node->Chunk == 1 ? 1 : root.secondChild;
            EXPECT_TRUE(sectors->AreSectorsRelated(half, sector));
            EXPECT_NE(sector, half);
        } else {
            EXPECT_EQ(sector, 0);
        }
    }

    // Saved with its terrain, the tree comes back as it was, without a new sectorization.
    const uint32_t before = count;
    ASSERT_TRUE(scene->Save());
    scene->Unload();
    EXPECT_EQ(sectors->GetSectorCount(), 0u);
    EXPECT_EQ(sectors->GetTerrain(), nullptr);
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(Count('M', 3, "Sectorizing scene 'Hills'"), 1u);
    EXPECT_EQ(sectors->GetSectorCount(), before);
    EXPECT_NEAR(sectors->GetSectorAt(1).splitPosition, 50.0f, 0.011f);
    EXPECT_GE(scene->GetTerrain()->Chunks[0].Object->GetSectorIndex(), 0);
    scene->Release();
}

TEST_F(TerrainSectorsTest, ADamagedTerrainLeavesTheSectorsWithoutOne) {
    Scene* scene = Get("Bare");
    scene->CreateTerrain();
    EXPECT_NE(scene->GetSectorManager()->GetTerrain(), nullptr);
    scene->DestroyTerrain();
    EXPECT_EQ(scene->GetSectorManager()->GetTerrain(), nullptr);
    // Sectorizing without it takes the shapes' box (none here): three zero sectors.
    ASSERT_TRUE(scene->GetSectorManager()->Sectorize());
    EXPECT_EQ(scene->GetSectorManager()->GetSectorCount(), 3u);
    scene->Release();
}

TEST_F(TerrainSectorsTest, VegetationOfAChunkWhoseSectorCannotSeeTheCameraIsNotListed) {
    Scene* scene = Get("Meadow");
    Terrain* terrain = scene->CreateTerrain();
    MakeGrid(*terrain, 1, 1, 100.0f, 2, Flat(0));
    uint32_t layer = 0;
    ASSERT_TRUE(terrain->AddVegetationLayer(layer));
    terrain->VegetationLayers[0].ViewDistance = 200.0f;
    ASSERT_TRUE(terrain->Chunks[0].Vegetation.AddEmpty(0));
    auto& anchors = terrain->Chunks[0].Vegetation.Get(0)->Anchors;
    TerrainChunk::EntityAnchor& a = anchors[anchors.AddEmpty(1, true)];
    a.Position = Vector3(0, 1, 0);
    a.Color = 0x102030FFu;

    Object* camera = Factory().CreateObject(Object::kTypeCamera, 0);
    camera->GetTransform().SetTranslation(Vector3(50, 10, 150), kGlobalSpace);
    camera->GetTransform().LookAt(Vector3(50, 0, 0), Vector3(0, 1, 0), 1.0f);
    static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera))->ComputeProjectionMatrix(1.5f, 0);
    camera->Update(true);

    struct Case {
        uint8_t sevenSeesLow;  // bit 5: sector 5 (the camera's)
        uint32_t listed;
    };
    for (const Case& c : {Case{0xFF, 1u}, Case{static_cast<uint8_t>(0xFF & ~0x20), 0u}}) {
        SCOPED_TRACE(c.sevenSeesLow);
        File file;
        OpenBytes(file, NineSectors(c.sevenSeesLow));
        ASSERT_TRUE(scene->GetSectorManager()->Load(file));
        terrain->UpdateObjectSectors();
        EXPECT_EQ(terrain->Chunks[0].Object->GetSectorIndex(), 7);
        EXPECT_EQ(scene->GetSectorManager()->FindSectorAt(Vector3(50, 10, 150)), 5);
        terrain->Update(camera);
        EXPECT_EQ(terrain->VegetationLayers[0].VisibleInstances.GetCount(), c.listed);
    }
    camera->Release();
    scene->Release();
}

}  // namespace
