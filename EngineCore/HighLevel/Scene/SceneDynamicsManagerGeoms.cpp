// Static collision geoms of collider objects and the segment queries against them.

#include "EngineCore/HighLevel/Dynamics/DYNMath.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <ode/ode.h>

#include <cfloat>
#include <cmath>
#include <cstring>

namespace EngineCore {

using namespace DYNMath;

namespace {

// Sizes the stack array in SegmentQuery and caps what dCollide may write into it.
constexpr int kMaxRayContacts = 16;

// The cast holds only for objects of the collider kind, so callers test IsKindOf first and then
// still check the result for null.
ObjectColliderAttributes* ColliderOf(Object* object) {
    return static_cast<ObjectColliderAttributes*>(object->GetAttributes(Object::kTypeCollider));
}

// Places a static geom at the object's global pose; a pose out of the world's reach disables the geom.
void PlaceGeom(dxGeom* geom, const Object& object) {
    const Vector3 t = object.GetTransform().GetTranslation(kGlobalSpace);
    dQuaternion q;
    // A geom disabled here stays in its table. The queries skip it through dGeomIsEnabled, and it
    // comes back once a later call finds a usable pose.
    if (!IsSafePosition(t) || !ToLibraryRotation(object.GetTransform().GetRotation(kGlobalSpace), q)) {
        dGeomDisable(geom);
        return;
    }
    dGeomSetPosition(geom, t.x, t.y, t.z);
    dGeomSetQuaternion(geom, q);
    dGeomEnable(geom);
}

// Whether two axis-aligned boxes (min x, max x, min y, ...) overlap.
bool BoxesOverlap(const dReal a[6], const dReal b[6]) {
    // Touching counts as overlap: x ranges 0..2 and 2..5 pass because 2 <= 2.
    return a[0] <= b[1] && b[0] <= a[1] && a[2] <= b[3] && b[2] <= a[3] && a[4] <= b[5] && b[4] <= a[5];
}

// Reads the triangle list of one subset: positions scaled by scale, three indices per triangle. Triangles
// whose indices cannot be read or reach past the vertices are left out. False when the subset has nothing.
bool ReadSubset(GFXMeshSubset& subset, float scale, Array<float, MemoryTag::Dynamics>& vertices,
                Array<uint32_t, MemoryTag::Dynamics>& indices) {
    GFXVertexBuffer* vb = subset.VertexBuffer;
    if (!vb || !vb->Lock(1, 0, 0, 0)) return false;
    const uint32_t count = vb->VertexCount;
    if (vertices.Reserve(count * 3)) {
        for (uint32_t i = 0; i < count; ++i) {
            const Vector3 p = GFXMeshSubset::PositionAt(*vb, i) * scale;
            vertices.Add(p.x);
            vertices.Add(p.y);
            vertices.Add(p.z);
        }
    }
    vb->Unlock();
    // A failed Reserve skips the fill loop and leaves the count short, so it is caught here, once
    // the buffer is unlocked again.
    if (vertices.GetCount() != count * 3) return false;

    GFXIndexBuffer* ib = subset.IndexBuffer;
    if (ib && ib->Lock(1, 0, 0, 0)) {
        // Drops a trailing partial triangle: 10 indices give n = 9, which is three triangles.
        const uint32_t n = ib->IndexCount - ib->IndexCount % 3;
        const uint8_t size = ib->IndexSize;
        for (uint32_t t = 0; t < n; t += 3) {
            uint32_t tri[3];
            // An index size other than 2 or 4 bytes leaves fits false for each triangle, so the
            // subset ends up with no indices and the caller discards it.
            bool fits = size == 2 || size == 4;
            for (uint32_t k = 0; k < 3 && fits; ++k) {
                if (size == 2) {
                    uint16_t v;
                    std::memcpy(&v, ib->LockedData + static_cast<size_t>(t + k) * 2, 2);
                    tri[k] = v;
                } else {
                    std::memcpy(&tri[k], ib->LockedData + static_cast<size_t>(t + k) * 4, 4);
                }
                // RemoveDegenerateTriangles looks vertices up through these indices without a
                // range check of its own.
                fits = tri[k] < count;
            }
            if (!fits) continue;
            for (uint32_t k = 0; k < 3; ++k) indices.Add(tri[k]);
        }
        ib->Unlock();
    } else {
        // Without an index buffer that can be locked, consecutive vertices form the triangles.
        // Seven vertices give 0-1-2 and 3-4-5, and the seventh is left out.
        for (uint32_t i = 0; i + 2 < count; i += 3)
            for (uint32_t k = 0; k < 3; ++k) indices.Add(i + k);
    }
    return true;
}

// Removes the triangles whose area is below 0.000001 (or whose corners are not numbers); their count.
uint32_t RemoveDegenerateTriangles(const Array<float, MemoryTag::Dynamics>& vertices,
                                   Array<uint32_t, MemoryTag::Dynamics>& indices) {
    uint32_t removed = 0;
    uint32_t kept = 0;
    // Compacts in place: kept never passes t, so no triangle is overwritten before it is read.
    // When the middle one of three is dropped, indices 6..8 move to 3..5 and the tail from 6 is
    // cut. The vertices stay, which keeps the remaining indices valid.
    for (uint32_t t = 0; t + 2 < indices.GetCount(); t += 3) {
        Vector3 corners[3];
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t v = indices[t + k] * 3;
            corners[k] = Vector3(vertices[v], vertices[v + 1], vertices[v + 2]);
        }
        const float area = Math::ComputePolygonArea(corners, 3);
        // The negated comparison also rejects a NaN area. An infinite area would pass it, hence
        // the separate test of the corners.
        if (!(area >= 0.000001f) || !IsFinite(corners[0]) || !IsFinite(corners[1]) || !IsFinite(corners[2])) {
            ++removed;
            continue;
        }
        for (uint32_t k = 0; k < 3; ++k) indices[kept + k] = indices[t + k];
        kept += 3;
    }
    if (kept < indices.GetCount()) indices.RemoveAt(kept, indices.GetCount() - kept);
    return removed;
}

}  // namespace

