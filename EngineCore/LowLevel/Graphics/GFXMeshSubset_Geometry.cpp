// The geometry operations of a subset: tangents, flat and smoothed normals, unindexing and vertex welding,
// with the vertex comparison that welding uses.

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace EngineCore {

namespace {

constexpr uint8_t kLockRead = 1, kLockWrite = 2, kLockReadWrite = 3;
// The tolerance is absolute, in the units of the data, and serves twice: as the half-width of the
// distance window that picks candidates and as the limit per float when two vertices are compared.
constexpr float kWeldTolerance = 0.001f;

// The same tiny amount is added and then tested against, so a zero vector fails the comparison and
// comes back as zero instead of being divided by zero. Degenerate triangles and normals that
// cancel out therefore give zero vectors, not NaNs.
Vector3 SafeNormalize(const Vector3& v) {
    const float s = v.SquaredLength() + 0.0000000001f;
    return s > 0.0000000001f ? v * (1.0f / std::sqrt(s)) : Vector3(0.0f, 0.0f, 0.0f);
}

// Copying through memcpy avoids any alignment demand on the address, since attributes sit at
// arbitrary byte offsets within a vertex.
Vector3 ReadVector(const uint8_t* at) {
    float f[3];
    std::memcpy(f, at, sizeof(f));
    return Vector3(f[0], f[1], f[2]);
}

void WriteVector(uint8_t* at, const Vector3& v) {
    const float f[3] = {v.x, v.y, v.z};
    std::memcpy(at, f, sizeof(f));
}

// The buffer must be locked, since the address comes from LockedData. The index is widened before
// multiplying: vertex 100,000,000 at a stride of 48 lies 4,800,000,000 bytes in, which 32 bits
// cannot hold.
uint8_t* VertexAt(const GFXVertexBuffer& b, uint32_t i) { return b.LockedData + static_cast<size_t>(i) * b.Stride; }

// Any IndexSize other than 2 is read as four bytes. The index is not checked against IndexCount,
// so callers keep i in range.
uint32_t ReadIndex(const GFXIndexBuffer& b, uint32_t i) {
    if (b.IndexSize == 2) {
        uint16_t v;
        std::memcpy(&v, b.LockedData + static_cast<size_t>(i) * 2, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, b.LockedData + static_cast<size_t>(i) * 4, 4);
    return v;
}

// A 16-bit buffer keeps only the low half of value. Optimize stays within that because it replaces
// an index only with an equal or smaller one.
void WriteIndex(GFXIndexBuffer& b, uint32_t i, uint32_t value) {
    if (b.IndexSize == 2) {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(b.LockedData + static_cast<size_t>(i) * 2, &v, 2);
    } else {
        std::memcpy(b.LockedData + static_cast<size_t>(i) * 4, &value, 4);
    }
}

// Sorting by distance loses the vertex order, so each entry carries its vertex number along.
struct DistancePair {
    uint32_t vertex;
    float distance;
};

// The order comes from comparisons, not from a subtraction: 0.3 - 0.1 converted to int would be 0
// and make different distances look equal.
int CompareDistances(const void* a, const void* b) {
    const float x = static_cast<const DistancePair*>(a)->distance, y = static_cast<const DistancePair*>(b)->distance;
    return x > y ? 1 : x < y ? -1 : 0;
}

// The pairs (vertex, distance to origin) of a locked buffer, sorted by distance; false when memory runs out.
bool SortedDistances(const GFXVertexBuffer& b, const Vector3& origin, Array<DistancePair, 0>& pairs) {
    if (!pairs.Reserve(b.VertexCount)) return false;
    for (uint32_t v = 0; v < b.VertexCount; ++v)
        pairs.Add(DistancePair{v, (ReadVector(VertexAt(b, v)) - origin).Length()});
    // An empty list is kept away from qsort, which needs a valid pointer even for zero elements.
    if (pairs.GetCount()) std::qsort(pairs.GetData(), pairs.GetCount(), sizeof(DistancePair), CompareDistances);
    // A shorter list means an Add failed; callers index pairs up to the vertex count, so they must
    // not use it.
    return pairs.GetCount() == b.VertexCount;
}

// The first pair whose distance is at least d - tolerance (bisection).
uint32_t FirstCandidate(const Array<DistancePair, 0>& pairs, float d) {
    // For distances 0, 1, 1.0005 and 2 with d = 1 the limit is 0.999: the range shrinks from 0..4
    // to 0..2, 0..1 and then 1..1, giving 1. When every distance is too small the result is the
    // count, so callers test k < n before reading.
    uint32_t lo = 0, hi = pairs.GetCount();
    while (lo < hi) {
        const uint32_t mid = lo + (hi - lo) / 2;
        if (pairs[mid].distance < d - kWeldTolerance) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

bool FloatsAgree(const uint8_t* a, const uint8_t* b, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        float x, y;
        std::memcpy(&x, a + 4 * i, 4);
        std::memcpy(&y, b + 4 * i, 4);
        // The negated form makes a NaN disagree with everything, itself included, so a vertex
        // holding one in a compared float is never welded.
        if (!(std::fabs(x - y) < kWeldTolerance)) return false;
    }
    return true;
}

}  // namespace

// Works on the locked memory when there is some, otherwise on Data. Float attributes may differ by
// less than 0.001 each, while the packed bytes between or after them must match exactly. Because
// of the tolerance the relation is not transitive: a may match b and b match c without a matching
// c.
bool GFXVertexBuffer::Compare(uint32_t a, uint32_t b) const {
    const uint8_t* base = LockedData ? LockedData : Data;
    if (!base || a >= VertexCount || b >= VertexCount) return false;
    const uint8_t* x = base + static_cast<size_t>(a) * Stride;
    const uint8_t* y = base + static_cast<size_t>(b) * Stride;
    switch (Format) {
    case 1: return FloatsAgree(x, y, 8);
    case 2: return FloatsAgree(x, y, 8) && std::memcmp(x + 32, y + 32, 8) == 0;
    case 3: return std::memcmp(x, y, 4) == 0;
    case 5: return FloatsAgree(x, y, 3) && std::memcmp(x + 12, y + 12, 4) == 0;
    case 6: return FloatsAgree(x, y, 3) && std::memcmp(x + 12, y + 12, 4) == 0 && FloatsAgree(x + 16, y + 16, 2);
    case 7: return FloatsAgree(x, y, 2);
    case 9: return FloatsAgree(x, y, 10);
    case 10: return FloatsAgree(x, y, 10) && std::memcmp(x + 40, y + 40, 8) == 0;
    // Formats not listed, such as the tangent format 4, never compare equal, so Optimize merges
    // none of their vertices and only drops the unused ones.
    default: return false;
    }
}

bool GFXMeshSubset::ComputeTangents() {
    if (PrimitiveType != 0) return false;
    if (!VertexBuffer || VertexBuffer->VertexCount == 0) return true;
    // The old tangents and their flag go first, so a failure further down cannot leave tangents of
    // earlier geometry marked as valid. The flag returns only once every vertex has been written.
    ReplaceReference(TangentBuffer, nullptr);
    Flags &= ~kFlagTangents;
    GFXVertexBuffer* tangents = nullptr;
    const uint32_t n = VertexBuffer->VertexCount;
    if (!GFXVertexBuffer::Create(4, 0, n, tangents) || !tangents) {
        if (tangents) tangents->Release();
        return false;
    }
    // The reference from Create passes straight to the member, so it is neither counted again nor
    // released here.
    TangentBuffer = tangents;
    if (!tangents->Lock(kLockWrite, 0, 0, 0)) return false;
    bool result = false;
    const bool indexLocked = IndexBuffer && IndexBuffer->IndexCount && IndexBuffer->Lock(kLockRead, 0, 0, 0);
    const int8_t uv = VertexBuffer->AttributeOffsets[GFXVertexBuffer::kTexCoord0];
    const int8_t normal = VertexBuffer->AttributeOffsets[GFXVertexBuffer::kNormal];
    // An index buffer that is empty or cannot be locked ends in failure; treating its vertices as
    // a plain triangle list would join the wrong corners.
    if ((indexLocked || !IndexBuffer) && uv >= 0 && normal >= 0 && VertexBuffer->Lock(kLockRead, 0, 0, 0)) {
        Array<Vector3, 0> t, b;
        if (t.AddEmpty(n, true) != Array<Vector3, 0>::kInvalidIndex &&
            b.AddEmpty(n, true) != Array<Vector3, 0>::kInvalidIndex) {
            const uint32_t count = indexLocked ? IndexBuffer->IndexCount : n;
            // The bound k + 2 < count ignores one or two leftover indices after the last whole
            // triangle.
            for (uint32_t k = 0; k + 2 < count; k += 3) {
                uint32_t i[3];
                for (uint32_t c = 0; c < 3; ++c) i[c] = indexLocked ? ReadIndex(*IndexBuffer, k + c) : k + c;
                if (i[0] >= n || i[1] >= n || i[2] >= n) continue;
                Vector3 p[3];
                float tc[3][2];
                for (uint32_t c = 0; c < 3; ++c) {
                    p[c] = ReadVector(VertexAt(*VertexBuffer, i[c]));
                    std::memcpy(tc[c], VertexAt(*VertexBuffer, i[c]) + uv, 8);
                }
                const Vector3 e1 = p[1] - p[0], e2 = p[2] - p[0];
                const float s1 = tc[1][0] - tc[0][0], t1 = tc[1][1] - tc[0][1];
                const float s2 = tc[2][0] - tc[0][0], t2 = tc[2][1] - tc[0][1];
                // This is twice the signed area of the triangle in texture space. With texture
                // coordinates (0,0), (1,0) and (0,1) it is 1, so tv = e1 and bv = e2; mirroring
                // the second to (-1,0) makes it -1 and turns tv into -e1. Near zero there is no
                // usable direction and the division is skipped.
                const float det = s1 * t2 - s2 * t1;
                Vector3 tv, bv;
                if (std::fabs(det) >= 0.000001f) {
                    const float r = 1.0f / det;
                    tv = (e1 * t2 - e2 * t1) * r;
                    bv = (e2 * s1 - e1 * s2) * r;
                }
                // Vertices shared by several triangles sum the contributions of all of them;
                // normalising waits until the sums are complete.
                for (uint32_t c = 0; c < 3; ++c) {
                    t[i[c]] += tv;
                    b[i[c]] += bv;
                }
            }
            for (uint32_t v = 0; v < n; ++v) {
                const Vector3 nv = ReadVector(VertexAt(*VertexBuffer, v) + normal);
                // Removes the part of the summed tangent along the normal, so the result is
                // perpendicular to a unit normal: t = (1,1,0) with normal (0,1,0) becomes (1,0,0).
                const Vector3 tangent = SafeNormalize(t[v] - nv * nv.DotProduct(t[v]));
                // The sign tells whether normal x tangent points along the summed bitangent. In
                // the mirrored case above, with e1 = x, e2 = y and normal z, the tangent is -x,
                // the cross product is -y and the bitangent is y, so w is -1.
                const float w = nv.CrossProduct(t[v]).DotProduct(b[v]) < 0.0f ? -1.0f : 1.0f;
                const float out[4] = {tangent.x, tangent.y, tangent.z, w};
                std::memcpy(VertexAt(*tangents, v), out, sizeof(out));
            }
            result = true;
        }
        VertexBuffer->Unlock();
    }
    if (indexLocked) IndexBuffer->Unlock();
    tangents->Unlock();
    if (result) Flags |= kFlagTangents;
    return result;
}

bool GFXMeshSubset::ComputeFaceNormals() {
    if (PrimitiveType != 0) return false;
    if (!VertexBuffer || VertexBuffer->VertexCount == 0) return true;
    const bool wasIndexed = IndexBuffer != nullptr;
    // A shared vertex can hold only one normal, so each triangle first gets its own three corners.
    if (wasIndexed) Unindex();
    bool indexLocked = false;
    // The index buffer is still there only when Unindex could not create the flat copy. Shared
    // vertices then end up with the normal of the last triangle that uses them.
    if (IndexBuffer) {
        indexLocked = IndexBuffer->IndexCount && IndexBuffer->Lock(kLockRead, 0, 0, 0);
        if (!indexLocked) {
            CreateIdentityIndexBuffer();
            Optimize();
            return true;
        }
    }
    const int8_t normal = VertexBuffer->AttributeOffsets[GFXVertexBuffer::kNormal];
    if (normal >= 0 && VertexBuffer->Lock(kLockReadWrite, 0, 0, 0)) {
        const uint32_t n = VertexBuffer->VertexCount;
        const uint32_t count = indexLocked ? IndexBuffer->IndexCount : n;
        for (uint32_t k = 0; k + 2 < count; k += 3) {
            uint32_t i[3];
            for (uint32_t c = 0; c < 3; ++c) i[c] = indexLocked ? ReadIndex(*IndexBuffer, k + c) : k + c;
            if (i[0] >= n || i[1] >= n || i[2] >= n) continue;
            const Vector3 p0 = ReadVector(VertexAt(*VertexBuffer, i[0])), p1 = ReadVector(VertexAt(*VertexBuffer, i[1])),
                          p2 = ReadVector(VertexAt(*VertexBuffer, i[2]));
            // Normalising the edges first keeps very small or long triangles from distorting the
            // product. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1); the opposite winding flips
            // the sign, and a triangle without area writes a zero normal.
            const Vector3 face = SafeNormalize(SafeNormalize(p1 - p0).CrossProduct(SafeNormalize(p2 - p1)));
            for (uint32_t c = 0; c < 3; ++c) WriteVector(VertexAt(*VertexBuffer, i[c]) + normal, face);
        }
        VertexBuffer->Unlock();
    }
    if (indexLocked) IndexBuffer->Unlock();
    if (wasIndexed) {
        // Optimize needs an index buffer to work on, so the identity one has to be made first.
        CreateIdentityIndexBuffer();
        Optimize();
    }
    return true;
}

void GFXMeshSubset::SmoothNormals() {
    if (!VertexBuffer || VertexBuffer->VertexCount == 0) return;
    // The corner BoundingBoxMin is the origin for the distances below, so the box is brought up to
    // date before the vertices are locked.
    ComputeBoundingBox();
    const int8_t normal = VertexBuffer->AttributeOffsets[GFXVertexBuffer::kNormal];
    if (normal < 0 || !VertexBuffer->Lock(kLockReadWrite, 0, 0, 0)) return;
    const uint32_t n = VertexBuffer->VertexCount;
    Array<Vector3, 0> normals;
    Array<DistancePair, 0> pairs;
    if (normals.Reserve(n) && SortedDistances(*VertexBuffer, BoundingBoxMin, pairs)) {
        // The averages are built from this copy; reading the buffer instead would mix in normals
        // that earlier passes of the loop had already smoothed.
        for (uint32_t v = 0; v < n; ++v) normals.Add(ReadVector(VertexAt(*VertexBuffer, v) + normal));
        Array<float, 0> distance;
        if (distance.AddEmpty(n, true) != Array<float, 0>::kInvalidIndex) {
            // Turns the sorted list round, so that the distance of a vertex can be looked up by
            // its number.
            for (uint32_t k = 0; k < n; ++k) distance[pairs[k].vertex] = pairs[k].distance;
            for (uint32_t v = 0; v < n; ++v) {
                const Vector3 pv = ReadVector(VertexAt(*VertexBuffer, v));
                Vector3 sum;
                // Coincident vertices have the same distance to the origin, so only a narrow
                // window of the sorted list is searched instead of all n vertices. The converse
                // does not hold: (1,0,0) and (0,1,0) are both 1 away from (0,0,0), hence the test
                // per axis. The window contains v itself, so its own normal counts too.
                for (uint32_t k = FirstCandidate(pairs, distance[v]);
                     k < n && pairs[k].distance < distance[v] + kWeldTolerance; ++k) {
                    const Vector3 pc = ReadVector(VertexAt(*VertexBuffer, pairs[k].vertex));
                    if (std::fabs(pc.x - pv.x) < kWeldTolerance && std::fabs(pc.y - pv.y) < kWeldTolerance &&
                        std::fabs(pc.z - pv.z) < kWeldTolerance)
                        sum += normals[pairs[k].vertex];
                }
                WriteVector(VertexAt(*VertexBuffer, v) + normal, SafeNormalize(sum));
            }
        }
    }
    VertexBuffer->Unlock();
}

bool GFXMeshSubset::SmoothNormalsByAngle(float angle) {
    if (!VertexBuffer || VertexBuffer->VertexCount == 0) return true;
    // For unit normals a dot product of at least cos(angle) means they are at most angle apart;
    // 1.0472 radians (60 degrees) gives a threshold of about 0.5.
    const float threshold = std::cos(angle);
    const int8_t normal = VertexBuffer->AttributeOffsets[GFXVertexBuffer::kNormal];
    if (normal < 0 || !VertexBuffer->Lock(kLockReadWrite, 0, 0, 0)) return true;
    const uint32_t n = VertexBuffer->VertexCount;
    Array<Vector3, 0> normals;
    if (normals.Reserve(n)) {
        for (uint32_t v = 0; v < n; ++v) normals.Add(ReadVector(VertexAt(*VertexBuffer, v) + normal));
        // Every vertex is tested against every other, so the cost grows with the square of the
        // count: 10,000 vertices take 100 million tests. Each vertex selects by its own original
        // normal, so coincident vertices can end up with different averages and a hard edge
        // survives.
        for (uint32_t i = 0; i < n; ++i) {
            const Vector3 pi = ReadVector(VertexAt(*VertexBuffer, i));
            Vector3 sum;
            for (uint32_t j = 0; j < n; ++j) {
                const Vector3 pj = ReadVector(VertexAt(*VertexBuffer, j));
                if (std::fabs(pi.x - pj.x) < 0.00001f && std::fabs(pi.y - pj.y) < 0.00001f &&
                    std::fabs(pi.z - pj.z) < 0.00001f && normals[i].DotProduct(normals[j]) >= threshold)
                    sum += normals[j];
            }
            WriteVector(VertexAt(*VertexBuffer, i) + normal, SafeNormalize(sum));
        }
    }
    VertexBuffer->Unlock();
    return true;
}

void GFXMeshSubset::Unindex() {
    if (!VertexBuffer || VertexBuffer->VertexCount == 0 || !IndexBuffer || PrimitiveType != 0) return;
    GFXVertexBuffer* flat = nullptr;
    // The new buffer has one vertex per index: 4 vertices with the indices 0 1 2 2 1 3 become 6.
    if (!GFXVertexBuffer::Create(VertexBuffer->Format, VertexBuffer->Usage, IndexBuffer->IndexCount, flat) || !flat) {
        if (flat) flat->Release();
        return;
    }
    const bool written = flat->Lock(kLockWrite, 0, 0, 0);
    const bool read = VertexBuffer->Lock(kLockRead, 0, 0, 0);
    const bool indexed = IndexBuffer->Lock(kLockRead, 0, 0, 0);
    if (written && read && indexed) {
        for (uint32_t i = 0; i < IndexBuffer->IndexCount; ++i) {
            const uint32_t from = ReadIndex(*IndexBuffer, i);
            // An index past the vertices is skipped, which prevents a read beyond the source
            // buffer.
            if (from < VertexBuffer->VertexCount)
                std::memcpy(VertexAt(*flat, i), VertexAt(*VertexBuffer, from), VertexBuffer->Stride);
        }
    }
    // All locks end before the buffers are exchanged, because SetVertexBuffer and SetIndexBuffer
    // give up the subset's references to the old ones.
    if (indexed) IndexBuffer->Unlock();
    if (read) VertexBuffer->Unlock();
    if (written) flat->Unlock();
    SetVertexBuffer(flat);
    // SetVertexBuffer has counted its own reference, so the one from Create is given back.
    flat->Release();
    SetIndexBuffer(nullptr);
    // The level index buffers and the tangents refer to the old vertex numbering, so they cannot
    // outlive it.
    ClearLODs();
    ReplaceReference(TangentBuffer, nullptr);
    Flags &= ~kFlagTangents;
}

bool GFXMeshSubset::Optimize() {
    if (!IndexBuffer) return false;
    if (IndexBuffer->IndexCount < 3) return true;
    ComputeBoundingBox();
    if (VertexBuffer && IndexBuffer->Lock(kLockReadWrite, 0, 0, 0)) {
        if (VertexBuffer->VertexCount && VertexBuffer->Lock(kLockReadWrite, 0, 0, 0)) {
            GFXVertexBuffer& vb = *VertexBuffer;
            GFXIndexBuffer& ib = *IndexBuffer;
            const uint32_t n = vb.VertexCount;
            const uint32_t count = ib.IndexCount;
            // With one index per vertex, as CreateIdentityIndexBuffer makes them, index c stands
            // for vertex c, so merging checks a single slot instead of scanning the whole list.
            const bool identity = count == n;
            Array<DistancePair, 0> pairs;
            Array<float, 0> distance;
            Array<uint32_t, 0> indices, kept, dropped;
            // Everything the welding loop needs is reserved before the first index changes.
            bool ok = SortedDistances(vb, BoundingBoxMin, pairs) &&
                      distance.AddEmpty(n, true) != Array<float, 0>::kInvalidIndex && indices.Reserve(count) &&
                      kept.Reserve(n) && dropped.Reserve(n);
            if (ok) {
                for (uint32_t k = 0; k < n; ++k) distance[pairs[k].vertex] = pairs[k].distance;
                for (uint32_t b = 0; b + 1 < n; ++b) {
                    for (uint32_t k = FirstCandidate(pairs, distance[b]);
                         k < n && pairs[k].distance < distance[b] + kWeldTolerance; ++k) {
                        const uint32_t c = pairs[k].vertex;
                        // Only later vertices merge into b, so that a later pass cannot undo an earlier one.
                        if (c <= b || !vb.Compare(b, c)) continue;
                        if (identity) {
                            // A vertex an earlier one has taken stays with it, as in the general case, where
                            // no index holds its number any more.
                            if (ReadIndex(ib, c) == c) WriteIndex(ib, c, b);
                        } else {
                            for (uint32_t i = 0; i < count; ++i)
                                if (ReadIndex(ib, i) == c) WriteIndex(ib, i, b);
                        }
                    }
                }
                Array<uint8_t, 0> used;
                // Should this fail, the indices already name the merged vertices but no vertex has
                // moved, so the subset still draws correctly, only without being compacted.
                ok = used.AddEmpty(n, false) != Array<uint8_t, 0>::kInvalidIndex;
                if (ok) {
                    std::memset(used.GetData(), 0, n);
                    for (uint32_t i = 0; i < count; ++i) {
                        const uint32_t v = ReadIndex(ib, i);
                        indices.Add(v);
                        if (v < n) used[v] = 1;
                    }
                    // Both lists come out in ascending order, which the bisection over dropped and
                    // the move of the vertices below rely on.
                    for (uint32_t v = 0; v < n; ++v) (used[v] ? kept : dropped).Add(v);
                    // Each index loses the number of dropped vertices below it.
                    for (uint32_t i = 0; i < count; ++i) {
                        const uint32_t v = indices[i];
                        uint32_t lo = 0, hi = dropped.GetCount();
                        while (lo < hi) {
                            const uint32_t mid = lo + (hi - lo) / 2;
                            if (dropped[mid] < v) lo = mid + 1;
                            else hi = mid;
                        }
                        // With vertex 2 equal to vertex 0, the indices 0 1 2 3 were welded to 0 1
                        // 0 3 and dropped holds 2. Index 3 has one dropped vertex below it and
                        // becomes 2, giving 0 1 0 2.
                        WriteIndex(ib, i, v - lo);
                    }
                    // Vertices move down in place. kept[j] is never below j and rises with it, so
                    // no source is overwritten before it is copied. A slot that already compares
                    // equal is left as it is.
                    for (uint32_t j = 0; j < kept.GetCount(); ++j)
                        if (kept[j] != j && !vb.Compare(j, kept[j]))
                            std::memcpy(VertexAt(vb, j), VertexAt(vb, kept[j]), vb.Stride);
                }
            }
            vb.Unlock();
            // The buffer is resized only after unlocking, and only when vertices were dropped and
            // at least one remains.
            if (ok && kept.GetCount() && kept.GetCount() < n) vb.Resize(kept.GetCount());
        }
        IndexBuffer->Unlock();
    }
    // Comes after the compaction, which lowers the highest index: 70,000 vertices welded to 60,000
    // end at index 59,999, which fits 16 bits.
    IndexBuffer->ReduceTo16Bit();
    return true;
}

}  // namespace EngineCore
