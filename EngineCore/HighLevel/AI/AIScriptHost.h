#pragma once
// The Lua host of one game: one Lua state (on the Lua memory pools) in which the handlers of every AI
// model of the game run. It opens and rebuilds the state, registers the script API into it, carries out
// every call from the engine into Lua and owns the per-call handle table through which the script
// packages hand engine objects to Lua. The game creates it (memory tag 11) and destroys it.
//
// Every entry into Lua runs protected: a Lua error, a memory error or a script that breaks its globals
// answers false (or does nothing) and leaves the host usable; the panic handler is a last report only.
// Functions that Lua calls back keep no local with a destructor alive across a Lua error.
//
// Outside every entry the bottom of the Lua stack is the host's: it keeps there what the calls made at
// the outermost level push (the error handler, interned names). Code holding the state may empty the stack
// or leave values on it; the next call puts the host's values back and drops the others.
//
// The state's memory is bounded (kDefaultMemoryBound): its allocator counts what it holds into the host's
// budget (LUAMemoryWrapper::Budget), refuses a script's block past the bound and the engine's own past the
// bound and a reserve, and asks for a full collection (made by the watchdog's hook at the script's next
// instruction) as the state nears the bound or meets it. The host's bodies are the engine's work; the
// functions, chunks and texts they call are the script's.
//
// Calls nest: a handler may start another engine-to-Lua call (up to 16 deep). Each level has its own
// handle table, so a call's first handle is 1, and leaving a nested call gives the outer handler back its
// `this`, its instance and its handles. A level's table is emptied when its call begins and again when it
// ends, so nothing run between calls (a finalizer of the frame's collection) resolves a call's handles.
// While any table holds handles the host watches for destroyed things (ObjectWatch): the handles of a
// thing that is destroyed name nothing from then on, exactly as a number that was never given.

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/AI/HandleTable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable64.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstddef>
#include <cstdint>

struct lua_State;
struct lua_Debug;

namespace EngineCore {

class AIModel;
class AIModelInstance;
class AIVariable;
class Script;
class ScriptAPI;

class AIScriptHost final : private ObjectWatcher {
public:
    /// Deepest nesting of engine-to-Lua calls.
    static constexpr uint32_t kMaxCallDepth = 16;
    /// Most functions one package can register.
    static constexpr uint32_t kMaxPackageFunctions = 1023;
    /// Answer of CreateHandle when no handle can be made.
    static constexpr uint32_t kInvalidHandle = 0xFFFFFFFFu;
    /// The bound on the memory a game's Lua state holds, unless the environment variable ORU_LUA_MEMORY_MIB
    /// names another (a whole number of MiB, for tests): 1 GiB. A script that would take the state past it
    /// gets Lua's memory error, "not enough memory", which it can catch; the engine's own work in the state
    /// may take a sixteenth more, so that its calls of handlers and its log lines go on at the bound.
    static constexpr size_t kDefaultMemoryBound = size_t{1} << 30;

    /// The engine's own events, sent to every instance that has their handlers.
    enum EngineEvent { kEventInit, kEventActivate, kEventDeactivate, kEventEnterFrame, kEventCount };
    /// The name of event. A call naming this very String finds the interned name without a lookup.
    static const String& GetEventName(EngineEvent event) { return s_eventNames[event]; }

    /// What CallInstanceFunction did: entered nothing, or entered the call whose function ran or failed.
    enum CallOutcome { kCallNotEntered, kCallRan, kCallFailed };

    /// Pushes argument index of arguments onto the Lua stack: exactly one value. Runs inside the protected
    /// call, so it keeps no local with a destructor and may create handles through host.
    using ArgumentPusher = void (*)(AIScriptHost& host, lua_State* L, const void* arguments, uint32_t index);

    /// Empty tables, no script API; then Reset opens the state.
    AIScriptHost();
    /// Unregisters every model, closes the state.
    ~AIScriptHost();
    AIScriptHost(const AIScriptHost&) = delete;
    AIScriptHost& operator=(const AIScriptHost&) = delete;

