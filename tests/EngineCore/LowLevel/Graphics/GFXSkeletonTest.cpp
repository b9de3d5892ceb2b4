// Skeletons and skinning data: the skeleton file in its three versions, joint indices in identifier order,
// the bind pose in model space, hostile files (parent cycles, counts past the data), and the pose that
// skinning data derive from the joints: matrices, overrides, extra translation, frozen updates and clones.

#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "TextureTesting.h"
#include "support/LogCapture.h"
#include "support/MathExpect.h"

using namespace TextureTesting;
using TestSupport::AxisAngle;
using TestSupport::LogCapture;
using TestSupport::RotationNear;
using TestSupport::VectorNear;

namespace {

constexpr float kQuarterTurn = 1.5707964f;
const Quaternion kIdentity;

struct JointRecord {
    uint32_t id;
    Vector3 t;
    Quaternion r, o;
    Vector3 s{1, 1, 1};
    uint32_t parent = GFXSkeleton::kNoParent;
    std::string name;
};

// Skeleton files field by field, independently of the reader and the writer.
struct SkeletonBytes : FileBytes<SkeletonBytes> {
    using FileBytes::FileBytes;
    SkeletonBytes& Q(const Quaternion& q) { return F32(q.x).F32(q.y).F32(q.z).F32(q.w); }
    // One joint chunk of version 2 or 3, with extra bytes at its end.
    SkeletonBytes& Joint(const JointRecord& j, bool withName, uint32_t padding = 0) {
        SkeletonBytes c(0);
        c.b.clear();
        c.U32(j.id).V3(j.t.x, j.t.y, j.t.z).Q(j.r).Q(j.o).V3(j.s.x, j.s.y, j.s.z).U32(j.parent);
        if (withName) c.Str(j.name);
        for (uint32_t i = 0; i < padding; ++i) c.U8(0xEE);
        U32(static_cast<uint32_t>(c.b.size()));
        b.insert(b.end(), c.b.begin(), c.b.end());
        return *this;
    }
    // One joint chunk of version 1: named, with the parent by name.
    SkeletonBytes& JointV1(const std::string& name, const Vector3& t, const std::string& parent) {
        SkeletonBytes c(0);
        c.b.clear();
        c.Str(name).V3(t.x, t.y, t.z).Q(kIdentity).Q(kIdentity).V3(1, 1, 1).Str(parent);
        U32(static_cast<uint32_t>(c.b.size()));
        b.insert(b.end(), c.b.begin(), c.b.end());
        return *this;
    }
};

uint32_t Id(const char* name) { return CRC32::Compute(name); }

class GFXSkeletonTest : public TextureFixture {
protected:
    void WriteSkeleton(const std::string& name, const Bytes& bytes) { Write("Resources/Skeletons/" + name + ".ske", bytes); }
    GFXSkeleton* Load(const std::string& name) {
        return static_cast<GFXSkeleton*>(mFactory->GetResource(Resource::kSkeleton, String(name.c_str())));
    }
    Bytes ReadFile(const std::string& relative) {
        std::ifstream in(mBase + relative, std::ios::binary);
        return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    // A skeleton made in memory through the factory (released by the test).
    GFXSkeleton* Make() { return static_cast<GFXSkeleton*>(mFactory->CreateResource(Resource::kSkeleton)); }
    static bool IsIdentity(const Matrix44& m, float tolerance) {
        const Matrix44 identity;
        for (int i = 0; i < 16; ++i)
            if (std::fabs(m.m[i] - identity.m[i]) > tolerance) return false;
        return true;
    }
};

}  // namespace

TEST_F(GFXSkeletonTest, JointsAreIndexedInAscendingIdentifierOrderAndSavedSo) {
    SkeletonBytes f(3);
    f.U32(0xABCD0123u).U32(3);
    f.Joint({30, Vector3(3, 0, 0), kIdentity, kIdentity, Vector3(1, 1, 1), GFXSkeleton::kNoParent, "c"}, true);
    f.Joint({10, Vector3(1, 0, 0), kIdentity, kIdentity, Vector3(1, 1, 1), 30, "a"}, true);
    f.Joint({20, Vector3(2, 0, 0), kIdentity, kIdentity, Vector3(1, 1, 1), 30, "b"}, true);
    WriteSkeleton("order", f.b);
    GFXSkeleton* skeleton = Load("order");
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->GetJointCount(), 3u);
    const uint32_t ids[3] = {10, 20, 30};
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(skeleton->GetJointIDAt(i), ids[i]);
        EXPECT_EQ(skeleton->FindJointIndex(ids[i]), i);
    }
    EXPECT_EQ(skeleton->FindJointIndex(99), GFXSkeleton::kNoJoint);
    EXPECT_STREQ(skeleton->GetJointAt(0).Name.GetBuffer(), "a");
    EXPECT_FALSE(skeleton->IsModified());

    std::filesystem::remove(mBase + "Resources/Skeletons/order.ske");
    ASSERT_TRUE(skeleton->Save());
    SkeletonBytes want(3);
    want.U32(0xABCD0123u).U32(3);
    want.Joint({10, Vector3(1, 0, 0), kIdentity, kIdentity, Vector3(1, 1, 1), 30, "a"}, true);
    want.Joint({20, Vector3(2, 0, 0), kIdentity, kIdentity, Vector3(1, 1, 1), 30, "b"}, true);
    want.Joint({30, Vector3(3, 0, 0), kIdentity, kIdentity, Vector3(1, 1, 1), GFXSkeleton::kNoParent, "c"}, true);
    EXPECT_EQ(ReadFile("Resources/Skeletons/order.ske"), want.b);
    skeleton->Release();
}

