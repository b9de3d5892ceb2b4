#pragma once
// The group block (type bit 0x2): the owner's child objects in order of attachment. A child holds the
// reference its attachment took (Object::SetParent); the list takes none. Children are stored inside the
// block, copied deeply, and give the group the union of their boxes.

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"

namespace EngineCore {

class ObjectGroupAttributes : public ObjectAttributes {
public:
    /// Detaches every child (keeping its global pose); a child nobody else holds is destroyed.
    ~ObjectGroupAttributes() override;

    /// Reads the stored children (a count beyond the block's bytes is refused) and attaches them.
    bool Load(File& file, uint8_t version) override;
    /// Writes the children that are saved with the group (not flag 0x4, not run-time, still attached).
    [[nodiscard]] bool Save(File& file) override;
    /// Replaces the children by copies of the source group's children.
    bool Copy(const Object& source) override;
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool deep) const override;
    bool SearchReferencedObjectModels(uint32_t type, Array<ObjectModel*, 0>& models) const override;
    /// The union of the children's boxes; none without children.
    bool ComputeBoundingBox(BoundingBox& box) const override;

    /// Attaches object; true when it is (or already was) a child, false when it would close a loop.
    bool AddChild(Object* object, bool keepGlobal);
    /// Detaches object; false when it is not a child.
    bool RemoveChild(Object* object, bool keepGlobal);
    /// Takes object off the list without touching its link: it is detaching itself (Object::SetParent).
    void ForgetChild(const Object* object);
    uint32_t GetChildCount() const { return m_children.GetCount() - m_first; }
    Object* GetChildAt(uint32_t index) const { return m_children[m_first + index]; }

private:
    void DetachAll();
    // Takes the child at place at (of m_children) off the list.
    void Drop(uint32_t at);

    // The children are m_children from m_first on: the first child leaves by moving m_first, so that children
    // leaving from the first (destroyed from the oldest) do not move the others each time; the places before
    // m_first go once they are half of the list.
    Array<Object*, 0> m_children;
    uint32_t m_first = 0;
};

}  // namespace EngineCore
