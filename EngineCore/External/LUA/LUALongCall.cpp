#include "EngineCore/External/LUA/LUALongCall.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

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

}  // namespace LUALongCall
}  // namespace EngineCore
