// The occlusion manager's rules with a stand-in device that has queries and scripted results, and on the
// real OpenGL ES device, which has none. Occluders and the terrain's drawn nodes ask for the queries.

#include <deque>
#include <map>
#include <vector>

#include "SceneDrawingFixture.h"
#include "../Terrain/TerrainTesting.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererOcclusionManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

using namespace TextureTesting;
using namespace RenderingTesting;

namespace {

// Queries numbered from 1; each query answers the next scripted result of the object drawn in it.
struct FakeQueries {
    uint32_t next = 1;
    uint32_t created = 0, begun = 0, destroyed = 0;
    bool pending = false;
    std::map<uint32_t, uint32_t> pixels;  // query -> visible pixels of its last result
    uint32_t nextPixels = 0;
    const GFXDevice* device = nullptr;  // when set, each query notes how many draws came before it
    std::vector<uint32_t> drawsBefore;
    GFXDevice::OcclusionQueryDriver driver{Create, Destroy, Begin, End, Result, this};

    static FakeQueries& Of(void* user) { return *static_cast<FakeQueries*>(user); }
    static uint32_t Create(void* user) {
        ++Of(user).created;
        return Of(user).next++;
    }
    static void Destroy(void* user, uint32_t) { ++Of(user).destroyed; }
    static uint8_t Begin(void* user, uint32_t q) {
        ++Of(user).begun;
        if (Of(user).device) Of(user).drawsBefore.push_back(Of(user).device->DrawPrimitivesCalls);
        Of(user).pixels[q] = Of(user).nextPixels;
        return 1;
    }
    static void End(void*, uint32_t) {}
    static uint8_t Result(void* user, uint32_t q, uint32_t& pixels) {
        if (Of(user).pending) return 0;
        pixels = Of(user).pixels[q];
        return 1;
    }
};

class OcclusionTest : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        m_saved = mDevice->DeviceCaps;
        m_a = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeShape, 0);
        m_b = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeShape, 0);
    }
    void TearDown() override {
        if (m_a) m_a->Release();
        if (m_b) m_b->Release();
        if (mDevice) {
            mDevice->DeviceCaps = m_saved;
            mDevice->QueryDriver = nullptr;
        }
        SceneDrawingFixture::TearDown();
    }
    void UseFakeQueries() {
        mDevice->DeviceCaps.OcclusionQuerySupport = 1;
        mDevice->QueryDriver = &m_queries.driver;
    }
    // One frame: read last frame's results, offer the candidates, issue the queries.
    void Frame(RendererOcclusionManager& m, std::initializer_list<Object*> candidates, uint32_t visiblePixels) {
        m.ReadResults();
        m.RequestQueries();
        for (Object* o : candidates) m.AddCandidate(o);
        m_queries.nextPixels = visiblePixels;
        m.IssueQueries();
    }
    GFXDevice::Caps m_saved{};
    FakeQueries m_queries;
    Object* m_a = nullptr;
    Object* m_b = nullptr;
};

TEST_F(OcclusionTest, FourEmptyResultsInARowHideAnObjectAndOneVisibleShowsItAgain) {
    UseFakeQueries();
    {
        RendererOcclusionManager m;
        for (int frame = 0; frame < 4; ++frame) {
            Frame(m, {m_a}, 0);
            EXPECT_FALSE(m.IsHidden(m_a)) << frame;  // results are read a frame late
        }
        Frame(m, {m_a}, 0);  // the fourth result arrives
        EXPECT_TRUE(m.IsHidden(m_a));
        Frame(m, {m_a}, 25);  // reads the fifth empty result, queries a visible one
        EXPECT_TRUE(m.IsHidden(m_a));
        Frame(m, {m_a}, 0);
        EXPECT_FALSE(m.IsHidden(m_a));  // one visible result resets the count
        EXPECT_EQ(m_queries.created, 1u);  // the one query is reused every frame
        EXPECT_GE(m_queries.begun, 7u);
    }
    EXPECT_EQ(m_queries.destroyed, 1u);
}

