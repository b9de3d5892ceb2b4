// The shape package's skeleton functions on a skinned square (joints "root" and "bone"): names and counts,
// joint overrides read back at once in every space, offsets and scales, getters that return the last
// evaluated pose, clone links (loops refused), and the drawn pixels following a joint moved from Lua.

#include <GLES/gl.h>

#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "ScriptModelFixture.h"
#include "support/MathExpect.h"
#include "support/SkinningTesting.h"

#include <gtest/gtest.h>

using namespace EngineCore;
using namespace SkinningTesting;
using TestSupport::VectorNear;

namespace {

using ScriptModelTesting::ScriptPackageWithModel;

// Joint changes are made from Lua and then read back either through the Lua getters or straight
// from the skinning data of the mesh instance. Shapes "a" and "b" are instances of one skinned
// mesh on one skeleton but carry separate joint state, which is what lets the clone test link
// them. A third shape has no mesh instance and stands for an object without a skeleton. Script
// setters bring the pose up to date themselves, while the getters return what was last evaluated,
// so a value written directly into a joint is not visible through them. The drawing test
// additionally needs a graphics context and a scene, which it builds on its own.
class ShapeSkeletonPackage : public ScriptPackageWithModel {
protected:
    void SetUp() override {
        ScriptPackageWithModel::SetUp();
        factory = Kernel::GetInstance()->GetResourceFactory();
        rig = TwoJointSkeleton(factory, "Rig");
        mesh = SkinnedQuad(factory, rig, 1.0f);
        a = MakeShape(mesh, "a");
        b = MakeShape(mesh, "b");
        // No mesh instance is created for this shape, so it has the shape type but no joints; the
        // scripts must get empty results from it.
        plain = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeShape, 3);
        SetHandle("plain", Handle::kObject, plain);
    }
    void TearDown() override {
        // The members start as null and null ones are skipped, so cleanup also works when setup
        // did not get far. Shapes are released before the mesh and skeleton they were built from.
        for (Object* o : {a, b, plain})
            if (o) o->Release();
        if (mesh) mesh->Release();
        if (rig) rig->Release();
        ScriptPackageWithModel::TearDown();
    }
    // The caller owns the returned object and has to release it; the name becomes the variable
    // under which scripts reach it.
    Object* MakeShape(GFXMesh* m, const char* name) {
        Object* o = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeShape, 1);
        static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape))->CreateMeshInstance(m);
        SetHandle(name, Handle::kObject, o);
        return o;
    }
    // Nothing is checked on the way to the skinning data, so this may be called for "a" and "b"
    // but not for the shape without a mesh instance.
    static GFXSkinningData& Skinning(Object* o) {
        return *static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape))->GetMeshInstance()->GetSkinningData();
    }

    ResourceFactory* factory = nullptr;
    GFXSkeleton* rig = nullptr;
    GFXMesh* mesh = nullptr;
    Object* a = nullptr;
    Object* b = nullptr;
    Object* plain = nullptr;
};

}  // namespace

