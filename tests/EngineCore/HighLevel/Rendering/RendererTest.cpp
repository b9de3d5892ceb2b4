// The renderer on the headless GL device: a scene's shapes seen from its active camera (pixels read back),
// the background clear, textures, directional lighting, frustum culling, batching of small subsets, the
// light limit and the item order.

#include <cmath>
#include <cstring>
#include <limits>

#include "SceneDrawingFixture.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/HighLevel/AI/AIHandler.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/FileTesting.h"
#include "support/LogCapture.h"
#include "tools/PackWriter/PackWriter.h"
#include "tools/DemoBuilder/DemoBuilder.h"

using namespace TextureTesting;
using namespace RenderingTesting;

namespace {

class RendererTest : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("Test", 0x336699FFu, Vector3(0, 0, 10));
    }
    // A square in the XY plane facing +Z, of 4 vertices and 6 indices, UV 0..1.
    GFXMesh* Quad(float half) {
        auto* mesh = static_cast<GFXMesh*>(mFactory->CreateResource(Resource::kMesh));
        GFXMeshSubset* s = mesh->CreateSubset();
        GFXVertexBuffer* vb = nullptr;
        GFXVertexBuffer::Create(1, 0, 4, vb);
        vb->Lock(2, 0, 0, 0);
        const float corners[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
        for (int i = 0; i < 4; ++i) {
            const float v[8] = {corners[i][0] * half, corners[i][1] * half, 0, 0, 0, 1, (corners[i][0] + 1) / 2,
                                (corners[i][1] + 1) / 2};
            std::memcpy(vb->LockedData + i * 32, v, 32);
        }
        vb->Unlock();
        s->SetVertexBuffer(vb);
        vb->Release();
        GFXIndexBuffer* ib = nullptr;
        GFXIndexBuffer::Create(2, 0, 6, ib);
        ib->Lock(2, 0, 0, 0);
        const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(ib->LockedData, idx, sizeof(idx));
        ib->Unlock();
        s->SetIndexBuffer(ib);
        ib->Release();
        s->ComputeBoundingBox();
        mesh->ComputeBoundingVolumes();
        m_resources.push_back(mesh);
        return mesh;
    }
    // A 4-unit quad at the origin of a black unlit material that takes a lightmap (vertex colours in their
    // lightmap mode), with lightmap coordinates 0 to 1 across it.
    Object* LightmappedQuad() {
        GFXMaterial* material = Material(0x000000FFu, 0x000000FFu);
        material->SetVertexColors(true);
        material->SetVertexColorMode(2);
        Object* o = Shape(Quad(2), material, Vector3(0, 0, 0));
        GFXMeshInstance* instance = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape))->GetMeshInstance();
        GFXVertexBuffer* uvs = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(7, 0, 4, uvs));
        if (!uvs) return o;
        uvs->Lock(2, 0, 0, 0);
        const float corners[8] = {0, 0, 1, 0, 1, 1, 0, 1};
        std::memcpy(uvs->LockedData, corners, sizeof(corners));
        uvs->Unlock();
        instance->SetSubsetLightMapUVs(0, uvs);
        uvs->Release();
        return o;
    }
    TestSupport::Pixel DrawAndRead(int x, int y) {
        EXPECT_TRUE(DrawFrame());
        return ReadPixel(x, y);
    }
    static bool Close(const TestSupport::Pixel& p, int r, int g, int b, int tolerance) { return Near(p, r, g, b, tolerance); }
    // The scene's sectors read from NineSectorsChunk (below); null when they did not load.
    SceneSectorManager* LoadNineSectors();
};

// A 4 x 4 uncompressed true-colour TGA of one colour.
Bytes SolidTGA(uint8_t r, uint8_t g, uint8_t b) {
    Bytes t = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 4, 0, 24, 0};
    for (int i = 0; i < 16; ++i) t.insert(t.end(), {b, g, r});
    return t;
}

}  // namespace

TEST_F(RendererTest, AnUnlitCubeDrawsItsEmissiveColourOverTheBackground) {
    Shape(Box(Vector3(2, 2, 2)), Material(0xFF0000FFu, 0x000000FFu), Vector3(0, 0, 0));
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 255, 0, 0, 1));
    EXPECT_TRUE(Close(ReadPixel(2, 2), 0x33, 0x66, 0x99, 1));
    EXPECT_TRUE(Close(ReadPixel(kWidth - 3, kHeight - 3), 0x33, 0x66, 0x99, 1));
    EXPECT_EQ(m_renderer->GetOpaqueItems().GetCount(), 1u);
}

TEST_F(RendererTest, WithoutAMaterialASubsetIsMagentaAndWithoutACameraNothingIsDrawn) {
    Object* o = Shape(Box(Vector3(2, 2, 2)), nullptr, Vector3(0, 0, 0));
    (void)o;
    // 2 x (magenta emissive + scene ambient 0x80 x the new material's ambient 0x3F): saturated red and blue.
    const TestSupport::Pixel magenta = DrawAndRead(kWidth / 2, kHeight / 2);
    EXPECT_TRUE(Close(magenta, 255, 63, 255, 2)) << int(magenta.r) << " " << int(magenta.g) << " " << int(magenta.b);
    m_scene->SetActiveCamera(nullptr);
    TestSupport::LogCapture log;
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 0x33, 0x66, 0x99, 1));
    EXPECT_EQ(log.Count('E', "Renderer::Draw ( ) failed : no active camera found"), 1u);
    EXPECT_TRUE(Close(DrawAndRead(2, 2), 0x33, 0x66, 0x99, 1));
    EXPECT_TRUE(m_renderer->Draw(nullptr, true));
    EXPECT_TRUE(Close(ReadPixel(kWidth / 2, kHeight / 2), 0, 0, 0, 1));  // the default clear colour
}

