#pragma once
// Base of the attribute blocks an object carries, one per bit of its type mask. The object creates and
// destroys its blocks and reaches them only through these operations, visiting them in type-bit order
// (camera, group, light, sfx, shape, sensor, occluder, collider, reflector). Each block keeps a back
// pointer to its object, set right after construction.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

#include <cstdint>

namespace EngineCore {

class File;
class GFXRenderMap;
class Object;
class ObjectModel;
struct BoundingBox;
struct Vector3;

class ObjectAttributes {
public:
    ObjectAttributes() = default;
    virtual ~ObjectAttributes() = default;
    ObjectAttributes(const ObjectAttributes&) = delete;
    ObjectAttributes& operator=(const ObjectAttributes&) = delete;

    Object* GetObject() const { return m_object; }
    void SetObject(Object* object) { m_object = object; }

    /// Reads the block (a chunk of its own) of an object chunk of that version.
    virtual bool Load(File& file, uint8_t version) = 0;
    /// Writes the block as a chunk of its own.
    [[nodiscard]] virtual bool Save(File& file) = 0;
    /// Copies the matching block of source (another object); the base copies nothing.
    virtual bool Copy(const Object& source);
    /// Appends the resources the block refers to; true when anything was added.
    virtual bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified,
                                           bool deep) const;
    /// Appends the object models the block refers to; true when anything was found.
    virtual bool SearchReferencedObjectModels(uint32_t type, Array<ObjectModel*, 0>& models) const;
    virtual void OnObjectModelChanged() {}
    virtual void OnObjectParentChanged() {}
    virtual void OnObjectSceneWillChange() {}
    virtual void OnObjectSceneChanged() {}
    virtual void OnObjectUpdate() {}
    virtual void OnObjectReinit() {}
    /// Only the sfx block is ever run by the object's frame.
    virtual void OnObjectRunOneFrame(float frameTime) { (void)frameTime; }
    /// Fills box (world space); false when the block has no box. Six zeros count as no box.
    virtual bool ComputeBoundingBox(BoundingBox& box) const = 0;

    /// Helpers shared by the kinds and the object's bounds.
    /// All six values zero: the kinds' way of saying "no box".
    static bool IsZeroBox(const BoundingBox& box);
    /// Widens box to hold the box [min, max].
    static void WidenBox(BoundingBox& box, const Vector3& min, const Vector3& max);

protected:
    /// Reads a render map name; a name of at least one character is looked up (kind 22) in the current
    /// pack and replaces slot's map, or logs "Could not load render map : '%s'" and leaves slot as it is.
    static void LoadRenderMap(File& file, GFXRenderMap*& slot);
    /// Appends (22, map's name) unless the map is null, unmodified while onlyModified, or listed already;
    /// true when it appended.
    static bool AddRenderMapReference(const GFXRenderMap* map, uint32_t kind, Array<ResourceRef, 0>& references,
                                      bool onlyModified);

    Object* m_object = nullptr;
};

}  // namespace EngineCore
