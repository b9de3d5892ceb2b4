#include "EngineCore/External/LUA/LUAReach.h"

#include "EngineCore/LowLevel/Core/LongWork.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cstring>

namespace EngineCore {

namespace {

bool IsObject(int type) {
    return type == LUA_TTABLE || type == LUA_TFUNCTION || type == LUA_TUSERDATA || type == LUA_TTHREAD;
}

uint32_t Spread(uintptr_t address) {
    uint64_t h = static_cast<uint64_t>(address) * 0x9E3779B97F4A7C15ull;
    return static_cast<uint32_t>(h >> 32);
}

// Reads the weak parts of a table from the metatable on top, field __mode read raw, as Lua does; pops nothing.
void ReadMode(lua_State* L, bool& weakKeys, bool& weakValues) {
    lua_pushliteral(L, "__mode");
    lua_rawget(L, -2);
    const char* mode = lua_type(L, -1) == LUA_TSTRING ? lua_tostring(L, -1) : "";
    weakKeys = std::strchr(mode, 'k') != nullptr;
    weakValues = std::strchr(mode, 'v') != nullptr;
    lua_pop(L, 1);
}

// The set of the last walk that ended, kept for the next (main thread only, as the walks): a walk of a large
// heap needs a set of megabytes, whose fresh pages took longer to fault in than the walk took to fill them.
Array<uintptr_t, MemoryTag::AI> g_spareSlots;
// The most objects that a walk's list held at once (main thread only): a list made for as many never grows,
// where a growing one is copied, and its fresh pages faulted in, at every doubling.
int g_mostListed = 0;

}  // namespace

LUAReach::LUAReach(lua_State* L, const LUAReach* beside) : m_L(L), m_beside(beside) {
    m_slots.Swap(g_spareSlots);
    if (m_slots.GetCount() > 0) std::memset(m_slots.GetData(), 0, m_slots.GetCount() * sizeof(uintptr_t));
}

LUAReach::~LUAReach() {
    if (m_slots.GetCount() > g_spareSlots.GetCount()) m_slots.Swap(g_spareSlots);
}

void LUAReach::ReleaseKeptSet() {
    g_spareSlots.RemoveAll(true);
    g_mostListed = 0;
}

void LUAReach::Begin(bool sized) {
    lua_createtable(m_L, sized ? g_mostListed : 0, 0);
    m_list = lua_gettop(m_L);
    m_listed = 0;
    PassBy(m_list);
}

bool LUAReach::Contains(uintptr_t address) const {
    if (m_count == 0) return false;
    const uint32_t mask = m_slots.GetCount() - 1;
    for (uint32_t i = Spread(address) & mask;; i = (i + 1) & mask) {
        if (m_slots[i] == address) return true;
        if (m_slots[i] == 0) return false;
    }
}

// Adds address unless the set holds it: kAdded, kHeld, or kFull when memory ran out (the set is then emptied:
// the walk cannot go on).
LUAReach::Insertion LUAReach::Insert(uintptr_t address) {
    if ((m_count + 1) * 2 > m_slots.GetCount()) {
        // Twice as long, every address placed again.
        Array<uintptr_t, MemoryTag::AI> old;
        old.Swap(m_slots);
        m_count = 0;
        const uint32_t length = old.GetCount() ? old.GetCount() * 2 : 1024;
        if (length == 0 || !m_slots.TryReserve(length) || m_slots.AddEmpty(length, false) == decltype(m_slots)::kInvalidIndex)
            return kFull;
        std::memset(m_slots.GetData(), 0, length * sizeof(uintptr_t));
        const uint32_t mask = length - 1;
        for (uint32_t k = 0; k < old.GetCount(); ++k) {
            if (old[k] == 0) continue;
            uint32_t i = Spread(old[k]) & mask;
            while (m_slots[i] != 0) i = (i + 1) & mask;
            m_slots[i] = old[k];
            ++m_count;
        }
    }
    const uint32_t mask = m_slots.GetCount() - 1;
    uint32_t i = Spread(address) & mask;
    for (; m_slots[i] != 0; i = (i + 1) & mask)
        if (m_slots[i] == address) return kHeld;
    m_slots[i] = address;
    ++m_count;
    return kAdded;
}

bool LUAReach::PassBy(int index) {
    if (!IsObject(lua_type(m_L, index))) return true;
    return Insert(reinterpret_cast<uintptr_t>(lua_topointer(m_L, index))) != kFull;
}

bool LUAReach::Add(int index, bool start) {
    if (!IsObject(lua_type(m_L, index))) return true;
    const uintptr_t address = reinterpret_cast<uintptr_t>(lua_topointer(m_L, index));
    if (!start && m_beside && m_beside->Contains(address)) return true;
    const Insertion insertion = Insert(address);
    if (insertion != kAdded) return insertion == kHeld;
    lua_pushvalue(m_L, index);
    lua_rawseti(m_L, m_list, ++m_listed);
    if (m_listed > g_mostListed) g_mostListed = m_listed;
    return true;
}

bool LUAReach::Holds(int index) const {
    return IsObject(lua_type(m_L, index)) && Contains(reinterpret_cast<uintptr_t>(lua_topointer(m_L, index)));
}

void LUAReach::ReadWeakParts(lua_State* L, int index, bool& weakKeys, bool& weakValues) {
    weakKeys = weakValues = false;
    if (lua_getmetatable(L, index)) {
        ReadMode(L, weakKeys, weakValues);
        lua_pop(L, 1);
    }
}

bool LUAReach::AddTopAndPop() {
    const bool added = Add(-1);
    lua_pop(m_L, 1);
    return added;
}

bool LUAReach::Walk(Visit visit, void* context) {
    lua_State* L = m_L;
    // Room for an object, the few values that looking into it holds at once, and what visit pushes.
    luaL_checkstack(L, 16, "walk");
    while (m_listed > 0) {
        if (!LongWork::Step()) return false;
        // The place is left as it is: the next Add writes over it.
        lua_rawgeti(L, m_list, m_listed--);
        const int object = lua_gettop(L);
        if (!LookInto(object)) return false;
        if (visit) visit(context, L, object);
        lua_settop(L, object - 1);
    }
    return true;
}

bool LUAReach::LookInto(int object) {
    lua_State* L = m_L;
    switch (lua_type(L, object)) {
    case LUA_TTABLE:
        return LookIntoTable(object);
    case LUA_TFUNCTION:
        lua_getfenv(L, object);
        if (!AddTopAndPop()) return false;
        for (int n = 1; lua_getupvalue(L, object, n); ++n)
            if (!AddTopAndPop()) return false;
        return true;
    case LUA_TUSERDATA:
        if (lua_getmetatable(L, object) && !AddTopAndPop()) return false;
        lua_getfenv(L, object);
        return AddTopAndPop();
    default:
        return LookIntoThread(object);
    }
}

bool LUAReach::LookIntoTable(int table) {
    lua_State* L = m_L;
    bool weakKeys = false, weakValues = false;
    if (lua_getmetatable(L, table)) {
        ReadMode(L, weakKeys, weakValues);
        if (!AddTopAndPop()) return false;
    }
    if (weakKeys && weakValues) return true;
    lua_pushnil(L);
    while (lua_next(L, table)) {
        if ((!weakValues && !Add(-1)) || (!weakKeys && !Add(-2)) || !LongWork::Step()) {
            lua_pop(L, 2);
            return false;
        }
        lua_pop(L, 1);
    }
    return true;
}

bool LUAReach::LookIntoThread(int thread) {
    lua_State* L = m_L;
    lua_State* co = lua_tothread(L, thread);
    lua_getfenv(L, thread);
    if (!AddTopAndPop()) return false;
    // Each value goes onto co's stack first (the API reads a thread's frames onto that thread), then onto L's.
    auto fromThread = [&]() {
        if (co != L) lua_xmove(co, L, 1);
        return AddTopAndPop() && LongWork::Step();
    };
    lua_Debug frame;
    int level = 0;
    for (; lua_getstack(co, level, &frame); ++level) {
        if (co != L && !lua_checkstack(co, 2)) return false;
        if (!lua_getinfo(co, "f", &frame) || !fromThread()) return false;
        for (int n = 1;; ++n) {
            if (co != L && !lua_checkstack(co, 1)) return false;
            if (!lua_getlocal(co, &frame, n)) break;
            if (!fromThread()) return false;
        }
    }
    if (level > 0 || co == L) return true;
    // No call: a coroutine that has not run (its function) or that ended (what it left).
    const int count = lua_gettop(co);
    for (int i = 1; i <= count; ++i) {
        if (!lua_checkstack(co, 1)) return false;
        lua_pushvalue(co, i);
        if (!fromThread()) return false;
    }
    return true;
}

}  // namespace EngineCore
