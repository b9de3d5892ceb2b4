/*
 * Reads the collector's phase directly from Lua's memory, through structs that mirror the
 * library's private layout. Check compares that view once with what the C API reports and keeps
 * the verdict in a process-wide flag. PhaseOf answers kUnknown until that verdict is positive.
 */
#include "EngineCore/External/LUA/LUACollectorState.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <lua5.1/lua.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace EngineCore {
namespace LUACollectorState {

namespace {

// Lua 5.1's global_State up to the byte count (lstate.h), and the head of its lua_State.
struct StringTable {
    void** hash;
    uint32_t used;
    int size;
};
struct Buffer {
    char* buffer;
    size_t length;
    size_t size;
};
// Fields that are not read still hold their place: dropping, reordering or resizing one would
// shift phase or total.
struct Global {
    StringTable strings;
    lua_Alloc allocator;
    void* allocatorData;
    unsigned char currentWhite;
    unsigned char phase;
    int sweptStrings;
    void* objects;
    void** swept;
    void* gray;
    void* grayAgain;
    void* weak;
    void* finalizable;
    Buffer buffer;
    size_t threshold;
    size_t total;
};
struct ThreadHead {
    void* next;
    unsigned char type;
    unsigned char marks;
    unsigned char status;
    void* top;
    void* base;
    Global* global;
};
// lgc.h's states.
constexpr unsigned char kPause = 0;
constexpr unsigned char kPropagate = 1;
constexpr unsigned char kFinalize = 4;
constexpr int kDebug = 1;

// 0 not checked, 1 known, -1 not where this looks.
std::atomic<int> g_known{0};

const Global* GlobalOf(lua_State* L) { return reinterpret_cast<const ThreadHead*>(L)->global; }

}  // namespace

void Check(lua_State* L) {
    if (g_known.load(std::memory_order_relaxed) != 0) return;
    // A full collection ends in the pause phase, which the last comparison below expects.
    lua_gc(L, LUA_GCCOLLECT, 0);
    const ThreadHead* head = reinterpret_cast<const ThreadHead*>(L);
    void* data = nullptr;
    const lua_Alloc allocator = lua_getallocf(L, &data);
    // Whole kilobytes plus the remainder give the exact count: 3 and 100 make 3 * 1024 + 100 =
    // 3172. Casting before the product keeps it out of int range.
    const size_t total = static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    // The order matters: type and status must match, and global be non-null, before && lets global
    // be followed.
    const bool known = head->type == LUA_TTHREAD && head->status == lua_status(L) && head->global &&
                       head->global->allocator == allocator && head->global->allocatorData == data &&
                       head->global->total == total && head->global->phase == kPause;
    g_known.store(known ? 1 : -1, std::memory_order_relaxed);
    if (!known)
        Log::Warning(kDebug, "Lua 5.1's collector is not laid out as the engine reads it: a collection of a large "
                             "heap makes two cycles of Lua 5.1's");
}

Phase PhaseOf(lua_State* L) {
    if (g_known.load(std::memory_order_relaxed) <= 0) return Phase::kUnknown;
    const unsigned char phase = GlobalOf(L)->phase;
    if (phase == kPause) return Phase::kPaused;
    if (phase == kPropagate) return Phase::kMarking;
    // Phases 2 and 3 count as sweeping along with kFinalize; 5 or more gives kUnknown.
    return phase <= kFinalize ? Phase::kSweeping : Phase::kUnknown;
}

}  // namespace LUACollectorState
}  // namespace EngineCore