TEST_F(GFXSkeletonTest, TheBindPoseIsComposedFromTheAncestorsLocalTransforms) {
    // A root at (5, 0, 0) turned a quarter about z, a child one unit along x with scale 3, its child one
    // unit along y; the root's scale of 2 reaches nobody.
    const Quaternion quarter = AxisAngle(0, 0, 1, kQuarterTurn);
    const Quaternion tilt = AxisAngle(1, 0, 0, 0.5f);
    SkeletonBytes f(2);
    f.U32(0).U32(3);
    f.Joint({Id("root"), Vector3(5, 0, 0), quarter, kIdentity, Vector3(2, 2, 2), GFXSkeleton::kNoParent, ""}, false);
    f.Joint({Id("arm"), Vector3(1, 0, 0), kIdentity, tilt, Vector3(3, 3, 3), Id("root"), ""}, false);
    f.Joint({Id("hand"), Vector3(0, 1, 0), kIdentity, kIdentity, Vector3(1, 1, 1), Id("arm"), ""}, false);
    WriteSkeleton("chain", f.b);
    GFXSkeleton* skeleton = Load("chain");
    ASSERT_NE(skeleton, nullptr);
    const GFXSkeleton::Joint& root = skeleton->GetJointAt(skeleton->FindJointIndex(Id("root")));
    const GFXSkeleton::Joint& arm = skeleton->GetJointAt(skeleton->FindJointIndex(Id("arm")));
    const GFXSkeleton::Joint& hand = skeleton->GetJointAt(skeleton->FindJointIndex(Id("hand")));
    EXPECT_TRUE(VectorNear(root.ModelTranslation, Vector3(5, 0, 0), 1e-6f));
    EXPECT_TRUE(RotationNear(root.ModelRotation, quarter, 1e-6f));
    // The inverse of a quarter turn about z takes x to -y.
    EXPECT_TRUE(VectorNear(arm.ModelTranslation, Vector3(5, -1, 0), 1e-5f));
    EXPECT_TRUE(RotationNear(arm.ModelRotation, tilt * quarter, 1e-5f));
    EXPECT_TRUE(VectorNear(arm.ModelScale, Vector3(3, 3, 3), 0.0f));
    // The hand: (0, 1, 0) turned by the inverse of the arm's local rotation (a tilt about x), then by the
    // inverse of the root's.
    const Vector3 inArm = TurnByInverse(tilt, Vector3(0, 1, 0));
    const Vector3 expected = Vector3(5, 0, 0) + TurnByInverse(quarter, Vector3(1, 0, 0) + inArm);
    EXPECT_TRUE(VectorNear(hand.ModelTranslation, expected, 1e-5f));
    EXPECT_TRUE(VectorNear(hand.ModelScale, Vector3(1, 1, 1), 0.0f));
    skeleton->Release();
}

