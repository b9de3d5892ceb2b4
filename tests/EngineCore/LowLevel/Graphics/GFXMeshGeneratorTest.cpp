// The mesh generator's shapes: vertex counts as built (the index count once welded), positions, windings and
// normals of boxes, spheres, cylinders, cones, discs, lines, circles and the fixed marker model.

#include <cmath>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "TextureTesting.h"

using namespace TextureTesting;

namespace {

// Builds each shape through the generator and checks the finished geometry instead of the calls
// behind it. The fixture's helpers decode a subset's raw buffers in steps: a corner number goes
// through the index buffer to a vertex number, and that to a position, normal and texture
// coordinate. Counts show how far equal vertices were welded. Facing is tested by the sign of dot
// products between a triangle's winding, its stored normals and a vector from a point inside the
// shape, so no exact normals need listing for the solids.
struct Vertex {
    Vector3 p, n;
    float u, v;
};

class GFXMeshGeneratorTest : public TextureFixture {
protected:
    GFXMeshGenerator& gen = GFXMeshGenerator::GetInstance();

    // A subset without an index buffer counts as 0 indices, so loops bounded by this count would
    // check nothing on an unindexed list.
    static uint32_t IndexCount(const GFXMeshSubset& s) { return s.IndexBuffer ? s.IndexBuffer->IndexCount : 0; }
    static uint32_t Index(const GFXMeshSubset& s, uint32_t i) {
        // Without an index buffer, corner i is simply vertex i.
        if (!s.IndexBuffer) return i;
        // Starts at zero because a 2-byte index fills just half of v; on a little-endian machine
        // that is the low half, so the value comes out right.
        uint32_t v = 0;
        std::memcpy(&v, s.IndexBuffer->Data + s.IndexBuffer->IndexSize * i, s.IndexBuffer->IndexSize);
        return v;
    }
    static Vertex At(const GFXMeshSubset& s, uint32_t vertex) {
        // Assumes every vertex begins with eight packed floats: position, normal, then u and v. A
        // format with another order or a stride below 32 bytes would be misread.
        float f[8];
        std::memcpy(f, s.VertexBuffer->Data + vertex * s.VertexBuffer->Stride, sizeof(f));
        return {Vector3(f[0], f[1], f[2]), Vector3(f[3], f[4], f[5]), f[6], f[7]};
    }
    // Corner i of the triangle list, through the index buffer.
    static Vertex Corner(const GFXMeshSubset& s, uint32_t i) { return At(s, Index(s, i)); }
    // The normal of the triangle starting at corner 3 t, from its winding.
    static Vector3 Winding(const GFXMeshSubset& s, uint32_t t) {
        const Vector3 a = Corner(s, 3 * t).p, b = Corner(s, 3 * t + 1).p, c = Corner(s, 3 * t + 2).p;
        // Left unnormalised: the length is twice the triangle's area, so a degenerate triangle
        // gives a zero vector and the sphere test can recognise it.
        return (b - a).CrossProduct(c - a);
    }
};

// The tolerance is absolute, 1e-4 per component, which suits the shapes here with coordinates of a
// few units.
void ExpectNear(const Vector3& got, const Vector3& want, const char* what) {
    EXPECT_NEAR(got.x, want.x, 1e-4f) << what;
    EXPECT_NEAR(got.y, want.y, 1e-4f) << what;
    EXPECT_NEAR(got.z, want.z, 1e-4f) << what;
}

}  // namespace

TEST_F(GFXMeshGeneratorTest, BoxWeldsToFourVerticesPerFaceWithItsTopAtHalfTheHeight) {
    GFXMeshSubset s;
    ASSERT_TRUE(gen.CreateBox(&s, Vector3(2, 4, 8), Vector3(0, 0, 0)));
    EXPECT_EQ(s.PrimitiveType, 0u);
    // Six faces of four vertices: corners are shared within a face, but not between faces, whose
    // normals differ.
    EXPECT_EQ(s.VertexBuffer->VertexCount, 24u);
    EXPECT_EQ(IndexCount(s), 36u);
    int top = 0;
    for (uint32_t v = 0; v < 24; ++v) {
        const Vertex x = At(s, v);
        // Keeps the vertices whose normal points up, which are those of the top face alone.
        if (x.n.y < 0.99f) continue;
        ++top;
        EXPECT_FLOAT_EQ(x.p.y, 2.0f);
        // Comparing two conditions ties them both ways: u is 1 exactly on the edge at x = 1, and v
        // is 1 exactly on the edge at z = 4.
        EXPECT_EQ(x.u == 1.0f, x.p.x == 1.0f);
        EXPECT_EQ(x.v == 1.0f, x.p.z == 4.0f);
    }
    EXPECT_EQ(top, 4);
    for (uint32_t t = 0; t < 12; ++t) {  // every face wound outwards, its normal agreeing
        const Vertex a = Corner(s, 3 * t);
        EXPECT_GT(Winding(s, t).DotProduct(a.n), 0.0f) << t;
        // The box is centred on the origin, so a corner's position itself points outwards.
        EXPECT_GT(a.n.DotProduct(a.p), 0.0f) << t;
    }
    ExpectNear(s.BoundingBoxMin, Vector3(-1, -2, -4), "min");
    ExpectNear(s.BoundingBoxMax, Vector3(1, 2, 4), "max");
}

