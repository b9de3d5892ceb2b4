#include "EngineCore/HighLevel/AI/AIScriptHost.h"

#include "EngineCore/External/LUA/LUA50Translator.h"
#include "EngineCore/External/LUA/LUALongCall.h"
#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/External/LUA/LUAReach.h"
#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIModelLuaText.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPIPackage.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace EngineCore {

namespace {

constexpr int kDebug = 1;
constexpr int kScripting = 5;

// Distinct script failures reported per host; beyond this many the rest go unreported.
constexpr uint32_t kMaxReportedFailures = 256;

// Lua 5.1 decides that a chunk is byte code by its first byte alone.
constexpr char kBinaryChunkMark = '\x1b';

// Upvalue of the entry function, through which every body below runs: the interned "this".
constexpr int kThisUpvalue = 1;

// Instructions between two looks of the watchdog's hook from inside a script that keeps running, and the
// shortest time between two stop questions.
constexpr int kQuestionCount = 1000;
constexpr double kQuestionSeconds = 0.02;

double TicksToSeconds(uint64_t ticks) {
    const SystemClock::Timebase timebase = SystemClock::GetTimebase();
    return static_cast<double>(ticks) * timebase.numer / (timebase.denom ? timebase.denom : 1) * 1e-9;
}

// What the entry function receives: the body to run and its request.
struct EntryCall {
    int (*body)(lua_State*);
    void* request;
};

// What the engine-side bodies below receive as their first argument. Plain data only: a Lua error
// longjmps through the bodies.

struct TextRequest {
    const char* text;
    bool tell;  // a compile error is logged here; otherwise it is the entry's failure
    bool compiled;
};

struct TablesRequest {
    const char* root;
    const char* modelName;  // the table inside the root, or null for a model without a folder
    bool rootIsNew;
};

struct ScriptRequest {
    const char* chunk;
    size_t length;
    const char* chunkName;  // "=" and the script's name: Lua's messages then start with "name:line:"
    const char* root;  // the folder's table the chunk runs in, or null
    const char* modelName;
    bool translated;  // the chunk is the Lua 5.1 translation of Lua 5.0 byte code
    bool compiled;
    bool ran;
};


// Pushes the interned "this" of the entry function.
void PushThisName(lua_State* L) { lua_pushvalue(L, lua_upvalueindex(kThisUpvalue)); }

// Error handler of the engine's calls: a message without the place of the innermost Lua function that
// was running (errors raised by the script packages' C functions) gets that place in front.
int AddErrorPlace(lua_State* L) {
    // The engine's own work: at the memory bound too, the error reaches the report with its place.
    LUAMemoryWrapper::SetEngineWork(LUAMemoryWrapper::BudgetOf(L), true);
    const char* message = lua_tostring(L, 1);
    if (!message) return 1;
    lua_Debug frame;
    for (int level = 1; lua_getstack(L, level, &frame); ++level) {
        if (!lua_getinfo(L, "Sl", &frame) || frame.currentline <= 0) continue;
        char place[LUA_IDSIZE + 16];
        std::snprintf(place, sizeof place, "%s:%d:", frame.short_src, frame.currentline);
        if (std::strncmp(message, place, std::strlen(place)) != 0) lua_pushfstring(L, "%s %s", place, message);
        return 1;
    }
    return 1;
}

// The bound of a new state: kDefaultMemoryBound, or the whole number of MiB that ORU_LUA_MEMORY_MIB names.
size_t MemoryBound() {
    const char* text = std::getenv("ORU_LUA_MEMORY_MIB");
    if (!text || *text < '1' || *text > '9') return AIScriptHost::kDefaultMemoryBound;
    char* end = nullptr;
    const unsigned long long mebibytes = std::strtoull(text, &end, 10);
    if (*end != '\0' || mebibytes > (size_t{1} << 40) >> 20) return AIScriptHost::kDefaultMemoryBound;
    return static_cast<size_t>(mebibytes) << 20;
}

}  // namespace

const ConstString AIScriptHost::s_eventNames[kEventCount] = {"onInit", "onActivate", "onDeactivate", "onEnterFrame"};

AIScriptHost::AIScriptHost() { Reset(); }

AIScriptHost::~AIScriptHost() {
    UnregisterAllModels();
    CloseState();
    for (HandleTable& table : m_handles) EmptyHandles(table);
}

bool AIScriptHost::Reset() {
    // Closing the state under a running Lua call would pull it away from that call's frames.
    if (m_entryDepth > 0) {
        Log::Error(kScripting, "Cannot reset the Lua state while it runs");
        return false;
    }
    UnregisterAllModels();
    CloseState();
    for (CallFrame& frame : m_frames) frame.savedThis = LUA_NOREF;
    // The allocator's user data, the budget, names the host to the watchdog's hook.
    m_budget = LUAMemoryWrapper::Budget();
    m_budget.bound = MemoryBound();
    m_budget.reserve = m_budget.bound / 16;
    m_budget.askCollection = AskCollection;
    m_budget.owner = this;
    m_state = lua_newstate(LUAMemoryWrapper::LuaAlloc, &m_budget);
    if (!m_state) return false;
    lua_atpanic(m_state, OnLuaPanic);
    if (!EnterLua(OpenBody, this) || m_entryFunction == LUA_NOREF) {
        CloseState();
        return false;
    }
    AIScriptWatchdog::SetScriptWatch(WatchFromWork);
    if (!AIScriptWatchdog::Watch(m_state, &m_entryDepth, OnWatchHook))
        Log::Warning(kScripting, "Too many Lua states: this one's scripts cannot be stopped while they run");
    if (m_scriptAPI) RegisterScriptAPI(m_scriptAPI);
    GarbageCollect();
    return true;
}

