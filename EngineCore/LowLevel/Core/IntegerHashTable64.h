#pragma once
// A HashTable keyed by unsigned 64-bit numbers, kept in ascending order and searched by halving: the high
// 32 bits decide first, then the low ones. Used where a key packs two 32-bit ids into one.

#include "EngineCore/LowLevel/Core/HashTable.h"

namespace EngineCore {

template <typename V, uint8_t Tag = 0> class IntegerHashTable64 : public HashTable<uint64_t, V, Tag> {
    using Base = HashTable<uint64_t, V, Tag>;

public:
    IntegerHashTable64() = default;
    IntegerHashTable64& operator=(const IntegerHashTable64& other) {
        Base::operator=(other);
        return *this;
    }

    /// Inserts key and a copy of value at the sorted position; false when the key is present or memory runs out.
    bool Add(const uint64_t& key, const V& value) override { return this->SortedAdd(key, &value, Compare); }
    /// As Add with a default-constructed value (a plain value is zeroed).
    bool AddEmpty(const uint64_t& key) override { return this->SortedAdd(key, nullptr, Compare); }
    /// Position of key by halving; false with index untouched when absent.
    bool SearchIndex(const uint64_t& key, uint32_t& index) const override {
        return this->SortedSearchIndex(key, index, Compare);
    }
    /// Where key belongs (0 to the count); false when it is present. The table must hold an entry.
    bool SearchInsertionIndex(const uint64_t& key, uint32_t& index) const {
        return this->SortedInsertionIndex(key, index, Compare);
    }

private:
    static int Compare(uint64_t a, uint64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }
};

}  // namespace EngineCore
