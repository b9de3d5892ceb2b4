#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"

#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace EngineCore {

namespace {

struct Corner {
    float u, v;
};

void WriteVertex(uint8_t* at, const Vector3& p, const Vector3& n, float u, float v) {
    const float f[8] = {p.x, p.y, p.z, n.x, n.y, n.z, u, v};
    std::memcpy(at, f, sizeof(f));
}

// A face: its normal, the axes u and v run along (unit vectors), and six (u, v) corners.
struct Face {
    Vector3 normal, uAxis, vAxis;
    Corner corners[6];
};

// Fills n vertices of a new format-1 buffer through fill(vertex index, data) and gives it to the subset.
template <typename Fill> bool Build(GFXMeshSubset* subset, uint32_t n, Fill fill) {
    if (!subset) return false;
    GFXVertexBuffer* vb = nullptr;
    if (!GFXVertexBuffer::Create(1, 0, n, vb) || !vb) {
        if (vb) vb->Release();
        return false;
    }
    if (vb->Lock(2, 0, 0, 0)) {
        for (uint32_t i = 0; i < n; ++i) fill(i, vb->LockedData + static_cast<size_t>(i) * vb->Stride);
        vb->Unlock();
    }
    subset->SetVertexBuffer(vb);
    subset->SetPrimitiveType(0);
    vb->Release();
    subset->ComputeBoundingBox();
    return true;
}

bool BuildFace(GFXMeshSubset* subset, const Face& f, const Vector3& half, const Vector3& centre, float sign) {
    return Build(subset, 6, [&](uint32_t i, uint8_t* at) {
        const Corner& c = f.corners[i];
        const Vector3 local = f.normal + f.uAxis * (2.0f * c.u - 1.0f) + f.vAxis * (2.0f * c.v - 1.0f);
        const Vector3 p(centre.x + local.x * half.x, centre.y + local.y * half.y, centre.z + local.z * half.z);
        WriteVertex(at, p, f.normal * sign, c.u, c.v);
    });
}

}  // namespace

GFXMeshGenerator& GFXMeshGenerator::GetInstance() {
    static GFXMeshGenerator generator;
    return generator;
}

bool GFXMeshGenerator::CreateBoxWithFacePerSubset(GFXMesh* mesh, const Vector3& size) {
    if (!mesh) return false;
    GFXMeshSubset* subsets[6];
    for (GFXMeshSubset*& s : subsets)
        if (!(s = mesh->CreateSubset())) return false;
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
    for (int k = 0; k < 6; ++k) ok &= BuildFace(subsets[k], faces[k], half, Vector3(0, 0, 0), -1.0f);
    mesh->ComputeBoundingVolumes();
    return ok;
}

bool GFXMeshGenerator::CreateBox(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre) {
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
    return Build(subset, 36, [&](uint32_t i, uint8_t* at) {
        const Face& f = faces[i / 6];
        const Corner& c = f.corners[i % 6];
        const Vector3 local = f.normal + f.uAxis * (2.0f * c.u - 1.0f) + f.vAxis * (2.0f * c.v - 1.0f);
        WriteVertex(at, Vector3(centre.x + local.x * half.x, centre.y + local.y * half.y, centre.z + local.z * half.z),
                    f.normal, c.u, c.v);
    });
}

bool GFXMeshGenerator::CreateSphere(GFXMeshSubset* subset, const Vector3& centre, float radius, uint8_t segments) {
    const uint32_t n = segments ? segments : 1;
    auto point = [&](uint32_t i, uint32_t j, uint8_t* at) {
        const float l = 6.2831853f * static_cast<float>(i) / static_cast<float>(n);
        const float t = 3.1415927f * static_cast<float>(j) / static_cast<float>(n);
        const Vector3 dir(std::sin(t) * std::cos(l), std::cos(t), std::sin(t) * std::sin(l));
        WriteVertex(at, centre + dir * radius, dir, static_cast<float>(i) / n, static_cast<float>(j) / n);
    };
    return Build(subset, 6 * n * n, [&](uint32_t k, uint8_t* at) {
        const uint32_t quad = k / 6, i = quad / n, j = quad % n;
        static const uint8_t di[6] = {0, 1, 1, 1, 0, 0}, dj[6] = {0, 0, 1, 1, 1, 0};
        point(i + di[k % 6], j + dj[k % 6], at);
    });
}

}  // namespace EngineCore