int AIScriptHost::OpenBody(lua_State* L) {
    AIScriptHost* host = static_cast<AIScriptHost*>(lua_touserdata(L, 1));
    // The entry function, made once and kept in the registry: every later entry calls it.
    // The registry keeps "this" and a place per name slot.
    for (NameSlot& slot : host->m_nameSlots) {
        lua_pushboolean(L, 0);
        slot.reference = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pushcfunction(L, AddErrorPlace);
    host->m_errorHandler = luaL_ref(L, LUA_REGISTRYINDEX);
    for (int i = 0; i < kEventCount; ++i) {
        lua_pushlstring(L, s_eventNames[i].GetBuffer(), s_eventNames[i].GetLength());
        host->m_eventNames[i] = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_pushliteral(L, "this");
    lua_pushvalue(L, -1);
    host->m_thisName = luaL_ref(L, LUA_REGISTRYINDEX);
    lua_pushcclosure(L, EntryBody, 1);
    host->m_entryFunction = luaL_ref(L, LUA_REGISTRYINDEX);

    AIBaseLibrary::Open(L);
    return 0;
}

void AIScriptHost::CloseState() {
    if (m_state && m_entryFunction != LUA_NOREF) {
        // The finalizers that waited, work of the close that meets the stop and the run's limits as its own.
        AIScriptWatchdog::Work work;
        EnterLua(WaitingFinalizersBody, nullptr);
    }
    m_entryFunction = LUA_NOREF;
    m_thisName = LUA_NOREF;
    m_errorHandler = LUA_NOREF;
    for (int& name : m_eventNames) name = LUA_NOREF;
    for (NameSlot& slot : m_nameSlots) slot = NameSlot();
    m_watch = RunningWatch();
    if (!m_state) return;
    AIScriptWatchdog::Unwatch(m_state);
    lua_sethook(m_state, nullptr, 0, 0);
    // The close runs the state's finalizers, which may call the engine: nothing may enter a state that
    // is going away, nor register a model in it (see IsClosing). They are still watched, as coroutines
    // of their own.
    m_closing = true;
    {
        // The finalizers of the close may be millions: work that meets the stop and the run's limits.
        AIScriptWatchdog::Work work;
        lua_close(m_state);
    }
    LUAReach::ReleaseKeptSet();
    m_closing = false;
    AIScriptWatchdog::Forget(m_state);
    if (AIScriptWatchdog::GetRunningScript() == m_state) AIScriptWatchdog::SetRunningScript(nullptr);
    m_state = nullptr;
}

bool AIScriptHost::EnterLua(int (*body)(lua_State*), void* request) {
    if (!m_state || m_closing) return false;
    const int top = lua_gettop(m_state);
    EnterEntry();
    // The engine's own work, also when a script's C function enters Lua again; its own state comes back.
    const bool engine = LUAMemoryWrapper::SetEngineWork(&m_budget, true);
    lua_State* const script = AIScriptWatchdog::GetRunningScript();
    int status = 0;
    try {
        if (m_entryFunction != LUA_NOREF) {
            // One protected call of the entry function: nothing is allocated on the way in.
            EntryCall entry = {body, request};
            lua_rawgeti(m_state, LUA_REGISTRYINDEX, m_entryFunction);
            lua_pushlightuserdata(m_state, &entry);
            status = lua_pcall(m_state, 1, 0, 0);
        } else {
            status = lua_cpcall(m_state, body, request);
        }
    } catch (...) {
        status = -1;
    }
    m_budget.engine = engine;
    AIScriptWatchdog::SetRunningScript(script);
    return LeaveLua(top, status);
}

bool AIScriptHost::LeaveLua(int top, int status) {
    if (__atomic_sub_fetch(&m_entryDepth, 1, __ATOMIC_RELAXED) == 0) {
        ++m_finishedEntries;
        // A text whose push raised Lua's memory error is held no longer.
        if (m_handedText.GetStoredLength() != 0) m_handedText.Empty();
    }
    // The failure's message is kept for the caller's report; then the entry leaves the stack as it
    // found it.
    if (m_lastError.GetStoredLength() != 0) m_lastError.Empty();
    if (status != 0 && lua_gettop(m_state) > top) {
        const char* message = lua_tostring(m_state, -1);
        m_lastError = message ? message : "(error object is not a string)";
    }
    lua_settop(m_state, top);
    return status == 0;
}

int AIScriptHost::EntryBody(lua_State* L) {
    const EntryCall* entry = static_cast<const EntryCall*>(lua_touserdata(L, 1));
    // The body finds its request as its first argument, as through lua_cpcall.
    lua_pushlightuserdata(L, entry->request);
    lua_replace(L, 1);
    return entry->body(L);
}

uint32_t AIScriptHost::NameSlotOf(const char* name) {
    // Two neighbouring slots per address, the first chosen by the address's high product bits.
    const uint64_t address = reinterpret_cast<uintptr_t>(name);
    static_assert(kNameSlots == 64, "32 pairs of slots: the pair is the product's top 5 bits");
    return static_cast<uint32_t>((address * 0x9E3779B97F4A7C15ull) >> 59) * 2;
}

inline int AIScriptHost::FindName(const String& name) const {
    // A name is taken from a slot of its address only when the text still reads the same.
    const char* text = name.GetBuffer();
    const uint32_t length = name.GetLength();
    const uint32_t first = NameSlotOf(text);
    for (uint32_t i = first; i < first + 2; ++i) {
        const NameSlot& slot = m_nameSlots[i];
        if (slot.key != text) continue;
        return slot.length == length && SameBytes(slot.text, text, length) ? static_cast<int>(i) : -1;
    }
    return -1;
}

void AIScriptHost::PushName(lua_State* L, const char* name) {
    const int cached = FindName(ConstString(name));
    if (cached >= 0) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_nameSlots[cached].reference);
        return;
    }
    // A free slot of the two, else the one not taken last time.
    const uint32_t first = NameSlotOf(name);
    uint32_t index = first + (m_nameSlots[first].key && (!m_nameSlots[first + 1].key || m_nameSlots[first].recent));
    m_nameSlots[first].recent = index == first;
    NameSlot& slot = m_nameSlots[index];
    lua_pushstring(L, name);
    lua_pushvalue(L, -1);
    lua_rawseti(L, LUA_REGISTRYINDEX, slot.reference);
    size_t length = 0;
    slot.key = name;
    slot.text = lua_tolstring(L, -1, &length);
    slot.length = static_cast<uint32_t>(length);
    slot.onStack = false;
}

