#include "EngineCore/LowLevel/Core/ObjectToken.h"

#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Mutex.h"

namespace EngineCore {

namespace {

struct Entry {
    uint32_t kind;
    void* object;
};

// A function-local static: the lock is usable from the static initialisers of other units.
Mutex& RegistryLock() {
    static Mutex lock;
    return lock;
}

using Table = IntegerHashTable<Entry>;

// Made by the first token of a run and freed by Shutdown once it is empty; objects destroyed after that
// (during process exit, say) find no table and have nothing to drop. Guarded by RegistryLock.
Table* s_table = nullptr;

uint32_t s_lastToken = 0;

// Released entries hold a null object until they are as many as the live ones: then they go together, in one
// pass. Removing each at once moved every later entry, and objects destroyed from the oldest (a reset's
// runtime objects, a HUD's actions) moved the table once per object. Guarded by RegistryLock.
uint32_t s_released = 0;
constexpr uint32_t kReleasedKeptAtMost = 1024;

}  // namespace

uint32_t ObjectToken::Acquire(uint32_t& token, uint32_t kind, void* object) {
    if (token != 0) return token;
    if (!object) return 0;
    ScopedLock lock(RegistryLock());
    if (s_lastToken == 0xFFFFFFFFu) return 0;
    if (!s_table && !Memory::Alloc(s_table, true, __FILE__, __LINE__, 0)) return 0;
    const uint32_t next = s_lastToken + 1;
    // Tokens grow, so each new entry is appended at the end of the sorted table.
    if (!s_table->Add(next, Entry{kind, object})) return 0;
    s_lastToken = next;
    token = next;
    return token;
}

void ObjectToken::Release(uint32_t& token) {
    if (token == 0) return;
    {
        ScopedLock lock(RegistryLock());
        Entry* entry = s_table ? s_table->Get(token) : nullptr;
        if (entry && entry->object) {
            entry->object = nullptr;
            if (++s_released > kReleasedKeptAtMost && s_released * 2 > s_table->GetCount()) {
                s_table->RemoveIf([](const uint32_t&, const Entry& e) { return e.object == nullptr; });
                s_released = 0;
            }
        }
    }
    token = 0;
}

void* ObjectToken::Resolve(uint32_t token, uint32_t kind) {
    if (token == 0) return nullptr;
    ScopedLock lock(RegistryLock());
    const Entry* entry = s_table ? s_table->Get(token) : nullptr;
    return entry && entry->object && entry->kind == kind ? entry->object : nullptr;
}

uint32_t ObjectToken::GetLiveCount() {
    ScopedLock lock(RegistryLock());
    return s_table ? s_table->GetCount() - s_released : 0;
}

bool ObjectToken::Shutdown() {
    ScopedLock lock(RegistryLock());
    if (s_table && s_table->GetCount() != s_released) return false;
    Memory::Free(s_table, true);
    s_released = 0;
    return true;
}

}  // namespace EngineCore
