#pragma once
// A HashTable keyed by unsigned 32-bit numbers, kept in ascending order and searched by halving. It maps
// ids (objects, players, HUD elements, scenes by the CRC-32 of their name, ...) to their records.

#include "EngineCore/LowLevel/Core/HashTable.h"

namespace EngineCore {

template <typename V, uint8_t Tag = 0> class IntegerHashTable : public HashTable<uint32_t, V, Tag> {
    using Base = HashTable<uint32_t, V, Tag>;

public:
    IntegerHashTable() = default;
    IntegerHashTable& operator=(const IntegerHashTable& other) {
        Base::operator=(other);
        return *this;
    }

    /// Inserts key and a copy of value at the sorted position; false when the key is present or memory runs out.
    bool Add(const uint32_t& key, const V& value) override { return this->SortedAdd(key, &value, Compare); }
    /// As Add with a default-constructed value (a plain value is zeroed).
    bool AddEmpty(const uint32_t& key) override { return this->SortedAdd(key, nullptr, Compare); }
    /// AddEmpty of count keys given in ascending order, none present or repeated, in one pass over the
    /// table (no shift per key); false, with the table as it was, when memory runs out.
    bool AddEmptyKeys(const uint32_t* keys, uint32_t count) { return this->SortedAddEmptyKeys(keys, count, Compare); }
    /// Position of key by halving; false with index untouched when absent.
    bool SearchIndex(const uint32_t& key, uint32_t& index) const override {
        return this->SortedSearchIndex(key, index, Compare);
    }
    /// Where key belongs (0 to the count); false when it is present. The table must hold an entry.
    bool SearchInsertionIndex(const uint32_t& key, uint32_t& index) const {
        return this->SortedInsertionIndex(key, index, Compare);
    }

private:
    static int Compare(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
};

}  // namespace EngineCore
