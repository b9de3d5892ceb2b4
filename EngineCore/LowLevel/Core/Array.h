#pragma once
// The engine's sequence container: elements kept by value in one counted-array block of the allocator,
// made with the array's memory tag. An empty array owns no block; the first growth allocates one.
//
// Elements move bitwise (memcpy on growth, memmove on a shift), so an element type must stay valid after
// such a move: it holds no pointer into itself. A new element is default-constructed in place and then
// given its value with copy assignment; it is never copy-constructed. Pointer elements are never followed.
// An array is never copy-constructed either: owners default-construct one and then Copy into it.
// No accessor checks its index. Nothing here locks: an array shared between threads is guarded by its owner.
// Its blocks are the engine's own (Memory::AllocArray): a growth never fails for want of memory. Room for a
// count that outside input sets (a file's, a peer's, a script's) is asked for first with TryReserve, which the
// heap may refuse; the appends within that room then ask for nothing.

#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdint>
#include <cstring>
#include <functional>
#include <utility>

namespace EngineCore {

template <typename T, uint8_t Tag = 0> class Array {
public:
    /// Index answered by Add and AddEmpty when the block cannot grow.
    static constexpr uint32_t kInvalidIndex = 0xFFFFFFFFu;

    Array() = default;
    ~Array() { RemoveAll(true); }
    Array(const Array&) = delete;
    /// Copy (other), then this array.
    Array& operator=(const Array& other) {
        Copy(other);
        return *this;
    }

    /// Number of live elements (two names for the same figure).
    uint32_t GetCount() const { return m_count; }
    uint32_t GetSize() const { return m_count; }
    /// Number of elements the block can hold.
    uint32_t GetCapacity() const { return m_capacity; }
    /// count - 1; 0xFFFFFFFF when empty.
    uint32_t GetUpperBound() const { return m_count - 1; }
    bool IsEmpty() const { return m_count == 0; }
    /// First element, or null when the array owns no block.
    T* GetData() { return m_data; }
    const T* GetData() const { return m_data; }

    /// Element i; requires i < count.
    T& GetAt(uint32_t i) { return m_data[i]; }
    const T& GetAt(uint32_t i) const { return m_data[i]; }
    T& operator[](uint32_t i) { return m_data[i]; }
    const T& operator[](uint32_t i) const { return m_data[i]; }
    /// First and last elements; require a non-empty array.
    T& GetFirst() { return m_data[0]; }
    const T& GetFirst() const { return m_data[0]; }
    T& GetLast() { return m_data[m_count - 1]; }
    const T& GetLast() const { return m_data[m_count - 1]; }
    /// Assigns value to element i; requires i < count.
    void SetAt(uint32_t i, const T& value) { m_data[i] = value; }

    /// Appends a copy of value; index of the new element, or 0xFFFFFFFF when the growth fails (array unchanged).
    uint32_t Add(const T& value);
    /// Appends n elements (default-constructed when construct is true, raw slots for the caller to construct
    /// otherwise); index of the first, or 0xFFFFFFFF when a growth fails (elements added before it stay).
    uint32_t AddEmpty(uint32_t n, bool construct);
    /// Appends value unless an equal element is present; true when it was added.
    bool AddIfNotPresent(const T& value);
    /// Inserts value before element i (i = count appends); false when the growth fails.
    bool InsertAt(uint32_t i, const T& value);
    /// Inserts a default-constructed element before element i (i = count appends); false when the growth fails.
    bool InsertEmptyAt(uint32_t i);

    /// Removes the n elements starting at i, keeping the order of the rest. A run that does not lie wholly
    /// inside the array is ignored, never clipped.
    void RemoveAt(uint32_t i, uint32_t n = 1);
    /// Removes element 0 / the last element; false when the array is empty.
    bool RemoveFirst();
    bool RemoveLast();
    /// Destroys every element; with freeMemory the block goes back too, otherwise it stays for reuse.
    void RemoveAll(bool freeMemory = true);
    /// Frees the block of an empty array; a non-empty array is never shrunk.
    void FreeExtra();

    /// Raises the capacity by n, or by one step of the growth rule when n is 0; false when the capacity
    /// would pass 2^32 - 1 (or its bytes the largest block), with the array unchanged.
    bool Grow(uint32_t n = 0) { return GrowTo(WantedFor(n), false); }
    /// Makes room for n elements beyond count (capacity becomes exactly count + n when it was below).
    bool Reserve(uint32_t n);
    /// Reserve for a count that outside input sets: false, with the array unchanged, also when the heap
    /// refuses the block.
    bool TryReserve(uint32_t n);

    /// Appends copies of other's elements; index of the first. A failed growth is not reported: the elements
    /// it was for are missing. The array may be other itself (its elements are then doubled).
    uint32_t Append(const Array& other);
    /// Replaces the elements by copies of other's, keeping the block when it is large enough.
    void Copy(const Array& other);
    /// Exchanges the elements (blocks, counts and capacities) of this array and other; nothing is copied.
    void Swap(Array& other) {
        std::swap(m_data, other.m_data);
        std::swap(m_count, other.m_count);
        std::swap(m_capacity, other.m_capacity);
    }

    /// Lowest index of an element equal to value; on a miss false, and index is left untouched.
    bool Search(const T& value, uint32_t& index) const;
    /// Removes every element for which remove(element) is true, keeping the order of the rest: one pass in
    /// which each element moves once at most, where removing them one at a time moved the rest each time.
    /// The number removed.
    template <typename Remove> uint32_t RemoveIf(Remove remove);

private:
    // The capacity that a growth by n (0: one step of the growth rule) asks for.
    uint64_t WantedFor(uint32_t n) const {
        if (n != 0) return static_cast<uint64_t>(m_capacity) + n;
        if (m_capacity == 0) return 4;
        if (m_capacity < 1024) return static_cast<uint64_t>(m_capacity) * 2;
        return static_cast<uint64_t>(m_capacity) + 1024;
    }
    // Raises the capacity to wanted, with a fallible block when fallible.
    bool GrowTo(uint64_t wanted, bool fallible);
    // Position of value inside the live elements, or kInvalidIndex when value lives elsewhere.
    uint32_t IndexOf(const T* value) const {
        std::less<const T*> before;
        if (m_count == 0 || before(value, m_data) || !before(value, m_data + m_count)) return kInvalidIndex;
        return static_cast<uint32_t>(value - m_data);
    }
    static void SwapBits(T& a, T& b) {
        alignas(T) unsigned char held[sizeof(T)];
        std::memcpy(held, static_cast<const void*>(&a), sizeof(T));
        std::memcpy(static_cast<void*>(&a), static_cast<const void*>(&b), sizeof(T));
        std::memcpy(static_cast<void*>(&b), held, sizeof(T));
    }
    static void MoveBits(T* to, const T* from, uint32_t n) {
        if (n) std::memmove(static_cast<void*>(to), static_cast<const void*>(from), static_cast<size_t>(n) * sizeof(T));
    }

    T* m_data = nullptr;
    uint32_t m_count = 0;
    uint32_t m_capacity = 0;
};

template <typename T, uint8_t Tag> bool Array<T, Tag>::GrowTo(uint64_t wanted, bool fallible) {
    if (wanted > 0xFFFFFFFFu || wanted * sizeof(T) > Memory::kMaxBlockSize - Memory::kArrayHeaderSize) return false;
    T* block = nullptr;
    if (fallible) {
        if (!Memory::TryAllocArray(block, static_cast<uint32_t>(wanted), false, __FILE__, __LINE__, Tag)) return false;
    } else {
        Memory::AllocArray(block, static_cast<uint32_t>(wanted), false, __FILE__, __LINE__, Tag);
    }
    if (m_data) {
        MoveBits(block, m_data, m_count);
        Memory::FreeArray(m_data, false);
    }
    m_data = block;
    m_capacity = static_cast<uint32_t>(wanted);
    return true;
}

template <typename T, uint8_t Tag> bool Array<T, Tag>::Reserve(uint32_t n) {
    const uint64_t wanted = static_cast<uint64_t>(m_count) + n;
    return wanted <= m_capacity || GrowTo(wanted, false);
}

template <typename T, uint8_t Tag> bool Array<T, Tag>::TryReserve(uint32_t n) {
    const uint64_t wanted = static_cast<uint64_t>(m_count) + n;
    return wanted <= m_capacity || GrowTo(wanted, true);
}

template <typename T, uint8_t Tag> uint32_t Array<T, Tag>::Add(const T& value) {
    const uint32_t i = m_count;
    if (m_count >= m_capacity) {
        // A growth frees the block value may live in: keep its place, not its address.
        const uint32_t own = IndexOf(&value);
        if (!Grow(0)) return kInvalidIndex;
        Memory::ConstructObject(m_data + i);
        m_data[i] = own == kInvalidIndex ? value : m_data[own];
    } else {
        Memory::ConstructObject(m_data + i);
        m_data[i] = value;
    }
    m_count = i + 1;
    return i;
}

template <typename T, uint8_t Tag> uint32_t Array<T, Tag>::AddEmpty(uint32_t n, bool construct) {
    const uint32_t first = m_count;
    // A total that could never be allocated fails at once rather than after a long run of growths.
    const uint64_t total = static_cast<uint64_t>(m_count) + n;
    if (total > 0xFFFFFFFFu || total * sizeof(T) > Memory::kMaxBlockSize) return kInvalidIndex;
    for (uint32_t k = 0; k < n; ++k) {
        if (first + k >= m_capacity && !Grow(0)) return kInvalidIndex;
        ++m_count;
        if (construct) Memory::ConstructObject(m_data + first + k);
    }
    return first;
}

template <typename T, uint8_t Tag> bool Array<T, Tag>::AddIfNotPresent(const T& value) {
    uint32_t found;
    if (Search(value, found)) return false;
    return Add(value) != kInvalidIndex;
}

template <typename T, uint8_t Tag> bool Array<T, Tag>::InsertAt(uint32_t i, const T& value) {
    if (i == m_count) return Add(value) != kInvalidIndex;
    uint32_t own = IndexOf(&value);
    if (AddEmpty(1, false) == kInvalidIndex) return false;
    MoveBits(m_data + i + 1, m_data + i, m_count - 1 - i);
    if (own != kInvalidIndex && own >= i) ++own;
    Memory::ConstructObject(m_data + i);
    m_data[i] = own == kInvalidIndex ? value : m_data[own];
    return true;
}

template <typename T, uint8_t Tag> bool Array<T, Tag>::InsertEmptyAt(uint32_t i) {
    if (i == m_count) return AddEmpty(1, true) != kInvalidIndex;
    if (AddEmpty(1, false) == kInvalidIndex) return false;
    MoveBits(m_data + i + 1, m_data + i, m_count - 1 - i);
    Memory::ConstructObject(m_data + i);
    return true;
}

template <typename T, uint8_t Tag> void Array<T, Tag>::RemoveAt(uint32_t i, uint32_t n) {
    // Checked in 64 bits so that a huge run cannot wrap round into the array.
    if (n == 0 || static_cast<uint64_t>(i) + n > m_count) return;
    Memory::DestructObjects(m_data + i, n);
    MoveBits(m_data + i, m_data + i + n, m_count - i - n);
    m_count -= n;
}

template <typename T, uint8_t Tag> bool Array<T, Tag>::RemoveFirst() {
    if (m_count == 0) return false;
    RemoveAt(0, 1);
    return true;
}

template <typename T, uint8_t Tag> bool Array<T, Tag>::RemoveLast() {
    if (m_count == 0) return false;
    RemoveAt(m_count - 1, 1);
    return true;
}

template <typename T, uint8_t Tag> void Array<T, Tag>::RemoveAll(bool freeMemory) {
    Memory::DestructObjects(m_data, m_count);
    m_count = 0;
    if (freeMemory) FreeExtra();
}

template <typename T, uint8_t Tag> void Array<T, Tag>::FreeExtra() {
    if (m_count != 0) return;
    if (m_data) Memory::FreeArray(m_data, false);
    m_capacity = 0;
}

template <typename T, uint8_t Tag> uint32_t Array<T, Tag>::Append(const Array& other) {
    const uint32_t first = m_count;
    // Read once: appending an array to itself copies the elements it had at the start.
    const uint32_t n = other.m_count;
    Reserve(n);
    for (uint32_t k = 0; k < n; ++k) Add(other.m_data[k]);
    return first;
}

template <typename T, uint8_t Tag> void Array<T, Tag>::Copy(const Array& other) {
    if (&other == this) return;
    RemoveAll(false);
    Append(other);
}

template <typename T, uint8_t Tag> bool Array<T, Tag>::Search(const T& value, uint32_t& index) const {
    for (uint32_t k = 0; k < m_count; ++k) {
        if (m_data[k] == value) {
            index = k;
            return true;
        }
    }
    return false;
}

template <typename T, uint8_t Tag>
template <typename Remove>
uint32_t Array<T, Tag>::RemoveIf(Remove remove) {
    // The removed elements gather at the end, each kept one taking the first place left, and go together.
    uint32_t kept = 0;
    for (uint32_t k = 0; k < m_count; ++k) {
        if (remove(static_cast<const T&>(m_data[k]))) continue;
        if (kept != k) SwapBits(m_data[kept], m_data[k]);
        ++kept;
    }
    const uint32_t removed = m_count - kept;
    RemoveAt(kept, removed);
    return removed;
}

}  // namespace EngineCore
