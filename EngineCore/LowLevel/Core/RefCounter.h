#pragma once
// Base of every shared, reference-counted engine object (resources, games, players, scenes, HUD trees,
// device buffers). A new object starts with one reference, owned by its creator; owners AddRef when they
// keep a pointer and Release when they drop it, and the last Release destroys the object and gives its
// block back to the allocator with the size of the most derived class.
//
// Objects live in allocator blocks of their full size: made with Memory::Alloc (or AllocBlock and a
// placement new, or a plain new, which this class routes to the allocator). The count is a plain word:
// one object's references are taken and dropped by one thread at a time.

#include <cstddef>
#include <cstdint>

namespace EngineCore {

class RefCounter {
public:
    RefCounter() = default;
    virtual ~RefCounter() = default;
    RefCounter(const RefCounter&) = delete;
    RefCounter& operator=(const RefCounter&) = delete;

    /// Adds one reference.
    void AddRef() { ++m_refCount; }
    /// Drops one reference; the last one destroys the object, which the caller must not touch afterwards.
    void Release();
    /// The current number of references.
    uint32_t GetRefCount() const { return m_refCount; }

    // The deleting destructor frees through here with the size of the most derived class, so the
    // allocator's byte counter drops by exactly what the creation added. A failed new gives null.
    static void* operator new(std::size_t size) noexcept;
    static void operator delete(void* block, std::size_t size) noexcept;
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}

private:
    uint32_t m_refCount = 1;
};

/// Points slot at value, taking a reference on value and then dropping the one on what slot held (so a
/// value that is already there survives). Works for every type with AddRef and Release.
template <typename T> struct ReferenceTarget {
    using Type = T;
};
template <typename T> void ReplaceReference(T*& slot, typename ReferenceTarget<T>::Type* value) {
    if (value == slot) return;
    if (value) value->AddRef();
    T* previous = slot;
    slot = value;
    if (previous) previous->Release();
}

}  // namespace EngineCore