// Collider geoms -------------------------------------------------------------------------------------------

namespace {

// The kind test has to come before the static_cast. A null object, one that is not a shape and a
// shape without attributes all end as a null instance.
const GFXMeshInstance* MeshInstanceOf(const Object* object) {
    if (!object || !object->IsKindOf(Object::kTypeShape)) return nullptr;
    const auto* shape = static_cast<const ObjectShapeAttributes*>(object->GetAttributes(Object::kTypeShape));
    return shape ? shape->GetMeshInstance() : nullptr;
}

}  // namespace

const GFXMesh* SceneDynamicsManager::ShapeMeshOf(const Object* object) {
    const GFXMeshInstance* instance = MeshInstanceOf(object);
    return instance ? instance->GetMesh() : nullptr;
}

// Gives -1 when there is no mesh instance or no material. That value cannot match a requested
// surface, because SegmentQuery filters only on values from 0 up.
int SceneDynamicsManager::SurfaceOf(const Object* object, uint32_t subset) {
    const GFXMeshInstance* instance = MeshInstanceOf(object);
    const GFXMaterial* material = instance ? instance->GetSubsetMaterial(subset) : nullptr;
    return material ? material->ReservedByte : -1;
}

// Null covers both an unknown key and an entry that RemoveColliderGeoms has emptied but not yet
// compacted away.
const SceneDynamicsManager::ODEStaticGeom* SceneDynamicsManager::GetColliderGeom(uint32_t key) const {
    ODEStaticGeom* const* record = m_colliderGeoms.Get(key);
    return record ? *record : nullptr;
}

void SceneDynamicsManager::BuildColliderGeoms(Object* object) {
    if (!object || !object->IsKindOf(Object::kTypeShape) || !object->IsKindOf(Object::kTypeCollider)) return;
    BuildColliderGeoms(object, ShapeMeshOf(object));
}

