#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"

#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <lua5.1/lua.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace EngineCore {

namespace {

// The count of the hook that a look sets: the hook runs at the next instruction (or at the next turn that a
// long C function gives it, LUALongCall), so that a loop of C calls that each take long meets the look as soon
// as one returns. The hook then clears itself or sets its own count.
constexpr int kLookCount = 1;

// What the hook of a stop runs at: every call, return and instruction.
constexpr int kStopMask = LUA_MASKCALL | LUA_MASKRET | LUA_MASKCOUNT;

// Plain atomics only: a signal handler reads them (they are lock-free on every target of the player).
struct WatchedState {
    std::atomic<lua_State*> state{nullptr};
    std::atomic<const uint32_t*> entryDepth{nullptr};
    // What every thread of the state shares (its registry), by which a coroutine finds its state's entry.
    std::atomic<const void*> shared{nullptr};
    // The coroutine that runs now, null when the state's own thread runs its Lua.
    std::atomic<lua_State*> running{nullptr};
    // The state is being closed: only its running coroutine is reached.
    std::atomic<bool> closing{false};
};
WatchedState g_states[AIScriptWatchdog::kMaxStates];
// Signal handlers and watchdog looks holding a state now: Unwatch waits until none does.
std::atomic<uint32_t> g_holders{0};
std::atomic<bool> g_stop{false};
std::atomic<AIScriptWatchdog::Hook> g_hook{nullptr};
std::atomic<AIScriptWatchdog::StopQuestion> g_question{nullptr};
std::atomic<float> g_warningSeconds{AIScriptWatchdog::kDefaultWarningSeconds};
// Main thread only: the host's watch of a running script, and the state whose script code runs now.
AIScriptWatchdog::ScriptWatch g_scriptWatch = nullptr;
lua_State* g_runningScript = nullptr;

// The watchdog's sleep: real time (never the engine's replaceable clock), cut short by Stop.
std::mutex g_sleepMutex;
std::condition_variable g_sleepWake;

const void* SharedPart(lua_State* L) { return lua_topointer(L, LUA_REGISTRYINDEX); }

WatchedState* FindWatched(const void* shared) {
    for (WatchedState& watched : g_states)
        if (watched.shared.load() == shared) return &watched;
    return nullptr;
}

// Until none holds a state it read: what it read may go once this returns.
void WaitForHolders() {
    while (g_holders.load() != 0) std::this_thread::yield();
}

// The engine's work that runs now (main thread only): how deep Works nest, when the outermost began and when
// the host's question was asked last.
uint32_t g_workDepth = 0;
uint64_t g_workSince = 0;
uint64_t g_workQuestion = 0;
// The shortest time between two questions of a work.
constexpr double kWorkQuestionSeconds = 0.02;

bool LookInOnTheStop(void*) {
    if (AIScriptWatchdog::IsStopRequested()) return false;
    // A script runs inside this work: its watch asks, with the time it has run.
    if (g_runningScript && g_scriptWatch) return !g_scriptWatch(g_runningScript);
    const AIScriptWatchdog::StopQuestion question = AIScriptWatchdog::GetStopQuestion();
    if (!question) return true;
    const double seconds = SystemClock::SecondsSince(g_workSince);
    if (seconds < AIScriptWatchdog::kPollAfterSeconds || SystemClock::SecondsSince(g_workQuestion) < kWorkQuestionSeconds)
        return true;
    g_workQuestion = SystemClock::GetTicks();
    if (!question(seconds)) return true;
    AIScriptWatchdog::RequestStop();
    return false;
}

}  // namespace

void AIScriptWatchdog::RequestStop() {
    g_stop.store(true);
    const Hook hook = g_hook.load();
    if (!hook) return;
    g_holders.fetch_add(1);
    for (WatchedState& watched : g_states) {
        lua_State* L = watched.state.load();
        const uint32_t* depth = watched.entryDepth.load();
        // A state that runs no Lua now is left alone: its next call meets the stop through the watchdog,
        // or never comes because the engine stops first.
        if (L && depth && !watched.closing.load() && __atomic_load_n(depth, __ATOMIC_RELAXED) > 0)
            lua_sethook(L, hook, kStopMask, 1);
        if (lua_State* co = watched.running.load()) lua_sethook(co, hook, kStopMask, 1);
    }
    g_holders.fetch_sub(1);
}

bool AIScriptWatchdog::IsStopRequested() { return g_stop.load(std::memory_order_relaxed); }

void AIScriptWatchdog::ClearStop() {
    g_stop.store(false);
    for (WatchedState& watched : g_states)
        if (lua_State* L = watched.state.load(); L && !watched.closing.load()) lua_sethook(L, nullptr, 0, 0);
}

void AIScriptWatchdog::SetStopQuestion(StopQuestion question) { g_question.store(question); }
AIScriptWatchdog::StopQuestion AIScriptWatchdog::GetStopQuestion() { return g_question.load(std::memory_order_relaxed); }

void AIScriptWatchdog::SetWarningSeconds(float seconds) { g_warningSeconds.store(seconds); }
float AIScriptWatchdog::GetWarningSeconds() { return g_warningSeconds.load(std::memory_order_relaxed); }

