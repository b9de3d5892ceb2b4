#pragma once
// Lua 5.1's collector marks every full userdata that it finds unreachable as finalized (those with a __gc
// before it calls their finalizers, the others so as to pass them by next time), and from then on takes the
// userdata out of the values of every weak table at each collection (weak-keyed ones' too, their list part
// aside), also while it is reachable again: one that a finalizer kept, or that only what a finalizer reached
// held. Lua 5.0 took a userdata out of a weak table only when nothing reached it, and only where values were
// weak. Lua 5.1's C API cannot clear that mark: this reads and clears it in the header
// that Lua 5.1 keeps before the block of a full userdata (lobject.h's Udata: the next object, the type, the
// marks, the metatable, the environment and the length, aligned as LUAI_USER_ALIGNMENT_T), once a check on a
// userdata of its own found the header where it looks. Where it does not, nothing is read or cleared, and
// userdata keep 5.1's mark (a line says so, once).

struct lua_State;

namespace EngineCore {
namespace LUAFinalizedMark {

/// Checks on a userdata made on L that the header lies where this reads it; the answer holds for the process
/// (every state runs the same library). Before any other call; allocates (a Lua memory error may be raised).
void Check(lua_State* L);
/// Whether Lua 5.1 marked the full userdata at index finalized (false for any other value, or when the header
/// is not known).
bool IsSet(lua_State* L, int index);
/// Clears the mark of the full userdata at index: the collector finds it again once it is unreachable (and
/// calls the __gc of its metatable then, if it has one). Nothing for another value.
void Clear(lua_State* L, int index);

}  // namespace LUAFinalizedMark
}  // namespace EngineCore
