/*
 * Gets a Lua expression's text by having the host store it in a global, then reading that global
 * back.
 */
#include "ScriptTesting.h"

#include <lua5.1/lua.h>

namespace TestSupport {

std::string Evaluate(EngineCore::AIScriptHost& host, const std::string& expression) {
    lua_State* L = host.GetLuaState();
    if (!L || !host.RunText(("__evaluated = tostring(" + expression + ")").c_str())) return "<error>";
    lua_pushliteral(L, "__evaluated");
    lua_rawget(L, LUA_GLOBALSINDEX);
    const char* text = lua_tostring(L, -1);
    // Copied before the pop, since Lua may then free the string.
    std::string result = text ? text : "<error>";
    lua_pop(L, 1);
    return result;
}

}  // namespace TestSupport