TEST_F(RendererTest, ATexturedQuadShowsItsTexel) {
    WriteTexture("green.tga", SolidTGA(40, 200, 120));
    GFXTexture* texture = Get("green");
    ASSERT_NE(texture, nullptr);
    ASSERT_TRUE(FinishPending());
    GFXMaterial* m = Material(0x808080FFu, 0x000000FFu);
    m->SetEffectMap0Texture(texture);
    texture->Release();
    Shape(Quad(2), m, Vector3(0, 0, 0));
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 40, 200, 120, 1));
}

TEST_F(RendererTest, ARenderMapCameraFillsItsMapBeforeTheMainViewShowsIt) {
    // Far to the side, out of the main camera's sight: a red cube, and a camera looking at it into a map.
    Object* cubeObject = Shape(Box(Vector3(2, 2, 2)), Material(0xFF0000FFu, 0x000000FFu), Vector3(100, 0, 0));
    auto* map = static_cast<GFXRenderMap*>(mFactory->CreateResource(Resource::kRenderMap));
    ASSERT_NE(map, nullptr);
    m_resources.push_back(map);
    Object* mapCamera = Add(Object::kTypeCamera, Vector3(100, 0, 10));
    static_cast<ObjectCameraAttributes*>(mapCamera->GetAttributes(Object::kTypeCamera))->SetRenderMap(map);
    // In front of the main camera, a quad that shows the map (2 x 0x80 x texel: the texel as it is).
    GFXMaterial* screen = Material(0x808080FFu, 0x000000FFu);
    screen->SetEffectMap0RenderMap(map);
    Shape(Quad(2), screen, Vector3(0, 0, 0));

    GFXRenderTarget* target = nullptr;
    ASSERT_TRUE(mDevice->GetRenderTarget(target));
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 255, 0, 0, 1)) << "the map's centre sees the cube";
    EXPECT_TRUE(Close(ReadPixel(3, 3), 0x33, 0x66, 0x99, 1)) << "the main view cleared the frame again";
    ASSERT_NE(map->GetTexture(), nullptr);
    EXPECT_EQ(map->GetTexture()->Width, 256u);
    EXPECT_EQ(target->Viewport[2], 1.0f);
    EXPECT_EQ(target->Viewport[3], 1.0f);

    // A hidden render-map camera is not rendered: its map keeps the last picture though the cube went green.
    auto* cube = static_cast<ObjectShapeAttributes*>(cubeObject->GetAttributes(Object::kTypeShape));
    cube->GetMeshInstance()->SetSubsetMaterial(0, Material(0x00FF00FFu, 0x000000FFu));
    mapCamera->SetFlags(Object::kFlagVisible, false);
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 255, 0, 0, 1));
    mapCamera->SetFlags(Object::kFlagVisible, true);
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 0, 255, 0, 1));
}

TEST_F(RendererTest, TheBackgroundTextureFillsTheMainViewBehindTheShapes) {
    WriteTexture("sky.tga", SolidTGA(40, 100, 160));
    GFXTexture* sky = Get("sky");
    ASSERT_NE(sky, nullptr);
    ASSERT_TRUE(FinishPending());
    m_scene->SetBackgroundTexture(sky);
    sky->Release();
    Shape(Box(Vector3(2, 2, 2)), Material(0xFF0000FFu, 0x000000FFu), Vector3(0, 0, 0));
    // Drawn in 0x808080FF, doubled by the device: the texel as it is, everywhere the shapes leave free.
    EXPECT_TRUE(Close(DrawAndRead(3, 3), 40, 100, 160, 2));
    EXPECT_TRUE(Close(ReadPixel(kWidth / 2, kHeight / 2), 255, 0, 0, 1)) << "the shapes are drawn over it";
    // Without it, the clear colour shows again.
    m_scene->SetBackgroundTexture(nullptr);
    EXPECT_TRUE(Close(DrawAndRead(3, 3), 0x33, 0x66, 0x99, 1));
}

TEST_F(RendererTest, ADirectionalLightBrightensTheSideFacingIt) {
    auto* mesh = static_cast<GFXMesh*>(mFactory->CreateResource(Resource::kMesh));
    GFXMeshGenerator::GetInstance().CreateSphere(mesh->CreateSubset(), Vector3(0, 0, 0), 2.0f, 24);
    mesh->ComputeBoundingVolumes();
    m_resources.push_back(mesh);
    GFXMaterial* white = Material(0x000000FFu, 0x000000FFu, GFXMaterial::kFlagDynamicLighting | GFXMaterial::kFlagTwoSided);
    white->Diffuse = 0xFFFFFFFFu;
    Shape(mesh, white, Vector3(0, 0, 0));
    Object* light = Add(Object::kTypeLight, Vector3(0, 0, 0));
    auto* l = static_cast<ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight));
    l->kind = ObjectLightAttributes::kKindDirectional;
    l->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
    l->colour = 0xFFFFFFFFu;
    // The light shines along its -Z axis; turned a quarter about Y it shines towards -X, lighting the +X side.
    Quaternion q;
    q.SetEulerAngles(0.0f, 1.5707963f, 0.0f);
    light->GetTransform().SetRotation(q, kGlobalSpace);
    const TestSupport::Pixel right = DrawAndRead(kWidth / 2 + 60, kHeight / 2);
    const TestSupport::Pixel left = ReadPixel(kWidth / 2 - 60, kHeight / 2);
    EXPECT_NE(right.r, left.r);
    const int lit = std::max(right.r, left.r), dark = std::min(right.r, left.r);
    EXPECT_GT(lit, dark + 60) << int(right.r) << " " << int(left.r);
    EXPECT_EQ(m_renderer->GetLightRecordCount(), 1u);
    // Which side faces the light follows its direction.
    const Vector3 towards = Vector3(0, 0, 0) - m_renderer->GetLightRecord(0).Vector;
    EXPECT_EQ(towards.x > 0, right.r > left.r);
}

