// The dynamics controller on the real physics library: deferred changes, the fixed step, impulses and
// forces, damping, speed limit and guard box, contact mixing, joints, scene changes, values the library
// would stop on, and the stored block.

#include "PhysicsTesting.h"

#include "EngineCore/LowLevel/Core/CRC32.h"

#include <cmath>
#include <limits>

using namespace EngineCore;
using namespace PhysicsTesting;
using TestSupport::VectorNear;

namespace {

class DYNControllerTest : public PhysicsTest {
protected:
    /// A body in free space: no gravity, no damping.
    Object* AddFreeBody(const Vector3& position, float radius = 0.5f) {
        Object* object = AddBody(position, radius);
        DYN(object)->SetOption(DYNController::kOptionGravity, false);
        DYN(object)->SetLinearDamping(Vector3());
        DYN(object)->SetAngularDamping(Vector3());
        return object;
    }
    static DYNController* DYN(Object* object) { return object->GetDYNController(); }
    /// A floor: a wide box body that does not move (dynamics off) but collides.
    Object* AddFloorBody(float top) {
        Object* floor = AddBody(Vector3(0.0f, top - 0.5f, 0.0f), 1.0f);
        DYN(floor)->CreateBoxBody(Vector3(40.0f, 1.0f, 40.0f));
        DYN(floor)->SetOption(DYNController::kOptionDynamics, false);
        return floor;
    }
};

TEST_F(DYNControllerTest, ASphereDroppedOnAColliderBoxRestsOnItsTop) {
    AddCollider(BoxMesh(Vector3(5.0f, 0.5f, 5.0f)), Vector3(0.0f, -0.5f, 0.0f));  // top at y = 0
    for (float radius : {0.25f, 0.5f, 1.0f}) {
        Object* ball = AddBody(Vector3(radius * 4.0f, 3.0f, 0.0f), radius);
        Run(3.0f);
        const Vector3 at = PositionOf(ball);
        EXPECT_NEAR(at.y, radius, 0.01f) << "radius " << radius;
        EXPECT_NEAR(at.x, radius * 4.0f, 0.01f);
        m_scene->RemoveObject(ball);
    }
}

TEST_F(DYNControllerTest, ANewBodyMovesOnlyWithDynamicsAndCollidesOnlyWithCollisions) {
    AddCollider(BoxMesh(Vector3(5.0f, 0.5f, 5.0f)), Vector3(0.0f, -0.5f, 0.0f));
    Object* ball = Factory().CreateObject(0, 0);
    ball->GetTransform().SetTranslation(Vector3(0.0f, 2.0f, 0.0f), kGlobalSpace);
    ASSERT_TRUE(ball->CreateDYNController());
    ball->GetDYNController()->CreateSphereBody(0.5f);
    ASSERT_TRUE(m_scene->AddObject(ball));
    ball->Release();
    Run(1.0f);
    EXPECT_TRUE(VectorNear(PositionOf(ball), Vector3(0.0f, 2.0f, 0.0f), 1e-5f));  // no dynamics: it stays
    EXPECT_TRUE(ball->GetDYNController()->HasOption(DYNController::kOptionIdle));

    ball->GetDYNController()->SetOption(DYNController::kOptionDynamics, true);
    Run(1.0f);
    EXPECT_LT(PositionOf(ball).y, -1.0f);  // moves, and falls through: it does not collide yet

    ball->GetTransform().SetTranslation(Vector3(0.0f, 2.0f, 0.0f), kGlobalSpace);
    ball->GetDYNController()->SetLinearVelocity(Vector3());
    ball->GetDYNController()->SetOption(DYNController::kOptionCollisions, true);
    Run(2.0f);
    EXPECT_NEAR(PositionOf(ball).y, 0.5f, 0.01f);
}

TEST_F(DYNControllerTest, AnImpulseActsForOneSubStepAndAForceForOneFrame) {
    Object* body = AddFreeBody(Vector3());
    DYNController* dyn = DYN(body);
    Run(kFrame);  // builds the body
    // Two impulses in one frame act once, summed: 20 / 75 in one sub-step (a force of 2400 for 1/120 s).
    dyn->AddLinearImpulse(Vector3(0.0f, 10.0f, 0.0f));
    dyn->AddLinearImpulse(Vector3(0.0f, 10.0f, 0.0f));
    Run(kFrame);
    EXPECT_NEAR(dyn->GetLinearVelocity().y, 20.0f / 75.0f, 1e-3f);
    Run(kFrame);
    EXPECT_NEAR(dyn->GetLinearVelocity().y, 20.0f / 75.0f, 1e-3f);  // spent
    // A force acts in each sub-step of its frame only: 75 * 2 sub-steps of 1/120 s gives 1.
    dyn->AddForce(Vector3(75.0f, 0.0f, 0.0f));
    Run(kFrame);
    EXPECT_NEAR(dyn->GetLinearVelocity().x, 1.0f / 60.0f, 1e-4f);
    Run(kFrame);
    EXPECT_NEAR(dyn->GetLinearVelocity().x, 1.0f / 60.0f, 1e-4f);
}

TEST_F(DYNControllerTest, DampingAndTheSpeedLimitSlowTheBody) {
    struct Row {
        const char* name;
        Vector3 damping;
        float limit;
        float speedAfter;  // after 1/60 s starting at 20 along x
        float tolerance;
    };
    const Row rows[] = {
        {"no damping, no limit", Vector3(), 9999.0f, 20.0f, 1e-3f},
        {"damping 200 stops it in one sub-step", Vector3(200.0f, 200.0f, 200.0f), 9999.0f, 0.0f, 1e-6f},
        {"damping 6 per second", Vector3(6.0f, 6.0f, 6.0f), 9999.0f, 20.0f * 0.95f * 0.95f, 1e-2f},
        {"limit 5 with damping", Vector3(0.01f, 0.01f, 0.01f), 5.0f, 5.0f * (1.0f - 0.01f / 120.0f), 1e-3f},
    };
    for (const Row& row : rows) {
        Object* body = AddFreeBody(Vector3());
        DYN(body)->SetLinearDamping(row.damping);
        DYN(body)->SetLinearSpeedLimit(row.limit);
        DYN(body)->SetLinearVelocity(Vector3(20.0f, 0.0f, 0.0f));
        Run(kFrame);
        EXPECT_NEAR(DYN(body)->GetLinearVelocity().Length(), row.speedAfter, row.tolerance) << row.name;
        m_scene->RemoveObject(body);
    }
}

TEST_F(DYNControllerTest, ABodyPushedPastTheGuardBoxStopsOnItsFace) {
    Object* body = AddFreeBody(Vector3());
    DYNController* dyn = DYN(body);
    dyn->SetGuardBox(Vector3(-1.0f, -10.0f, -10.0f), Vector3(1.0f, 10.0f, 10.0f));
    dyn->SetOption(DYNController::kOptionGuardBox, true);
    dyn->SetLinearVelocity(Vector3(5.0f, 0.5f, 0.0f));
    Run(1.0f);
    EXPECT_NEAR(PositionOf(body).x, 1.0f, 1e-3f);
    EXPECT_NEAR(PositionOf(body).y, 0.5f, 0.02f);
    EXPECT_NEAR(dyn->GetLinearVelocity().x, 0.0f, 1e-5f);
    EXPECT_NEAR(dyn->GetLinearVelocity().y, 0.5f, 1e-4f);
}

TEST_F(DYNControllerTest, ContactsMixTheSmallerFrictionAndTheLargerBounce) {
    // A box sliding on a floor body: the slide length shows the friction used.
    auto slide = [&](float own, float floor) {
        Object* ground = AddFloorBody(0.0f);
        DYN(ground)->SetFriction(floor);
        Object* box = AddBody(Vector3(0.0f, 0.5f, 0.0f), 0.5f);
        DYN(box)->CreateBoxBody(Vector3(1.0f, 1.0f, 1.0f));
        DYN(box)->SetOption(DYNController::kOptionRotations, false);
        DYN(box)->SetFriction(own);
        DYN(box)->SetLinearVelocity(Vector3(3.0f, 0.0f, 0.0f));
        Run(2.0f);
        const float x = PositionOf(box).x;
        m_scene->RemoveObject(box);
        m_scene->RemoveObject(ground);
        return x;
    };
    // A sphere dropped on the floor body: the speed it rebounds at shows the bounce used.
    auto rebound = [&](float own, float floor) {
        Object* ground = AddFloorBody(0.0f);
        DYN(ground)->SetBounce(floor);
        Object* ball = AddBody(Vector3(0.0f, 2.5f, 0.0f), 0.5f);
        DYN(ball)->SetBounce(own);
        DYN(ball)->SetLinearDamping(Vector3());
        float top = 0.0f;
        bool fell = false;
        for (int i = 0; i < 120; ++i) {
            m_scene->Update(kFrame);
            const float y = PositionOf(ball).y;
            if (y < 0.6f) fell = true;
            if (fell) top = std::max(top, DYN(ball)->GetLinearVelocity().y);
        }
        m_scene->RemoveObject(ball);
        m_scene->RemoveObject(ground);
        return top;
    };
    const float low = slide(0.2f, 0.2f), high = slide(0.8f, 0.8f);
    EXPECT_GT(low, high + 0.3f);
    EXPECT_NEAR(slide(0.2f, 0.8f), low, 0.02f);
    EXPECT_NEAR(slide(0.8f, 0.2f), low, 0.02f);

    const float small = rebound(0.1f, 0.1f), large = rebound(0.5f, 0.5f);
    EXPECT_GT(large, small + 1.0f);
    EXPECT_NEAR(rebound(0.1f, 0.5f), large, 0.02f);
    EXPECT_NEAR(rebound(0.5f, 0.1f), large, 0.02f);
}

TEST_F(DYNControllerTest, HingedBodiesNeverCollideAndJointNamesAreUniqueUntilDestroyed) {
    const uint32_t key = CRC32::Compute("door");
    Object* a = AddFreeBody(Vector3(0.0f, 0.0f, 0.0f));
    Object* b = AddFreeBody(Vector3(0.6f, 0.0f, 0.0f));  // overlapping spheres
    // Both bodies exist before the joint is asked for, so it is built before they first touch.
    DYN(a)->SetOption(DYNController::kOptionCollisions, false);
    Run(kFrame);
    DYN(a)->SetOption(DYNController::kOptionCollisions, true);
    EXPECT_TRUE(DYN(a)->CreateHingeJoint(key, b));
    EXPECT_FALSE(DYN(a)->CreateHingeJoint(key, b));
    Run(1.0f);
    ASSERT_NE(DYN(a)->GetJoint(key), nullptr);
    EXPECT_NE(DYN(a)->GetJoint(key)->joint, nullptr);
    EXPECT_GT(DYN(a)->GetTimeSinceLastCollision(), 0.9f);
    EXPECT_TRUE(VectorNear(PositionOf(b) - PositionOf(a), Vector3(0.6f, 0.0f, 0.0f), 1e-3f));  // not pushed apart

    EXPECT_TRUE(DYN(a)->DestroyJoint(key));
    EXPECT_FALSE(DYN(a)->DestroyJoint(key));
    Run(0.5f);
    EXPECT_GT((PositionOf(b) - PositionOf(a)).Length(), 0.7f);  // now they touch and push apart
    EXPECT_TRUE(DYN(a)->CreateHingeJoint(key, b));
}

}  // namespace

namespace {

TEST_F(DYNControllerTest, AnInfiniteMassMakesAnImmovableBodyOthersLandOn) {
    Object* floor = AddBody(Vector3(0.0f, -0.5f, 0.0f), 1.0f);
    DYN(floor)->CreateBoxBody(Vector3(20.0f, 1.0f, 20.0f));
    DYN(floor)->SetMass(DYNController::kInfiniteMass);  // simulated, with gravity, yet it does not fall
    Object* ball = AddBody(Vector3(0.0f, 2.0f, 0.0f), 0.5f);
    Run(2.0f);
    EXPECT_TRUE(VectorNear(PositionOf(floor), Vector3(0.0f, -0.5f, 0.0f), 1e-4f));
    EXPECT_NEAR(PositionOf(ball).y, 0.5f, 0.01f);
    // A finite mass again: the floor falls.
    DYN(floor)->SetMass(100.0f);
    Run(0.5f);
    EXPECT_LT(PositionOf(floor).y, -1.0f);
}

}  // namespace
