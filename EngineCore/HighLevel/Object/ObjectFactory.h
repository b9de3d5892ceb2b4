#pragma once
// The kernel's only maker and destroyer of scene objects. It keeps a pool of 4,096 pre-constructed
// objects so that making and dropping objects during play costs no allocation; past the pool, objects
// come singly from the heap. A pool object is re-constructed in place when it is given back, so one taken
// from the free list is always fresh. The most recently freed node is reused first. Under AddressSanitizer
// the objects of the free list are poisoned, so that a pointer kept past an object's destruction shows.

#include <cstdint>

namespace EngineCore {

class Object;
class ObjectModel;

class ObjectFactory {
public:
    static constexpr uint32_t kPoolCapacity = 4096;

    /// Builds the pool (every object constructed); without memory every object comes from the heap.
    ObjectFactory();
    /// Clears the pool.
    ~ObjectFactory();
    ObjectFactory(const ObjectFactory&) = delete;
    ObjectFactory& operator=(const ObjectFactory&) = delete;

    /// A fresh object with the blocks of typeMask and, when id is not 0, that id (a group's children
    /// numbered after it). Null when memory runs out.
    Object* CreateObject(uint32_t typeMask, uint32_t id);
    /// A copy of model's default object linked to the model (an empty object for a null model).
    Object* CreateObjectFromModel(ObjectModel* model, uint32_t id);
    /// A copy of source (same blocks, then Object::Copy with its model); null for a null source.
    Object* CreateObjectCopy(const Object* source, uint32_t id);
    /// Gives object id, then numbers its group children depth first; returns the next free id.
    static uint32_t RecursivelyAssignID(Object* object, uint32_t firstID);
    /// Destroys an object whose last reference went (pool objects go back to the free list). True.
    static bool DestroyObject(Object* object);
    /// Destroys every pool object, live or free, and frees the pool. Heap objects are not touched.
    void ClearPool();
    /// Objects made and not yet destroyed (pool and heap, every factory).
    static uint32_t GetLiveObjectCount();
    /// Pool objects handed out.
    uint32_t GetUsedCount() const { return m_usedCount; }
    /// True when object lies in this factory's pool.
    bool IsPoolObject(const Object* object) const;
    /// Writes the pool's used objects to the log.
    void Dump() const;

private:
    struct Node;
    bool Recycle(Object* object);

    Node* m_nodes = nullptr;
    Node* m_usedHead = nullptr;
    Node* m_freeHead = nullptr;
    uint32_t m_capacity = 0;
    uint32_t m_usedCount = 0;
    bool m_clearing = false;
};

}  // namespace EngineCore
