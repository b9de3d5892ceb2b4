#include "EngineCore/External/LUA/LUADeadCoroutine.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <lua5.1/lua.h>

#include <atomic>

namespace EngineCore {
namespace LUADeadCoroutine {

namespace {

// The head of Lua 5.1's lua_State, up to its base call.
struct ThreadHead {
    void* next;
    unsigned char type;
    unsigned char marks;
    unsigned char status;
    char* top;
    char* base;
    void* global;
    char* call;
    const void* savedInstruction;
    char* lastSlot;
    char* stack;
    char* lastCall;
    char* baseCall;
};
constexpr int kDebug = 1;

// 0 not checked, 1 known, -1 not where this looks.
std::atomic<int> g_known{0};

// Keys of the registry's function that fails, and of its thread that never runs, whose count of C calls stays 0.
const char kFailKey = 0;
const char kLevelKey = 0;

ThreadHead* HeadOf(lua_State* L) { return reinterpret_cast<ThreadHead*>(L); }

// The base of a call (CallInfo's first field).
char* BaseOf(const char* call) { return *reinterpret_cast<char* const*>(call); }

// The function whose protected call closes the upvalues: it fails at once.
int Fail(lua_State* L) { return lua_error(L); }

// Called on the thread that Open checks: whether its current call is a new one, whose base is the thread's.
int SeesItsCall(lua_State* L) {
    const ThreadHead* head = HeadOf(L);
    lua_pushboolean(L, head->call != head->baseCall && head->call < head->lastCall && BaseOf(head->call) == head->base);
    return 1;
}

// Whether the header of thread, which has never run, lies where this reads it.
bool Check(lua_State* thread) {
    ThreadHead* head = HeadOf(thread);
    // A new thread holds nil in its first slot, for the function of its base call, and starts above it.
    if (head->type != LUA_TTHREAD || head->status != 0 || !head->stack || head->top != head->base ||
        head->base <= head->stack || head->lastSlot <= head->top || lua_gettop(thread) != 0 ||
        head->call != head->baseCall || head->lastCall <= head->baseCall || BaseOf(head->baseCall) != head->base)
        return false;
    char* const start = head->top;
    lua_pushboolean(thread, 1);
    lua_pushboolean(thread, 0);
    const auto slot = (head->top - start) / 2;
    bool known = slot > 0 && head->top - start == 2 * slot && head->base - head->stack == slot;
    if (known) {
        // The top that this writes is the one the API reads.
        head->top = start + slot;
        known = lua_gettop(thread) == 1 && lua_toboolean(thread, 1);
        head->top = start + 2 * slot;
    }
    lua_settop(thread, 0);
    if (!known) return false;
    lua_pushcfunction(thread, SeesItsCall);
    lua_call(thread, 0, 1);
    known = lua_toboolean(thread, -1) && head->call == head->baseCall && head->base == start;
    lua_settop(thread, 0);
    return known;
}

// Pushes the registry's value of key onto L; allocates nothing.
void PushRegistryValue(lua_State* L, const char& key) {
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

}  // namespace

void Open(lua_State* L) {
    lua_State* thread = lua_newthread(L);
    if (g_known.load(std::memory_order_relaxed) == 0) {
        const bool known = Check(thread);
        g_known.store(known ? 1 : -1, std::memory_order_relaxed);
        if (!known)
            Log::Warning(kDebug, "Lua 5.1's threads are not laid out as the engine reads them: a coroutine that "
                                 "ended on an error keeps its calls and what they hold");
    }
    lua_pushlightuserdata(L, const_cast<char*>(&kLevelKey));
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    lua_pushlightuserdata(L, const_cast<char*>(&kFailKey));
    lua_pushcfunction(L, Fail);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

bool Drop(lua_State* co) {
    if (g_known.load(std::memory_order_relaxed) <= 0) return false;
    // What the closing takes from the registry, looked up in the slot above the top that the error's message
    // took.
    PushRegistryValue(co, kLevelKey);
    lua_State* const level = lua_tothread(co, -1);
    lua_pop(co, 1);
    PushRegistryValue(co, kFailKey);
    const lua_CFunction fail = lua_tocfunction(co, -1);
    lua_pop(co, 1);
    if (!level || fail != Fail) return false;
    // Nothing may run in the coroutine: its hook would run in the middle of this.
    lua_sethook(co, nullptr, 0, 0);
    // The count of C calls that the error left (the limit itself, after "C stack overflow") would make the
    // call below fail with a message pushed over the slots before they are closed: a thread that never ran
    // has 0.
    lua_setlevel(level, co);
    // Back at the base call, as Lua 5.0 went back when a coroutine died. From here until the upvalues are closed
    // nothing allocates: the collector would clear the slots above the top, which they read.
    ThreadHead* head = HeadOf(co);
    head->call = head->baseCall;
    head->base = BaseOf(head->baseCall);
    head->top = head->base;
    // A protected call that fails closes every upvalue open on the stack from its function's slot up: the
    // base, below every slot of the calls that were.
    PushRegistryValue(co, kFailKey);
    lua_pcall(co, 0, 0, 0);
    lua_settop(co, 0);
    return true;
}

}  // namespace LUADeadCoroutine
}  // namespace EngineCore
