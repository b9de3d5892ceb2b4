#pragma once
// A HashTable keyed by Strings, kept sorted and searched by halving. The order is String::CompareFast, not
// dictionary order: a shorter key (stored length, NUL counted) always comes first and only keys of the same
// length are ordered by their bytes, so "b" comes before "aa", and the empty String (stored length 0)
// differs from "" (stored length 1). It maps names to variables, resources, pack entries, HUD elements, ...

#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {

template <typename V, uint8_t Tag = 0> class StringHashTable : public HashTable<String, V, Tag> {
    using Base = HashTable<String, V, Tag>;

public:
    StringHashTable() = default;
    StringHashTable& operator=(const StringHashTable& other) {
        Base::operator=(other);
        return *this;
    }

    /// Inserts copies of key and value at the sorted position; false when the key is present or memory runs out.
    bool Add(const String& key, const V& value) override { return this->SortedAdd(key, &value, Compare); }
    /// As Add with a default-constructed value (a plain value is zeroed).
    bool AddEmpty(const String& key) override { return this->SortedAdd(key, nullptr, Compare); }
    /// Position of key by halving; false with index untouched when absent.
    bool SearchIndex(const String& key, uint32_t& index) const override {
        return this->SortedSearchIndex(key, index, Compare);
    }
    /// Where key belongs (0 to the count); false when it is present. The table must hold an entry.
    bool SearchInsertionIndex(const String& key, uint32_t& index) const {
        return this->SortedInsertionIndex(key, index, Compare);
    }

private:
    static int Compare(const String& a, const String& b) { return a.CompareFast(b); }
};

}  // namespace EngineCore
