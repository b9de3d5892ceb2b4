// The scene's FFT ocean on the real device: grid and index sizes, the far-stretched border, the seeded
// spectrum, the grid following the camera (also a far one), the height and normal queries at the grid's
// edge, the normal-map pixels and the life cycle of the foam map and the reflector.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "../../LowLevel/Graphics/TextureTesting.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneOcean.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/LogCapture.h"

using namespace TextureTesting;

namespace {

class SceneOceanTest : public TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        if (HasFatalFailure()) return;
        m_scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Sea"));
        ASSERT_NE(m_scene, nullptr);
        m_camera = Kernel::GetInstance()->GetObjectFactory()->CreateObject(Object::kTypeCamera, 0);
        ASSERT_TRUE(m_scene->AddObject(m_camera));
        m_camera->Release();
        m_scene->SetActiveCamera(m_camera);
    }
    void TearDown() override {
        if (m_scene) m_scene->Release();
        TextureFixture::TearDown();
    }
    SceneOcean& Ocean() { return *m_scene->GetOcean(); }
    GFXMeshSubset* Subset() { return Ocean().surface->GetMesh()->GetSubset(0); }
    Vector3 Position(uint32_t r, uint32_t c) {
        GFXVertexBuffer* v = Subset()->VertexBuffer;
        float p[3];
        std::memcpy(p, v->Data + (r * Ocean().gridSize + c) * v->Stride + v->AttributeOffsets[GFXVertexBuffer::kPosition], sizeof(p));
        return Vector3(p[0], p[1], p[2]);
    }
    void SetY(uint32_t r, uint32_t c, float y) {
        GFXVertexBuffer* v = Subset()->VertexBuffer;
        std::memcpy(v->Data + (r * Ocean().gridSize + c) * v->Stride + v->AttributeOffsets[GFXVertexBuffer::kPosition] + 4, &y, 4);
    }
    void PlaceCamera(float x, float y, float z) {
        m_camera->GetTransform().SetTranslation(Vector3(x, y, z), kGlobalSpace);
        m_camera->GetTransform().ComputeGlobalMatrix();
    }
    Scene* m_scene = nullptr;
    Object* m_camera = nullptr;
};

TEST_F(SceneOceanTest, GridSizesGiveTheirVertexAndIndexCounts) {
    ASSERT_TRUE(m_scene->CreateOcean(128, 0.5f, 8.0f));
    EXPECT_EQ(Subset()->VertexBuffer->VertexCount, 16384u);
    EXPECT_EQ(Subset()->IndexBuffer->IndexCount, 96774u);
    EXPECT_EQ(Subset()->IndexBuffer->IndexSize, 2);
    EXPECT_FALSE(m_scene->CreateOcean(100, 0.5f, 8.0f));
    EXPECT_FALSE(Ocean().Exists());
    ASSERT_TRUE(m_scene->CreateOcean(512, 0.5f, 8.0f));
    EXPECT_EQ(Subset()->IndexBuffer->IndexSize, 4);
    EXPECT_EQ(Subset()->IndexBuffer->IndexCount, 511u * 511u * 6u);
    EXPECT_FALSE(m_scene->CreateOcean(0, 0.5f, 8.0f));
    // A grid whose buffers cannot fit one block is refused before anything is allocated.
    TestSupport::LogCapture log;
    EXPECT_FALSE(m_scene->CreateOcean(32768, 0.5f, 8.0f));
    EXPECT_EQ(log.Count('E', "Ocean grid size 32768 is too large"), 1u);
    EXPECT_FALSE(m_scene->CreateOcean(16384, 0.5f, 8.0f));
    EXPECT_FALSE(Ocean().Exists());
}

TEST_F(SceneOceanTest, TheBorderIsStretchedToTheHorizonAndTheMiddleIsUniform) {
    ASSERT_TRUE(m_scene->CreateOcean(8, 1.0f, 8.0f));
    // h = 3.5, q = 1.75: the first row lies at -1.75 + 2 (-50000 + 1.75) cells.
    EXPECT_FLOAT_EQ(Position(0, 4).x, -1.75f + 2.0f * (-50000.0f + 1.75f));
    EXPECT_FLOAT_EQ(Position(7, 4).x, 1.75f + 2.0f * (50000.0f - 1.75f));
    EXPECT_FLOAT_EQ(Position(4, 0).z, -1.75f + 2.0f * (-50000.0f + 1.75f));
    EXPECT_FLOAT_EQ(Position(3, 4).x, -0.5f);  // |a| <= q: as it is
    EXPECT_FLOAT_EQ(Position(4, 4).z, 0.5f);
    EXPECT_FLOAT_EQ(Position(1, 4).x, -1.75f + 2.0f * (-2.5f + 1.75f));  // outer quarter: cells twice as long
    // The first cell's two triangles.
    GFXIndexBuffer* ib = Subset()->IndexBuffer;
    uint16_t first[6];
    std::memcpy(first, ib->Data, sizeof(first));
    const uint16_t expected[6] = {0, 1, 9, 9, 8, 0};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(first[i], expected[i]);
}