TEST_F(RendererTest, ShapesOutsideTheFrustumAreNotDrawn) {
    GFXMaterial* red = Material(0xFF0000FFu, 0x000000FFu);
    Shape(Box(Vector3(2, 2, 2)), red, Vector3(0, 0, 0));
    Shape(Box(Vector3(2, 2, 2)), red, Vector3(0, 0, 30));  // behind the camera
    Shape(Box(Vector3(2, 2, 2)), red, Vector3(200, 0, 0));
    const uint32_t before = mDevice->DrawPrimitivesCalls;
    DrawAndRead(0, 0);
    EXPECT_EQ(mDevice->DrawPrimitivesCalls - before, 1u);
    EXPECT_EQ(m_renderer->GetOpaqueItems().GetCount(), 1u);
}

// A camera set up with a clip plane gets the projection (camera projection, then the oblique clip matrix).
// The plane is chosen so that carried through the inverse view-projection it is the row's q: the clip
// matrix's third column is then q divided by |q.z|, less 1 in w, negated when z < 0; driver kind 4 then
// adds 1 to a negative w and negates y. Kind 5 takes no clip plane.
TEST_F(RendererTest, AClipPlaneGivesTheObliqueClipMatrixOfEachDriverKind) {
    auto* lens = static_cast<ObjectCameraAttributes*>(m_camera->GetAttributes(Object::kTypeCamera));
    ASSERT_NE(lens, nullptr);
    lens->minViewDistance = 1.0f;
    lens->maxViewDistance = 10.0f;
    ASSERT_TRUE(m_renderer->SetupCamera(m_camera, nullptr));
    const Matrix44 viewProjection = lens->viewProjectionMatrix;
    Matrix44 undoProjection;
    ASSERT_TRUE(undoProjection.SetInverse(lens->projectionMatrix));
    struct Row {
        float q[4];
        float column[4];      // driver kinds 2 and 3
        float kind4Column[4];
    };
    const Row rows[] = {
        {{0.5f, 2, 1, 3}, {0.5f, 2, 1, 2}, {0.5f, 2, 1, 2}},                  // w stays positive
        {{0.5f, 2, 1, 0.25f}, {0.5f, 2, 1, -0.75f}, {0.5f, -2, 1, 0.25f}},     // w negative
        {{0.5f, 2, -2, 4}, {-0.25f, -1, 1, -1}, {-0.25f, 1, 1, 0}},           // divided by 2, then negated
    };
    const uint32_t kind = mDevice->Kind;
    for (const Row& row : rows) {
        float plane[4];
        for (int j = 0; j < 4; ++j) {
            plane[j] = 0.0f;
            for (int k = 0; k < 4; ++k) plane[j] += viewProjection.m[4 * j + k] * row.q[k];
        }
        for (uint32_t driver : {2u, 3u, 4u, 5u}) {
            SCOPED_TRACE(testing::Message() << "q.w " << row.q[3] << ", kind " << driver);
            mDevice->Kind = driver;
            Matrix44 projection;
            EXPECT_TRUE(m_renderer->SetupCamera(m_camera, plane) && mDevice->GetProjectionMatrix(projection));
            const Matrix44 clip = projection * undoProjection;
            const float none[4] = {0, 0, 1, 0};
            const float* want = driver == 5 ? none : driver == 4 ? row.kind4Column : row.column;
            for (int r = 0; r < 4; ++r) {
                EXPECT_NEAR(clip.m[4 * r + 2], want[r], 2e-3f) << "row " << r;
                for (int c : {0, 1, 3}) EXPECT_NEAR(clip.m[4 * r + c], r == c ? 1.0f : 0.0f, 2e-3f);
            }
        }
    }
    mDevice->Kind = kind;
}

TEST_F(RendererTest, ObjectsOfAModelTheFactoryNeverRegisteredAreLeftOut) {
    Object* cube = Shape(Box(Vector3(2, 2, 2)), Material(0xFF0000FFu, 0x000000FFu), Vector3(0, 0, 0));
    Object* light = Add(Object::kTypeLight, Vector3(0, 0, 0));
    auto* l = static_cast<ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight));
    l->kind = ObjectLightAttributes::kKindDirectional;
    l->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
    // A model made outside the model factory: its registered flag is clear.
    auto* model = new ObjectModel(String("Ghost"));
    cube->SetModel(model);
    light->SetModel(model);
    model->Release();
    ASSERT_FALSE(model->IsLoaded());
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 0x33, 0x66, 0x99, 1));
    EXPECT_EQ(m_renderer->GetOpaqueItems().GetCount(), 0u);
    EXPECT_EQ(m_renderer->GetVisibleLights().GetCount(), 0u);
    model->SetLoaded(true);
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 255, 0, 0, 1));
    EXPECT_EQ(m_renderer->GetVisibleLights().GetCount(), 1u);
}

