/*
 * Turns simple shape formulas into vertex buffers. Each shape method works out how many vertices
 * it needs and hands Build a small function that maps a vertex number to a position, normal and
 * texture coordinate; no triangle or line is stored as an object, its corners are found from that
 * number by division and remainder. Build creates and fills the buffer, attaches it to the subset,
 * and then runs the normal and welding steps the shape asked for. The two methods that take a
 * whole mesh create their subsets first and recompute the mesh's volumes last, when the vertices
 * are in place.
 */
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"

#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace EngineCore {

namespace {

// A corner in face coordinates from 0 to 1. The same pair places the vertex and serves as its
// texture coordinate.
struct Corner {
    float u, v;
};

// The order of the eight floats is the byte layout of the vertex: position at byte 0, normal at
// 12, texture coordinate at 24, 32 bytes in all. Changing the order here breaks readers of format
// 1.
void WriteVertex(uint8_t* at, const Vector3& p, const Vector3& n, float u, float v) {
    const float f[8] = {p.x, p.y, p.z, n.x, n.y, n.z, u, v};
    std::memcpy(at, f, sizeof(f));
}

// A face: its normal, the axes u and v run along (unit vectors), and six (u, v) corners.
struct Face {
    // A corner's place on a cube reaching from -1 to 1 is normal + uAxis * (2u - 1) + vAxis * (2v
    // - 1). With normal (0, 0, -1), axes x and y and corner (1, 0) this gives (1, -1, -1), which
    // is then scaled by half the box size.
    Vector3 normal, uAxis, vAxis;
    Corner corners[6];
};

// What a builder runs on its subset once the vertices are written.
enum class Finish { kNone, kFlat, kSmooth, kSmoothByAngle, kWeld };

// Fills n vertices of a new format-1 buffer through fill(vertex index, data), gives it to the subset with the
// primitive type, then computes normals and welds as the finish asks.
template <typename Fill>
bool Build(GFXMeshSubset* subset, uint32_t n, uint32_t primitiveType, Finish finish, Fill fill) {
    // The null check is made here, so the shape methods can pass their subset on without testing
    // it.
    if (!subset) return false;
    GFXVertexBuffer* vb = nullptr;
    if (!GFXVertexBuffer::Create(1, 0, n, vb) || !vb) {
        // A failed creation may still have handed back a buffer, so it is released before leaving.
        if (vb) vb->Release();
        return false;
    }
    if (vb->Lock(2, 0, 0, 0)) {
        // The offset is widened to size_t before the multiplication, so it cannot wrap at 32 bits
        // where size_t is larger.
        for (uint32_t i = 0; i < n; ++i) fill(i, vb->LockedData + static_cast<size_t>(i) * vb->Stride);
        vb->Unlock();
    }
    subset->SetVertexBuffer(vb);
    subset->SetPrimitiveType(primitiveType);
    // Gives up the reference held by this function once the subset has been handed the buffer.
    vb->Release();
    // The order matters: smoothing starts from the face normals, and a welded vertex has room for
    // one normal only, so the normals must be final before Optimize runs. Finish::kWeld skips this
    // step and keeps the normals that fill wrote.
    if (finish == Finish::kFlat || finish == Finish::kSmooth || finish == Finish::kSmoothByAngle)
        subset->ComputeFaceNormals();
    if (finish == Finish::kSmooth) subset->SmoothNormals();
    // 45 radians: normals meet when their dot product is at least cos 45 (about 0.525).
    if (finish == Finish::kSmoothByAngle) subset->SmoothNormalsByAngle(45.0f);
    // Lines and strips use Finish::kNone and stay as plain vertex runs without an index buffer
    // from here. The identity indices must exist before Optimize is called.
    if (finish != Finish::kNone) {
        subset->CreateIdentityIndexBuffer();
        subset->Optimize();
    }
    subset->ComputeBoundingBox();
    return true;
}

// The unit frame around an axis: a the axis normalised, U and V two unit vectors across it.
struct AxisFrame {
    // The frame is built from one direction, so the turn of u and v around it is arbitrary but
    // repeatable. A zero axis gives three zero vectors instead of a division by zero, and a shape
    // built on it collapses onto its base point.
    Vector3 a, u, v;
    explicit AxisFrame(const Vector3& axis) {
        const float l2 = axis.DotProduct(axis) + 1e-10f;
        a = l2 > 1e-10f ? axis * (1.0f / std::sqrt(l2)) : Vector3(0, 0, 0);
        // The helper must not be parallel to a, or the cross product would vanish. For a = (0, 1,
        // 0) the z axis is taken, and u and v end up along x and z; for a = (1, 0, 0) the y axis
        // is far enough away.
        const Vector3 h = std::fabs(a.y) > 0.5f ? Vector3(0, 0, 1) : Vector3(0, 1, 0);
        u = h.CrossProduct(a);
        const float u2 = u.DotProduct(u) + 1e-10f;
        u = u2 > 1e-10f ? u * (1.0f / std::sqrt(u2)) : Vector3(0, 0, 0);
        // Needs no normalising, because a and u are already unit vectors at right angles.
        v = a.CrossProduct(u);
    }
    // An angle of 0 points along u and a quarter turn along v; the result is an offset, to which
    // callers add a centre.
    Vector3 Rim(float phi, float radius) const { return (u * std::cos(phi) + v * std::sin(phi)) * radius; }
};

constexpr float kTwoPi = 6.2831853f;

// Writes one face as two triangles. The sign affects only the normal written, not the winding,
// which comes from the order of the corners; -1 turns the normal towards the inside of the box.
bool BuildFace(GFXMeshSubset* subset, const Face& f, const Vector3& half, const Vector3& centre, float sign) {
    return Build(subset, 6, 0, Finish::kFlat, [&](uint32_t i, uint8_t* at) {
        const Corner& c = f.corners[i];
        const Vector3 local = f.normal + f.uAxis * (2.0f * c.u - 1.0f) + f.vAxis * (2.0f * c.v - 1.0f);
        const Vector3 p(centre.x + local.x * half.x, centre.y + local.y * half.y, centre.z + local.z * half.z);
        WriteVertex(at, p, f.normal * sign, c.u, c.v);
    });
}

}  // namespace

