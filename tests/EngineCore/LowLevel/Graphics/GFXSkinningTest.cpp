// Skinning on the processor: skinned vertices written into the skinning buffer by their weights and bones,
// normals only for lit passes, bone indices past the palette, the region that restarts at vertex 0, the
// buffer that grows once for large draws, and the streams of a draw whose skinning wrote nothing.

#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceContext.h"
#include "TextureTesting.h"
#include "support/MathExpect.h"
#include "support/SkinningTesting.h"

using namespace TextureTesting;
using namespace SkinningTesting;
using TestSupport::VectorNear;

namespace {

class GFXSkinningTest : public TextureFixture {
protected:
    void TearDown() override {
        if (mDevice) mDevice->ReleaseDrawInputs();
        if (m_vertices) m_vertices->Release();
        TextureFixture::TearDown();
    }
    // Binds the vertices and the bone palette, skins, and answers whether the region was written.
    bool Skin(const std::vector<SkinnedVertex>& vertices, const std::vector<const Matrix44*>& bones) {
        if (m_vertices) m_vertices->Release();
        m_vertices = SkinnedVertices(vertices.data(), static_cast<uint32_t>(vertices.size()));
        mDevice->SetVertexBuffer(m_vertices);
        mDevice->BoneMatrices.RemoveAll(false);
        for (const Matrix44* m : bones) mDevice->BoneMatrices.Add(m);
        EXPECT_TRUE(mDevice->SkinVertices());
        return mDevice->SkinnedVerticesWritten != 0;
    }
    const GFXDevice::HelperVertexBuffer& Region() const { return mDevice->HelperVertexBuffers[1]; }
    Vector3 Written(uint32_t vertex, uint32_t offset = 0) const {
        const GFXVertexBuffer* b = Region().Buffer;
        float f[3];
        std::memcpy(f, b->Data + (Region().FirstVertex + vertex) * b->Stride + offset, sizeof(f));
        return Vector3(f[0], f[1], f[2]);
    }
    static Matrix44 Translation(float x, float y, float z) {
        Matrix44 m;
        m.m[12] = x, m.m[13] = y, m.m[14] = z;
        return m;
    }

    GFXVertexBuffer* m_vertices = nullptr;
};

}  // namespace

TEST_F(GFXSkinningTest, PositionsAreTheWeightedSumOfTheBonesOver255) {
    const Matrix44 identity, b0 = Translation(2, 0, 0), b1 = Translation(0, 4, 0);
    const Vector3 p(1, 2, 3);
    struct Case {
        const char* what;
        SkinnedVertex vertex;
        Vector3 expected;
    };
    const Case cases[] = {
        {"one full weight on an identity bone", {1, 2, 3, {255, 0, 0, 0}, {0, 0, 0, 0}}, p},
        {"128 and 127 on two bones",
         {1, 2, 3, {128, 127, 0, 0}, {1, 2, 0, 0}},
         ((p + Vector3(2, 0, 0)) * 128.0f + (p + Vector3(0, 4, 0)) * 127.0f) * (1.0f / 255.0f)},
        {"weights short of 255 shrink towards the origin", {1, 2, 3, {51, 0, 0, 0}, {0, 0, 0, 0}}, p * 0.2f},
        {"a first weight of 0", {1, 2, 3, {0, 255, 0, 0}, {1, 2, 0, 0}}, Vector3()},
        {"a weight after a zero one is not read", {1, 2, 3, {255, 0, 200, 0}, {0, 0, 1, 0}}, p},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(Skin({c.vertex, {1, 2, 3, {255, 0, 0, 0}, {1, 0, 0, 0}}}, {&identity, &b0, &b1}));
        EXPECT_TRUE(VectorNear(Written(0), c.expected, 1e-5f));
        // The second vertex of the draw lands right after the first.
        EXPECT_TRUE(VectorNear(Written(1), p + Vector3(2, 0, 0), 1e-5f));
    }
}

