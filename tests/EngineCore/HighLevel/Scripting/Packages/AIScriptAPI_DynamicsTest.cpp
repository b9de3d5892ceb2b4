// The dynamics package: bodies made on demand, stored values and their clamps, spaces of vectors in and
// out, joints by name, and a body a script sets going falling in its scene.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "support/ScriptPackageFixture.h"

#include <cmath>

using namespace EngineCore;

namespace {

// Runs the dynamics script functions through Lua and checks both what scripts read back and what
// the engine's controller holds. The setup publishes three objects to Lua as `o`, `p` and `plain`;
// none has a body until a script makes one, and `plain` never gets one, so it stands for the
// bodiless case. Calls go in as Lua source, their results come back joined into one string, and
// stored state is read from the controller of `body`. Tests that read that controller must create
// a body first.
class DynamicsPackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        TestSupport::ScriptPackageFixture::SetUp();
        scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString("DynamicsPackage"));
        ASSERT_NE(scene, nullptr);
        body = Add("o", Vector3(0.0f, 5.0f, 0.0f));
        other = Add("p", Vector3(0.0f, 5.0f, 4.0f));
        plain = Add("plain", Vector3(10.0f, 0.0f, 0.0f));
    }
    void TearDown() override {
        // A failed assertion in the setup can leave the scene null, and GoogleTest still runs the
        // teardown then, so the pointer is checked.
        if (scene) scene->Release();
        TestSupport::ScriptPackageFixture::TearDown();
    }
    // Creates an object, places it in global space and gives it to the scene, then drops the
    // creating reference. From there the scene keeps the object alive, so the returned pointer
    // must not be used after the scene is released.
    Object* Add(const char* name, const Vector3& at) {
        Object* object = Kernel::GetInstance()->GetObjectFactory()->CreateObject(0, 0);
        object->GetTransform().SetTranslation(at, kGlobalSpace);
        EXPECT_TRUE(scene->AddObject(object));
        object->Release();
        SetHandle(name, Handle::kObject, object);
        return object;
    }
    // Joins the descriptions of all results of one call with commas, so a single string checks
    // both their number and their values. A call that leaves nothing gives an empty string, unlike
    // one that leaves nil, which gives "nil".
    std::string Results(const std::string& call) {
        std::string got;
        const auto results = Call(call);
        for (size_t i = 0; i < results.size(); ++i) got += (i ? "," : "") + results[i].Describe();
        return got;
    }
    // Reads one raw slot of a joint of `body`. Neither the controller nor the joint is checked for
    // null, so both must exist before the call.
    float JointValue(const char* name, int slot) {
        return body->GetDYNController()->GetJoint(CRC32::Compute(name))->values[slot];
    }

    Scene* scene = nullptr;
    Object* body = nullptr;
    Object* other = nullptr;
    Object* plain = nullptr;
};

TEST_F(DynamicsPackage, BodiesAreMadeOnDemandAndOnlyByTheTwoCreators) {
    EXPECT_EQ(Results("dynamics.getBodyType(o)"), "nil");
    ASSERT_TRUE(Run("dynamics.setMass(o, 5)"));
    EXPECT_EQ(body->GetDYNController(), nullptr);  // no controller: a bad handle
    EXPECT_EQ(Results("dynamics.createSphereBody(o, -2)"), "true");
    ASSERT_NE(body->GetDYNController(), nullptr);
    // A negative radius is stored by its size: -2 becomes 2.
    EXPECT_EQ(body->GetDYNController()->GetBodySize().x, 2.0f);
    EXPECT_EQ(Results("dynamics.getBodyType(o)"), "1");
    // The object already has a sphere body; creating a box on it succeeds and changes the type
    // from 1 to 2.
    EXPECT_EQ(Results("dynamics.createBoxBody(o, 1, -2, 3)"), "true");
    EXPECT_EQ(Results("dynamics.getBodyType(o), dynamics.kTypeBox"), "2,2");
    EXPECT_EQ(Results("dynamics.createSphereBody(nil, 1)"), "false");
    // Getters on an object without a body give neutral values instead of failing: idle is true and
    // the collision time is 0.
    EXPECT_EQ(Results("dynamics.isIdle(plain), dynamics.getLastCollisionTime(plain)"), "true,0");
}