TEST_F(RendererTest, ThreeSmallQuadsOfOneMaterialAreDrawnInOneBatch) {
    GFXMaterial* red = Material(0xFF0000FFu, 0x000000FFu);
    GFXMesh* quad = Quad(0.5f);
    const float xs[3] = {-2.0f, 0.0f, 2.0f};
    for (float x : xs) Shape(quad, red, Vector3(x, 0, 0));
    const uint32_t before = mDevice->DrawPrimitivesCalls;
    DrawAndRead(0, 0);
    EXPECT_EQ(mDevice->DrawPrimitivesCalls - before, 1u);
    // The batch holds world positions: it is drawn with the identity world matrix.
    Matrix44 world;
    ASSERT_TRUE(mDevice->GetWorldMatrix(world));
    const Matrix44 identity;
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(world.m[i], identity.m[i]) << i;
    // Every quad is on screen, moved by the CPU into the batch: three separate red runs on the middle row.
    EXPECT_TRUE(Close(ReadPixel(kWidth / 2, kHeight / 2), 255, 0, 0, 1));
    int runs = 0;
    bool inside = false;
    for (int x = 0; x < kWidth; ++x) {
        const bool red = ReadPixel(x, kHeight / 2).r > 200;
        runs += red && !inside;
        inside = red;
    }
    EXPECT_EQ(runs, 3);
    // A different material breaks the run: two draws.
    GFXMaterial* other = Material(0xFF0000FFu, 0x000000FFu);
    auto* shape = static_cast<ObjectShapeAttributes*>(m_scene->GetFastAccessTable(Scene::kTableShapes).GetAt(0)->GetAttributes(Object::kTypeShape));
    shape->GetMeshInstance()->SetSubsetMaterial(0, other);
    const uint32_t again = mDevice->DrawPrimitivesCalls;
    DrawAndRead(0, 0);
    EXPECT_EQ(mDevice->DrawPrimitivesCalls - again, 2u);
}

TEST_F(RendererTest, ASubsetThatWouldOverflowTheBatchIsDrawnOnItsOwn) {
    // Small in vertices (batchable) but with 600 indices: two of them do not fit the 1024 batch indices.
    GFXMaterial* red = Material(0xFF0000FFu, 0x000000FFu);
    GFXMesh* quad = Quad(0.5f);
    GFXIndexBuffer* many = nullptr;
    GFXIndexBuffer::Create(2, 0, 600, many);
    many->Lock(2, 0, 0, 0);
    const uint16_t idx[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < 100; ++k) std::memcpy(many->LockedData + k * 12, idx, 12);
    many->Unlock();
    quad->GetSubset(0)->SetIndexBuffer(many);
    many->Release();
    const float xs[3] = {-2.0f, 0.0f, 2.0f};
    for (float x : xs) Shape(quad, red, Vector3(x, 0, 0));
    const uint32_t before = mDevice->DrawPrimitivesCalls;
    DrawAndRead(0, 0);
    EXPECT_EQ(mDevice->DrawPrimitivesCalls - before, 3u);
    int runs = 0;
    bool inside = false;
    for (int x = 0; x < kWidth; ++x) {
        const bool isRed = ReadPixel(x, kHeight / 2).r > 200;
        runs += isRed && !inside;
        inside = isRed;
    }
    EXPECT_EQ(runs, 3);
    EXPECT_LE(m_renderer->GetBatchIndexBuffer()->DrawCount, 1024u);
}

TEST_F(RendererTest, OfFortyLightsTheFirstThirtyTwoAreAdded) {
    Object* target = Shape(Box(Vector3(2, 2, 2)), Material(0x000000FFu, 0x000000FFu, GFXMaterial::kFlagDynamicLighting),
                           Vector3(0, 0, 0));
    for (int i = 0; i < 40; ++i) {
        Object* light = Add(Object::kTypeLight, Vector3(0, 0, 0));
        auto* l = static_cast<ObjectLightAttributes*>(light->GetAttributes(Object::kTypeLight));
        l->kind = ObjectLightAttributes::kKindDirectional;
        l->flags = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
        l->colour = GFXColor(0x01000000u * static_cast<uint32_t>(i + 1) | 0xFFu);
    }
    DrawAndRead(0, 0);
    ASSERT_EQ(m_renderer->GetVisibleLights().GetCount(), 40u);
    m_renderer->SetupObjectLights(target, nullptr);
    ASSERT_EQ(m_renderer->GetLightRecordCount(), 32u);
    for (uint32_t i = 0; i < 32; ++i) {
        const auto* l = static_cast<ObjectLightAttributes*>(m_renderer->GetVisibleLights()[i]->GetAttributes(Object::kTypeLight));
        EXPECT_EQ(m_renderer->GetLightRecord(i).Color.GetR8(), l->colour.GetR8());
    }
    EXPECT_EQ(mDevice->ActiveDirectionalLights.GetCount(), 32u);
}

