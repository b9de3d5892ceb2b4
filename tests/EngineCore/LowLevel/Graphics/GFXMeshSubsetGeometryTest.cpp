// Geometry operations of mesh subsets: welding (with the vertex comparison by format), unindexing, flat and
// smoothed normals, and tangents.

#include <cmath>
#include <cstring>
#include <vector>

#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "TextureTesting.h"

using namespace TextureTesting;

namespace {

using Vertex = std::vector<float>;  // the floats of one format-1 vertex: position, normal, uv

// Fill builds the input, and Index and VertexAt read results straight from the buffers' bytes.
// Index needs an index buffer, so it cannot be used after Fill with an empty index list or after
// Unindex.
class GFXMeshSubsetGeometryTest : public TextureFixture {
protected:
    // A subset owning a format-1 buffer of the given vertices and, unless empty, a 32-bit index list.
    void Fill(GFXMeshSubset& s, const std::vector<Vertex>& vertices, const std::vector<uint32_t>& indices) {
        // A failed ASSERT_TRUE here only returns from Fill; the calling test runs on with a subset
        // that has no buffers.
        GFXVertexBuffer* vb = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, static_cast<uint32_t>(vertices.size()), vb));
        vb->Lock(2, 0, 0, 0);
        // Copies 32 bytes per vertex, so each Vertex must hold all eight floats; a shorter one
        // would be read past its end.
        for (size_t v = 0; v < vertices.size(); ++v) std::memcpy(vb->LockedData + v * 32, vertices[v].data(), 32);
        vb->Unlock();
        s.SetVertexBuffer(vb);
        // The tests go on using the buffer through the subset, so this gives up only the reference
        // that Create returned.
        vb->Release();
        if (indices.empty()) return;
        GFXIndexBuffer* ib = nullptr;
        ASSERT_TRUE(GFXIndexBuffer::Create(4, 0, static_cast<uint32_t>(indices.size()), ib));
        ib->Lock(2, 0, 0, 0);
        std::memcpy(ib->LockedData, indices.data(), indices.size() * 4);
        ib->Unlock();
        s.SetIndexBuffer(ib);
        ib->Release();
    }
    static uint32_t Index(const GFXMeshSubset& s, uint32_t i) {
        // Fill stores 4-byte indices, but welding can leave 2-byte ones, so the width is asked for
        // on each read.
        if (s.IndexBuffer->IndexSize == 2) {
            uint16_t v;
            std::memcpy(&v, s.IndexBuffer->Data + 2 * i, 2);
            return v;
        }
        uint32_t v;
        std::memcpy(&v, s.IndexBuffer->Data + 4 * i, 4);
        return v;
    }
    static Vertex VertexAt(const GFXMeshSubset& s, uint32_t i) {
        // Format 1 has a stride of 32, which gives 8 floats: position at 0 to 2, normal at 3 to 5,
        // uv at 6 and 7.
        Vertex v(s.VertexBuffer->Stride / 4);
        std::memcpy(v.data(), s.VertexBuffer->Data + i * s.VertexBuffer->Stride, s.VertexBuffer->Stride);
        return v;
    }
};

// z stays 0 and the normal (0, 0, 1), so two of these vertices can differ only in x, y, u or v.
Vertex V(float x, float y, float u = 0, float v = 0) { return {x, y, 0, 0, 0, 1, u, v}; }

}  // namespace