TEST_F(SceneOceanTest, TheSpectrumIsSeededByRandAndEmptyAtItsCentre) {
    std::srand(1234);
    ASSERT_TRUE(m_scene->CreateOcean(16, 0.5f, 8.0f));
    std::srand(1234);
    const uint32_t n = 16;
    for (uint32_t r = 0; r < n; ++r) {
        for (uint32_t c = 0; c < n; ++c) {
            const float kx = (float(r) - 8.0f) * 6.2831855f / 8.0f, kz = (float(c) - 8.0f) * 6.2831855f / 8.0f;
            const float s = std::sqrt(SceneOcean::Phillips(kx, kz, 0.70710677f, 0.70710677f, 2.0f, 1.0f) * 0.5f);
            const float g1 = SceneOcean::GaussianRandom();
            const float g2 = SceneOcean::GaussianRandom();
            ASSERT_FLOAT_EQ(Ocean().spectrum0[2 * (r * n + c)], s * g1);
            ASSERT_FLOAT_EQ(Ocean().spectrum0[2 * (r * n + c) + 1], s * g2);
        }
    }
    EXPECT_EQ(Ocean().spectrum0[2 * (8 * n + 8)], 0.0f);
    EXPECT_EQ(SceneOcean::Phillips(0.05f, 0.05f, 1.0f, 0.0f, 2.0f, 1.0f), 0.0f);
}

TEST_F(SceneOceanTest, TheGridSnapsToTheCameraTowardZero) {
    ASSERT_TRUE(m_scene->CreateOcean(16, 0.5f, 8.0f));
    struct Row {
        float camera, center;
    } rows[] = {{10.3f, 10.0f}, {-10.3f, -10.0f}, {0.2f, 0.0f}};
    for (const Row& row : rows) {
        PlaceCamera(row.camera, 5.0f, row.camera);
        m_scene->UpdateOcean(0.1f);
        EXPECT_FLOAT_EQ(Ocean().centerX, row.center) << row.camera;
        EXPECT_FLOAT_EQ(Ocean().centerZ, row.center) << row.camera;
    }
    // A far camera: the cell offset is taken modulo n without overflow (and without a long loop).
    PlaceCamera(-3.0e12f, 5.0f, 1.0e30f);
    m_scene->UpdateOcean(0.1f);
    EXPECT_FLOAT_EQ(Ocean().centerX, -3.0e12f);
    EXPECT_FLOAT_EQ(Ocean().centerZ, 1.0e30f);
    EXPECT_TRUE(std::isfinite(Position(8, 8).y));
    EXPECT_LE(std::fabs(Position(8, 8).y), 1.0f);
}

TEST_F(SceneOceanTest, WavesFadeWithDistanceFromTheCamera) {
    std::srand(7);
    ASSERT_TRUE(m_scene->CreateOcean(16, 0.5f, 8.0f));
    PlaceCamera(0.0f, 0.0f, 0.0f);
    Ocean().wavesAmplitude = 3.0f;
    m_scene->UpdateOcean(0.5f);
    // Beyond 0.75 x 16 x 0.5 = 6 units the surface stays flat.
    EXPECT_EQ(Position(0, 0).y, 0.0f);
    EXPECT_EQ(Position(15, 7).y, 0.0f);
    float largest = 0.0f;
    for (uint32_t r = 4; r < 12; ++r)
        for (uint32_t c = 4; c < 12; ++c) largest = std::fmax(largest, std::fabs(Position(r, c).y));
    EXPECT_GT(largest, 0.0f);
    EXPECT_LE(largest, 1.5f);  // amplitude x (H - 0.5) with H in 0..1
}

