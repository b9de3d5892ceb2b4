// Object drawing on the headless GL device: billboards turned towards the camera (their world rows, and a
// flat square read back from two camera positions), the single-object colour draw of the edition views
// with its level of detail and halved size, and the depth-only pass of translucent subsets and the outline
// pass, which only a device that offers them draws (recorded GL calls), leaving OpenGL ES pixels as they were.

#include <GLES/gl.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SceneDrawingFixture.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/GLCallRecorder.h"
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

// A scene pass is work that meets the run's stop as it goes, as the HUD's drawing does: with a stop asked, the
// pass of a scene of 400 shapes in view ends before it has drawn a quarter of them, and the next frame, once
// the stop is let go, draws every one. Before, every draw of the frame was issued whatever was asked (60,000
// shapes in view took 29 s a frame with Mesa's software rasteriser).
TEST_F(SceneObjectDrawingTest, AScenePassEndsAtAStopAndTheNextFrameDrawsItWhole) {
    // Lit: each shape is a draw of its own, never batched with the others.
    GFXMaterial* lit = Material(0xFF0000FFu, 0x000000FFu, GFXMaterial::kFlagDynamicLighting);
    GFXMesh* box = Box(Vector3(0.1f, 0.1f, 0.1f));
    constexpr uint32_t kSide = 20, kShapes = kSide * kSide;
    for (uint32_t i = 0; i < kShapes; ++i)
        Shape(box, lit, Vector3(-1.9f + 0.2f * static_cast<float>(i % kSide), -1.9f + 0.2f * static_cast<float>(i / kSide), -10.0f));
    auto drawsOfAFrame = [this] {
        const uint32_t before = mDevice->DrawPrimitivesCalls;
        EXPECT_TRUE(DrawFrame());
        return mDevice->DrawPrimitivesCalls - before;
    };
    const uint32_t whole = drawsOfAFrame();
    EXPECT_GE(whole, kShapes);
    AIScriptWatchdog::RequestStop();
    const uint32_t stopped = drawsOfAFrame();
    AIScriptWatchdog::ClearStop();
    EXPECT_LT(stopped, kShapes / 4);
    EXPECT_EQ(drawsOfAFrame(), whole);
}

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

// ---- The depth-only pass of translucent subsets and the outline pass ----

// What the device holds at each of its draws, and the arguments
// the draw stored: a draw's own fill, culling, line width, opacity and offset stay on the device until the
// next draw, which completes the record before it; RecordFrame completes the last one.
struct DeviceDraw {
    uint8_t colourWrite, depthTest, depthWrite;
    const GFXMaterial* material;
    uint8_t wireframe, flipCulling;
    float lineWidth, opacity, polygonOffset;
};
std::vector<DeviceDraw> g_deviceDraws;
void CompleteLastDraw(const GFXDevice& device) {
    if (g_deviceDraws.empty()) return;
    DeviceDraw& d = g_deviceDraws.back();
    d.wireframe = device.FillFlag;
    d.flipCulling = device.FlipCullingFlag;
    d.lineWidth = device.LineWidth;
    d.opacity = device.DrawOpacity;
    d.polygonOffset = device.PassPolygonOffset;
}
void RecordDeviceDraw(const GFXDevice& device, void*) {
    CompleteLastDraw(device);
    g_deviceDraws.push_back(
        {device.ColorWriteEnable, device.DepthTestEnable, device.DepthWriteEnable, device.Material, 0, 0, 0, 0, 0});
}

// One GL draw of a recorded frame: the colour and depth write masks GL held for it.
struct GLDraw {
    bool colourMask, depthMask;
};

bool Named(const std::string& call, const char* name) { return call.compare(0, std::strlen(name), name) == 0; }

