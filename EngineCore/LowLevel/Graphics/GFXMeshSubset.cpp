/*
 * Keeps one subset's geometry as reference-counted vertex, index, tangent and LOD buffers plus a
 * joint map, and reads and writes it as a file record. Bits in Flags tell which optional parts
 * exist, and Load and Save branch on those same bits, so code that attaches or drops a part has to
 * keep its bit in step. Load reads the parts in the order Save writes them, then checks the result
 * before accepting it. Geometry queries lock the vertex buffer and go through HasPositions and
 * PositionAt. Joint indices are not stored, so ResolveJointIndices has to run against a skeleton
 * after loading.
 */
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

#include <cstring>

#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace EngineCore {

namespace {

constexpr int kCategoryLoadSave = 3;
constexpr float kLargest = 3.4028235e38f;

template <typename T> void Drop(T*& slot) { ReplaceReference(slot, nullptr); }

}  // namespace

// ClearLODs has to run before the LOD array is freed, because the entries hold raw buffer pointers
// whose references it drops.
GFXMeshSubset::~GFXMeshSubset() {
    Drop(VertexBuffer);
    Drop(IndexBuffer);
    Drop(TangentBuffer);
    Flags &= ~(kFlagIndexed | kFlagTangents | kFlagJointMap);
    ClearLODs();
    LODs.RemoveAll(true);
    JointMap.RemoveAll(true);
}

// The caller must hold the lock and have checked HasPositions. With a stride of 32, vertex 3 is
// read from byte 96; memcpy avoids any alignment demand on the vertex data.
Vector3 GFXMeshSubset::PositionAt(const GFXVertexBuffer& locked, uint32_t i) {
    float p[3];
    std::memcpy(p, locked.LockedData + static_cast<size_t>(i) * locked.Stride, sizeof(p));
    return Vector3(p[0], p[1], p[2]);
}

// PositionAt reads three floats from the start of a vertex, so the position must sit at offset 0
// and the stride must cover those 12 bytes.
bool GFXMeshSubset::HasPositions(const GFXVertexBuffer& buffer) {
    int8_t offsets[GFXVertexBuffer::kAttributeCount];
    GFXVertexBuffer::GetFormatOffsets(buffer.GetFormat(), offsets);
    return offsets[GFXVertexBuffer::kPosition] == 0 && buffer.GetStride() >= 12;
}

void GFXMeshSubset::SetVertexBuffer(GFXVertexBuffer* buffer) { ReplaceReference(VertexBuffer, buffer); }

void GFXMeshSubset::SetIndexBuffer(GFXIndexBuffer* buffer) {
    ReplaceReference(IndexBuffer, buffer);
    Flags = buffer ? (Flags | kFlagIndexed) : (Flags & ~kFlagIndexed);
}

// False when the map is full or the array cannot grow. The flag is raised only once the entry is
// in, so a failed first add does not announce a map.
bool GFXMeshSubset::AddJointMapEntry(uint32_t jointID) {
    if (JointMap.GetCount() >= kMaxJoints) return false;
    JointMapEntry entry;
    entry.JointID = jointID;
    if (JointMap.Add(entry) == Array<JointMapEntry, 0>::kInvalidIndex) return false;
    Flags |= kFlagJointMap;
    return true;
}

void GFXMeshSubset::ClearLODs() {
    for (uint32_t i = 0; i < LODs.GetCount(); ++i) {
        Drop(LODs[i].Buffer);
        LODs[i].Value = 1.0f;
    }
    LODs.RemoveAll(false);
    Flags &= ~kFlagLODs;
}

