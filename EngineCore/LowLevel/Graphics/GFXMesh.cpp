/*
 * Builds, loads and saves a list of mesh subsets together with their bounding box, bounding sphere
 * and optional skeleton. The subsets are owned through raw pointers and freed by RemoveAllSubsets,
 * while the skeleton is held by a counted reference. Load reads the subsets before it attaches the
 * skeleton, because SetSkeleton resolves joint indices only in the subsets present at that moment.
 * The volumes come from the file or, for older versions, from ComputeBoundingVolumes, which Save
 * also runs before writing them.
 */
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"

#include <cmath>

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;

// Subsets whose vertices have positions take part in the bounds.
bool HasVertices(const GFXMeshSubset& subset) {
    // The tests go from the pointer to the contents, so a subset without a buffer is refused
    // before anything is dereferenced.
    return subset.VertexBuffer && subset.VertexBuffer->VertexCount && subset.VertexBuffer->Data &&
           GFXMeshSubset::HasPositions(*subset.VertexBuffer);
}

}  // namespace

GFXMesh::GFXMesh() : Resource(kMesh) { SetFlags(kSavable); }

GFXMesh::~GFXMesh() {
    // The array holds plain pointers, so emptying it would not destroy the subsets; they are freed
    // one by one first.
    RemoveAllSubsets();
    m_subsets.RemoveAll(true);
    SetSkeleton(nullptr);
}

void GFXMesh::SetSkeleton(GFXSkeleton* skeleton) {
    // Besides saving work, this return keeps the Release below from destroying the very skeleton
    // that is about to be stored.
    if (skeleton == m_skeleton) return;
    if (m_skeleton) m_skeleton->Release();
    m_skeleton = skeleton;
    if (!skeleton) {
        Flags &= ~kFlagSkinned;
        return;
    }
    skeleton->AddRef();
    Flags |= kFlagSkinned;
    for (uint32_t i = 0; i < m_subsets.GetCount(); ++i) m_subsets[i]->ResolveJointIndices(*skeleton);
}

bool GFXMesh::Create(Resource*& out) {
    GFXMesh* mesh = nullptr;
    if (!Memory::Alloc(mesh, true, __FILE__, __LINE__, MemoryTag::Meshes)) {
        Log::Warning(0, "Not enougth memory to allocate mesh.");
        out = nullptr;
        return false;
    }
    out = mesh;
    return true;
}

void GFXMesh::RemoveAllSubsets() {
    for (uint32_t i = 0; i < m_subsets.GetCount(); ++i) Memory::Free(m_subsets[i], true);
    m_subsets.RemoveAll(false);
}

GFXMeshSubset* GFXMesh::CreateSubset() {
    GFXMeshSubset* subset = nullptr;
    if (!Memory::Alloc(subset, true, __FILE__, __LINE__, MemoryTag::Meshes)) return nullptr;
    // A subset the array cannot take has no owner and is freed here. One that is returned belongs
    // to the mesh, and the pointer is good until RemoveAllSubsets.
    if (m_subsets.Add(subset) == Array<GFXMeshSubset*, 0>::kInvalidIndex) {
        Memory::Free(subset, true);
        return nullptr;
    }
    return subset;
}

void GFXMesh::ClearVolumes(int category) {
    Log::ErrorF(category, "Mesh '%s' has no subsets", GetName().GetLength() ? GetName().GetBuffer() : "");
    SphereCenter = BoxMin = BoxMax = Vector3();
    SphereRadius = 0.0f;
}

void GFXMesh::ComputeBoundingVolumes() {
    if (m_subsets.IsEmpty()) {
        ClearVolumes(0);
        return;
    }
    // The box starts inside out, so the first subset's corners replace both values as long as they
    // lie within these limits.
    Vector3 lo(9999999.0f, 9999999.0f, 9999999.0f), hi(-9999999.0f, -9999999.0f, -9999999.0f);
    // The mesh box is the union of the boxes of the subsets that have vertices.
    bool any = false;
    for (uint32_t s = 0; s < m_subsets.GetCount(); ++s) {
        GFXMeshSubset& subset = *m_subsets[s];
        // Each subset's box is brought up to date before it is merged below.
        subset.ComputeBoundingBox();
        if (!HasVertices(subset)) continue;
        any = true;
        const Vector3& a = subset.BoundingBoxMin;
        const Vector3& b = subset.BoundingBoxMax;
        lo = Vector3(a.x < lo.x ? a.x : lo.x, a.y < lo.y ? a.y : lo.y, a.z < lo.z ? a.z : lo.z);
        hi = Vector3(b.x > hi.x ? b.x : hi.x, b.y > hi.y ? b.y : hi.y, b.z > hi.z ? b.z : hi.z);
    }
    // Without a single position the volumes are all zero.
    if (!any) lo = hi = Vector3();
    BoxMin = lo;
    BoxMax = hi;
    SphereCenter = Vector3((lo.x + hi.x) * 0.5f, (lo.y + hi.y) * 0.5f, (lo.z + hi.z) * 0.5f);
    // The sphere is centred on the box and reaches to the farthest vertex, which can be tighter
    // than the box corners: points at 1 and -1 on the x and y axes give radius 1, not 1.41. The
    // centre needs the finished box, hence a second pass. The radius never drops below 0.01, even
    // for a single point.
    float radius = 0.01f;
    for (uint32_t s = 0; s < m_subsets.GetCount(); ++s) {
        GFXVertexBuffer* vb = m_subsets[s]->VertexBuffer;
        // HasVertices comes first because it also rules out a null buffer. Unlock below is reached
        // only after a Lock that succeeded.
        if (!HasVertices(*m_subsets[s]) || !vb->Lock(1, 0, 0, 0)) continue;
        for (uint32_t i = 0; i < vb->VertexCount; ++i) {
            const Vector3 p = GFXMeshSubset::PositionAt(*vb, i);
            const float dx = p.x - SphereCenter.x, dy = p.y - SphereCenter.y, dz = p.z - SphereCenter.z;
            const float d2 = dx * dx + dy * dy + dz * dz;
            // Squared distances are compared, so the root is taken only when the sphere grows.
            if (d2 > radius * radius) radius = std::sqrt(d2);
        }
        vb->Unlock();
    }
    SphereRadius = radius;
    SetFlags(kModified);
}