    /// Rebuilds the state: models unregistered, new state with the base library, the script API registered
    /// again, a full collection. False, with no state held, when the state cannot be opened.
    bool Reset();
    /// Keeps api and registers every package of it into the state, in the registry's order. Returns true.
    bool RegisterScriptAPI(ScriptAPI* api);
    /// Full garbage collection.
    void GarbageCollect();
    /// Kilobytes the state uses (0 without a state).
    uint32_t GetMemoryUsed() const;
    /// The bound of the state's memory in bytes (kDefaultMemoryBound or the environment's), and what the
    /// state holds now.
    const LUAMemoryWrapper::Budget& GetMemoryBudget() const { return m_budget; }
    /// Compiles and runs text. "" succeeds without compiling; a compile error is logged with Lua's message;
    /// a run-time error answers false without a log line.
    bool RunText(const char* text);

    /// Enters a call of instance: empties the Lua stack (outside every other call), takes a fresh handle
    /// table, makes instance current and sets the global `this` to the model table, found from the model's
    /// path and short name. False, entering nothing, without a state, while it is being closed or when 16
    /// calls are already entered.
    bool EnterCall(AIModelInstance* instance, const Array<String>* path, const char* modelName);
    /// Leaves the innermost call, emptying its handle table; a nested call gives the outer call back its
    /// instance, `this` and handles. The outermost call leaves `this` in place and no current instance.
    void LeaveCall() {
        if (m_callDepth == 1) {
            if (!m_handles[0].IsEmpty()) EmptyHandles(m_handles[0]);
            m_callDepth = 0;
            m_currentInstance = nullptr;
        } else {
            LeaveNestedCall();
        }
    }
    /// Calls function functionName of the model table (path, modelName), or the global function of that
    /// name when modelName is null, with argCount arguments pushed by push. Lookup, pushes and call run
    /// protected; true exactly when the function ran without error. An error raised inside the function
    /// is logged once per function and message, in the Debug category, with the place Lua gives it (the
    /// script's name and line); a missing function is not logged.
    bool CallFunctionWith(const Array<String>* path, const char* modelName, const char* functionName,
                          uint8_t argCount, ArgumentPusher push, const void* arguments);

    /// Enters (kind, object) in the current handle table; the new number (the table's count + 1), or
    /// kInvalidHandle when it cannot be entered. The same object entered twice gets two numbers.
    uint32_t CreateHandle(uint32_t kind, void* object);
    /// The entry of handle number in the current table, or null (0 and unused numbers name nothing). The
    /// entry of a handle whose object has been destroyed has a null object.
    const Handle* FindHandle(uint32_t number) const;
    /// The current handle table.
    const IntegerHashTable<Handle, MemoryTag::AI>& GetHandleTable() const;

    /// The instance of the innermost call entered; null outside every call.
    AIModelInstance* GetCurrentInstance() const { return m_currentInstance; }
    /// Calls entered and not yet left.
    uint32_t GetCallDepth() const { return m_callDepth; }
    /// The script API registered last (not owned), or null.
    ScriptAPI* GetScriptAPI() const { return m_scriptAPI; }
    /// The Lua state; null only when opening it failed.
    lua_State* GetLuaState() const { return m_state; }
    /// True while the state is being closed (Reset, the destructor) and its finalizers run: no call
    /// enters it then and no model is registered in it; a call refused so is to be made again later.
    bool IsClosing() const { return m_closing; }

    /// EnterCall for instance with its model's path and short name.
    bool SetCurrentInstance(AIModelInstance* instance);
    /// SetCurrentInstance, then CallFunction of functionName in the instance's model table, in one
    /// protected entry into Lua. kCallNotEntered, entering nothing, where SetCurrentInstance answers false;
    /// otherwise the call stays entered until LeaveCall, whatever the function did.
    CallOutcome CallInstanceFunction(AIModelInstance* instance, const String& functionName, uint8_t argCount,
                                     const AIVariable* arguments);
    /// CallFunctionWith whose arguments are AIVariables: numbers, strings and booleans as such, an object as
    /// a handle (kind 2) or nil when it is gone, every other kind as nil.
    bool CallFunction(const Array<String>* path, const char* modelName, const char* functionName, uint8_t argCount,
                      const AIVariable* arguments);