// An index size other than 2 is read as 4 bytes.
uint32_t GFXMeshSubset::IndexAt(const GFXIndexBuffer& buffer, uint32_t i) {
    if (buffer.IndexSize == 2) {
        uint16_t v;
        std::memcpy(&v, buffer.Data + static_cast<size_t>(i) * 2, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, buffer.Data + static_cast<size_t>(i) * 4, 4);
    return v;
}

// No index buffer, or an empty one, passes; a count without CPU data fails because nothing can be
// checked. Without a vertex buffer the limit is 0, so the first index fails. With 4 vertices,
// indices 0 to 3 pass and 4 does not.
bool GFXMeshSubset::IndicesFitVertices() const {
    if (!IndexBuffer || IndexBuffer->IndexCount == 0) return true;
    if (!IndexBuffer->Data) return false;
    const uint32_t vertices = VertexBuffer ? VertexBuffer->VertexCount : 0;
    for (uint32_t i = 0; i < IndexBuffer->IndexCount; ++i) {
        if (IndexAt(*IndexBuffer, i) >= vertices) return false;
    }
    return true;
}

// Writes the indices 0, 1, 2 up to n - 1, which describe the same triangles as the unindexed
// vertices. An index buffer already present is kept and counts as success; no vertices is a
// failure.
bool GFXMeshSubset::CreateIdentityIndexBuffer() {
    if (IndexBuffer) return true;
    const uint32_t n = VertexBuffer ? VertexBuffer->VertexCount : 0;
    if (n == 0) return false;
    GFXIndexBuffer* created = nullptr;
    if (!GFXIndexBuffer::Create(4, 0, n, created)) {
        // A failed creation can still hand back an object, whose reference must be given up here.
        if (created) created->Release();
        return false;
    }
    if (created->Lock(2, 0, 0, 0)) {
        for (uint32_t i = 0; i < n; ++i) std::memcpy(created->LockedData + static_cast<size_t>(i) * 4, &i, 4);
        created->Unlock();
    }
    IndexBuffer = created;  // the creation reference is the subset's
    Flags |= kFlagIndexed;
    return true;
}

// Returns true even when there is nothing to measure; the previous box then stays as it was.
bool GFXMeshSubset::ComputeBoundingBox() {
    if (!VertexBuffer || VertexBuffer->VertexCount == 0 || !HasPositions(*VertexBuffer) ||
        !VertexBuffer->Lock(1, 0, 0, 0))
        return true;
    // The box starts inside out so that the first vertex sets both corners. Points (1, 2, 3) and
    // (-1, 5, 0) give the minimum (-1, 2, 0) and the maximum (1, 5, 3).
    Vector3 lo(kLargest, kLargest, kLargest), hi(-kLargest, -kLargest, -kLargest);
    for (uint32_t i = 0; i < VertexBuffer->VertexCount; ++i) {
        const Vector3 p = PositionAt(*VertexBuffer, i);
        if (p.x < lo.x) lo.x = p.x;
        if (p.y < lo.y) lo.y = p.y;
        if (p.z < lo.z) lo.z = p.z;
        if (p.x > hi.x) hi.x = p.x;
        if (p.y > hi.y) hi.y = p.y;
        if (p.z > hi.z) hi.z = p.z;
    }
    VertexBuffer->Unlock();
    BoundingBoxMin = lo;
    BoundingBoxMax = hi;
    return true;
}

// Assumes the areas are fine and clears the flag at the first tiny triangle, so geometry that
// cannot be read counts as fine.
bool GFXMeshSubset::CheckTriangleAreas() {
    Flags |= kFlagTriangleAreasOk;
    if (!VertexBuffer || VertexBuffer->VertexCount == 0 || !HasPositions(*VertexBuffer) ||
        !VertexBuffer->Lock(1, 0, 0, 0))
        return true;
    const uint32_t vertices = VertexBuffer->VertexCount;
    const uint32_t count = IndexBuffer && IndexBuffer->Data ? IndexBuffer->IndexCount : vertices;
    // The 64-bit product keeps the bound from wrapping for huge counts. Leftover corners are
    // ignored: with a count of 7, t runs over 0 and 1 and the seventh corner is skipped.
    for (uint32_t t = 0; 3 * static_cast<uint64_t>(t) + 2 < count; ++t) {
        Vector3 corners[3];
        bool inside = true;
        for (uint32_t k = 0; k < 3; ++k) {
            const uint32_t index = IndexBuffer && IndexBuffer->Data ? IndexAt(*IndexBuffer, 3 * t + k) : 3 * t + k;
            inside = inside && index < vertices;
            if (inside) corners[k] = PositionAt(*VertexBuffer, index);
        }
        // Triangles with an index past the vertices are skipped, since their corners were not all
        // read.
        if (inside && Math::ComputePolygonArea(corners, 3) < 0.000001f) {
            Flags &= ~kFlagTriangleAreasOk;
            break;
        }
    }
    VertexBuffer->Unlock();
    return (Flags & kFlagTriangleAreasOk) != 0;
}

bool GFXMeshSubset::LoadLODs(File& file) {
    uint32_t count = 0;
    file >> count;
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        LOD level;
        file >> level.Value;
        if (!GFXIndexBuffer::Create(level.Buffer)) break;
        // An unreadable or empty level is left out while reading goes on with the next, so fewer
        // levels than the stored count may remain.
        if (!level.Buffer->Load(file) || level.Buffer->IndexCount == 0) {
            Drop(level.Buffer);
            continue;
        }
        if (LODs.Add(level) == Array<LOD, 0>::kInvalidIndex) Drop(level.Buffer);
    }
    return !file.HasFailed();
}

void GFXMeshSubset::ResolveJointIndices(const GFXSkeleton& skeleton) {
    if (!(Flags & kFlagJointMap)) return;
    for (uint32_t k = 0; k < JointMap.GetCount() && k < kMaxJoints; ++k) {
        const uint8_t index = skeleton.FindJointIndex(JointMap[k].JointID);
        // A joint the skeleton lacks keeps its earlier index.
        if (index != GFXSkeleton::kNoJoint) JointMap[k].JointIndex = index;
    }
}

bool GFXMeshSubset::LoadJointMap(File& file, uint8_t version) {
    uint32_t count = 0;
    file >> count;
    if (count > kMaxJoints) {
        Log::ErrorF(kCategoryLoadSave, "Mesh subset holds %u joints, more than %u", count, kMaxJoints);
        return false;
    }
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        uint32_t id = 0;
        // Records before version 7 store joint names, which are hashed into the ID; later ones
        // store the ID itself.
        if (version >= 7) {
            file >> id;
        } else {
            String name;
            file >> name;
            id = CRC32::Compute(name.GetLength(), name.GetBuffer());
        }
        if (!file.HasFailed()) AddJointMapEntry(id);
    }
    return !file.HasFailed();
}