bool AIScriptHost::ReadyReservedSlots() {
    lua_State* L = m_state;
    const int top = lua_gettop(L);
    if (top == kReservedSlots) return true;
    if (top > kReservedSlots && lua_touserdata(L, kMarkSlot) == this) {
        lua_settop(L, kReservedSlots);
        return true;
    }
    // Something took them: they are pushed again from the registry, on a stack grown inside an entry
    // (growing may fail, which only an entry survives).
    lua_settop(L, 0);
    if (m_errorHandler == LUA_NOREF || !EnterLua(GrowStackBody, nullptr) ||
        !lua_checkstack(L, kReservedSlots + LUA_MINSTACK))
        return false;
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_errorHandler);
    lua_rawgeti(L, LUA_REGISTRYINDEX, m_thisName);
    for (int name : m_eventNames) lua_rawgeti(L, LUA_REGISTRYINDEX, name);
    for (NameSlot& slot : m_nameSlots) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, slot.reference);
        slot.onStack = true;
    }
    lua_pushlightuserdata(L, this);
    return true;
}

int AIScriptHost::GrowStackBody(lua_State* L) {
    if (!lua_checkstack(L, kReservedSlots + LUA_MINSTACK)) return luaL_error(L, "stack overflow");
    return 0;
}

inline int AIScriptHost::NameStackSlot(int index) {
    NameSlot& slot = m_nameSlots[index];
    if (!slot.onStack) {
        lua_rawgeti(m_state, LUA_REGISTRYINDEX, slot.reference);
        lua_replace(m_state, kFirstNameSlot + index);
        slot.onStack = true;
    }
    return kFirstNameSlot + index;
}

bool AIScriptHost::RegisterScriptAPI(ScriptAPI* api) {
    m_scriptAPI = api;
    if (!api) return true;
    for (uint32_t i = 0; i < api->GetPackageCount(); ++i) {
        ScriptAPIPackage* package = api->GetPackageAt(i);
        if (package->GetFunctionCount() > kMaxPackageFunctions)
            Log::WarningF(kScripting, "Script package '%s' has %u functions: only the first %u are registered",
                          package->GetName(), package->GetFunctionCount(), kMaxPackageFunctions);
        if (!EnterLua(RegisterPackageBody, package))
            Log::ErrorF(kScripting, "Failed registering script package '%s'", package->GetName());
    }
    return true;
}

int AIScriptHost::RegisterPackageBody(lua_State* L) {
    const ScriptAPIPackage* package = static_cast<const ScriptAPIPackage*>(lua_touserdata(L, 1));
    luaL_Reg functions[kMaxPackageFunctions + 1];
    uint32_t count = package->GetFunctionCount();
    if (count > kMaxPackageFunctions) count = kMaxPackageFunctions;
    for (uint32_t i = 0; i < count; ++i) {
        const ScriptAPIPackage::Function* function = package->GetFunctionAt(i);
        functions[i].name = function->name;
        functions[i].func = function->handler;
    }
    functions[count].name = nullptr;
    functions[count].func = nullptr;
    // Creates the global table (or extends the one of that name) and leaves it on the stack.
    luaL_openlib(L, package->GetName(), functions, 0);
    for (uint32_t i = 0; i < package->GetConstantCount(); ++i) {
        const ScriptAPIPackage::Constant* constant = package->GetConstantAt(i);
        lua_pushstring(L, constant->name);
        if (constant->type == ScriptAPIPackage::kConstantNumber) {
            float value;
            std::memcpy(&value, &constant->numberBits, sizeof value);
            lua_pushnumber(L, value);
        } else if (constant->type == ScriptAPIPackage::kConstantString) {
            lua_pushstring(L, constant->text);
        } else {
            lua_pushnil(L);
        }
        lua_settable(L, -3);
    }
    return 0;
}

void AIScriptHost::GarbageCollect() {
    // A collection of a large heap, and the finalizers it runs, take a while: work that meets the stop and the
    // run's limits (outside the protected call, which an error of a finalizer leaves by longjmp).
    AIScriptWatchdog::Work work;
    EnterLua(CollectBody, nullptr);
}

int AIScriptHost::CollectBody(lua_State* L) {
    // As a function of its own, which the finalizers know from the others (AIBaseLibrary::Collect); a heap
    // larger than 16 MiB is collected in pieces, the engine's work looking in on the stop between two.
    lua_pushcfunction(L, AIBaseLibrary::Collect);
    lua_call(L, 0, 0);
    return 0;
}

int AIScriptHost::WaitingFinalizersBody(lua_State* L) {
    lua_pushcfunction(L, AIBaseLibrary::RunWaitingFinalizers);
    lua_call(L, 0, 0);
    return 0;
}

void AIScriptHost::AskCollection(void* owner) {
    const AIScriptHost* host = static_cast<const AIScriptHost*>(owner);
    if (host && host->m_state) AIScriptWatchdog::LookInto(host->m_state);
}

uint32_t AIScriptHost::GetMemoryUsed() const {
    return m_state ? static_cast<uint32_t>(lua_gc(m_state, LUA_GCCOUNT, 0)) : 0;
}

bool AIScriptHost::RunText(const char* text) {
    if (!text || text[0] == '\0') return true;
    if (!m_state) return false;
    if (text[0] == kBinaryChunkMark) {
        Log::Error(kScripting, "LUA Error ! Unable to load buffer");
        return false;
    }
    TextRequest request = {text, true, false};
    return EnterLua(RunTextBody, &request) && request.compiled;
}

int AIScriptHost::RunTextBody(lua_State* L) {
    TextRequest* request = static_cast<TextRequest*>(lua_touserdata(L, 1));
    if (luaL_loadbuffer(L, request->text, std::strlen(request->text), nullptr) != 0) {
        if (!request->tell) return lua_error(L);
        const char* message = lua_tostring(L, -1);
        Log::Error(kScripting, message ? message : "");
        return 0;
    }
    request->compiled = true;
    AIScriptHost* host = static_cast<AIScriptHost*>(LUAMemoryWrapper::BudgetOf(L)->owner);
    lua_State* const before = host->BeginScript();
    lua_call(L, 0, 0);
    host->EndScript(before);
    return 0;
}

bool AIScriptHost::BeginCall(AIModelInstance* instance) {
    if (!m_state || m_closing || m_callDepth >= kMaxCallDepth) return false;
    // Outside every entry into Lua the stack holds the reserved slots and leftovers; inside one it holds
    // a caller's frame.
    if (m_entryDepth == 0) ReadyReservedSlots();
    CallFrame& frame = m_frames[m_callDepth];
    frame.instance = m_currentInstance;
    frame.savedThis = LUA_NOREF;
    ++m_callDepth;
    EmptyHandles(CurrentHandles());
    m_currentInstance = instance;
    return true;
}

