/*
 * Keeps an object's mesh instance and curves, stores the mesh instance in the object's chunk and
 * measures both for the object's bounds. Load and Copy work on an instance made without a mesh by
 * CreateMeshInstance, which then fills itself from the file or the source. The flags byte follows
 * what is held: creating and destroying the instance set and clear its bit, AddCurve sets the
 * curve bit, and Save drops a bit with nothing behind it before writing. Bounds are gathered in
 * the object's own space and only then carried through its transform.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"

#include <cfloat>

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;

// Adds a reference unless an equal one is listed; true when added.
bool AddReference(Array<ResourceRef, 0>& references, const Resource* resource, bool onlyModified) {
    // A null resource adds nothing, so a mesh's skeleton can be passed on untested.
    if (!resource || (onlyModified && !resource->IsModified())) return false;
    return references.AddIfNotPresent(ResourceRef(static_cast<uint8_t>(resource->GetType()), resource->GetName()));
}

}  // namespace

ObjectShapeAttributes::~ObjectShapeAttributes() {
    DestroyMeshInstance();
    m_curves.RemoveAll(true);
    m_subsetCorners.RemoveAll(true);
}

Transform::CornerCache* ObjectShapeAttributes::GetSubsetCornerCache(uint32_t subset) {
    // Grows just far enough to hold the subset: with 2 entries, asking for subset 5 adds 4. The
    // pointer returned is into the list, which a later growth may move, so fetch it again rather
    // than keep it.
    if (subset >= m_subsetCorners.GetCount() &&
        m_subsetCorners.AddEmpty(subset + 1 - m_subsetCorners.GetCount(), true) == Array<Transform::CornerCache, 0>::kInvalidIndex)
        return nullptr;
    return &m_subsetCorners[subset];
}

// Clears the flag together with the pointer, so code that tests the flag does not go on to a null
// instance. Harmless when there is none.
void ObjectShapeAttributes::DestroyMeshInstance() {
    if (m_meshInstance) Memory::Free(m_meshInstance, true);
    m_meshInstance = nullptr;
    flags &= ~kFlagMeshInstance;
}

bool ObjectShapeAttributes::CreateMeshInstance(GFXMesh* mesh) {
    // The old instance goes first: when the allocation fails, the block is left with no instance
    // and a clear flag, not with the old one.
    DestroyMeshInstance();
    GFXMeshInstance* instance = nullptr;
    if (!Memory::Alloc(instance, true, __FILE__, __LINE__, 0) || !instance) return false;
    instance->SetMesh(mesh);
    m_meshInstance = instance;
    flags |= kFlagMeshInstance;
    return true;
}

GFXCurve* ObjectShapeAttributes::AddCurve() {
    const uint32_t at = m_curves.AddEmpty(1, true);
    if (at == Array<GFXCurve, 0>::kInvalidIndex) return nullptr;
    // RemoveCurveAt does not clear this bit when the last curve goes; Save does.
    flags |= kFlagCurves;
    return &m_curves[at];
}

void ObjectShapeAttributes::RemoveCurveAt(uint32_t index) {
    if (index < m_curves.GetCount()) m_curves.RemoveAt(index);
}

bool ObjectShapeAttributes::Load(File& file, uint8_t version) {
    if (!file.BeginReadChunk()) return false;
    // An empty chunk counts as success and leaves the block as it was.
    if (file.GetCurrentChunkSize() == 0) {
        file.EndReadChunk();
        return true;
    }
    if (version > 28) {
        file >> flags;
    } else {
        // Up to version 28 no flags byte is stored and a mesh instance is taken to follow. Flags
        // of 0x4 become 0x2.
        flags = static_cast<uint8_t>((flags | kFlagMeshInstance) & ~kFlagCurves);
    }
    bool ok = true;
    if (flags & kFlagMeshInstance) {
        if (CreateMeshInstance(nullptr) && !m_meshInstance->Load(file, version)) {
            // A half-read instance is not kept. The chunk is still ended below, so the next block
            // is read from its own start.
            DestroyMeshInstance();
            Log::Error(kCategoryLoadSave, "Could not load mesh instance data");
            ok = false;
        }
    }
    file.EndReadChunk();
    return ok;
}

bool ObjectShapeAttributes::Save(File& file) {
    // The flags are corrected before they are written, because Load decides from them whether mesh
    // instance data follows.
    if (!m_meshInstance) flags &= ~kFlagMeshInstance;
    if (m_curves.IsEmpty()) flags &= ~kFlagCurves;
    if (!file.BeginWriteChunk()) return false;
    file << flags;
    bool ok = true;
    if ((flags & kFlagMeshInstance) && !m_meshInstance->Save(file)) {
        Log::Error(kCategoryLoadSave, "Could not save mesh instance data");
        ok = false;
    }
    file.EndWriteChunk();
    return ok;
}

bool ObjectShapeAttributes::Copy(const Object& source) {
    const auto* other = static_cast<const ObjectShapeAttributes*>(source.GetAttributes(Object::kTypeShape));
    // A source without a mesh instance is no failure: this block then keeps whatever instance it
    // has.
    if (!other || !other->m_meshInstance) return true;
    if (!m_meshInstance && !CreateMeshInstance(nullptr)) return false;
    return m_meshInstance->Copy(other->m_meshInstance);
}

bool ObjectShapeAttributes::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                                      bool onlyModified, bool deep) const {
    (void)deep;
    GFXMesh* mesh = m_meshInstance ? m_meshInstance->GetMesh() : nullptr;
    if (!mesh) return false;
    bool found = false;
    if (kind == Resource::kAnyType || kind == Resource::kMesh) found |= AddReference(references, mesh, onlyModified);
    if ((kind == Resource::kAnyType || kind == Resource::kSkeleton) && (mesh->Flags & GFXMesh::kFlagSkinned))
        found |= AddReference(references, mesh->GetSkeleton(), onlyModified);
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) {
        // Materials are asked of the instance, not of the mesh.
        GFXMaterial* material = m_meshInstance->GetSubsetMaterial(i);
        if (!material) continue;
        if (kind == Resource::kAnyType || kind == Resource::kMaterial)
            found |= AddReference(references, material, onlyModified);
        // Runs whatever the kind and even for an unmodified material, since what the material
        // refers to may match the kind or be modified itself.
        found |= material->SearchReferencedResources(static_cast<Resource::Type>(kind), references, onlyModified,
                                                     false);
    }
    return found;
}

void ObjectShapeAttributes::OnObjectReinit() {
    if (!m_meshInstance || !(m_meshInstance->StateFlags & GFXMeshInstance::kStateSkinningData)) return;
    if (GFXSkinningData* skinning = m_meshInstance->GetSkinningData()) skinning->ResetToBindPose();
}

bool ObjectShapeAttributes::ComputeBoundingBox(BoundingBox& box) const {
    // The box starts inside out, so the first widen replaces both corners.
    Vector3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    bool any = false;
    auto widen = [&](const Vector3& a, const Vector3& b) {
        lo = Vector3(a.x < lo.x ? a.x : lo.x, a.y < lo.y ? a.y : lo.y, a.z < lo.z ? a.z : lo.z);
        hi = Vector3(b.x > hi.x ? b.x : hi.x, b.y > hi.y ? b.y : hi.y, b.z > hi.z ? b.z : hi.z);
        any = true;
    };
    if (m_meshInstance && m_meshInstance->GetMesh()) {
        widen(m_meshInstance->GetMesh()->BoxMin, m_meshInstance->GetMesh()->BoxMax);
        // The posed joints may reach past the bind-pose geometry.
        const GFXSkinningData* skinning = m_meshInstance->GetSkinningData();
        // A skinning box with both corners at zero counts as not computed and is left out; it
        // would otherwise pull the origin into the box.
        const Vector3 zero;
        if ((m_meshInstance->StateFlags & GFXMeshInstance::kStateSkinningData) && skinning &&
            (skinning->BoxMin != zero || skinning->BoxMax != zero))
            widen(skinning->BoxMin, skinning->BoxMax);
    }
    for (uint32_t i = 0; i < m_curves.GetCount(); ++i) widen(m_curves[i].GetBoundsMin(), m_curves[i].GetBoundsMax());
    // On false, Object::UpdateBoundingVolumes lets the next block supply the first box.
    if (!any || !m_object) {
        box = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        return false;
    }
    const Transform& transform = m_object->GetTransform();
    Vector3 wlo(FLT_MAX, FLT_MAX, FLT_MAX), whi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    // All eight corners are transformed, because under a rotation the two extreme ones no longer
    // bound the box. The bits of c choose the corner: c = 5 takes hi.x, lo.y, hi.z. A square from
    // -1 to 1 turned by 45 degrees about z comes out reaching about 1.41 each way.
    for (int c = 0; c < 8; ++c) {
        Vector3 p((c & 1) ? hi.x : lo.x, (c & 2) ? hi.y : lo.y, (c & 4) ? hi.z : lo.z);
        transform.LocalToGlobal(p, true, true, true, true);
        wlo = Vector3(p.x < wlo.x ? p.x : wlo.x, p.y < wlo.y ? p.y : wlo.y, p.z < wlo.z ? p.z : wlo.z);
        whi = Vector3(p.x > whi.x ? p.x : whi.x, p.y > whi.y ? p.y : whi.y, p.z > whi.z ? p.z : whi.z);
    }
    box = BoundingBox(wlo, whi);
    return true;
}

}  // namespace EngineCore