TEST_F(GFXMeshGeneratorTest, SphereStartsWithADegenerateTriangleAtTheNorthPoleAndPointsOutwards) {
    GFXMeshSubset s;
    const Vector3 c(1, 2, 3);
    ASSERT_TRUE(gen.CreateSphere(&s, c, 2.0f, 4));
    EXPECT_EQ(IndexCount(s), 96u);
    // 96 would mean one vertex per corner; fewer shows that welding took place.
    EXPECT_LT(s.VertexBuffer->VertexCount, 96u);
    ExpectNear(Corner(s, 0).p, c + Vector3(0, 2, 0), "first corner");
    ExpectNear(Corner(s, 1).p, c + Vector3(0, 2, 0), "second corner");
    // The first two corners coincide at the pole, so the triangle has no area.
    EXPECT_NEAR(Winding(s, 0).DotProduct(Winding(s, 0)), 0.0f, 1e-8f);
    for (uint32_t v = 0; v < s.VertexBuffer->VertexCount; ++v) {
        const Vertex x = At(s, v);
        // The squared distance is compared, hence 4 for the radius of 2.
        EXPECT_NEAR((x.p - c).DotProduct(x.p - c), 4.0f, 1e-4f);
        EXPECT_GT(x.n.DotProduct(x.p - c), 0.0f) << v;
    }
    for (uint32_t t = 0; t < 32; ++t) {
        // Degenerate triangles have no direction and would fail the strict comparison below, so
        // they are skipped by their squared length.
        if (Winding(s, t).DotProduct(Winding(s, t)) > 1e-6f) {
            EXPECT_GT(Winding(s, t).DotProduct(Corner(s, 3 * t).p - c), 0.0f) << t;
        }
    }
}

TEST_F(GFXMeshGeneratorTest, CylinderRunsAlongItsAxisFromItsBase) {
    GFXMeshSubset s;
    const Vector3 base(5, 6, 7);
    // The axis has length 2 on purpose: the height must still come out as 2, from y = 6 to y = 8,
    // and not as length times axis, which would reach y = 10.
    ASSERT_TRUE(gen.CreateCylinder(&s, 1.0f, 2.0f, Vector3(0, 2, 0), base, 8, 2, true, true));
    // Two triangles for each of 8 x 2 side quads give 96 indices, and two caps of 8 triangles add
    // 48, 144 in all.
    EXPECT_EQ(IndexCount(s), 6u * 8 * 2 + 2 * 3 * 8);
    ExpectNear(Corner(s, 0).p, Vector3(4, 6, 7), "first rim point");
    EXPECT_NEAR(s.BoundingBoxMin.y, 6.0f, 1e-5f);
    EXPECT_NEAR(s.BoundingBoxMax.y, 8.0f, 1e-5f);
    // The centre of the solid; since the cylinder is convex, each outward triangle faces away from
    // it.
    const Vector3 middle(5, 7, 7);
    for (uint32_t t = 0; t < IndexCount(s) / 3; ++t)
        EXPECT_GT(Winding(s, t).DotProduct(Corner(s, 3 * t).p - middle), 0.0f) << t;
    GFXMeshSubset open;
    ASSERT_TRUE(gen.CreateCylinder(&open, 1.0f, 2.0f, Vector3(0, 0, 1), Vector3(0, 0, 0), 6, 3, false, false));
    EXPECT_EQ(IndexCount(open), 6u * 6 * 3);
}

