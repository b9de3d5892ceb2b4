#pragma once
// The handles of one call level of a Lua host: the entries by number, 1, 2, ... in the order they were
// made, and an index from each object to its newest entry, whose entries chain back to the older ones of the
// same object. Forget finds the handles of an object that goes away at once, however many handles the
// call holds, and makes them name nothing (their numbers stay taken, so later handles keep counting on).
// Emptying keeps the blocks of both for the next call and costs nothing per indexed object. Owned by
// AIScriptHost; main thread only.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdint>

namespace EngineCore {

class HandleTable {
public:
    /// Answer of Add when no handle can be made.
    static constexpr uint32_t kInvalidNumber = 0xFFFFFFFFu;

    HandleTable() = default;
    ~HandleTable();
    HandleTable(const HandleTable&) = delete;
    HandleTable& operator=(const HandleTable&) = delete;

    /// Enters (kind, object) under the number count + 1 and returns it; kInvalidNumber, with nothing
    /// entered, when memory runs out.
    uint32_t Add(uint32_t kind, void* object);
    /// The entry of number, or null (0 and numbers not given name nothing). A forgotten entry is found,
    /// with a null object.
    const Handle* Find(uint32_t number) const;
    /// Every entry whose object is object names no object from now on.
    void Forget(const void* object);
    /// Drops every entry; the blocks stay for the next entries.
    void Empty();
    bool IsEmpty() const { return m_entries.IsEmpty(); }
    /// The entries, keyed by number.
    const IntegerHashTable<Handle, MemoryTag::AI>& GetEntries() const { return m_entries; }

private:
    // One object of the index: live while its stamp is the table's, so emptying only moves the stamp on.
    struct Slot {
        const void* object;
        uint32_t stamp;
        uint32_t newest;  // number of the object's newest entry; 0 once forgotten
    };

    // The live slot of object, or else the free slot where it belongs; null while the index has no block.
    Slot* Probe(const void* object) const;
    // Doubles the index (16 slots the first time), moving the live slots; false when memory runs out.
    bool GrowIndex();

    IntegerHashTable<Handle, MemoryTag::AI> m_entries;
    Slot* m_slots = nullptr;
    uint32_t m_slotCount = 0;  // a power of two, or 0 before the first entry
    uint32_t m_indexed = 0;    // live slots
    uint32_t m_stamp = 1;
};

}  // namespace EngineCore
