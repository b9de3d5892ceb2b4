// The dynamics controller's life: joints across scene changes, values the physics library would stop the
// process on, the time step, copies, and the stored block.

#include "PhysicsTesting.h"

#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/LogCapture.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace EngineCore;
using namespace PhysicsTesting;
using TestSupport::VectorNear;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

class DYNControllerLifeTest : public PhysicsTest {
protected:
    static DYNController* DYN(Object* object) { return object->GetDYNController(); }
    Scene* NewScene(const char* name) { return Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString(name)); }
};

TEST_F(DYNControllerLifeTest, AHingedObjectMovedToAnotherSceneLeavesNoJointInTheOldWorld) {
    const uint32_t key = CRC32::Compute("arm");
    Object* a = AddBody(Vector3(0.0f, 0.0f, 0.0f), 0.5f);
    Object* b = AddBody(Vector3(2.0f, 0.0f, 0.0f), 0.5f);
    ASSERT_TRUE(DYN(a)->CreateHingeJoint(key, b));
    Run(3 * kFrame);
    ASSERT_NE(DYN(a)->GetJoint(key)->joint, nullptr);

    Scene* other = NewScene("Other");
    a->AddRef();
    m_scene->RemoveObject(a);
    ASSERT_TRUE(other->AddObject(a));
    a->Release();
    EXPECT_EQ(DYN(a)->GetJoint(key)->joint, nullptr);  // taken out with the old world's body
    m_scene->Release();                                  // the old world goes
    m_scene = nullptr;
    other->Update(kFrame);                               // the other end is gone: nothing is built
    EXPECT_EQ(DYN(a)->GetJoint(key)->joint, nullptr);
    EXPECT_TRUE(DYN(a)->DestroyJoint(key));
    EXPECT_TRUE(DYN(a)->CreateBallJoint(key, nullptr));
    other->Update(kFrame);
    EXPECT_NE(DYN(a)->GetJoint(key)->joint, nullptr);  // to the static world of the new scene
    other->Release();                                  // destroys a with its joint
}

TEST_F(DYNControllerLifeTest, AJointIsBuiltAgainInTheNewWorldOnceBothBodiesMoved) {
    const uint32_t key = CRC32::Compute("pair");
    Object* a = AddBody(Vector3(0.0f, 3.0f, 0.0f), 0.5f);
    Object* b = AddBody(Vector3(2.0f, 3.0f, 0.0f), 0.5f);
    ASSERT_TRUE(DYN(a)->CreateBallJoint(key, b));
    Run(3 * kFrame);
    Scene* other = NewScene("Other");
    for (Object* o : {a, b}) {
        o->AddRef();
        m_scene->RemoveObject(o);
        ASSERT_TRUE(other->AddObject(o));
        o->Release();
    }
    Run(kFrame, other);
    Run(kFrame, other);
    EXPECT_NE(DYN(a)->GetJoint(key)->joint, nullptr);
    Run(1.0f, other);
    // Joined: both fall together, two apart.
    EXPECT_NEAR((PositionOf(b) - PositionOf(a)).Length(), 2.0f, 0.05f);
    EXPECT_LT(PositionOf(a).y, 0.0f);
    other->Release();
}