    /// Gives model its Lua tables, runs its generated lines and compiles its scripts, then registers it
    /// (one reference held): whole, or not at all. False, with "Failed Registering AIModel '%s'", when a
    /// script fails, a generated line cannot be made or run (told in a line naming the model and the line),
    /// the Lua side fails or the model is already registered; a line that a name too long for it keeps from
    /// being made is told and does not count. A step that meets Lua's memory error is made again once the
    /// state's garbage is collected (once per registration). False, without a line, while the state is being
    /// closed. A model that failed is registered again at its next call.
    bool RegisterModel(AIModel* model);
    /// Compiles and runs one script of model, its chunk named after the script; a model in a folder runs it
    /// in the folder's table, and the functions it leaves in the model table then run with the globals.
    /// A chunk of byte code runs only as the translation of checked Lua 5.0 byte code (LUA50Translator).
    /// False on a compile or run error, each logged once per script and message with Lua's own message
    /// (a compile error after "LUA Error ! Unable to load buffer"; a refused byte-code chunk there too, with
    /// the script's name and the reason).
    bool LoadScript(Script* script, AIModel* model);
    /// Whether model is registered in the current state.
    bool IsModelRegistered(const AIModel* model) const {
        return (model && model == m_lastRegistered) || FindRegisteredModel(model);
    }
    /// Takes model out of the registered models (its Lua tables stay) and releases it.
    void UnregisterModel(AIModel* model);
    /// Unregisters every model in ascending key order, empties the root table names, and logs
    /// "Unregistered All AIModels".
    void UnregisterAllModels();

    /// Takes text (leaving it empty) and holds it until ReleaseHandedText or the end of the outermost entry
    /// into Lua, whichever comes first: a text the engine made for a script is held so while it is pushed,
    /// since Lua's memory error would leave a local of the C function behind. A text held before goes.
    void HoldHandedText(String& text) {
        m_handedText.Empty();
        m_handedText.Swap(text);
    }
    /// The text HoldHandedText holds; emptying it frees it.
    String& GetHandedText() { return m_handedText; }

    /// True the first time a failure text is seen (and while fewer than a few hundred were): the failure
    /// is to be logged. The host's script errors are each told once so.
    bool FirstReport(const String& failure);

    /// Lua's panic function: logs "Panic in LUA !" and returns.
    static int OnLuaPanic(lua_State* L);
    /// The hook that the script watchdog and a stop set on the state (AIScriptWatchdog), run inside the
    /// script: while a stop is asked it raises "interrupted: the player is stopping" in whatever runs;
    /// otherwise it times the outermost call into Lua that runs now, warns once when it has run for the
    /// warning time, and asks the host's stop question from inside a script that keeps running.
    static void OnWatchHook(lua_State* L, lua_Debug* frame);

private:
    struct CallFrame {
        AIModelInstance* instance;
        int savedThis;  // registry reference of the outer call's `this`
    };
    // What the bodies that set `this` and call functions receive. Plain data only: a Lua error longjmps
    // through the bodies.
    struct EnterRequest {
        AIScriptHost* host;
        const Array<String>* path;
        const char* modelName;
        bool saveOuterThis;
        int savedThis;
    };
    struct CallRequest {
        EnterRequest enter;
        const char* functionName;
        uint8_t argCount;
        ArgumentPusher push;
        const void* arguments;
        bool setThis;  // the call enters too: `this` is set first (the outer one saved when nested)
        bool called;   // the function was found and called: a failure now is an error raised inside it
    };
    // A name interned once, kept in the registry and pushed from there while the text at key still reads
    // the same.
    struct NameSlot {
        const char* key = nullptr;
        const char* text = nullptr;  // the interned string's characters
        uint32_t length = 0;         // their count
        int reference = 0;           // its place in the registry
        bool recent = false;         // (first slot of a pair) it was taken last
        bool onStack = false;        // its stack slot holds it too
    };
    static constexpr int kNameSlots = 64;
    // The bottom of the Lua stack holds, outside every entry, the error handler, the interned "this", the
    // events' names, a copy of every name slot and a mark: a call at the outermost level pushes them from
    // there.
    static constexpr int kErrorHandlerSlot = 1;
    static constexpr int kThisSlot = 2;
    static constexpr int kFirstEventSlot = 3;
    static constexpr int kFirstNameSlot = kFirstEventSlot + kEventCount;
    static constexpr int kMarkSlot = kFirstNameSlot + kNameSlots;
    static constexpr int kReservedSlots = kMarkSlot;

