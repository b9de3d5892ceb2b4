// Object drawing on the headless GL device: billboards turned towards the camera (their world rows, and a
// flat square read back from two camera positions), and the single-object colour draw of the edition
// views with its level of detail and halved size.

#include <cmath>
#include <cstring>
#include <vector>

#include "SceneDrawingFixture.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "support/MathExpect.h"

using namespace TextureTesting;
using namespace RenderingTesting;
using TestSupport::MatrixRow;
using TestSupport::VectorNear;

namespace {

constexpr uint32_t kFacing = 0x2, kAxis = 0x10;

class SceneObjectDrawingTest : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("Objects", 0x336699FFu, Vector3(0, 0, 0));
    }
    void TearDown() override {
        if (mDevice) mDevice->PrimitivesObserver = nullptr;
        SceneDrawingFixture::TearDown();
    }
    static GFXMeshInstance* InstanceOf(Object* o) {
        return static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape))->GetMeshInstance();
    }
    void PlaceCamera(const Vector3& at, const Vector3& target) {
        m_camera->GetTransform().SetTranslation(at, kGlobalSpace);
        m_camera->GetTransform().LookAt(target, Vector3(0, 1, 0), 1.0f);
        m_camera->Update(true);
    }
    /// The world matrix the renderer sets for the object seen from the camera.
    Matrix44 BillboardWorld(Object* o) {
        m_renderer->SetupBillboard(m_camera, o, InstanceOf(o));
        return mDevice->WorldMatrix;
    }
};

TEST_F(SceneObjectDrawingTest, BillboardsRebuildTheirRowsTowardsTheCamera) {
    const Vector3 toObject(0.4472136f, 0.0f, -0.8944272f);  // (5, 0, -10) normalised
    struct Case {
        const char* name;
        uint32_t flags;
        Vector3 x, y, z;
    } cases[] = {
        {"none: the object's own matrix", 0, Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)},
        {"facing: Z from the camera, Y up", kFacing, Vector3(-0.8944272f, 0, -0.4472136f), Vector3(0, 1, 0), toObject},
        {"both: facing wins", kFacing | kAxis, Vector3(-0.8944272f, 0, -0.4472136f), Vector3(0, 1, 0), toObject},
        {"axis: Y kept, turned about it", kAxis, Vector3(-0.8944272f, 0, -0.4472136f), Vector3(0, 1, 0), toObject},
    };
    Object* o = Shape(Box(Vector3(1, 1, 1)), Material(0xFF0000FFu), Vector3(5, 0, -10));
    for (const Case& c : cases) {
        InstanceOf(o)->InstanceFlags = c.flags;
        const Matrix44 w = BillboardWorld(o);
        EXPECT_TRUE(VectorNear(MatrixRow(w, 0), c.x, 1e-5f)) << c.name;
        EXPECT_TRUE(VectorNear(MatrixRow(w, 1), c.y, 1e-5f)) << c.name;
        EXPECT_TRUE(VectorNear(MatrixRow(w, 2), c.z, 1e-5f)) << c.name;
        EXPECT_TRUE(VectorNear(Vector3(w.m[12], w.m[13], w.m[14]), Vector3(5, 0, -10), 1e-5f)) << c.name;
        // The inverse given to the device is the inverse of what it draws with.
        const Vector3 p = mDevice->InverseWorldMatrix.TransformPoint(w.TransformPoint(Vector3(1, 2, 3)));
        EXPECT_TRUE(VectorNear(p, Vector3(1, 2, 3), 1e-4f)) << c.name;
    }

    // A rolled camera turns a facing billboard's up with it; an axis billboard keeps the object's Y axis,
    // here its rotation's (the object lies on its side).
    Quaternion roll, onItsSide;
    roll.SetAxisAngle(Vector3(0, 0, 1), 1.5707963f);
    m_camera->GetTransform().SetRotation(roll, kGlobalSpace);
    m_camera->Update(true);
    onItsSide.SetAxisAngle(Vector3(1, 0, 0), 1.5707963f);
    o->GetTransform().SetRotation(onItsSide, kGlobalSpace);
    o->Update(true);
    InstanceOf(o)->InstanceFlags = kFacing;
    Matrix44 w = BillboardWorld(o);
    EXPECT_TRUE(VectorNear(MatrixRow(w, 2), toObject, 1e-5f));
    EXPECT_NEAR(MatrixRow(w, 1).y, 0.0f, 1e-5f) << "up is the camera's rolled Y axis";
    InstanceOf(o)->InstanceFlags = kAxis;
    w = BillboardWorld(o);
    Vector3 objectY;
    o->GetTransform().ComputeGlobalYAxis(objectY);
    EXPECT_TRUE(VectorNear(MatrixRow(w, 1), objectY, 1e-5f));
    EXPECT_NEAR(MatrixRow(w, 0).DotProduct(objectY), 0.0f, 1e-5f);
    EXPECT_NEAR(MatrixRow(w, 2).DotProduct(objectY), 0.0f, 1e-5f);
    EXPECT_NEAR(MatrixRow(w, 0).Length(), 1.0f, 1e-5f);
}

