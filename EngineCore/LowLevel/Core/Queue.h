#pragma once
// A fixed-capacity ring queue. The storage (capacity default-constructed elements, tag 0) is allocated
// once by Init and never grows; a push is refused when the queue is full. Element i, counted from the
// oldest (i = 0), lies at (head + i) mod capacity. Pop frees nothing: it only moves the head, so an owner
// that keeps resources in its elements releases them before popping.
//
// The count and the head are atomics so that a thread may test for emptiness without the owner's lock;
// every other use (push, pop, reading elements) happens under the owner's lock.

#include "EngineCore/LowLevel/Core/Memory.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

template <typename T> class Queue {
public:
    Queue() = default;
    Queue(const Queue&) = delete;
    Queue& operator=(const Queue&) = delete;
    ~Queue() { Release(); }

    /// Allocates the storage for capacity elements. False when it cannot be allocated (the queue then
    /// refuses every push).
    bool Init(uint32_t capacity) {
        Release();
        if (!Memory::AllocArray(m_data, capacity, true, __FILE__, __LINE__, MemoryTag::None)) return false;
        m_capacity = m_data ? capacity : 0;
        return true;
    }
    /// Destroys the elements and frees the storage; the queue becomes empty with capacity 0.
    void Release() {
        Memory::FreeArray(m_data, true);
        m_capacity = 0;
        m_count.store(0, std::memory_order_release);
        m_head.store(0, std::memory_order_release);
    }

    uint32_t GetCount() const { return m_count.load(std::memory_order_acquire); }
    uint32_t GetCapacity() const { return m_capacity; }
    bool IsEmpty() const { return GetCount() == 0; }
    bool IsFull() const { return GetCount() >= m_capacity; }

    /// Element i from the oldest (i below the count).
    T& GetAt(uint32_t i) { return m_data[(m_head.load(std::memory_order_relaxed) + i) % m_capacity]; }
    const T& GetAt(uint32_t i) const { return m_data[(m_head.load(std::memory_order_relaxed) + i) % m_capacity]; }
    /// The oldest element (the queue must not be empty).
    T& GetHead() { return GetAt(0); }

    /// Copies value into the slot after the newest. False when the queue is full.
    bool Push(const T& value) {
        const uint32_t count = GetCount();
        if (count >= m_capacity) return false;
        m_data[(m_head.load(std::memory_order_relaxed) + count) % m_capacity] = value;
        m_count.store(count + 1, std::memory_order_release);
        return true;
    }
    /// Drops the oldest element (nothing is freed). False when the queue is empty.
    bool Pop() {
        const uint32_t count = GetCount();
        if (count == 0) return false;
        m_head.store((m_head.load(std::memory_order_relaxed) + 1) % m_capacity, std::memory_order_relaxed);
        m_count.store(count - 1, std::memory_order_release);
        return true;
    }

private:
    T* m_data = nullptr;
    std::atomic<uint32_t> m_count{0};
    uint32_t m_capacity = 0;
    std::atomic<uint32_t> m_head{0};
};

}  // namespace EngineCore