TEST_F(DynamicsPackage, StoredValuesAndTheirClamps) {
    ASSERT_TRUE(Run("dynamics.createSphereBody(o, 1)"));
    struct Row {
        const char* set;
        const char* get;
        const char* want;
    };
    // The rows run in order on the same body. Negative numbers become 0, and for the three-number
    // damping this happens per component, so 1, -2, 3 reads back as 1, 0, 3. A single damping
    // number fills all three axes.
    const Row rows[] = {
        {"dynamics.setMass(o, -5)", "dynamics.getMass(o)", "0"},
        {"dynamics.setMass(o)", "dynamics.getMass(o)", "0"},
        {"dynamics.setMass(o, 12)", "dynamics.getMass(o)", "12"},
        {"dynamics.setFriction(o, -1)", "dynamics.getFriction(o)", "0"},
        {"dynamics.setSoftness(o, 0.5)", "dynamics.getSoftness(o)", "0.5"},
        {"dynamics.setBounce(o, 0.25)", "dynamics.getBounce(o)", "0.25"},
        {"dynamics.setBounceThreshold(o, -3)", "dynamics.getBounceThreshold(o)", "0"},
        {"dynamics.setLinearDamping(o, 0.5)", "dynamics.getLinearDamping(o)", "0.5,0.5,0.5"},
        {"dynamics.setAngularDampingEx(o, 1, -2, 3)", "dynamics.getAngularDamping(o)", "1,0,3"},
        {"dynamics.setOffset(o, 1, 2, 3)", "dynamics.getOffset(o)", "1,2,3"},
        {"dynamics.setCenterOfGravityOffset(o, 1, 2, 3)", "dynamics.getCenterOfGravityOffset(o)", "0,0,0"},
        {"dynamics.setIdle(o, true)", "dynamics.isIdle(o)", "true"},
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(row.set)) << row.set;
        EXPECT_EQ(Results(row.get), row.want) << row.set;
    }
    // These settings are checked on the controller itself rather than through script getters. The
    // speed limit of -1 is stored as 0.
    ASSERT_TRUE(Run("dynamics.enableGravity(o, false) dynamics.enableGuardBox(o, 1) dynamics.setLinearSpeedLimit(o, -1)"));
    const DYNController* dyn = body->GetDYNController();
    EXPECT_FALSE(dyn->HasOption(DYNController::kOptionGravity));
    EXPECT_TRUE(dyn->HasOption(DYNController::kOptionGuardBox));
    EXPECT_EQ(dyn->GetLinearSpeedLimit(), 0.0f);
}

TEST_F(DynamicsPackage, VectorsComeInAndGoOutInTheirSpaces) {
    ASSERT_TRUE(Run("dynamics.createSphereBody(o, 1)"));
    Quaternion quarter;
    quarter.SetAxisAngle(Vector3(0.0f, 1.0f, 0.0f), 1.5707963f);
    body->GetTransform().SetRotation(quarter, kGlobalSpace);
    // No scene update runs between the rotation and the script call, so the global matrix is
    // rebuilt by hand; the conversion from local space depends on it.
    body->GetTransform().ComputeGlobalMatrix();
    // Local z of an object turned a quarter about y lies along global x (one way or the other).
    ASSERT_TRUE(Run("dynamics.setLinearVelocity(o, 0, 0, 1, 2)"));
    const Vector3 v = body->GetDYNController()->GetLinearVelocity();
    // Only the size of x is compared, since its sign depends on the direction of the turn.
    EXPECT_NEAR(std::fabs(v.x), 1.0f, 1e-5f);
    EXPECT_NEAR(v.z, 0.0f, 1e-5f);
    // Reading back in the space the vector was given in must undo the conversion: the third
    // result, local z, is 1 again.
    EXPECT_NEAR(Number("select(3, dynamics.getLinearVelocity(o, 2))"), 1.0, 1e-5);
    EXPECT_NEAR(std::fabs(Number("dynamics.getLinearVelocity(o, 7)")), 1.0, 1e-5);  // any other space: global
    ASSERT_TRUE(Run("dynamics.setLinearVelocity(o, 0, 0, 1, 1)"));               // no parent: as global
    EXPECT_EQ(body->GetDYNController()->GetLinearVelocity(), Vector3(0.0f, 0.0f, 1.0f));
    EXPECT_NEAR(Number("dynamics.getLinearSpeed(o)"), 1.0, 1e-6);
}

