#pragma once
// The engine's keyed container: unique keys mapped to values, kept in two parallel Arrays (entry i is key i
// with value i) whose blocks are made with the table's memory tag. No hash is computed anywhere: this base
// finds a key by a linear scan and keeps entries in the order they were added; IntegerHashTable,
// IntegerHashTable64 and StringHashTable keep their keys sorted and replace only how a key is found and
// where a new one goes in. Lookups and removals go through the virtual SearchIndex.
//
// Keys and values are owned by value, moved bitwise and destroyed with their entry; a pointer value is never
// followed, freed or released. An index is a position: it shifts when an earlier entry is removed or, in a
// sorted table, inserted. A table allocates nothing until the first entry is added. Allocation failure is an
// ordinary failure result (false, with the table as it was). Nothing here locks.

#include "EngineCore/LowLevel/Core/Array.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace EngineCore {

template <typename K, typename V, uint8_t Tag = 0> class HashTable {
public:
    HashTable() = default;
    HashTable(const HashTable&) = delete;
    /// Destroys every value, then every key, and frees both blocks.
    virtual ~HashTable() = default;

    /// Stores key and a copy of value; false, with nothing changed, when the key is present or memory runs out.
    virtual bool Add(const K& key, const V& value) { return Contains(key) ? false : InsertEntry(GetCount(), key, &value); }
    /// As Add with a default-constructed value (a plain value is zeroed); the caller fills it through Get.
    virtual bool AddEmpty(const K& key) { return Contains(key) ? false : InsertEntry(GetCount(), key, nullptr); }
    /// Removes the entry of key, if present.
    virtual void Remove(const K& key) {
        uint32_t index;
        if (SearchIndex(key, index)) RemoveAt(index);
    }
    /// Removes entry index, moving the later entries down one place; an index at or past the count does nothing.
    virtual void RemoveAt(uint32_t index) {
        m_keys.RemoveAt(index, 1);
        m_values.RemoveAt(index, 1);
    }
    /// Removes every entry for which remove(key, value) is true, keeping the order of the rest: one pass in
    /// which each entry moves once at most, where removing them one at a time moved the rest each time. The
    /// number removed.
    template <typename Remove> uint32_t RemoveIf(Remove remove) {
        const uint32_t count = GetCount();
        uint32_t kept = 0;
        for (uint32_t i = 0; i < count; ++i) {
            if (remove(static_cast<const K&>(m_keys[i]), static_cast<const V&>(m_values[i]))) continue;
            if (kept != i) {
                SwapBits(m_keys[kept], m_keys[i]);
                SwapBits(m_values[kept], m_values[i]);
            }
            ++kept;
        }
        m_keys.RemoveAt(kept, count - kept);
        m_values.RemoveAt(kept, count - kept);
        return count - kept;
    }
    /// Destroys every key, then every value; with freeMemory both blocks go back, otherwise they stay for reuse.
    virtual void RemoveAll(bool freeMemory) {
        m_keys.RemoveAll(freeMemory);
        m_values.RemoveAll(freeMemory);
    }
    /// Makes this table a copy of other (a table of the same class), in other's order. A capacity below other's
    /// count becomes exactly that count. False, with this table unchanged, when the storage cannot be had.
    virtual bool Copy(const HashTable& other) {
        if (&other == this) return true;
        if (!ReserveTotal(m_keys, other.GetCount()) || !ReserveTotal(m_values, other.GetCount())) return false;
        m_keys.Copy(other.m_keys);
        m_values.Copy(other.m_values);
        return true;
    }
    /// Exchanges the entries (blocks, counts and capacities) of this table and other; nothing is copied.
    void Swap(HashTable& other) {
        m_keys.Swap(other.m_keys);
        m_values.Swap(other.m_values);
    }
    /// Makes room for n entries beyond the count (a capacity below count + n becomes exactly that); false
    /// when memory runs out. Entries added afterwards up to that number grow nothing.
    bool Reserve(uint32_t n) { return m_keys.Reserve(n) && m_values.Reserve(n); }
    /// Position of key: true with index set when present; false with index untouched otherwise.
    virtual bool SearchIndex(const K& key, uint32_t& index) const {
        return m_keys.Search(key, index);
    }

    /// Copy (other), then this table.
    HashTable& operator=(const HashTable& other) {
        Copy(other);
        return *this;
    }

    /// Number of entries.
    uint32_t GetCount() const { return m_keys.GetCount(); }
    bool IsEmpty() const { return GetCount() == 0; }
    /// Whether key is present.
    bool Contains(const K& key) const {
        uint32_t index;
        return SearchIndex(key, index);
    }
    /// The stored value of key, or null; valid until the next add, removal or copy.
    V* Get(const K& key) {
        uint32_t index;
        return SearchIndex(key, index) ? &m_values[index] : nullptr;
    }
    const V* Get(const K& key) const {
        uint32_t index;
        return SearchIndex(key, index) ? &m_values[index] : nullptr;
    }
    /// Assigns value over the stored value of key; false, adding nothing, when the key is absent.
    bool Set(const K& key, const V& value) {
        uint32_t index;
        if (!SearchIndex(key, index)) return false;
        m_values.SetAt(index, value);
        return true;
    }
    /// Value and key of entry index; index must be below GetCount.
    V& GetAt(uint32_t index) { return m_values[index]; }
    const V& GetAt(uint32_t index) const { return m_values[index]; }
    const K& GetKeyAt(uint32_t index) const { return m_keys[index]; }

    /// The two arrays, for reading (capacities included).
    const Array<K, Tag>& GetKeys() const { return m_keys; }
    const Array<V, Tag>& GetValues() const { return m_values; }

protected:
    // Puts key and a copy of *value (a default value when null) at index in both arrays; when the value
    // cannot be stored the key goes again, so the arrays never get out of step.
    bool InsertEntry(uint32_t index, const K& key, const V* value) {
        if constexpr (std::is_same_v<K, V>) {
            // The value may be a key of this very table, which the key insertion can move: copy it first.
            if (value) {
                V copy;
                copy = *value;
                return InsertEntryFrom(index, key, &copy);
            }
        }
        return InsertEntryFrom(index, key, value);
    }

    // The halving loop of the sorted subclasses over a non-empty table: the last position whose key is not
    // after key (position 0 when key comes first). compare(a, b) is negative, 0 or positive as a is before,
    // equal to or after b.
    template <typename Compare> uint32_t HalvingSearch(const K& key, Compare compare) const {
        uint32_t lo = 0, hi = GetCount();
        while (hi != lo + 1) {
            const uint32_t mid = lo + (hi - lo) / 2;
            if (compare(key, m_keys[mid]) >= 0) lo = mid;
            else hi = mid;
        }
        return lo;
    }

    // SearchIndex of the sorted subclasses.
    template <typename Compare> bool SortedSearchIndex(const K& key, uint32_t& index, Compare compare) const {
        if (IsEmpty()) return false;
        const uint32_t lo = HalvingSearch(key, compare);
        if (!(m_keys[lo] == key)) return false;
        index = lo;
        return true;
    }

    // SearchInsertionIndex of the sorted subclasses; the table holds at least one entry. A key before the
    // first or after the last of three or more entries skips the halving loop, so ids arriving in order cost
    // one or two comparisons.
    template <typename Compare> bool SortedInsertionIndex(const K& key, uint32_t& index, Compare compare) const {
        const uint32_t n = GetCount();
        uint32_t lo;
        if (n > 2 && compare(key, m_keys[0]) < 0) lo = 0;
        else if (n > 2 && compare(key, m_keys[n - 1]) > 0) lo = n - 1;
        else lo = HalvingSearch(key, compare);
        if (m_keys[lo] == key) return false;
        index = compare(key, m_keys[lo]) > 0 ? lo + 1 : lo;
        return true;
    }

    // Add (value non-null) and AddEmpty (value null) of the sorted subclasses.
    template <typename Compare> bool SortedAdd(const K& key, const V* value, Compare compare) {
        uint32_t index = 0;
        if (!IsEmpty() && !SortedInsertionIndex(key, index, compare)) return false;
        return InsertEntry(index, key, value);
    }

    // AddEmpty of many keys at once for the sorted subclasses: keys holds count keys in ascending order,
    // none of them equal or already present. The table grows once and every entry moves at most once,
    // wherever the new keys fall among the present ones, where adding them one by one would shift the
    // table at each. False, with the table as it was, when memory runs out.
    template <typename Compare> bool SortedAddEmptyKeys(const K* keys, uint32_t count, Compare compare) {
        if (count == 0) return true;
        const uint32_t present = GetCount();
        if (!m_keys.Reserve(count) || !m_values.Reserve(count)) return false;
        if (m_keys.AddEmpty(count, true) == Array<K, Tag>::kInvalidIndex) return false;
        if (m_values.AddEmpty(count, true) == Array<V, Tag>::kInvalidIndex) {
            m_keys.RemoveAt(present, count);
            return false;
        }
        if constexpr (std::is_trivial_v<V>)
            std::memset(static_cast<void*>(&m_values[present]), 0, static_cast<size_t>(count) * sizeof(V));
        // Merge from the back: the default values stand between the present entries still to place and
        // the places already filled, so a present entry moves by swapping places with one of them.
        uint32_t from = present, next = count, to = present + count;
        while (next > 0) {
            --to;
            if (from > 0 && compare(m_keys[from - 1], keys[next - 1]) > 0) {
                --from;
                m_keys[to] = m_keys[from];
                SwapBits(m_values[to], m_values[from]);
            } else {
                m_keys[to] = keys[--next];
            }
        }
        return true;
    }

private:
    template <typename T> static void SwapBits(T& a, T& b) {
        alignas(T) unsigned char held[sizeof(T)];
        std::memcpy(held, static_cast<const void*>(&a), sizeof(T));
        std::memcpy(static_cast<void*>(&a), static_cast<const void*>(&b), sizeof(T));
        std::memcpy(static_cast<void*>(&b), held, sizeof(T));
    }

    bool InsertEntryFrom(uint32_t index, const K& key, const V* value) {
        if (!m_keys.InsertAt(index, key)) return false;
        const bool stored = value ? m_values.InsertAt(index, *value) : m_values.InsertEmptyAt(index);
        if (!stored) {
            m_keys.RemoveAt(index, 1);
            return false;
        }
        // A plain value would otherwise hold whatever bytes the block had.
        if constexpr (std::is_trivial_v<V>) {
            if (!value) std::memset(static_cast<void*>(&m_values[index]), 0, sizeof(V));
        }
        return true;
    }

    // Makes the capacity of array at least count, exactly count when it was below.
    template <typename T> static bool ReserveTotal(Array<T, Tag>& array, uint32_t count) {
        return count <= array.GetCapacity() || array.Grow(count - array.GetCapacity());
    }

    Array<K, Tag> m_keys;
    Array<V, Tag> m_values;
};

}  // namespace EngineCore