TEST_F(GFXSkeletonTest, AVersion1FileKeepsNoNamesAndSavesAsVersion3) {
    SkeletonBytes f(1);
    f.U32(7).U32(2);
    f.JointV1("pelvis", Vector3(0, 1, 0), "");
    f.JointV1("spine", Vector3(0, 2, 0), "pelvis");
    WriteSkeleton("old", f.b);
    GFXSkeleton* skeleton = Load("old");
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->GetJointCount(), 2u);
    const uint8_t spine = skeleton->FindJointIndex(Id("spine"));
    ASSERT_NE(spine, GFXSkeleton::kNoJoint);
    EXPECT_EQ(skeleton->GetJointAt(spine).ParentID, Id("pelvis"));
    EXPECT_TRUE(skeleton->GetJointAt(spine).Name.IsEmpty());
    // An empty parent name is the CRC of no bytes, which names no joint: the pelvis is a root.
    EXPECT_EQ(skeleton->GetJointAt(skeleton->FindJointIndex(Id("pelvis"))).ParentID, 0u);
    EXPECT_TRUE(VectorNear(skeleton->GetJointAt(spine).ModelTranslation, Vector3(0, 3, 0), 1e-6f));

    ASSERT_TRUE(skeleton->Save());
    SkeletonBytes want(3);
    want.U32(7).U32(2);
    JointRecord a{Id("pelvis"), Vector3(0, 1, 0), kIdentity, kIdentity, Vector3(1, 1, 1), 0, ""};
    JointRecord b{Id("spine"), Vector3(0, 2, 0), kIdentity, kIdentity, Vector3(1, 1, 1), Id("pelvis"), ""};
    if (a.id < b.id) want.Joint(a, true).Joint(b, true);
    else want.Joint(b, true).Joint(a, true);
    EXPECT_EQ(ReadFile("Resources/Skeletons/old.ske"), want.b);
    skeleton->Release();
}

TEST_F(GFXSkeletonTest, ExtraChunkBytesAreSkippedAndTheFirstJointOfAnIdentifierWins) {
    SkeletonBytes f(3);
    f.U32(0).U32(3);
    f.Joint({5, Vector3(1, 0, 0), kIdentity, kIdentity, Vector3(1, 1, 1), GFXSkeleton::kNoParent, "first"}, true, 9);
    f.Joint({5, Vector3(9, 9, 9), kIdentity, kIdentity, Vector3(1, 1, 1), GFXSkeleton::kNoParent, "again"}, true);
    f.Joint({6, Vector3(0, 0, 2), kIdentity, kIdentity, Vector3(1, 1, 1), 5, "next"}, true);
    WriteSkeleton("long", f.b);
    GFXSkeleton* skeleton = Load("long");
    ASSERT_NE(skeleton, nullptr);
    ASSERT_EQ(skeleton->GetJointCount(), 2u);
    EXPECT_STREQ(skeleton->GetJointAt(0).Name.GetBuffer(), "first");
    EXPECT_TRUE(VectorNear(skeleton->GetJointAt(1).ModelTranslation, Vector3(1, 0, 2), 1e-6f));
    skeleton->Release();
}