// Joint names are matched with their case, so 'Bone' is unknown. An unknown or nil name, or a
// shape without a skeleton, gives three nils rather than zeros, which lets a script tell a missing
// joint from one at the origin.
TEST_F(ShapeSkeletonPackage, NamesCountsAndUnknownJoints) {
    const struct {
        const char* call;
        const char* expected;
    } cases[] = {
        {"shape.getSkeletonName(a)", "'Rig'"},
        {"shape.getSkeletonJointCount(a)", "2"},
        {"shape.getSkeletonName(plain)", "''"},
        {"shape.getSkeletonJointCount(plain)", "0"},
        {"shape.getSkeletonJointTranslation(a, 'bone', object.kLocalSpace)", "0,1,0"},
        {"shape.getSkeletonJointTranslation(a, 'Bone', object.kLocalSpace)", "nil,nil,nil"},
        {"shape.getSkeletonJointTranslation(a, nil, object.kLocalSpace)", "nil,nil,nil"},
        {"shape.getSkeletonJointRotation(plain, 'bone', object.kLocalSpace)", "nil,nil,nil"},
        {"shape.getSkeletonJointXAxis(a, 'root', object.kLocalSpace)", "1,0,0"},
        {"shape.getSkeletonJointYAxis(a, 'root', object.kLocalSpace)", "0,1,0"},
        {"shape.getSkeletonJointZAxis(a, 'root', object.kLocalSpace)", "0,0,1"},
    };
    for (const auto& c : cases) EXPECT_EQ(Results(c.call), c.expected) << c.call;
    // An override on an unknown joint or a missing skeleton is ignored without a script error, and
    // the real joint keeps its rest position of 0,1,0.
    ASSERT_TRUE(Run("shape.overrideSkeletonJointTranslation(a, 'nobody', 5, 5, 5, object.kLocalSpace, 1)"));
    ASSERT_TRUE(Run("shape.overrideSkeletonJointTranslation(plain, 'bone', 5, 5, 5, object.kLocalSpace, 1)"));
    EXPECT_EQ(Results("shape.getSkeletonJointTranslation(a, 'bone', object.kLocalSpace)"), "0,1,0");
}

TEST_F(ShapeSkeletonPackage, OverridesAreReadBackAtOnceInEverySpace) {
    ASSERT_TRUE(Run("shape.overrideSkeletonJointTranslation(a, 'bone', 2, 3, 0, object.kLocalSpace, 1)"));
    EXPECT_EQ(Results("shape.getSkeletonJointTranslation(a, 'bone', object.kLocalSpace)"), "2,3,0");
    // Moving a joint can move the vertices attached to it, so the override must also mark the
    // object's bounds for recomputation.
    EXPECT_NE(a->GetState() & Object::kStateBoundsOutOfDate, 0u);
    // A factor of 2 acts as 1; -1 stores the target switched off; a space of 5 is local.
    ASSERT_TRUE(Run("shape.overrideSkeletonJointTranslation(a, 'bone', 4, 1, 0, 5, 2)"));
    EXPECT_EQ(Results("shape.getSkeletonJointTranslation(a, 'bone', 5)"), "4,1,0");
    // With the override switched off the joint returns to its rest position 0,1,0, not to the
    // 4,1,0 of the previous override.
    ASSERT_TRUE(Run("shape.overrideSkeletonJointTranslation(a, 'bone', 8, 8, 8, object.kLocalSpace, -1)"));
    EXPECT_EQ(Results("shape.getSkeletonJointTranslation(a, 'bone', object.kLocalSpace)"), "0,1,0");
    // A factor between 0 and 1 blends from the rest position to the target: halfway from 0,1,0 to
    // 2,0,0 is 1,0.5,0.
    ASSERT_TRUE(Run("shape.overrideSkeletonJointTranslation(a, 'bone', 2, 0, 0, object.kLocalSpace, 0.5)"));
    EXPECT_TRUE(VectorNear(Triple("shape.getSkeletonJointTranslation(a, 'bone', object.kLocalSpace)"), Vector3(1, 0.5f, 0), 1e-6f));

    // Global space goes through the object's transform both ways.
    a->GetTransform().SetTranslation(Vector3(10, 0, 0), kGlobalSpace);
    // The matrix is computed here so that the conversions below work with the new position: a
    // global x of 12 becomes a local x of 12 - 10 = 2, and reads back as 12 in global space.
    a->GetTransform().ComputeGlobalMatrix();
    ASSERT_TRUE(Run("shape.overrideSkeletonJointTranslation(a, 'bone', 12, 3, 0, object.kGlobalSpace, 1)"));
    EXPECT_TRUE(VectorNear(Triple("shape.getSkeletonJointTranslation(a, 'bone', object.kLocalSpace)"), Vector3(2, 3, 0), 1e-5f));
    EXPECT_TRUE(VectorNear(Triple("shape.getSkeletonJointTranslation(a, 'bone', object.kGlobalSpace)"), Vector3(12, 3, 0), 1e-5f));

    ASSERT_TRUE(Run("shape.overrideSkeletonJointRotation(a, 'bone', 0, 45, 0, object.kLocalSpace, 1)"));
    EXPECT_TRUE(VectorNear(Triple("shape.getSkeletonJointRotation(a, 'bone', object.kLocalSpace)"), Vector3(0, 45, 0), 1e-3f));
}

