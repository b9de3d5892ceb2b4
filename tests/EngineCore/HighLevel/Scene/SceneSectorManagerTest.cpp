// Sectors: the numbering of sectorization and its boxes, the minimum size from a terrain, lookups with
// their tolerance, related sectors, visibility sets, the sectors chunk (written with a terrain, count 0
// without) and hostile chunks: sizes, links and set sizes that do not fit are refused.

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "../Object/ObjectTesting.h"

#include <filesystem>
#include <vector>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

// A flat terrain of square chunks in a row-major grid, at heights given per chunk.
class TestTerrain : public SceneSectorManager::TerrainOutline {
public:
    TestTerrain(float width, uint32_t across, std::vector<float> tops) : m_width(width), m_across(across), m_tops(std::move(tops)) {}
    BoundingBox GetBox() const override {
        float top = 0.0f;
        for (float t : m_tops) top = t > top ? t : top;
        const float depth = m_width / static_cast<float>(m_across) * static_cast<float>(Rows());
        return BoundingBox(Vector3(0, 0, 0), Vector3(m_width, top, depth));
    }
    uint32_t GetChunkCountX() const override { return m_across; }
    uint32_t GetChunkCount() const override { return static_cast<uint32_t>(m_tops.size()); }
    BoundingBox GetChunkBox(uint32_t chunk) const override {
        const float side = m_width / static_cast<float>(m_across);
        const float x = side * static_cast<float>(chunk % m_across), z = side * static_cast<float>(chunk / m_across);
        return BoundingBox(Vector3(x, 0, z), Vector3(x + side, m_tops[chunk], z + side));
    }

private:
    uint32_t Rows() const { return (static_cast<uint32_t>(m_tops.size()) + m_across - 1) / m_across; }
    float m_width;
    uint32_t m_across;
    std::vector<float> m_tops;
};

class SceneSectorManagerTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        m_scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Sectors"));
        m_sectors = m_scene->GetSectorManager();
        std::filesystem::create_directories(m_folder.Path() + "/Scenes");
        ASSERT_NE(m_sectors, nullptr);
    }
    void TearDown() override {
        m_sectors->SetTerrain(nullptr);
        m_scene->Release();
        for (GFXMesh* mesh : m_meshes) mesh->Release();
        ObjectTest::TearDown();
    }
    /// A shape whose global box is [lo, hi].
    Object* ShapeBox(const Vector3& lo, const Vector3& hi) {
        auto* mesh = static_cast<GFXMesh*>(Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kMesh));
        mesh->CreateSubset();
        mesh->BoxMin = (lo - hi) * 0.5f;
        mesh->BoxMax = (hi - lo) * 0.5f;
        m_meshes.push_back(mesh);
        Object* o = Factory().CreateObject(Object::kTypeShape, 0);
        static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape))->CreateMeshInstance(mesh);
        o->GetTransform().SetTranslation((lo + hi) * 0.5f, kGlobalSpace);
        EXPECT_TRUE(m_scene->AddObject(o));
        o->Release();
        return o;
    }
    /// Two shapes 64 units apart along X, sectorized into seven sectors (halves along X, then quarters: 3 above
    /// x = 16, 4 from 0 to 16, 5 from -16 to 0, 6 below -16), and a group at x along X in the scene.
    Object* QuartersAndAGroupAt(float x) {
        LoadChunk(Head(2, 0));
        ShapeBox(Vector3(-32, -1, -1), Vector3(-30, 1, 1));
        ShapeBox(Vector3(30, -1, -1), Vector3(32, 1, 1));
        EXPECT_TRUE(m_sectors->Sectorize());
        Object* group = Factory().CreateObject(Object::kTypeGroup, 0);
        group->GetTransform().SetTranslation(Vector3(x, 0, 0), kGlobalSpace);
        EXPECT_TRUE(m_scene->AddObject(group));
        group->Release();
        return group;
    }
    /// Loads a sectors chunk's content into the manager.
    void LoadChunk(const Bytes& content) {
        File file;
        OpenBytes(file, content.s);
        m_sectors->Load(file);
    }
    static Bytes Head(uint32_t maxDepth, uint32_t count) { return Bytes().u32(maxDepth).f32(16).f32(16).f32(16).u32(count); }
    static Bytes Record(uint32_t parent, uint32_t first, uint32_t second, const Bytes& pvs, const Vector3& lo,
                        const Vector3& hi, uint32_t pvsSize = 0xFFFFFFFFu) {
        Bytes b;
        b.u32(parent).u32(first).u32(second).u8(1).f32(0);
        b.u32(pvsSize == 0xFFFFFFFFu ? static_cast<uint32_t>(pvs.s.size()) : pvsSize).raw(pvs.s);
        return b.f32(lo.x).f32(lo.y).f32(lo.z).f32(hi.x).f32(hi.y).f32(hi.z);
    }
    /// Nine sectors: 0 splits X at 0 (1 above, 2 below), 1 splits Y (3, 4), 2 splits Y (5, 6), 3 splits Z
    /// (7, 8); every set is given by sets (empty for none).
    static Bytes NineSectors(const std::vector<Bytes>& sets) {
        const float e = 100.0f;
        const Vector3 boxes[9][2] = {
            {{-e, -e, -e}, {e, e, e}}, {{0, -e, -e}, {e, e, e}}, {{-e, -e, -e}, {0, e, e}},
            {{0, 0, -e}, {e, e, e}},   {{0, -e, -e}, {e, 0, e}}, {{-e, 0, -e}, {0, e, e}},
            {{-e, -e, -e}, {0, 0, e}}, {{0, 0, 0}, {e, e, e}},   {{0, 0, -e}, {e, e, 0}}};
        const uint32_t links[9][3] = {{0xFFFFFFFFu, 1, 2}, {0, 3, 4}, {0, 5, 6}, {1, 7, 8}, {1, ~0u, ~0u},
                                      {2, ~0u, ~0u}, {2, ~0u, ~0u}, {3, ~0u, ~0u}, {3, ~0u, ~0u}};
        Bytes b = Head(10, 9);
        for (int i = 0; i < 9; ++i) b.raw(Record(links[i][0], links[i][1], links[i][2], sets[i], boxes[i][0], boxes[i][1]).s);
        return b;
    }

    Scene* m_scene = nullptr;
    SceneSectorManager* m_sectors = nullptr;
    std::vector<GFXMesh*> m_meshes;
};

}  // namespace