// The version decides the layout: tangents come from version 8 and the bounding box from version
// 9. A version 7 record thus holds vertices, then indices, LODs and joint IDs as flagged. On
// false, parts already read stay in the subset.
bool GFXMeshSubset::Load(File& file, uint8_t version) {
    file >> Flags >> PrimitiveType;
    GFXVertexBuffer* vertices = nullptr;
    if (!GFXVertexBuffer::Create(1, 0, 0, vertices) && !vertices) return false;
    Drop(VertexBuffer);
    VertexBuffer = vertices;
    VertexBuffer->Load(file);
    if (Flags & kFlagIndexed) {
        GFXIndexBuffer* indices = nullptr;
        if (!GFXIndexBuffer::Create(indices)) return false;
        Drop(IndexBuffer);
        IndexBuffer = indices;
        IndexBuffer->Load(file);
    }
    if (version >= 8 && (Flags & kFlagTangents)) {
        GFXVertexBuffer* tangents = nullptr;
        if (!GFXVertexBuffer::Create(4, 0, 0, tangents) && !tangents) return false;
        Drop(TangentBuffer);
        TangentBuffer = tangents;
        TangentBuffer->Load(file);
    } else {
        Flags &= ~kFlagTangents;
    }
    // Version 1 carries an extra string here, read only to bring the file position to the next
    // part.
    if (version == 1) {
        String dropped;
        file >> dropped;
    }
    // Must precede the joint map test below, so that nothing is read for a map in these versions.
    if (version <= 5) Flags &= ~kFlagJointMap;
    if ((Flags & kFlagLODs) && !LoadLODs(file)) return false;
    if ((Flags & kFlagJointMap) && !LoadJointMap(file, version)) return false;
    if (version >= 9) file >> BoundingBoxMin >> BoundingBoxMax;
    if (file.HasFailed()) return false;
    // Tangents go one to a vertex; a set of another length is dropped without failing the load.
    if (TangentBuffer && TangentBuffer->VertexCount != VertexBuffer->VertexCount) {
        Drop(TangentBuffer);
        Flags &= ~kFlagTangents;
    }
    if (!IndicesFitVertices()) {
        // Drawing would read vertices that are not there.
        Log::ErrorF(kCategoryLoadSave, "Mesh subset indices reach past its %u vertices", VertexBuffer->VertexCount);
        return false;
    }
    return true;
}

// Writes the newest layout that Load knows, with joint IDs and the bounding box, so the version
// handed to Load for this record must be at least 9.
bool GFXMeshSubset::Save(File& file) {
    if (JointMap.IsEmpty()) Flags &= ~kFlagJointMap;
    if (LODs.IsEmpty()) Flags &= ~kFlagLODs;
    if (!IndexBuffer) Flags &= ~kFlagIndexed;
    if (!TangentBuffer) Flags &= ~kFlagTangents;
    // The flags have to be final before they are written, so this check, which changes one of
    // them, comes first.
    CheckTriangleAreas();
    file << Flags << PrimitiveType;
    if (!VertexBuffer || !VertexBuffer->Save(file)) return false;
    if ((Flags & kFlagIndexed) && !IndexBuffer->Save(file)) return false;
    if ((Flags & kFlagTangents) && !TangentBuffer->Save(file)) return false;
    if (Flags & kFlagLODs) {
        file << LODs.GetCount();
        for (uint32_t i = 0; i < LODs.GetCount(); ++i) {
            file << LODs[i].Value;
            if (!LODs[i].Buffer || !LODs[i].Buffer->Save(file)) return false;
        }
    }
    if (Flags & kFlagJointMap) {
        file << JointMap.GetCount();
        for (uint32_t i = 0; i < JointMap.GetCount(); ++i) file << JointMap[i].JointID;
    }
    file << BoundingBoxMin << BoundingBoxMax;
    return true;
}

// Sums element size times count over the buffers. For example, 36 two-byte indices and 24 vertices
// of stride 32 give 72 + 768 = 840 bytes.
uint32_t GFXMeshSubset::GetDeviceMemorySize() const {
    auto indexBytes = [](const GFXIndexBuffer* b) { return b ? b->IndexSize * b->IndexCount : 0u; };
    auto vertexBytes = [](const GFXVertexBuffer* b) { return b ? b->Stride * b->VertexCount : 0u; };
    uint32_t bytes = indexBytes(IndexBuffer) + vertexBytes(VertexBuffer) + vertexBytes(TangentBuffer);
    if (Flags & kFlagLODs) {
        for (uint32_t i = 0; i < LODs.GetCount(); ++i) bytes += indexBytes(LODs[i].Buffer);
    }
    return bytes;
}

}  // namespace EngineCore