TEST_F(RendererTest, ItemComparatorsOrderByTheirKeysAndTreatNaNAsEqual) {
    using Item = Renderer::RenderItem;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    auto* m1 = reinterpret_cast<GFXMaterial*>(uintptr_t(0x1000));
    auto* m2 = reinterpret_cast<GFXMaterial*>(uintptr_t(0x2000));
    auto* o1 = reinterpret_cast<Object*>(uintptr_t(0x100));
    auto* o2 = reinterpret_cast<Object*>(uintptr_t(0x200));
    auto make = [](uint16_t priority, GFXMaterial* m, float distance, Object* o, uint32_t subset) {
        Item i;
        i.priority = priority;
        i.material = m;
        i.distance = distance;
        i.object = o;
        i.subset = subset;
        return i;
    };
    struct Row {
        const char* what;
        int (*compare)(const void*, const void*);
        Item a, b;
        int sign;
    };
    const Row rows[] = {
        {"batched: priority first", Renderer::CompareBatchedItems, make(200, m2, 9, o2, 1), make(100, m1, 1, o1, 0), -1},
        {"batched: material before distance", Renderer::CompareBatchedItems, make(1, m1, 9, o1, 0), make(1, m2, 1, o1, 0), -1},
        {"batched: NaN distance falls to object", Renderer::CompareBatchedItems, make(1, m1, nan, o2, 0), make(1, m1, 1, o1, 0), 1},
        {"opaque: near first", Renderer::CompareOpaqueItems, make(1, m2, 1, o2, 0), make(1, m1, 5, o1, 0), -1},
        {"opaque: NaN equal, then subset", Renderer::CompareOpaqueItems, make(1, m1, nan, o1, 2), make(1, m1, nan, o1, 1), 1},
        {"opaque: all equal", Renderer::CompareOpaqueItems, make(1, m1, nan, o1, 1), make(1, m1, 3, o1, 1), 0},
        {"transparent: far first", Renderer::CompareTransparentItems, make(1, m1, 5, o2, 0), make(1, m1, 1, o1, 0), -1},
        {"transparent: NaN falls to object", Renderer::CompareTransparentItems, make(1, m1, 5, o1, 0), make(1, m1, nan, o2, 0), -1},
        {"occluder priority 256 first", Renderer::CompareOpaqueItems, make(256, m1, 9, o1, 0), make(255, m1, 1, o1, 0), -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const int ab = row.compare(&row.a, &row.b), ba = row.compare(&row.b, &row.a);
        EXPECT_EQ((ab > 0) - (ab < 0), row.sign);
        EXPECT_EQ((ba > 0) - (ba < 0), -row.sign);
    }
}

namespace {

// The whole path: a scene saved to its file with named mesh and material resources, packed with a game whose
// user AI enters it from Lua, and drawn by the kernel's frame.
class RendererKernelTest : public RendererTest {};

}  // namespace

TEST_F(RendererKernelTest, ASavedSceneEnteredByTheUserIsDrawnByTheFrame) {
    Kernel* kernel = Kernel::GetInstance();
    auto* mesh = static_cast<GFXMesh*>(mFactory->CreateNamedResource(Resource::kMesh, String("cube"), true));
    GFXMeshGenerator::GetInstance().CreateBox(mesh->CreateSubset(), Vector3(2, 2, 2), Vector3(0, 0, 0));
    auto* red = static_cast<GFXMaterial*>(mFactory->CreateNamedResource(Resource::kMaterial, String("red"), true));
    red->Emissive = 0xFF0000FFu;
    red->Ambient = 0x000000FFu;
    std::filesystem::create_directories(mBase + "Resources/Meshes");
    std::filesystem::create_directories(mBase + "Resources/Materials");
    ASSERT_TRUE(mesh->Save());
    ASSERT_TRUE(red->Save());
    m_resources.push_back(mesh);
    m_resources.push_back(red);

    Scene* level = kernel->GetSceneFactory()->GetScene(ConstString("Level"));
    ASSERT_NE(level, nullptr);
    level->GetSettings().backgroundColor = 0x336699FFu;
    Object* camera = kernel->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
    camera->SetFlags(Object::kFlagVisible, true);
    camera->GetTransform().SetTranslation(Vector3(0, 0, 10), kGlobalSpace);
    Object* cube = kernel->GetObjectFactory()->CreateObject(Object::kTypeShape, 0);
    cube->SetFlags(Object::kFlagVisible, true);
    auto* shape = static_cast<ObjectShapeAttributes*>(cube->GetAttributes(Object::kTypeShape));
    shape->CreateMeshInstance(mesh);
    shape->GetMeshInstance()->SetSubsetMaterial(0, red);
    for (Object* o : {camera, cube}) {
        ASSERT_TRUE(level->AddObject(o));
        o->Release();
    }
    level->SetActiveCamera(camera);
    std::filesystem::create_directories(mBase + "Scenes");
    ASSERT_TRUE(level->Save());
    level->Release();

    // The game's pack: its user AI enters the scene from Lua, and the game file lists the scene.
    auto* model = static_cast<AIModel*>(mFactory->CreateNamedResource(Resource::kAIModel, String("Player"), false));
    ASSERT_NE(model, nullptr);
    model->GetHandlers().AddEmpty(String("onInit"));
    std::filesystem::create_directories(mBase + "Resources/AIModels");
    ASSERT_TRUE(model->Save());
    model->Release();
    const char onInit[] = "function Player.onInit ( )\n    application.setCurrentUserScene ( \"Level\" )\nend\n";
    PackTools::PackWriter writer;
    for (const char* file : {"Resources/Meshes/cube.msh", "Resources/Materials/red.mat", "Resources/AIModels/Player.aim",
                             "Scenes/Level.scn"})
        ASSERT_TRUE(writer.AddEntry(file, FileTesting::ReadBytes(mBase + file))) << file;
    ASSERT_TRUE(writer.AddEntry("Resources/Scripts/Player_Handler_onInit.lub",
                                std::vector<uint8_t>(onInit, onInit + sizeof(onInit) - 1)));
    ASSERT_TRUE(writer.AddEntry("Games/Shown.gam", DemoTools::GameFile("Player", {"Level"})));
    const std::string packPath = mBase + "../Shown.kvk";
    ASSERT_TRUE(writer.WriteToFile(packPath));
    for (Resource* r : m_resources) r->Release();
    m_resources.clear();
    for (const char* folder : {"Resources", "Scenes"}) std::filesystem::remove_all(mBase + folder);
    PakFile* pack = nullptr;
    ASSERT_TRUE(Memory::Alloc(pack, true, __FILE__, __LINE__, MemoryTag::None));
    ASSERT_TRUE(pack->Open(String(packPath.c_str()), 0, nullptr, String(), 0));
    kernel->GetFileManager()->AddPakFile(pack);
    pack->SetDirectoryEnabled(true);

    Game* game = kernel->GetGameFactory()->LoadGame(ConstString("Shown"));
    ASSERT_NE(game, nullptr);
    ASSERT_TRUE(game->Restart());
    GFXRenderTarget* target = nullptr;
    mDevice->GetDefaultRenderTarget(target);
    kernel->SetMainRenderTarget(target);
    // The first frame runs onInit, which enters the scene; the next one draws it.
    for (int frame = 0; frame < 2; ++frame) EXPECT_TRUE(kernel->RunOneFrame());
    ASSERT_NE(game->GetCurrentPlayerScene(), nullptr);
    EXPECT_EQ(game->GetCurrentPlayerScene()->GetObjectCount(), 2u);
    EXPECT_TRUE(Close(ReadPixel(kWidth / 2, kHeight / 2), 255, 0, 0, 1));
    EXPECT_TRUE(Close(ReadPixel(3, kHeight - 3), 0x33, 0x66, 0x99, 1));
    game->SetCurrentUserScene(nullptr);
    game->Release();
    std::remove(packPath.c_str());
}

namespace {

// The demo game's scene, written by the demo builder (which runs the engine on a scratch folder of its own,
// so it runs before this test's kernel starts).
class RendererDemoTest : public TextureFixture {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(DemoTools::DemoSceneFiles(m_files, error)) << error;
        TextureFixture::SetUp();
    }
    std::vector<std::pair<std::string, std::vector<uint8_t>>> m_files;
};

}  // namespace

