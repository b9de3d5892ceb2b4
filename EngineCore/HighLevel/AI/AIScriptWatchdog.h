#pragma once
// Keeps the player in the user's hands while scripts run. A stop asked while Lua runs (a signal, the
// closed window, the host's own question) interrupts the running script: every Lua state the hosts
// registered gets a hook that raises an error at its next instruction, call or return, so the handler
// unwinds into the engine's protected call, which reports it, and the engine goes on to its shutdown. The
// watchdog thread looks in on the states a few times a second by setting a count hook: the hook, run by
// the main thread inside the script, tells a handler that has run for more than the warning time without
// returning (one warning, naming its model and function), and asks the host's stop question while a
// script keeps running, so a window can still be closed. Nothing is set on a Lua state until the
// watchdog or a stop sets it: a script that returns costs nothing more.
//
// Lua calls no hook while a C function runs: the C functions whose work grows with their arguments (pattern
// matching, compiling a chunk, splitting a text, parsing a document) give the hook its turns themselves as
// they go (LUALongCall), so that a look, the warning, the question and a stop reach a script inside them.
//
// Lua keeps a hook per thread: a coroutine runs with its own. Every resume of a coroutine therefore goes
// through Resume, which makes the coroutine the thread its state runs while it runs (the looks and a stop
// set their hooks on it as well as on the state) and hands it the hook of the thread that resumes it.
//
// The kernel creates the watchdog thread in Init and stops it in Shutdown; the Lua hosts register their
// states. RequestStop is async-signal-safe.

#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>
#include <cstdint>

struct lua_State;
struct lua_Debug;

namespace EngineCore {

class AIScriptWatchdog : public Thread {
public:
    /// Seconds a handler runs without returning before it is named in a warning.
    static constexpr float kDefaultWarningSeconds = 5.0f;
    /// Milliseconds between two looks of the watchdog.
    static constexpr uint32_t kDefaultPeriodMilliseconds = 250;
    /// Seconds a script runs before the host's stop question is asked from inside it.
    static constexpr float kPollAfterSeconds = 0.5f;
    /// Most Lua states watched at once.
    static constexpr uint32_t kMaxStates = 16;

    /// Asked on the main thread from inside a script that has run for kPollAfterSeconds (every 20 ms at
    /// most while it goes on), with the seconds the handler has run without returning (so that a host can
    /// stop a handler that holds its run past a limit); true asks the stop.
    using StopQuestion = bool (*)(double runningSeconds);

    /// Asks every registered state to stop running script: the state that runs Lua now is interrupted at
    /// once, and every later call into Lua is interrupted until ClearStop. Async-signal-safe; any thread.
    static void RequestStop();
    /// Whether a stop was asked and not cleared.
    static bool IsStopRequested();
    /// Main thread, outside Lua: scripts run again (the hooks come off).
    static void ClearStop();
    /// Sets the host's stop question (null: none).
    static void SetStopQuestion(StopQuestion question);
    static StopQuestion GetStopQuestion();
    /// The warning time, in seconds (any thread).
    static void SetWarningSeconds(float seconds);
    static float GetWarningSeconds();

    /// The host's hook, which every watched state gets; it runs on the main thread inside the script.
    using Hook = void (*)(lua_State* L, lua_Debug* frame);
    /// Registers a Lua state with the counter of the host's calls into Lua in progress, read by the
    /// stop, and the host's hook (main thread); false when kMaxStates are watched already.
    static bool Watch(lua_State* L, const uint32_t* entryDepth, Hook hook);
    /// Takes the state itself out before it is closed (main thread): waits until no signal handler or
    /// watchdog look still holds it. The coroutines that its finalizers resume while it closes are still
    /// reached, until Forget.
    static void Unwatch(lua_State* L);
    /// Forgets L once lua_close has closed it (main thread; L is only compared).
    static void Forget(lua_State* L);
    /// A look of the host's own at the state of L (main thread, also inside an allocation): the hook runs at
    /// the next instruction of the thread the state runs, as at a look of the watchdog.
    static void LookInto(lua_State* L);
    /// For the hook: what the stop sets on L, an error at its next instruction, call or return.
    static void SetStopHook(lua_State* L);
    /// The host's watch of a script that runs inside the engine's work (main thread, runs no script code):
    /// its warning and its stop question, with the time the script has run; true when it must stop.
    using ScriptWatch = bool (*)(lua_State* L);
    static void SetScriptWatch(ScriptWatch watch);
    /// The state whose script code runs now (main thread; null when none does), as the host sets it around
    /// that code; answers the one before. While a script runs, the looks of an engine work that it called,
    /// or that called it, ask the script's watch, not the work's own question: the script's call is watched
    /// as ever, its warning before its stop, whichever of them looks first.
    static lua_State* SetRunningScript(lua_State* L);
    static lua_State* GetRunningScript();
    /// The turns of the engine's own work over what scripts made or queued, which runs outside any one script
    /// (the events of a frame, a collection and the finalizers it runs, the close of a Lua state): a look ends
    /// the work once a stop was asked, and once the outermost such work has run kPollAfterSeconds it asks the
    /// host's stop question (every 20 ms at most) with the seconds that work has run, asking the stop when the
    /// host says so. The scripts such work calls are each watched as ever: while one runs, a look asks its
    /// watch instead (SetRunningScript). Main thread.
    class Work : public LongWork::Turns {
    public:
        Work();
        ~Work();
    };

    /// lua_resume (co, argCount) for L, a thread of the same state, which resumes it (main thread): while it
    /// runs, co is the thread of its state that the looks and a stop reach, and it starts with L's hook (the
    /// stop's when a stop was asked). L gets the stop's hook back when a stop came meanwhile.
    static int Resume(lua_State* L, lua_State* co, int argCount);

    AIScriptWatchdog() = default;
    /// Stops the thread.
    ~AIScriptWatchdog() override;
    /// Starts looking every periodMilliseconds (at least 1); a running watchdog takes the new period at
    /// once. False when the thread cannot start.
    bool Start(uint32_t periodMilliseconds = kDefaultPeriodMilliseconds);
    /// Stops the thread and waits for it.
    void Stop();

    uint32_t Run() override;

private:
    // Sets the count hook on every watched state.
    static void LookIn();

    std::atomic<bool> m_stop{false};
    std::atomic<uint32_t> m_period{kDefaultPeriodMilliseconds};
};

}  // namespace EngineCore
