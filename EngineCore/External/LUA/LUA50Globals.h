#pragma once
// The globals Lua 5.0's own C code used: the running thread's global table (5.1's C functions look in their
// own environment instead). The translated generic loops and the game's base library both find `next`
// there, as Lua 5.0's loop preparation and `pairs` did.

struct lua_State;

namespace EngineCore {
namespace LUA50Globals {

/// Pushes the running thread's global table.
void PushThreadGlobals(lua_State* L);
/// Pushes the field `next` of the running thread's global table, read raw: whatever a script stored there,
/// and no metamethod runs.
void PushGlobalNext(lua_State* L);

}  // namespace LUA50Globals
}  // namespace EngineCore