class PassDrawingTest : public SceneObjectDrawingTest {
protected:
    void SetUp() override {
        SceneObjectDrawingTest::SetUp();
        if (HasFatalFailure()) return;
        m_caps = mDevice->GetCaps();
        m_kind = mDevice->Kind;
    }
    void TearDown() override {
        m_recorder.Stop();
        if (mDevice && m_kind) {
            mDevice->DeviceCaps = m_caps;
            mDevice->Kind = m_kind;
        }
        SceneObjectDrawingTest::TearDown();
    }
    /// A 2-unit box at (x, 0, -10) in a material of its own: translucent when opacity is below 255.
    Object* BoxAt(float x, uint8_t opacity, uint32_t flags, bool writesDepth = true) {
        GFXMaterial* material = Material(0xFF0000FFu, 0x000000FFu, flags);
        material->Opacity = opacity;
        material->SetDepthWrite(writesDepth);
        return Shape(Box(Vector3(2, 2, 2)), material, Vector3(x, 0, -10));
    }
    /// A 2-unit square of 4 vertices at (0, 0, -10) facing the camera, translucent, writing depth.
    Object* Square() {
        auto* mesh = Keep(static_cast<GFXMesh*>(mFactory->CreateResource(Resource::kMesh)));
        GFXMeshSubset* s = mesh->CreateSubset();
        GFXVertexBuffer* vb = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(1, 0, 4, vb));
        vb->Lock(2, 0, 0, 0);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            const float v[8] = {corners[i][0], corners[i][1], 0, 0, 0, 1, 0, 0};
            std::memcpy(vb->LockedData + i * 32, v, 32);
        }
        vb->Unlock();
        s->SetVertexBuffer(vb);
        vb->Release();
        s->ComputeBoundingBox();
        mesh->ComputeBoundingVolumes();
        GFXMaterial* material = Material(0xFF0000FFu);
        material->Opacity = 128;
        return Shape(mesh, material, Vector3(0, 0, -10));
    }
    /// Draws one frame, recording the device's draws and the GL calls.
    void RecordFrame() {
        ASSERT_TRUE(DrawFrame());  // buffers and textures reach GL before the recorded frame
        GLboolean colour[4] = {}, depth = 0;
        glGetBooleanv(GL_COLOR_WRITEMASK, colour);
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depth);
        m_startColourMask = colour[0] != 0;
        m_startDepthMask = depth != 0;
        g_deviceDraws.clear();
        mDevice->PrimitivesObserver = RecordDeviceDraw;
        m_recorder.Start();
        ASSERT_TRUE(DrawFrame());
        m_recorder.Stop();
        mDevice->PrimitivesObserver = nullptr;
        CompleteLastDraw(*mDevice);
    }
    /// The GL draws of the recorded frame, their write masks followed from what GL held at its start.
    std::vector<GLDraw> GLDraws() const {
        std::vector<GLDraw> draws;
        bool colourMask = m_startColourMask, depthMask = m_startDepthMask;
        for (const std::string& call : m_recorder.Calls()) {
            if (Named(call, "glDrawElements(") || Named(call, "glDrawArrays(")) draws.push_back({colourMask, depthMask});
            if (Named(call, "glColorMask(")) colourMask = call != "glColorMask(0,0,0,0)";
            if (Named(call, "glDepthMask(")) depthMask = call != "glDepthMask(0)";
        }
        return draws;
    }
    std::vector<uint8_t> ReadFrame() {
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
        glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        return pixels;
    }

    TestSupport::GLCallRecorder m_recorder;
    bool m_startColourMask = true, m_startDepthMask = true;
    GFXDevice::Caps m_caps = {};
    uint32_t m_kind = 0;
};

TEST_F(PassDrawingTest, TranslucentSubsetsThatWriteDepthGetADepthOnlyPassWhereTheDeviceAsksForIt) {
    const struct {
        const char* name;
        uint8_t noPrepass;  // the device's capability flag (OpenGL ES sets it)
        int shape;          // 0 translucent box, 1 translucent box writing no depth, 2 square, 3 opaque box
        bool prepass;
    } cases[] = {
        {"translucent box, device without the flag", 0, 0, true},
        {"translucent box, OpenGL ES", 1, 0, false},
        {"translucent box writing no depth", 0, 1, false},
        {"translucent square of 4 vertices", 0, 2, false},
        {"opaque box", 0, 3, false},
    };
    Object* previous = nullptr;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (previous) previous->SetFlags(Object::kFlagVisible, false);
        previous = c.shape == 2 ? Square() : BoxAt(0, c.shape == 3 ? 255 : 128, 0, c.shape != 1);
        mDevice->DeviceCaps.NoTranslucentDepthPrepass = c.noPrepass;
        RecordFrame();
        const std::vector<GLDraw> draws = GLDraws();
        ASSERT_EQ(g_deviceDraws.size(), c.prepass ? 2u : 1u);
        ASSERT_EQ(draws.size(), g_deviceDraws.size());
        if (c.prepass) {
            // Depth alone, then the colours over it with depth writes off.
            EXPECT_FALSE(draws[0].colourMask);
            EXPECT_TRUE(draws[0].depthMask);
            EXPECT_EQ(g_deviceDraws[0].depthTest, 1);
            EXPECT_TRUE(draws[1].colourMask);
            EXPECT_FALSE(draws[1].depthMask);
            EXPECT_EQ(g_deviceDraws[1].depthTest, 1);
            EXPECT_EQ(g_deviceDraws[0].material, g_deviceDraws[1].material);
            EXPECT_FLOAT_EQ(g_deviceDraws[0].opacity, g_deviceDraws[1].opacity);
            EXPECT_FLOAT_EQ(g_deviceDraws[0].polygonOffset, g_deviceDraws[1].polygonOffset);
        } else {
            EXPECT_TRUE(draws[0].colourMask);
            EXPECT_EQ(draws[0].depthMask, c.shape != 1);
        }
    }
}