GFXMeshGenerator& GFXMeshGenerator::GetInstance() {
    // Constructed on the first call; the language makes that first construction happen once even
    // when threads race for it.
    static GFXMeshGenerator generator;
    return generator;
}

bool GFXMeshGenerator::CreateBoxWithFacePerSubset(GFXMesh* mesh, const Vector3& size) {
    if (!mesh) return false;
    // All six subsets are created before any vertices are built, so subset k belongs to faces[k].
    GFXMeshSubset* subsets[6];
    for (GFXMeshSubset*& s : subsets)
        if (!(s = mesh->CreateSubset())) return false;
    // All three orders run counterclockwise in (u, v), and in each row below uAxis x vAxis points
    // against the normal, so the triangles wind inwards. The orders differ in their starting
    // corner and diagonal: a is split from (0, 0) to (1, 1), b and c from (1, 0) to (0, 1). A new
    // row must keep the opposed axes, or its face turns outwards.
    const Corner a[6] = {{1, 1}, {0, 1}, {0, 0}, {0, 0}, {1, 0}, {1, 1}};
    const Corner b[6] = {{0, 1}, {0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}};
    const Corner c[6] = {{1, 0}, {1, 1}, {0, 1}, {0, 1}, {0, 0}, {1, 0}};
    const Face faces[6] = {
        {Vector3(0, 0, -1), Vector3(1, 0, 0), Vector3(0, 1, 0), {a[0], a[1], a[2], a[3], a[4], a[5]}},
        {Vector3(1, 0, 0), Vector3(0, 0, 1), Vector3(0, 1, 0), {a[0], a[1], a[2], a[3], a[4], a[5]}},
        {Vector3(0, 0, 1), Vector3(-1, 0, 0), Vector3(0, 1, 0), {b[0], b[1], b[2], b[3], b[4], b[5]}},
        {Vector3(-1, 0, 0), Vector3(0, 0, -1), Vector3(0, 1, 0), {b[0], b[1], b[2], b[3], b[4], b[5]}},
        {Vector3(0, 1, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), {a[0], a[1], a[2], a[3], a[4], a[5]}},
        {Vector3(0, -1, 0), Vector3(1, 0, 0), Vector3(0, 0, -1), {c[0], c[1], c[2], c[3], c[4], c[5]}},
    };
    const Vector3 half = size * 0.5f;
    bool ok = true;
    // The &= does not short-circuit, so a face that fails does not stop the others from being
    // built.
    for (int k = 0; k < 6; ++k) ok &= BuildFace(subsets[k], faces[k], half, Vector3(0, 0, 0), -1.0f);
    mesh->ComputeBoundingVolumes();
    return ok;
}

