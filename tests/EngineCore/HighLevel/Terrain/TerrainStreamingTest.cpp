// Node textures without a streaming address: a node other than a root has its texture file read ahead by
// the file thread and made into a texture once the bytes are in the file cache; roots load at once. A
// change of the terrains-quality option releases the textures of nodes that no longer keep their own.

#include "../../LowLevel/Graphics/TextureTesting.h"
#include "TerrainTesting.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <unistd.h>

using namespace TextureTesting;

namespace {

constexpr uint32_t kOptionTerrainsQuality = 9;

class TerrainStreamingTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        if (HasFatalFailure()) return;
        // One DXT1 block of white, 8 x 8 (two blocks a side).
        const Bytes blocks(32, 0xFF);
        WriteTexture("leaf.dds", MakeDDS(8, 8, "DXT1", 0, 1, 32, blocks));
        WriteTexture("top.dds", MakeDDS(8, 8, "DXT1", 0, 1, 32, blocks));
        camera = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
        camera->GetTransform().SetTranslation(Vector3(20, 100, 20), kGlobalSpace);
        camera->GetTransform().LookAt(Vector3(20, 0, 20), Vector3(0, 0, 1), 1.0f);
        static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera))->ComputeProjectionMatrix(1.5f, 0);
        camera->Update(true);
    }
    void TearDown() override {
        delete terrain;
        if (camera) camera->Release();
        Kernel::GetInstance()->SetOption(kOptionTerrainsQuality, 0);
        TextureFixture::TearDown();
    }
    /// A 4 x 4 grid of 10-unit chunks, flat, with its tree.
    Terrain& Grid() {
        terrain = new Terrain();
        TerrainTesting::MakeGrid(*terrain, 4, 4, 10.0f, 2, TerrainTesting::Flat(0));
        terrain->SetLODSwitchThreshold(0.0f);  // leaves only: nothing is released for a coarser node
        return *terrain;
    }
    /// The first node that is neither a root nor a leaf.
    uint32_t InnerNode() const {
        const TerrainChunkTree& tree = terrain->ChunkTree;
        for (uint32_t i = 0; i < tree.GetNodeCount(); ++i)
            if (tree.GetNode(i)->Parent != TerrainChunkTree::kNone && !tree.GetNode(i)->IsLeaf()) return i;
        return TerrainChunkTree::kNone;
    }

    Object* camera = nullptr;
    Terrain* terrain = nullptr;
};

TEST_F(TerrainStreamingTest, ANodeTextureIsReadAheadThenMadeFromTheCachedBytes) {
    TerrainChunkTree& tree = Grid().ChunkTree;
    uint32_t leaf = 0;
    while (leaf < tree.GetNodeCount() && !tree.GetNode(leaf)->IsLeaf()) ++leaf;
    ASSERT_LT(leaf, tree.GetNodeCount());
    ASSERT_NE(tree.GetNode(leaf)->Parent, TerrainChunkTree::kNone);
    tree.GetNode(leaf)->TextureNames[0] = "leaf";
    FileManager* files = Kernel::GetInstance()->GetFileManager();
    ASSERT_NE(files, nullptr);
    const String path = String(mBase.c_str()) + "Resources/Textures/leaf.dds";
    // The first call only asks the file thread for the file.
    EXPECT_FALSE(tree.LoadNodeTextures(leaf));
    EXPECT_EQ(tree.GetNode(leaf)->Textures[0], nullptr);
    EXPECT_TRUE(files->IsFileQueuedForPreload(path) || files->FindCachedFile(path));
    bool loaded = false;
    for (int i = 0; i < 5000 && !loaded; ++i) {
        files->Update();
        loaded = tree.LoadNodeTextures(leaf);
        if (!loaded) usleep(1000);
    }
    ASSERT_TRUE(loaded);
    ASSERT_NE(tree.GetNode(leaf)->Textures[0], nullptr);
    EXPECT_EQ(tree.GetNode(leaf)->Flags & TerrainChunkTree::kFailureFlags, 0u);
    EXPECT_TRUE(tree.IsNodeComplete(leaf));
    // A root loads at once; one whose file is missing is marked failed.
    const uint32_t root = tree.Roots[0];
    tree.GetNode(root)->TextureNames[0] = "top";
    tree.GetNode(root)->TextureNames[1] = "missing";
    {
        TestSupport::LogCapture quiet;
        EXPECT_TRUE(tree.LoadNodeTextures(root));
    }
    EXPECT_NE(tree.GetNode(root)->Textures[0], nullptr);
    EXPECT_EQ(tree.GetNode(root)->Flags & TerrainChunkTree::kFailureFlags, TerrainChunkTree::kFlagNormalMapFailed);
}

TEST_F(TerrainStreamingTest, LoweringTheQualityReleasesTheTexturesOfNodesThatStopHoldingThem) {
    TerrainChunkTree& tree = Grid().ChunkTree;
    const uint32_t inner = InnerNode();
    ASSERT_NE(inner, TerrainChunkTree::kNone);
    ASSERT_EQ(tree.GetNode(inner)->Level % 5, 1u);  // held only from quality 4 (every level)
    const uint32_t root = tree.Roots[0], leaf = tree.GetNode(inner)->Children[0];
    Kernel::GetInstance()->SetOption(kOptionTerrainsQuality, 4);
    terrain->Update(camera);
    EXPECT_TRUE(tree.HoldsTextures(inner));
    GFXTexture* texture = Get("top");
    ASSERT_NE(texture, nullptr);
    for (uint32_t node : {root, inner, leaf}) {
        texture->AddRef();
        tree.GetNode(node)->Textures[0] = texture;
    }
    // The same quality again changes nothing.
    terrain->Update(camera);
    EXPECT_EQ(tree.GetNode(inner)->Textures[0], texture);
    Kernel::GetInstance()->SetOption(kOptionTerrainsQuality, 0);
    terrain->Update(camera);
    EXPECT_FALSE(tree.HoldsTextures(inner));
    EXPECT_EQ(tree.GetNode(inner)->Textures[0], nullptr);
    EXPECT_EQ(tree.GetNode(root)->Textures[0], texture);
    EXPECT_EQ(tree.GetNode(leaf)->Textures[0], texture);
    // A node with a failed slot drops what it has at the next change.
    tree.GetNode(leaf)->Flags |= TerrainChunkTree::kFlagLightMapFailed;
    Kernel::GetInstance()->SetOption(kOptionTerrainsQuality, 1);
    terrain->Update(camera);
    EXPECT_EQ(tree.GetNode(leaf)->Textures[0], nullptr);
    EXPECT_EQ(tree.GetNode(root)->Textures[0], texture);
    texture->Release();
}

}  // namespace
