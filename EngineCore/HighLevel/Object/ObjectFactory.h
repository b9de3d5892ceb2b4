#pragma once
// The kernel's maker of scene objects: it creates objects (empty, or copied from an object model's
// default object) and takes them back when their last reference goes. It counts the live objects.

#include <cstdint>

namespace EngineCore {

class Object;
class ObjectModel;

class ObjectFactory {
public:
    ObjectFactory() = default;
    ~ObjectFactory() = default;
    ObjectFactory(const ObjectFactory&) = delete;
    ObjectFactory& operator=(const ObjectFactory&) = delete;

    /// A new object with id, holding one reference: a copy of model's default object (a group's children
    /// copied too, keeping their ids) or an empty object for a null model. Null when memory runs out.
    Object* CreateObjectFromModel(const ObjectModel* model, uint32_t id);
    /// Destroys an object whose last reference went (called by Object::Release).
    static void DestroyObject(Object* object);
    /// Objects made by any factory and not yet destroyed.
    static uint32_t GetLiveObjectCount();
    /// Writes the number of live objects to the log.
    void Dump() const;

private:
    static Object* CopyObject(const Object& source, uint32_t id);
};

}  // namespace EngineCore