bool GFXMeshGenerator::CreateBox(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre) {
    // Here a runs clockwise in (u, v) and b counterclockwise. Rows whose uAxis x vAxis points
    // against the normal use a, the others use b, which makes all six faces wind outwards. For +Y,
    // x cross z gives -Y, so it takes a; for -Y the same axes already point outwards, so it takes
    // b.
    const Corner a[6] = {{1, 1}, {1, 0}, {0, 0}, {0, 0}, {0, 1}, {1, 1}};
    const Corner b[6] = {{1, 1}, {0, 0}, {1, 0}, {0, 0}, {1, 1}, {0, 1}};
    const Face faces[6] = {
        {Vector3(0, 1, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), {a[0], a[1], a[2], a[3], a[4], a[5]}},
        {Vector3(0, -1, 0), Vector3(1, 0, 0), Vector3(0, 0, 1), {b[0], b[1], b[2], b[3], b[4], b[5]}},
        {Vector3(-1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), {a[0], a[1], a[2], a[3], a[4], a[5]}},
        {Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), {b[0], b[1], b[2], b[3], b[4], b[5]}},
        {Vector3(0, 0, 1), Vector3(1, 0, 0), Vector3(0, 1, 0), {b[0], b[1], b[2], b[3], b[4], b[5]}},
        {Vector3(0, 0, -1), Vector3(1, 0, 0), Vector3(0, 1, 0), {a[0], a[1], a[2], a[3], a[4], a[5]}},
    };
    const Vector3 half = size * 0.5f;
    return Build(subset, 36, 0, Finish::kFlat, [&](uint32_t i, uint8_t* at) {
        // Vertex 20 is face 3, corner 2: normal +X and corner (1, 0) give the cube point (1, 1,
        // -1), which is (1, 1, -1) again for a size of 2 around the origin.
        const Face& f = faces[i / 6];
        const Corner& c = f.corners[i % 6];
        const Vector3 local = f.normal + f.uAxis * (2.0f * c.u - 1.0f) + f.vAxis * (2.0f * c.v - 1.0f);
        WriteVertex(at, Vector3(centre.x + local.x * half.x, centre.y + local.y * half.y, centre.z + local.z * half.z),
                    f.normal, c.u, c.v);
    });
}