TEST_F(SceneSectorManagerTest, SectorizationNumbersEachSubtreeBeforeTheNextSibling) {
    // A chunk without sectors sets the depth to 2; the shapes span 64 units along X.
    LoadChunk(Head(2, 0));
    EXPECT_EQ(m_sectors->GetMaxDepth(), 2u);
    EXPECT_EQ(m_sectors->GetSectorCount(), 0u);
    ShapeBox(Vector3(-32, -1, -1), Vector3(-30, 1, 1));
    ShapeBox(Vector3(30, -1, -1), Vector3(32, 1, 1));
    ASSERT_TRUE(m_sectors->Sectorize());
    EXPECT_EQ(m_log.Count('M', 0, "Scene 'Sectors' successfully sectorized (7 sectors)"), 1u);
    ASSERT_EQ(m_sectors->GetSectorCount(), 7u);
    const int32_t parents[7] = {-1, 0, 0, 1, 1, 2, 2};
    const int32_t first[7] = {1, 3, 5, -1, -1, -1, -1};
    for (uint32_t i = 0; i < 7; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(m_sectors->GetSectorAt(i).parent, parents[i]);
        EXPECT_EQ(m_sectors->GetSectorAt(i).firstChild, first[i]);
        EXPECT_EQ(m_sectors->GetSectorAt(i).secondChild, first[i] == -1 ? -1 : first[i] + 1);
    }
    // The root covers the shapes, widened to 16 on the short axes; halves along X, then quarters.
    const SceneSectorManager::Sector& root = m_sectors->GetSectorAt(0);
    EXPECT_EQ(root.boxMin.x, -32.0f);
    EXPECT_EQ(root.boxMax.x, 32.0f);
    EXPECT_EQ(root.boxMin.y, -8.0f);
    EXPECT_EQ(root.boxMax.z, 8.0f);
    EXPECT_EQ(root.splitAxis, 1);
    EXPECT_EQ(root.splitPosition, 0.0f);
    EXPECT_EQ(m_sectors->GetSectorAt(1).boxMin.x, 0.0f);   // the part at or above the split
    EXPECT_EQ(m_sectors->GetSectorAt(2).boxMax.x, 0.0f);
    EXPECT_EQ(m_sectors->GetSectorAt(3).boxMin.x, 16.0f);
    EXPECT_EQ(m_sectors->GetSectorAt(6).boxMax.x, -16.0f);
    // An object goes to the deepest sector holding it.
    Object* left = m_scene->GetObjectByID(1);
    m_sectors->UpdateObjectSector(left);
    EXPECT_EQ(left->GetSectorIndex(), 6);
}

