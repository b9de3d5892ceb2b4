#pragma once
// Where Lua 5.1's incremental collector stands in its cycle, which its C API does not tell: a full collection
// made a piece at a time (LUALongCall::Collect) needs a whole cycle of its own, and one more only where a cycle
// is under way. This reads the phase from the state's global block (lstate.h's global_State, found through
// the thread's header), once a check on a state of its own found the block where it looks: the allocator and
// its data that lua_getallocf gives, and the byte count that lua_gc gives, at their places. Where it does not,
// the phase is not known.

struct lua_State;

namespace EngineCore {
namespace LUACollectorState {

enum class Phase {
    kUnknown,   // the block is not where this reads it
    kPaused,    // between two cycles: the next step starts a cycle
    kMarking,   // a cycle marks what is reachable
    kSweeping,  // a cycle has marked, and frees what it found unreachable or calls finalizers
};

/// Checks on L that the global block lies where this reads it; the answer holds for the process (every state
/// runs the same library). Before PhaseOf; collects L's garbage once.
void Check(lua_State* L);
/// The phase of L's collector.
Phase PhaseOf(lua_State* L);

}  // namespace LUACollectorState
}  // namespace EngineCore