bool AIScriptHost::EnterCall(AIModelInstance* instance, const Array<String>* path, const char* modelName) {
    if (!BeginCall(instance)) return false;
    EnterRequest request = {this, path, modelName, m_callDepth > 1, LUA_NOREF};
    EnterLua(EnterCallBody, &request);
    m_frames[m_callDepth - 1].savedThis = request.savedThis;
    return true;
}

int AIScriptHost::EnterCallBody(lua_State* L) {
    EnterRequest* request = static_cast<EnterRequest*>(lua_touserdata(L, 1));
    SetThis(L, *request);
    return 0;
}

void AIScriptHost::SetThis(lua_State* L, EnterRequest& request) {
    if (request.saveOuterThis) {
        PushThisName(L);
        lua_rawget(L, LUA_GLOBALSINDEX);
        request.savedThis = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    // `this` is nil until the model table is found.
    PushThisName(L);
    lua_pushnil(L);
    lua_rawset(L, LUA_GLOBALSINDEX);

    const bool inFolder = request.path && request.path->GetCount() > 0;
    const char* modelName = request.modelName ? request.modelName : "";
    request.host->PushName(L, inFolder ? request.path->GetAt(0).GetBuffer() : modelName);
    lua_gettable(L, LUA_GLOBALSINDEX);
    if (inFolder) {
        if (lua_istable(L, -1)) {
            request.host->PushName(L, modelName);
            lua_gettable(L, -2);
        } else {
            lua_pushnil(L);
        }
        lua_remove(L, -2);
    }
    PushThisName(L);
    lua_pushvalue(L, -2);
    lua_rawset(L, LUA_GLOBALSINDEX);
}

void AIScriptHost::LeaveNestedCall() {
    if (m_callDepth == 0) return;
    EmptyHandles(CurrentHandles());
    CallFrame& frame = m_frames[--m_callDepth];
    if (m_callDepth == 0) return;
    m_currentInstance = frame.instance;
    EnterLua(LeaveCallBody, &frame.savedThis);
    frame.savedThis = LUA_NOREF;
}

int AIScriptHost::LeaveCallBody(lua_State* L) {
    const int savedThis = *static_cast<int*>(lua_touserdata(L, 1));
    PushThisName(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, savedThis);
    lua_rawset(L, LUA_GLOBALSINDEX);
    luaL_unref(L, LUA_REGISTRYINDEX, savedThis);
    return 0;
}

bool AIScriptHost::CallFunctionWith(const Array<String>* path, const char* modelName, const char* functionName,
                                    uint8_t argCount, ArgumentPusher push, const void* arguments) {
    if (!functionName || (argCount > 0 && !push)) return false;
    CallRequest request = {{this, path, modelName, false, LUA_NOREF}, functionName, argCount, push, arguments, false,
                           false};
    if (EnterLua(CallBody, &request)) return true;
    if (request.called) ReportCallFailure(modelName, functionName);
    return false;
}

void AIScriptHost::OnWatchHook(lua_State* L, lua_Debug*) {
    LUAMemoryWrapper::Budget* budget = LUAMemoryWrapper::BudgetOf(L);
    AIScriptHost* host = budget ? static_cast<AIScriptHost*>(budget->owner) : nullptr;
    if (AIScriptWatchdog::IsStopRequested() || (host && host->WatchRunningCall(L))) {
        // Every instruction, call and return raises from now on, so the script cannot catch it for good;
        // a handler of its own would run with the hooks off.
        AIScriptWatchdog::SetStopHook(L);
        AIBaseLibrary::SkipErrorHandlers(L);
        luaL_error(L, "interrupted: the player is stopping");
    }
    // The state came near its bound, or met it: its garbage goes before the script goes on. Otherwise the
    // finalizers that came due inside a C function that has returned run now.
    if (budget && budget->collectWanted) AIBaseLibrary::Collect(L);
    else AIBaseLibrary::RunWaitingInLua(L);
}

lua_State* AIScriptHost::BeginScript() {
    m_budget.engine = false;
    return AIScriptWatchdog::SetRunningScript(m_state);
}

void AIScriptHost::EndScript(lua_State* before) {
    m_budget.engine = true;
    AIScriptWatchdog::SetRunningScript(before);
}

bool AIScriptHost::WatchFromWork(lua_State* L) {
    LUAMemoryWrapper::Budget* budget = LUAMemoryWrapper::BudgetOf(L);
    AIScriptHost* host = budget ? static_cast<AIScriptHost*>(budget->owner) : nullptr;
    // The warning reads the script's stack with a few slots of L's (LUA_MINSTACK, as a hook has).
    return host && host->m_state == L && lua_checkstack(L, LUA_MINSTACK) && host->WatchRunningCall(L);
}

bool AIScriptHost::WatchRunningCall(lua_State* L) {
    const uint64_t now = SystemClock::GetTicks();
    RunningWatch& watch = m_watch;
    // The same outermost entry runs as long as none has ended since the hook saw it.
    if (!watch.seen || watch.entry != m_finishedEntries) {
        watch.entry = m_finishedEntries;
        watch.since = watch.lastQuestion = now;
        watch.seen = true;
        watch.warned = false;
        lua_sethook(L, nullptr, 0, 0);
        return false;
    }
    const double seconds = TicksToSeconds(now - watch.since);
    if (!watch.warned && seconds >= AIScriptWatchdog::GetWarningSeconds()) {
        watch.warned = true;
        WarnLongCall(L, seconds);
    }
    const AIScriptWatchdog::StopQuestion question = AIScriptWatchdog::GetStopQuestion();
    if (!question || seconds < AIScriptWatchdog::kPollAfterSeconds) {
        lua_sethook(L, nullptr, 0, 0);
        return false;
    }
    // The script keeps running: the host is asked from inside it whether to stop.
    lua_sethook(L, OnWatchHook, LUA_MASKCOUNT, kQuestionCount);
    if (TicksToSeconds(now - watch.lastQuestion) < kQuestionSeconds) return false;
    watch.lastQuestion = now;
    if (!question(seconds)) return false;
    AIScriptWatchdog::RequestStop();
    return true;
}

void AIScriptHost::WarnLongCall(lua_State* L, double seconds) {
    // The function is the innermost one running that the model table (`this`) holds, in the thread that
    // runs or else in the state's own, which resumed it; the place is that of the innermost Lua function.
    // Raw reads only: nothing here runs script code.
    const AIModel* model = m_currentInstance ? m_currentInstance->GetModel() : nullptr;
    char function[128] = "?";
    char place[LUA_IDSIZE + 16] = "?";
    lua_pushliteral(L, "this");
    lua_rawget(L, LUA_GLOBALSINDEX);
    const int table = lua_gettop(L);
    if (!FindHeldFunction(L, L, table, function, sizeof function, place, sizeof place) && m_state && L != m_state)
        FindHeldFunction(L, m_state, table, function, sizeof function, place, sizeof place);
    lua_settop(L, table - 1);
    Log::WarningF(kDebug, "LUA Warning ! In '%s.%s' : running for %.1f s without returning, at %s",
                  model ? model->GetShortName().GetBuffer() : "", function, seconds, place);
}

bool AIScriptHost::FindHeldFunction(lua_State* L, lua_State* thread, int table, char* function, size_t functionSize,
                                    char* place, size_t placeSize) {
    lua_Debug frame;
    for (int level = 0; lua_getstack(thread, level, &frame); ++level) {
        lua_getinfo(thread, "Slf", &frame);
        // Another thread of the state waits in the C function that resumed the one that runs, which has
        // room left on its stack: the function pushed there moves to L without allocating.
        if (thread != L) lua_xmove(thread, L, 1);
        if (place[0] == '?' && frame.currentline > 0)
            std::snprintf(place, placeSize, "%s:%d", frame.short_src, frame.currentline);
        bool named = false;
        if (lua_istable(L, table)) {
            lua_pushnil(L);
            while (!named && lua_next(L, table)) {
                if (lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, -3)) {
                    std::snprintf(function, functionSize, "%s", lua_tostring(L, -2));
                    named = true;
                    lua_pop(L, 1);
                }
                lua_pop(L, 1);
            }
        }
        lua_pop(L, 1);
        if (named) return true;
    }
    return false;
}