TEST_F(GFXSkeletonTest, ParentCyclesFromAFileEndTheirWalkAndSkinningStillFinishes) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> joints;  // id, parent
    };
    const Case cases[] = {
        {"self", {{1, 1}}},
        {"pair", {{1, 2}, {2, 1}}},
        {"loop", {{1, 2}, {2, 3}, {3, 1}, {4, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkeletonBytes f(3);
        f.U32(0).U32(static_cast<uint32_t>(c.joints.size()));
        for (const auto& j : c.joints) f.Joint({j.first, Vector3(1, 0, 0), kIdentity, kIdentity, Vector3(1, 1, 1), j.second, ""}, true);
        WriteSkeleton(c.name, f.b);
        GFXSkeleton* skeleton = Load(c.name);
        ASSERT_NE(skeleton, nullptr);
        // Each joint applies every other joint of its chain once at most.
        for (uint32_t i = 0; i < skeleton->GetJointCount(); ++i)
            EXPECT_LE(skeleton->GetJointAt(i).ModelTranslation.x, float(skeleton->GetJointCount()) + 1e-4f);
        GFXSkinningData* data = new GFXSkinningData();
        data->SetSkeleton(skeleton);
        ASSERT_EQ(data->GetJointCount(), c.joints.size());
        for (uint32_t i = 0; i < data->GetJointCount(); ++i) {
            EXPECT_TRUE(std::isfinite(data->Joints[i].PoseTranslation.x));
        }
        data->Release();
        skeleton->Release();
    }
}

TEST_F(GFXSkeletonTest, HostileFilesAreRefusedOrCutWithALogLine) {
    LogCapture log;
    SkeletonBytes huge(3);
    huge.U32(0).U32(0x40000000u);
    WriteSkeleton("huge", huge.b);
    EXPECT_EQ(Load("huge"), nullptr);
    EXPECT_EQ(log.Count('E', "Skeleton 'huge' announces 1073741824 joints that its file does not hold"), 1u);

    // 300 joints: the first 255 identifiers of the file are kept.
    SkeletonBytes many(3);
    many.U32(0).U32(300);
    for (uint32_t i = 0; i < 300; ++i)
        many.Joint({1000 + i, Vector3(), kIdentity, kIdentity, Vector3(1, 1, 1), GFXSkeleton::kNoParent, ""}, true);
    WriteSkeleton("many", many.b);
    GFXSkeleton* skeleton = Load("many");
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->GetJointCount(), GFXSkeleton::kMaxJoints);
    EXPECT_EQ(skeleton->GetJointIDAt(254), 1254u);
    EXPECT_EQ(log.Count('E', "Skeleton 'many' holds more than 255 joints: the others are dropped"), 1u);
    skeleton->Release();

    // A file cut inside its second joint keeps the first.
    SkeletonBytes cut(3);
    cut.U32(0).U32(2);
    cut.Joint({1, Vector3(), kIdentity, kIdentity, Vector3(1, 1, 1), GFXSkeleton::kNoParent, "a"}, true);
    cut.Joint({2, Vector3(), kIdentity, kIdentity, Vector3(1, 1, 1), 1, "b"}, true);
    cut.b.resize(cut.b.size() - 20);
    WriteSkeleton("cut", cut.b);
    skeleton = Load("cut");
    ASSERT_NE(skeleton, nullptr);
    EXPECT_EQ(skeleton->GetJointCount(), 1u);
    skeleton->Release();
}

// Skinning data ------------------------------------------------------------------------------------------------

TEST_F(GFXSkeletonTest, SkinningDataStartInBindPoseWithIdentityMatrices) {
    GFXSkeleton* skeleton = Make();
    ASSERT_TRUE(skeleton->AddJoint("root", GFXSkeleton::kNoParent, Vector3(0, 1, 0), AxisAngle(0, 1, 0, 0.7f)));
    ASSERT_TRUE(skeleton->AddJoint("arm", Id("root"), Vector3(2, 0, 0), AxisAngle(0, 0, 1, kQuarterTurn),
                                   AxisAngle(1, 0, 0, 0.3f)));
    ASSERT_TRUE(skeleton->AddJoint("hand", Id("arm"), Vector3(0, 3, 0), kIdentity));
    EXPECT_FALSE(skeleton->AddJoint("arm", GFXSkeleton::kNoParent, Vector3(), kIdentity));
    skeleton->ComputeBindPose();
    GFXSkinningData* data = new GFXSkinningData();
    data->SetSkeleton(skeleton);
    ASSERT_EQ(data->GetJointCount(), 3u);
    EXPECT_EQ(data->GetState(), GFXSkinningData::kStateUpToDate);
    for (uint32_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(IsIdentity(data->Joints[i].SkinningMatrix, 1e-5f)) << i;
        EXPECT_TRUE(VectorNear(data->Joints[i].PoseTranslation, skeleton->GetJointAt(i).ModelTranslation, 1e-5f));
    }
    EXPECT_EQ(data->Joints[data->FindJointIndex(Id("hand"))].ParentIndex, data->FindJointIndex(Id("arm")));
    EXPECT_EQ(data->Joints[data->FindJointIndex(Id("root"))].ParentIndex, GFXSkeleton::kNoJoint);
    data->Release();
    skeleton->Release();
}

TEST_F(GFXSkeletonTest, OverridesExtraTranslationAndScaleShapeThePose) {
    GFXSkeleton* skeleton = Make();
    skeleton->AddJoint("root", GFXSkeleton::kNoParent, Vector3(0, 0, 0), AxisAngle(0, 0, 1, kQuarterTurn));
    skeleton->AddJoint("tip", Id("root"), Vector3(2, 0, 0), kIdentity);
    skeleton->ComputeBindPose();
    GFXSkinningData* data = new GFXSkinningData();
    data->SetSkeleton(skeleton);
    const uint8_t root = data->FindJointIndex(Id("root")), tip = data->FindJointIndex(Id("tip"));
    const Vector3 animated = data->Joints[tip].PoseTranslation;
    EXPECT_TRUE(VectorNear(animated, Vector3(0, -2, 0), 1e-5f));

    // A translation override of factor 0.5 lands halfway; 1e-7 is no override at all.
    data->SetState(GFXSkinningData::kStateChanged);
    data->Joints[tip].TranslationOverride = Vector3(4, 4, 0);
    data->Joints[tip].TranslationOverrideFactor = 0.5f;
    data->Update();
    EXPECT_TRUE(VectorNear(data->Joints[tip].PoseTranslation, Vector3(2, 1, 0), 1e-5f));
    // The matrix carries the bind position of the joint to its posed one.
    EXPECT_TRUE(VectorNear(data->Joints[tip].SkinningMatrix.TransformAffinePoint(animated), Vector3(2, 1, 0), 1e-5f));
    EXPECT_TRUE(VectorNear(data->BoxMax, Vector3(2, 1, 0), 1e-5f));
    data->Joints[tip].TranslationOverrideFactor = 1e-7f;
    data->Update();
    EXPECT_TRUE(VectorNear(data->Joints[tip].PoseTranslation, animated, 1e-5f));

    // An extra translation moves the joint along its own axes: its z stays z under a turn about z.
    data->Joints[tip].ExtraTranslation = Vector3(0, 0, 1);
    data->Update();
    EXPECT_TRUE(VectorNear(data->Joints[tip].PoseTranslation, Vector3(0, -2, 1), 1e-5f));
    data->Joints[tip].ExtraTranslation = Vector3(1, 0, 0);
    data->Update();
    EXPECT_TRUE(VectorNear(data->Joints[tip].PoseTranslation, Vector3(0, -3, 0), 1e-5f));

    // A rotation override of factor 1 towards the far hemisphere gives the target, negated.
    const Quaternion target = AxisAngle(1, 0, 0, 2.0f);
    data->Joints[root].RotationOverride = Quaternion(-target.x, -target.y, -target.z, -target.w);
    data->Joints[root].RotationOverrideFactor = 1.0f;
    data->Update();
    EXPECT_TRUE(RotationNear(data->Joints[root].PoseRotation, target, 1e-5f));

    // The custom scale scales the joint's own matrix and nobody else's.
    data->ResetToBindPose();
    data->Joints[root].CustomScale = Vector3(2, 2, 2);
    data->Update();
    EXPECT_TRUE(VectorNear(data->Joints[tip].PoseTranslation, animated, 1e-5f));
    EXPECT_TRUE(VectorNear(data->Joints[root].SkinningMatrix.TransformAffinePoint(Vector3(1, 0, 0)), Vector3(2, 0, 0), 1e-5f));
    EXPECT_TRUE(IsIdentity(data->Joints[tip].SkinningMatrix, 1e-5f));

    // A frozen update leaves every matrix as it was and only clears the state.
    data->Joints[tip].LocalTranslation = Vector3(7, 7, 7);
    data->SetState(GFXSkinningData::kStateFrozen);
    data->Update();
    EXPECT_EQ(data->GetState(), GFXSkinningData::kStateUpToDate);
    EXPECT_TRUE(VectorNear(data->Joints[tip].PoseTranslation, animated, 1e-5f));
    data->Release();
    skeleton->Release();
}

TEST_F(GFXSkeletonTest, ClonesFollowTheirMasterAndNoCloneLoopCanForm) {
    GFXSkeleton* skeleton = Make();
    skeleton->AddJoint("root", GFXSkeleton::kNoParent, Vector3(), kIdentity);
    skeleton->AddJoint("tip", Id("root"), Vector3(1, 0, 0), kIdentity);
    skeleton->ComputeBindPose();
    // Another skeleton sharing the tip's name only.
    GFXSkeleton* other = Make();
    other->AddJoint("base", GFXSkeleton::kNoParent, Vector3(0, 5, 0), kIdentity);
    other->AddJoint("tip", Id("base"), Vector3(1, 0, 0), kIdentity);
    other->ComputeBindPose();

    GFXSkinningData* master = new GFXSkinningData();
    GFXSkinningData* same = new GFXSkinningData();
    GFXSkinningData* different = new GFXSkinningData();
    master->SetSkeleton(skeleton);
    same->SetSkeleton(skeleton);
    different->SetSkeleton(other);
    EXPECT_TRUE(master->AddCloneModifier(same));
    EXPECT_TRUE(master->AddCloneModifier(same));
    EXPECT_EQ(master->GetCloneCount(), 1u);
    EXPECT_EQ(same->GetRefCount(), 2u);
    EXPECT_TRUE(master->AddCloneModifier(different));

    master->SetState(GFXSkinningData::kStateChanged);
    master->Joints[master->FindJointIndex(Id("tip"))].LocalTranslation = Vector3(0, 2, 0);
    master->Update();
    const uint8_t tip = same->FindJointIndex(Id("tip"));
    EXPECT_TRUE(VectorNear(same->Joints[tip].PoseTranslation, Vector3(0, 2, 0), 1e-6f));
    EXPECT_TRUE(VectorNear(same->Joints[tip].SkinningMatrix.TransformAffinePoint(Vector3(1, 0, 0)), Vector3(0, 2, 0), 1e-6f));
    // The other skeleton recomputes its own pose from the copied local transforms, under its own root.
    const uint8_t otherTip = different->FindJointIndex(Id("tip"));
    EXPECT_TRUE(VectorNear(different->Joints[otherTip].PoseTranslation, Vector3(0, 7, 0), 1e-6f));
    EXPECT_EQ(different->GetState(), GFXSkinningData::kStateUpToDate);

    // Links that would close a loop are refused: back to the master, through a clone, or onto itself.
    EXPECT_FALSE(different->AddCloneModifier(master));
    EXPECT_FALSE(same->AddCloneModifier(master));
    EXPECT_FALSE(master->AddCloneModifier(master));
    GFXSkinningData* third = new GFXSkinningData();
    third->SetSkeleton(other);
    EXPECT_TRUE(different->AddCloneModifier(third));
    EXPECT_FALSE(third->AddCloneModifier(master));
    EXPECT_FALSE(third->AddCloneModifier(different));
    master->Update();

    third->Release();
    different->Release();
    same->Release();
    master->Release();
    other->Release();
    skeleton->Release();
}
