#include "EngineCore/HighLevel/AI/HandleTable.h"

#include <cstdint>
#include <cstring>

namespace EngineCore {

namespace {

// The first slot to look at for object: the high bits of the address times 2^64 / phi, since the low bits
// of an allocator's addresses repeat.
uint32_t HomeSlot(const void* object, uint32_t slotCount) {
    const uint64_t product = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(product >> 32) & (slotCount - 1);
}

}  // namespace

HandleTable::~HandleTable() { Memory::FreeArray(m_slots, false); }

uint32_t HandleTable::Add(uint32_t kind, void* object) {
    // At most half the slots are live, so every probe ends at a free slot.
    if ((static_cast<uint64_t>(m_indexed) + 1) * 2 > m_slotCount && !GrowIndex()) return kInvalidNumber;
    const uint32_t number = m_entries.GetCount() + 1;
    if (number == kInvalidNumber || !m_entries.AddEmpty(number)) return kInvalidNumber;
    // Numbers are only ever appended from 1 on, so number n sits at index n - 1.
    Handle& entry = m_entries.GetAt(number - 1);
    entry.type = kind;
    entry.object = object;
    Slot* slot = Probe(object);
    if (slot->stamp == m_stamp) {
        entry.previous = slot->newest;
    } else {
        slot->object = object;
        slot->stamp = m_stamp;
        ++m_indexed;
    }
    slot->newest = number;
    return number;
}

const Handle* HandleTable::Find(uint32_t number) const {
    if (number == 0 || number > m_entries.GetCount()) return nullptr;
    return &m_entries.GetAt(number - 1);
}

void HandleTable::Forget(const void* object) {
    if (m_indexed == 0) return;
    Slot* slot = Probe(object);
    if (slot->stamp != m_stamp) return;
    for (uint32_t number = slot->newest; number != 0;) {
        Handle& entry = m_entries.GetAt(number - 1);
        entry.object = nullptr;
        number = entry.previous;
    }
    // The slot stays, naming nothing: a new thing at the same address starts a chain of its own there.
    slot->newest = 0;
}

void HandleTable::Empty() {
    if (!m_entries.IsEmpty()) m_entries.RemoveAll(false);
    m_indexed = 0;
    if (++m_stamp != 0) return;
    // After 2^32 emptyings the stamps come round again: every slot is made free for good.
    for (uint32_t i = 0; i < m_slotCount; ++i) m_slots[i].stamp = 0;
    m_stamp = 1;
}

HandleTable::Slot* HandleTable::Probe(const void* object) const {
    if (m_slotCount == 0) return nullptr;
    for (uint32_t i = HomeSlot(object, m_slotCount);; i = (i + 1) & (m_slotCount - 1)) {
        Slot& slot = m_slots[i];
        if (slot.stamp != m_stamp || slot.object == object) return &slot;
    }
}

bool HandleTable::GrowIndex() {
    const uint32_t count = m_slotCount ? m_slotCount * 2 : 16;
    Slot* slots = nullptr;
    if (count <= m_slotCount || !Memory::AllocArray(slots, count, false, __FILE__, __LINE__, MemoryTag::AI))
        return false;
    // Stamp 0 is never the table's: every new slot starts free.
    std::memset(static_cast<void*>(slots), 0, sizeof(Slot) * count);
    Slot* old = m_slots;
    const uint32_t oldCount = m_slotCount;
    m_slots = slots;
    m_slotCount = count;
    for (uint32_t i = 0; i < oldCount; ++i)
        if (old[i].stamp == m_stamp) *Probe(old[i].object) = old[i];
    Memory::FreeArray(old, false);
    return true;
}

}  // namespace EngineCore