void AIScriptHost::ReportCallFailure(const char* modelName, const char* functionName) {
    // An error raised inside the function is reported once per function and message; the game goes on.
    String name(modelName ? modelName : "");
    if (modelName) name += '.';
    name += functionName;
    if (FirstReport(name + " " + m_lastError))
        Log::ErrorF(kDebug, "LUA Error ! In '%s' : %s", name.GetBuffer(), m_lastError.GetBuffer());
}

AIScriptHost::CallOutcome AIScriptHost::CallInstanceFunction(AIModelInstance* instance, const String& functionName,
                                                             uint8_t argCount, const AIVariable* arguments) {
    // Outside every call and entry, a call without arguments runs without a body when only steps that
    // can neither raise nor allocate come before the protected call of the function itself: raw reads of
    // interned names from the reserved slots, and `this` written over a value it already holds.
    // Everything else (names met for the first time, a name that holds nothing raw, which a metatable
    // may answer) takes CallBody. A raw read that finds a value gives what a read through the metatables
    // gives.
    const AIModel* model = instance ? instance->GetModel() : nullptr;
    if (!model || argCount > 0 || m_callDepth > 0 || m_entryDepth > 0 || !m_state || m_closing)
        return CallThroughBody(instance, functionName, argCount, arguments);
    const Array<String>& path = model->GetPath();
    const uint32_t depth = path.GetCount();
    if (depth > 1) return CallThroughBody(instance, functionName, argCount, arguments);
    const int root = FindName(depth ? path[0] : model->GetShortName());
    const int modelName = depth ? FindName(model->GetShortName()) : root;
    // An event's name has its own slot; another name needs its name slot.
    const uintptr_t event = reinterpret_cast<uintptr_t>(&functionName) - reinterpret_cast<uintptr_t>(&s_eventNames[0]);
    const int function = event < sizeof s_eventNames && event % sizeof(ConstString) == 0
                             ? -2 - static_cast<int>(event / sizeof(ConstString))
                             : FindName(functionName);
    lua_State* L = m_state;
    if (root < 0 || modelName < 0 || function == -1 ||
        (lua_gettop(L) != kReservedSlots && !ReadyReservedSlots()))
        return CallThroughBody(instance, functionName, argCount, arguments);

    constexpr int top = kReservedSlots;
    constexpr int current = top + 1;  // what `this` holds
    lua_pushvalue(L, kThisSlot);
    lua_rawget(L, LUA_GLOBALSINDEX);
    lua_pushvalue(L, NameStackSlot(root));
    lua_rawget(L, LUA_GLOBALSINDEX);
    int found = lua_type(L, -1);
    if (depth && found == LUA_TTABLE) {
        lua_pushvalue(L, NameStackSlot(modelName));
        lua_rawget(L, -2);
        lua_replace(L, -2);
        found = lua_type(L, -1);
    } else if (depth) {
        found = LUA_TNIL;  // a folder that is no table holds no model table
    }
    // The model table (or what its name holds) is on top: `this` names it. Writing over a value that is
    // there already cannot grow the globals; writing over nil could, and goes through CallBody.
    const bool named = found != LUA_TNIL && lua_rawequal(L, current, -1);
    if (!named && (found == LUA_TNIL || lua_type(L, current) == LUA_TNIL)) {
        lua_settop(L, top);
        return CallThroughBody(instance, functionName, argCount, arguments);
    }
    if (!named) {
        lua_pushvalue(L, kThisSlot);
        lua_pushvalue(L, -2);
        lua_rawset(L, LUA_GLOBALSINDEX);
    }
    // The call is entered: the outermost frame, an empty handle table, instance current.
    m_frames[0].instance = m_currentInstance;
    m_frames[0].savedThis = LUA_NOREF;
    m_callDepth = 1;
    EmptyHandles(m_handles[0]);
    m_currentInstance = instance;
    // The function is read without metamethods.
    if (found == LUA_TTABLE) {
        lua_pushvalue(L, function >= 0 ? NameStackSlot(function) : kFirstEventSlot - 2 - function);
        lua_rawget(L, -2);
    } else {
        lua_pushnil(L);
    }
    if (lua_type(L, -1) != LUA_TFUNCTION) {
        // As CallBody: a missing function fails the call, and the failure is no error of the function.
        lua_settop(L, top);
        m_lastError.Format("no function '%s'", functionName.GetBuffer());
        return kCallFailed;
    }
    EnterEntry();
    int status = 0;
    lua_State* const before = BeginScript();
    try {
        status = lua_pcall(L, 0, 0, kErrorHandlerSlot);
    } catch (...) {
        status = -1;
    }
    EndScript(before);
    if (LeaveLua(top, status)) return kCallRan;
    ReportCallFailure(model->GetShortName().GetBuffer(), functionName.GetBuffer());
    return kCallFailed;
}