TEST_F(ShapeSkeletonPackage, OffsetsAndScalesAndTheirSingleEvaluation) {
    // The translation offset moves the joint along its own axes; the rotation offset is only stored.
    ASSERT_TRUE(Run("shape.setSkeletonJointTranslation(a, 'bone', 0, 0, 2)"));
    EXPECT_EQ(Results("shape.getSkeletonJointTranslation(a, 'bone', object.kLocalSpace)"), "0,1,2");
    ASSERT_TRUE(Run("shape.setSkeletonJointRotation(a, 'bone', 0, 0, 90)"));
    GFXSkinningData& data = Skinning(a);
    const uint8_t bone = data.FindJointIndex(JointID("bone")), root = data.FindJointIndex(JointID("root"));
    // The rotation offset lands in a field of its own and the evaluated pose rotation stays at
    // identity, so code that needs the offset cannot find it in the pose.
    EXPECT_FALSE(data.Joints[bone].ExtraRotation.IsIdentity());
    EXPECT_TRUE(data.Joints[bone].PoseRotation.IsIdentity());
    // A uniform scale equals the same custom scale and leaves the child where it was.
    ASSERT_TRUE(Run("shape.setSkeletonJointUniformScale(a, 'root', 2)"));
    // This has to be a copy, not a reference, because the next script calls rewrite the same
    // joint's matrix and the comparison would then test it against itself.
    const Matrix44 uniform = data.Joints[root].SkinningMatrix;
    // The uniform scale goes back to 1 first, so that the matrix shows the custom scale alone. Lua
    // needs no separator between the two calls.
    ASSERT_TRUE(Run("shape.setSkeletonJointUniformScale(a, 'root', 1) shape.setSkeletonJointCustomScale(a, 'root', 2, 2, 2)"));
    for (int i = 0; i < 16; ++i) EXPECT_EQ(data.Joints[root].SkinningMatrix.m[i], uniform.m[i]);
    EXPECT_FLOAT_EQ(uniform.m[0], 2.0f);
    EXPECT_EQ(Results("shape.getSkeletonJointTranslation(a, 'bone', object.kLocalSpace)"), "0,1,2");
    // The new scale takes the place of the custom one: the first matrix element becomes 3, not 2 *
    // 3 = 6.
    ASSERT_TRUE(Run("shape.setSkeletonJointScale(a, 'root', 3, 1, 1)"));
    EXPECT_FLOAT_EQ(data.Joints[root].SkinningMatrix.m[0], 3.0f);

    // A getter returns the last evaluated pose and drops a pending change without evaluating it.
    data.SetState(GFXSkinningData::kStateChanged);
    data.Joints[bone].LocalTranslation = Vector3(9, 9, 9);
    EXPECT_EQ(Results("shape.getSkeletonJointTranslation(a, 'bone', object.kLocalSpace)"), "0,1,2");
    EXPECT_EQ(data.GetState(), GFXSkinningData::kStateUpToDate);
}