    // What the watchdog's hook saw of the outermost call into Lua running now.
    struct RunningWatch {
        uint32_t entry = 0;         // m_finishedEntries while it runs
        uint64_t since = 0;         // clock ticks when the hook first saw it
        uint64_t lastQuestion = 0;  // clock ticks of the last stop question asked from inside it
        bool seen = false;
        bool warned = false;
    };
    // The watchdog's look at the call running now (see OnWatchHook); true when it is to be stopped.
    bool WatchRunningCall(lua_State* L);
    // The warning for the call running now, which has run for seconds: its model and function.
    void WarnLongCall(lua_State* L, double seconds);
    // For WarnLongCall: looks through the frames of thread, innermost first, for a function that the table
    // at index table of L holds, and writes its key into function; place gets the place of the first Lua
    // function met while it reads "?". True when a function was named.
    static bool FindHeldFunction(lua_State* L, lua_State* thread, int table, char* function, size_t functionSize,
                                 char* place, size_t placeSize);

    // Runs body protected with request as its first argument, through the entry function once the state
    // has one; on failure the error message is kept in m_lastError. Leaves the stack as it found it.
    bool EnterLua(int (*body)(lua_State*), void* request);
    // The end of an entry that began with the stack at top: the entry count, m_lastError, the stack.
    bool LeaveLua(int top, int status);
    // Logs an error raised inside function functionName of model modelName (null for a global function),
    // once per function and message.
    void ReportCallFailure(const char* modelName, const char* functionName);
    // LeaveCall below the outermost call (or with none entered).
    void LeaveNestedCall();
    // IsModelRegistered through the table of models; a model found is remembered.
    bool FindRegisteredModel(const AIModel* model) const;
    // The C++ side of EnterCall: the frame, the handle table and the current instance.
    bool BeginCall(AIModelInstance* instance);
    // Pushes name as a Lua string, interned once per name slot (inside the entry function only).
    void PushName(lua_State* L, const char* name);
    // The index of the name slot holding name, else -1.
    int FindName(const String& name) const;
    // Outside every entry: the reserved slots at the bottom of the stack, put back when something took
    // them, and nothing above them. False when they cannot be had.
    bool ReadyReservedSlots();
    // Outside every entry: the stack index of name slot index, its copy refreshed first when stale.
    int NameStackSlot(int index);
    static uint32_t NameSlotOf(const char* name);
    // CallInstanceFunction through CallBody, which sets `this` and finds the function in an entry.
    CallOutcome CallThroughBody(AIModelInstance* instance, const String& functionName, uint8_t argCount,
                                const AIVariable* arguments);
    // Sets `this` (saving the outer one when asked) and leaves the model table, or nil, on the stack.
    static void SetThis(lua_State* L, EnterRequest& request);
    void CloseState();
    HandleTable& CurrentHandles();
    const HandleTable& CurrentHandles() const;
    // Empties table; the host stops watching once no table holds a handle.
    void EmptyHandles(HandleTable& table);
    // The handles of every level that name object name nothing from now on.
    void OnObjectGone(const void* object) override;

    // The budget's request for a collection: the watchdog's hook makes it at the next instruction.
    static void AskCollection(void* owner);
    // Runs script code: the budget's bound holds for it, not the engine's reserve, and the looks of the engine's
    // work ask its watch (WatchFromWork). BeginScript answers the script that ran before, for EndScript; an
    // entry puts it back too, where an error left by longjmp past EndScript.
    lua_State* BeginScript();
    void EndScript(lua_State* before);
    // The watch of the script that runs in L's state, asked by a look of the engine's work.
    static bool WatchFromWork(lua_State* L);