AIScriptHost::CallOutcome AIScriptHost::CallThroughBody(AIModelInstance* instance, const String& functionName,
                                                        uint8_t argCount, const AIVariable* arguments) {
    const AIModel* model = instance ? instance->GetModel() : nullptr;
    if (!BeginCall(instance)) return kCallNotEntered;
    const Array<String>* path = model ? &model->GetPath() : nullptr;
    CallRequest request = {{this, path, model ? model->GetShortName().GetBuffer() : "", m_callDepth > 1, LUA_NOREF},
                           functionName.GetBuffer(), argCount, PushVariable, arguments, true, false};
    bool ran = false;
    if (argCount > 0 && !arguments) EnterLua(EnterCallBody, &request.enter);
    else ran = EnterLua(CallBody, &request);
    m_frames[m_callDepth - 1].savedThis = request.enter.savedThis;
    if (ran) return kCallRan;
    if (request.called) ReportCallFailure(model ? model->GetShortName().GetBuffer() : "", functionName.GetBuffer());
    return kCallFailed;
}

int AIScriptHost::CallBody(lua_State* L) {
    CallRequest* request = static_cast<CallRequest*>(lua_touserdata(L, 1));
    EnterRequest& enter = request->enter;
    AIScriptHost* host = enter.host;
    const uint32_t depth = enter.path ? enter.path->GetCount() : 0;
    if (request->setThis) {
        // Leaves the model table (or nil) that `this` now names; it is the function's table too unless
        // the path runs deeper than one folder.
        SetThis(L, enter);
        if (depth > 1) lua_pop(L, 1);
    }
    if (enter.modelName) {
        if (!request->setThis || depth > 1) {
            lua_pushvalue(L, LUA_GLOBALSINDEX);
            for (uint32_t i = 0; i < depth; ++i) {
                host->PushName(L, enter.path->GetAt(i).GetBuffer());
                lua_gettable(L, -2);
                lua_remove(L, -2);
            }
            host->PushName(L, enter.modelName);
            lua_gettable(L, -2);
            lua_remove(L, -2);
        }
        // The function itself is read without metamethods.
        if (lua_istable(L, -1)) {
            host->PushName(L, request->functionName);
            lua_rawget(L, -2);
        } else {
            lua_pushnil(L);
        }
        lua_remove(L, -2);
    } else {
        host->PushName(L, request->functionName);
        lua_gettable(L, LUA_GLOBALSINDEX);
    }
    if (!lua_isfunction(L, -1)) return luaL_error(L, "no function '%s'", request->functionName);
    luaL_checkstack(L, request->argCount + 2, "too many arguments");
    lua_rawgeti(L, LUA_REGISTRYINDEX, host->m_errorHandler);
    lua_insert(L, -2);
    const int handler = lua_gettop(L) - 1;
    for (uint32_t i = 0; i < request->argCount; ++i) request->push(*host, L, request->arguments, i);
    request->called = true;
    lua_State* const before = host->BeginScript();
    const int status = lua_pcall(L, request->argCount, 0, handler);
    host->EndScript(before);
    if (status != 0) return lua_error(L);
    return 0;
}

HandleTable& AIScriptHost::CurrentHandles() { return m_handles[m_callDepth > 0 ? m_callDepth - 1 : 0]; }

const HandleTable& AIScriptHost::CurrentHandles() const { return m_handles[m_callDepth > 0 ? m_callDepth - 1 : 0]; }

const IntegerHashTable<Handle, MemoryTag::AI>& AIScriptHost::GetHandleTable() const {
    return CurrentHandles().GetEntries();
}

uint32_t AIScriptHost::CreateHandle(uint32_t kind, void* object) {
    HandleTable& handles = CurrentHandles();
    const bool first = handles.IsEmpty();
    const uint32_t number = handles.Add(kind, object);
    if (number == HandleTable::kInvalidNumber) return kInvalidHandle;
    if (first && m_tablesInUse++ == 0) ObjectWatch::Add(*this);
    return number;
}

const Handle* AIScriptHost::FindHandle(uint32_t number) const { return CurrentHandles().Find(number); }

void AIScriptHost::EmptyHandles(HandleTable& table) {
    if (table.IsEmpty()) return;
    table.Empty();
    if (--m_tablesInUse == 0) ObjectWatch::Remove(*this);
}

void AIScriptHost::OnObjectGone(const void* object) {
    for (HandleTable& table : m_handles)
        if (!table.IsEmpty()) table.Forget(object);
}

bool AIScriptHost::SetCurrentInstance(AIModelInstance* instance) {
    const AIModel* model = instance ? instance->GetModel() : nullptr;
    if (!model) return EnterCall(instance, nullptr, "");
    return EnterCall(instance, &model->GetPath(), model->GetShortName().GetBuffer());
}

bool AIScriptHost::CallFunction(const Array<String>* path, const char* modelName, const char* functionName,
                                uint8_t argCount, const AIVariable* arguments) {
    if (argCount > 0 && !arguments) return false;
    return CallFunctionWith(path, modelName, functionName, argCount, PushVariable, arguments);
}

void AIScriptHost::PushVariable(AIScriptHost& host, lua_State* L, const void* arguments, uint32_t index) {
    const AIVariable& value = static_cast<const AIVariable*>(arguments)[index];
    switch (value.GetType()) {
    case AIVariable::kTypeNumber: lua_pushnumber(L, value.GetNumberValue()); break;
    case AIVariable::kTypeString: lua_pushstring(L, value.GetStringValue().GetBuffer()); break;
    case AIVariable::kTypeBoolean: lua_pushboolean(L, value.GetBooleanValue() ? 1 : 0); break;
    case AIVariable::kTypeObject: {
        Object* object = value.GetObjectValue();
        const uint32_t handle = object ? host.CreateHandle(Handle::kObject, object) : kInvalidHandle;
        if (handle != kInvalidHandle) ScriptArguments::PushHandle(L, handle);
        else lua_pushnil(L);
        break;
    }
    default:
        // Tables, hashtables and XML documents keep their position as nil.
        lua_pushnil(L);
        break;
    }
}

