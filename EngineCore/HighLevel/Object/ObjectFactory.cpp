/*
 * Hands out scene objects from a fixed array of nodes and takes them back, falling back on the
 * heap when no node is free. Each node sits on one of two doubly linked lists: CreateObject moves
 * the head of the free list to the head of the used list, and Recycle moves a node back.
 * DestroyObject is static, finds the factory through the kernel and lets Recycle decide whether
 * the object belongs to the pool or must go to the heap. The live count is shared by all
 * factories, while the lists and the used count belong to one.
 */
#include "EngineCore/HighLevel/Object/ObjectFactory.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace EngineCore {

// The links lie outside the object, so they stay readable while the object is poisoned. Recycle
// gets from an object back to its node by the offset of this member.
struct ObjectFactory::Node {
    Node* next;
    Node* previous;
    Object object;
};

namespace {

uint32_t s_liveObjects = 0;

// Under AddressSanitizer a free pool object is poisoned, as a freed heap block is: a pointer kept past an
// object's destruction reads or writes the pool's free slot, which the sanitizer reports.
void Poison(Object* object) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_POISON_MEMORY_REGION(object, sizeof(Object));
#else
    (void)object;
#endif
}

// Must run before anything touches a free object, its destructor included.
void Unpoison(Object* object) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(object, sizeof(Object));
#else
    (void)object;
#endif
}

}  // namespace

ObjectFactory::ObjectFactory() {
    if (!Memory::AllocArray(m_nodes, kPoolCapacity, true, __FILE__, __LINE__, 0)) {
        // With no nodes, both heads stay null and the capacity 0, so CreateObject goes straight to
        // the heap.
        m_nodes = nullptr;
        return;
    }
    // Chains the nodes in array order: node 0 leads to node 1, and node 4095 ends the list.
    for (uint32_t i = 0; i < kPoolCapacity; ++i) {
        m_nodes[i].next = i + 1 < kPoolCapacity ? &m_nodes[i + 1] : nullptr;
        m_nodes[i].previous = i > 0 ? &m_nodes[i - 1] : nullptr;
    }
    m_freeHead = m_nodes;
    m_capacity = kPoolCapacity;
    for (uint32_t i = 0; i < kPoolCapacity; ++i) Poison(&m_nodes[i].object);
}

ObjectFactory::~ObjectFactory() { ClearPool(); }

Object* ObjectFactory::CreateObject(uint32_t typeMask, uint32_t id) {
    Object* object = nullptr;
    if (Node* node = m_freeHead) {
        m_freeHead = node->next;
        if (m_freeHead) m_freeHead->previous = nullptr;
        node->next = m_usedHead;
        node->previous = nullptr;
        if (m_usedHead) m_usedHead->previous = node;
        m_usedHead = node;
        ++m_usedCount;
        object = &node->object;
        Unpoison(object);
    } else if (!Memory::Alloc(object, true, __FILE__, __LINE__, 0)) {
        // Leaves before the live count is raised, so a failed allocation is not counted.
        return nullptr;
    }
    ++s_liveObjects;
    object->AddAttributes(typeMask);
    // An id of 0 means that none is assigned.
    if (id != 0) {
        object->SetID(id);
        uint32_t next = id + 1;
        for (uint32_t i = 0; i < object->GetChildCount(); ++i) next = RecursivelyAssignID(object->GetChildAt(i), next);
    }
    return object;
}

uint32_t ObjectFactory::RecursivelyAssignID(Object* object, uint32_t firstID) {
    // A null child uses up no number. For a group given 10 whose first child has one child of its
    // own, the first child gets 11, the grandchild 12, the second child 13, and 14 is returned.
    if (!object) return firstID;
    object->SetID(firstID);
    uint32_t next = firstID + 1;
    for (uint32_t i = 0; i < object->GetChildCount(); ++i) next = RecursivelyAssignID(object->GetChildAt(i), next);
    return next;
}

