// The animation controller's joints: layers blended into the skinning data of the object's skinned shape,
// the bind pose for joints without a channel, the skeleton scale, and when the blend is skipped.

#include <cmath>

#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "support/FakeClock.h"
#include "support/FileTesting.h"
#include "support/MathExpect.h"
#include "support/SkinningTesting.h"

#include <gtest/gtest.h>

using namespace EngineCore;
using namespace SkinningTesting;
using TestSupport::AxisAngle;
using TestSupport::RotationNear;
using TestSupport::VectorNear;

namespace {

constexpr float kQuarterTurn = 1.5707964f;

// Gives each test a shape object with a skinned quad on a two-joint skeleton, and keeps the
// indices of the joints "bone" and "root". A test hands its clips to UseClips, lets the controller
// blend, then reads the results from m_skinning, the joint states that the blend writes.
class AnimSkeletonTest : public ::testing::Test {
protected:
    void SetUp() override {
        Kernel* kernel = Kernel::GetInstance();
        ASSERT_TRUE(kernel->Init(1));
        kernel->SetBasePath(m_folder.Path().c_str());
        m_factory = kernel->GetResourceFactory();
        m_skeleton = TwoJointSkeleton(m_factory);
        m_mesh = SkinnedQuad(m_factory, m_skeleton, 1.0f);
        m_object = kernel->GetObjectFactory()->CreateObject(Object::kTypeShape, 1);
        auto* shape = static_cast<ObjectShapeAttributes*>(m_object->GetAttributes(Object::kTypeShape));
        ASSERT_TRUE(shape->CreateMeshInstance(m_mesh));
        m_skinning = shape->GetMeshInstance()->GetSkinningData();
        ASSERT_NE(m_skinning, nullptr);
        ASSERT_TRUE(m_object->CreateAnimController());
        m_bone = m_skinning->FindJointIndex(JointID("bone"));
        m_root = m_skinning->FindJointIndex(JointID("root"));
    }
    // Users are released before what they use: bank, clips, object, mesh, skeleton, and the kernel
    // last. The null checks cover a SetUp that stopped early, as googletest runs this all the
    // same.
    void TearDown() override {
        if (m_bank) m_bank->Release();
        for (AnimClip* c : m_clips) c->Release();
        if (m_object) m_object->Release();
        if (m_mesh) m_mesh->Release();
        if (m_skeleton) m_skeleton->Release();
        Kernel::GetInstance()->Shutdown();
    }
    AnimController& Controller() { return *m_object->GetAnimController(); }
    // Takes over the caller's reference to each clip; TearDown releases them. Call it once per
    // test, since a second call would overwrite m_clips and m_bank without releasing the first
    // ones.
    void UseClips(const std::vector<AnimClip*>& clips) {
        m_clips = clips;
        m_bank = Bank(m_factory, clips);
        Controller().SetBank(m_bank);
    }
    // A turn by angle a about z has z = sin(a / 2) and w = cos(a / 2), so twice their arctangent
    // gives a back; for a quarter turn both are 0.7071 and the result is pi / 2. This holds only
    // while the rotation is purely about z.
    float BoneAngleAboutZ() const {
        const Quaternion& q = m_skinning->Joints[m_bone].PoseRotation;
        return 2.0f * std::atan2(q.z, q.w);
    }

    TestSupport::FakeClock m_clock;
    FileTesting::TempFolder m_folder;
    FileTesting::LogRecorder m_log;
    ResourceFactory* m_factory = nullptr;
    GFXSkeleton* m_skeleton = nullptr;
    GFXMesh* m_mesh = nullptr;
    Object* m_object = nullptr;
    GFXSkinningData* m_skinning = nullptr;
    AnimBank* m_bank = nullptr;
    std::vector<AnimClip*> m_clips;
    uint8_t m_bone = 0, m_root = 0;
};

}  // namespace

TEST_F(AnimSkeletonTest, AClipTurnsTheJointByItsSlerpedKeysAndTheSkinFollows) {
    UseClips({JointClip(m_factory, "bone", {}, {{0, Quaternion()}, {60, AxisAngle(0, 0, 1, kQuarterTurn)}})});
    // At speed zero only SetPlaybackCursor moves the layer, so each pass samples the key frame it
    // names.
    Controller().SetPlaybackSpeed(0, 0.0f);
    const GFXSkinningData::JointState& bone = m_skinning->Joints[m_bone];
    for (int cursor : {0, 30, 60}) {
        SCOPED_TRACE(cursor);
        Controller().SetPlaybackCursor(0, float(cursor));
        Controller().Update(0.0f, nullptr, true);
        // Slerp turns evenly between the keys at 0 and 60, so cursor 30 gives 45 degrees.
        const float angle = kQuarterTurn * float(cursor) / 60.0f;
        EXPECT_NEAR(BoneAngleAboutZ(), angle, 1e-4f);
        // The corner (1, 1, 0) of the square, bound to the bone at (0, 1, 0), turns about the bone.
        Matrix44 turn;
        turn.Set(Vector3(), AxisAngle(0, 0, 1, angle));
        // The corner's offset from the bone is (1, 0, 0). At the full quarter turn it becomes (0,
        // 1, 0), which puts the corner at (0, 2, 0).
        const Vector3 expected = Vector3(0, 1, 0) + turn.TransformVector(Vector3(1, 0, 0));
        EXPECT_TRUE(VectorNear(bone.SkinningMatrix.TransformAffinePoint(Vector3(1, 1, 0)), expected, 1e-4f));
    }
    // Turning a joint moves the skin, so the blend has to mark the object's bounds for
    // recomputing.
    EXPECT_NE(m_object->GetState() & Object::kStateBoundsOutOfDate, 0u);
}

