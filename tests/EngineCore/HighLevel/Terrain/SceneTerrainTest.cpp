// A scene's terrain: written into and read from the scene file's terrain chunk; a damaged terrain block
// leaves the scene without a terrain but loaded, with the chunks after it read as usual.

#include "TerrainTesting.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <filesystem>

using namespace TerrainTesting;

namespace {

class SceneTerrainTest : public TerrainTest {
protected:
    void SetUp() override {
        TerrainTest::SetUp();
        std::filesystem::create_directories(Path("Scenes"));
    }
    Scene* Get(const char* name) { return Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString(name)); }
};

TEST_F(SceneTerrainTest, ASceneSavesAndLoadsItsTerrain) {
    Scene* scene = Get("Land");
    Terrain* terrain = scene->CreateTerrain();
    ASSERT_NE(terrain, nullptr);
    EXPECT_EQ(terrain->GetScene(), scene);
    MakeGrid(*terrain, 2, 2, 10.0f, 3, [](float x, float z) { return x + z; });
    terrain->Flags = Terrain::kFlagCollision;
    ASSERT_TRUE(scene->Save());
    scene->Unload();
    EXPECT_EQ(scene->GetTerrain(), nullptr);
    ASSERT_TRUE(scene->Load());
    ASSERT_NE(scene->GetTerrain(), nullptr);
    EXPECT_EQ(scene->GetTerrain()->Chunks.GetCount(), 4u);
    EXPECT_EQ(scene->GetTerrain()->Flags, Terrain::kFlagCollision);
    float h = 0;
    ASSERT_TRUE(scene->GetTerrain()->GetHeight(12.5f, 5.0f, h));
    EXPECT_NEAR(h, 17.5f, 0.011f);
    EXPECT_EQ(Count('M', 3, "Terrain loaded (4 chunks, 5 nodes, 2 levels)"), 1u);
    // The references the scene reports include the terrain's unless it is skipped.
    scene->GetTerrain()->Chunks[0].TextureNames[0] = "mud";
    scene->GetTerrain()->ChunkTree.GetNode(1)->TextureNames[0] = "mud";
    Array<ResourceRef, 0> refs;
    EXPECT_TRUE(scene->SearchReferencedResources(Object::kTypeAll, Resource::kTexture, refs, false, false));
    EXPECT_EQ(refs.GetCount(), 1u);
    Array<ResourceRef, 0> skipped;
    EXPECT_FALSE(scene->SearchReferencedResources(Object::kTypeAll, Resource::kTexture, skipped, false, true));
    scene->Release();
}

TEST_F(SceneTerrainTest, ADamagedTerrainBlockCostsTheTerrainNotTheScene) {
    Scene* scene = Get("Broken");
    MakeGrid(*scene->CreateTerrain(), 2, 1, 10.0f, 2, Flat(0));
    ASSERT_TRUE(scene->Save());
    // A flat terrain writes the same block again: find it in the scene file.
    const std::string block = SaveBlock(*scene->GetTerrain());
    scene->Unload();
    const auto saved = FileTesting::ReadBytes(Path("Scenes/Broken.scn"));
    std::string bytes(saved.begin(), saved.end());
    const size_t at = bytes.find(block);
    ASSERT_NE(at, std::string::npos);
    // The chunk sub-chunk (after the version byte) claims more than the block holds.
    const uint32_t huge = 0x7FFFFFF0u;
    std::memcpy(&bytes[at + 1], &huge, 4);
    // Under another name: the file layer keeps what it wrote in its cache.
    FileTesting::WriteBytes(Path("Scenes/Damaged.scn"), std::vector<uint8_t>(bytes.begin(), bytes.end()));
    scene->Release();
    Scene* damaged = Get("Damaged");
    ASSERT_TRUE(damaged->Load());
    EXPECT_EQ(damaged->GetTerrain(), nullptr);
    EXPECT_EQ(Count('E', 3, "Scene 'Damaged': the terrain block is damaged; the scene has no terrain"), 1u);
    EXPECT_EQ(Count('E', 3, "Scene 'Damaged': the file ends early"), 0u);
    damaged->Release();
}

}  // namespace
