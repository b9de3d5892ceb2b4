#pragma once
// The occluder block (type bit 0x40): triangles in the owner's space that stand for a solid blocker of
// sight, with the box that encloses them. Triangles come only from files.

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"

namespace EngineCore {

class ObjectOccluderAttributes : public ObjectAttributes {
public:
    struct Triangle {
        Vector3 vertices[3];
    };

    ~ObjectOccluderAttributes() override;

    /// Appends the stored triangles (a count beyond the block's bytes is refused), then the local box.
    bool Load(File& file, uint8_t version) override;
    [[nodiscard]] bool Save(File& file) override;
    bool Copy(const Object& source) override;
    /// The world box of the local box's corners; none while the local box is the zero box.
    bool ComputeBoundingBox(BoundingBox& box) const override;

    void AddTriangle(const Vector3& a, const Vector3& b, const Vector3& c);
    /// The box of every vertex (the zero box without triangles).
    void UpdateLocalBox();
    uint32_t GetTriangleCount() const { return m_triangles.GetCount(); }
    const Triangle& GetTriangleAt(uint32_t index) const { return m_triangles[index]; }
    const BoundingBox& GetLocalBox() const { return m_localBox; }

private:
    Array<Triangle, 0> m_triangles;
    BoundingBox m_localBox;
};

}  // namespace EngineCore
