#pragma once
// A set of object addresses made once and then asked about: sorted as it is made and searched by halving.
// For work that drops many objects from many lists at once, each list filtered in one pass (Array::RemoveIf,
// HashTable::RemoveIf) where dropping them one at a time searched and moved every list per object. The
// addresses are only compared, never followed, so the objects may be gone by the time it is asked. Its one
// block has tag 0; making it fails (false, the set left empty) when memory runs out.

#include "EngineCore/LowLevel/Core/Array.h"

#include <algorithm>
#include <cstdint>

namespace EngineCore {

class AddressSet {
public:
    /// Makes the set of the objects of list (nulls and repeats allowed); false, empty, when memory runs out.
    template <typename T, uint8_t Tag> bool Make(const Array<T*, Tag>& list) {
        m_keys.RemoveAll(false);
        if (!m_keys.Reserve(list.GetCount())) return false;
        for (uint32_t i = 0; i < list.GetCount(); ++i)
            if (list[i]) m_keys.Add(reinterpret_cast<uintptr_t>(list[i]));
        Settle();
        return true;
    }
    /// Adds object to a set being made (Settle before asking); false when memory runs out.
    bool Add(const void* object) {
        return !object || m_keys.Add(reinterpret_cast<uintptr_t>(object)) != Array<uintptr_t>::kInvalidIndex;
    }
    /// Sorts what Add gave and drops the repeats: the set can be asked from then on.
    void Settle() {
        if (m_keys.IsEmpty()) return;
        uintptr_t* first = m_keys.GetData();
        uintptr_t* end = first + m_keys.GetCount();
        std::sort(first, end);
        const uint32_t distinct = static_cast<uint32_t>(std::unique(first, end) - first);
        m_keys.RemoveAt(distinct, m_keys.GetCount() - distinct);
    }
    /// Whether object is in the set.
    bool Contains(const void* object) const {
        const uintptr_t* first = m_keys.GetData();
        return first && std::binary_search(first, first + m_keys.GetCount(), reinterpret_cast<uintptr_t>(object));
    }
    uint32_t GetCount() const { return m_keys.GetCount(); }
    bool IsEmpty() const { return m_keys.IsEmpty(); }
    /// Empties the set, keeping its block.
    void Empty() { m_keys.RemoveAll(false); }

private:
    Array<uintptr_t> m_keys;
};

}  // namespace EngineCore