TEST_F(OcclusionTest, AnObjectNoLongerOfferedLosesItsCount) {
    UseFakeQueries();
    RendererOcclusionManager m;
    for (int frame = 0; frame < 5; ++frame) Frame(m, {m_a, m_b}, 0);
    EXPECT_TRUE(m.IsHidden(m_a));
    EXPECT_TRUE(m.IsHidden(m_b));
    EXPECT_EQ(m.GetPoolSize(), 2u);
    Frame(m, {m_b}, 0);
    EXPECT_FALSE(m.IsHidden(m_a));
    EXPECT_TRUE(m.IsHidden(m_b));
    // A disabled manager reports nothing hidden.
    m.SetEnabled(false);
    EXPECT_FALSE(m.IsHidden(m_b));
}

TEST_F(OcclusionTest, PendingResultsRefuseNewCandidatesAndKeepTheQueries) {
    UseFakeQueries();
    RendererOcclusionManager m;
    Frame(m, {m_a}, 0);
    m_queries.pending = true;
    m.ReadResults();
    EXPECT_TRUE(m.IsWaiting());
    m.RequestQueries();
    m.AddCandidate(m_b);
    EXPECT_EQ(m.GetCandidateCount(), 0u);
    const uint32_t begun = m_queries.begun;
    m.IssueQueries();
    EXPECT_EQ(m_queries.begun, begun);
    EXPECT_EQ(m.GetQueryCount(), 1u);
    m_queries.pending = false;
    m.ReadResults();
    EXPECT_FALSE(m.IsWaiting());
    EXPECT_EQ(m.GetQueryCount(), 0u);
}

TEST_F(OcclusionTest, ResultsAreKeyedByTokenNotByAddress) {
    UseFakeQueries();
    RendererOcclusionManager m;
    for (int frame = 0; frame < 5; ++frame) Frame(m, {m_a}, 0);
    ASSERT_TRUE(m.IsHidden(m_a));
    const uint32_t token = m_a->GetToken();
    m_a->Release();
    m_a = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeShape, 0);
    EXPECT_NE(m_a->GetToken(), token);
    EXPECT_FALSE(m.IsHidden(m_a));  // a new object, even at the old address, starts unseen
}

TEST_F(OcclusionTest, OnTheRealDeviceNothingIsEverHidden) {
    RendererOcclusionManager m;
    for (int frame = 0; frame < 6; ++frame) Frame(m, {m_a}, 0);
    EXPECT_FALSE(m.IsHidden(m_a));
    EXPECT_EQ(m.GetPoolSize(), 0u);
    EXPECT_EQ(m.GetCandidateCount(), 0u);
    EXPECT_EQ(m_queries.created, 0u);
}

// The renderer offers its shapes as candidates while an occluder asks for queries, and skips a shape that
// the results hide.
class RendererOcclusionTest : public OcclusionTest {
protected:
    void SetUp() override {
        OcclusionTest::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("Occlusion", 0x336699FFu, Vector3(0, 0, 0));
        if (HasFatalFailure()) return;
        m_box = Box(Vector3(0, 0, -10), 0xFF0000FFu);
        m_occluder = Box(Vector3(3, 0, -10), 0x00FF00FFu);
        static_cast<ObjectShapeAttributes*>(m_occluder->GetAttributes(Object::kTypeShape))->GetMeshInstance()->InstanceFlags |= 0x1u;
    }
    Object* Box(const Vector3& at, GFXColor colour) {
        return Shape(SceneDrawingFixture::Box(Vector3(2, 2, 2)), Material(colour), at);
    }
    bool BoxDrawn() { return Near(ReadPixel(kWidth / 2, kHeight / 2), 0xFF, 0, 0, 8); }
    Object* m_box = nullptr;
    Object* m_occluder = nullptr;
};

TEST_F(RendererOcclusionTest, AShapeFoundHiddenFourTimesIsSkippedUntilOneResultSeesIt) {
    UseFakeQueries();
    m_queries.nextPixels = 0;
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_TRUE(m_renderer->Draw(m_scene, true));
        EXPECT_TRUE(BoxDrawn()) << frame;  // results arrive a frame late
    }
    // The box was the only candidate: the occluder asks for queries but is not queried itself.
    EXPECT_EQ(m_queries.created, 1u);
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));  // reads the fourth empty result
    EXPECT_TRUE(m_renderer->GetOcclusionManager().IsHidden(m_box));
    EXPECT_FALSE(BoxDrawn());
    m_queries.nextPixels = 40;  // a hidden shape stays a candidate
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_FALSE(BoxDrawn());
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_TRUE(BoxDrawn());
}

