#pragma once
// A C function that Lua calls and whose work grows with its arguments (a pattern match, a text built of many
// copies) gives the hook of the thread that runs it its turn every so often, as the instructions of a Lua
// function would: Lua calls no hook while a C function runs, and the script watchdog reaches a script only
// through its thread's hook (its looks, the warning, the limits' question, a stop). The hook may raise an
// error, so a caller keeps no local with a destructor alive across a step.

#include <cstdint>

struct lua_State;

namespace EngineCore {
namespace LUALongCall {

/// Steps of work between two turns of the hook: about as long as the thousand instructions between two
/// looks of the watchdog's count hook.
constexpr int32_t kStepsBetweenTurns = 4096;
/// Bytes copied that count as one step.
constexpr uint32_t kBytesPerStep = 64;

/// Calls the count hook set on L, when there is one, as Lua calls it between two instructions.
void GiveHookItsTurn(lua_State* L);
/// GiveHookItsTurn inside a protected call, for work that an error must not unwind (C++ code with destructors
/// of its own): false when the hook raised an error (a stop), after which the caller ends its work, and the
/// stop reaches the script at its next instruction.
bool GiveHookItsTurnProtected(lua_State* L);

/// The steps of one long call: every kStepsBetweenTurns of them the hook of L gets its turn.
struct Steps {
    lua_State* L;
    int32_t left = kStepsBetweenTurns;

    explicit Steps(lua_State* state) : L(state) {}
    /// count more steps done.
    void Take(int32_t count = 1) {
        if ((left -= count) <= 0) Turn();
    }
    /// A copy of bytes bytes done.
    void TakeBytes(uint64_t bytes) {
        const uint64_t steps = bytes / kBytesPerStep;
        Take(steps >= static_cast<uint64_t>(kStepsBetweenTurns) ? kStepsBetweenTurns : static_cast<int32_t>(steps));
    }
    /// The hook's turn now.
    void Turn() {
        left = kStepsBetweenTurns;
        GiveHookItsTurn(L);
    }
};

}  // namespace LUALongCall
}  // namespace EngineCore
