// The chunk tree's per-camera step: the level of detail chooses roots, leaves or what lies between and
// releases what a coarser node replaces; node meshes with their grid and skirts; texture streaming through
// the download cache with its status ranges, borrowed textures with their offsets and scales, and roots
// that fail to load.

#include "TerrainTesting.h"

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

#include <cstring>
#include <map>

using namespace TerrainTesting;

namespace {

class ChunkTreeUpdateTest : public TerrainTest {
protected:
    void SetUp() override {
        TerrainTest::SetUp();
        camera = Factory().CreateObject(Object::kTypeCamera, 0);
        Place(Vector3(10, 100, 10), Vector3(10, 0, 10));
    }
    void TearDown() override {
        Kernel::GetInstance()->SetCacheGetFileStatusCallback(nullptr, nullptr);
        Kernel::GetInstance()->SetCacheAddFileCallback(nullptr, nullptr);
        camera->Release();
        TerrainTest::TearDown();
    }
    void Place(const Vector3& at, const Vector3& target) {
        camera->GetTransform().SetTranslation(at, kGlobalSpace);
        camera->GetTransform().LookAt(target, Vector3(0, 0, 1), 1.0f);
        auto* lens = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
        lens->ComputeProjectionMatrix(1.5f, 0.0f);
        camera->Update(true);
    }
    static GFXMesh* MeshOf(const TerrainChunkTree::Node* node) {
        auto* shape = static_cast<ObjectShapeAttributes*>(node->Object->GetAttributes(Object::kTypeShape));
        return shape && shape->GetMeshInstance() ? shape->GetMeshInstance()->GetMesh() : nullptr;
    }
    static std::vector<uint32_t> Chosen(const Terrain& t) {
        std::vector<uint32_t> nodes;
        for (uint32_t i = 0; i < t.ChunkTree.VisibleNodes.GetCount(); ++i) nodes.push_back(t.ChunkTree.VisibleNodes[i].Node);
        std::sort(nodes.begin(), nodes.end());
        return nodes;
    }
    static float Status(const String& path, void* user) {
        auto* self = static_cast<ChunkTreeUpdateTest*>(user);
        self->asked.push_back(path.GetBuffer());
        auto it = self->statuses.find(path.GetBuffer());
        return it == self->statuses.end() ? -1.0f : it->second;
    }
    static void Add(const String& path, const String& uri, const String&, uint32_t, void* user) {
        static_cast<ChunkTreeUpdateTest*>(user)->added.push_back(std::string(path.GetBuffer()) + " " + uri.GetBuffer());
    }