// Rebuilds from nothing: the old geoms go first, so a null mesh amounts to a plain removal. Each
// usable triangle subset then gets its own record, key and object reference; one that fails is
// skipped and the rest are still built.
void SceneDynamicsManager::BuildColliderGeoms(Object* object, const GFXMesh* mesh) {
    if (!object || !object->IsKindOf(Object::kTypeCollider)) return;
    ObjectColliderAttributes* collider = ColliderOf(object);
    if (!collider) return;
    // RemoveColliderGeoms locks m_colliderMutex itself, so it runs before the lock is taken here.
    if (collider->GetGeomKeyCount() != 0) RemoveColliderGeoms(object);
    if (!mesh || !m_world || !m_space) return;
    const ScopedLock lock(m_colliderMutex);
    // The scale is baked into the vertices, since PlaceGeom gives the geom just a position and a
    // rotation. A change of scale therefore needs a rebuild; UpdateColliderGeom does not pick it
    // up.
    const float scale = object->GetTransform().ComputeGlobalScale();
    for (uint32_t s = 0; s < mesh->GetSubsetCount(); ++s) {
        GFXMeshSubset* subset = mesh->GetSubset(s);
        if (!subset) continue;
        if (subset->PrimitiveType != GFXDevice::kPrimitiveTriangles) {
            Log::Error(0, "Cannot build collision mesh from non triangle mesh primitives");
            continue;
        }
        ODEStaticGeom* record = nullptr;
        if (!Memory::Alloc(record, true, __FILE__, __LINE__, MemoryTag::Dynamics)) continue;
        if (!ReadSubset(*subset, scale, record->vertices, record->indices)) {
            Memory::Free(record, true);
            continue;
        }
        if (!(subset->Flags & GFXMeshSubset::kFlagTriangleAreasOk)) {
            const uint32_t removed = RemoveDegenerateTriangles(record->vertices, record->indices);
            if (removed)
                Log::ErrorF(0, "%d null area polygon(s) detected in collision mesh '%s' : ignored.",
                            static_cast<int>(removed), mesh->GetName().GetBuffer());
        }
        if (record->indices.GetCount() == 0) {
            Memory::Free(record, true);
            continue;
        }
        // On failure the record has already been destroyed, so it must not be freed again here.
        if (!BuildStaticTriMesh(record, s)) continue;
        PlaceGeom(record->geom, *object);
        // Keys come from a running counter and not from table positions, so compacting the table
        // leaves the keys stored on other colliders valid.
        const uint32_t key = m_nextGeomKey++;
        if (!m_colliderGeoms.Add(key, record)) {
            DestroyStaticGeom(record);
            continue;
        }
        // The reference is taken once the table has accepted the record. DestroyStaticGeom does
        // not release the object, so the failure path above must not have taken one.
        // RemoveColliderGeoms gives it back, one per record.
        object->AddRef();
        record->object = object;
        collider->AddGeomKey(key);
    }
}

// Takes over the record: when this returns false it is already freed. ODE keeps pointers to the
// vertex and index arrays and does not copy them, so neither may grow or be freed while the geom
// exists.
bool SceneDynamicsManager::BuildStaticTriMesh(ODEStaticGeom* record, uint32_t part) {
    record->part = part;
    record->meshData = dGeomTriMeshDataCreate();
    if (record->meshData) {
        dGeomTriMeshDataBuildSingle(record->meshData, record->vertices.GetData(), 3 * sizeof(float),
                                    static_cast<int>(record->vertices.GetCount() / 3), record->indices.GetData(),
                                    static_cast<int>(record->indices.GetCount()), 3 * sizeof(uint32_t));
        record->geom = dCreateTriMesh(m_space, record->meshData, nullptr, nullptr, nullptr);
    }
    if (record->geom) return true;
    DestroyStaticGeom(record);
    return false;
}