TEST_F(RendererDemoTest, TheDemoSceneDrawsItsShapesOverTheBackground) {
    Kernel* kernel = Kernel::GetInstance();
    for (const auto& file : m_files) Write(file.first, file.second);
    Scene* scene = kernel->GetSceneFactory()->GetScene(ConstString("DemoScene"));
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(scene->GetObjectCount(), 7u);
    ASSERT_TRUE(FinishPending());
    Renderer* renderer = kernel->GetMainRenderer();
    ASSERT_NE(renderer, nullptr);
    // Before its first frame the sparks' emitter is empty: the picture without them.
    ASSERT_TRUE(renderer->Draw(scene, true));
    EXPECT_EQ(renderer->GetParticleItems().GetCount(), 0u);
    const std::vector<TestSupport::Pixel> without = TestSupport::ReadCurrentFrame(kWidth, kHeight);
    // The emitter fills at its first frame; its sparks are added to the same picture.
    auto& sfx = scene->GetFastAccessTable(Scene::kTableSfx);
    ASSERT_EQ(sfx.GetCount(), 1u);
    sfx.GetAt(0)->RunOneFrame(1.0f / 60.0f, nullptr);
    ASSERT_TRUE(renderer->Draw(scene, true));
    EXPECT_EQ(renderer->GetOpaqueItems().GetCount(), 4u);  // floor, box, ball, character
    EXPECT_EQ(renderer->GetParticleItems().GetCount(), 1u);
    const std::vector<TestSupport::Pixel> with = TestSupport::ReadCurrentFrame(kWidth, kHeight);
    int brighter = 0, darker = 0;
    for (size_t i = 0; i < with.size(); ++i) {
        const int before = without[i].r + without[i].g + without[i].b, after = with[i].r + with[i].g + with[i].b;
        brighter += after > before + 6;
        darker += after + 6 < before;
    }
    EXPECT_GT(brighter, 20) << "the sparks light the pixels where they are";
    EXPECT_EQ(darker, 0) << "additive sparks never darken the picture";
    // The demo's ground: a terrain whose nodes the terrain pass drew.
    ASSERT_NE(scene->GetTerrain(), nullptr);
    EXPECT_EQ(scene->GetTerrain()->Chunks.GetCount(), 16u);
    EXPECT_FALSE(scene->GetTerrain()->ChunkTree.VisibleNodes.IsEmpty());
    int shaded = 0;
    for (int y = 0; y < kHeight; y += 8)
        for (int x = 0; x < kWidth; x += 8) shaded += !Near(ReadPixel(x, y), 0x20, 0x30, 0x48, 2);
    EXPECT_GT(shaded, 100);
    EXPECT_TRUE(Near(ReadPixel(2, kHeight - 3), 0x20, 0x30, 0x48, 1));
    scene->Release();
}