TEST_F(GFXMeshGeneratorTest, ConeRingsShrinkTowardsTheApex) {
    GFXMeshSubset s;
    ASSERT_TRUE(gen.CreateCone(&s, 3.0f, 3.0f, Vector3(0, 1, 0), Vector3(0, 0, 0), 4, 3, false));
    // The tip has 4 single triangles and the two rings below it 4 quads each: 4 + 16 = 20
    // triangles, 60 indices.
    EXPECT_EQ(IndexCount(s), 60u);
    // The first ring lies at two thirds of the length with a third of the radius; the tip triangle ends at the apex.
    ExpectNear(Corner(s, 0).p, Vector3(-1, 2, 0), "first ring");
    ExpectNear(Corner(s, 2).p, Vector3(0, 3, 0), "apex");
    for (uint32_t t = 0; t < 20; ++t)
        EXPECT_GT(Winding(s, t).DotProduct(Corner(s, 3 * t).p - Vector3(0, 1, 0)), 0.0f) << t;
    GFXMeshSubset capped;
    ASSERT_TRUE(gen.CreateCone(&capped, 3.0f, 3.0f, Vector3(0, 1, 0), Vector3(0, 0, 0), 4, 3, true));
    // The cap adds one triangle per slice, 4 x 3 = 12 indices.
    EXPECT_EQ(IndexCount(capped), 72u);
    EXPECT_NEAR(capped.BoundingBoxMin.y, 0.0f, 1e-5f);
}

TEST_F(GFXMeshGeneratorTest, ConeNormalsSmoothAcrossSlicesButNotIntoTheCap) {
    GFXMeshSubset s;
    // With radius equal to length the side slopes at 45 degrees, so a side normal has z near 0.7.
    // Averaging in the cap's normal of z = -1 would pull rim vertices well below the 0.3 tested.
    ASSERT_TRUE(gen.CreateCone(&s, 1.0f, 1.0f, Vector3(0, 0, 1), Vector3(0, 0, 0), 16, 1, true));
    for (uint32_t v = 0; v < s.VertexBuffer->VertexCount; ++v) {
        const Vertex x = At(s, v);
        EXPECT_NEAR(x.n.DotProduct(x.n), 1.0f, 1e-3f) << v;
        if (x.n.z < -0.99f) continue;  // the cap keeps its flat normal
        // A side vertex's normal leans out of the side, never flat along an edge between two slices' faces only.
        EXPECT_GT(x.n.z, 0.3f) << v;
    }
}

TEST_F(GFXMeshGeneratorTest, DiscFacesPlusZAroundTheOrigin) {
    GFXMeshSubset s;
    ASSERT_TRUE(gen.CreateDisc(&s, 2.0f));
    EXPECT_EQ(IndexCount(s), 96u);
    // 32 triangles over 33 vertices fit a fan whose centre and 32 rim points are all shared.
    EXPECT_EQ(s.VertexBuffer->VertexCount, 33u);
    for (uint32_t v = 0; v < 33; ++v) ExpectNear(At(s, v).n, Vector3(0, 0, 1), "normal");
    ExpectNear(Corner(s, 1).p, Vector3(2, 0, 0), "first rim point");
    EXPECT_NEAR(s.BoundingBoxMax.y, 2.0f, 1e-5f);
}