bool AIScriptHost::FindRegisteredModel(const AIModel* model) const {
    uint32_t index = 0;
    if (!model || !m_models.SearchIndex(reinterpret_cast<uintptr_t>(model), index)) return false;
    m_lastRegistered = model;
    return true;
}

int AIScriptHost::ModelTablesBody(lua_State* L) {
    const TablesRequest* request = static_cast<const TablesRequest*>(lua_touserdata(L, 1));
    if (request->rootIsNew) lua_newtable(L);
    else lua_getfield(L, LUA_GLOBALSINDEX, request->root);
    if (request->modelName) {
        // A model in a folder always gets a fresh table, replacing what the folder held under its name.
        lua_newtable(L);
        lua_setfield(L, -2, request->modelName);
    }
    if (request->rootIsNew) lua_setfield(L, LUA_GLOBALSINDEX, request->root);
    return 0;
}

bool AIScriptHost::CollectBeforeRetry() {
    // Lua's own message for its memory error.
    if (m_registration != kRegistrationMayCollect || std::strcmp(m_lastError.GetBuffer(), "not enough memory") != 0)
        return false;
    m_registration = kRegistrationCollected;
    GarbageCollect();
    return true;
}

bool AIScriptHost::RunGeneratedLine(bool built, bool whole, const String& line, const String& fullName) {
    // Each failure is told once: a model that failed is registered again at each of its calls.
    String failure;
    if (!whole) {
        failure.Format("Cannot generate a Lua line of AIModel '%s': not enough memory", fullName.GetBuffer());
    } else if (!built) {
        // A name too long for a line is the model's own: the rest of the model is registered without it.
        Log::ErrorF(kScripting, "Cannot generate a Lua line of AIModel '%s': a name is too long", fullName.GetBuffer());
        return true;
    } else {
        TextRequest request = {line.GetBuffer(), false, false};
        if (EnterLua(RunTextBody, &request)) return true;
        request.compiled = false;
        if (CollectBeforeRetry() && EnterLua(RunTextBody, &request)) return true;
        // The line without its line feed.
        failure.Format("Cannot run a Lua line of AIModel '%s' (%.*s): %s", fullName.GetBuffer(),
                       static_cast<int>(line.GetLength() ? line.GetLength() - 1 : 0), line.GetBuffer(),
                       m_lastError.GetBuffer());
    }
    if (FirstReport(failure)) Log::Error(kScripting, failure.GetBuffer());
    return false;
}

bool AIScriptHost::RegisterModel(AIModel* model) {
    // A model registered in a state that is being closed would count as registered in the next one,
    // which never had its functions: it is registered when the next state first needs it.
    if (!model || m_closing) return false;
    if (model->GetShortName().IsEmpty()) model->SplitResourceName();
    // A step that meets Lua's memory error is made once more after a full collection (once per registration),
    // so that garbage never fails it; a registration runs scripts, which may register other models.
    const uint8_t outerRegistration = m_registration;
    m_registration = kRegistrationMayCollect;
    const bool registered = Register(model);
    m_registration = outerRegistration;
    return registered;
}

bool AIScriptHost::Register(AIModel* model) {
    const Array<String>& path = model->GetPath();
    const String& shortName = model->GetShortName();
    const String fullName = AIModelLuaText::BuildFullName(path, shortName);

    // The registration is whole or failed: every table, generated line and script made, or the model stays
    // unregistered and is registered again at its next call.
    const String& root = path.IsEmpty() ? shortName : path[0];
    TablesRequest tables = {root.GetBuffer(), path.IsEmpty() ? nullptr : shortName.GetBuffer(),
                            !m_rootNames.Contains(root)};
    bool result = m_state && (EnterLua(ModelTablesBody, &tables) ||
                              (CollectBeforeRetry() && EnterLua(ModelTablesBody, &tables)));
    // A root that the host does not know as its own would be made anew, over its other models, next time.
    if (result && tables.rootIsNew) result = m_rootNames.Add(root, root);

    if (result) {
        // The texts of the lines are the engine's: one that the heap left short is not run.
        Memory::RefusalWatch tableWatch;
        const String table = AIModelLuaText::BuildTableExpression(path, shortName);
        const bool tableWhole = !tableWatch.Refused();
        String line;
        auto run = [&](auto build) {
            const Memory::RefusalWatch watch;
            const bool built = build();
            return RunGeneratedLine(built, tableWhole && !watch.Refused(), line, fullName);
        };
        const AIModel::VariableTable& variables = model->GetVariables();
        for (uint32_t i = 0; i < variables.GetCount(); ++i)
            result = run([&] { return AIModelLuaText::BuildVariableLine(table, variables.GetKeyAt(i), line); }) && result;
        for (uint32_t i = 0; i < AIModelLuaText::kServiceCount; ++i)
            result = run([&] { return AIModelLuaText::BuildServiceLine(table, i, line); }) && result;

        const AIModel::FunctionTable& functions = model->GetFunctions();
        for (uint32_t i = 0; i < functions.GetCount(); ++i)
            if (Script* script = functions.GetAt(i).GetScript()) result = LoadScript(script, model) && result;
        const AIModel::StateTable& states = model->GetStates();
        for (uint32_t i = 0; i < states.GetCount(); ++i) {
            const AIState& state = states.GetAt(i);
            for (Script* script : {state.GetOnEnterScript(), state.GetOnLoopScript(), state.GetOnLeaveScript()})
                if (script) result = LoadScript(script, model) && result;
            result = run([&] { return AIModelLuaText::BuildStateLine(table, states.GetKeyAt(i), line); }) && result;
        }
        const AIModel::HandlerTable& handlers = model->GetHandlers();
        for (uint32_t i = 0; i < handlers.GetCount(); ++i)
            if (Script* script = handlers.GetAt(i).GetScript()) result = LoadScript(script, model) && result;
        GarbageCollect();
    }

    if (result && m_models.Add(reinterpret_cast<uintptr_t>(model), model)) {
        model->AddRef();
        m_lastRegistered = model;
        Log::MessageF(kScripting, "Registered AIModel '%s'", fullName.GetBuffer());
        return true;
    }
    // Registration is retried at every call of the model: its failure is told once.
    String failure;
    failure.Format("Failed Registering AIModel '%s'", fullName.GetBuffer());
    if (FirstReport(failure)) Log::Error(kScripting, failure.GetBuffer());
    return false;
}