TEST_F(DynamicsPackage, JointsByName) {
    EXPECT_EQ(Results("dynamics.createSphereBody(p, 1), dynamics.createSphereBody(o, 1)"), "true,true");
    EXPECT_EQ(Results("dynamics.createHingeJoint(o, p, 'door')"), "true");
    // A name can be used once per object while its joint exists. Destroying the joint frees the
    // name, so the same call succeeds again afterwards.
    EXPECT_EQ(Results("dynamics.createHingeJoint(o, p, 'door')"), "false");
    ASSERT_TRUE(Run("dynamics.destroyJoint(o, 'door')"));
    EXPECT_EQ(Results("dynamics.createHingeJoint(o, p, 'door')"), "true");
    // A two-axis hinge needs a body on the second object, and `plain` has none. The ball joint
    // below accepts the same object and is tied to the world instead. The slider case shows that
    // the first object needs a body too.
    EXPECT_EQ(Results("dynamics.createHinge2Joint(o, plain, 'wheel')"), "false");
    EXPECT_EQ(Results("dynamics.createHinge2Joint(o, p, 'wheel')"), "true");
    EXPECT_EQ(Results("dynamics.createBallJoint(o, plain, 'ball')"), "true");
    EXPECT_EQ(body->GetDYNController()->GetJoint(CRC32::Compute("ball"))->otherObject, 0u);  // the static world
    EXPECT_EQ(Results("dynamics.createSliderJoint(plain, o, 'slide')"), "false");

    struct Row {
        const char* call;
        int slot;
        float want;
    };
    // Angles go in as degrees and are stored as radians. They are clamped, not wrapped: -400
    // becomes -180 degrees, where wrapping would give -40. ERP and CFM are held within their
    // bounds, so 2 becomes 1 and -1 becomes 0. The last row uses a hinge function on the joint
    // 'wheel', and slot 2 of 'door' still holds the 1 set two rows earlier.
    const Row rows[] = {
        {"dynamics.setHingeJointAxisAngleLimitMin(o, 'door', -400)", 0, -3.1415927f},
        {"dynamics.setHingeJointAxisAngleLimitMin(o, 'door', 90)", 0, 1.5707963f},
        {"dynamics.setHingeJointAxisAngleLimitERP(o, 'door', 2)", 2, 1.0f},
        {"dynamics.setHingeJointAxisAngleLimitCFM(o, 'door', -1)", 3, 0.0f},
        {"dynamics.setHingeJointAxisAngleLimitERP(o, 'wheel', 0.3)", 2, 1.0f},  // another kind's name
    };
    for (const Row& row : rows) {
        ASSERT_TRUE(Run(row.call));
        EXPECT_NEAR(JointValue("door", row.slot), row.want, 1e-6f) << row.call;
    }
    ASSERT_TRUE(Run("dynamics.setHinge2JointAxis2MotorAcceleration(o, 'wheel', -3) "
                    "dynamics.setHinge2JointAxis2MotorSpeedLimit(o, 'wheel', -3) "
                    "dynamics.setHinge2JointAxis1AngleMax(o, 'wheel', 45)"));
    EXPECT_EQ(JointValue("wheel", 10), 0.0f);
    // The speed limit is converted from degrees to radians but keeps its sign, while the
    // acceleration of -3 above was raised to 0.
    EXPECT_NEAR(JointValue("wheel", 9), -3.0f * 0.017453292f, 1e-6f);
    EXPECT_NEAR(JointValue("wheel", 6), 0.7853982f, 1e-6f);

    // Anchors: local (2 and any other value) as given; global converted into the object's space.
    const DYNController::Joint* ball = body->GetDYNController()->GetJoint(CRC32::Compute("ball"));
    ASSERT_TRUE(Run("dynamics.setBallJointAnchor(o, 'ball', 1, 2, 3, 2)"));
    EXPECT_EQ(ball->a, Vector3(1.0f, 2.0f, 3.0f));
    ASSERT_TRUE(Run("dynamics.setBallJointAnchor(o, 'ball', 4, 5, 6, 5)"));
    EXPECT_EQ(ball->a, Vector3(4.0f, 5.0f, 6.0f));
    // The global anchor below is converted with the object's matrix, so that matrix has to be
    // current first. Only y changes in the conversion: 7 - 5 = 2.
    body->GetTransform().ComputeGlobalMatrix();
    ASSERT_TRUE(Run("dynamics.setBallJointAnchor(o, 'ball', 1, 7, 3, 0)"));
    EXPECT_EQ(ball->a, Vector3(1.0f, 2.0f, 3.0f));  // the object stands at (0, 5, 0)
    ASSERT_TRUE(Run("dynamics.setHingeJointAnchor(o, 'ball', 9, 9, 9, 2)"));
    EXPECT_EQ(ball->a, Vector3(1.0f, 2.0f, 3.0f));  // not a hinge: nothing
}

TEST_F(DynamicsPackage, ABodyAScriptSetsGoingFallsInItsScene) {
    ASSERT_TRUE(Run("dynamics.createSphereBody(o, 0.5) dynamics.addLinearImpulse(o, 0, 10, 0, 0)"));
    // Ten updates pass with a body and an impulse but with dynamics still off. The exact
    // comparison is right here, because nothing may write the position at all.
    for (int i = 0; i < 10; ++i) scene->Update(1.0f / 60.0f);
    EXPECT_EQ(body->GetTransform().translation.y, 5.0f);  // no dynamics yet: it stays
    ASSERT_TRUE(Run("dynamics.enableDynamics(o, true)"));
    float last = 5.0f;
    for (int i = 0; i < 10; ++i) {
        scene->Update(1.0f / 60.0f);
        // The very first step with dynamics on must already lead downwards, so the upward impulse
        // given while it was off may not lift the body.
        EXPECT_LT(body->GetTransform().translation.y, last);
        last = body->GetTransform().translation.y;
    }
    // Ten steps last a sixth of a second. From rest, a speed beyond 1 downwards in that time takes
    // an acceleration above 6, so the check passes only if gravity acts over the whole run.
    EXPECT_LT(Number("select(2, dynamics.getLinearVelocity(o))"), -1.0);
    EXPECT_EQ(Results("dynamics.isIdle(o)"), "false");
}

}  // namespace