TEST_F(GFXSkinningTest, NormalsAreSkinnedOnlyForLitPassesAndUVsAreCopied) {
    Matrix44 turn;
    turn.Set(Vector3(5, 0, 0), TestSupport::AxisAngle(0, 0, 1, 1.5707964f));
    const uint32_t normalAt = 12, uvAt = 28;
    ASSERT_TRUE(Skin({{0.5f, 0, 0, {255, 0, 0, 0}, {0, 0, 0, 0}}}, {&turn}));
    // SkinnedVertices gives (x + 1) / 2 and (y + 1) / 2 as UV.
    float uv[2];
    std::memcpy(uv, Region().Buffer->Data + Region().FirstVertex * Region().Buffer->Stride + uvAt, 8);
    EXPECT_FLOAT_EQ(uv[0], 0.75f);
    EXPECT_FLOAT_EQ(uv[1], 0.5f);

    GFXDevice::Light light;
    light.Type = GFXDevice::Light::kTypeDirectional;
    mDevice->PassDirectionalLights.Add(&light);
    ASSERT_TRUE(Skin({{0.5f, 0, 0, {255, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}}}, {&turn}));
    mDevice->PassDirectionalLights.RemoveAll(false);
    // The +z normal stays +z under a turn about z, unit length; a vertex at the origin has none.
    EXPECT_TRUE(VectorNear(Written(0, normalAt), Vector3(0, 0, 1), 1e-5f));
    EXPECT_TRUE(VectorNear(Written(1, normalAt), Vector3(), 0.0f));
    EXPECT_TRUE(VectorNear(Written(0), turn.TransformAffinePoint(Vector3(0.5f, 0, 0)), 1e-5f));
}

TEST_F(GFXSkinningTest, BoneIndicesPastThePaletteMoveNothing) {
    const Matrix44 b0 = Translation(1, 0, 0);
    // Slot 7 has no matrix: its half of the weight adds nothing, and a vertex all on it sits at the origin.
    ASSERT_TRUE(Skin({{2, 0, 0, {128, 127, 0, 0}, {0, 7, 0, 0}}, {2, 0, 0, {255, 0, 0, 0}, {200, 0, 0, 0}}}, {&b0}));
    EXPECT_TRUE(VectorNear(Written(0), Vector3(3, 0, 0) * (128.0f / 255.0f), 1e-5f));
    EXPECT_TRUE(VectorNear(Written(1), Vector3(), 0.0f));
}

TEST_F(GFXSkinningTest, RegionsFollowEachOtherAndRestartAtVertexZero) {
    const Matrix44 identity;
    const std::vector<SkinnedVertex> one(1000, {0, 0, 0, {255, 0, 0, 0}, {0, 0, 0, 0}});
    ASSERT_TRUE(Skin(one, {&identity}));
    const uint32_t size = Region().Buffer->VertexCount;
    ASSERT_GT(size, 3000u);
    const uint32_t first = Region().FirstVertex;
    ASSERT_TRUE(Skin(one, {&identity}));
    EXPECT_EQ(Region().FirstVertex, first + 1000);
    while (Region().EndVertex + 1000 < size) ASSERT_TRUE(Skin(one, {&identity}));
    ASSERT_TRUE(Skin(one, {&identity}));
    EXPECT_EQ(Region().FirstVertex, 0u);
    EXPECT_EQ(Region().EndVertex, 1000u);
}

TEST_F(GFXSkinningTest, DrawsAsLargeAsTheBufferGrowItOnceAndThenKeepIt) {
    const Matrix44 up = Translation(0, 1, 0);
    for (uint32_t count : {4096u, 6000u}) {
        SCOPED_TRACE(count);
        std::vector<SkinnedVertex> vertices(count, {0, 0, 0, {255, 0, 0, 0}, {0, 0, 0, 0}});
        vertices.back().x = 2;
        ASSERT_TRUE(Skin(vertices, {&up}));
        const GFXVertexBuffer* grown = Region().Buffer;
        EXPECT_GT(grown->VertexCount, count);
        for (int draw = 0; draw < 3; ++draw) {
            ASSERT_TRUE(Skin(vertices, {&up}));
            EXPECT_EQ(Region().Buffer, grown);
            EXPECT_EQ(Region().FirstVertex, 0u);
            EXPECT_TRUE(VectorNear(Written(count - 1), Vector3(2, 1, 0), 0.0f));
        }
    }
}

