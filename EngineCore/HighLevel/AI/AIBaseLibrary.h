#pragma once
// The base library of a game's Lua state: Lua 5.1's (with `coroutine`), closed to what lies outside the
// game and given back the behaviour Lua 5.0 scripts rely on where 5.1 changed it. Opened by the Lua host in
// every new state, before the script API is registered.
//
// Removed: `dofile` and `loadfile`. `load` and `loadstring` compile source text only and answer nil and
// "binary chunks are refused" for byte code; they hand the compiler a small piece at a time, giving the
// running thread's hook its turn at each (LUALongCall). As in Lua 5.0: `ipairs` answers the global `ipairs`
// and steps from the control value as it is, `unpack` takes one table and the length from a
// field n that converts to a non-negative number (else it counts up to the first nil), `pairs` returns the
// global `next`, `getfenv` answers an environment's own field __fenv for it and `setfenv` refuses to replace
// such an environment and returns nothing, `assert` returns its first argument only, `error` needs a value,
// `collectgarbage` takes a number (a threshold in kilobytes, none meaning 0: at or below the memory in use it
// collects at once; above it, 5.1's incremental collector keeps its own pace; anything else but 5.1's option
// names is refused as 5.0 refuses it) and returns nothing, and
// `coroutine.status` answers "suspended" for a coroutine that resumed another. Integer arguments (a level,
// a base, a threshold) and unpack's n convert to an int as Lua 5.0 does on a PC (LUA50Integers); a level
// whose integer part is 0 but which is not 0 names no Lua function (only 0 itself is the thread's globals).
// What 5.0 placed in a C function's 2048 stack slots stays within them: `unpack` gives at most 2047 items
// (fewer beside more arguments), and `coroutine.resume` and the functions of `coroutine.wrap` refuse more
// arguments or results than 5.0 moved ("too many arguments to resume", "too many results to resume").
//
// The script watchdog (AIScriptWatchdog) reaches every way a script runs. Coroutines are resumed through it.
// Lua runs a finalizer, and an error handler called for an error that a hook raised, with the hooks of its
// thread off: `newproxy`, the only maker of finalizers, keeps a proxy's metatable to itself and gives scripts
// a front table that reads and writes its fields (raw access to the front sees none of them, getmetatable of
// the front is false, and `setmetatable` given the front sets the proxy's metatable itself), so that a
// finalizer runs as a coroutine of its own; and a stop of the watchdog
// replaces the handlers of the `xpcall`s running (SkipErrorHandlers), which it would never reach.
//
// A collection that a script or the engine asks (collectgarbage, the engine's own at the end of every frame,
// Collect) is one collection of Lua 5.0's, whatever the heap's size: its finalizers run after it, the proxy
// made last first, in the thread that asked it, with that thread's globals, and weak tables beside the proxies
// it found are as Lua 5.0 left them: what only those proxies reach is out of weak-valued tables before their
// finalizers run, and a userdata that a finalizer keeps stays in weak tables while it is reachable (Lua 5.1
// keeps the one and drops the other: see the library's "Weak tables beside them"); a proxy whose finalizer is
// still to run is no root, and the value of a dead weak key counts as reached in the collection that took its
// entry out. A collection that Lua 5.1
// makes by itself and that finds proxies is made whole by one of these at the next instruction of Lua code,
// whose finalizers then run. A finalizer never runs inside a C
// function (a script function of the engine, the library's own): Lua collects at any allocation, also while
// such a function holds bytes of the engine it is pushing or objects it has read, which a finalizer could
// change or free under it. One that comes due there waits until the function has returned, and runs at the
// next instruction of Lua code (RunWaitingInLua, from the host's hook), at the next collection or before the
// state closes. An error a finalizer raises is told once ("LUA Error ! In a finalizer : message") and goes no
// further: raised out of Lua's run of a finalizer it would leave the collector idle until memory doubled.
//
// `print` writes what Lua 5.0's writes (tostring of each argument, tabs between, each argument on the line as
// soon as it has its text), but hands each line whole, once a print ends it, to the host's print output,
// which the application shell points at its console, so that a script's lines and the player's own keep their
// order and never wait for an output nobody reads. Without one set (tests, tools) the line goes to the
// standard output through C stdio, as Lua's own print writes it.

struct lua_State;

namespace EngineCore {

namespace AIBaseLibrary {

/// Receives one line of a script's `print`, without its newline; the text is not kept past the call. Called
/// on the thread that runs the script.
using PrintOutput = void (*)(const char* line);

/// Opens the library into L's globals. Runs inside a protected call.
void Open(lua_State* L);
/// Sets where `print` writes its lines, for every state; null gives back the default, the standard output. A
/// line that no print ended (an argument's tostring failed) goes to the output it was written for first.
/// Main thread.
void SetPrintOutput(PrintOutput output);
/// A full collection of L's state, with the finalizers it runs and those that waited (newproxy above); a C
/// function for lua_call, or to call straight from a hook or from a C function that holds nothing of the
/// engine.
int Collect(lua_State* L);
/// Runs the finalizers that wait (newproxy above), as a C function for lua_call; before the state closes.
int RunWaitingFinalizers(lua_State* L);
/// For the host's hook on L: runs the finalizers that came due inside a C function or in a collection of Lua
/// 5.1's own, once L runs Lua code again (nothing at a hook's turn inside a C function), after the collection
/// that settles weak tables beside them where that is still to do. Asked for by a look
/// (AIScriptWatchdog::LookInto).
void RunWaitingInLua(lua_State* L);
/// Tells an error that a proxy's finalizer running on L raised (message: its text), once per text for the
/// game's Lua host: "LUA Error ! In a finalizer : message" (category Debug).
void ReportFinalizerError(lua_State* L, const char* message);
/// For the watchdog's hook on L, before it raises a stop: the handler of every `xpcall` running on L hands
/// the error on unchanged (the script's would run where no hook reaches it). Allocates nothing.
void SkipErrorHandlers(lua_State* L);

}  // namespace AIBaseLibrary

}  // namespace EngineCore