namespace {

// Little-endian words of a stored chunk.
void PutWord(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void PutFloat(Bytes& b, float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    PutWord(b, v);
}

// A sectors chunk of nine sectors over [-100, 100]^3: 0 splits X at 0 (1 above, 2 below), 1 and 2 split Y
// at 0 (3, 4 and 5, 6), 3 splits Z at 0 (7, 8). Sector 1 is seen from sector 7 (and 0), sector 2 only from
// sector 0. A camera at (0, 0, 10) is in sector 7.
Bytes NineSectorsChunk() {
    const float e = 100.0f;
    const float boxes[9][6] = {{-e, -e, -e, e, e, e}, {0, -e, -e, e, e, e}, {-e, -e, -e, 0, e, e},
                               {0, 0, -e, e, e, e},   {0, -e, -e, e, 0, e}, {-e, 0, -e, 0, e, e},
                               {-e, -e, -e, 0, 0, e}, {0, 0, 0, e, e, e},   {0, 0, -e, e, e, 0}};
    const uint32_t none = 0xFFFFFFFFu;
    const uint32_t links[9][3] = {{none, 1, 2}, {0, 3, 4}, {0, 5, 6}, {1, 7, 8}, {1, none, none},
                                  {2, none, none}, {2, none, none}, {3, none, none}, {3, none, none}};
    Bytes b;
    PutWord(b, 10);
    for (int i = 0; i < 3; ++i) PutFloat(b, 16.0f);
    PutWord(b, 9);
    for (int i = 0; i < 9; ++i) {
        for (uint32_t link : links[i]) PutWord(b, link);
        b.push_back(1);
        PutFloat(b, 0.0f);
        const bool set = i == 1 || i == 2;
        PutWord(b, set ? 2 : 0);
        if (set) b.insert(b.end(), {static_cast<uint8_t>(i == 1 ? 0x81 : 0x01), 0x00});
        for (float f : boxes[i]) PutFloat(b, f);
    }
    return b;
}

SceneSectorManager* RendererTest::LoadNineSectors() {
    File file;
    EXPECT_TRUE(file.OpenForRead(Write("sectors.bin", NineSectorsChunk()).c_str(), true, nullptr, false));
    SceneSectorManager* sectors = m_scene->GetSectorManager();
    sectors->Load(file);
    return sectors->GetSectorCount() == 9u ? sectors : nullptr;
}

}  // namespace

TEST_F(RendererTest, AShapeWhoseSectorCannotSeeTheCameraSectorIsNotDrawn) {
    SceneSectorManager* sectors = LoadNineSectors();
    ASSERT_NE(sectors, nullptr);
    Object* left = Shape(Quad(0.5f), Material(0xFF0000FFu, 0x000000FFu), Vector3(-2, 0, 0));
    Object* right = Shape(Quad(0.5f), Material(0x00FF00FFu, 0x000000FFu), Vector3(2, 0, 0));
    EXPECT_EQ(left->GetSectorIndex(), 2);
    EXPECT_EQ(right->GetSectorIndex(), 1);
    const uint32_t before = mDevice->DrawPrimitivesCalls;
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 0x33, 0x66, 0x99, 1));
    EXPECT_EQ(sectors->FindSectorAt(Vector3(0, 0, 10)), 7);
    EXPECT_EQ(mDevice->DrawPrimitivesCalls - before, 1u);
    ASSERT_EQ(m_renderer->GetOpaqueItems().GetCount(), 1u);
    EXPECT_EQ(m_renderer->GetOpaqueItems()[0].object, right);
    // Once sector 2 can be seen from sector 7, both are drawn.
    sectors->GetSectorAt(2).pvs.GetBytes()[0] |= 0x80;
    DrawAndRead(0, 0);
    EXPECT_EQ(m_renderer->GetOpaqueItems().GetCount(), 2u);
}

TEST_F(RendererTest, ShapesAndSfxObjectsPassTheSectorTestAlike) {
    SceneSectorManager* sectors = LoadNineSectors();
    ASSERT_NE(sectors, nullptr);
    Object* shape = Shape(Quad(0.5f), Material(0xFF0000FFu), Vector3(0, 1.5f, 0));
    Object* sfx = Emitter(GreenSystem(0), Vector3(0, -1.5f, 0))->GetObject();
    // The emitter's particles marked its bounds: the refresh makes them, and the sector that holds them, before
    // the rows put both objects in sectors of their own.
    m_scene->RefreshAllObjects();
    // Each object is put in the row's sector and seen by the camera from the row's place.
    struct Case {
        const char* what;
        int32_t objectSector;
        Vector3 camera;
        int32_t cameraSector;
        bool drawn;
    };
    const Case cases[] = {
        {"a set that leaves out the camera's sector", 2, Vector3(0.5f, 0.5f, 10), 7, false},
        {"a set that holds the camera's sector", 1, Vector3(0.5f, 0.5f, 10), 7, true},
        {"the same set seen from a sector it leaves out", 1, Vector3(-0.5f, 0.5f, 10), 5, false},
        {"a sector that keeps no set", 5, Vector3(0.5f, 0.5f, 10), 7, true},
        {"an object in no sector", -1, Vector3(0.5f, 0.5f, 10), 7, true},
        {"a camera in no sector", 2, Vector3(0, 0, 150), -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_camera->GetTransform().SetTranslation(c.camera, kGlobalSpace);
        m_camera->Update(true);
        ASSERT_EQ(sectors->FindSectorAt(c.camera), c.cameraSector);
        shape->SetSectorIndex(c.objectSector);
        sfx->SetSectorIndex(c.objectSector);
        ASSERT_TRUE(DrawFrame());
        EXPECT_EQ(m_renderer->GetOpaqueItems().GetCount(), c.drawn ? 1u : 0u);
        EXPECT_EQ(m_renderer->GetParticleItems().GetCount(), c.drawn ? 1u : 0u);
    }
}

TEST_F(RendererTest, TheLightmapCoordinateTransformPicksThePartOfTheLightmapShown) {
    Object* o = LightmappedQuad();
    // A dark left column and a lit right one.
    const uint8_t rgb[12] = {0, 0, 0, 0x40, 0x20, 0x10, 0, 0, 0, 0x40, 0x20, 0x10};
    ASSERT_TRUE(m_scene->GetLightmapManager()->SetLightmap(o->GetID(), 0, 2, 2, rgb));
    // Every u squeezed onto one column (scale 0) and moved onto it by the offset.
    struct Case {
        float offset;
        int r, g, b;
    };
    for (const Case& c : {Case{0.25f, 0, 0, 0}, Case{0.75f, 0x80, 0x40, 0x20}}) {
        SCOPED_TRACE(c.offset);
        mDevice->SetLightMapUVTransform(Vector2(c.offset, 0.0f), Vector2(0.0f, 1.0f));
        const TestSupport::Pixel p = DrawAndRead(kWidth / 2, kHeight / 2);
        EXPECT_TRUE(Close(p, c.r, c.g, c.b, 2)) << int(p.r) << " " << int(p.g) << " " << int(p.b);
    }
    // Reset: the middle of the quad falls between the two columns.
    mDevice->SetLightMapUVTransform(Vector2(0.0f, 0.0f), Vector2(1.0f, 1.0f));
    const TestSupport::Pixel middle = DrawAndRead(kWidth / 2, kHeight / 2);
    EXPECT_TRUE(Close(middle, 0x40, 0x20, 0x10, 3)) << int(middle.r) << " " << int(middle.g) << " " << int(middle.b);
}

TEST_F(RendererTest, ALightmappedShapeShowsItsLightmap) {
    Object* o = LightmappedQuad();
    GFXMeshInstance* instance = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape))->GetMeshInstance();
    EXPECT_TRUE(Close(DrawAndRead(kWidth / 2, kHeight / 2), 0, 0, 0, 1));

    // The same light as RGB and as RGB565; the material shows twice the lightmap's texel.
    const uint8_t rgb[12] = {0x40, 0x20, 0x10, 0x40, 0x20, 0x10, 0x40, 0x20, 0x10, 0x40, 0x20, 0x10};
    const uint8_t rgb565[8] = {0x02, 0x41, 0x02, 0x41, 0x02, 0x41, 0x02, 0x41};
    SceneLightmapManager* lightmaps = m_scene->GetLightmapManager();
    for (int format = 0; format < 2; ++format) {
        SCOPED_TRACE(format);
        ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), static_cast<uint8_t>(format), 2, 2, format == 0 ? rgb : rgb565));
        EXPECT_EQ(instance->LightMapTexture, lightmaps->GetLightmap(o->GetID())->texture);
        const TestSupport::Pixel lit = DrawAndRead(kWidth / 2, kHeight / 2);
        EXPECT_TRUE(Close(lit, 0x80, 0x40, 0x20, 2)) << int(lit.r) << " " << int(lit.g) << " " << int(lit.b);
    }
}