// Copes with a record whose geom or mesh data was never created, which is how BuildStaticTriMesh
// uses it on failure. Taking the record out of its table and releasing record->object are left to
// the caller.
void SceneDynamicsManager::DestroyStaticGeom(ODEStaticGeom* record) {
    if (record->geom) {
        if (record->meshData) dGeomTriMeshClearTCCache(record->geom);
        dGeomDestroy(record->geom);
    }
    // The arrays go only after the geom that reads them.
    if (record->meshData) dGeomTriMeshDataDestroy(record->meshData);
    Memory::Free(record, true);
}

void SceneDynamicsManager::RemoveColliderGeoms(Object* object) {
    if (!object || !object->IsKindOf(Object::kTypeCollider)) return;
    ObjectColliderAttributes* collider = ColliderOf(object);
    if (!collider) return;
    const ScopedLock lock(m_colliderMutex);
    // The records hold references to the object, and releasing the last of them in the loop could
    // destroy it while collider is still in use.
    object->AddRef();
    while (collider->GetGeomKeyCount() != 0) {
        const uint32_t key = collider->GetGeomKeyAt(0);
        uint32_t index;
        Object* held = nullptr;
        if (m_colliderGeoms.SearchIndex(key, index) && m_colliderGeoms.GetAt(index)) {
            ODEStaticGeom* record = m_colliderGeoms.GetAt(index);
            m_colliderGeoms.GetAt(index) = nullptr;
            // Entries are emptied first and compacted once the empty ones exceed half the table:
            // with 10 entries the sixth removal triggers it, as 6 * 2 > 10 while 5 * 2 is not.
            // Code that walks the table must therefore expect null records.
            if (++m_removedGeoms * 2 > m_colliderGeoms.GetCount()) {
                m_colliderGeoms.RemoveIf([](const uint32_t&, ODEStaticGeom* const& geom) { return !geom; });
                m_removedGeoms = 0;
            }
            // Copied out before DestroyStaticGeom frees the record that holds it.
            held = record->object;
            DestroyStaticGeom(record);
        }
        // Runs even if the key had no record; otherwise the loop would meet the same key at
        // position 0 forever.
        collider->RemoveGeomKey(key);
        if (held) held->Release();
    }
    object->Release();
}

// Reapplies the object's current global pose, which can also disable the geom or enable it again.
void SceneDynamicsManager::UpdateColliderGeom(uint32_t key) {
    ODEStaticGeom** record = m_colliderGeoms.Get(key);
    if (record && *record && (*record)->object && (*record)->geom) PlaceGeom((*record)->geom, *(*record)->object);
}

// Queries ----------------------------------------------------------------------------------------------------

void SceneDynamicsManager::ParkRay() {
    // The direction is a unit vector because a zero one cannot be normalized. The queries share
    // this ray and set its position, direction and length again before each use.
    dGeomRaySet(m_ray, 0, 0, 0, 0, 0, 1);
    dGeomRaySetLength(m_ray, 0);
}

