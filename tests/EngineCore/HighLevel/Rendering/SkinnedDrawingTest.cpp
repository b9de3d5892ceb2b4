// Skinned shapes on the headless GL device: a skinned square loaded from a mesh file with its skeleton file
// is drawn where its bone puts it (pixels read back), follows an animated joint, and a skinned mesh whose
// skeleton is missing draws as stored.

#include <cstring>

#include "SceneDrawingFixture.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "support/LogCapture.h"
#include "support/MathExpect.h"
#include "support/SkinningTesting.h"

using namespace TextureTesting;
using namespace RenderingTesting;
using namespace SkinningTesting;

namespace {

constexpr float kQuarterTurn = 1.5707964f;

class SkinnedDrawingTest : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("Skinned", 0x000000FFu, Vector3(0, 0, 10));
        m_material = Material(0xFF0000FFu);
    }
    Object* Shape(GFXMesh* mesh) { return SceneDrawingFixture::Shape(mesh, m_material, Vector3(0, 0, 0)); }
    static GFXSkinningData* SkinningOf(Object* o) {
        return static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape))->GetMeshInstance()->GetSkinningData();
    }
    // The red columns of the middle row: first and last (-1, -1 for none).
    std::pair<int, int> RedSpan() {
        EXPECT_TRUE(m_renderer->Draw(m_scene, true));
        int first = -1, last = -1;
        for (int x = 0; x < kWidth; ++x) {
            if (!Near(ReadPixel(x, kHeight / 2), 255, 0, 0, 8)) continue;
            if (first < 0) first = x;
            last = x;
        }
        return {first, last};
    }
    // The first n positions of the last skinned draw.
    Vector3 SkinnedPosition(uint32_t vertex) const {
        const GFXDevice::HelperVertexBuffer& region = mDevice->HelperVertexBuffers[1];
        float f[3];
        std::memcpy(f, region.Buffer->Data + (region.FirstVertex + vertex) * region.Buffer->Stride, sizeof(f));
        return Vector3(f[0], f[1], f[2]);
    }

    GFXMaterial* m_material = nullptr;
};

}  // namespace

TEST_F(SkinnedDrawingTest, ASkinnedSquareFromItsFilesDrawsWhereItsBonePutsIt) {
    // The skeleton and the mesh written by the engine's own writers, then read back from their files.
    std::filesystem::create_directories(mBase + "Resources/Skeletons");
    std::filesystem::create_directories(mBase + "Resources/Meshes");
    GFXSkeleton* rig = TwoJointSkeleton(mFactory, "Rig");
    GFXMesh* written = SkinnedQuad(mFactory, rig, 1.0f, 1, "Square");
    ASSERT_TRUE(rig->Save());
    ASSERT_TRUE(written->Save());
    written->Release();
    rig->Release();
    TestSupport::LogCapture log;
    auto* mesh = static_cast<GFXMesh*>(mFactory->GetResource(Resource::kMesh, ConstString("Square")));
    ASSERT_NE(mesh, nullptr);
    EXPECT_EQ(log.Count('E', "Could not load skeleton"), 0u);
    ASSERT_NE(mesh->GetSkeleton(), nullptr);
    EXPECT_STREQ(mesh->GetSkeleton()->GetName().GetBuffer(), "Rig");
    EXPECT_EQ(mesh->GetSubset(0)->JointMap[1].JointIndex, mesh->GetSkeleton()->FindJointIndex(JointID("bone")));
    Object* o = Shape(mesh);
    mesh->Release();

    const auto before = RedSpan();
    ASSERT_GE(before.first, 0);
    EXPECT_NEAR((before.first + before.second) / 2.0, kWidth / 2.0, 2.0);
    const int width = before.second - before.first;

    // The bone one unit to the right: the square's left edge comes to the middle.
    GFXSkinningData* skinning = SkinningOf(o);
    const uint8_t bone = skinning->FindJointIndex(JointID("bone"));
    skinning->SetState(GFXSkinningData::kStateChanged);
    skinning->Joints[bone].LocalTranslation = Vector3(1, 1, 0);
    skinning->Update();
    const auto after = RedSpan();
    EXPECT_NEAR(after.first, kWidth / 2.0, 2.0);
    EXPECT_NEAR(after.second - after.first, width, 2.0);
    EXPECT_TRUE(TestSupport::VectorNear(SkinnedPosition(0), Vector3(0, -1, 0), 1e-5f));
}

TEST_F(SkinnedDrawingTest, TheSkinFollowsAnAnimatedJoint) {
    GFXSkeleton* rig = TwoJointSkeleton(mFactory);
    GFXMesh* mesh = SkinnedQuad(mFactory, rig, 1.0f);
    Object* o = Shape(mesh);
    AnimClip* clip = JointClip(mFactory, "bone", {}, {{0, Quaternion()}, {60, TestSupport::AxisAngle(0, 0, 1, kQuarterTurn)}});
    AnimBank* bank = Bank(mFactory, {clip});
    ASSERT_TRUE(o->CreateAnimController());
    AnimController& controller = *o->GetAnimController();
    controller.SetBank(bank);
    controller.SetPlaybackSpeed(0, 0.0f);
    for (int cursor : {0, 30, 60}) {
        SCOPED_TRACE(cursor);
        controller.SetPlaybackCursor(0, float(cursor));
        controller.Update(0.0f, nullptr, false);  // drawn within the last second
        EXPECT_TRUE(m_renderer->Draw(m_scene, true));
        Matrix44 turn;
        turn.Set(Vector3(), TestSupport::AxisAngle(0, 0, 1, kQuarterTurn * float(cursor) / 60.0f));
        // Corner 2 of the square, (1, 1, 0), turns about the bone at (0, 1, 0).
        EXPECT_TRUE(TestSupport::VectorNear(SkinnedPosition(2), Vector3(0, 1, 0) + turn.TransformVector(Vector3(1, 0, 0)), 1e-4f));
        EXPECT_TRUE(TestSupport::VectorNear(SkinnedPosition(0), Vector3(0, 1, 0) + turn.TransformVector(Vector3(-1, -2, 0)), 1e-4f));
    }
    bank->Release();
    clip->Release();
    mesh->Release();
    rig->Release();
}

TEST_F(SkinnedDrawingTest, ASkinnedMeshWithoutItsSkeletonDrawsAsStored) {
    GFXSkeleton* rig = TwoJointSkeleton(mFactory);
    GFXMesh* mesh = SkinnedQuad(mFactory, rig, 1.0f);
    mesh->SetSkeleton(nullptr);
    EXPECT_EQ(mesh->Flags & GFXMesh::kFlagSkinned, 0u);
    Object* o = Shape(mesh);
    EXPECT_EQ(SkinningOf(o), nullptr);
    const auto span = RedSpan();
    ASSERT_GE(span.first, 0);
    EXPECT_NEAR((span.first + span.second) / 2.0, kWidth / 2.0, 2.0);
    mesh->Release();
    rig->Release();
}