TEST_F(PassDrawingTest, OutlinedMaterialsDrawTheirBackFacesAsWideLinesBehindThemOnADriverThatDrawsLines) {
    Object* outlined = BoxAt(0, 255, GFXMaterial::kFlagOverlayPass);
    BoxAt(3, 255, 0);  // an opaque neighbour, drawn with depth writes on whatever its place in the list
    const GFXMaterial* outline = m_renderer->GetOutlineMaterial();
    ASSERT_NE(outline, nullptr);
    const GFXMaterial* own = InstanceOf(outlined)->GetSubsetMaterial(0);
    // A driver kind that draws wireframe (OpenGL ES refuses it). Such a kind reaches no GL here, so the
    // device's draws are what the test reads.
    mDevice->Kind = 3;
    for (uint8_t opacity : {255, 128}) {
        SCOPED_TRACE(opacity == 255 ? "opaque" : "translucent");
        InstanceOf(outlined)->Opacity = opacity;
        RecordFrame();
        ASSERT_EQ(g_deviceDraws.size(), 3u);
        size_t o = 0;
        while (o < g_deviceDraws.size() && g_deviceDraws[o].material != outline) ++o;
        ASSERT_LT(o, g_deviceDraws.size()) << "no outline draw";
        ASSERT_GT(o, 0u);
        const DeviceDraw& box = g_deviceDraws[o - 1];
        const DeviceDraw& line = g_deviceDraws[o];
        // Right after the box's own draw: its back faces in wide lines, depth tested but not written, the
        // box's opacity, and the depth bias -1 (a polygon offset of +1, away from the camera).
        EXPECT_EQ(box.material, own);
        EXPECT_EQ(box.wireframe, 0);
        EXPECT_EQ(line.wireframe, 1);
        EXPECT_EQ(line.flipCulling, 1);
        EXPECT_FLOAT_EQ(line.lineWidth, 4.0f);
        EXPECT_FLOAT_EQ(line.polygonOffset, 1.0f);
        EXPECT_FLOAT_EQ(line.opacity, box.opacity);
        EXPECT_FLOAT_EQ(line.opacity, opacity / 255.0f);
        EXPECT_EQ(line.colourWrite, 1);
        EXPECT_EQ(line.depthTest, 1);
        EXPECT_EQ(line.depthWrite, 0);
        // Every other draw writes depth: in the opaque list, the neighbour (farther, so drawn after the
        // outline) finds depth writes switched back on.
        if (opacity == 255) {
            EXPECT_EQ(o, 1u);
        }
        for (size_t i = 0; i < g_deviceDraws.size(); ++i) {
            if (i != o) {
                EXPECT_EQ(g_deviceDraws[i].depthWrite, 1) << i;
            }
        }
    }
}

TEST_F(PassDrawingTest, OnOpenGLESNeitherPassDrawsAndThePixelsStayAsTheyWere) {
    // An outlined opaque box and a translucent box that writes depth, with the driver's own capabilities.
    Object* outlined = BoxAt(-2, 255, GFXMaterial::kFlagOverlayPass);
    BoxAt(2, 128, 0);
    ASSERT_EQ(mDevice->GetCaps().NoTranslucentDepthPrepass, 1);
    uint32_t before = mDevice->DrawPrimitivesCalls;
    ASSERT_TRUE(DrawFrame());
    EXPECT_EQ(mDevice->DrawPrimitivesCalls - before, 2u);
    const std::vector<uint8_t> withPasses = ReadFrame();
    // The same scene without the outline flag draws the very same pixels.
    InstanceOf(outlined)->GetSubsetMaterial(0)->Flags &= ~GFXMaterial::kFlagOverlayPass;
    before = mDevice->DrawPrimitivesCalls;
    ASSERT_TRUE(DrawFrame());
    EXPECT_EQ(mDevice->DrawPrimitivesCalls - before, 2u);
    const std::vector<uint8_t> without = ReadFrame();
    EXPECT_TRUE(withPasses == without);
    int red = 0;  // the boxes are on screen
    for (size_t i = 0; i < without.size(); i += 4) red += without[i] > 200 && without[i + 1] < 50;
    EXPECT_GT(red, 100);
}

}  // namespace