bool GFXMesh::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    // A newer file is read with the kVersion layout, and the subsets are given the lowered number
    // too.
    if (version > kVersion) version = kVersion;
    file >> Flags;
    if (version >= 3) file >> SphereCenter >> SphereRadius;
    if (version >= 9) file >> BoxMin >> BoxMax;
    uint32_t count = 0;
    file >> count;
    RemoveAllSubsets();
    for (uint32_t i = 0; i < count; ++i) {
        // Checking the file before each subset stops the loop at the first failed read, however
        // large the count is. A damaged record drops all subsets, so no half-filled list remains.
        GFXMeshSubset* subset = file.HasFailed() ? nullptr : CreateSubset();
        if (!subset || !subset->Load(file, version)) {
            Log::ErrorF(kCategoryLoadSave, "Mesh '%s' holds a damaged subset record", GetName().GetBuffer());
            file.Close();
            RemoveAllSubsets();
            return false;
        }
    }
    if (Flags & kFlagSkinned) {
        String name;
        file >> name;
        // An empty name, which Save writes for a skinned mesh without a skeleton, is not an error.
        if (name.GetLength() > 0) {
            String fullName = Kernel::GetInstance()->GetCurrentPack();
            fullName += name;
            ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
            Resource* skeleton = factory ? factory->GetResource(kSkeleton, fullName) : nullptr;
            if (skeleton && skeleton->GetType() == kSkeleton) {
                SetSkeleton(static_cast<GFXSkeleton*>(skeleton));
                skeleton->Release();  // the mesh keeps its own reference
            } else {
                if (skeleton) skeleton->Release();
                // A missing skeleton does not fail the load: the mesh carries on as unskinned.
                Flags &= ~kFlagSkinned;
                Log::Error(kCategoryLoadSave, "Could not load skeleton");
            }
        }
    }
    const bool truncated = file.HasFailed();
    file.Close();
    if (truncated) {
        Log::ErrorF(kCategoryLoadSave, "Mesh file '%s' ends before its data", GetName().GetBuffer());
        RemoveAllSubsets();
        return false;
    }
    // Versions 3 to 8 store a sphere but no box, and earlier ones neither, so both are computed
    // from the loaded subsets. From version 9 on the stored values are used.
    if (version <= 8) ComputeBoundingVolumes();
    if (m_subsets.IsEmpty()) ClearVolumes(kCategoryLoadSave);
    // Must follow ComputeBoundingVolumes, which sets kModified.
    ClearFlags(kModified);
    return true;
}

bool GFXMesh::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << Flags;
    // Runs before the volumes are written, so the file matches the present vertices even if they
    // changed since the last computation.
    ComputeBoundingVolumes();
    file << SphereCenter << SphereRadius << BoxMin << BoxMax;
    file << m_subsets.GetCount();
    for (uint32_t i = 0; i < m_subsets.GetCount(); ++i) {
        if (!m_subsets[i]->Save(file)) return false;
    }
    // The skinned bit has already gone out with Flags, so a name must follow even when no skeleton
    // is set.
    if (Flags & kFlagSkinned) file << (m_skeleton ? m_skeleton->GetName() : String());
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

// Adds the subsets to the base figure; the skeleton is left out, being a resource of its own.
uint32_t GFXMesh::GetDeviceMemorySize() const {
    uint32_t bytes = Resource::GetDeviceMemorySize();
    for (uint32_t i = 0; i < m_subsets.GetCount(); ++i) bytes += m_subsets[i]->GetDeviceMemorySize();
    return bytes;
}

uint32_t GFXMesh::GetSystemMemorySize() const {
    uint32_t bytes = Resource::GetSystemMemorySize();
    for (uint32_t i = 0; i < m_subsets.GetCount(); ++i) bytes += m_subsets[i]->GetSystemMemorySize();
    return bytes;
}

}  // namespace EngineCore