TEST_F(RendererOcclusionTest, TheQueriesRunAfterTheOccludersAndBeforeTheOtherShapes) {
    UseFakeQueries();
    m_queries.device = mDevice;
    const uint32_t before = mDevice->DrawPrimitivesCalls;
    ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    ASSERT_EQ(m_queries.drawsBefore.size(), 1u);
    EXPECT_EQ(m_queries.drawsBefore[0] - before, 1u);  // the occluder alone
    EXPECT_GE(mDevice->DrawPrimitivesCalls - before, 2u);
    EXPECT_TRUE(BoxDrawn());
}

TEST_F(RendererOcclusionTest, WithoutAnOccluderOrOnTheRealDeviceNothingIsHidden) {
    UseFakeQueries();
    static_cast<ObjectShapeAttributes*>(m_occluder->GetAttributes(Object::kTypeShape))->GetMeshInstance()->InstanceFlags &= ~0x1u;
    for (int frame = 0; frame < 6; ++frame) ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_EQ(m_queries.begun, 0u);  // candidates, but nobody asked for queries
    EXPECT_TRUE(BoxDrawn());
    mDevice->DeviceCaps = m_saved;
    mDevice->QueryDriver = nullptr;
    static_cast<ObjectShapeAttributes*>(m_occluder->GetAttributes(Object::kTypeShape))->GetMeshInstance()->InstanceFlags |= 0x1u;
    for (int frame = 0; frame < 6; ++frame) ASSERT_TRUE(m_renderer->Draw(m_scene, true));
    EXPECT_FALSE(m_renderer->GetOcclusionManager().IsHidden(m_box));
    EXPECT_TRUE(BoxDrawn());
}

// A red box standing in front of a flat terrain: only the ground's drawn nodes ask for queries.
class TerrainOcclusionTest : public OcclusionTest {
protected:
    void SetUp() override {
        OcclusionTest::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("GroundOcclusion", 0x336699FFu, Vector3(64, 4, 140));
        if (HasFatalFailure()) return;
        TerrainTesting::MakeGrid(*m_scene->CreateTerrain(), 4, 4, 32.0f, 5, TerrainTesting::Flat(0.0f));
        m_box = Shape(SceneDrawingFixture::Box(Vector3(2, 2, 2)), Material(0xFF0000FFu), Vector3(64, 4, 130));
    }
    bool BoxDrawn() { return Near(ReadPixel(kWidth / 2, kHeight / 2), 0xFF, 0, 0, 8); }
    Object* m_box = nullptr;
};

TEST_F(TerrainOcclusionTest, DrawnGroundAsksForQueriesSoAShapeItHidesIsSkipped) {
    UseFakeQueries();
    for (int frame = 0; frame < 4; ++frame) {
        ASSERT_TRUE(DrawFrame());
        EXPECT_TRUE(BoxDrawn()) << frame;
    }
    ASSERT_FALSE(m_scene->GetTerrain()->ChunkTree.VisibleNodes.IsEmpty());
    EXPECT_GE(m_queries.begun, 4u);
    EXPECT_EQ(m_queries.created, 1u);  // the box alone is queried, never the ground
    ASSERT_TRUE(DrawFrame());
    EXPECT_TRUE(m_renderer->GetOcclusionManager().IsHidden(m_box));
    EXPECT_FALSE(BoxDrawn());
}

TEST_F(TerrainOcclusionTest, GroundThatIsNotDrawnAsksForNothing) {
    UseFakeQueries();
    // Looking away from the terrain, at a box behind the camera's old place: the box is a candidate, the
    // ground lies behind the camera.
    m_camera->GetTransform().LookAt(Vector3(64, 4, 300), Vector3(0, 1, 0), 1.0f);
    m_box->GetTransform().SetTranslation(Vector3(64, 4, 150), kGlobalSpace);
    m_box->Update(true);
    m_box->UpdateBoundingVolumes();
    for (int frame = 0; frame < 6; ++frame) ASSERT_TRUE(DrawFrame());
    EXPECT_TRUE(BoxDrawn());
    EXPECT_EQ(m_queries.begun, 0u);
    EXPECT_FALSE(m_renderer->GetOcclusionManager().IsHidden(m_box));
}

}  // namespace