TEST_F(GFXSkinningTest, ADrawWhoseSkinningWroteNothingDrawsItsOwnVertices) {
    const Matrix44 far = Translation(100, 0, 0);
    ASSERT_TRUE(Skin({{1, 1, 1, {255, 0, 0, 0}, {0, 0, 0, 0}}}, {&far}));
    GFXDeviceContext& c = *GFXDeviceContext::Current;
    ASSERT_TRUE(mDevice->SetupFixedFunctionVertices());
    EXPECT_EQ(c.Streams.Name[GFXDeviceContext::StreamPosition], Region().Buffer->DeviceBuffer);
    EXPECT_EQ(c.Streams.Offset[GFXDeviceContext::StreamPosition], Region().FirstVertex * Region().Buffer->Stride);
    EXPECT_FALSE(c.Streams.IsPresent(GFXDeviceContext::StreamTexCoord1));

    // Without bone matrices nothing is skinned: the streams take the vertex buffer as stored, not the
    // region the previous draw left.
    EXPECT_FALSE(Skin({{1, 1, 1, {255, 0, 0, 0}, {0, 0, 0, 0}}}, {}));
    ASSERT_TRUE(mDevice->SetupFixedFunctionVertices());
    EXPECT_EQ(mDevice->SkinnedDraw, 1);
    EXPECT_EQ(mDevice->SkinnedVerticesWritten, 0);
    const bool own = c.Streams.Name[GFXDeviceContext::StreamPosition] == m_vertices->DeviceBuffer &&
                     (m_vertices->DeviceBuffer != 0 || c.Streams.Pointer[GFXDeviceContext::StreamPosition] == m_vertices->Data);
    EXPECT_TRUE(own);
    EXPECT_EQ(c.Streams.Offset[GFXDeviceContext::StreamPosition], 0u);
}

namespace {

// A device whose driver takes 16.16 vertices: the skinning buffer in that form, as the capability set-up
// leaves it.
class GFXFixedPointSkinningTest : public GFXSkinningTest {
protected:
    void SetUp() override {
        GFXSkinningTest::SetUp();
        if (HasFatalFailure()) return;
        m_saved = mDevice->DeviceCaps;
        mDevice->DeviceCaps.FixedPointVertexSupport = 1;
        ASSERT_TRUE(mDevice->EnsureSkinningBuffer(16));
        Region().Buffer->ConvertFixedPoint(true);
    }
    void TearDown() override {
        if (mDevice) {
            mDevice->DeviceCaps = m_saved;
            mDevice->PassDirectionalLights.RemoveAll(false);
            if (Region().Buffer) Region().Buffer->ConvertFixedPoint(false);
        }
        GFXSkinningTest::TearDown();
    }
    void WrittenWords(uint32_t vertex, uint32_t offset, int32_t out[3]) const {
        const GFXVertexBuffer* b = Region().Buffer;
        std::memcpy(out, b->Data + (Region().FirstVertex + vertex) * b->Stride + offset, 3 * sizeof(int32_t));
    }
    Vector3 WrittenFixed(uint32_t vertex, uint32_t offset = 0) const {
        int32_t w[3];
        WrittenWords(vertex, offset, w);
        return Vector3(w[0] / 65536.0f, w[1] / 65536.0f, w[2] / 65536.0f);
    }

    GFXDevice::Caps m_saved{};
};

}  // namespace

TEST_F(GFXFixedPointSkinningTest, TheSumsAreTakenIn16Point16AndDividedBy255As257Over65536) {
    const Matrix44 identity, b0 = Translation(2, 0, 0), b1 = Translation(0, 4, 0);
    // One full weight on an identity bone: 255 p x 257 / 65536 truncates to one 65536th below p.
    ASSERT_TRUE(Skin({{1, 2, 3, {255, 0, 0, 0}, {0, 0, 0, 0}}, {-1, 0.5f, 0, {255, 0, 0, 0}, {0, 0, 0, 0}}},
                     {&identity}));
    EXPECT_NE(m_vertices->Flags & GFXVertexBuffer::kFlagFixedPoint, 0) << "the vertices are read as 16.16";
    int32_t words[3];
    WrittenWords(0, 0, words);
    EXPECT_EQ(words[0], 65535);
    EXPECT_EQ(words[1], 131070);
    EXPECT_EQ(words[2], 196605);
    WrittenWords(1, 0, words);
    EXPECT_EQ(words[0], -65535);  // the magnitude truncates, the sign comes back
    EXPECT_EQ(words[1], 32767);
    EXPECT_EQ(words[2], 0);
    // Split weights over translated bones land within a few 65536ths of the floating-point sums.
    const Vector3 p(1, 2, 3);
    ASSERT_TRUE(Skin({{1, 2, 3, {128, 127, 0, 0}, {1, 2, 0, 0}}, {1, 2, 3, {51, 0, 0, 0}, {1, 0, 0, 0}}},
                     {&identity, &b0, &b1}));
    EXPECT_TRUE(VectorNear(WrittenFixed(0),
                           ((p + Vector3(2, 0, 0)) * 128.0f + (p + Vector3(0, 4, 0)) * 127.0f) * (1.0f / 255.0f), 1e-4f));
    EXPECT_TRUE(VectorNear(WrittenFixed(1), (p + Vector3(2, 0, 0)) * 0.2f, 1e-4f));
}