bool AIScriptHost::LoadScript(Script* script, AIModel* model) {
    if (!script || !model) return false;
    const String chunkName = String("=") + script->GetName();
    ScriptRequest request = {nullptr, 0, chunkName.GetBuffer(), nullptr, model->GetShortName().GetBuffer(), false,
                             false, false};
    const Buffer& bytes = script->GetByteCode();
    Buffer translation;
    if (LUA50Translator::IsBinaryChunk(bytes.GetData(), bytes.GetDataSize())) {
        // Byte code runs only as our own translation of a checked Lua 5.0 chunk; anything else is refused.
        String reason;
        if (!LUA50Translator::Translate(bytes.GetData(), bytes.GetDataSize(), translation, reason)) {
            const String failure = script->GetName() + ": " + reason;
            if (FirstReport(failure)) {
                Log::Error(kScripting, "LUA Error ! Unable to load buffer");
                Log::Error(kScripting, failure.GetBuffer());
            }
            Kernel::GetInstance()->SetScriptInError(script);
            return false;
        }
        request.chunk = reinterpret_cast<const char*>(translation.GetData());
        request.length = translation.GetDataSize();
        request.translated = true;
    } else if (!bytes.IsEmpty()) {
        request.chunk = reinterpret_cast<const char*>(bytes.GetData());
        request.length = bytes.GetDataSize();
    } else if (!script->GetSource().IsEmpty()) {
        request.chunk = script->GetSource().GetBuffer();
        request.length = script->GetSource().GetLength();
    } else {
        // Nothing to compile: the script defines nothing, which is not an error of the model.
        return true;
    }
    if (!model->GetPath().IsEmpty()) request.root = model->GetPath()[0].GetBuffer();
    bool entered = EnterLua(LoadScriptBody, &request);
    if (!entered && CollectBeforeRetry()) {
        request.compiled = request.ran = false;
        entered = EnterLua(LoadScriptBody, &request);
    }
    if (entered) return true;
    // Lua's message names the script and the line; one that does not (Lua's memory error) gets the script's
    // name in front. A failing model is compiled again at each of its calls, so each failure is told once.
    if (!m_lastError.BeginsWith(script->GetName())) m_lastError = script->GetName() + ": " + m_lastError;
    if (FirstReport(script->GetName() + " " + m_lastError)) {
        if (!request.compiled) Log::Error(kScripting, "LUA Error ! Unable to load buffer");
        Log::Error(kScripting, m_lastError.GetBuffer());
    }
    Kernel::GetInstance()->SetScriptInError(script);
    return false;
}

int AIScriptHost::LoadScriptBody(lua_State* L) {
    ScriptRequest* request = static_cast<ScriptRequest*>(lua_touserdata(L, 1));
    // The only binary chunk lua_load ever sees is the translation made in LoadScript.
    if (!request->translated && request->length > 0 && request->chunk[0] == kBinaryChunkMark)
        return luaL_error(L, "%s: binary chunks are refused", request->chunkName + 1);
    const int status = request->translated
                           ? LUA50Translator::Load(L, request->chunk, request->length, request->chunkName)
                           : luaL_loadbuffer(L, request->chunk, request->length, request->chunkName);
    if (status != 0) return lua_error(L);
    request->compiled = true;
    if (request->root) {
        // A chunk defining `function Orc.onInit` finds Orc inside its folder's table.
        lua_getfield(L, LUA_GLOBALSINDEX, request->root);
        if (lua_istable(L, -1)) lua_setfenv(L, -2);
        else lua_pop(L, 1);
    }
    AIScriptHost* host = static_cast<AIScriptHost*>(LUAMemoryWrapper::BudgetOf(L)->owner);
    lua_State* const before = host->BeginScript();
    request->ran = lua_pcall(L, 0, 0, 0) == 0;
    host->EndScript(before);
    const int message = lua_gettop(L);  // the run's error message when it failed
    if (request->root) {
        // Whatever the chunk left in the model table runs with the globals, where `this` and the packages
        // live.
        lua_getfield(L, LUA_GLOBALSINDEX, request->root);
        if (lua_istable(L, -1)) lua_getfield(L, -1, request->modelName);
        if (lua_istable(L, -1)) {
            const int table = lua_gettop(L);
            lua_pushnil(L);
            while (lua_next(L, table) != 0) {
                if (lua_isfunction(L, -1)) {
                    lua_pushvalue(L, LUA_GLOBALSINDEX);
                    lua_setfenv(L, -2);
                }
                lua_pop(L, 1);
            }
        }
    }
    if (request->ran) return 0;
    lua_pushvalue(L, message);
    return lua_error(L);
}

bool AIScriptHost::FirstReport(const String& failure) {
    if (m_reported.Contains(failure) || m_reported.GetCount() >= kMaxReportedFailures) return false;
    m_reported.AddEmpty(failure);
    return true;
}

void AIScriptHost::UnregisterModel(AIModel* model) {
    uint32_t index = 0;
    if (!model || !m_models.SearchIndex(reinterpret_cast<uintptr_t>(model), index)) return;
    m_models.RemoveAt(index);
    m_lastRegistered = nullptr;
    Log::MessageF(kScripting, "Unregistered AIModel '%s'", model->GetName().GetBuffer());
    model->Release();
}

void AIScriptHost::UnregisterAllModels() {
    // Lowest key first, as the table orders them.
    while (!m_models.IsEmpty()) UnregisterModel(m_models.GetAt(0));
    m_rootNames.RemoveAll(false);
    Log::Message(kScripting, "Unregistered All AIModels");
}

int AIScriptHost::OnLuaPanic(lua_State*) {
    Log::Warning(kScripting, "Panic in LUA !");
    return 1;
}

}  // namespace EngineCore