bool AIScriptWatchdog::Watch(lua_State* L, const uint32_t* entryDepth, Hook hook) {
    g_hook.store(hook);
    for (WatchedState& watched : g_states) {
        lua_State* none = nullptr;
        if (!watched.state.compare_exchange_strong(none, L)) continue;
        watched.closing.store(false);
        watched.running.store(nullptr);
        watched.entryDepth.store(entryDepth);
        watched.shared.store(SharedPart(L));
        return true;
    }
    return false;
}

void AIScriptWatchdog::Unwatch(lua_State* L) {
    if (!L) return;
    for (WatchedState& watched : g_states)
        if (watched.state.load() == L) watched.closing.store(true);
    // A holder that read the state before it went is done with it once the count falls to 0.
    WaitForHolders();
}

void AIScriptWatchdog::Forget(lua_State* L) {
    if (!L) return;
    for (WatchedState& watched : g_states) {
        if (watched.state.load() != L) continue;
        watched.shared.store(nullptr);
        watched.running.store(nullptr);
        watched.entryDepth.store(nullptr);
        watched.state.store(nullptr);
    }
    WaitForHolders();
}

void AIScriptWatchdog::SetScriptWatch(ScriptWatch watch) { g_scriptWatch = watch; }

lua_State* AIScriptWatchdog::SetRunningScript(lua_State* L) {
    lua_State* const before = g_runningScript;
    g_runningScript = L;
    return before;
}

lua_State* AIScriptWatchdog::GetRunningScript() { return g_runningScript; }

void AIScriptWatchdog::SetStopHook(lua_State* L) {
    if (const Hook hook = g_hook.load(std::memory_order_relaxed))
        lua_sethook(L, hook, kStopMask, 1);
}

AIScriptWatchdog::Work::Work() : LongWork::Turns(LookInOnTheStop, nullptr) {
    if (g_workDepth++ == 0) g_workSince = g_workQuestion = SystemClock::GetTicks();
}

AIScriptWatchdog::Work::~Work() { --g_workDepth; }

int AIScriptWatchdog::Resume(lua_State* L, lua_State* co, int argCount) {
    // A hook that the coroutine kept from an earlier run goes; a look in progress goes on in it.
    lua_sethook(co, lua_gethook(L), lua_gethookmask(L), lua_gethookcount(L));
    if (IsStopRequested()) SetStopHook(co);
    WatchedState* watched = FindWatched(SharedPart(L));
    if (!watched) return lua_resume(co, argCount);
    lua_State* const resumer = watched->running.exchange(co);
    // lua_resume never raises: what ran before is given back on every way out.
    const int status = lua_resume(co, argCount);
    watched->running.store(resumer);
    WaitForHolders();
    if (IsStopRequested()) SetStopHook(L);
    return status;
}

namespace {

// Sets the look's hook on L. A look never narrows the hook of a stop (calls and returns too, so that a pcall
// or an xpcall that caught the stop's error raises it again as it returns): one asked for while the look set
// its own is set again after it.
void Look(AIScriptWatchdog::Hook hook, lua_State* L) {
    if (!g_stop.load()) lua_sethook(L, hook, LUA_MASKCOUNT, kLookCount);
    if (g_stop.load()) lua_sethook(L, hook, kStopMask, 1);
}

}  // namespace

void AIScriptWatchdog::LookIn() {
    const Hook hook = g_hook.load();
    if (!hook) return;
    g_holders.fetch_add(1);
    for (WatchedState& watched : g_states) {
        if (lua_State* L = watched.state.load(); L && !watched.closing.load()) Look(hook, L);
        if (lua_State* co = watched.running.load()) Look(hook, co);
    }
    g_holders.fetch_sub(1);
}

void AIScriptWatchdog::LookInto(lua_State* L) {
    const Hook hook = g_hook.load();
    WatchedState* watched = hook ? FindWatched(SharedPart(L)) : nullptr;
    if (!watched) return;
    if (lua_State* state = watched->state.load(); state && !watched->closing.load()) Look(hook, state);
    if (lua_State* co = watched->running.load()) Look(hook, co);
}

AIScriptWatchdog::~AIScriptWatchdog() { Stop(); }

bool AIScriptWatchdog::Start(uint32_t periodMilliseconds) {
    if (IsRunning()) {
        // The running thread wakes up and takes the new period.
        {
            std::lock_guard<std::mutex> lock(g_sleepMutex);
            m_period.store(periodMilliseconds ? periodMilliseconds : 1);
        }
        g_sleepWake.notify_all();
        return true;
    }
    m_period.store(periodMilliseconds ? periodMilliseconds : 1);
    m_stop.store(false);
    // Without it no stop or limit could reach a script that never returns: a run the system refuses it ends.
    return Thread::Start("the script watchdog", WithoutThread::kEndTheRun);
}

void AIScriptWatchdog::Stop() {
    {
        std::lock_guard<std::mutex> lock(g_sleepMutex);
        m_stop.store(true);
    }
    g_sleepWake.notify_all();
    WaitWhileRunning(1000);
}

uint32_t AIScriptWatchdog::Run() {
    std::unique_lock<std::mutex> lock(g_sleepMutex);
    // Stop and Start change what is read here under the lock, then wake the wait; an early wake only looks
    // in early.
    while (!m_stop.load()) {
        g_sleepWake.wait_for(lock, std::chrono::milliseconds(m_period.load()));
        if (m_stop.load()) break;
        LookIn();
    }
    return 0;
}

}  // namespace EngineCore
