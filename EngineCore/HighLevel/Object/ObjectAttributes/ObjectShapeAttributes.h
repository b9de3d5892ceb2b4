#pragma once
// The shape block (type bit 0x10): what makes an object drawable. It owns at most one mesh instance and a
// list of drawn curves; the renderer draws both. Curves exist only at run time: they are never stored or
// copied.

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"

namespace EngineCore {

class GFXMesh;
class GFXMeshInstance;

class ObjectShapeAttributes : public ObjectAttributes {
public:
    static constexpr uint8_t kFlagMeshInstance = 0x2, kFlagCurves = 0x4;

    ObjectShapeAttributes() = default;
    ~ObjectShapeAttributes() override;

    bool Load(File& file, uint8_t version) override;
    /// False, with "Could not save mesh instance data", when the mesh instance could not be written.
    [[nodiscard]] bool Save(File& file) override;
    bool Copy(const Object& source) override;
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool deep) const override;
    /// The world box of the mesh and the curves, through the owner's transform; false with neither.
    bool ComputeBoundingBox(BoundingBox& box) const override;
    /// A skinned mesh instance goes back to its bind pose.
    void OnObjectReinit() override;

    /// Replaces the mesh instance by a new one of mesh (null allowed); false when memory runs out.
    bool CreateMeshInstance(GFXMesh* mesh);
    GFXMeshInstance* GetMeshInstance() const { return m_meshInstance; }
    /// A new default curve (null when the list cannot grow).
    GFXCurve* AddCurve();
    /// Ignored past the end; later curves move down.
    void RemoveCurveAt(uint32_t index);
    uint32_t GetCurveCount() const { return m_curves.GetCount(); }
    GFXCurve* GetCurveAt(uint32_t index) { return index < m_curves.GetCount() ? &m_curves[index] : nullptr; }
    /// Where the global corners of mesh subset i's box are kept between frames (the list grows on demand);
    /// null when it cannot grow.
    Transform::CornerCache* GetSubsetCornerCache(uint32_t subset);

    uint8_t flags = 0;

private:
    void DestroyMeshInstance();

    GFXMeshInstance* m_meshInstance = nullptr;
    Array<GFXCurve, 0> m_curves;
    Array<Transform::CornerCache, 0> m_subsetCorners;
};

}  // namespace EngineCore