TEST_F(ShapeSkeletonPackage, ClonesFollowTheirMasterAndLoopsAreRefused) {
    // The first argument is the follower and the second its master, and the master keeps the list.
    // Adding the same pair twice must leave one entry.
    ASSERT_TRUE(Run("shape.addSkeletonCloneModifier(b, a) shape.addSkeletonCloneModifier(b, a)"));
    EXPECT_EQ(Skinning(a).GetCloneCount(), 1u);
    ASSERT_TRUE(Run("shape.overrideSkeletonJointTranslation(a, 'bone', 2, 3, 0, object.kLocalSpace, 1)"));
    // Only "a" was changed, so the new position can have reached "b" through the link alone, and
    // already by the time of this read.
    EXPECT_EQ(Results("shape.getSkeletonJointTranslation(b, 'bone', object.kLocalSpace)"), "2,3,0");
    // b following a, a may not follow b, nor anything itself.
    ASSERT_TRUE(Run("shape.addSkeletonCloneModifier(a, b) shape.addSkeletonCloneModifier(a, a)"));
    // A refused link leaves both counts as they were: "b" gains no follower and "a" keeps its one.
    EXPECT_EQ(Skinning(b).GetCloneCount(), 0u);
    EXPECT_EQ(Skinning(a).GetCloneCount(), 1u);
    // A shape without a skeleton can be neither master nor follower; both calls are ignored and
    // the existing link survives.
    ASSERT_TRUE(Run("shape.addSkeletonCloneModifier(a, plain) shape.addSkeletonCloneModifier(plain, a)"));
    EXPECT_EQ(Skinning(a).GetCloneCount(), 1u);
}

TEST_F(ShapeSkeletonPackage, AJointMovedFromLuaMovesTheDrawnPixels) {
    InitGraphics();
    // A fatal assertion inside a helper returns from the helper only, so the test has to look for
    // the failure itself before it goes on to draw.
    if (HasFatalFailure()) return;
    Kernel* kernel = Kernel::GetInstance();
    Scene* scene = kernel->GetSceneFactory()->GetScene(ConstString("Skinned"));
    ASSERT_NE(scene, nullptr);
    scene->GetSettings().backgroundColor = 0x000000FFu;
    Object* camera = kernel->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
    camera->GetTransform().SetTranslation(Vector3(0, 0, 10), kGlobalSpace);
    ASSERT_TRUE(scene->AddObject(camera));
    scene->SetActiveCamera(camera);
    a->SetFlags(Object::kFlagVisible, true);
    ASSERT_TRUE(scene->AddObject(a));
    auto* red = static_cast<GFXMaterial*>(factory->CreateResource(Resource::kMaterial));
    // Colours hold red in the highest byte and opacity in the lowest, so this is opaque red on the
    // opaque black background. The ambient colour is black and adds nothing to it.
    red->Emissive = 0xFF0000FFu;
    red->Ambient = 0x000000FFu;
    static_cast<ObjectShapeAttributes*>(a->GetAttributes(Object::kTypeShape))->GetMeshInstance()->SetSubsetMaterial(0, red);
    // OpenGL counts rows from the bottom, so a larger y is higher in the picture. The loose
    // thresholds leave room for rounding in the frame buffer.
    auto redAt = [&](int x, int y) {
        uint8_t p[4] = {};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return p[0] > 200 && p[1] < 50 && p[2] < 50;
    };
    Renderer* renderer = kernel->GetMainRenderer();
    ASSERT_TRUE(renderer->Draw(scene, true));
    EXPECT_TRUE(redAt(160, 240));
    EXPECT_FALSE(redAt(160, 400));
    // The square's bone raised by 3 units (its vertices sit one unit below the bone).
    ASSERT_TRUE(Run("shape.overrideSkeletonJointTranslation(a, 'bone', 0, 4, 0, object.kLocalSpace, 1)"));
    ASSERT_TRUE(renderer->Draw(scene, true));
    EXPECT_FALSE(redAt(160, 240));
    bool raised = false;
    // The column is scanned upwards in steps of 4 until a red pixel turns up, so the test shows
    // that the square moved up without depending on the exact row the projection gives.
    for (int y = 250; y < 480 && !raised; y += 4) raised = redAt(160, y);
    EXPECT_TRUE(raised);
    red->Release();
    camera->Release();
    scene->Release();
}