bool GFXMeshGenerator::CreateSphere(GFXMeshSubset* subset, const Vector3& centre, float radius, uint8_t segments) {
    // Zero segments count as one, which keeps the divisions below defined.
    const uint32_t n = segments ? segments : 1;
    // Writes grid point (i, j), with i counting longitudes and j latitudes from the top pole. The
    // position wraps at i == n but the texture coordinate does not, so the last column reaches u =
    // 1 instead of running back to 0.
    auto point = [&](uint32_t i, uint32_t j, uint8_t* at) {
        // The seam and the poles are made exact: the pole triangles are degenerate and must stay so, or the
        // rounding of sin(pi) gives them a normal of any direction.
        const float l = 6.2831853f * static_cast<float>(i % n) / static_cast<float>(n);
        const float t = 3.1415927f * static_cast<float>(j) / static_cast<float>(n);
        const float st = j == 0 || j == n ? 0.0f : std::sin(t), ct = j == 0 ? 1.0f : j == n ? -1.0f : std::cos(t);
        const Vector3 dir(st * std::cos(l), ct, st * std::sin(l));
        WriteVertex(at, centre + dir * radius, dir, static_cast<float>(i) / n, static_cast<float>(j) / n);
    };
    return Build(subset, 6 * n * n, 0, Finish::kSmooth, [&](uint32_t k, uint8_t* at) {
        // Quads are numbered latitude first within a longitude. With 4 segments, vertex 50 is in
        // quad 8, so i = 2 and j = 0; its corner 2 adds (1, 1) and gives grid point (3, 1), at
        // longitude 270 and polar angle 45 degrees.
        const uint32_t quad = k / 6, i = quad / n, j = quad % n;
        static const uint8_t di[6] = {0, 1, 1, 1, 0, 0}, dj[6] = {0, 0, 1, 1, 1, 0};
        point(i + di[k % 6], j + dj[k % 6], at);
    });
}


