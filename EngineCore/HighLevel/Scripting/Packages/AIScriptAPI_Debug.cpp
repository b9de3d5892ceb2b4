/*
 * Gives scripts two calls: one pushes the allocator's byte count as a Lua number, the other takes
 * its arguments and draws nothing.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Debug.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// Accepts its arguments and draws nothing: this system has no debug drawing.
int DrawLine(lua_State*) { return 0; }

int GetTotalMemoryUsed(lua_State* L) {
    lua_pushnumber(L, Memory::GetAllocatedBytes());
    return 1;
}

const ScriptAPIPackage::Function s_functions[] = {
    {"drawLine", ScriptPackage::Guarded<DrawLine>, "", "x1, y1, z1, x2, y2, z2, r, g, b, a", "", 0},
    {"getTotalMemoryUsed", ScriptPackage::Guarded<GetTotalMemoryUsed>, "nBytes", "", "", 0},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// The 2 counts the rows before the null row, so a row added to s_functions needs a higher count
// here too.
AIScriptAPI_Debug::AIScriptAPI_Debug() : ScriptPackage("debug", s_functions, 2, nullptr, 0) {}

AIScriptAPI_Debug& AIScriptAPI_Debug::GetInstance() {
    static AIScriptAPI_Debug instance;
    return instance;
}

}  // namespace EngineCore
