#pragma once
// One drawable piece of a mesh: a vertex buffer, an optional index buffer, a primitive type and a bounding
// box, with optional tangents, level-of-detail index buffers and a joint map binding the skin weights to the
// mesh's skeleton. Owned by its mesh (GFXMesh::CreateSubset); it holds one reference on each buffer. No
// material: mesh instances pair subsets with materials. Also reads and writes the subset record of mesh
// files; a record whose indices reach past its vertices is refused, so nothing draws outside the vertices.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

class File;
class GFXIndexBuffer;
class GFXSkeleton;
class GFXVertexBuffer;

class GFXMeshSubset {
public:
    static constexpr uint32_t kFlagIndexed = 0x1, kFlagLODs = 0x2, kFlagJointMap = 0x4, kFlagTangents = 0x10,
                              kFlagTriangleAreasOk = 0x20;
    /// The joint map holds at most this many entries (joint indices are 8-bit).
    static constexpr uint32_t kMaxJoints = 255;

    struct LOD {
        GFXIndexBuffer* Buffer = nullptr;
        float Value = 1.0f;
    };
    struct JointMapEntry {
        uint32_t JointID = 0;
        uint8_t JointIndex = 255;  ///< 255 while unresolved
    };

    GFXMeshSubset() = default;
    /// Releases the buffers and empties the lists.
    ~GFXMeshSubset();
    GFXMeshSubset(const GFXMeshSubset&) = delete;
    GFXMeshSubset& operator=(const GFXMeshSubset&) = delete;

    /// Counted references; the same buffer again does nothing. The index buffer sets or clears kFlagIndexed.
    void SetVertexBuffer(GFXVertexBuffer* buffer);
    void SetIndexBuffer(GFXIndexBuffer* buffer);
    void SetPrimitiveType(uint32_t type) { PrimitiveType = type; }
    /// Appends an unresolved entry and sets kFlagJointMap; false when the map is full or memory runs out.
    bool AddJointMapEntry(uint32_t jointID);
    /// Points each joint-map entry at the skeleton's joint of its identifier (entries whose joint the
    /// skeleton lacks keep their index).
    void ResolveJointIndices(const GFXSkeleton& skeleton);
    /// An index buffer 0 to N - 1 over the N vertices (nothing when one exists); false without vertices.
    bool CreateIdentityIndexBuffer();

    /// Reads the record of a mesh file of the given version; false when the record is damaged (a count or
    /// a block past the end, indices past the vertices).
    bool Load(File& file, uint8_t version);
    /// Writes the record (current layout).
    [[nodiscard]] bool Save(File& file);

    /// The box around the vertex positions (unchanged without readable vertices); true.
    bool ComputeBoundingBox();
    /// Sets kFlagTriangleAreasOk unless a triangle of the index list has an area below 0.000001; true when
    /// the flag ends set.
    bool CheckTriangleAreas();
    /// Tangents (format 4, handedness in w) from positions, normals and texture coordinates 0 of a
    /// triangle list; false for other primitives or when memory runs out.
    bool ComputeTangents();
    /// Flat normals per triangle; an indexed subset is unindexed, then welded again.
    bool ComputeFaceNormals();
    /// Averages the normals of coincident vertices.
    void SmoothNormals();
    /// Averages the normals of coincident vertices whose normals lie within angle (radians) of each other.
    bool SmoothNormalsByAngle(float angle);
    /// One vertex per index (triangle lists only); drops the index buffer, levels and tangents.
    void Unindex();
    /// Welds equal vertices, drops unused ones and compacts the indices (16-bit when they fit); false
    /// without an index buffer.
    bool Optimize();

    /// The position (first three floats) of vertex i of a buffer locked for reading; only for buffers
    /// with positions (HasPositions).
    static Vector3 PositionAt(const GFXVertexBuffer& locked, uint32_t i);
    /// Whether the buffer's vertices start with a position: its format has one at offset 0 and its stride
    /// holds three floats (colour-only and texture-only buffers have none).
    static bool HasPositions(const GFXVertexBuffer& buffer);
    /// Whether every index lies below the vertex count (true without an index buffer).
    bool IndicesFitVertices() const;

    /// Bytes of the index, vertex, tangent and level buffers.
    uint32_t GetDeviceMemorySize() const;
    uint32_t GetSystemMemorySize() const { return 0; }

    uint32_t Flags = 0;
    uint32_t PrimitiveType = 0;
    Vector3 BoundingBoxMin;
    Vector3 BoundingBoxMax;
    GFXIndexBuffer* IndexBuffer = nullptr;
    GFXVertexBuffer* VertexBuffer = nullptr;
    GFXVertexBuffer* TangentBuffer = nullptr;
    Array<LOD, 0> LODs;
    Array<JointMapEntry, 0> JointMap;

private:
    void ClearLODs();
    bool LoadLODs(File& file);
    bool LoadJointMap(File& file, uint8_t version);
    // Index i of the buffer, whatever its index size.
    static uint32_t IndexAt(const GFXIndexBuffer& buffer, uint32_t i);
};

}  // namespace EngineCore