bool GFXMeshGenerator::CreateBoxCorners(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre) {
    // One row per corner of the box, as the side of the centre it lies on along x, y and z.
    static const float kSigns[8][3] = {{1, 1, 1},  {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                       {-1, -1, 1}, {-1, 1, -1}, {1, -1, -1}, {-1, -1, -1}};
    const Vector3 half = size * 0.5f;
    const float h[3] = {half.x, half.y, half.z}, quarter[3] = {size.x * 0.25f, size.y * 0.25f, size.z * 0.25f};
    // 48 is 8 corners times 3 axes times 2 ends. The even vertex is the corner itself, the odd one
    // is moved back along one axis. Vertex 15 belongs to corner 2 and axis 1, so it rises from the
    // low y side by a quarter of the height.
    return Build(subset, 48, 3, Finish::kNone, [&](uint32_t i, uint8_t* at) {
        const float* sign = kSigns[i / 6];
        const uint32_t axis = (i % 6) / 2;
        float p[3] = {centre.x + sign[0] * h[0], centre.y + sign[1] * h[1], centre.z + sign[2] * h[2]};
        if (i % 2) p[axis] -= sign[axis] * quarter[axis];
        WriteVertex(at, Vector3(p[0], p[1], p[2]), Vector3(0, 1, 0), 0, 0);
    });
}

bool GFXMeshGenerator::CreateLine(GFXMeshSubset* subset, float) {
    return Build(subset, 2, 3, Finish::kNone, [](uint32_t i, uint8_t* at) {
        const float p[3] = {float(i), float(i), float(i)};
        std::memcpy(at, p, sizeof(p));
    });
}

bool GFXMeshGenerator::CreateCircle(GFXMeshSubset* subset, float radius) {
    return Build(subset, 33, 4, Finish::kNone, [&](uint32_t i, uint8_t* at) {
        // The step is a full turn divided by 32. The remainder makes vertex 32 repeat vertex 0
        // exactly, which closes the strip without a rounding gap.
        const float a = 0.19634955f * static_cast<float>(i % 32);
        const float p[3] = {radius * std::cos(a), radius * std::sin(a), 0.0f};
        std::memcpy(at, p, sizeof(p));
    });
}

bool GFXMeshGenerator::CreateDisc(GFXMeshSubset* subset, float radius) {
    return Build(subset, 96, 0, Finish::kFlat, [&](uint32_t i, uint8_t* at) {
        // In each triple, vertex 0 is the centre, vertex 1 the rim at this triangle's step and
        // vertex 2 the rim one step on. Vertex 5 is the end of triangle 1, at step 2 or 22.5
        // degrees.
        const float a = 0.19634955f * static_cast<float>(i / 3 + (i % 3 == 2 ? 1 : 0));
        const Vector3 p = i % 3 ? Vector3(radius * std::cos(a), radius * std::sin(a), 0) : Vector3(0, 0, 0);
        WriteVertex(at, p, Vector3(0, 0, 1), 0, 0);
    });
}

bool GFXMeshGenerator::CreateCylinder(GFXMeshSubset* subset, float radius, float length, const Vector3& axis,
                                      const Vector3& base, uint8_t slices, uint8_t stacks, bool baseCap,
                                      bool endCap) {
    // Zero slices or stacks count as one, since both are used as divisors.
    const uint32_t m = slices ? slices : 1, k = stacks ? stacks : 1;
    const AxisFrame f(axis);
    const Vector3 end = base + f.a * length;
    // Each slice stores its wall first, then its base cap triangle, then its end cap triangle, as
    // far as they are wanted. With 8 slices, 2 stacks and both caps a slice takes 12 + 3 + 3 = 18
    // vertices and the tube 144.
    const uint32_t side = 6 * k, perSlice = side + (baseCap ? 3 : 0) + (endCap ? 3 : 0);
    // The wrapped index makes the last slice end on the very points where the first begins; the
    // texture coordinate below uses the unwrapped index and so reaches 1 there.
    auto phi = [&](uint32_t i) { return kTwoPi * static_cast<float>(i % m) / static_cast<float>(m); };
    return Build(subset, m * perSlice, 0, Finish::kFlat, [&](uint32_t n, uint8_t* at) {
        const uint32_t i = n / perSlice, r = n % perSlice;
        if (r < side) {
            static const uint8_t di[6] = {0, 1, 1, 1, 0, 0}, dj[6] = {0, 0, 1, 1, 1, 0};
            // Row j counts from the base. Its two triangles share the diagonal between (i, j) and
            // (i + 1, j + 1).
            const uint32_t ii = i + di[r % 6], j = r / 6 + dj[r % 6];
            const float t = static_cast<float>(j) / static_cast<float>(k);
            WriteVertex(at, base + f.Rim(phi(ii), radius) + f.a * (length * t), Vector3(0, 0, 0),
                        static_cast<float>(ii) / static_cast<float>(m), 1.0f - t);
            return;
        }
        const uint32_t c = r - side;
        // Without a base cap, the first three vertices after the wall belong to the end cap, so
        // the position alone does not tell the caps apart.
        const bool atBase = baseCap && c < 3;
        const uint32_t corner = c % 3;
        if (corner == 2) {
            WriteVertex(at, atBase ? base : end, Vector3(0, 0, 0), 0.5f, 0.5f);
            return;
        }
        // The base cap runs R(i+1, 0), R(i, 0); the end cap R(i, k), R(i+1, k).
        const uint32_t ii = atBase ? i + 1 - corner : i + corner;
        const float a = phi(ii);
        if (atBase)
            WriteVertex(at, base + f.Rim(a, radius), Vector3(0, 0, 0), 0.5f + 0.5f * std::cos(a),
                        0.5f - 0.5f * std::sin(a));
        else
            WriteVertex(at, end + f.Rim(a, radius), Vector3(0, 0, 0), 0.5f + 0.5f * std::sin(a),
                        0.5f - 0.5f * std::cos(a));
    });
}

bool GFXMeshGenerator::CreateCone(GFXMeshSubset* subset, float radius, float length, const Vector3& axis,
                                  const Vector3& base, uint8_t slices, uint8_t stacks, bool baseCap) {
    const uint32_t m = slices ? slices : 1, k = stacks ? stacks : 1;
    const AxisFrame f(axis);
    // The tip of a slice is one triangle, and only the k - 1 stacks below it need two. With 3
    // stacks and a cap this is 3 + 12 + 3 = 18.
    const uint32_t perSlice = 3 + 6 * (k - 1) + (baseCap ? 3 : 0);
    // Ring q is counted from the apex: its radius grows with q / k while its height falls, so q ==
    // k is the base circle at full radius.
    auto ring = [&](uint32_t i, uint32_t q, uint8_t* at) {
        const float t = static_cast<float>(q) / static_cast<float>(k);
        const float a = kTwoPi * static_cast<float>(i % m) / static_cast<float>(m);
        WriteVertex(at, base + f.Rim(a, radius * t) + f.a * (length * (1.0f - t)), Vector3(0, 0, 0),
                    static_cast<float>(i) / static_cast<float>(m), t);
    };
    return Build(subset, m * perSlice, 0, Finish::kSmoothByAngle, [&](uint32_t n, uint8_t* at) {
        const uint32_t i = n / perSlice, r = n % perSlice;
        if (r < 3) {
            if (r == 2)
                WriteVertex(at, base + f.a * length, Vector3(0, 0, 0), 1, 1);
            else
                ring(i + r, 1, at);
            return;
        }
        if (r < 3 + 6 * (k - 1)) {
            static const uint8_t di[6] = {0, 1, 1, 1, 0, 0}, dq[6] = {1, 1, 0, 0, 0, 1};
            const uint32_t s = r - 3;
            // Joins ring 1 + s / 6 to the next one. With 3 stacks, s runs from 0 to 11 and covers
            // rings 1 to 2 and then 2 to 3.
            ring(i + di[s % 6], 1 + s / 6 + dq[s % 6], at);
            return;
        }
        const uint32_t corner = r - 3 - 6 * (k - 1);
        if (corner == 2) {
            WriteVertex(at, base, Vector3(0, 0, 0), 0.5f, 0.5f);
            return;
        }
        // Corner 0 takes the far rim point and corner 1 the near one, so the cap winds to face
        // away from the apex.
        const float a = kTwoPi * static_cast<float>((i + 1 - corner) % m) / static_cast<float>(m);
        WriteVertex(at, base + f.Rim(a, radius), Vector3(0, 0, 0), 0.5f + 0.5f * std::cos(a),
                    0.5f + 0.5f * std::sin(a));
    });
}


namespace {

// The fixed marker model: a body stretched along z (a lathe of 12 slices and 15 rings closed by two poles)
// with a fin on its back, as tables of positions, normals, texture coordinates and corner triples.
struct BuiltinModel {
    // These counts size the tables: 2 + 180 + 1 + 10 = 193 positions and 360 + 10 = 370 triangles.
    // Positions must stay at 256 or fewer, because triangles holds their indices in bytes.
    static constexpr uint32_t kSlices = 12, kRings = 15, kFinRim = 10;
    static constexpr uint32_t kPositions = 2 + kSlices * kRings + 1 + kFinRim;
    static constexpr uint32_t kTriangles = 2 * kSlices * kRings + kFinRim;
    Vector3 positions[kPositions], normals[kPositions];
    float uvs[1][2] = {{0, 0}};
    // The first three bytes index positions, the next three normals and the last three uvs.
    uint8_t triangles[kTriangles][9];

    BuiltinModel() {
        const float rx = 0.26f, ry = 0.45f, cy = 0.16f, pi = 3.1415927f;
        // The position table holds the two poles at 0 and 1, the rings from 2 to 181, the fin's
        // centre at 182 and its rim from 183 to 192.
        const uint32_t bottom = 0, top = 1, fin = 2 + kSlices * kRings;
        positions[bottom] = Vector3(0, cy, -1);
        normals[bottom] = Vector3(0, 0, -1);
        positions[top] = Vector3(0, cy, 1);
        normals[top] = Vector3(0, 0, 1);
        // The slice wraps, so slice 12 is slice 0 again and the body closes without repeated
        // points.
        auto at = [](uint32_t s, uint32_t r) { return 2 + r * kSlices + s % kSlices; };
        for (uint32_t r = 0; r < kRings; ++r)
            for (uint32_t s = 0; s < kSlices; ++s) {
                // Dividing by kRings + 1 keeps the rings off the poles: the first lies at 11.25
                // degrees, the last at 168.75.
                const float t = pi * static_cast<float>(r + 1) / (kRings + 1), a = kTwoPi * s / kSlices;
                const Vector3 p(rx * std::sin(t) * std::cos(a), cy + ry * std::sin(t) * std::sin(a), -std::cos(t));
                // The normal of an ellipsoid is each offset from the centre divided by that axis's
                // squared radius; the radius along z is 1. Using the plain offset would tilt the
                // normals, since the body is narrower than it is tall.
                Vector3 n(p.x / (rx * rx), (p.y - cy) / (ry * ry), p.z);
                positions[at(s, r)] = p;
                normals[at(s, r)] = n.Normalize();
            }
        positions[fin] = Vector3(0, 0.72f, 0.3f);
        normals[fin] = Vector3(1, 0, 0);
        for (uint32_t j = 0; j < kFinRim; ++j) {
            const float b = 1.5707963f + kTwoPi * j / kFinRim;
            positions[fin + 1 + j] = Vector3(0, 0.72f + 0.17f * std::sin(b), 0.3f - 0.3f * std::cos(b));
            normals[fin + 1 + j] = Vector3(1, 0, 0);
        }
        uint32_t n = 0;
        auto add = [&](uint32_t a, uint32_t b, uint32_t c) {
            const uint8_t corners[3] = {static_cast<uint8_t>(a), static_cast<uint8_t>(b), static_cast<uint8_t>(c)};
            for (int k = 0; k < 3; ++k) {
                triangles[n][k] = triangles[n][3 + k] = corners[k];
                triangles[n][6 + k] = 0;
            }
            ++n;
        };
        // Each slice gives one triangle at either pole and 14 quads between the 15 rings, 30
        // triangles in all.
        for (uint32_t s = 0; s < kSlices; ++s) {
            add(bottom, at(s + 1, 0), at(s, 0));
            for (uint32_t r = 0; r + 1 < kRings; ++r) {
                add(at(s, r), at(s + 1, r), at(s + 1, r + 1));
                add(at(s + 1, r + 1), at(s, r + 1), at(s, r));
            }
            add(at(s, kRings - 1), at(s + 1, kRings - 1), top);
        }
        // A fan around the fin's centre; the remainder joins the last rim point to the first.
        for (uint32_t j = 0; j < kFinRim; ++j) add(fin, fin + 1 + j, fin + 1 + (j + 1) % kFinRim);
    }
};

}  // namespace

bool GFXMeshGenerator::CreateBuiltinModel(GFXMesh* mesh) {
    // Built on the first call and shared by later ones, so the tables are computed once.
    static const BuiltinModel model;
    GFXMeshSubset* subset = mesh ? mesh->CreateSubset() : nullptr;
    if (!subset) return false;
    const bool ok = Build(subset, 3 * BuiltinModel::kTriangles, 0, Finish::kWeld, [](uint32_t i, uint8_t* at) {
        const uint8_t* t = model.triangles[i / 3];
        const Vector3& p = model.positions[t[i % 3]];
        const float* uv = model.uvs[t[6 + i % 3]];
        // The table is doubled in size and then raised by 0.3, which puts the body between y =
        // -0.28 and 1.52 and between z = -2 and 2. Uniform scaling leaves the normals valid as
        // they are.
        WriteVertex(at, Vector3(2 * p.x, 2 * p.y + 0.3f, 2 * p.z), model.normals[t[3 + i % 3]], uv[0], uv[1]);
    });
    mesh->ComputeBoundingVolumes();
    return ok;
}

}  // namespace EngineCore
