#pragma once
// The collider block (type bit 0x80): the keys of the static collision geoms that the scene's dynamics
// manager keeps for the owner's shape while the owner is in a scene. Nothing is stored in files: the geoms
// are rebuilt whenever the object enters a scene.

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"

namespace EngineCore {

class ObjectColliderAttributes : public ObjectAttributes {
public:
    ~ObjectColliderAttributes() override;

    /// Opens and closes the block's chunk; true once it opened.
    bool Load(File& file, uint8_t version) override;
    /// An empty chunk.
    [[nodiscard]] bool Save(File& file) override;
    /// Removes the owner's geoms from the scene it leaves.
    void OnObjectSceneWillChange() override;
    /// Builds the owner's geoms in the scene it entered.
    void OnObjectSceneChanged() override;
    /// Moves each geom to the owner's pose.
    void OnObjectUpdate() override;
    /// The zero box, true (the object's bounds ignore it).
    bool ComputeBoundingBox(BoundingBox& box) const override;

    /// Appends key unless it is listed already.
    void AddGeomKey(uint32_t key);
    /// Removes the first equal key.
    void RemoveGeomKey(uint32_t key);
    uint32_t GetGeomKeyCount() const { return m_geomKeys.GetCount(); }
    uint32_t GetGeomKeyAt(uint32_t index) const { return m_geomKeys[index]; }

private:
    Array<uint32_t, 0> m_geomKeys;
};

}  // namespace EngineCore