    Object* camera = nullptr;
    std::map<std::string, float> statuses;
    std::vector<std::string> asked, added;
};

TEST_F(ChunkTreeUpdateTest, TheThresholdChoosesRootsLeavesOrTheLevelBetween) {
    Terrain t;
    MakeGrid(t, 2, 2, 10.0f, 3, Flat(0));
    t.SetLODSwitchThreshold(2.0f);  // no node is that large on screen: the roots stand
    t.Update(camera);
    EXPECT_EQ(Chosen(t), (std::vector<uint32_t>{0}));
    t.SetLODSwitchThreshold(0.0f);  // every node passes: the leaves
    t.Update(camera);
    EXPECT_EQ(Chosen(t), (std::vector<uint32_t>{1, 2, 3, 4}));
    for (uint32_t leaf = 1; leaf <= 4; ++leaf) {
        EXPECT_EQ(t.ChunkTree.GetNode(leaf)->Flags & TerrainChunkTree::kFlagGeometryDirty, 0u);
        EXPECT_NE(MeshOf(t.ChunkTree.GetNode(leaf)), nullptr);
    }
    // From 100 above, the root (diagonal 28) passes 0.25 and the leaves (14) do not: the root is drawn
    // whole and the leaves lose their meshes.
    t.SetLODSwitchThreshold(0.25f);
    t.Update(camera);
    EXPECT_EQ(Chosen(t), (std::vector<uint32_t>{0}));
    for (uint32_t leaf = 1; leaf <= 4; ++leaf) {
        EXPECT_NE(t.ChunkTree.GetNode(leaf)->Flags & TerrainChunkTree::kFlagGeometryDirty, 0u);
        EXPECT_EQ(MeshOf(t.ChunkTree.GetNode(leaf)), nullptr);
    }
    EXPECT_NE(MeshOf(t.ChunkTree.GetNode(0)), nullptr);
    EXPECT_EQ(t.GetStatus(), 1.0f);  // nothing to load
    // Entries in the frustum first: looking away, every entry is outside.
    Place(Vector3(10, 100, 10), Vector3(10, 200, 10));
    t.SetLODSwitchThreshold(0.0f);
    t.Update(camera);
    ASSERT_EQ(t.ChunkTree.VisibleNodes.GetCount(), 4u);
    EXPECT_EQ(t.ChunkTree.VisibleNodes[0].InFrustum, 0);
}

TEST_F(ChunkTreeUpdateTest, ANodeMeshHasItsGridAndSkirts) {
    Terrain t;
    MakeGrid(t, 2, 1, 64.0f, 5, [](float x, float) { return x < 64.0f ? 3.0f : 0.0f; });
    ASSERT_EQ(t.MeshResolution, 32);
    const uint32_t leaf = 0;  // two roots that are leaves; chunk 0 has heights 3, the terrain floor 0
    ASSERT_EQ(t.ChunkTree.GetNode(leaf)->Chunk, 0u);
    t.ChunkTree.BuildNodeGeometry(leaf);
    GFXMesh* mesh = MeshOf(t.ChunkTree.GetNode(leaf));
    ASSERT_NE(mesh, nullptr);
    GFXMeshSubset* subset = mesh->GetSubset(0);
    ASSERT_NE(subset, nullptr);
    ASSERT_EQ(subset->VertexBuffer->VertexCount, 1221u);
    ASSERT_EQ(subset->IndexBuffer->IndexCount, 6912u);
    auto* shape = static_cast<ObjectShapeAttributes*>(t.ChunkTree.GetNode(leaf)->Object->GetAttributes(Object::kTypeShape));
    EXPECT_EQ(shape->GetMeshInstance()->InstanceFlags & 0x1, 0x1u);  // an occluder
    ASSERT_TRUE(subset->VertexBuffer->Lock(1, 0, 0, 0));
    auto vertex = [&](uint32_t i) {
        float f[8];
        std::memcpy(f, subset->VertexBuffer->LockedData + size_t(i) * subset->VertexBuffer->Stride, sizeof(f));
        return std::vector<float>(f, f + 8);
    };
    // Cell size 2, grid from -32; grid vertex (j, i) at N j + i; u along Z, v along X.
    EXPECT_EQ(vertex(0), (std::vector<float>{-32, 3, -32, 0, 1, 0, 0, 0}));
    const std::vector<float> far = vertex(33 * 32 + 1);
    EXPECT_EQ(far[0], 32.0f);
    EXPECT_EQ(far[2], -30.0f);
    EXPECT_FLOAT_EQ(far[6], 1.0f / 32);
    EXPECT_FLOAT_EQ(far[7], 1.0f);
    // Skirts hang 10 below their edge, but never below the terrain's lowest point.
    EXPECT_EQ(vertex(33 * 33 + 4)[1], 0.0f);
    subset->VertexBuffer->Unlock();
    // Resolutions with no cell size or past 16-bit indices build nothing; the flag is cleared anyway.
    for (uint8_t r : {0, 254}) {
        Terrain other;
        MakeGrid(other, 1, 1, 10.0f, 2, Flat(0));
        other.MeshResolution = r;
        other.ChunkTree.BuildNodeGeometry(0);
        EXPECT_EQ(MeshOf(other.ChunkTree.GetNode(0)), nullptr) << int(r);
        EXPECT_EQ(other.ChunkTree.GetNode(0)->Flags & TerrainChunkTree::kFlagGeometryDirty, 0u) << int(r);
    }
}

TEST_F(ChunkTreeUpdateTest, DownloadsFollowTheCacheStatus) {
    Kernel::GetInstance()->SetCacheGetFileStatusCallback(&Status, this);
    Kernel::GetInstance()->SetCacheAddFileCallback(&Add, this);
    Terrain t;
    MakeGrid(t, 2, 2, 10.0f, 2, Flat(0), false);
    t.Chunks[0].TextureNames[0] = "grass";
    t.ChunkTree.Build(&t);
    t.SetStreamingURL(String("http://example.invalid/game"));
    t.SetLODSwitchThreshold(0.0f);
    const std::string path = "Resources/Textures/grass.dds";
    // Unknown to the cache (-1): asked for once.
    t.Update(camera);
    EXPECT_EQ(added, (std::vector<std::string>{path + " http://example.invalid/game/Resources/Textures/grass.dds"}));
    EXPECT_EQ(t.ChunkTree.PendingDownload, String("grass.dds"));
    EXPECT_FLOAT_EQ(t.GetStatus(), 0.75f);
    // Under way (0.5): waited for.
    statuses[path] = 0.5f;
    t.Update(camera);
    EXPECT_EQ(added.size(), 1u);
    EXPECT_EQ(t.ChunkTree.PendingDownload, String("grass.dds"));
    EXPECT_FLOAT_EQ(t.GetStatus(), 0.75f);
    // In the cache (1.0): taken, and counted as loaded even though no texture could be made of it.
    statuses[path] = 1.0f;
    t.Update(camera);
    EXPECT_EQ(t.ChunkTree.PendingDownload, String());
    EXPECT_FLOAT_EQ(t.GetStatus(), 1.0f);
    EXPECT_EQ(t.ChunkTree.GetNode(1)->Flags & TerrainChunkTree::kFailureFlags, 0u);
    // A download that fails (below 0 after the request) marks the slot failed and frees the pending name.
    statuses.erase(path);
    t.Update(camera);  // requested again
    ASSERT_EQ(t.ChunkTree.PendingDownload, String("grass.dds"));
    statuses[path] = -2.0f;
    t.Update(camera);
    EXPECT_EQ(t.ChunkTree.PendingDownload, String());
    EXPECT_EQ(t.ChunkTree.GetNode(1)->Flags & TerrainChunkTree::kFailureFlags, TerrainChunkTree::kFlagColorMapFailed);
    const size_t requests = added.size();
    t.Update(camera);  // a failed slot is not tried again, nor counted as missing
    EXPECT_EQ(added.size(), requests);
    EXPECT_FLOAT_EQ(t.GetStatus(), 1.0f);
}

TEST_F(ChunkTreeUpdateTest, IncompleteNodesBorrowTheirAncestorsTexturesByQuarter) {
    Terrain t;
    MakeGrid(t, 2, 2, 10.0f, 2, Flat(0), false);
    for (uint32_t c = 0; c < 4; ++c) t.Chunks[c].TextureNames[0] = "leaf";
    t.ChunkTree.Build(&t);
    t.SetLODSwitchThreshold(0.0f);
    t.Update(camera);
    // The root holds no names, so it is complete: every leaf borrows it by its quarter.
    // Offset u, v, then scale u, v, by chunk.
    std::map<uint32_t, std::vector<float>> mapping;
    for (uint32_t i = 0; i < t.ChunkTree.VisibleNodes.GetCount(); ++i) {
        const auto& e = t.ChunkTree.VisibleNodes[i];
        mapping[t.ChunkTree.GetNode(e.Node)->Chunk] = {e.TextureOffset.x, e.TextureOffset.y, e.TextureScale.x,
                                                       e.TextureScale.y};
    }
    ASSERT_EQ(mapping.size(), 4u);
    EXPECT_EQ(mapping[0], (std::vector<float>{0, 0, 0.5f, 0.5f}));
    EXPECT_EQ(mapping[3], (std::vector<float>{0.5f, 0.5f, 0.5f, 0.5f}));
    EXPECT_EQ(mapping[1], (std::vector<float>{0, 0.5f, 0.5f, 0.5f}));  // u along Z, v along X
    // A root whose texture cannot be loaded is marked failed when it is asked for.
    t.ChunkTree.GetNode(0)->TextureNames[0] = "missing";
    EXPECT_FALSE(t.ChunkTree.LoadNodeTextures(0));
    EXPECT_EQ(t.ChunkTree.GetNode(0)->Flags & TerrainChunkTree::kFailureFlags, TerrainChunkTree::kFlagColorMapFailed);
    // The holding rule: quality 0 keeps textures at roots and leaves only (and every fifth level).
    EXPECT_TRUE(t.ChunkTree.HoldsTextures(0));
    EXPECT_TRUE(t.ChunkTree.HoldsTextures(1));
}

}  // namespace
