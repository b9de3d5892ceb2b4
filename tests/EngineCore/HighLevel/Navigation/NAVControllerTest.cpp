// The navigation controller on a real scene mesh: placing an object on a node, targets of its region, the
// path cut to a maximum length, the speed build-up, the curve through the path's nodes (Catmull-Rom in the
// ground plane, straight in height), the height offset, arrival, the occupied flags, the object's empty
// chunk block, copies and resets.

#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "support/MathExpect.h"
#include "support/NavigationTesting.h"
#include "../Object/ObjectTesting.h"

#include <cmath>
#include <vector>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

using Nav = SceneNavigationManager;
using TestSupport::CatmullRom;
using TestSupport::VectorNear;

class NAVControllerTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(String("Walk"));
        ASSERT_NE(scene, nullptr);
        walker = Add(scene);
    }
    void TearDown() override {
        scene->Release();
        ObjectTest::TearDown();
    }
    Object* Add(Scene* into) {
        Object* o = Factory().CreateObject(0, 0);
        EXPECT_TRUE(into->AddObject(o));
        o->Release();
        EXPECT_TRUE(o->CreateNAVController());
        return o;
    }
    Nav& Mesh(Scene* of = nullptr) { return *(of ? of : scene)->GetNavigationManager(); }
    NAVController& Walker() { return *walker->GetNAVController(); }
    // Nodes at the points given (y 0 unless given), built.
    void Nodes(std::initializer_list<Vector3> points, Scene* of = nullptr) {
        for (const Vector3& p : points) ASSERT_TRUE(Mesh(of).AddNode(p));
        Mesh(of).Build();
    }
    int32_t At(float x, float z, Scene* of = nullptr) { return static_cast<int32_t>(Mesh(of).FindNearestNode(Vector3(x, 0, z))); }
    Vector3 Position() { return walker->GetTransform().GetTranslation(kGlobalSpace); }
    bool Occupied(int32_t node, Scene* of = nullptr) { return (Mesh(of).GetNode(node).flags & Nav::kNodeOccupied) != 0; }

    Scene* scene = nullptr;
    Object* walker = nullptr;
};

TEST_F(NAVControllerTest, APathMaximumLengthMovesTheTargetToTheFarthestNodeWithinIt) {
    Nodes({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}, {7, 0, 0}, {8, 0, 0}});
    Walker().SetCurrentNode(At(0, 0));
    EXPECT_TRUE(Walker().SetTargetNode(At(8, 0)));
    Walker().SetPathMaxLength(5.0f);
    // A frame below 1e-6 s does nothing: no path yet.
    Walker().RunOneFrame(0.0000005f);
    EXPECT_TRUE(Walker().GetPath().IsEmpty());
    EXPECT_EQ(Walker().GetTargetNode(), At(8, 0));
    Walker().RunOneFrame(0.1f);
    EXPECT_EQ(Walker().GetTargetNode(), At(5, 0));
    EXPECT_EQ(Walker().GetPath().GetCount(), 5u);  // nodes 5 .. 1: the current node left the path
    EXPECT_EQ(Walker().GetNextNode(), At(1, 0));
    EXPECT_TRUE(Occupied(At(0, 0)));
    EXPECT_TRUE(Occupied(At(1, 0)));
    EXPECT_FALSE(Occupied(At(2, 0)));
    // Shortening it cuts the path at once, counting from the next node.
    Walker().SetPathMaxLength(2.0f);
    EXPECT_EQ(Walker().GetTargetNode(), At(3, 0));
    EXPECT_EQ(Walker().GetPath().GetCount(), 3u);
}

