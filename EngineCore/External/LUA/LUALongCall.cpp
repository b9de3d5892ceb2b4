#include "EngineCore/External/LUA/LUALongCall.h"

#include "EngineCore/External/LUA/LUACollectorState.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cstring>

namespace EngineCore {
namespace LUALongCall {

void GiveHookItsTurn(lua_State* L) {
    // Another thread may set or clear the hook at any moment (lua_sethook is made for that): what is read
    // here is one of its states, and a hook read just before it was cleared does nothing more than a look.
    const lua_Hook hook = lua_gethook(L);
    if (!hook || !(lua_gethookmask(L) & LUA_MASKCOUNT)) return;
    lua_Debug frame;
    if (!lua_getstack(L, 0, &frame)) return;
    frame.event = LUA_HOOKCOUNT;
    // The room Lua keeps for a hook.
    luaL_checkstack(L, LUA_MINSTACK, "hook");
    hook(L, &frame);
}

namespace {

int TurnBody(lua_State* L) {
    GiveHookItsTurn(L);
    return 0;
}

}  // namespace

bool GiveHookItsTurnProtected(lua_State* L) {
    if (!lua_gethook(L) || !(lua_gethookmask(L) & LUA_MASKCOUNT)) return true;
    if (lua_cpcall(L, TurnBody, nullptr) == 0) return true;
    lua_pop(L, 1);
    return false;
}

namespace {

bool LookThroughTheHook(void* L) { return GiveHookItsTurnProtected(static_cast<lua_State*>(L)); }

}  // namespace

Turns::Turns(lua_State* L) : LongWork::Turns(LookThroughTheHook, L) {}

void Collect(lua_State* L, bool (*turn)(lua_State* L)) {
    if (lua_gc(L, LUA_GCCOUNT, 0) <= kCollectedAtOnce / 1024) {
        lua_gc(L, LUA_GCCOLLECT, 0);
        return;
    }
    // Kilobytes of the collector's work between two turns.
    constexpr int kPiece = 256;
    // Lua 5.1's full collection ends the cycle under way without marking more, then makes a whole cycle: from
    // the pause that is the whole cycle alone (one more would find what the first let go: the value of a dead
    // weak key, what only a finalized proxy held). A cycle that has begun to mark cannot be left here: it ends,
    // and then a whole cycle finds what it marked before it died.
    const int cycles = LUACollectorState::PhaseOf(L) == LUACollectorState::Phase::kPaused ? 1 : 2;
    for (int ended = 0; ended < cycles;) {
        if (!turn(L)) return;
        if (lua_gc(L, LUA_GCSTEP, kPiece)) ++ended;
    }
}

const char* FindPlain(Steps& steps, const char* s1, size_t l1, const char* s2, size_t l2) {
    if (l2 == 0) return s1;  // the empty text is everywhere
    if (l2 > l1) return nullptr;
    l2--;  // the first byte is found by memchr
    l1 -= l2;
    const char* init;
    while (l1 > 0 && (init = static_cast<const char*>(std::memchr(s1, *s2, l1))) != nullptr) {
        init++;
        steps.TakeBytes(l2 + kBytesPerStep);
        if (std::memcmp(init, s2 + 1, l2) == 0) return init - 1;
        l1 -= static_cast<size_t>(init - s1);
        s1 = init;
    }
    return nullptr;
}

}  // namespace LUALongCall
}  // namespace EngineCore