TEST_F(DYNControllerLifeTest, ValuesTheLibraryWouldStopOnNeverReachIt) {
    struct Row {
        const char* name;
        std::function<void(DYNControllerLifeTest&, Object*, Object*)> act;
    };
    const Row rows[] = {
        {"mass 0", [](auto&, Object* o, Object*) { DYN(o)->SetMass(0.0f); }},
        {"mass -5", [](auto&, Object* o, Object*) { DYN(o)->SetMass(-5.0f); }},
        {"mass NaN", [](auto&, Object* o, Object*) { DYN(o)->SetMass(kNaN); }},
        {"radius 0", [](auto&, Object* o, Object*) { DYN(o)->CreateSphereBody(0.0f); }},
        {"radius NaN", [](auto&, Object* o, Object*) { DYN(o)->CreateSphereBody(kNaN); }},
        {"box with two zero edges", [](auto&, Object* o, Object*) { DYN(o)->CreateBoxBody(Vector3(0.0f, 1.0f, 0.0f)); }},
        {"velocity NaN", [](auto&, Object* o, Object*) { DYN(o)->SetLinearVelocity(Vector3(kNaN, 0.0f, 0.0f)); }},
        {"angular velocity NaN", [](auto&, Object* o, Object*) { DYN(o)->SetAngularVelocity(Vector3(0.0f, kNaN, 0.0f)); }},
        {"force NaN", [](auto&, Object* o, Object*) { DYN(o)->AddForce(Vector3(kNaN, kNaN, kNaN)); }},
        {"huge impulse", [](auto&, Object* o, Object*) { DYN(o)->AddLinearImpulse(Vector3(1e30f, 0.0f, 0.0f)); }},
        {"position 1e12", [](auto&, Object* o, Object*) { o->GetTransform().SetTranslation(Vector3(1e12f, 0.0f, 0.0f), kGlobalSpace); }},
        {"position NaN", [](auto&, Object* o, Object*) { o->GetTransform().SetTranslation(Vector3(0.0f, kNaN, 0.0f), kGlobalSpace); }},
        {"rotation zero", [](auto&, Object* o, Object*) { o->GetTransform().rotation = Quaternion(0.0f, 0.0f, 0.0f, 0.0f); }},
        {"slider between coinciding objects",
         [](auto&, Object* o, Object* p) {
             p->GetTransform().SetTranslation(o->GetTransform().GetTranslation(kGlobalSpace), kGlobalSpace);
             EXPECT_TRUE(DYN(o)->CreateSliderJoint(1, p));
         }},
        {"joint to itself", [](auto&, Object* o, Object*) { EXPECT_TRUE(DYN(o)->CreateHingeJoint(1, o)); }},
        {"zero hinge axis",
         [](auto&, Object* o, Object* p) {
             EXPECT_TRUE(DYN(o)->CreateHingeJoint(1, p));
             DYN(o)->SetHingeJointAxis(1, Vector3());
         }},
        {"parallel hinge2 axes",
         [](auto&, Object* o, Object* p) {
             EXPECT_TRUE(DYN(o)->CreateHinge2Joint(1, p));
             DYN(o)->SetHinge2JointAxis2(1, Vector3(0.0f, 2.0f, 0.0f));
         }},
        {"parallel universal axes",
         [](auto&, Object* o, Object* p) {
             EXPECT_TRUE(DYN(o)->CreateUniversalJoint(1, p));
             DYN(o)->SetUniversalJointAxis1(1, Vector3(1.0f, 0.0f, 0.0f));
         }},
        {"NaN anchor",
         [](auto&, Object* o, Object*) {
             EXPECT_TRUE(DYN(o)->CreateBallJoint(1, nullptr));
             DYN(o)->SetBallJointAnchor(1, Vector3(kNaN, 0.0f, 0.0f));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Object* body = AddBody(Vector3(0.0f, 1.0f, 0.0f), 0.5f);
        Object* partner = AddBody(Vector3(0.0f, 1.0f, 3.0f), 0.5f);
        Run(kFrame);
        row.act(*this, body, partner);
        Run(0.25f);
        m_scene->RemoveObject(body);
        m_scene->RemoveObject(partner);
    }
    // The joints with a zero or parallel axis or an anchor that is not a number were refused, once each.
    EXPECT_EQ(m_log.Count('W', 0, "Joint of object '' has no usable anchor or axes: not built"), 5u);
    EXPECT_EQ(m_log.Count('W', 0, "Joint of object '' to itself: never built"), 1u);
    // The radius of 0 or NaN and the box with two zero edges: one line each.
    EXPECT_EQ(m_log.Count('W', 0, "Dynamics body of object '' has no usable size: not built"), 3u);
}

TEST_F(DYNControllerLifeTest, AStoredMassOfZeroKeepsTheBodysPreviousMass) {
    Object* body = AddBody(Vector3(), 0.5f);
    DYN(body)->SetOption(DYNController::kOptionGravity, false);
    DYN(body)->SetLinearDamping(Vector3());
    DYN(body)->SetMass(10.0f);
    Run(kFrame);
    DYN(body)->SetMass(-5.0f);
    EXPECT_EQ(DYN(body)->GetMass(), 0.0f);
    DYN(body)->AddLinearImpulse(Vector3(0.0f, 10.0f, 0.0f));
    Run(kFrame);
    EXPECT_NEAR(DYN(body)->GetLinearVelocity().y, 1.0f, 1e-3f);  // 10 / 10
}

TEST_F(DYNControllerLifeTest, TheTimeStepStepsNothingWhenNotAboveZeroAndIsCappedPerFrame) {
    struct Row {
        float step;
        bool moves;
    };
    // A step of 1e-9 s would take 1e8 sub-steps a frame: the frame ends after its capped few.
    for (const Row& row : {Row{0.0f, false}, Row{-1.0f, false}, Row{kNaN, false}, Row{1e-9f, false},
                           Row{1.0f / 60.0f, true}}) {
        SCOPED_TRACE(row.step);
        Object* body = AddBody(Vector3(0.0f, 10.0f, 0.0f), 0.5f);
        Physics().SetTimeStep(row.step);
        Run(0.25f);
        EXPECT_EQ(PositionOf(body).y < 9.99f, row.moves);
        if (!std::isnan(row.step)) {
            EXPECT_EQ(Physics().GetTimeStep(), row.step);
        }
        m_scene->RemoveObject(body);
    }
    m_scene->Reinitialize();
    EXPECT_FLOAT_EQ(Physics().GetTimeStep(), 1.0f / 120.0f);
}

TEST_F(DYNControllerLifeTest, FramesBelowTheStepOrPausedTouchNothing) {
    Object* body = AddBody(Vector3(0.0f, 10.0f, 0.0f), 0.5f);
    Run(kFrame);
    const float y = PositionOf(body).y;
    m_scene->Update(0.001f);  // at most 0.001 s: nothing
    m_scene->Update(0.004f);  // below one step: owed for the next frame
    EXPECT_EQ(PositionOf(body).y, y);
    m_scene->SetPaused(true);
    Run(0.5f);
    EXPECT_EQ(PositionOf(body).y, y);
    m_scene->SetPaused(false);
    m_scene->Update(0.5f);  // counted as 0.1 s
    const float fallen = y - PositionOf(body).y;
    EXPECT_GT(fallen, 0.05f);
    EXPECT_LT(fallen, 0.25f);
}

TEST_F(DYNControllerLifeTest, ACopyTakesTheSettingsButNotTheJoints) {
    Object* source = AddBody(Vector3(), 0.5f);
    DYN(source)->CreateBoxBody(Vector3(1.0f, -2.0f, 3.0f));
    DYN(source)->SetMass(12.0f);
    DYN(source)->SetFriction(0.3f);
    DYN(source)->SetBounce(0.4f);
    DYN(source)->SetGuardBox(Vector3(-1.0f, -2.0f, -3.0f), Vector3(1.0f, 2.0f, 3.0f));
    DYN(source)->SetLinearVelocity(Vector3(1.0f, 0.0f, 0.0f));
    ASSERT_TRUE(DYN(source)->CreateBallJoint(7, nullptr));
    Object* copy = Factory().CreateObject(0, 0);
    copy->CopyControllers(*source);
    ASSERT_NE(copy->GetDYNController(), nullptr);
    const DYNController& c = *copy->GetDYNController();
    EXPECT_EQ(c.GetBodyKind(), DYNController::kBodyBox);
    EXPECT_EQ(c.GetBodySize(), Vector3(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(c.GetMass(), 12.0f);
    EXPECT_EQ(c.GetFriction(), 0.3f);
    EXPECT_EQ(c.GetBounce(), 0.4f);
    EXPECT_EQ(c.GetGuardBoxMin(), Vector3(-1.0f, -2.0f, -3.0f));
    EXPECT_EQ(c.GetOptions(), DYN(source)->GetOptions());
    EXPECT_EQ(c.GetLinearVelocity(), Vector3());
    EXPECT_EQ(c.GetJointCount(), 0u);
    EXPECT_EQ(c.GetDirtyBits(), 0xFFFFFFFFu);
    copy->Release();
}

TEST_F(DYNControllerLifeTest, TheStoredBlockHoldsTheSettingsFromVersion31) {
    Object* object = Factory().CreateObject(0, 0);
    ASSERT_TRUE(object->CreateDYNController());
    DYNController* dyn = object->GetDYNController();
    dyn->CreateBoxBody(Vector3(1.0f, 2.0f, 3.0f));
    dyn->SetOffset(Vector3(0.5f, 0.0f, 0.0f));
    dyn->SetOption(DYNController::kOptionDynamics, true);
    dyn->SetMass(2.0f);
    dyn->SetLinearSpeedLimit(30.0f);
    dyn->SetGuardBox(Vector3(-4.0f, -5.0f, -6.0f), Vector3(4.0f, 5.0f, 6.0f));
    const std::string block = SaveBytes([&](File& f) { EXPECT_TRUE(dyn->Save(f)); });
    TestSupport::Bytes want;
    want.u32(123).u8(2).f32(1).f32(2).f32(3).f32(0.5f).f32(0).f32(0).f32(0).f32(0).f32(0).u16(0x2A).f32(2).f32(1)
        .f32(0.00001f).f32(0).f32(0).f32(0.01f).f32(0.01f).f32(0.01f).f32(0.01f).f32(0.01f).f32(0.01f).f32(30)
        .f32(0.01f).f32(0.01f).f32(0.1f).f32(-4).f32(-5).f32(-6).f32(4).f32(5).f32(6);
    EXPECT_EQ(block, want.s);

    // The whole object chunk: the block comes back with the object (version 37), and a chunk of version 30
    // keeps the defaults.
    object->SetFlags(Object::kFlagHasDYNController, true);
    const std::string chunk = SaveBytes([&](File& f) { EXPECT_TRUE(object->Save(f)); });
    object->Release();
    Object* loaded = LoadObject(chunk);
    ASSERT_NE(loaded->GetDYNController(), nullptr);
    EXPECT_EQ(loaded->GetDYNController()->GetBodyKind(), DYNController::kBodyBox);
    EXPECT_EQ(loaded->GetDYNController()->GetLinearSpeedLimit(), 30.0f);
    EXPECT_EQ(loaded->GetDYNController()->GetOffset(), Vector3(0.5f, 0.0f, 0.0f));
    EXPECT_EQ(m_log.Count('E', 3, "Unable to create DYNController when loading object ''"), 0u);
    loaded->Release();

    TestSupport::Bytes old = ObjectTesting::ObjectBody(30, 0, 1, Object::kFlagHasDYNController,
                                                       TestSupport::Bytes().f32(100).f32(100).f32(125).f32(0.5f));
    old.str("").u32(0).raw(block);
    Object* older = LoadObject(old.s);
    ASSERT_NE(older->GetDYNController(), nullptr);
    EXPECT_EQ(older->GetDYNController()->GetBodyKind(), DYNController::kBodyNone);
    EXPECT_EQ(older->GetDYNController()->GetMass(), 75.0f);
    older->Release();
}

TEST_F(DYNControllerLifeTest, AStoredBoxWithANegativeEdgeIsRefusedBeforeTheLibrarySeesIt) {
    // Scripts make every edge positive; a stored block is taken as it is, and the library would stop the
    // process on a negative edge.
    for (const float edge : {-1.0f, -0.0f}) {
        SCOPED_TRACE(edge);
        TestSupport::Bytes block;
        block.u32(123).u8(2).f32(1).f32(1).f32(edge);
        for (int i = 0; i < 6; ++i) block.f32(0);
        block.u16(DYNController::kOptionDynamics | DYNController::kOptionCollisions | DYNController::kOptionGravity);
        block.f32(1).f32(1);
        for (int i = 0; i < 19; ++i) block.f32(0.01f);
        Object* object = Factory().CreateObject(0, 0);
        ASSERT_TRUE(object->CreateDYNController());
        File file;
        OpenBytes(file, block.s);
        ASSERT_TRUE(object->GetDYNController()->Load(file, 37));
        ASSERT_EQ(object->GetDYNController()->GetBodyKind(), DYNController::kBodyBox);
        ASSERT_TRUE(m_scene->AddObject(object));
        object->Release();
        const char* refused = "Dynamics body of object '' has no usable size: not built";
        const size_t before = m_log.Count('W', 0, refused);
        Run(0.25f);
        // -0 is no negative edge: a flat plate, which the library takes.
        EXPECT_EQ(object->GetDYNController()->GetBody() != nullptr, edge == 0.0f);
        EXPECT_EQ(m_log.Count('W', 0, refused) - before, edge < 0.0f ? 1u : 0u);
        m_scene->RemoveObject(object);
    }
}

TEST_F(DYNControllerLifeTest, ABlockWithAnUnknownBodyKindLoadsWithoutABody) {
    TestSupport::Bytes block;
    block.u32(123).u8(9);
    for (int i = 0; i < 9; ++i) block.f32(1);
    block.u16(0x2E);
    for (int i = 0; i < 21; ++i) block.f32(1);
    Object* object = Factory().CreateObject(0, 0);
    ASSERT_TRUE(object->CreateDYNController());
    File file;
    OpenBytes(file, block.s);
    EXPECT_TRUE(object->GetDYNController()->Load(file, 37));
    EXPECT_EQ(object->GetDYNController()->GetBodyKind(), DYNController::kBodyNone);
    object->Release();
}

}  // namespace

namespace {

// A pile of bodies meets the stop inside the collision pass of the step (its pairs grow with the square of the
// bodies): the sub-step whose pass a stop ended is not taken, the bodies stay where the last whole sub-step left
// them, and the next step runs whole. Before, the pass and the sub-steps ran to their end whatever was asked.
TEST_F(DYNControllerLifeTest, APileOfBodiesEndsItsStepAtAStop) {
    constexpr uint32_t kCount = 300;
    std::vector<Object*> pile;
    for (uint32_t i = 0; i < kCount; ++i) pile.push_back(AddBody(Vector3(0.0f, 0.0f, 0.0f), 1.0f));
    AIScriptWatchdog::RequestStop();
    m_scene->Update(kFrame);
    AIScriptWatchdog::ClearStop();
    uint32_t moved = 0;
    for (Object* body : pile)
        if (!(PositionOf(body) == Vector3(0.0f, 0.0f, 0.0f))) ++moved;
    EXPECT_EQ(moved, 0u);
    m_scene->Update(kFrame);
    for (Object* body : pile)
        if (!(PositionOf(body) == Vector3(0.0f, 0.0f, 0.0f))) ++moved;
    EXPECT_EQ(moved, kCount);
}

// Bodies piled at one place meet in pairs that grow with the square of their count. A pass within its budget
// (SceneDynamicsManager::kContactsAlwaysTaken, and kMaxContactsPerBody for each body) is stepped whole without a
// word, however many each body touches: 20 spheres, and 20 boxes (a pair of boxes meets in several contacts, each
// box in more than kMaxContactsPerBody in all). Past it, the pass sets aside the bodies that meet few of the others
// and takes a pair of two piled bodies while one of them has taken fewer than kMaxContactsPerBody contacts (the
// library's step is one call that nothing interrupts: a thousand spheres took 11 s and gigabytes), so its contacts
// grow with the count of bodies; every body is still told it collided, and a warning says so once for the scene.
TEST_F(DYNControllerLifeTest, APileStepsWithContactsThatGrowWithItsBodiesAndSaysSoOnce) {
    TestSupport::LogCapture log;
    const std::string warning = "The physics of scene 'Physics' met bodies piled at one place, each touching more "
                                "than 64 contacts in one step: their pairs past them touch nothing in that step";
    std::vector<Object*> pile;
    for (int i = 0; i < 20; ++i) pile.push_back(AddBody(Vector3(0.0f, 0.0f, 0.0f), 1.0f));
    Run(kFrame);
    EXPECT_EQ(log.CountContaining('W', "in one step"), 0u);
    EXPECT_GT(Physics().GetStepContactCount(), 0u);
    {
        Scene* scene = NewScene("Boxes");
        std::vector<Object*> boxes;
        for (int i = 0; i < 20; ++i) {
            boxes.push_back(AddBody(Vector3(0.0f, 0.0f, 0.0f), 1.0f, scene));
            DYN(boxes.back())->CreateBoxBody(Vector3(1.0f, 1.0f, 1.0f));
        }
        Run(kFrame, scene);
        EXPECT_EQ(log.CountContaining('W', "in one step"), 0u);
        EXPECT_GT(scene->GetDynamicsManager()->GetStepContactCount(), SceneDynamicsManager::kMaxContactsPerBody * 10);
        EXPECT_LE(scene->GetDynamicsManager()->GetStepContactCount(), SceneDynamicsManager::kContactsAlwaysTaken);
        EXPECT_EQ(scene->GetDynamicsManager()->GetStepSortRounds(), 0u);
        scene->Release();
    }
    // 300 spheres in one place: 44,850 pairs, a contact each.
    for (int i = 0; i < 280; ++i) pile.push_back(AddBody(Vector3(0.0f, 0.0f, 0.0f), 1.0f));
    Run(kFrame);
    EXPECT_GT(Physics().GetStepSortRounds(), 0u);
    EXPECT_LE(Physics().GetStepContactCount(),
              SceneDynamicsManager::kContactsAlwaysTaken + SceneDynamicsManager::kMaxContactsPerBody * pile.size());
    for (Object* body : pile) EXPECT_LE(DYN(body)->GetTimeSinceLastCollision(), Physics().GetTimeStep() * 1.01f);
    Run(2 * kFrame);
    EXPECT_EQ(log.Count('W', warning), 1u);
    EXPECT_EQ(log.CountContaining('W', "in one step"), 1u);
}

// Many bodies resting apart on a floor box each touch the floor alone (a box with four contacts), and the step
// takes every contact however many bodies there are: none falls through. Before, a sub-step took 4,096 contacts
// in all, and the boxes past them in the pass (176 of 1,200, 976 of 2,000) fell through the floor at once.
TEST_F(DYNControllerLifeTest, ManyBodiesRestingApartOnAFloorAllStayOnIt) {
    for (int count : {1200, 2000}) {
        SCOPED_TRACE(count);
        Scene* scene = NewScene("Floor");
        auto box = [&](const Vector3& at, const Vector3& size, bool dynamics) {
            Object* object = Factory().CreateObject(0, 0);
            object->GetTransform().SetTranslation(at, kGlobalSpace);
            EXPECT_TRUE(object->CreateDYNController());
            DYN(object)->CreateBoxBody(size);
            DYN(object)->SetOption(DYNController::kOptionCollisions, true);
            DYN(object)->SetOption(DYNController::kOptionDynamics, dynamics);
            EXPECT_TRUE(scene->AddObject(object));
            object->Release();
            return object;
        };
        box(Vector3(0.0f, -0.5f, 0.0f), Vector3(130.0f, 1.0f, 130.0f), false);
        std::vector<Object*> boxes;
        for (int i = 0; i < count; ++i)
            boxes.push_back(box(Vector3(-60.0f + 2.5f * static_cast<float>(i % 50), 0.5f, -60.0f + 2.5f * static_cast<float>(i / 50)),
                                Vector3(1.0f, 1.0f, 1.0f), true));
        Run(0.3f, scene);
        int fallen = 0;
        for (Object* b : boxes)
            if (PositionOf(b).y < 0.4f) ++fallen;
        EXPECT_EQ(fallen, 0);
        EXPECT_EQ(scene->GetDynamicsManager()->GetStepContactCount(), 4u * static_cast<uint32_t>(count));
        scene->Release();
    }
}

// A floor body (its dynamics off) carrying 24 pallets, each carrying 8 x 8 crates resting apart: the floor and
// each pallet meet hundreds of contacts, every crate a few, and no body is piled on another. Every body stays at
// rest where it was made, and nothing is said. Before, the pairs of two bodies that had both taken 64 contacts were
// left out past the first 4,096 of the pass: pallets sank into the floor, crates were moved off their places, and
// the pass was said to have met bodies piled at one place.
TEST_F(DYNControllerLifeTest, LoadedPalletsOnAFloorBodyStayAtRest) {
    TestSupport::LogCapture log;
    Scene* scene = NewScene("Pallets");
    auto box = [&](const Vector3& at, const Vector3& size, float mass, bool dynamics) {
        Object* object = Factory().CreateObject(0, 0);
        object->GetTransform().SetTranslation(at, kGlobalSpace);
        EXPECT_TRUE(object->CreateDYNController());
        DYN(object)->CreateBoxBody(size);
        if (mass > 0.0f) DYN(object)->SetMass(mass);
        DYN(object)->SetOption(DYNController::kOptionCollisions, true);
        DYN(object)->SetOption(DYNController::kOptionDynamics, dynamics);
        EXPECT_TRUE(scene->AddObject(object));
        object->Release();
        return object;
    };
    box(Vector3(0.0f, -0.5f, 0.0f), Vector3(130.0f, 1.0f, 130.0f), 0.0f, false);
    std::vector<Object*> pallets, crates;
    for (int p = 0; p < 24; ++p) {
        const Vector3 at(-24.0f + 8.0f * static_cast<float>(p % 6), 0.25f, -16.0f + 8.0f * static_cast<float>(p / 6));
        pallets.push_back(box(at, Vector3(6.5f, 0.5f, 6.5f), 200.0f, true));
        for (int c = 0; c < 64; ++c)
            crates.push_back(box(at + Vector3(-2.8f + 0.8f * static_cast<float>(c % 8), 0.5f,
                                              -2.8f + 0.8f * static_cast<float>(c / 8)),
                                 Vector3(0.5f, 0.5f, 0.5f), 0.0f, true));
    }
    std::vector<Vector3> made;
    for (Object* crate : crates) made.push_back(PositionOf(crate));
    Run(1.0f, scene);
    // At rest, a pallet stands 9 mm into the floor under its load, and its crates as far and 5 mm more.
    int sunk = 0, thrown = 0;
    for (Object* pallet : pallets)
        if (PositionOf(pallet).y < 0.235f) ++sunk;
    for (size_t i = 0; i < crates.size(); ++i)
        if ((PositionOf(crates[i]) - made[i]).Length() > 0.03f) ++thrown;
    EXPECT_EQ(sunk, 0);
    EXPECT_EQ(thrown, 0);
    EXPECT_EQ(log.CountContaining('W', "piled"), 0u);
    scene->Release();
}

// The library joints of a scene go together, the one made last first (before its objects leave together), and
// their entries are built again at the next step: here a body that holds the joints of many others.
TEST_F(DYNControllerLifeTest, JointsReleasedTogetherAreBuiltAgainAtTheNextStep) {
    Object* hub = AddBody(Vector3(0.0f, 0.0f, 0.0f), 0.5f);
    std::vector<Object*> others;
    for (int i = 0; i < 20; ++i) {
        others.push_back(AddBody(Vector3(2.0f + i, 0.0f, 0.0f), 0.5f));
        for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(DYN(others.back())->CreateBallJoint(CRC32::Compute(name), hub));
    }
    Run(2 * kFrame);
    for (Object* other : others)
        for (const char* name : {"a", "b", "c"}) ASSERT_NE(DYN(other)->GetJoint(CRC32::Compute(name))->joint, nullptr);
    Physics().ReleaseJoints();
    for (Object* other : others)
        for (const char* name : {"a", "b", "c"}) EXPECT_EQ(DYN(other)->GetJoint(CRC32::Compute(name))->joint, nullptr);
    Run(2 * kFrame);
    for (Object* other : others)
        for (const char* name : {"a", "b", "c"}) EXPECT_NE(DYN(other)->GetJoint(CRC32::Compute(name))->joint, nullptr);
}

}  // namespace