TEST_F(NAVControllerTest, TheObjectAcceleratesAtHalfItsAccelerationAlongTheCurve) {
    Nodes({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
    walker->GetTransform().SetTranslation(Vector3(7, 7, 7), kGlobalSpace);
    Walker().SetCurrentNode(At(0, 0));
    EXPECT_TRUE(VectorNear(Position(), Vector3(0, 0, 0), 0.0f));
    ASSERT_TRUE(Walker().SetTargetNode(At(3, 0)));
    // Frames of 0.25 s: the speed grows by 0.125 a frame; the first segment has no previous node, so its
    // curve starts with P0 = P1.
    Walker().RunOneFrame(0.25f);
    EXPECT_FLOAT_EQ(Walker().GetSpeed(), 0.125f);
    float t = 0.125f * 0.25f;
    EXPECT_FLOAT_EQ(Walker().GetProgress(), t);
    EXPECT_NEAR(Position().x, CatmullRom(0, 0, 1, 2, t), 1e-6f);
    EXPECT_EQ(Position().y, 0.0f);
    EXPECT_NEAR(Walker().GetVelocity().x, 0.125f, 1e-5f);
    EXPECT_NEAR(Walker().GetTargetDistance(), 3.0f - Position().x, 1e-5f);
    for (int frame = 2; frame <= 4; ++frame) Walker().RunOneFrame(0.25f);
    EXPECT_FLOAT_EQ(Walker().GetSpeed(), 0.5f);  // after 1 s
    t += (0.25f + 0.375f + 0.5f) * 0.25f;
    EXPECT_NEAR(Walker().GetProgress(), t, 1e-6f);
    EXPECT_NEAR(Position().x, CatmullRom(0, 0, 1, 2, t), 1e-5f);
    // The limit holds the speed.
    Walker().SetSpeedLimit(0.6f);
    Walker().RunOneFrame(0.25f);
    EXPECT_FLOAT_EQ(Walker().GetSpeed(), 0.6f);
}

TEST_F(NAVControllerTest, ACornerIsCutAlongTheCurveWhileTheHeightFollowsTheSegments) {
    // A right angle A (0,0) -> B (1,0) -> C (1,1) -> D (1,2), rising 0.6 a step to C: A and C lie too far
    // apart in height to be neighbours, so the path turns at B.
    Nodes({{0, 0, 0}, {1, 0.6f, 0}, {1, 1.2f, 1}, {1, 1.2f, 2}});
    Walker().SetCurrentNode(At(0, 0));
    ASSERT_TRUE(Walker().SetTargetNode(At(1, 2)));
    ASSERT_EQ(Walker().GetTargetNode(), At(1, 2));
    // One frame of 0.5 s at acceleration 10: speed 2.5, 1.25 units, past B into B -> C.
    Walker().SetAcceleration(10.0f);
    Walker().RunOneFrame(0.5f);
    EXPECT_EQ(Walker().GetPreviousNode(), At(0, 0));
    EXPECT_EQ(Walker().GetCurrentNode(), At(1, 0));
    EXPECT_EQ(Walker().GetNextNode(), At(1, 1));
    EXPECT_FALSE(Occupied(At(0, 0)));
    EXPECT_TRUE(Occupied(At(1, 0)));
    EXPECT_TRUE(Occupied(At(1, 1)));
    const float segment = std::sqrt(1.0f + 0.36f);  // |AB| = |BC|
    const float t = (1.25f - segment) / segment;
    EXPECT_NEAR(Walker().GetProgress(), t, 1e-5f);
    // P0 = A, P1 = B, P2 = C, P3 = D.
    const Vector3 p = Position();
    EXPECT_NEAR(p.x, CatmullRom(0, 1, 1, 1, t), 1e-5f);
    EXPECT_NEAR(p.z, CatmullRom(0, 0, 1, 2, t), 1e-5f);
    EXPECT_NEAR(p.y, 0.6f + 0.6f * t, 1e-5f);
    EXPECT_GT(p.x, 1.0f);  // the curve swings out past the corner's straight line
}

TEST_F(NAVControllerTest, ArrivalEndsTheWalkAndTheNextFrameClearsTheTarget) {
    Nodes({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    Walker().SetCurrentNode(At(0, 0));
    ASSERT_TRUE(Walker().SetTargetNode(At(2, 0)));
    Walker().SetAcceleration(20.0f);
    int frames = 0;
    while (Walker().GetCurrentNode() != At(2, 0) && frames < 100) {
        Walker().RunOneFrame(0.1f);
        ++frames;
    }
    ASSERT_LT(frames, 100);
    EXPECT_EQ(Walker().GetTargetNode(), At(2, 0));
    EXPECT_TRUE(Walker().GetPath().IsEmpty());
    EXPECT_LE((Position() - Vector3(2, 0, 0)).Length(), Walker().GetSpeed() * 0.1f);
    EXPECT_FALSE(Occupied(At(1, 0)));
    EXPECT_TRUE(Occupied(At(2, 0)));
    Walker().RunOneFrame(0.1f);
    EXPECT_EQ(Walker().GetTargetNode(), -1);
    EXPECT_EQ(Walker().GetSpeed(), 0.0f);
    EXPECT_EQ(Walker().GetTargetDistance(), 0.0f);
}

TEST_F(NAVControllerTest, TargetsMustLieInTheRegionOfTheCurrentNode) {
    Nodes({{0, 0, 0}, {1, 0, 0}, {5, 0, 0}});
    // Off the mesh the controller has no region: no node is accepted.
    EXPECT_FALSE(Walker().SetTargetNode(At(0, 0)));
    Walker().SetCurrentNode(At(0, 0));
    EXPECT_EQ(Walker().GetRegion(), Mesh().GetNode(At(0, 0)).region);
    const struct {
        int32_t node;
        bool accepted;
    } cases[] = {{At(5, 0), false}, {3, false}, {1000, false}, {-7, false}, {At(1, 0), true}};
    for (const auto& c : cases) {
        EXPECT_EQ(Walker().SetTargetNode(c.node), c.accepted) << c.node;
        EXPECT_EQ(Walker().GetTargetNode(), c.accepted ? c.node : -1) << c.node;
    }
    // The current node as target: the next frame clears it.
    EXPECT_TRUE(Walker().SetTargetNode(At(0, 0)));
    Walker().RunOneFrame(0.1f);
    EXPECT_EQ(Walker().GetTargetNode(), -1);
    // Nodes outside the mesh do not move the object.
    Walker().SetCurrentNode(99);
    EXPECT_EQ(Walker().GetCurrentNode(), At(0, 0));
}

TEST_F(NAVControllerTest, TheHeightOffsetRaisesTheObjectAtOnceAndWhileWalking) {
    Nodes({{0, 1, 0}, {1, 1, 0}, {2, 1, 0}});
    Walker().SetCurrentNode(At(0, 0));
    Walker().SetHeightOffset(2.0f);
    EXPECT_FLOAT_EQ(Position().y, 3.0f);
    Walker().SetHeightOffset(2.0f);  // unchanged: no move
    EXPECT_FLOAT_EQ(Position().y, 3.0f);
    ASSERT_TRUE(Walker().SetTargetNode(At(2, 0)));
    for (int i = 0; i < 5; ++i) Walker().RunOneFrame(0.2f);
    EXPECT_GT(Position().x, 0.0f);
    EXPECT_FLOAT_EQ(Position().y, 3.0f);
    Walker().SetHeightOffset(0.0f);
    EXPECT_FLOAT_EQ(Position().y, 1.0f);
    // Placed again, the offset is added to the node's height.
    Walker().SetHeightOffset(-0.5f);
    Walker().SetCurrentNode(At(1, 0));
    EXPECT_TRUE(VectorNear(Position(), Vector3(1, 0.5f, 0), 1e-6f));
}

TEST_F(NAVControllerTest, LeavingTheSceneFreesTheNodesOfThatSceneOnly) {
    Nodes({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
    Scene* other = Kernel::GetInstance()->GetSceneFactory()->CreateScene(String("Other"));
    ASSERT_NE(other, nullptr);
    Nodes({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, other);
    Object* stander = Add(other);
    stander->GetNAVController()->SetCurrentNode(At(0, 0, other));

    Walker().SetCurrentNode(At(0, 0));
    ASSERT_TRUE(Walker().SetTargetNode(At(2, 0)));
    Walker().SetAcceleration(5.0f);
    Walker().RunOneFrame(0.1f);
    ASSERT_TRUE(Occupied(At(0, 0)));
    ASSERT_TRUE(Occupied(At(1, 0)));
    walker->AddRef();
    ASSERT_TRUE(scene->RemoveObject(walker));
    ASSERT_TRUE(other->AddObject(walker));
    walker->Release();
    for (int32_t i = 0; i < 3; ++i) EXPECT_FALSE(Occupied(i)) << i;
    EXPECT_TRUE(Occupied(At(0, 0, other), other));
    EXPECT_EQ(Walker().GetCurrentNode(), -1);
    EXPECT_EQ(Walker().GetTargetNode(), -1);
    EXPECT_EQ(Walker().GetSpeed(), 0.0f);
    EXPECT_EQ(Walker().GetAcceleration(), 1.0f);
    EXPECT_TRUE(Walker().GetPath().IsEmpty());

    // A reinitialised scene frees its nodes too.
    other->Reinitialize();
    EXPECT_FALSE(Occupied(At(0, 0, other), other));
    EXPECT_EQ(stander->GetNAVController()->GetCurrentNode(), -1);
    other->Release();
}

TEST_F(NAVControllerTest, TheObjectChunkHoldsAnEmptyBlockAndCopiesTakeFiveSettings) {
    Walker().SetAcceleration(3.0f);
    Walker().SetSpeedLimit(4.0f);
    Walker().SetHeightOffset(0.5f);
    Walker().SetPathMaxLength(6.0f);
    Nodes({{0, 0, 0}, {1, 0, 0}});
    Walker().SetCurrentNode(At(0, 0));

    Object* copy = Factory().CreateObject(0, 0);
    copy->Copy(*walker, false);
    ASSERT_NE(copy->GetNAVController(), nullptr);
    EXPECT_EQ(copy->GetFlags() & Object::kFlagHasNAVController, uint32_t(Object::kFlagHasNAVController));
    const NAVController& c = *copy->GetNAVController();
    EXPECT_EQ(c.GetAcceleration(), 3.0f);
    EXPECT_EQ(c.GetSpeedLimit(), 4.0f);
    EXPECT_EQ(c.GetHeightOffset(), 0.5f);
    EXPECT_EQ(c.GetPathMaxLength(), 6.0f);
    EXPECT_EQ(c.GetRegion(), Walker().GetRegion());
    EXPECT_EQ(c.GetCurrentNode(), -1);  // the walk itself is not copied
    copy->Release();

    // The stored block is an empty chunk; whatever a stored one holds is skipped.
    const std::string saved = SaveBytes([&](File& f) { EXPECT_TRUE(walker->Save(f)); });
    Bytes stored;
    stored.u32(0).u8(37).u8(0).u16(0).u32(5).u32(Object::kFlagHasNAVController).f32(100).f32(100).f32(125).f32(0.5f);
    stored.u32(0x1F0002).f32(0).f32(0).f32(0).f32(0).f32(0).f32(0).f32(1).f32(1).f32(1).f32(1).f32(0).f32(0).f32(0);
    stored.str("").u32(0);
    const std::string head = stored.s;
    stored.chunk(Bytes().u32(0xDEADBEEF).u32(7));
    Object* loaded = LoadObject(stored.s);
    ASSERT_NE(loaded->GetNAVController(), nullptr);
    EXPECT_EQ(loaded->GetFlags(), uint32_t(Object::kFlagHasNAVController));
    loaded->GetTransform().flags = 0x1F0002;
    EXPECT_EQ(SaveBytes([&](File& f) { EXPECT_TRUE(loaded->Save(f)); }), head + std::string(4, '\0'));
    loaded->Release();
    EXPECT_EQ(saved.substr(saved.size() - 4), std::string(4, '\0'));
}

}  // namespace