Object* ObjectFactory::CreateObjectFromModel(ObjectModel* model, uint32_t id) {
    if (!model) return CreateObject(0, id);
    Object* object = CreateObject(0, id);
    // A model without a default object gives an object with no blocks.
    if (object && model->GetDefaultObject()) object->Copy(*model->GetDefaultObject(), true);
    return object;
}

Object* ObjectFactory::CreateObjectCopy(const Object* source, uint32_t id) {
    if (!source) return nullptr;
    Object* object = CreateObject(source->GetTypeMask(), id);
    if (object) object->Copy(*source, true);
    return object;
}

// Tests the address alone, so it is also true for a free node's object. The end is exclusive.
bool ObjectFactory::IsPoolObject(const Object* object) const {
    if (!m_nodes) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(object);
    const auto* first = reinterpret_cast<const unsigned char*>(m_nodes);
    return p >= first && p < first + sizeof(Node) * m_capacity;
}

// Puts a pool object back on the free list, freshly constructed.
bool ObjectFactory::Recycle(Object* object) {
    // False tells DestroyObject that the object came from the heap.
    if (m_usedCount == 0 || !IsPoolObject(object)) return false;
    Node* node = reinterpret_cast<Node*>(reinterpret_cast<unsigned char*>(object) - offsetof(Node, object));
    // Unlinks the node from the used list; the head needs its own step, because the first node has
    // no previous one to update.
    if (node->previous) node->previous->next = node->next;
    if (node->next) node->next->previous = node->previous;
    if (m_usedHead == node) m_usedHead = node->next;
    node->next = m_freeHead;
    node->previous = nullptr;
    if (m_freeHead) m_freeHead->previous = node;
    m_freeHead = node;
    --m_usedCount;
    // Runs once the lists and the count are settled, because destroying an object may release
    // others that come back through DestroyObject.
    object->~Object();
    ::new (static_cast<void*>(object)) Object;
    // Comes last, since the construction above writes to the object.
    Poison(object);
    return true;
}

bool ObjectFactory::DestroyObject(Object* object) {
    if (!object) return true;
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    // While the pool is cleared its objects are destroyed with the array (and already uncounted).
    if (factory && factory->m_clearing && factory->IsPoolObject(object)) return true;
    // Comes after the clearing test, as ClearPool has already taken its used objects off the
    // count.
    --s_liveObjects;
    if (factory && factory->Recycle(object)) return true;
    Memory::Free(object, true);
    return true;
}

void ObjectFactory::ClearPool() {
    if (!m_nodes) return;
    // Only handed-out objects were counted: with 3 in use, 3 are taken off although all 4096 are
    // destroyed.
    s_liveObjects -= m_usedCount;
    // Every node's object is destroyed with the array; releases between pool objects meanwhile do nothing.
    for (uint32_t i = 0; i < m_capacity; ++i) Unpoison(&m_nodes[i].object);
    // Must be set while the array is freed: an object's destructor may release another pool
    // object, which would otherwise be recycled into the array being torn down.
    m_clearing = true;
    Memory::FreeArray(m_nodes, true);
    m_clearing = false;
    // With the pointers null a second call returns at once, and later objects come from the heap.
    m_nodes = m_usedHead = m_freeHead = nullptr;
    m_capacity = m_usedCount = 0;
}

uint32_t ObjectFactory::GetLiveObjectCount() { return s_liveObjects; }

void ObjectFactory::Dump() const {
    static constexpr const char* kRule = "========================";
    Log::Message(0, kRule);
    Log::Message(0, "Dumping Object Factory :");
    Log::Message(0, kRule);
    Log::MessageF(0, "%d Objects :", static_cast<int>(m_usedCount));
    // Lists the most recently handed-out object first; heap objects are on no list and do not
    // appear.
    for (const Node* node = m_usedHead; node; node = node->next)
        Log::MessageF(0, "    -> '%s' (%d)", node->object.GetEditionName(), static_cast<int>(node->object.GetRefCount()));
    Log::Message(0, kRule);
}

}  // namespace EngineCore
