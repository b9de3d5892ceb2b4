#include "EngineCore/LowLevel/Core/ObjectToken.h"

#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Mutex.h"

namespace EngineCore {

namespace {

struct Entry {
    uint32_t kind;
    void* object;
};

// Function-local statics: the registry is usable from the static initialisers of other units.
Mutex& RegistryLock() {
    static Mutex lock;
    return lock;
}

IntegerHashTable<Entry>& Registry() {
    // Never destroyed: objects destroyed during process exit may still release their tokens.
    static IntegerHashTable<Entry>* table = new (Memory::AllocBlock(sizeof(IntegerHashTable<Entry>), 0, __FILE__,
                                                                     __LINE__)) IntegerHashTable<Entry>;
    return *table;
}

uint32_t s_lastToken = 0;

}  // namespace

uint32_t ObjectToken::Acquire(uint32_t& token, uint32_t kind, void* object) {
    if (token != 0) return token;
    if (!object) return 0;
    ScopedLock lock(RegistryLock());
    if (s_lastToken == 0xFFFFFFFFu) return 0;
    const uint32_t next = s_lastToken + 1;
    // Tokens grow, so each new entry is appended at the end of the sorted table.
    if (!Registry().Add(next, Entry{kind, object})) return 0;
    s_lastToken = next;
    token = next;
    return token;
}

void ObjectToken::Release(uint32_t& token) {
    if (token == 0) return;
    {
        ScopedLock lock(RegistryLock());
        Registry().Remove(token);
    }
    token = 0;
}

void* ObjectToken::Resolve(uint32_t token, uint32_t kind) {
    if (token == 0) return nullptr;
    ScopedLock lock(RegistryLock());
    const Entry* entry = Registry().Get(token);
    return entry && entry->kind == kind ? entry->object : nullptr;
}

uint32_t ObjectToken::GetLiveCount() {
    ScopedLock lock(RegistryLock());
    return Registry().GetCount();
}

}  // namespace EngineCore
