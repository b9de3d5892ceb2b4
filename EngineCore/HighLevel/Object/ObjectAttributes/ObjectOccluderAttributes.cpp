/*
 * Keeps a list of triangles in the owner's space together with the box around them, and turns that
 * box into world bounds. The local box is cached: Load rebuilds it and Copy takes it over, but
 * AddTriangle leaves it alone. ComputeBoundingBox reads only the cached box, never the triangles.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectOccluderAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"


namespace EngineCore {

namespace {

constexpr uint32_t kStoredTriangleSize = 36;

}  // namespace

ObjectOccluderAttributes::~ObjectOccluderAttributes() { m_triangles.RemoveAll(true); }

bool ObjectOccluderAttributes::Load(File& file, uint8_t) {
    if (!file.BeginReadChunk()) return false;
    const uint32_t size = file.GetCurrentChunkSize();
    uint32_t count = 0;
    file >> count;
    // The size test comes first because size - 4 is unsigned and would wrap below 4. Dividing,
    // rather than multiplying the count, cannot overflow: a block of 76 bytes leaves 72, room for
    // 2 triangles of 36 bytes. A refused count adds nothing, and the triangles already held stay.
    if (size < 4 || count > (size - 4) / kStoredTriangleSize) {
        Log::ErrorF(3, "Occluder triangle count %u exceeds its block", count);
    } else if (m_triangles.Reserve(count)) {
        for (uint32_t i = 0; i < count; ++i) {
            Triangle t;
            file >> t.vertices[0] >> t.vertices[1] >> t.vertices[2];
            if (m_triangles.Add(t) == Array<Triangle, 0>::kInvalidIndex) break;
        }
    }
    UpdateLocalBox();
    file.EndReadChunk();
    return true;
}

bool ObjectOccluderAttributes::Save(File& file) {
    if (!file.BeginWriteChunk()) return false;
    file << m_triangles.GetCount();
    for (uint32_t i = 0; i < m_triangles.GetCount(); ++i)
        file << m_triangles[i].vertices[0] << m_triangles[i].vertices[1] << m_triangles[i].vertices[2];
    file.EndWriteChunk();
    return true;
}

bool ObjectOccluderAttributes::Copy(const Object& source) {
    const auto* other = static_cast<const ObjectOccluderAttributes*>(source.GetAttributes(Object::kTypeOccluder));
    // Copying from itself must stop here, since the list is emptied before the source is read.
    if (!other || other == this) return true;
    m_triangles.RemoveAll(false);
    for (uint32_t i = 0; i < other->m_triangles.GetCount(); ++i) m_triangles.Add(other->m_triangles[i]);
    m_localBox = other->m_localBox;
    return true;
}

// Call UpdateLocalBox after the last triangle is added, or the bounds will not include the new
// ones.
void ObjectOccluderAttributes::AddTriangle(const Vector3& a, const Vector3& b, const Vector3& c) {
    Triangle t;
    t.vertices[0] = a;
    t.vertices[1] = b;
    t.vertices[2] = c;
    m_triangles.Add(t);
}

void ObjectOccluderAttributes::UpdateLocalBox() {
    m_localBox = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    if (m_triangles.IsEmpty()) return;
    // Starts from a real vertex instead of the zero box, which would pull the origin in: vertices
    // with x from 5 to 8 must give 5 to 8, not 0 to 8.
    m_localBox = BoundingBox(m_triangles[0].vertices[0], m_triangles[0].vertices[0]);
    for (uint32_t i = 0; i < m_triangles.GetCount(); ++i)
        for (const Vector3& v : m_triangles[i].vertices) WidenBox(m_localBox, v, v);
}

bool ObjectOccluderAttributes::ComputeBoundingBox(BoundingBox& box) const {
    if (IsZeroBox(m_localBox) || !m_object) {
        box = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        return false;
    }
    const Transform& transform = m_object->GetTransform();
    // Each bit of the number picks minimum or maximum on one axis, so corner 5 (binary 101) is max
    // x, min y, max z. All eight are needed because a rotation can make any of them the outermost.
    for (uint32_t corner = 0; corner < 8; ++corner) {
        Vector3 v((corner & 1) ? m_localBox.max.x : m_localBox.min.x, (corner & 2) ? m_localBox.max.y : m_localBox.min.y,
                  (corner & 4) ? m_localBox.max.z : m_localBox.min.z);
        transform.LocalToGlobal(v, true, true, true, true);
        if (corner == 0)
            box = BoundingBox(v, v);
        else
            WidenBox(box, v, v);
    }
    return true;
}

}  // namespace EngineCore