    static int EntryBody(lua_State* L);
    static int WaitingFinalizersBody(lua_State* L);
    static int OpenBody(lua_State* L);
    static int GrowStackBody(lua_State* L);
    static int RegisterPackageBody(lua_State* L);
    static int CollectBody(lua_State* L);
    static int RunTextBody(lua_State* L);
    static int EnterCallBody(lua_State* L);
    static int LeaveCallBody(lua_State* L);
    static int CallBody(lua_State* L);
    static int ModelTablesBody(lua_State* L);
    static int LoadScriptBody(lua_State* L);
    static void PushVariable(AIScriptHost& host, lua_State* L, const void* arguments, uint32_t index);
    // RegisterModel's work, inside its collection state.
    bool Register(AIModel* model);
    // Runs one generated line of the model fullName, which the heap left whole (else not run) and which was
    // built (else too long: told, and true); false, told once in a line naming the model and the line, when
    // it cannot be run.
    bool RunGeneratedLine(bool built, bool whole, const String& line, const String& fullName);
    // Inside a registration that has not collected yet, after a step failed with Lua's memory error: a full
    // collection, and true (the step is to be made again).
    bool CollectBeforeRetry();

    // The events' names, as GetEventName gives them.
    static const ConstString s_eventNames[kEventCount];

    AIModelInstance* m_currentInstance = nullptr;
    // One handle table per call level; level 0 also serves code run outside every call.
    HandleTable m_handles[kMaxCallDepth];
    // Tables that hold handles; the host watches for destroyed things while there is any.
    uint32_t m_tablesInUse = 0;
    ScriptAPI* m_scriptAPI = nullptr;
    lua_State* m_state = nullptr;
    // Registry reference of the entry function (LUA_NOREF while the state has none).
    int m_entryFunction = -2;
    // Registry reference of the interned "this".
    int m_thisName = -2;
    // Registry reference of the error handler of the engine's calls.
    int m_errorHandler = -2;
    // Registry references of the events' interned names.
    int m_eventNames[kEventCount] = {-2, -2, -2, -2};
    NameSlot m_nameSlots[kNameSlots];
    // What the state may hold and holds: the user data of its allocator, which names the host to the
    // watchdog's hook.
    LUAMemoryWrapper::Budget m_budget;
    // Registered models, keyed by their address, and the one registered or found last (null after any
    // model was unregistered).
    IntegerHashTable64<AIModel*, MemoryTag::AI> m_models;
    mutable const AIModel* m_lastRegistered = nullptr;
    // Names of the global tables this host created for models, each stored as key and value.
    StringHashTable<String, MemoryTag::AI> m_rootNames;
    CallFrame m_frames[kMaxCallDepth] = {};
    uint32_t m_callDepth = 0;
    // Set while lua_close runs the state's finalizers.
    bool m_closing = false;
    // Where the registration under way is: none, or one that may collect once before a step is made again,
    // or one that did.
    enum : uint8_t { kRegistrationNone, kRegistrationMayCollect, kRegistrationCollected };
    uint8_t m_registration = kRegistrationNone;
    // Protected entries into Lua in progress (calls, texts, collections), nested ones included. A stop
    // asked from a signal handler or another thread reads it: it is only changed atomically.
    uint32_t m_entryDepth = 0;
    void EnterEntry() { __atomic_add_fetch(&m_entryDepth, 1, __ATOMIC_RELAXED); }
    // Outermost entries into Lua that have ended.
    uint32_t m_finishedEntries = 0;
    RunningWatch m_watch;
    // The text a script function hands over while it is pushed (HoldHandedText).
    String m_handedText;
    // The message of the last entry into Lua that failed ("" after one that succeeded).
    String m_lastError;
    // Failures already logged (script or function name and message), so that each is told once.
    StringHashTable<String, MemoryTag::AI> m_reported;
};

}  // namespace EngineCore