// Tests the shared ray against the enabled geoms of the table and keeps the nearest contact. A
// negative surface turns the filter off. hit is written only when a contact is found, so on false
// the caller's value is unchanged.
bool SceneDynamicsManager::SegmentQuery(const IntegerHashTable<ODEStaticGeom*, MemoryTag::Dynamics>& table,
                                        const Vector3& start, const Vector3& end, int surface, Hit& hit) {
    if (!m_ray || table.IsEmpty() || !IsSafePosition(start) || !IsSafePosition(end)) return false;
    const Vector3 d = end - start;
    const float squared = d.SquaredLength();
    // A segment from (0, 0, 0) to (3, 0, 4) gives a direction of about (0.6, 0, 0.8) and a length
    // of 5.
    const Vector3 direction = squared > 1e-10f ? d * (1.0f / std::sqrt(squared + 1e-10f)) : Vector3();
    const float length = d.Length();
    if (!(length > 0.000001f)) return false;
    dGeomRaySet(m_ray, start.x, start.y, start.z, direction.x, direction.y, direction.z);
    dGeomRaySetLength(m_ray, length);
    dReal rayBox[6];
    dGeomGetAABB(m_ray, rayBox);
    float best = FLT_MAX;
    bool found = false;
    // The identity of the table decides how part is read: a chunk index for terrain, a mesh subset
    // for colliders. Terrain has no material lookup and counts as surface 0.
    const bool terrain = &table == &m_terrainGeoms;
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        const ODEStaticGeom* record = table.GetAt(i);
        if (!record || !record->geom || !dGeomIsEnabled(record->geom)) continue;
        const int recordSurface = terrain ? 0 : SurfaceOf(record->object, record->part);
        if (surface >= 0 && recordSurface != surface) continue;
        dReal box[6];
        dGeomGetAABB(record->geom, box);
        if (!BoxesOverlap(rayBox, box)) continue;
        dContactGeom contacts[kMaxRayContacts];
        const int count = dCollide(m_ray, record->geom, kMaxRayContacts, contacts, sizeof(dContactGeom));
        for (int c = 0; c < count; ++c) {
            // For a ray, ODE reports depth as the distance from its start to the contact, so the
            // smallest depth is the nearest hit. On a tie the earlier contact stays.
            if (!(contacts[c].depth < best)) continue;
            best = static_cast<float>(contacts[c].depth);
            hit.object = record->object;
            hit.chunk = terrain ? record->part : 0;
            hit.point = FromLibrary(contacts[c].pos);
            hit.normal = FromLibrary(contacts[c].normal);
            hit.distance = best;
            hit.surface = static_cast<uint8_t>(recordSurface < 0 ? 0 : recordSurface);
            found = true;
        }
    }
    ParkRay();
    return found;
}

bool SceneDynamicsManager::GetFirstHitCollider(const Vector3& start, const Vector3& end, Hit& hit) {
    return SegmentQuery(m_colliderGeoms, start, end, -1, hit);
}

// surface is unsigned, so the filter is always on. A value of 0 does not match colliders without a
// material, which SurfaceOf reports as -1.
bool SceneDynamicsManager::GetFirstHitColliderWithID(const Vector3& start, const Vector3& end, uint8_t surface,
                                                     Hit& hit) {
    return SegmentQuery(m_colliderGeoms, start, end, surface, hit);
}

bool SceneDynamicsManager::GetFirstHitTerrainChunk(const Vector3& start, const Vector3& end, Hit& hit) {
    return SegmentQuery(m_terrainGeoms, start, end, -1, hit);
}

// Stops at the first geom hit in table order, so normal belongs to that geom and not necessarily
// to the nearest one. normal is unchanged on false.
bool SceneDynamicsManager::RayHitsCollider(const Vector3& origin, const Vector3& direction, float length,
                                           Vector3& normal) {
    if (!m_ray || !IsSafePosition(origin) || !IsFinite(direction) || !std::isfinite(length)) return false;
    bool hitAny = false;
    for (uint32_t i = 0; i < m_colliderGeoms.GetCount() && !hitAny; ++i) {
        const ODEStaticGeom* record = m_colliderGeoms.GetAt(i);
        if (!record || !record->geom || !dGeomIsEnabled(record->geom)) continue;
        dGeomRaySet(m_ray, origin.x, origin.y, origin.z, direction.x, direction.y, direction.z);
        dGeomRaySetLength(m_ray, length);
        dReal rayBox[6], box[6];
        dGeomGetAABB(m_ray, rayBox);
        dGeomGetAABB(record->geom, box);
        if (!BoxesOverlap(rayBox, box)) continue;
        dContactGeom contact;
        // The 1 asks for a single contact, and CONTACTS_UNIMPORTANT lets ODE return whichever it
        // finds first.
        if (dCollide(m_ray, record->geom, 1 | CONTACTS_UNIMPORTANT, &contact, sizeof(dContactGeom)) > 0) {
            normal = FromLibrary(contact.normal);
            hitAny = true;
        }
    }
    ParkRay();
    return hitAny;
}

}  // namespace EngineCore