TEST_F(GFXMeshSubsetGeometryTest, AQuadOfSixVerticesWeldsToFour) {
    GFXMeshSubset s;
    // (0,0) and (1,1) each occur twice, so 6 - 2 = 4 vertices remain.
    Fill(s, {V(0, 0), V(1, 0), V(1, 1), V(0, 0), V(1, 1), V(0, 1)}, {});
    ASSERT_TRUE(s.CreateIdentityIndexBuffer());
    EXPECT_TRUE(s.Optimize());
    EXPECT_EQ(s.VertexBuffer->VertexCount, 4u);
    EXPECT_EQ(s.IndexBuffer->IndexSize, 2);
    ASSERT_EQ(s.IndexBuffer->IndexCount, 6u);
    // Looks positions up through the indices instead of fixing index values, so the order of the
    // welded vertices is free while the corners of both triangles must keep theirs.
    const float want[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (uint32_t i = 0; i < 6; ++i) {
        const Vertex v = VertexAt(s, Index(s, i));
        EXPECT_EQ(v[0], want[i][0]);
        EXPECT_EQ(v[1], want[i][1]);
    }
}

TEST_F(GFXMeshSubsetGeometryTest, AVertexSharedByThreeTrianglesWeldsToOne) {
    // A fan of three triangles around the origin: the centre occurs three times and must end as one vertex.
    GFXMeshSubset s;
    // Besides the centre, (1,1) and (0,1) occur twice each: 9 - 2 - 1 - 1 = 5 vertices.
    Fill(s, {V(0, 0), V(1, 0), V(1, 1), V(0, 0), V(1, 1), V(0, 1), V(0, 0), V(0, 1), V(-1, 1)}, {});
    ASSERT_TRUE(s.CreateIdentityIndexBuffer());
    EXPECT_TRUE(s.Optimize());
    EXPECT_EQ(s.VertexBuffer->VertexCount, 5u);
    ASSERT_EQ(s.IndexBuffer->IndexCount, 9u);
    // The centre is the first corner of each triangle, and the merged vertex takes the place of
    // its first occurrence, index 0.
    for (uint32_t i : {0u, 3u, 6u}) EXPECT_EQ(Index(s, i), 0u);
}

TEST_F(GFXMeshSubsetGeometryTest, WeldingToleranceAndUnusedVertices) {
    struct Row {
        const char* what;
        Vertex second;
        uint32_t vertices;
    };
    // Of the five vertices (9,9) always goes, which leaves 4, or 3 when the second one also merges
    // with the first. A difference of 0.001 is already too far to merge, and equal positions do
    // not merge when the uv differs.
    const Row rows[] = {
        {"0.0005 apart merge", V(0.0005f, 0), 3},
        {"0.001 apart stay", V(0.001f, 0), 4},
        {"different uv stays", V(0, 0, 0.5f), 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GFXMeshSubset s;
        // Vertex 4 is used by no index: dropped, and the index of vertex 3 (stored as 4) lowered.
        Fill(s, {V(0, 0), row.second, V(5, 0), V(9, 9), V(5, 5)}, {0, 2, 4, 1, 2, 4});
        ASSERT_TRUE(s.Optimize());
        EXPECT_EQ(s.VertexBuffer->VertexCount, row.vertices);
        // Corner 2 pointed at (5,5) before vertices were removed ahead of it, so it shows whether
        // the indices were moved down along with the vertices.
        EXPECT_EQ(VertexAt(s, Index(s, 2))[0], 5.0f);
        EXPECT_EQ(VertexAt(s, Index(s, 2))[1], 5.0f);
    }
    GFXMeshSubset few, none;
    // Two indices make no triangle: Optimize reports success but leaves even identical vertices
    // unmerged.
    Fill(few, {V(0, 0), V(0, 0)}, {0, 1});
    EXPECT_TRUE(few.Optimize());
    EXPECT_EQ(few.VertexBuffer->VertexCount, 2u);
    // Without an index buffer there is nothing to redirect to the merged vertices, and Optimize
    // refuses.
    Fill(none, {V(0, 0), V(0, 0), V(0, 0)}, {});
    EXPECT_FALSE(none.Optimize());
}

TEST_F(GFXMeshSubsetGeometryTest, CompareFollowsTheFormat) {
    struct Row {
        uint8_t format;
        uint32_t changedByte;  // byte of vertex 1 that differs from vertex 0 (past the stride: none)
        bool agree;
    };
    // Rows with 999 leave both vertices as Create made them. Formats 4, 8, 11 and 14 must then
    // still compare as different, while 1, 2, 3, 7 and 10 agree. The rows with a real byte show
    // that one changed byte is enough to separate two vertices.
    const Row rows[] = {
        {1, 999, true}, {2, 999, true}, {2, 33, false}, {10, 44, false}, {10, 999, true}, {3, 0, false},
        {3, 999, true}, {4, 999, false}, {8, 999, false}, {11, 999, false}, {14, 999, false}, {7, 999, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(int(row.format));
        GFXVertexBuffer* b = nullptr;
        ASSERT_TRUE(GFXVertexBuffer::Create(row.format, 0, 2, b));
        // Vertex 1 begins at byte Stride; for format 2 and byte 33 the write lands at Stride + 33.
        if (row.changedByte < b->Stride) b->Data[b->Stride + row.changedByte] = 7;
        EXPECT_EQ(b->Compare(0, 1), row.agree);
        EXPECT_FALSE(b->Compare(0, 2));  // past the end
        b->Release();
    }
}

TEST_F(GFXMeshSubsetGeometryTest, FaceNormalsOfAnIndexedCubeGiveFourVerticesPerFace) {
    GFXMeshSubset s;
    std::vector<Vertex> corners;
    // The bits of i are the coordinates, so corner 5 is (1, 0, 1). The normals start at zero, so
    // any unit normal found later was computed.
    for (int i = 0; i < 8; ++i) corners.push_back({float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), 0, 0, 0, 0, 0});
    // Each face as two counter-clockwise triangles seen from outside.
    const std::vector<uint32_t> indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                                           2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    Fill(s, corners, indices);
    ASSERT_TRUE(s.ComputeFaceNormals());
    // The two triangles of a face have the same normal and share a diagonal, so their 6 corners
    // weld to 4. Corners of different faces differ in normal and stay apart: 6 * 4 = 24.
    EXPECT_EQ(s.VertexBuffer->VertexCount, 24u);
    ASSERT_EQ(s.IndexBuffer->IndexCount, 36u);
    for (uint32_t i = 0; i < 36; ++i) {
        const Vertex v = VertexAt(s, Index(s, i));
        const float len = std::sqrt(v[3] * v[3] + v[4] * v[4] + v[5] * v[5]);
        EXPECT_NEAR(len, 1.0f, 1e-5f);
        // The normal points away from the cube's centre.
        EXPECT_GT((v[0] - 0.5f) * v[3] + (v[1] - 0.5f) * v[4] + (v[2] - 0.5f) * v[5], 0.0f);
    }
    // The same buffers succeeded above, so the refusal comes from the primitive type alone.
    s.SetPrimitiveType(1);
    EXPECT_FALSE(s.ComputeFaceNormals());
}

TEST_F(GFXMeshSubsetGeometryTest, SmoothedNormalsAverageCoincidentVertices) {
    GFXMeshSubset s;
    // The first two vertices coincide: (1,0,0) + (0,1,0) normalised is (0.7071, 0.7071, 0). The
    // third stands alone and must keep its normal exactly.
    Fill(s, {{0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0}, {3, 0, 0, 0, 0, 1, 0, 0}}, {});
    s.SmoothNormals();
    const float h = std::sqrt(0.5f);
    EXPECT_NEAR(VertexAt(s, 0)[3], h, 1e-5f);
    EXPECT_NEAR(VertexAt(s, 1)[4], h, 1e-5f);
    EXPECT_EQ(VertexAt(s, 2)[5], 1.0f);
    GFXMeshSubset wide;
    Fill(wide, {{0, 0, 0, 1, 0, 0, 0, 0}, {0, 0, 0, 0, 1, 0, 0, 0}}, {});
    // Success is reported even though no pair is close enough in angle to be averaged.
    EXPECT_TRUE(wide.SmoothNormalsByAngle(0.5f));  // 90 degrees apart: kept
    EXPECT_EQ(VertexAt(wide, 0)[3], 1.0f);
}

TEST_F(GFXMeshSubsetGeometryTest, TangentsOfAQuadFollowU) {
    GFXMeshSubset s;
    // u equals x and v equals y, so the tangent is (1, 0, 0). The normal (0, 0, 1) crossed with it
    // gives +y, the way v grows, which goes with a fourth component of +1.
    Fill(s, {V(0, 0, 0, 0), V(1, 0, 1, 0), V(1, 1, 1, 1), V(0, 1, 0, 1)}, {0, 1, 2, 0, 2, 3});
    ASSERT_TRUE(s.ComputeTangents());
    EXPECT_TRUE(s.Flags & GFXMeshSubset::kFlagTangents);
    ASSERT_NE(s.TangentBuffer, nullptr);
    for (uint32_t v = 0; v < 4; ++v) {
        float t[4];
        std::memcpy(t, s.TangentBuffer->Data + 16 * v, 16);
        EXPECT_NEAR(t[0], 1.0f, 1e-5f);
        EXPECT_NEAR(t[1], 0.0f, 1e-5f);
        EXPECT_EQ(t[3], 1.0f);
    }
    // Writes one vertex per index, so 4 vertices become 6. Tangents are stored per vertex and no
    // longer match, so they go together with the index buffer and both flags.
    s.Unindex();
    EXPECT_EQ(s.VertexBuffer->VertexCount, 6u);
    EXPECT_EQ(s.IndexBuffer, nullptr);
    EXPECT_EQ(s.TangentBuffer, nullptr);
    EXPECT_EQ(s.Flags & (GFXMeshSubset::kFlagIndexed | GFXMeshSubset::kFlagTangents), 0u);
    // Corner 5 had index 3, the vertex at (0, 1).
    EXPECT_EQ(VertexAt(s, 5)[1], 1.0f);
    s.SetPrimitiveType(2);
    EXPECT_FALSE(s.ComputeTangents());
}