TEST_F(GFXMeshGeneratorTest, LineShapesAreUnindexedLists) {
    GFXMeshSubset circle, line, corners;
    ASSERT_TRUE(gen.CreateCircle(&circle, 3.0f));
    EXPECT_EQ(circle.PrimitiveType, 4u);
    EXPECT_EQ(circle.IndexBuffer, nullptr);
    // 32 segments need 33 points, because the last repeats the first to close the loop.
    ASSERT_EQ(circle.VertexBuffer->VertexCount, 33u);
    ExpectNear(At(circle, 0).p, Vector3(3, 0, 0), "circle start");
    ExpectNear(At(circle, 32).p, At(circle, 0).p, "circle end");
    // Point 8 of 32 steps is a quarter turn, so the circle runs from +x towards +y.
    ExpectNear(At(circle, 8).p, Vector3(0, 3, 0), "quarter");

    ASSERT_TRUE(gen.CreateLine(&line, 123.0f));
    EXPECT_EQ(line.PrimitiveType, 3u);
    ASSERT_EQ(line.VertexBuffer->VertexCount, 2u);
    ExpectNear(At(line, 0).p, Vector3(0, 0, 0), "line start");
    ExpectNear(At(line, 1).p, Vector3(1, 1, 1), "line end");

    ASSERT_TRUE(gen.CreateBoxCorners(&corners, Vector3(4, 8, 12), Vector3(1, 1, 1)));
    EXPECT_EQ(corners.PrimitiveType, 3u);
    // Eight corners with three segments of two vertices each; corner k starts at vertex 6 k, so 42
    // is the last one.
    ASSERT_EQ(corners.VertexBuffer->VertexCount, 48u);
    ExpectNear(At(corners, 0).p, Vector3(3, 5, 7), "first corner");
    // Each segment covers a quarter of its side: 4 / 4 = 1 along x, 8 / 4 = 2 along y and 12 / 4 =
    // 3 along z, starting from centre plus half size, (3, 5, 7).
    ExpectNear(At(corners, 1).p, Vector3(2, 5, 7), "along x");
    ExpectNear(At(corners, 3).p, Vector3(3, 3, 7), "along y");
    ExpectNear(At(corners, 5).p, Vector3(3, 5, 4), "along z");
    ExpectNear(At(corners, 42).p, Vector3(-1, -3, -5), "last corner");
    ExpectNear(At(corners, 47).p, Vector3(-1, -3, -2), "last segment end");
    for (uint32_t v = 0; v < 48; ++v) ExpectNear(At(corners, v).n, Vector3(0, 1, 0), "normal");
}

TEST_F(GFXMeshGeneratorTest, SkyBoxFacesAreWeldedAndFaceInwards) {
    GFXMesh* mesh = static_cast<GFXMesh*>(mFactory->CreateNamedResource(Resource::kMesh, String("sky"), true));
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(gen.CreateBoxWithFacePerSubset(mesh, Vector3(10, 10, 10)));
    ASSERT_EQ(mesh->GetSubsetCount(), 6u);
    for (uint32_t k = 0; k < 6; ++k) {
        const GFXMeshSubset& s = *mesh->GetSubset(k);
        EXPECT_EQ(s.VertexBuffer->VertexCount, 4u);
        EXPECT_EQ(IndexCount(s), 6u);
        for (uint32_t t = 0; t < 2; ++t) {
            const Vertex a = Corner(s, 3 * t);
            // The signs are the reverse of the solid box: seen from the origin inside, both
            // winding and normal must point at the viewer.
            EXPECT_LT(Winding(s, t).DotProduct(a.p), 0.0f);
            EXPECT_LT(a.n.DotProduct(a.p), 0.0f);
        }
    }
    mesh->Release();
}

TEST_F(GFXMeshGeneratorTest, BuiltinModelHas370TrianglesOver193Points) {
    GFXMesh* mesh = static_cast<GFXMesh*>(mFactory->CreateNamedResource(Resource::kMesh, String("mark"), true));
    ASSERT_NE(mesh, nullptr);
    ASSERT_TRUE(gen.CreateBuiltinModel(mesh));
    ASSERT_EQ(mesh->GetSubsetCount(), 1u);
    const GFXMeshSubset& s = *mesh->GetSubset(0);
    EXPECT_EQ(IndexCount(s), 1110u);
    std::set<std::tuple<long, long, long>> points;
    for (uint32_t v = 0; v < s.VertexBuffer->VertexCount; ++v) {
        const Vertex x = At(s, v);
        // Rounding to 1e-4 gives integer keys, so vertices that share a position but were kept
        // apart by normal or texture coordinate count as one point.
        points.emplace(std::lround(x.p.x * 1e4f), std::lround(x.p.y * 1e4f), std::lround(x.p.z * 1e4f));
        EXPECT_NEAR(x.n.DotProduct(x.n), 1.0f, 1e-3f);
    }
    EXPECT_EQ(points.size(), 193u);
    ExpectNear(s.BoundingBoxMin, Vector3(-0.52f, -0.28f, -2.0f), "min");
    ExpectNear(s.BoundingBoxMax, Vector3(0.52f, 2.08f, 2.0f), "max");
    int facingOut = 0;
    // Each triangle is compared with its first corner's stored normal, so no inner reference point
    // is needed for this shape; the comparison adds 1 or 0.
    for (uint32_t t = 0; t < 370; ++t) facingOut += Winding(s, t).DotProduct(Corner(s, 3 * t).n) > 0.0f;
    EXPECT_EQ(facingOut, 370);
    mesh->Release();
}