TEST_F(SceneOceanTest, HeightsAreInterpolatedUpToTheGridsLastRow) {
    ASSERT_TRUE(m_scene->CreateOcean(8, 1.0f, 8.0f));
    Ocean().wavesMeanHeight = 7.0f;
    for (uint32_t r = 0; r < 8; ++r)
        for (uint32_t c = 0; c < 8; ++c) SetY(r, c, float(r * 10 + c));
    // fx = d + x - centerX with d = 4: vertex r sits at fx = r.
    EXPECT_FLOAT_EQ(m_scene->GetOceanHeight(-1.0f, -1.0f), 33.0f);
    EXPECT_FLOAT_EQ(m_scene->GetOceanHeight(-0.5f, -1.0f), 38.0f);  // halfway along x: the mean of rows 3 and 4
    EXPECT_FLOAT_EQ(m_scene->GetOceanHeight(-1.0f, -0.5f), 33.5f);
    // Just inside the far edge the ceiling would be row 8, one past the grid: it is clamped to the last row.
    EXPECT_NEAR(m_scene->GetOceanHeight(3.99f, 3.99f), 77.0f, 0.1f);
    const Vector3 edge = m_scene->GetOceanNormal(3.99f, 3.99f);
    EXPECT_NEAR(edge.y, 1.0f, 1e-5);
    // Outside the square: the mean height and the up vector.
    EXPECT_EQ(m_scene->GetOceanHeight(4.0f, 0.0f), 7.0f);
    EXPECT_EQ(m_scene->GetOceanHeight(1000.0f, 0.0f), 7.0f);
    const Vector3 up = m_scene->GetOceanNormal(0.0f, -4.0f);
    EXPECT_EQ(up.x, 0.0f);
    EXPECT_EQ(up.y, 1.0f);
    EXPECT_EQ(up.z, 0.0f);
}

TEST_F(SceneOceanTest, AFlatSeaGivesUpPointingNormalMapBytes) {
    ASSERT_TRUE(m_scene->CreateOcean(16, 0.5f, 8.0f));
    ASSERT_NE(Ocean().normalMap, nullptr);
    const uint32_t bpp = Ocean().normalMap->GetBytesPerPixel();
    ASSERT_GE(bpp, 3u);
    for (uint32_t i = 0; i < 16 * 16 * bpp; ++i) ASSERT_EQ(Ocean().normalMapPixels[i], 0) << i;  // cleared when made
    std::memset(Ocean().spectrum0, 0, 16 * 16 * 2 * sizeof(float));
    PlaceCamera(0.0f, 2.0f, 0.0f);
    m_scene->UpdateOcean(0.1f);
    // Bytes nz, nx, ny of the normal (0, 1, 0).
    for (uint32_t i : {0u, 17u, 255u}) {
        EXPECT_EQ(Ocean().normalMapPixels[i * bpp + 0], 128);
        EXPECT_EQ(Ocean().normalMapPixels[i * bpp + 1], 128);
        EXPECT_EQ(Ocean().normalMapPixels[i * bpp + 2], 255);
    }
}

TEST_F(SceneOceanTest, TheReflectorAndTheFoamMapLiveWithTheOcean) {
    WriteTexture("foam.tga", Bytes{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 24, 0, 1, 2, 3});
    GFXTexture* foam = Get("foam");
    ASSERT_NE(foam, nullptr);
    m_scene->SetOceanFoamMap(foam);
    ASSERT_TRUE(m_scene->CreateOcean(16, 0.5f, 8.0f));
    EXPECT_EQ(Ocean().foamMap, nullptr);  // creating the ocean drops a foam map set before
    m_scene->SetOceanFoamMap(foam);
    EXPECT_EQ(Ocean().foamMap, foam);
    ASSERT_NE(Ocean().reflector, nullptr);
    auto* block = static_cast<ObjectReflectorAttributes*>(Ocean().reflector->GetAttributes(Object::kTypeReflector));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->refractionFogColour.Value, 0x405060FFu);
    EXPECT_FLOAT_EQ(block->refractionFogDensity, 0.05f);
    ASSERT_NE(block->GetReflectionRenderMap(), nullptr);
    EXPECT_EQ(block->GetReflectionRenderMap()->GetDesiredWidth(), 512);
    ASSERT_NE(block->GetRefractionRenderMap(), nullptr);
    Ocean().wavesAmplitude = 4.0f;
    m_scene->Unload();
    EXPECT_FALSE(Ocean().Exists());
    EXPECT_EQ(Ocean().reflector, nullptr);
    EXPECT_EQ(Ocean().foamMap, nullptr);
    EXPECT_EQ(Ocean().wavesAmplitude, 4.0f);  // the plain settings survive
    foam->Release();
}

}  // namespace