TEST_F(GFXFixedPointSkinningTest, LitNormalsComeBackOfUnitLengthAndUVsAreCopiedAsStored) {
    Matrix44 turn;
    turn.Set(Vector3(5, 0, 0), TestSupport::AxisAngle(1, 0, 0, 1.5707964f));
    GFXDevice::Light light;
    light.Type = GFXDevice::Light::kTypeDirectional;
    mDevice->PassDirectionalLights.Add(&light);
    const uint32_t normalAt = 12, uvAt = 28;
    ASSERT_TRUE(Skin({{0.5f, 0, 0, {255, 0, 0, 0}, {0, 0, 0, 0}}, {0, 0, 0, {0, 0, 0, 0}, {0, 0, 0, 0}}}, {&turn}));
    // +z turned a quarter about x is -y (or +y, as the float path says), of unit length in 16.16.
    EXPECT_TRUE(VectorNear(WrittenFixed(0, normalAt), turn.TransformVector(Vector3(0, 0, 1)), 1e-3f));
    EXPECT_TRUE(VectorNear(WrittenFixed(1, normalAt), Vector3(), 0.0f)) << "no weight: no normal";
    EXPECT_TRUE(VectorNear(WrittenFixed(0), turn.TransformAffinePoint(Vector3(0.5f, 0, 0)), 1e-3f));
    int32_t uv[2];
    std::memcpy(uv, Region().Buffer->Data + Region().FirstVertex * Region().Buffer->Stride + uvAt, 8);
    EXPECT_EQ(uv[0], 49152);  // 0.75
    EXPECT_EQ(uv[1], 32768);  // 0.5
}

TEST_F(GFXFixedPointSkinningTest, BuffersFollowTheDriversForm) {
    const Matrix44 identity;
    // A skinning buffer grown for a large draw is made in the driver's form too.
    const std::vector<SkinnedVertex> many(5000, {1, 0, 0, {255, 0, 0, 0}, {0, 0, 0, 0}});
    ASSERT_TRUE(Skin(many, {&identity}));
    EXPECT_NE(Region().Buffer->Flags & GFXVertexBuffer::kFlagFixedPoint, 0);
    EXPECT_TRUE(VectorNear(WrittenFixed(4999), Vector3(1, 0, 0), 1e-4f));
    // The streams get a bound buffer in 16.16.
    EXPECT_FALSE(Skin({{1, 2, 3, {255, 0, 0, 0}, {0, 0, 0, 0}}}, {}));
    m_vertices->ConvertFixedPoint(false);
    ASSERT_TRUE(mDevice->SetupFixedFunctionVertices());
    EXPECT_NE(m_vertices->Flags & GFXVertexBuffer::kFlagFixedPoint, 0);
    // Back on a floating-point driver, the vertices are read as floats again.
    mDevice->DeviceCaps.FixedPointVertexSupport = 0;
    Region().Buffer->ConvertFixedPoint(false);
    mDevice->BoneMatrices.Add(&identity);
    ASSERT_TRUE(mDevice->SkinVertices());
    EXPECT_EQ(m_vertices->Flags & GFXVertexBuffer::kFlagFixedPoint, 0);
    EXPECT_EQ(mDevice->SkinnedVerticesWritten, 1);
    EXPECT_TRUE(VectorNear(Written(0), Vector3(1, 2, 3), 1e-6f));
}
