#pragma once
// Lua 5.1 leaves a coroutine that ended on an error as it stood when the error came: its calls stay, with the
// function and every slot of each, and the upvalues that functions made in it captured stay open on its
// stack, where the collector marks their values as long as the thread holds them. Lua 5.0 closed those
// upvalues when the coroutine died (the functions keep the values, shared as before) and went back to the
// thread's base, holding nothing. Lua 5.1's C API can do neither: this sets the thread's current call, base
// and top back to its base call's, in the thread's header (lstate.h's lua_State: the common header, the status,
// the top, the base, the global block, the current call, its saved instruction, the stack's last and first
// slots, the last and the base call; and ldo's CallInfo, whose first field is its base), and then has Lua close
// the upvalues as it does when a protected call fails, through a protected call from the base. It does so once
// a check on a thread of its own found the header where it looks; where it does not, nothing is changed (a
// line says so, once).

struct lua_State;

namespace EngineCore {
namespace LUADeadCoroutine {

/// Checks on a thread made on L that the header lies where this reads it (the answer holds for the process:
/// every state runs the same library), and gives L's registry what Drop uses. Before Drop; allocates (a Lua
/// memory error may be raised).
void Open(lua_State* L);
/// Makes co, a coroutine that ended on an error (lua_status neither 0 nor LUA_YIELD), what Lua 5.0 left of
/// one: every upvalue open on its stack is closed (each function that captured a slot keeps its value, shared
/// with the others that captured it), and it holds no call and no value; its hook is off. Allocates nothing.
/// False when the header is not known: co is left as it was.
bool Drop(lua_State* co);

}  // namespace LUADeadCoroutine
}  // namespace EngineCore
