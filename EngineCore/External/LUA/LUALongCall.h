#pragma once
// A C function that Lua calls and whose work grows with its arguments (a pattern match, a text built of many
// copies) gives the hook of the thread that runs it its turn every so often, as the instructions of a Lua
// function would: Lua calls no hook while a C function runs, and the script watchdog reaches a script only
// through its thread's hook (its looks, the warning, the limits' question, a stop). The hook may raise an
// error, so a caller of Steps keeps no local with a destructor alive across a step. Work that cannot be
// unwound (engine code with destructors of its own, however deep) opens Turns instead and counts its steps
// with LongWork::Step, which ends the work when the hook raised.

#include "EngineCore/LowLevel/Core/LongWork.h"

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace EngineCore {
namespace LUALongCall {

/// Steps of work between two turns of the hook: about as long as the thousand instructions between two
/// looks of the watchdog's count hook.
constexpr int32_t kStepsBetweenTurns = LongWork::kStepsBetweenLooks;
/// Bytes copied or compared that count as one step.
constexpr uint32_t kBytesPerStep = LongWork::kBytesPerStep;

/// Calls the count hook set on L, when there is one, as Lua calls it between two instructions.
void GiveHookItsTurn(lua_State* L);
/// GiveHookItsTurn inside a protected call, for work that an error must not unwind (C++ code with destructors
/// of its own): false when the hook raised an error (a stop), after which the caller ends its work, and the
/// stop reaches the script at its next instruction.
bool GiveHookItsTurnProtected(lua_State* L);

/// The turns of work that a C function of L runs and that an error must not unwind: each look gives L's hook
/// its turn, protected (GiveHookItsTurnProtected), and a hook that raised (a stop) ends the work; the stop
/// reaches the script at its next instruction. Open only around the work: nothing in its scope may raise.
class Turns : public LongWork::Turns {
public:
    explicit Turns(lua_State* L);
};

/// The steps of one long call: the hook of L gets its turn at the pace of LongWork::Pace (every
/// kStepsBetweenTurns steps, or sooner when they are slow).
struct Steps {
    lua_State* L;
    LongWork::Pace pace;
    explicit Steps(lua_State* state) : L(state) {}
    /// count more steps done.
    void Take(int32_t count = 1) {
        if (pace.Take(count)) GiveHookItsTurn(L);
    }
    /// A copy of bytes bytes done.
    void TakeBytes(uint64_t bytes) {
        const uint64_t steps = bytes / kBytesPerStep;
        Take(steps >= static_cast<uint64_t>(kStepsBetweenTurns) ? kStepsBetweenTurns : static_cast<int32_t>(steps));
    }
    /// The hook's turn now.
    void Turn() {
        pace.Restart();
        GiveHookItsTurn(L);
    }
};

/// Heap of a Lua state, in bytes, up to which a full collection is made at once: larger ones go in pieces.
constexpr int kCollectedAtOnce = 16 * 1024 * 1024;

/// A full collection of L's state, as lua_gc (L, LUA_GCCOLLECT, 0) makes it. A heap larger than
/// kCollectedAtOnce is collected a piece at a time (the cycle in progress ended, if there is one, then a whole
/// cycle: LUACollectorState), with
/// turn (L) between two pieces: one that answers false ends the collection there, and what it left is
/// collected later. turn may raise an error (the state is whole between two pieces).
void Collect(lua_State* L, bool (*turn)(lua_State* L));

/// Lua 5.0's plain search: the first place of s2 (l2 bytes, zeros included) in s1 (l1 bytes), or null. It
/// compares s2 at every place that starts with its first byte, which for a long s2 takes long: each comparison
/// counts its bytes among the steps (a step at least).
const char* FindPlain(Steps& steps, const char* s1, size_t l1, const char* s2, size_t l2);

}  // namespace LUALongCall
}  // namespace EngineCore