// The scene's refresh gives every object whose bounds it made again the sector that holds them, however deep in
// its tree: here shapes one and two levels below a group that moves from one half of the scene to the other, then
// the deepest shape's box grown by its block. Before, only the refreshed roots and their own children took their
// new sectors (the shape two levels down kept the sector it had been in), and bounds made again because a block
// marked them took none, nor did the groups above them take their box.
TEST_F(SceneSectorManagerTest, EveryObjectOfATreeTakesTheSectorOfItsBoundsAtTheRefresh) {
    Object* group = QuartersAndAGroupAt(-24);
    ASSERT_EQ(m_sectors->GetSectorCount(), 7u);
    Object* child = ShapeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    Object* grandchild = ShapeBox(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    child->GetTransform().SetTranslation(Vector3(1, 0, 0), kParentSpace);
    grandchild->GetTransform().SetTranslation(Vector3(2, 0, 0), kParentSpace);
    ASSERT_TRUE(group->AddChild(child));
    child->AddAttributes(Object::kTypeGroup);
    ASSERT_TRUE(child->AddChild(grandchild));
    m_scene->RefreshAllObjects();
    for (Object* o : {group, child, grandchild}) EXPECT_EQ(o->GetSectorIndex(), 6);  // below x = -16
    group->GetTransform().SetTranslation(Vector3(20, 0, 0), kGlobalSpace);
    m_scene->RefreshAllObjects();
    for (Object* o : {group, child, grandchild}) EXPECT_EQ(o->GetSectorIndex(), 3);  // above x = 16
    // The deepest shape's box grows past x = 16 without a move (as a skeleton's joint or an emitter's particles
    // change a box): it and the groups above it take the sector that holds the box.
    m_meshes.back()->BoxMin = Vector3(-10, -1, -1);
    grandchild->SetState(Object::kStateBoundsOutOfDate, true);
    m_scene->RefreshAllObjects();
    EXPECT_EQ(grandchild->GetSectorIndex(), 1);  // 13 to 24 along x: the half above 0
    EXPECT_EQ(child->GetSectorIndex(), 1);
    EXPECT_EQ(group->GetSectorIndex(), 1);
}

// An object attached to a parent or detached from it without its pose moves, and its bounds are made at once, as
// the change is made: the object takes the sector that holds them there, whatever refreshes follow. Before, the
// refresh found the bounds of a detached object current and gave it no sector: it stayed in the one it had left
// (an attached one took its sector only because its new group was marked and the refresh made it again).
TEST_F(SceneSectorManagerTest, AnObjectMovedByANewParentTakesTheSectorOfItsBounds) {
    Object* group = QuartersAndAGroupAt(20);
    ASSERT_EQ(m_sectors->GetSectorCount(), 7u);
    // A shape at x = -24 (sector 6) goes under the group at x = 20 keeping its local pose: it lies at x = -4.
    Object* shape = ShapeBox(Vector3(-25, -1, -1), Vector3(-23, 1, 1));
    m_scene->RefreshAllObjects();
    ASSERT_EQ(shape->GetSectorIndex(), 6);
    ASSERT_TRUE(group->GetGroupAttributes()->AddChild(shape, false));
    m_scene->RefreshAllObjects();
    EXPECT_EQ(shape->GetSectorIndex(), 5);  // -16 to 0 along x
    // Moved to x = 4 under the group (x = 24, sector 3), then detached without its pose: it lies at x = 4.
    shape->GetTransform().SetTranslation(Vector3(4, 0, 0), kParentSpace);
    m_scene->RefreshAllObjects();
    ASSERT_EQ(shape->GetSectorIndex(), 3);
    ASSERT_TRUE(group->GetGroupAttributes()->RemoveChild(shape, false));
    m_scene->RefreshAllObjects();
    EXPECT_EQ(shape->GetSectorIndex(), 4);  // 0 to 16 along x
}

TEST_F(SceneSectorManagerTest, AnEmptySceneGivesThreeZeroSectorsAndIsSectorizedAtEveryLoad) {
    ASSERT_TRUE(m_sectors->Sectorize());
    ASSERT_EQ(m_sectors->GetSectorCount(), 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(m_sectors->GetSectorAt(i).boxMin.x, 0.0f);
        EXPECT_EQ(m_sectors->GetSectorAt(i).boxMax.y, 0.0f);
    }
    EXPECT_EQ(m_sectors->GetSectorAt(0).splitAxis, 0);
    ASSERT_TRUE(m_scene->Save());
    for (int round = 0; round < 2; ++round) {
        m_scene->Unload();
        EXPECT_EQ(m_sectors->GetSectorCount(), 0u);
        ASSERT_TRUE(m_scene->Load());
        EXPECT_EQ(m_sectors->GetSectorCount(), 3u);
    }
    EXPECT_EQ(m_log.Count('M', 3, "Sectorizing scene 'Sectors'"), 2u);
}

TEST_F(SceneSectorManagerTest, LookupsPreferTheFirstChildAndAllowATolerance) {
    LoadChunk(NineSectors(std::vector<Bytes>(9)));
    ASSERT_EQ(m_sectors->GetSectorCount(), 9u);
    // On the split planes the first child's subtree wins; outside the root nothing.
    EXPECT_EQ(m_sectors->FindSectorAt(Vector3(0, 0, 0)), 7);
    EXPECT_EQ(m_sectors->FindSectorAt(Vector3(-5, 5, 0)), 5);
    EXPECT_EQ(m_sectors->FindSectorAt(Vector3(5, -5, 0)), 4);
    EXPECT_EQ(m_sectors->FindSectorAt(Vector3(5, 5, -5)), 8);
    EXPECT_EQ(m_sectors->FindSectorAt(Vector3(101, 0, 0)), -1);
    // Boxes: the deepest sector that wholly holds them, within 1e-6.
    Object o;
    const struct {
        BoundingBox box;
        int32_t sector;
    } boxes[] = {
        {BoundingBox(Vector3(1, 1, 1), Vector3(2, 2, 2)), 7},
        {BoundingBox(Vector3(-5e-7f, 1, 1), Vector3(2, 2, 2)), 7},
        {BoundingBox(Vector3(-1e-5f, 1, 1), Vector3(2, 2, 2)), 0},
        {BoundingBox(Vector3(1, -1, 1), Vector3(2, 2, 2)), 1},
        {BoundingBox(Vector3(-99, -99, -99), Vector3(-1, -1, 99)), 6},
        {BoundingBox(Vector3(-99, -99, -99), Vector3(-1, -1, 101)), -1},
    };
    for (const auto& row : boxes) {
        m_sectors->UpdateObjectSector(&o, &row.box);
        EXPECT_EQ(o.GetSectorIndex(), row.sector) << row.box.min.x << " " << row.box.max.z;
    }
    // Ancestry.
    EXPECT_FALSE(m_sectors->AreSectorsRelated(1, 2));
    EXPECT_FALSE(m_sectors->AreSectorsRelated(7, 4));
    EXPECT_TRUE(m_sectors->AreSectorsRelated(7, 0));
    EXPECT_TRUE(m_sectors->AreSectorsRelated(1, 8));
    EXPECT_TRUE(m_sectors->AreSectorsRelated(-1, 5));
    EXPECT_TRUE(m_sectors->AreSectorsRelated(6, -1));
    // Without sectors an object keeps its index.
    m_sectors->Reset();
    o.SetSectorIndex(4);
    m_sectors->UpdateObjectSector(&o);
    EXPECT_EQ(o.GetSectorIndex(), 4);
    EXPECT_EQ(m_sectors->FindSectorAt(Vector3(0, 0, 0)), -1);
}

TEST_F(SceneSectorManagerTest, VisibilitySetsHoldOneBitPerSectorLeastSignificantFirst) {
    SceneSectorPVS pvs;
    EXPECT_FALSE(pvs.Create(7));
    EXPECT_TRUE(pvs.IsEmpty());
    ASSERT_TRUE(pvs.Create(9));
    EXPECT_EQ(pvs.GetSize(), 2u);
    EXPECT_EQ(pvs.GetBytes()[0], 0xFF);
    EXPECT_EQ(pvs.GetBytes()[1], 0xFF);
    pvs.Free();

    // Sector 2 is seen from sectors 0 and 8 only; sector 1 from all.
    std::vector<Bytes> sets(9);
    sets[1] = Bytes().u8(0xFF).u8(0x01);
    sets[2] = Bytes().u8(0x01).u8(0x01);
    LoadChunk(NineSectors(sets));
    ASSERT_EQ(m_sectors->GetSectorCount(), 9u);
    EXPECT_TRUE(m_sectors->IsSectorVisibleFrom(2, 0));
    EXPECT_TRUE(m_sectors->IsSectorVisibleFrom(2, 8));
    EXPECT_FALSE(m_sectors->IsSectorVisibleFrom(2, 7));
    EXPECT_FALSE(m_sectors->IsSectorVisibleFrom(2, 1));
    EXPECT_TRUE(m_sectors->IsSectorVisibleFrom(1, 7));
    EXPECT_TRUE(m_sectors->IsSectorVisibleFrom(3, 7));  // no set: seen from everywhere
    EXPECT_TRUE(m_sectors->IsSectorVisibleFrom(-1, 7));
    EXPECT_TRUE(m_sectors->IsSectorVisibleFrom(2, -1));
}

TEST_F(SceneSectorManagerTest, ATerrainSetsTheMinimumSizeSplitsAcrossTheGroundAndIsSaved) {
    // 1,000 units wide in 10 chunks: sectors no narrower than 100 across, 16 high.
    TestTerrain ten(1000.0f, 10, std::vector<float>(10, 40.0f));
    m_sectors->SetTerrain(&ten);
    ASSERT_TRUE(m_sectors->Sectorize());
    EXPECT_EQ(m_sectors->GetMinSectorSize().x, 100.0f);
    EXPECT_EQ(m_sectors->GetMinSectorSize().y, 16.0f);
    EXPECT_EQ(m_sectors->GetMinSectorSize().z, 100.0f);
    for (uint32_t i = 0; i < m_sectors->GetSectorCount(); ++i) EXPECT_NE(m_sectors->GetSectorAt(i).splitAxis, 2) << i;
    TestTerrain hundred(1000.0f, 100, std::vector<float>(100, 40.0f));
    m_sectors->SetTerrain(&hundred);
    ASSERT_TRUE(m_sectors->Sectorize());
    EXPECT_EQ(m_sectors->GetMinSectorSize().x, 16.0f);

    // One chunk 64 units square, 100 high: it cannot be halved across the ground, so the height splits at
    // the chunk's top (the box reaches 10 % beyond the terrain's height at both ends).
    TestTerrain one(64.0f, 1, {100.0f});
    m_sectors->SetTerrain(&one);
    ASSERT_TRUE(m_sectors->Sectorize());
    bool heightSplit = false;
    for (uint32_t i = 0; i < m_sectors->GetSectorCount(); ++i) {
        const SceneSectorManager::Sector& s = m_sectors->GetSectorAt(i);
        if (s.splitAxis == 2) {
            heightSplit = true;
            EXPECT_EQ(s.splitPosition, 100.0f);
        }
    }
    EXPECT_TRUE(heightSplit);
    EXPECT_EQ(m_sectors->GetSectorAt(0).boxMax.y, 110.0f);
    EXPECT_EQ(m_sectors->GetSectorAt(0).boxMin.y, -10.0f);

    // With a terrain the tree is saved, and loads back as it was written.
    const std::string saved = SaveBytes([&](File& f) { m_sectors->Save(f); });
    const uint32_t count = m_sectors->GetSectorCount();
    m_sectors->Reset();
    File file;
    OpenBytes(file, saved);
    m_sectors->Load(file);
    EXPECT_EQ(m_sectors->GetSectorCount(), count);
    EXPECT_EQ(SaveBytes([&](File& f) { m_sectors->Save(f); }), saved);
    // Without one it is not.
    m_sectors->SetTerrain(nullptr);
    EXPECT_EQ(SaveBytes([&](File& f) { m_sectors->Save(f); }), Bytes().u32(10).f32(64).f32(16).f32(64).u32(0).s);
}

TEST_F(SceneSectorManagerTest, HostileChunksAreRefusedBeforeAnythingIsAllocatedOrWalked) {
    const Vector3 lo(-1, -1, -1), hi(1, 1, 1);
    const Bytes noSet;
    // A count the chunk cannot hold.
    LoadChunk(Head(10, 0x10000000u).raw(Record(~0u, ~0u, ~0u, noSet, lo, hi).s));
    EXPECT_EQ(m_sectors->GetSectorCount(), 0u);
    EXPECT_EQ(m_log.Count('E', 3, "Bad sector count 268435456"), 1u);
    // Links that point out of the tree, back up, or at themselves: the tree is dropped.
    const uint32_t badLinks[][3] = {{~0u, 1, 9}, {~0u, 0, 0}, {5, ~0u, ~0u}, {~0u, 1, 2}};
    for (const auto& links : badLinks) {
        Bytes chunk = Head(10, 3).raw(Record(links[0], links[1], links[2], noSet, lo, hi).s);
        chunk.raw(Record(1, ~0u, ~0u, noSet, lo, hi).s).raw(Record(0, ~0u, ~0u, noSet, lo, hi).s);
        LoadChunk(chunk);
        EXPECT_EQ(m_sectors->GetSectorCount(), 0u) << links[1] << " " << links[2];
    }
    // A set of the wrong size is passed over, the next record read in step.
    std::vector<Bytes> sets(9);
    sets[0] = Bytes().u8(0).u8(0).u8(0).u8(0).u8(0);
    sets[2] = Bytes().u8(0);
    LoadChunk(NineSectors(sets));
    ASSERT_EQ(m_sectors->GetSectorCount(), 9u);
    EXPECT_TRUE(m_sectors->GetSectorAt(0).pvs.IsEmpty());
    EXPECT_TRUE(m_sectors->GetSectorAt(2).pvs.IsEmpty());
    EXPECT_EQ(m_sectors->GetSectorAt(8).boxMax.x, 100.0f);
    // A set size running past the chunk, and a set in a tree of 7 sectors or fewer.
    LoadChunk(Head(10, 1).raw(Record(~0u, ~0u, ~0u, noSet, lo, hi, 0xFFFFFF00u).s));
    EXPECT_EQ(m_sectors->GetSectorCount(), 0u);
    LoadChunk(Head(10, 1).raw(Record(~0u, ~0u, ~0u, Bytes().u8(0), lo, hi).s));
    ASSERT_EQ(m_sectors->GetSectorCount(), 1u);
    EXPECT_TRUE(m_sectors->GetSectorAt(0).pvs.IsEmpty());
    EXPECT_EQ(m_sectors->GetSectorAt(0).boxMax.y, 1.0f);
    // A record cut short.
    m_sectors->Reset();
    const std::string whole = NineSectors(std::vector<Bytes>(9)).s;
    LoadChunk(Bytes().raw(whole.substr(0, whole.size() - 3)));
    EXPECT_EQ(m_sectors->GetSectorCount(), 0u);
    // A huge depth builds no deeper than the cap.
    LoadChunk(Head(0xFFFFFFFFu, 0));
    ShapeBox(Vector3(-1e6f, -1e6f, -1e6f), Vector3(1e6f, 1e6f, 1e6f));
    ASSERT_TRUE(m_sectors->Sectorize());
    EXPECT_LE(m_sectors->GetSectorCount(), (2u << SceneSectorManager::kMaxSectorizeDepth) - 1);
    EXPECT_EQ(m_sectors->GetMaxDepth(), 0xFFFFFFFFu);
}
