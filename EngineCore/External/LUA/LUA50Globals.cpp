/*
 * Looks globals up through the running thread's environment, leaving exactly one new value on the
 * stack.
 */
#include "EngineCore/External/LUA/LUA50Globals.h"

#include <lua5.1/lua.h>

namespace EngineCore {
namespace LUA50Globals {

void PushThreadGlobals(lua_State* L) {
    lua_pushthread(L);
    lua_getfenv(L, -1);
    lua_remove(L, -2);
}

void PushGlobalNext(lua_State* L) {
    PushThreadGlobals(L);
    lua_pushliteral(L, "next");
    lua_rawget(L, -2);
    // rawget replaced the key with its value, nil if absent, so the table is at -2.
    lua_remove(L, -2);
}

}  // namespace LUA50Globals
}  // namespace EngineCore