TEST_F(RendererDemoTest, TheDemoCharacterIsSkinnedAndItsClipMovesIt) {
    Kernel* kernel = Kernel::GetInstance();
    for (const auto& file : m_files) Write(file.first, file.second);
    TestSupport::LogCapture log;
    Scene* scene = kernel->GetSceneFactory()->GetScene(ConstString("DemoScene"));
    ASSERT_NE(scene, nullptr);
    ASSERT_TRUE(scene->Load());
    EXPECT_EQ(log.Count('E', "Could not load skeleton"), 0u);
    Object* character = nullptr;
    for (uint32_t i = 0; i < scene->GetObjectCount(); ++i) {
        Object* o = scene->GetObjects().GetAt(i);
        auto* shape = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
        if (shape && shape->GetMeshInstance() && shape->GetMeshInstance()->GetSkinningData()) character = o;
    }
    ASSERT_NE(character, nullptr);
    ASSERT_NE(character->GetAnimController(), nullptr);
    GFXSkinningData* skinning =
        static_cast<ObjectShapeAttributes*>(character->GetAttributes(Object::kTypeShape))->GetMeshInstance()->GetSkinningData();
    ASSERT_EQ(skinning->GetJointCount(), 3u);
    Renderer* renderer = kernel->GetMainRenderer();
    ASSERT_TRUE(renderer->Draw(scene, true));
    // A quarter of the clip later the body has turned and the arms have swung.
    const Matrix44 before = skinning->Joints[0].SkinningMatrix;
    for (int frame = 0; frame < 16; ++frame) {
        scene->Update(1.0f / 60.0f);
        ASSERT_TRUE(renderer->Draw(scene, true));
    }
    float moved = 0.0f;
    for (int i = 0; i < 16; ++i) moved += std::fabs(skinning->Joints[0].SkinningMatrix.m[i] - before.m[i]);
    EXPECT_GT(moved, 0.5f);

    // It is seen standing on the floor, which lies over the terrain: hidden, it takes a column of pixels
    // with it, and below the column's foot is the floor's checker (no background, no green ground).
    const std::vector<TestSupport::Pixel> shown = TestSupport::ReadCurrentFrame(kWidth, kHeight);
    character->SetFlags(Object::kFlagVisible, false);
    ASSERT_TRUE(renderer->Draw(scene, true));
    const std::vector<TestSupport::Pixel> hidden = TestSupport::ReadCurrentFrame(kWidth, kHeight);
    auto differs = [&](int x, int y) {
        const TestSupport::Pixel& a = shown[y * kWidth + x];
        const TestSupport::Pixel& b = hidden[y * kWidth + x];
        return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) > 12;
    };
    int changed = 0, footX = -1, footY = kHeight;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            if (differs(x, y)) {
                ++changed;
                if (y < footY) footY = y, footX = x;  // rows count from the bottom
            }
    EXPECT_GT(changed, 1000);
    ASSERT_GE(footX, 0);
    ASSERT_GE(footY, 3);
    const TestSupport::Pixel below = shown[(footY - 3) * kWidth + footX];
    EXPECT_GT(below.r, 200) << int(below.r) << " " << int(below.g) << " " << int(below.b);
    EXPECT_FALSE(Near(below, 0x20, 0x30, 0x48, 8));
    scene->Release();
}