TEST_F(SceneObjectDrawingTest, ABillboardsRowsTakeItsScaleAndItsParentsWhenItInheritsIt) {
    Object* parent = Add(Object::kTypeGroup, Vector3(0, 0, -10));
    parent->GetTransform().scale = Vector3(2, 2, 2);
    parent->GetTransform().flags |= Transform::kDirty;
    parent->Update(true);
    Object* o = Shape(Box(Vector3(1, 1, 1)), Material(0xFF0000FFu), Vector3(0, 0, -10));
    o->GetTransform().scale = Vector3(1, 3, 0.5f);
    o->GetTransform().flags |= Transform::kDirty;
    o->Update(true);
    InstanceOf(o)->InstanceFlags = kFacing;
    const struct {
        const char* name;
        bool attached;
        bool inherits;
        Vector3 lengths;
    } cases[] = {{"alone", false, true, Vector3(1, 3, 0.5f)},
                 {"attached, inheriting", true, true, Vector3(2, 6, 1)},
                 {"attached, not inheriting", true, false, Vector3(1, 3, 0.5f)}};
    for (const auto& c : cases) {
        o->SetParent(c.attached ? parent : nullptr, false);
        Transform& t = o->GetTransform();
        t.flags = c.inherits ? (t.flags | Transform::kInheritScale) : (t.flags & ~Transform::kInheritScale);
        t.flags |= Transform::kDirty;
        o->Update(true);
        const Matrix44 w = BillboardWorld(o);
        EXPECT_NEAR(MatrixRow(w, 0).Length(), c.lengths.x, 1e-4f) << c.name;
        EXPECT_NEAR(MatrixRow(w, 1).Length(), c.lengths.y, 1e-4f) << c.name;
        // Z runs from the camera (at the origin) to the object, wherever the parent put it.
        Vector3 at;
        t.ComputeGlobalTranslation(at);
        EXPECT_TRUE(VectorNear(MatrixRow(w, 2), at * (c.lengths.z / at.Length()), 1e-4f)) << c.name;
    }
    o->SetParent(nullptr, false);
}

TEST_F(SceneObjectDrawingTest, AFlatBillboardFacesTheCameraFromWhereverItLooks) {
    // A 4 x 4 square lying flat: the horizontal cameras below see only its edge, unless it turns to them.
    Object* o = Shape(Box(Vector3(4, 4, 0.02f)), Material(0xFF0000FFu), Vector3(0, 0, 0));
    Quaternion flat;
    flat.SetAxisAngle(Vector3(1, 0, 0), 1.5707963f);
    o->GetTransform().SetRotation(flat, kGlobalSpace);
    o->Update(true);
    o->UpdateBoundingVolumes();
    const Vector3 eyes[] = {Vector3(0, 0, 10), Vector3(10, 0, 0), Vector3(-6, 0, -8)};
    for (uint32_t flags : {kFacing, 0u}) {
        InstanceOf(o)->InstanceFlags = flags;
        for (const Vector3& eye : eyes) {
            PlaceCamera(eye, Vector3(0, 0, 0));
            ASSERT_TRUE(DrawFrame());
            // 10 units away the square's half side of 2 units spans about 119 pixels either way; seen edge-on
            // it is a line along the middle row.
            const int cx = kWidth / 2, cy = kHeight / 2;
            const bool faces = flags != 0;
            for (auto [x, y] : {std::pair{cx + 80, cy + 80}, {cx - 80, cy - 80}, {cx - 80, cy + 80}, {cx, cy + 60}}) {
                const TestSupport::Pixel p = ReadPixel(x, y);
                EXPECT_EQ(Near(p, 255, 0, 0, 1), faces) << flags << " " << eye.x << "," << eye.z << " at " << x << "," << y;
            }
            EXPECT_TRUE(Near(ReadPixel(cx + 140, cy + 60), 0x33, 0x66, 0x99, 1));
            EXPECT_TRUE(Near(ReadPixel(cx, cy + 140), 0x33, 0x66, 0x99, 1));
        }
    }
}

// The index buffer of every device draw.
std::vector<const GFXIndexBuffer*> g_indices;
void RecordIndices(const GFXDevice& device, void*) { g_indices.push_back(device.IndexBuffer); }

TEST_F(SceneObjectDrawingTest, TheColourDrawPicksTheLevelOfDetailOfItsSizeOnScreenHalvedWhenAsked) {
    Object* o = Shape(Box(Vector3(4, 4, 0.02f)), Material(0xFF0000FFu), Vector3(0, 0, 0));
    GFXMeshSubset* subset = InstanceOf(o)->GetMesh()->GetSubset(0);
    // Two coarser index lists, for sizes below 0.6 and below 0.3.
    GFXIndexBuffer* coarse[2] = {};
    for (GFXIndexBuffer*& ib : coarse) {
        ASSERT_TRUE(GFXIndexBuffer::Create(2, 0, 3, ib));
        ib->Lock(2, 0, 0, 0);
        const uint16_t idx[3] = {0, 1, 2};
        std::memcpy(ib->LockedData, idx, sizeof(idx));
        ib->Unlock();
    }
    subset->LODs.Add(GFXMeshSubset::LOD{coarse[0], 0.6f});
    subset->LODs.Add(GFXMeshSubset::LOD{coarse[1], 0.3f});
    subset->Flags |= GFXMeshSubset::kFlagLODs;
    mDevice->PrimitivesObserver = RecordIndices;
    // Its size on screen from 10 units is about 0.70, from 40 about 0.18.
    const struct {
        float distance;
        bool halve;
        const GFXIndexBuffer* expected;
    } cases[] = {{10, false, subset->IndexBuffer}, {10, true, coarse[0]}, {40, false, coarse[1]}, {40, true, coarse[1]}};
    for (const auto& c : cases) {
        PlaceCamera(Vector3(0, 0, c.distance), Vector3(0, 0, 0));
        g_indices.clear();
        EXPECT_TRUE(m_renderer->DrawObjectWithColor(m_camera, o, 0x00FF00FFu, false, false, false, c.halve, true, 0.0f,
                                                    nullptr));
        ASSERT_EQ(g_indices.size(), 1u);
        EXPECT_EQ(g_indices[0], c.expected) << c.distance << " " << c.halve;
    }
}

}  // namespace
