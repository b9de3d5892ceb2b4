#pragma once
// A mesh (resource type 2, "Meshes/*.msh"): the shared geometry of shapes. A list of subsets (owned), a
// bounding sphere and box over all of them, and for a skinned mesh (Flags bit 0x1) the skeleton its
// subsets are bound to. Materials are not part of it: mesh instances pair each subset with a material.
// File: the common header (version 9), Flags, sphere and box, the subset count, the subset records, and the
// skeleton name of a skinned mesh.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class GFXMeshSubset;
class GFXSkeleton;

class GFXMesh : public Resource {
public:
    static constexpr uint8_t kVersion = 9;
    static constexpr uint32_t kFlagSkinned = 0x1;

    GFXMesh();
    /// Destroys the subsets and releases the skeleton.
    ~GFXMesh() override;

    /// The resource factory's creator; null, with "Not enougth memory to allocate mesh.", when the mesh
    /// cannot be allocated.
    static bool Create(Resource*& out);

    /// Reads versions 1 to 9; false when a subset record is damaged.
    bool Load() override;
    /// Writes version 9 with freshly computed volumes.
    [[nodiscard]] bool Save() override;
    uint32_t GetDeviceMemorySize() const override;
    uint32_t GetSystemMemorySize() const override;

    /// A new empty subset appended to the list (the mesh owns it); null when memory runs out.
    GFXMeshSubset* CreateSubset();
    uint32_t GetSubsetCount() const { return m_subsets.GetCount(); }
    GFXMeshSubset* GetSubset(uint32_t i) const { return i < m_subsets.GetCount() ? m_subsets[i] : nullptr; }
    /// Recomputes the box and sphere from every subset's vertices, and each subset's box; marks the mesh
    /// modified.
    void ComputeBoundingVolumes();
    /// The attached skeleton, or null.
    GFXSkeleton* GetSkeleton() const { return m_skeleton; }
    /// Attaches a skeleton (one reference; sets kFlagSkinned and binds every subset's joint map to it) or,
    /// with null, detaches it (clears kFlagSkinned).
    void SetSkeleton(GFXSkeleton* skeleton);

    uint32_t Flags = 0;
    Vector3 SphereCenter;
    float SphereRadius = 0.0f;
    Vector3 BoxMin;
    Vector3 BoxMax;

private:
    void RemoveAllSubsets();
    // Zero volumes with the "has no subsets" line in the given category.
    void ClearVolumes(int category);

    Array<GFXMeshSubset*, 0> m_subsets;
    GFXSkeleton* m_skeleton = nullptr;
};

}  // namespace EngineCore