TEST_F(AnimSkeletonTest, LayersBlendTheirJointValuesByLevel) {
    UseClips({JointClip(m_factory, "bone", {{0, Vector3(0, 0, 0)}}, {{0, Quaternion()}}),
              JointClip(m_factory, "bone", {{0, Vector3(4, 0, 0)}}, {{0, AxisAngle(0, 0, 1, kQuarterTurn)}})});
    Controller().ChangeClip(1, 1);
    Controller().SetPlaybackLevel(0, 0.25f);
    Controller().SetPlaybackLevel(1, 0.75f);
    Controller().SetPlaybackCursor(0, 0);
    Controller().SetPlaybackCursor(1, 0);
    Controller().Update(0.0f, nullptr, true);
    const GFXSkinningData::JointState& bone = m_skinning->Joints[m_bone];
    // The levels weigh the translations: 0.25 * 0 + 0.75 * 4 = 3.
    EXPECT_TRUE(VectorNear(bone.LocalTranslation, Vector3(3, 0, 0), 1e-5f));
    // The angle follows the levels too, giving 67.5 degrees. Averaging the quaternion components
    // and normalising would give about 68.4, outside the tolerance.
    EXPECT_NEAR(BoneAngleAboutZ(), kQuarterTurn * 0.75f, 1e-4f);

    // The skeleton scale of a layer scales the translations it gives.
    Controller().SetSkeletonScale(1, 2.0f);
    Controller().Update(0.0f, nullptr, true);
    // Only layer 1 is scaled: 0.25 * 0 + 0.75 * (4 * 2) = 6.
    EXPECT_TRUE(VectorNear(bone.LocalTranslation, Vector3(6, 0, 0), 1e-5f));
}

TEST_F(AnimSkeletonTest, AJointWithoutAChannelKeepsItsPoseUnlessALayerAsksForTheBindPose) {
    UseClips({JointClip(m_factory, "bone", {{0, Vector3(2, 0, 0)}}, {})});
    GFXSkinningData::JointState& root = m_skinning->Joints[m_root];
    // Neither the clip nor the bind pose gives this value, so it shows whether the blend wrote to
    // the root.
    root.LocalTranslation = Vector3(0, 0, 9);
    Controller().Update(0.0f, nullptr, true);
    // Layers ignore joints they do not animate by default: the root keeps what it had.
    EXPECT_TRUE(VectorNear(root.LocalTranslation, Vector3(0, 0, 9), 0.0f));
    // The bone has a channel without rotation keys: its rotation is the bind rotation.
    EXPECT_TRUE(VectorNear(m_skinning->Joints[m_bone].LocalTranslation, Vector3(2, 0, 0), 0.0f));
    EXPECT_TRUE(RotationNear(m_skinning->Joints[m_bone].LocalRotation, Quaternion(), 0.0f));
    Controller().SetPlaybackIgnoreNotAnimatedChannels(0, false);
    Controller().Update(0.0f, nullptr, true);
    // With ignoring off, the layer gives the root its bind translation, the origin, in place of
    // the 9.
    EXPECT_TRUE(VectorNear(root.LocalTranslation, Vector3(), 0.0f));
}

TEST_F(AnimSkeletonTest, TheSkeletonIsBlendedOnlyForAMeshDrawnWithinASecondUnlessAsked) {
    UseClips({JointClip(m_factory, "bone", {{0, Vector3(5, 0, 0)}}, {})});
    GFXMeshInstance* instance =
        static_cast<ObjectShapeAttributes*>(m_object->GetAttributes(Object::kTypeShape))->GetMeshInstance();
    // Drawn at 0, two seconds ago.
    m_clock.AdvanceNanoseconds(2000000000ull);
    // Advancing the clock is not enough: the kernel's timer has to be updated for the time since
    // the last render to pass one second.
    Kernel::GetInstance()->GetTimer()->Update();
    ASSERT_GT(instance->GetTimeSinceLastRender(), 1.0f);
    EXPECT_FALSE(Controller().BlendSkeleton(false));
    // A skipped blend answers false and leaves the joint at its bind translation (0, 1, 0) instead
    // of the clip's (5, 0, 0).
    EXPECT_TRUE(VectorNear(m_skinning->Joints[m_bone].LocalTranslation, Vector3(0, 1, 0), 0.0f));
    Controller().SetOptions(AnimController::kOptionAlwaysBlendSkeleton);
    EXPECT_TRUE(Controller().BlendSkeleton(false));
    EXPECT_TRUE(VectorNear(m_skinning->Joints[m_bone].LocalTranslation, Vector3(5, 0, 0), 0.0f));
    // With the option cleared again, the next blend can only come from the fresh render time.
    Controller().SetOptions(0);
    instance->UpdateLastRenderTime();
    EXPECT_TRUE(Controller().BlendSkeleton(false));

    // A reinitialised object is back in its bind pose.
    m_object->GetAttributes(Object::kTypeShape)->OnObjectReinit();
    EXPECT_TRUE(VectorNear(m_skinning->Joints[m_bone].LocalTranslation, Vector3(0, 1, 0), 0.0f));
}
