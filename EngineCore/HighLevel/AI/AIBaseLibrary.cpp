#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"

#include "EngineCore/External/LUA/LUA50Globals.h"
#include "EngineCore/External/LUA/LUA50Integers.h"
#include "EngineCore/External/LUA/LUACollectorState.h"
#include "EngineCore/External/LUA/LUADeadCoroutine.h"
#include "EngineCore/External/LUA/LUAFinalizedMark.h"
#include "EngineCore/External/LUA/LUALongCall.h"
#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/External/LUA/LUAReach.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

namespace EngineCore {

namespace {

// Lua 5.1 decides that a chunk is byte code by its first byte alone.
constexpr char kBinaryChunkMark = '\x1b';

constexpr int kDebug = 1;

int PushLoadResult(lua_State* L, int status) {
    if (status == 0) return 1;
    lua_pushnil(L);
    lua_insert(L, -2);
    return 2;
}

int RefuseBinaryChunk(lua_State* L) {
    lua_pushnil(L);
    lua_pushliteral(L, "binary chunks are refused");
    return 2;
}

// Source text reaches the compiler a small piece at a time, and the hook of the running thread gets its turn
// at each piece (LUALongCall): compiling takes longer than the text in places (a chain of a hundred thousand
// `or`s takes seconds: each joins a list of jumps that grows with it), and between two pieces of this size
// there are never more than milliseconds of it.
constexpr size_t kSourcePiece = 256;

// The text that load and loadstring compile. load's function gives it (in slot 1, its last piece kept in
// slot 3), loadstring's argument is all of it; a first piece that starts as byte code ends the chunk at once.
struct SourceReader {
    bool fromFunction;
    const char* rest;  // what the compiler has not taken of the current piece
    size_t left;
    bool started;
    bool refused;
};

const char* ReadSource(lua_State* L, void* data, size_t* size) {
    SourceReader* reader = static_cast<SourceReader*>(data);
    LUALongCall::GiveHookItsTurn(L);
    if (reader->left == 0 && reader->fromFunction) {
        luaL_checkstack(L, 2, "too many nested functions");
        lua_pushvalue(L, 1);
        lua_call(L, 0, 1);
        if (lua_isnil(L, -1)) {
            *size = 0;
            return nullptr;
        }
        if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
        lua_replace(L, 3);
        reader->rest = lua_tolstring(L, 3, &reader->left);
    }
    if (!reader->started) {
        reader->started = true;
        if (reader->left > 0 && reader->rest[0] == kBinaryChunkMark) {
            reader->refused = true;
            reader->left = 0;
        }
    }
    // An empty piece from the function ends the chunk, as in Lua.
    *size = reader->left < kSourcePiece ? reader->left : kSourcePiece;
    const char* piece = reader->rest;
    reader->rest += *size;
    reader->left -= *size;
    return *size ? piece : nullptr;
}

int Compile(lua_State* L, SourceReader& reader, const char* chunkName) {
    const int status = lua_load(L, ReadSource, &reader, chunkName);
    if (reader.refused) return RefuseBinaryChunk(L);
    return PushLoadResult(L, status);
}

// loadstring (s [, chunkname]) that takes source text only.
int LoadStringText(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    SourceReader reader = {false, text, length, false, false};
    return Compile(L, reader, chunkName);
}

// load (func [, chunkname]) that takes source text only.
int LoadText(lua_State* L) {
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3);  // slot 3 keeps the current piece alive
    SourceReader reader = {true, nullptr, 0, false, false};
    return Compile(L, reader, chunkName);
}

// Lua 5.0 gives a C function at most 2048 stack slots, its arguments included (5.1 gives 8000): what needs
// more fails there.
constexpr int kLua50CStackSlots = 2048;

// unpack (list) as Lua 5.0 has it, the rule the generated wrapper functions rely on: the length is the
// field n where lua_tonumber makes a non-negative int of it (a numeric string too, truncated toward zero;
// past the int range and NaN are negative), else the count up to the first nil. There is no first or last
// index. Items that would not fit in 5.0's stack slots beside the arguments are refused (2047 beside the
// list alone).
int UnpackList(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    lua_pushliteral(L, "n");
    lua_rawget(L, 1);
    int length = lua_isnumber(L, -1) ? LUA50Integers::ToInt(lua_tonumber(L, -1)) : -1;
    lua_pop(L, 1);
    if (length < 0) {
        length = 0;
        for (;;) {
            lua_rawgeti(L, 1, length + 1);
            const bool end = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (end || length == 2147483647) break;
            ++length;
        }
    }
    if (length > kLua50CStackSlots - lua_gettop(L)) return luaL_error(L, "stack overflow (table too big to unpack)");
    luaL_checkstack(L, length, "table too big to unpack");
    for (int i = 1; i <= length; ++i) lua_rawgeti(L, 1, i);
    return length;
}

// pairs (t) returning the global `next`, whatever a script made of it, as Lua 5.0 does (5.1 returns its own).
int PairsWithGlobalNext(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    LUA50Globals::PushGlobalNext(L);
    lua_pushvalue(L, 1);
    lua_pushnil(L);
    return 3;
}

// ipairs (t) as Lua 5.0 has it: called with the table alone it answers the global `ipairs` itself (read raw
// from the thread's globals), the table and 0; called again by the loop, it adds 1 to the control value as it
// is (a number, anything else counting as 0) and answers that and the item at its integer part, or nothing
// at the first nil. So a loop whose body changes its control variable goes on from the changed value: set
// to 1.5, the next step is 2.5 and reads the second item; set to nil, the loop starts again at 1.
int IpairsAsLua50(lua_State* L) {
    const lua_Number control = lua_tonumber(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    if (control == 0 && lua_isnone(L, 2)) {
        // In 5.0's slots: what it leaves above its results stays in the caller's frame.
        lua_pushliteral(L, "ipairs");
        lua_rawget(L, LUA_GLOBALSINDEX);
        lua_pushvalue(L, 1);
        lua_pushnumber(L, 0);
        return 3;
    }
    lua_pushnumber(L, control + 1);
    lua_rawgeti(L, 1, LUA50Integers::ToInt(control + 1));
    return lua_isnil(L, -1) ? 0 : 2;
}

// Pushes the function that getfenv and setfenv name, as Lua 5.0 finds it: the function given, else the one
// running at a level (default 1, the caller).
void PushFunctionOfLevel(lua_State* L) {
    if (lua_isfunction(L, 1)) {
        lua_pushvalue(L, 1);
        return;
    }
    LUA50Integers::ConvertToInt(L, 1);
    const int level = luaL_optint(L, 1, 1);
    luaL_argcheck(L, level >= 0, 1, "level must be non-negative");
    lua_Debug ar;
    if (lua_getstack(L, level, &ar) == 0) luaL_argerror(L, 1, "invalid level");
    lua_getinfo(L, "f", &ar);
    if (lua_isnil(L, -1)) luaL_error(L, "no function environment for tail call at level %d", level);
}

// Pushes the environment of the function on top, and its own field __fenv; true when that field is set.
// A C function's environment is the thread's globals, as in Lua 5.0.
bool PushEnvironment(lua_State* L) {
    if (lua_iscfunction(L, -1)) LUA50Globals::PushThreadGlobals(L);
    else lua_getfenv(L, -1);
    lua_pushliteral(L, "__fenv");
    lua_rawget(L, -2);
    return !lua_isnil(L, -1);
}

// getfenv ([f]): an environment's own field __fenv stands for it, as in Lua 5.0.
int GetEnvironment(lua_State* L) {
    PushFunctionOfLevel(L);
    if (!PushEnvironment(L)) lua_pop(L, 1);
    return 1;
}

// setfenv (f, table): refused where the environment has its own field __fenv, and returns nothing, as in
// Lua 5.0. The number 0 itself sets the running thread's globals; another level whose integer part is 0
// (0.5, ".5") names setfenv, a C function, whose environment cannot change, as in Lua 5.0.
int SetEnvironment(lua_State* L) {
    luaL_checktype(L, 2, LUA_TTABLE);
    // Read before the level is converted to an int, which makes 0 of 0.5.
    const bool threadGlobals = lua_isnumber(L, 1) && lua_tonumber(L, 1) == 0;
    PushFunctionOfLevel(L);
    if (PushEnvironment(L)) return luaL_error(L, "'setfenv' cannot change a protected environment");
    lua_pop(L, 2);
    lua_pushvalue(L, 2);
    if (threadGlobals) {
        lua_pushthread(L);
        lua_insert(L, -2);
        lua_setfenv(L, -2);
        return 0;
    }
    if (lua_iscfunction(L, -2) || lua_setfenv(L, -2) == 0)
        return luaL_error(L, "'setfenv' cannot change environment of given function");
    return 0;
}

// The C function of base library entry in upvalue 1, which a wrapper below calls in its own frame, so that
// levels and error positions stay those of the entry.
lua_CFunction Original(lua_State* L) { return lua_tocfunction(L, lua_upvalueindex(1)); }

// assert (v [, message]) returning v alone, as in Lua 5.0.
int AssertFirst(lua_State* L) {
    luaL_checkany(L, 1);
    if (!lua_toboolean(L, 1)) return luaL_error(L, "%s", luaL_optstring(L, 2, "assertion failed!"));
    lua_settop(L, 1);
    return 1;
}

// error (message [, level]) as Lua 5.0's: it wants the message (5.1 raises nil without one), and raises a copy
// of it above its arguments (5.1 raises the argument itself), which stays in the slots of the frame that
// catches it. A level past the int range is negative, so the message gets no position.
int ErrorWithValue(lua_State* L) {
    const int level = LUA50Integers::ToInt(luaL_optnumber(L, 2, 1));
    luaL_checkany(L, 1);
    if (!lua_isstring(L, 1) || level == 0) {
        lua_pushvalue(L, 1);
    } else {
        luaL_where(L, level);
        lua_pushvalue(L, 1);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

// tonumber (e [, base]): a base past the int range is negative, so out of range.
int ToNumberInBase(lua_State* L) {
    LUA50Integers::ConvertToInt(L, 2);
    return Original(L)(L);
}

void CollectWith(lua_State* L, bool (*turn)(lua_State* L));
bool CollectAndSettle(lua_State* L, bool (*turn)(lua_State* L), int& status);
void RunWaiting(lua_State* L);
void RunWaitingSettled(lua_State* L, bool (*turn)(lua_State* L));

// A look of the engine's work between two pieces of its own collection.
bool LookBetweenPieces(lua_State*) { return LongWork::LookNow(); }

// A turn of the hook between two pieces of a collection that a script asked.
bool GiveHookItsTurnInCollection(lua_State* L) {
    LUALongCall::GiveHookItsTurn(L);
    return true;
}

// Lua 5.1's options of collectgarbage, which source text written for 5.1 may name.
bool IsLua51Option(const char* option) {
    for (const char* name : {"stop", "restart", "collect", "count", "step", "setpause", "setstepmul"})
        if (std::strcmp(option, name) == 0) return true;
    return false;
}

// collectgarbage ([limit]): Lua 5.0's form takes a threshold in kilobytes (none: 0; a numeric string too) and
// collects when memory in use has reached it, returning nothing; anything else that is not one of Lua 5.1's
// option names, which keep working, is refused as 5.0 refuses it ("number expected, got boolean"). A negative
// threshold (past the int range too) is none that memory reaches: nothing is collected. A collection is one
// collection of Lua 5.0's, with its finalizers after it (CollectWith). A collection of a large heap takes a
// while: it gives the hook its turns as it goes (LUALongCall::Collect), as "collect" does too.
int CollectGarbage(lua_State* L) {
    if (lua_type(L, 1) == LUA_TSTRING && !lua_isnumber(L, 1) && IsLua51Option(lua_tostring(L, 1))) {
        if (std::strcmp(lua_tostring(L, 1), "collect") == 0) {
            CollectWith(L, GiveHookItsTurnInCollection);
            lua_pushinteger(L, 0);
            return 1;
        }
        const bool step = std::strcmp(lua_tostring(L, 1), "step") == 0;
        const int results = Original(L)(L);
        if (step) RunWaitingSettled(L, GiveHookItsTurnInCollection);
        return results;
    }
    if (!lua_isnoneornil(L, 1) && !lua_isnumber(L, 1)) return luaL_typerror(L, 1, "number");
    const int limit = LUA50Integers::ToInt(lua_tonumber(L, 1));
    if (limit >= 0 && limit <= lua_gc(L, LUA_GCCOUNT, 0)) CollectWith(L, GiveHookItsTurnInCollection);
    return 0;
}

// coroutine.status (co): Lua 5.0 has no "normal"; a coroutine that resumed another is "suspended" there.
int CoroutineStatus(lua_State* L) {
    const int results = Original(L)(L);
    const char* status = lua_tostring(L, -1);
    if (results == 1 && status && std::strcmp(status, "normal") == 0) {
        lua_pop(L, 1);
        lua_pushliteral(L, "suspended");
    }
    return results;
}

// What a coroutine is to the thread L that looks at it, in 5.1's words.
enum ThreadStatus { kRunning, kSuspended, kNormal, kDead };
const char* const kThreadStatusNames[] = {"running", "suspended", "normal", "dead"};

ThreadStatus StatusOf(lua_State* L, lua_State* co) {
    if (L == co) return kRunning;
    switch (lua_status(co)) {
    case LUA_YIELD:
        return kSuspended;
    case 0: {
        lua_Debug frame;
        if (lua_getstack(co, 0, &frame) > 0) return kNormal;  // it resumed the one that runs
        return lua_gettop(co) == 0 ? kDead : kSuspended;      // before its first run it holds its function
    }
    default:  // it ended on an error
        return kDead;
    }
}

// Resumes co with the argCount values on top of L as 5.1's coroutine library does, but through the script
// watchdog (AIScriptWatchdog::Resume). The count of values it yielded or returned, now on L; -1 with its
// error message on L when it cannot be resumed or ends on an error. More than maxResults values are refused
// as Lua 5.0 refuses them: they stay on the coroutine's stack, where a later resume finds them beside its
// arguments, and a coroutine that ended with them counts as suspended.
int ResumeCoroutine(lua_State* L, lua_State* co, int argCount, int maxResults) {
    const ThreadStatus status = StatusOf(L, co);
    if (!lua_checkstack(co, argCount)) luaL_error(L, "too many arguments to resume");
    if (status != kSuspended) {
        lua_pushfstring(L, "cannot resume %s coroutine", kThreadStatusNames[status]);
        return -1;
    }
    lua_xmove(L, co, argCount);
    lua_setlevel(L, co);
    const int result = AIScriptWatchdog::Resume(L, co, argCount);
    if (result != 0 && result != LUA_YIELD) {
        lua_xmove(co, L, 1);
        // Lua 5.1 keeps the calls of a coroutine that ended on an error, and what they hold; Lua 5.0 closed its
        // upvalues and dropped the rest. A coroutine that Lua refused to resume ("C stack overflow") lives on.
        if (lua_status(co) != 0 && lua_status(co) != LUA_YIELD) LUADeadCoroutine::Drop(co);
        return -1;
    }
    const int count = lua_gettop(co);
    if (count > maxResults || !lua_checkstack(L, count + 1)) luaL_error(L, "too many results to resume");
    lua_xmove(co, L, count);
    return count;
}

// coroutine.resume (co, ...) within Lua 5.0's stack slots: 5.0 moves the arguments onto the coroutine's
// stack, beside what lies there (its function, before it first runs), and the values it yields or returns
// onto the caller's, beside the coroutine argument; what does not fit is refused (5.1 takes up to 8000).
int ResumeAsLua50(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    const int argCount = lua_gettop(L) - 1;
    if (argCount > kLua50CStackSlots - lua_gettop(co)) return luaL_error(L, "too many arguments to resume");
    const int results = ResumeCoroutine(L, co, argCount, kLua50CStackSlots - 1);
    lua_pushboolean(L, results >= 0);
    if (results < 0) {
        lua_insert(L, -2);
        return 2;  // false and the error
    }
    lua_insert(L, -(results + 1));
    return results + 1;  // true and the values
}

// The function that coroutine.wrap returns, within the same slots; nothing lies beside its arguments or
// its results. Upvalue 1 is the coroutine. An error that is a string gets the caller's place in front, as
// 5.1's own function gives it.
int ResumeWrappedAsLua50(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    const int argCount = lua_gettop(L);
    if (argCount > kLua50CStackSlots - lua_gettop(co)) return luaL_error(L, "too many arguments to resume");
    const int results = ResumeCoroutine(L, co, argCount, kLua50CStackSlots);
    if (results >= 0) return results;
    if (lua_isstring(L, -1)) {
        luaL_where(L, 1);
        lua_insert(L, -2);
        lua_concat(L, 2);
    }
    return lua_error(L);
}

// coroutine.wrap (f), whose function keeps Lua 5.0's stack slots.
int WrapAsLua50(lua_State* L) {
    Original(L)(L);
    lua_getupvalue(L, -1, 1);
    lua_pushcclosure(L, ResumeWrappedAsLua50, 1);
    return 1;
}

// xpcall (f, handler), 5.1's run in this frame, where it keeps the handler in slot 1 while f runs: a stop of
// the script watchdog finds it there (SkipErrorHandlers).
int ProtectedCallWithHandler(lua_State* L) { return Original(L)(L); }

// The handler that a stop puts in place of a script's: the error goes on unchanged.
int HandOnError(lua_State* L) {
    lua_settop(L, 1);
    return 1;
}
// Key of HandOnError's function in the registry, made when the library opens: the watchdog's hook takes it
// from there without allocating.
const char kHandOnErrorKey = 0;

bool IsField(lua_State* L, int key, const char* field) {
    size_t length = 0;
    const char* name = lua_type(L, key) == LUA_TSTRING ? lua_tolstring(L, key, &length) : nullptr;
    return name && length == std::strlen(field) && std::memcmp(name, field, length) == 0;
}

// Finalizers. Lua runs a finalizer with the hooks of its thread off, where the script watchdog could not
// reach a loop: the finalizer that a script gives a proxy runs as a coroutine of its own instead, through
// FinalizeProxy. Scripts make finalizers only with newproxy (5.1 has none for tables, and setmetatable takes
// tables only), so newproxy keeps the proxy's metatable to itself and hands scripts a front table whose reads
// and writes go to that metatable: a __gc written through it makes FinalizeProxy the metatable's __gc.

// Upvalues of the front's functions and of FinalizeProxy.
constexpr int kRealMetatable = 1;  // the proxy's metatable
constexpr int kScriptFields = 2;   // the script's __gc and __metatable, which the metatable holds otherwise
constexpr int kFront = 3;          // the table getmetatable gives scripts
constexpr int kFinalizer = 4;      // FinalizeProxy

// When finalizers run. Lua 5.0 collects a whole cycle at once: a collection finds the proxies that nothing
// reaches, and then calls their finalizers, the proxy made last first, in the thread that collected. What it
// found it keeps until that collection's finalizers have run (a weak table keeps such a proxy as a key until
// the next collection), and a proxy that a finalizer makes waits for the next collection too. 5.1 collects
// a step at a time, and a collection of a large heap here goes in pieces (LUALongCall::Collect), whose first
// may end a cycle begun before the collection was asked: so a collection that the engine or a script asks
// (CollectWith) runs no finalizer while it collects, lists what it finds in a batch of its own, and then calls
// the finalizers in 5.0's order (each proxy's serial, which newproxy gives it, says which was made last).
//
// A batch is a table of proxies whose finalizers run in the order of their indices, from its field 0 (the next
// to run) to its field -1 (the last); it runs in place, and the proxies of finalizers that ran leave
// it at once, as they leave 5.0's list. The registry holds:
// - found: the batch of the collection that runs (false for one that interrupted a C function, which lists
//   nothing; nil outside a collection);
// - due: the batches of the collections whose finalizers are running, the last on top: Lua 5.0's list of the
//   finalizers a collection calls, which a collection that a finalizer asks runs to its end too;
// - waiting: the batch of the proxies that came due in a collection that interrupted a C function (a function
//   of the engine's packages or of Lua's library), in the order they came due. The function may hold bytes and
//   objects of the engine, which a finalizer could change or free under it (a value it is pushing, a node it
//   has read): they run once it has returned, at the next instruction of Lua code
//   (AIBaseLibrary::RunWaitingInLua, from the host's hook), at the next collection or before the state closes.
//   A collection that 5.1 makes by itself, as memory grows, lists what it finds there too (its finalizers
//   run at the next instruction), since such a collection delivers its proxies a few at a time.
//
// Weak tables beside them (the settlement). Lua 5.0 took out of weak-valued tables what nothing but the
// proxies being finalized reached (their metatables, their finalizers' upvalues, what those hold) before it
// marked what those proxies reach, so their finalizers found it gone; 5.1 marks it first and keeps it. 5.0 marked
// the values of weak-keyed tables and the keys of weak-valued ones before it took out the entries whose other
// part died; 5.1 has taken them out by the time a collection ends. 5.0's list of finalizers still to run was no
// root; the batches are the registry's. And 5.1 marks every userdata it found unreachable as finalized
// (LUAFinalizedMark) and takes it out of weak-valued tables at every collection after, also when a finalizer
// kept it. So a collection that may meet proxies (a batch holds some, or a proxy with a finalizer lives) walks,
// before it collects, what the state's roots reach without passing through a batch (LUAReach), as 5.0 marked
// it; and once it found or holds proxies, before any finalizer runs, what the proxies of the batches reach
// beyond that: the latter goes out of the weak-valued tables of the former, every userdata of it loses 5.1's
// mark, and a proxy of it whose finalizer is yet to run was found by this collection. A proxy that Lua 5.0
// finalized (found by a collection) gets its metatable's twin, which has every field of it but __gc, and loses
// the mark too: it stays in weak tables while it is reachable, and its finalizer never runs again
// (TakeAsFinalized).
//
// Kept entries. 5.1's collector takes a userdata that it marks finalized (one that it found unreachable, and what
// only such userdata reach) out of every weak table it traverses, the values of weak-keyed tables included (their
// list part aside), in the collection that finds it; 5.0 took a userdata out of a weak table only where its own
// part was weak and nothing had marked it: the values of a weak-keyed table stayed, and a weak table that only
// the proxies being finalized reach kept what those proxies reach, their own selves too (it marked all of it
// before it cleared such tables). So before such a collection, after the roots' walk, the settlement walks what
// the proxies that it may find (the live ones with a finalizer that the roots do not reach) and those of the
// batches reach beyond the roots, and records every entry of a weak table among it whose value is a full
// userdata beyond the roots or marked finalized (and, where a userdata that the roots reach keeps 5.1's mark,
// such entries of the weak tables the roots reach, but for a weak value beyond the roots, which 5.0 took out
// too); the record holds each object as a weak key, so that it keeps nothing alive. After the collection, an
// entry that 5.1 took out is put back where its table, its key and its value live on (RestoreKeptEntries).
const char kFoundKey = 0;
const char kDueKey = 0;
const char kWaitingKey = 0;
// Keys of the registry's AppendBody and TakeBody, which FinalizeProxy calls protected without making a function.
const char kAppendKey = 0;
const char kTakeKey = 0;
// Key of the registry's table of the metatables that newproxy made (weak keys, each true).
const char kProxyMetatablesKey = 0;
// Key of the registry's table that is the key of a proxy metatable's twin in the metatable, and of the
// metatable in its twin: no script ever holds that table, so none reads or writes those fields.
const char kTwinKey = 0;
// Key of the registry's main thread, where the settlement's walk starts (with the registry itself).
const char kMainThreadKey = 0;
// Key of the registry's table of the proxies that have a metatable of newproxy's, not yet its twin (weak keys,
// each true): those that a collection may find for their finalizers.
const char kLiveProxiesKey = 0;
// Key of the registry's list of the weak-valued tables that the roots reach, while a settlement runs.
const char kSettlementKey = 0;
// Key of the registry's record of kept entries, while a collection runs: field 1 the ids of the objects that
// the entries name (weak keys, each its number), field 2 the entries, four fields each (the table's id, the
// key or its id, whether the key is an id, the value's id).
const char kKeptEntriesKey = 0;
// The fields of a batch that hold its first and last index, and (the waiting batch) the last index settled.
constexpr int kBatchHead = 0;
constexpr int kBatchTail = -1;
constexpr int kBatchSettled = -2;
// The steps a finalizer counts in the work it runs in (LongWork): a look every 16 finalizers.
constexpr int32_t kStepsPerFinalizer = LongWork::kStepsBetweenLooks / 16;
// Key of the registry's thread that a finalizer ran in and ended, which the next one runs in.
const char kSpareFinalizerThreadKey = 0;
// The serial of the last proxy made, in every state (main thread only, as scripts).
uint64_t g_lastProxySerial = 0;
// Finalizers running now, one inside another (main thread only, as scripts).
uint32_t g_runningFinalizers = 0;
// Whether a settlement runs (main thread only, as scripts): a collection that a look of its walk asks waits.
bool g_settling = false;

int FinalizeProxy(lua_State* L);

// Whether the function running at level of L's stack is a C function other than those that collect or run
// finalizers as such (collectgarbage, the engine's collection, the close's run of those that wait).
bool InsideACFunction(lua_State* L, int level) {
    lua_Debug frame;
    if (!lua_getstack(L, level, &frame) || !lua_getinfo(L, "Sf", &frame)) return false;
    const lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    return std::strcmp(frame.what, "C") == 0 && function != CollectGarbage && function != AIBaseLibrary::Collect &&
           function != AIBaseLibrary::RunWaitingFinalizers;
}

// Pushes the registry's value of key.
void PushList(lua_State* L, const char& key) {
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_rawget(L, LUA_REGISTRYINDEX);
}

// Sets the registry's value of key to the value on top, which it pops.
void SetList(lua_State* L, const char& key) {
    lua_pushlightuserdata(L, const_cast<char*>(&key));
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
}

int Length(lua_State* L, int list) { return lua_istable(L, list) ? static_cast<int>(lua_objlen(L, list)) : 0; }

int BatchField(lua_State* L, int batch, int field) {
    lua_rawgeti(L, batch, field);
    const int value = static_cast<int>(lua_tointeger(L, -1));
    lua_pop(L, 1);
    return value;
}

void SetBatchField(lua_State* L, int batch, int field, int value) {
    lua_pushinteger(L, value);
    lua_rawseti(L, batch, field);
}

// Pushes an empty batch.
void NewBatch(lua_State* L) {
    lua_createtable(L, 0, 2);
    SetBatchField(L, lua_gettop(L), kBatchHead, 1);
    SetBatchField(L, lua_gettop(L), kBatchTail, 0);
}

// Appends the value on top to the batch at index batch, and pops it.
void AppendToBatch(lua_State* L, int batch) {
    const int tail = BatchField(L, batch, kBatchTail) + 1;
    lua_rawseti(L, batch, tail);
    SetBatchField(L, batch, kBatchTail, tail);
}

// AppendBody (batch, value): AppendToBatch, for a protected call.
int AppendBody(lua_State* L) {
    lua_settop(L, 2);
    AppendToBatch(L, 1);
    return 0;
}

// Pushes the next proxy of the batch at index batch and answers true, or answers false when none is left.
bool TakeFromBatch(lua_State* L, int batch) {
    const int head = BatchField(L, batch, kBatchHead);
    const int tail = BatchField(L, batch, kBatchTail);
    if (head > tail) {
        // Empty: the batch starts again from its first place.
        if (tail != 0) {
            SetBatchField(L, batch, kBatchHead, 1);
            SetBatchField(L, batch, kBatchTail, 0);
            if (BatchField(L, batch, kBatchSettled) != 0) SetBatchField(L, batch, kBatchSettled, 0);
        }
        return false;
    }
    lua_rawgeti(L, batch, head);
    lua_pushnil(L);
    lua_rawseti(L, batch, head);
    SetBatchField(L, batch, kBatchHead, head + 1);
    return true;
}

// Whether the batch at index holds a proxy (a batch that is no table holds none).
bool HoldsProxies(lua_State* L, int batch) {
    return lua_istable(L, batch) && BatchField(L, batch, kBatchHead) <= BatchField(L, batch, kBatchTail);
}

// Whether the waiting batch at index holds proxies that came due after the last settlement.
bool HasUnsettled(lua_State* L, int waiting) {
    return lua_istable(L, waiting) && BatchField(L, waiting, kBatchTail) > BatchField(L, waiting, kBatchSettled);
}

// The serial of the proxy at index proxy (0 for another value).
uint64_t SerialOf(lua_State* L, int proxy) {
    uint64_t serial = 0;
    if (lua_type(L, proxy) == LUA_TUSERDATA && lua_objlen(L, proxy) >= sizeof serial)
        std::memcpy(&serial, lua_touserdata(L, proxy), sizeof serial);
    return serial;
}

// Whether the table at index is a metatable that newproxy made (not a twin).
bool IsProxyMetatable(lua_State* L, int metatable) {
    PushList(L, kProxyMetatablesKey);
    lua_pushvalue(L, metatable);
    lua_rawget(L, -2);
    const bool proxy = lua_toboolean(L, -1);
    lua_pop(L, 2);
    return proxy;
}

// Pushes the field of the table at index that the twin key names: a metatable's twin, or a twin's metatable.
void PushTwinField(lua_State* L, int table) {
    PushList(L, kTwinKey);
    lua_rawget(L, table);
}

// Pushes the metatable that newproxy made of the proxy at index (its twin's after Lua 5.0 finalized it) and
// answers true, or answers false, pushing nothing, for another value.
bool PushProxyMetatableOf(lua_State* L, int proxy) {
    if (lua_type(L, proxy) != LUA_TUSERDATA || !lua_getmetatable(L, proxy)) return false;
    const int metatable = lua_gettop(L);
    if (IsProxyMetatable(L, metatable)) return true;
    PushTwinField(L, metatable);
    if (lua_istable(L, -1) && IsProxyMetatable(L, lua_gettop(L))) {
        lua_replace(L, metatable);
        return true;
    }
    lua_settop(L, metatable - 1);
    return false;
}

// Pushes the twin of the proxy metatable at index, made at its first finalized proxy: every field of the
// metatable but __gc, which the front's writes keep the same (WriteProxyField).
void PushTwin(lua_State* L, int metatable) {
    PushTwinField(L, metatable);
    if (lua_istable(L, -1)) return;
    lua_pop(L, 1);
    lua_newtable(L);
    const int twin = lua_gettop(L);
    PushList(L, kTwinKey);
    const int key = twin + 1;
    lua_pushnil(L);
    while (lua_next(L, metatable)) {
        if (IsField(L, -2, "__gc") || lua_rawequal(L, -2, key)) {
            lua_pop(L, 1);
            continue;
        }
        lua_pushvalue(L, -2);
        lua_insert(L, -2);
        lua_rawset(L, twin);
    }
    lua_pushvalue(L, key);
    lua_pushvalue(L, metatable);
    lua_rawset(L, twin);
    lua_pushvalue(L, key);
    lua_pushvalue(L, twin);
    lua_rawset(L, metatable);
    lua_settop(L, twin);
}

// The proxy at index (absolute) gets the twin of its metatable, when that is one of newproxy's: no collection
// finds it for a finalizer from then on. Allocates (a memory error leaves it as it was).
void GiveTwin(lua_State* L, int proxy) {
    if (!lua_getmetatable(L, proxy)) return;
    const int metatable = lua_gettop(L);
    if (IsProxyMetatable(L, metatable)) {
        PushTwin(L, metatable);
        lua_setmetatable(L, proxy);
        PushList(L, kLiveProxiesKey);
        lua_pushvalue(L, proxy);
        lua_pushnil(L);
        lua_rawset(L, -3);
    }
    lua_settop(L, metatable - 1);
}

// A userdata that Lua 5.0 finalized (a proxy whose finalizer a collection found, or a userdata that only such
// proxies reached when it was collected) and that may live on: a proxy gets its metatable's twin, without
// __gc, so that no collection finds it for a finalizer again, and 5.1's mark goes, so that weak tables keep it
// while it is reachable (see "Weak tables beside them"). Allocates (a memory error leaves it as it was).
void TakeAsFinalized(lua_State* L, int userdata) {
    if (!LUAFinalizedMark::IsSet(L, userdata)) return;
    GiveTwin(L, userdata);
    LUAFinalizedMark::Clear(L, userdata);
}

// TakeBody (proxy): TakeAsFinalized, for a protected call.
int TakeBody(lua_State* L) {
    lua_settop(L, 1);
    TakeAsFinalized(L, 1);
    return 0;
}

// A finalizer's steps in the work that runs it: false once that work must end. The finalizers of a collection
// that a script asked give L's hook its turns, as the collection's pieces do: the script's watch then asks the
// stop question with the time the script has run, after its warning; the looks of an engine work that called
// the script (an event's handler, the shutdown's) would ask it with the work's own time, and no warning.
bool TakeFinalizerStep(lua_State* L, bool (*turn)(lua_State* L)) {
    if (turn != GiveHookItsTurnInCollection) return LongWork::Step(kStepsPerFinalizer);
    static LongWork::Pace pace;
    return !pace.Take(kStepsPerFinalizer) || LUALongCall::GiveHookItsTurnProtected(L);
}

// The script's finalizer of the proxy at index proxy, taken from the script's fields at index fields, run as a
// coroutine of its own, as the thread that collected it, so that the watchdog reaches it. An error it raises
// (a yield too: a finalizer cannot yield, as Lua says when one tries) is told once and goes no further:
// raised out of Lua's run of a finalizer, it would leave the collector's threshold where that run sets it,
// twice the memory in use, so that every finalizer that raises would let memory double before the collector
// worked again. A stop's error is not told: the stop's hook goes on in the thread that collected it.
//
// Finalizers may be millions (at the close of the state, all that are left): they count among the steps of the
// work that runs them (a collection, the close), and once a stop was asked, or that work must end, they are
// not run at all (each would be interrupted at its first instruction).
void RunScriptFinalizer(lua_State* L, int fields, int proxy, bool (*turn)(lua_State* L) = nullptr) {
    if (AIScriptWatchdog::IsStopRequested() || !TakeFinalizerStep(L, turn)) return;
    const int top = lua_gettop(L);
    lua_pushliteral(L, "__gc");
    lua_rawget(L, fields);
    if (lua_isnil(L, -1)) {
        lua_settop(L, top);
        return;
    }
    LUAMemoryWrapper::Budget* budget = LUAMemoryWrapper::BudgetOf(L);
    const bool engine = LUAMemoryWrapper::SetEngineWork(budget, true);
    // The thread of the last finalizer that ended, taken from the registry while this one runs (the close of
    // the state collects nothing: a thread each left a kilobyte and more per finalizer), or a new one.
    lua_pushlightuserdata(L, const_cast<char*>(&kSpareFinalizerThreadKey));
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_State* co = lua_tothread(L, -1);
    if (co) {
        lua_pushlightuserdata(L, const_cast<char*>(&kSpareFinalizerThreadKey));
        lua_pushnil(L);
        lua_rawset(L, LUA_REGISTRYINDEX);
    } else {
        lua_pop(L, 1);
        co = lua_newthread(L);
    }
    const int thread = top + 1;
    lua_insert(L, -2);  // the thread stays on this stack, at thread, while it runs
    // Its globals are those of the thread that runs the finalizer, in which Lua 5.0 called it (a thread kept
    // from an earlier finalizer had the globals of the thread that ran that one).
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    lua_setfenv(L, thread);
    lua_pushvalue(L, proxy);
    lua_xmove(L, co, 2);
    lua_setlevel(L, co);
    LUAMemoryWrapper::SetEngineWork(budget, false);
    ++g_runningFinalizers;
    const int status = AIScriptWatchdog::Resume(L, co, 1);
    --g_runningFinalizers;
    LUAMemoryWrapper::SetEngineWork(budget, engine);
    if (status == 0) {
        // Ended: it starts the next finalizer as a new thread would, and holds no globals that the finalizer or
        // the thread that ran it gave it (setfenv (0, t)) while it waits: the main thread's, which always live.
        lua_settop(co, 0);
        PushList(L, kMainThreadKey);
        lua_getfenv(L, -1);
        lua_setfenv(L, thread);
        lua_pop(L, 1);
        lua_pushlightuserdata(L, const_cast<char*>(&kSpareFinalizerThreadKey));
        lua_pushvalue(L, thread);
        lua_rawset(L, LUA_REGISTRYINDEX);
    } else if (!AIScriptWatchdog::IsStopRequested()) {
        const char* message = "(error object is not a string)";
        if (status == LUA_YIELD) message = "attempt to yield across metamethod/C-call boundary";
        else if (lua_type(co, -1) == LUA_TSTRING) message = lua_tostring(co, -1);
        AIBaseLibrary::ReportFinalizerError(L, message);
    }
    lua_settop(L, top);
}

// Runs the finalizer of the proxy at index proxy: the script's __gc, which the FinalizeProxy of its metatable
// holds as upvalue (the metatable's __gc as it is now, as Lua 5.0 read it when it called it; the proxy itself
// has the metatable's twin by then).
void RunProxyFinalizer(lua_State* L, int proxy, bool (*turn)(lua_State* L)) {
    if (!PushProxyMetatableOf(L, proxy)) return;
    lua_pushliteral(L, "__gc");
    lua_rawget(L, -2);
    if (lua_tocfunction(L, -1) == FinalizeProxy && lua_getupvalue(L, -1, 1))
        RunScriptFinalizer(L, lua_gettop(L), proxy, turn);
}

// Runs the finalizers that came due inside a C function, in the order they came due (also those that come due
// while they run), and with all, then those of the due batches, the top first: everything that is due. With a
// turn, proxies that come due while they run (a collection of 5.1's own inside a finalizer) are settled first,
// by the collection (with that turn) that delivers the rest of them, and the finalizers take their steps by
// it (TakeFinalizerStep).
void RunDue(lua_State* L, bool all, bool (*turn)(lua_State* L)) {
    LUAMemoryWrapper::Budget* budget = LUAMemoryWrapper::BudgetOf(L);
    const bool engine = LUAMemoryWrapper::SetEngineWork(budget, true);
    const int top = lua_gettop(L);
    PushList(L, kWaitingKey);
    PushList(L, kDueKey);
    const int waiting = top + 1, due = top + 2;
    while (lua_istable(L, waiting) && lua_istable(L, due)) {
        if (turn && HasUnsettled(L, waiting)) {
            int status = 0;
            CollectAndSettle(L, turn, status);
            lua_settop(L, due);
            // Settled, or not to be (a collection runs already): either way they run now.
            if (HasUnsettled(L, waiting)) SetBatchField(L, waiting, kBatchSettled, BatchField(L, waiting, kBatchTail));
            continue;
        }
        if (!TakeFromBatch(L, waiting)) {
            const int count = Length(L, due);
            if (!all || count == 0) break;
            lua_rawgeti(L, due, count);
            if (!TakeFromBatch(L, due + 1)) {
                // That collection's finalizers have all run (a finalizer's collection may have run the last).
                lua_pushnil(L);
                lua_rawseti(L, due, count);
                lua_settop(L, due);
                continue;
            }
        }
        RunProxyFinalizer(L, lua_gettop(L), turn);
        lua_settop(L, due);
    }
    lua_settop(L, top);
    LUAMemoryWrapper::SetEngineWork(budget, engine);
}

void RunWaiting(lua_State* L) { RunDue(L, false, nullptr); }

// A proxy of a batch and its serial.
struct ProxyOrder {
    uint64_t serial;
    int index;
};

// Orders the batch at index batch, which no finalizer has run from, as Lua 5.0 ran the finalizers of one
// collection: the proxy made last first. Lua's collector finds a cycle's proxies the last made first, but a
// collection may hold more than one cycle's (one that began before it, as 5.1 collects a step at a time, and
// the whole cycle after it). Without the memory to order them they stay in the order the collector found them.
void OrderBatch(lua_State* L, int batch) {
    const int count = BatchField(L, batch, kBatchTail);
    Array<ProxyOrder, MemoryTag::AI> order;
    if (count < 2 || !order.Reserve(static_cast<uint32_t>(count)) ||
        order.AddEmpty(static_cast<uint32_t>(count), false) == decltype(order)::kInvalidIndex)
        return;
    bool ordered = true;
    for (int i = 1; i <= count; ++i) {
        lua_rawgeti(L, batch, i);
        order[static_cast<uint32_t>(i - 1)] = {SerialOf(L, -1), i};
        lua_pop(L, 1);
        if (i > 1 && order[static_cast<uint32_t>(i - 1)].serial > order[static_cast<uint32_t>(i - 2)].serial)
            ordered = false;
    }
    if (ordered) return;
    std::sort(order.GetData(), order.GetData() + count,
              [](const ProxyOrder& a, const ProxyOrder& b) { return a.serial > b.serial; });
    // Place p takes the proxy at order[p - 1].index: each cycle of the permutation is followed from its first
    // place, whose proxy waits on the stack; a place done is marked 0.
    for (int start = 1; start <= count; ++start) {
        const int first = order[static_cast<uint32_t>(start - 1)].index;
        if (first == start || first == 0) continue;
        lua_rawgeti(L, batch, start);
        for (int place = start;;) {
            ProxyOrder& entry = order[static_cast<uint32_t>(place - 1)];
            const int from = entry.index;
            entry.index = 0;
            if (from == start) {
                lua_rawseti(L, batch, place);
                break;
            }
            lua_rawgeti(L, batch, from);
            lua_rawseti(L, batch, place);
            place = from;
        }
    }
}

// What CollectWith hands its protected collection.
struct CollectionRequest {
    bool (*turn)(lua_State* L);
    bool listed;   // the finalizers wait for the collection's end (none interrupts a C function)
    bool started;  // the collection began
};

// The collection of CollectWith, protected: its batch on the due list first, then the found one.
int CollectBody(lua_State* L) {
    CollectionRequest* request = static_cast<CollectionRequest*>(lua_touserdata(L, 1));
    if (request->listed) {
        NewBatch(L);
        PushList(L, kDueKey);
        lua_pushvalue(L, -2);
        lua_rawseti(L, -2, Length(L, -2) + 1);
        lua_pop(L, 1);
    } else {
        lua_pushboolean(L, 0);
    }
    SetList(L, kFoundKey);
    request->started = true;
    LUALongCall::Collect(L, request->turn);
    return 0;
}

// Calls each (batch index) for the found batch, the waiting batch and each due batch (the due list itself
// too when lists), each on top of the stack.
template <typename Each> void ForEachBatch(lua_State* L, bool lists, Each each) {
    for (const char* key : {&kFoundKey, &kWaitingKey}) {
        PushList(L, *key);
        if (lua_istable(L, -1)) each(lua_gettop(L));
        lua_pop(L, 1);
    }
    PushList(L, kDueKey);
    const int due = lua_gettop(L);
    if (lists && lua_istable(L, due)) each(due);
    for (int i = 1; i <= Length(L, due); ++i) {
        lua_rawgeti(L, due, i);
        if (lua_istable(L, -1)) each(lua_gettop(L));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
}

// Adds every proxy of the batches to walk as a start; false when the engine's memory ran out.
bool AddBatchProxies(lua_State* L, LUAReach& walk) {
    bool whole = true;
    ForEachBatch(L, false, [&](int batch) {
        for (int i = BatchField(L, batch, kBatchHead); whole && i <= BatchField(L, batch, kBatchTail); ++i) {
            lua_rawgeti(L, batch, i);
            whole = walk.Add(-1, true);
            lua_pop(L, 1);
        }
    });
    return whole;
}

// The walks of a settlement (see "Weak tables beside them" and "Kept entries"), which live outside its protected
// calls.
struct Settlement {
    explicit Settlement(lua_State* L) : roots(L, nullptr), finalizers(L, &roots), found(L, &roots) {}
    LUAReach roots;       // what the roots reach without passing through a batch, before the collection
    LUAReach finalizers;  // what the batches' proxies reach beyond that, after it
    LUAReach found;       // what the proxies it may find and the batches' reach beyond the roots, before it
    bool walked = false;  // the roots' walk ended whole (its weak-valued tables are the registry's list)
    int weak = 0;         // the list of the weak-valued tables that the roots reach
    int weakCount = 0;
    int weakTables = 0;   // the list of the weak tables (any part weak) of the walk that runs
    int weakTableCount = 0;
    bool markKept = false;  // a userdata that the roots reach keeps 5.1's finalized mark
};

// Calls each (index) for each live proxy of newproxy's whose metatable has a __gc, on top of the stack, until it
// answers false. Allocates nothing.
template <typename Each> void ForEachProxyWithFinalizer(lua_State* L, Each each) {
    PushList(L, kLiveProxiesKey);
    const int live = lua_gettop(L);
    if (lua_istable(L, live)) {
        lua_pushnil(L);
        bool more = true;
        while (more && lua_next(L, live)) {
            lua_pop(L, 1);
            if (!lua_getmetatable(L, -1)) continue;
            lua_pushliteral(L, "__gc");
            lua_rawget(L, -2);
            const bool finalizer = !lua_isnil(L, -1);
            lua_pop(L, 2);
            if (finalizer) more = each(lua_gettop(L));
        }
    }
    lua_settop(L, live - 1);
}

// Appends the table at index object to the settlement's list of weak tables when a part of it is weak; true when
// its values are weak.
bool ListWeakTable(lua_State* L, Settlement& settlement, int object) {
    bool weakKeys = false, weakValues = false;
    if (lua_istable(L, object)) LUAReach::ReadWeakParts(L, object, weakKeys, weakValues);
    if (!weakKeys && !weakValues) return false;
    lua_pushvalue(L, object);
    lua_rawseti(L, settlement.weakTables, ++settlement.weakTableCount);
    return weakValues;
}

// A userdata that 5.1 marked finalized and that lives on: Lua 5.0 finalized it, unless it is a proxy whose
// metatable still has a __gc, which 5.1's collector has yet to call. (One that the roots reach had nothing but
// proxies being finalized reach it when 5.1 marked it: a stale copy of it in a stack slot above the call that
// runs, which counts as reached, may be all that reaches it now.)
void TakeReachedAsFinalized(void*, lua_State* L, int object) {
    if (lua_type(L, object) != LUA_TUSERDATA || !LUAFinalizedMark::IsSet(L, object)) return;
    if (lua_getmetatable(L, object)) {
        lua_pushliteral(L, "__gc");
        lua_rawget(L, -2);
        const bool finalizer = !lua_isnil(L, -1);
        lua_pop(L, 2);
        if (finalizer) return;
    }
    TakeAsFinalized(L, object);
}

// An object that the roots reach: a userdata as above; a weak table goes to the settlement's list, and to the
// registry's when it has weak values.
void NoteReachedFromRoots(void* context, lua_State* L, int object) {
    TakeReachedAsFinalized(nullptr, L, object);
    Settlement* settlement = static_cast<Settlement*>(context);
    if (LUAFinalizedMark::IsSet(L, object)) settlement->markKept = true;
    if (!ListWeakTable(L, *settlement, object)) return;
    lua_pushvalue(L, object);
    lua_rawseti(L, settlement->weak, ++settlement->weakCount);
}

// An object that the proxies a collection may find, or those of the batches, reach beyond the roots: a weak
// table goes to the settlement's list.
void NoteReachedFromFound(void* context, lua_State* L, int object) {
    ListWeakTable(L, *static_cast<Settlement*>(context), object);
}

// The id of the object at index in the record's ids (at ids), given when it has none (next is the last given).
lua_Integer IdOf(lua_State* L, int ids, int index, lua_Integer& next) {
    lua_pushvalue(L, index);
    lua_rawget(L, ids);
    lua_Integer id = lua_tointeger(L, -1);
    lua_pop(L, 1);
    if (id != 0) return id;
    id = ++next;
    lua_pushvalue(L, index);
    lua_pushinteger(L, id);
    lua_rawset(L, ids);
    return id;
}

// Records, at record (see kKeptEntriesKey), the entries of the weak tables from the settlement's list (from
// position first) whose value is a full userdata that the collection may take out although Lua 5.0 kept it
// (see "Kept entries"): with fromRoots, the tables the roots reach, of which only values that the roots reach and
// that keep 5.1's mark count. False when the work must end.
bool RecordEntries(lua_State* L, const Settlement& settlement, int first, bool fromRoots, int record,
                   lua_Integer& next) {
    lua_rawgeti(L, record, 1);
    lua_rawgeti(L, record, 2);
    const int ids = lua_gettop(L) - 1, entries = ids + 1;
    int count = static_cast<int>(lua_objlen(L, entries));
    for (int t = first; t <= settlement.weakTableCount; ++t) {
        lua_rawgeti(L, settlement.weakTables, t);
        const int table = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, table)) {
            if (!LongWork::Step()) return false;
            const bool reached = settlement.roots.Holds(-1), marked = LUAFinalizedMark::IsSet(L, -1);
            const bool kept = lua_type(L, -1) == LUA_TUSERDATA &&
                              (fromRoots ? reached && marked : !reached || marked);
            if (kept) {
                const int key = lua_gettop(L) - 1;
                const bool object = lua_type(L, key) == LUA_TTABLE || lua_type(L, key) == LUA_TFUNCTION ||
                                    lua_type(L, key) == LUA_TUSERDATA || lua_type(L, key) == LUA_TTHREAD;
                lua_pushinteger(L, IdOf(L, ids, table, next));
                lua_rawseti(L, entries, ++count);
                if (object) lua_pushinteger(L, IdOf(L, ids, key, next));
                else lua_pushvalue(L, key);
                lua_rawseti(L, entries, ++count);
                lua_pushboolean(L, object);
                lua_rawseti(L, entries, ++count);
                lua_pushinteger(L, IdOf(L, ids, key + 1, next));
                lua_rawseti(L, entries, ++count);
            }
            lua_pop(L, 1);
        }
        lua_pop(L, 1);
    }
    lua_pop(L, 2);
    return true;
}

// After the roots' walk (see "Kept entries"): walks what the proxies the collection may find, and those of the
// batches, reach beyond the roots, and records the entries of weak tables that the collection may take out
// although Lua 5.0 kept them, in the registry. The list of weak tables is on top, holding those the roots reach.
void RecordKeptEntries(lua_State* L, Settlement& settlement) {
    const int rootTables = settlement.weakTableCount;
    LUAReach& found = settlement.found;
    found.Begin();
    bool whole = AddBatchProxies(L, found);
    if (whole) ForEachProxyWithFinalizer(L, [&](int proxy) { return whole = found.Add(proxy); });
    if (!whole || !found.Walk(NoteReachedFromFound, &settlement)) return;
    if (settlement.weakTableCount == rootTables && !settlement.markKept) return;
    // The record: its ids hold their objects as weak keys.
    lua_createtable(L, 2, 0);
    const int record = lua_gettop(L);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    lua_rawseti(L, record, 1);
    lua_newtable(L);
    lua_rawseti(L, record, 2);
    lua_Integer next = 0;
    if (!RecordEntries(L, settlement, rootTables + 1, false, record, next)) return;
    if (settlement.markKept && !RecordEntries(L, settlement, 1, true, record, next)) return;
    if (next > 0) SetList(L, kKeptEntriesKey);
}

// Puts back, after the collection, the recorded entries that it took out, where their table, key and value live
// on (see "Kept entries"), and drops the record. Protected: (nothing).
int RestoreKeptEntriesBody(lua_State* L) {
    PushList(L, kKeptEntriesKey);
    const int record = lua_gettop(L);
    if (!lua_istable(L, record)) return 0;
    lua_pushnil(L);
    SetList(L, kKeptEntriesKey);
    lua_rawgeti(L, record, 1);
    lua_rawgeti(L, record, 2);
    const int ids = record + 1, entries = record + 2;
    // The objects that live on, by id.
    lua_newtable(L);
    const int objects = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, ids)) {
        lua_pushvalue(L, -2);
        lua_rawset(L, objects);
    }
    const int count = static_cast<int>(lua_objlen(L, entries));
    for (int e = 1; e + 3 <= count; e += 4) {
        lua_rawgeti(L, entries, e);
        lua_rawget(L, objects);
        lua_rawgeti(L, entries, e + 1);
        lua_rawgeti(L, entries, e + 2);
        if (lua_toboolean(L, -1)) {
            lua_pop(L, 1);
            lua_rawget(L, objects);
        } else {
            lua_pop(L, 1);
        }
        lua_rawgeti(L, entries, e + 3);
        lua_rawget(L, objects);
        // table, key, value
        if (lua_istable(L, -3) && !lua_isnil(L, -2) && !lua_isnil(L, -1)) {
            lua_pushvalue(L, -2);
            lua_rawget(L, -4);
            const bool gone = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (gone) lua_rawset(L, -3);
        }
        lua_settop(L, objects);
    }
    return 0;
}

// An object that only the batches' proxies reach: a userdata as above; a proxy whose metatable still has a
// finalizer was found by this collection, as Lua 5.0 found what only the proxies of its list reached (a
// proxy whose finalizer is still to run is no root there, so a collection that a finalizer runs finds it): it
// joins the collection's batch (the waiting one, for a collection that interrupted a C function) and gets the
// twin of its metatable.
void NoteReachedFromProxies(void*, lua_State* L, int object) {
    TakeReachedAsFinalized(nullptr, L, object);
    if (lua_type(L, object) != LUA_TUSERDATA || !lua_getmetatable(L, object)) return;
    lua_pushliteral(L, "__gc");
    lua_rawget(L, -2);
    // One that 5.1 found (its mark set) is in a batch already, also where it kept its metatable.
    const bool due = lua_tocfunction(L, -1) == FinalizeProxy && !LUAFinalizedMark::IsSet(L, object);
    lua_pop(L, 2);
    if (!due) return;
    PushList(L, kFoundKey);
    if (!lua_istable(L, -1)) {
        lua_pop(L, 1);
        PushList(L, kWaitingKey);
    }
    lua_pushvalue(L, object);
    AppendToBatch(L, lua_gettop(L) - 1);
    lua_pop(L, 1);
    GiveTwin(L, object);
}

// The settlement's first walk, protected, before the collection: (settlement). What the roots reach as Lua 5.0
// marked it (the values of weak-keyed tables and the keys of weak-valued ones included, which the collection
// may take out with a dead key or value), passing by the batches; the weak-valued tables among it go to the
// registry's list.
int WalkRootsBody(lua_State* L) {
    Settlement* settlement = static_cast<Settlement*>(lua_touserdata(L, 1));
    LUAReach& roots = settlement->roots;
    roots.Begin(true);
    lua_newtable(L);
    settlement->weak = lua_gettop(L);
    settlement->weakCount = 0;
    lua_newtable(L);
    settlement->weakTables = lua_gettop(L);
    settlement->weakTableCount = 0;
    bool whole = roots.PassBy(settlement->weak) && roots.PassBy(settlement->weakTables);
    // The batches, and their proxies: Lua 5.0 left a proxy still due marked from the collection that found it,
    // so that a collection a finalizer runs reached nothing through it, also where the roots reach the proxy.
    ForEachBatch(L, true, [&](int batch) {
        whole = whole && roots.PassBy(batch);
        for (int i = BatchField(L, batch, kBatchHead); whole && i <= BatchField(L, batch, kBatchTail); ++i) {
            lua_rawgeti(L, batch, i);
            whole = roots.PassBy(-1);
            lua_pop(L, 1);
        }
    });
    lua_pushvalue(L, LUA_REGISTRYINDEX);
    lua_pushthread(L);
    whole = whole && roots.Add(-2) && roots.Add(-1);
    lua_pop(L, 2);
    // The metatables that 5.1 keeps for every value of a type (none of the engine's own).
    lua_pushnil(L);
    lua_pushboolean(L, 0);
    lua_pushnumber(L, 0);
    lua_pushliteral(L, "");
    lua_pushlightuserdata(L, settlement);
    lua_pushcfunction(L, WalkRootsBody);
    lua_pushthread(L);
    for (int value = -7; value < 0; ++value) {
        if (!lua_getmetatable(L, value)) continue;
        whole = whole && roots.Add(-1);
        lua_pop(L, 1);
    }
    lua_pop(L, 7);
    if (!whole || !roots.Walk(NoteReachedFromRoots, settlement)) return 0;
    lua_pushvalue(L, settlement->weak);
    SetList(L, kSettlementKey);
    settlement->walked = true;
    RecordKeptEntries(L, *settlement);
    return 0;
}

// The settlement's second walk, protected, after the collection: (settlement). What the proxies of the batches
// reach beyond the roots (its proxies with a finalizer found, its userdata finalized), and out of the
// weak-valued tables that the roots reach goes what only the proxies reach, as Lua 5.0 cleared them before it
// marked what its proxies being finalized reach.
int SettleBody(lua_State* L) {
    Settlement* settlement = static_cast<Settlement*>(lua_touserdata(L, 1));
    LUAReach& finalizers = settlement->finalizers;
    PushList(L, kSettlementKey);
    settlement->weak = lua_gettop(L);
    if (!lua_istable(L, settlement->weak)) return 0;
    finalizers.Begin();
    if (!AddBatchProxies(L, finalizers) || !finalizers.Walk(NoteReachedFromProxies, nullptr)) return 0;
    // A proxy that was due before the collection (its finalizer still to run) stays where it is: Lua 5.0 left it
    // marked from the collection that found it. Those that wait for a C function to return are found by this
    // collection, which completes the one of 5.1's that listed them.
    lua_newtable(L);
    const int waiting = lua_gettop(L);
    PushList(L, kWaitingKey);
    if (lua_istable(L, -1)) {
        for (int i = BatchField(L, waiting + 1, kBatchHead); i <= BatchField(L, waiting + 1, kBatchTail); ++i) {
            lua_rawgeti(L, waiting + 1, i);
            lua_pushboolean(L, 1);
            if (lua_isnil(L, -2)) lua_pop(L, 2);
            else lua_rawset(L, waiting);
        }
    }
    lua_settop(L, waiting);
    for (int t = 1; t <= settlement->weakCount; ++t) {
        lua_rawgeti(L, settlement->weak, t);
        const int table = lua_gettop(L);
        lua_pushnil(L);
        while (lua_next(L, table)) {
            bool drop = finalizers.Holds(-1);
            if (drop && settlement->roots.Holds(-1)) {
                lua_pushvalue(L, -1);
                lua_rawget(L, waiting);
                drop = lua_toboolean(L, -1);
                lua_pop(L, 1);
            }
            lua_pop(L, 1);
            if (!LongWork::Step()) return 0;
            if (!drop) continue;
            lua_pushvalue(L, -1);
            lua_pushnil(L);
            lua_rawset(L, table);
        }
        lua_pop(L, 1);
    }
    return 0;
}

// Runs a walk of the settlement (body), protected; a collection that a look of the walk asks waits. The walks
// look in on the stop as the collection does, the one a script asks through L's hook (turn
// GiveHookItsTurnInCollection), the engine's through its own work's looks. Where memory or the work runs out,
// the walk is left in part. True when L's hook ended the walk (a stop): the collection ends there too (the
// engine's work ends its collection at the collection's own first look).
bool RunSettlementWalk(lua_State* L, lua_CFunction body, Settlement& settlement, bool (*turn)(lua_State* L)) {
    g_settling = true;
    int status;
    bool ended = false;
    if (turn == GiveHookItsTurnInCollection) {
        LUALongCall::Turns turns(L);
        status = lua_cpcall(L, body, &settlement);
        ended = LongWork::Ended();
    } else {
        status = lua_cpcall(L, body, &settlement);
    }
    g_settling = false;
    if (status != 0) lua_pop(L, 1);
    return ended;
}

// Whether a batch holds a proxy whose finalizer is still to run, or a proxy with a finalizer lives that a
// collection may find: only then does a collection settle weak tables beside them. Allocates nothing.
bool MeetsProxies(lua_State* L) {
    bool any = false;
    ForEachBatch(L, false, [&](int batch) { any = any || HoldsProxies(L, batch); });
    if (any) return true;
    ForEachProxyWithFinalizer(L, [&](int) { return !(any = true); });
    return any;
}

// A full collection of L's state, one collection of Lua 5.0's (see "When finalizers run"), and the settlement
// of weak tables beside the proxies it found and those still due (see "Weak tables beside them"): where a batch
// holds proxies or a proxy with a finalizer lives (MeetsProxies), the roots' walk before the collection, and
// once it found or holds proxies, the walk of what they reach after it; whole or in part (where memory or the
// work ran out), the waiting proxies then count as settled. A heap larger than LUALongCall::kCollectedAtOnce
// goes in pieces with turn (L) between two (see LUALongCall::Collect). What it found goes to a batch on the due
// list (true), unless it interrupts a C function (a hook's turn in one), whose proxies wait for it to return
// (false). A collection asked while one runs (a hook's, between two pieces, or a look's in its settlement) is
// that one (false). An error of turn (a stop), or Lua's memory error where even the state's reserve is gone,
// is left on the stack (status not 0). Engine work: the state's reserve serves its bookkeeping.
bool CollectAndSettle(lua_State* L, bool (*turn)(lua_State* L), int& status) {
    status = 0;
    PushList(L, kFoundKey);
    const bool collecting = !lua_isnil(L, -1) || g_settling;
    lua_pop(L, 1);
    if (collecting) return false;
    LUAMemoryWrapper::Budget* budget = LUAMemoryWrapper::BudgetOf(L);
    const bool engine = LUAMemoryWrapper::SetEngineWork(budget, true);
    const int top = lua_gettop(L);
    CollectionRequest request = {turn, !InsideACFunction(L, 0), false};
    {
        // The walks live in this scope alone: nothing in it raises an error past them.
        Settlement settlement(L);
        // The lists a walk kept in the registry (the settlement's tables, the entries to put back) go with it.
        auto forgetTheWalk = [&]() {
            if (!settlement.walked) return;
            lua_pushnil(L);
            SetList(L, kSettlementKey);
            lua_pushnil(L);
            SetList(L, kKeptEntriesKey);
        };
        if (MeetsProxies(L) && RunSettlementWalk(L, WalkRootsBody, settlement, turn)) {
            // The stop ended the walk: it reaches the script at its next instruction, and what the collection
            // would have found waits for the next.
            forgetTheWalk();
            LUAMemoryWrapper::SetEngineWork(budget, engine);
            return false;
        }
        status = lua_cpcall(L, CollectBody, &request);
        if (request.started) {
            LUAMemoryWrapper::Collected(budget);
            if (status == 0) {
                lua_settop(L, top);
                // Entries are recorded by the roots' walk alone.
                if (settlement.walked && lua_cpcall(L, RestoreKeptEntriesBody, nullptr) != 0) lua_pop(L, 1);
                bool held = false;
                ForEachBatch(L, false, [&](int batch) { held = held || HoldsProxies(L, batch); });
                if (settlement.walked && held) RunSettlementWalk(L, SettleBody, settlement, turn);
            } else {
                lua_settop(L, top + 1);
            }
        } else {
            lua_settop(L, top);
        }
        forgetTheWalk();
    }
    if (!request.started) {
        // Not even its batch could be made: the collection as Lua makes it, whose proxies wait (FinalizeProxy),
        // unsettled.
        LUALongCall::Collect(L, turn);
        LUAMemoryWrapper::Collected(budget);
        status = 0;
    }
    PushList(L, kFoundKey);
    if (HoldsProxies(L, lua_gettop(L))) OrderBatch(L, lua_gettop(L));
    lua_pop(L, 1);
    lua_pushnil(L);
    SetList(L, kFoundKey);
    PushList(L, kWaitingKey);
    const int waiting = lua_gettop(L);
    if (status == 0 && HasUnsettled(L, waiting)) SetBatchField(L, waiting, kBatchSettled, BatchField(L, waiting, kBatchTail));
    lua_pop(L, 1);
    LUAMemoryWrapper::SetEngineWork(budget, engine);
    return request.listed && status == 0;
}

// A full collection of L's state (CollectAndSettle), and then the finalizers of what it found, with those that
// waited, in the thread L, unless it interrupts a C function: then they wait for it to return. An error of turn
// (a stop) goes on after the collection, its finalizers left for later.
void CollectWith(lua_State* L, bool (*turn)(lua_State* L)) {
    int status = 0;
    const bool listed = CollectAndSettle(L, turn, status);
    if (status != 0) lua_error(L);
    if (listed) RunDue(L, true, turn);
}

// Runs the finalizers that wait: after the collection that settles them, when some came due since the last
// (a collection of 5.1's own delivers its proxies a few at a time: the collection delivers the rest).
void RunWaitingSettled(lua_State* L, bool (*turn)(lua_State* L)) {
    PushList(L, kWaitingKey);
    const bool unsettled = HasUnsettled(L, lua_gettop(L));
    lua_pop(L, 1);
    if (unsettled) CollectWith(L, turn);
    else RunWaiting(L);
}

// The proxy's metatable's __gc (proxy), which Lua 5.1's collector calls for a proxy that it found unreachable:
// lists the proxy for later, in the batch of the collection that runs (CollectWith), or else in the waiting
// batch, asking the host's hook for the next instruction of Lua code, whose collection settles and runs it
// (RunWaitingInLua); from then on the proxy has the twin of its metatable (TakeAsFinalized). Where its batch
// cannot grow, its finalizer runs now, and so it does at the close of the state, where nothing runs but the
// finalizers. Raises nothing but Lua's memory error, where even the engine's reserve (LUAMemoryWrapper::Budget)
// is gone.
int FinalizeProxy(lua_State* L) {
    lua_settop(L, 1);
    PushList(L, kFoundKey);
    lua_Debug frame;
    if (!lua_istable(L, 2) && !lua_getstack(L, 1, &frame)) {
        RunWaiting(L);
        RunScriptFinalizer(L, lua_upvalueindex(1), 1);
        return 0;
    }
    LUAMemoryWrapper::Budget* budget = LUAMemoryWrapper::BudgetOf(L);
    const bool engine = LUAMemoryWrapper::SetEngineWork(budget, true);
    bool listed = true;
    if (lua_istable(L, 2)) {
        PushList(L, kAppendKey);
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 1);
        listed = lua_pcall(L, 2, 0, 0) == 0;
    } else {
        PushList(L, kWaitingKey);
        lua_pushvalue(L, 1);
        AppendToBatch(L, lua_gettop(L) - 1);
        AIScriptWatchdog::LookInto(L);
    }
    LUAMemoryWrapper::SetEngineWork(budget, engine);
    lua_settop(L, 1);
    if (!listed) RunScriptFinalizer(L, lua_upvalueindex(1), 1);
    LUAMemoryWrapper::SetEngineWork(budget, true);
    PushList(L, kTakeKey);
    lua_pushvalue(L, 1);
    if (lua_pcall(L, 1, 0, 0) != 0) lua_pop(L, 1);
    LUAMemoryWrapper::SetEngineWork(budget, engine);
    return 0;
}

bool IsScriptField(lua_State* L, int key) { return IsField(L, key, "__gc") || IsField(L, key, "__metatable"); }

// The front's __index (front, key): the metatable's field, the script's own for __gc and __metatable.
int ReadProxyField(lua_State* L) {
    lua_settop(L, 2);
    lua_rawget(L, IsScriptField(L, 2) ? lua_upvalueindex(kScriptFields) : lua_upvalueindex(kRealMetatable));
    return 1;
}

// The front's __newindex (front, key, value): the metatable's field, except that a __gc makes
// FinalizeProxy the metatable's, and a nil __metatable leaves the front there. The metatable's twin, if it has
// one, gets the same field, but __gc.
int WriteProxyField(lua_State* L) {
    lua_settop(L, 3);
    const int metatable = lua_upvalueindex(kRealMetatable);
    PushTwinField(L, metatable);
    const int twin = 4;
    const bool finalizer = IsField(L, 2, "__gc");
    if (IsScriptField(L, 2)) {
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_rawset(L, lua_upvalueindex(kScriptFields));
        if (!lua_isnil(L, 3)) lua_pushvalue(L, finalizer ? lua_upvalueindex(kFinalizer) : 3);
        else if (finalizer) lua_pushnil(L);
        else lua_pushvalue(L, lua_upvalueindex(kFront));
        lua_replace(L, 3);
    }
    // Not raw: neither table has a metatable of its own, and this way their caches of absent events are cleared.
    for (int table : {metatable, twin}) {
        if (!lua_istable(L, table) || (table == twin && finalizer)) continue;
        lua_pushvalue(L, 2);
        lua_pushvalue(L, 3);
        lua_settable(L, table);
    }
    return 0;
}

// Pushes a new proxy metatable, with its front in its field __metatable.
void PushProxyMetatable(lua_State* L) {
    lua_newtable(L);  // the metatable
    const int metatable = lua_gettop(L);
    lua_newtable(L);  // the script's fields
    lua_newtable(L);  // the front
    lua_pushvalue(L, metatable + 1);
    lua_pushcclosure(L, FinalizeProxy, 1);
    const int front = metatable + 2;
    lua_createtable(L, 0, 3);  // the front's metatable
    for (int field = 0; field < 2; ++field) {
        lua_pushstring(L, field == 0 ? "__index" : "__newindex");
        for (int upvalue = metatable; upvalue <= metatable + 3; ++upvalue) lua_pushvalue(L, upvalue);
        lua_pushcclosure(L, field == 0 ? ReadProxyField : WriteProxyField, 4);
        lua_rawset(L, -3);
    }
    // Protected, so that its functions stay: getmetatable of the front is false.
    lua_pushliteral(L, "__metatable");
    lua_pushboolean(L, 0);
    lua_rawset(L, -3);
    lua_setmetatable(L, front);
    lua_settop(L, front);
    lua_setfield(L, metatable, "__metatable");
    lua_settop(L, metatable);
}

// newproxy ([boolean or proxy]) as 5.1's, with the metatable above: true makes a new one, a proxy shares its
// own (its metatable's, when it has the twin). The registry's weak table of proxy metatables lists the ones
// made here. The proxy holds its serial, which orders the finalizers of a collection (see "When finalizers
// run").
//
// Above its result it leaves in its slots what Lua 5.0's newproxy left there (the metatable, twice, and true
// for a new one; the metatable for a shared one), nothing of the front's: the slots stay in the caller's frame,
// where a collection finds them until the caller writes over them, and what the front's functions hold (the
// script's finalizer) would keep alive what it reaches for as long.
int NewProxy(lua_State* L) {
    lua_settop(L, 1);
    const uint64_t serial = ++g_lastProxySerial;
    std::memcpy(lua_newuserdata(L, sizeof serial), &serial, sizeof serial);
    if (!lua_toboolean(L, 1)) return 1;
    const bool made = lua_isboolean(L, 1);
    if (made) {
        PushProxyMetatable(L);
        PushList(L, kProxyMetatablesKey);
        lua_pushvalue(L, -2);
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
        lua_pop(L, 1);
    } else {
        luaL_argcheck(L, PushProxyMetatableOf(L, 1), 1, "boolean or proxy expected");
    }
    PushList(L, kLiveProxiesKey);
    lua_pushvalue(L, 2);
    lua_pushboolean(L, 1);
    lua_rawset(L, -3);
    lua_pop(L, 1);
    lua_setmetatable(L, 2);
    constexpr int kSlotsUsed = 16;
    lua_settop(L, kSlotsUsed);
    lua_settop(L, 2);
    lua_getmetatable(L, 2);
    if (made) {
        lua_pushvalue(L, -1);
        lua_pushboolean(L, 1);
    }
    lua_settop(L, 2);
    return 1;
}

// The metatable that the front at index stands for, pushed, and true; false, pushing nothing, for another value.
bool PushMetatableOfFront(lua_State* L, int front) {
    if (!lua_istable(L, front) || !lua_getmetatable(L, front)) return false;
    lua_pushliteral(L, "__index");
    lua_rawget(L, -2);
    const bool isFront = lua_tocfunction(L, -1) == ReadProxyField && lua_getupvalue(L, -1, kRealMetatable);
    if (isFront) lua_replace(L, -3);
    lua_pop(L, isFront ? 1 : 2);
    return isFront;
}

// Whether the metatable at index is protected (a field __metatable that a script gave it). A proxy's metatable
// holds its front there where the script gave none: that protects nothing.
bool IsProtected(lua_State* L, int metatable) {
    lua_pushliteral(L, "__metatable");
    lua_rawget(L, metatable);
    const int field = lua_gettop(L);
    bool isProtected = !lua_isnil(L, field);
    if (isProtected && PushMetatableOfFront(L, field)) {
        // The front of this metatable (or of the metatable whose twin this is) guards nothing unless the script
        // set __metatable to that front itself.
        PushTwinField(L, metatable);
        const bool own = lua_rawequal(L, -2, metatable) || lua_rawequal(L, -2, -1);
        if (own) {
            lua_pushliteral(L, "__metatable");
            lua_gettable(L, field);
            isProtected = !lua_isnil(L, -1);
        }
    }
    lua_settop(L, field - 1);
    return isProtected;
}

// setmetatable (table, metatable) as Lua 5.0's: the metatable that getmetatable gives for a proxy (its front)
// sets the proxy's own, so that the table has its metamethods, its weak mode and its protection. Above its
// result it leaves what Lua 5.0's left (the table's metatable before, then nil).
int SetMetatable(lua_State* L) {
    const int type = lua_type(L, 2);
    luaL_checktype(L, 1, LUA_TTABLE);
    luaL_argcheck(L, type == LUA_TNIL || type == LUA_TTABLE, 2, "nil or table expected");
    lua_settop(L, 2);
    const bool had = lua_getmetatable(L, 1);
    if (had && IsProtected(L, 3)) luaL_error(L, "cannot change a protected metatable");
    if (PushMetatableOfFront(L, 2)) lua_replace(L, 2);
    constexpr int kSlotsUsed = 12;
    lua_settop(L, kSlotsUsed);
    lua_settop(L, had ? 3 : 2);
    lua_settop(L, 2);
    lua_setmetatable(L, 1);
    return 1;
}

// Replaces newproxy; the registry gets its table of metatables (weak keys), and the key of their twins.
void OpenNewProxy(lua_State* L) {
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    SetList(L, kProxyMetatablesKey);
    lua_newtable(L);
    lua_createtable(L, 0, 1);
    lua_pushliteral(L, "k");
    lua_setfield(L, -2, "__mode");
    lua_setmetatable(L, -2);
    SetList(L, kLiveProxiesKey);
    lua_newtable(L);
    SetList(L, kTwinKey);
    lua_pushcfunction(L, NewProxy);
    lua_setfield(L, LUA_GLOBALSINDEX, "newproxy");
}

// Where print's lines go: the host's output, or the standard output as Lua's own print writes it.
std::atomic<AIBaseLibrary::PrintOutput> g_printOutput{nullptr};

void PrintToStandardOutput(const char* line) { std::fprintf(stdout, "%s\n", line); }

// What print has written of the line it is on: Lua 5.0's print wrote each argument to the standard output as
// soon as it had its text, so an argument whose conversion fails leaves the ones before it on the line, and a
// print that a __tostring runs goes on from them. The print that ends a line hands it to the output whole.
// Main thread only, as scripts.
Array<char, MemoryTag::Strings> g_line;

// Appends to the line; a piece that cannot be held is lost, as a failed write of Lua's own print is. A line
// grows no longer than the longest string a script can make: past it, Lua's memory error ends the print (the
// pieces before stay on the line), so that a print of thousands of long texts copies no more than that.
void AddToLine(lua_State* L, const char* text, size_t length) {
    const uint32_t count = g_line.GetCount();
    if (length > LUAMemoryWrapper::kMaxBlockSize - count) {
        lua_pushliteral(L, "not enough memory");
        lua_error(L);
    }
    if (length == 0) return;
    const uint32_t more = static_cast<uint32_t>(length);
    // Twice the line at least, so that a line of many pieces is copied a few times only.
    if (!g_line.Reserve(more > count ? more : count) && !g_line.Reserve(more)) return;
    std::memcpy(g_line.GetData() + g_line.AddEmpty(more, false), text, length);
}

// Hands the line to the output, and starts the next.
void EndLine(AIBaseLibrary::PrintOutput output) {
    if (g_line.Add('\0') != decltype(g_line)::kInvalidIndex) {
        try {
            (output ? output : PrintToStandardOutput)(g_line.GetData());
        } catch (...) {
            // A line the host could not take is lost, as a failed write of Lua's own print is.
        }
    }
    g_line.RemoveAll(true);
}

// print (...) as Lua 5.0's: tostring, looked up in the globals at each call, of every argument, each written
// as soon as it has its text, a tab before all but the first; a string counts up to its first zero byte, as
// the C library's fputs writes it. The line goes to the output when it ends, whole, so that nothing of it
// waits in the output's buffer.
int PrintLine(lua_State* L) {
    const int count = lua_gettop(L);
    lua_getglobal(L, "tostring");
    for (int i = 1; i <= count; ++i) {
        lua_pushvalue(L, count + 1);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        const char* text = lua_tostring(L, -1);
        if (!text) return luaL_error(L, "'tostring' must return a string to 'print'");
        if (i > 1) AddToLine(L, "\t", 1);
        AddToLine(L, text, std::strlen(text));
        lua_pop(L, 1);
    }
    EndLine(g_printOutput.load(std::memory_order_acquire));
    return 0;
}

// Replaces field name of the table at index by wrapper, which gets the field's C function as upvalue.
void Wrap(lua_State* L, int table, const char* name, lua_CFunction wrapper) {
    lua_getfield(L, table, name);
    if (!lua_tocfunction(L, -1)) {
        lua_pop(L, 1);
        return;
    }
    lua_pushcclosure(L, wrapper, 1);
    lua_setfield(L, table, name);
}

}  // namespace

void AIBaseLibrary::Open(lua_State* L) {
    lua_pushcfunction(L, luaopen_base);
    lua_call(L, 0, 0);
    // Scripts reach nothing outside the game: no files, and no byte code.
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "dofile");
    lua_pushnil(L);
    lua_setfield(L, LUA_GLOBALSINDEX, "loadfile");
    lua_register(L, "loadstring", LoadStringText);
    lua_register(L, "load", LoadText);
    lua_register(L, "unpack", UnpackList);
    lua_register(L, "assert", AssertFirst);
    lua_register(L, "pairs", PairsWithGlobalNext);
    lua_register(L, "ipairs", IpairsAsLua50);
    lua_register(L, "getfenv", GetEnvironment);
    lua_register(L, "setfenv", SetEnvironment);
    lua_register(L, "print", PrintLine);
    lua_register(L, "setmetatable", SetMetatable);
    lua_register(L, "error", ErrorWithValue);
    Wrap(L, LUA_GLOBALSINDEX, "tonumber", ToNumberInBase);
    Wrap(L, LUA_GLOBALSINDEX, "collectgarbage", CollectGarbage);
    Wrap(L, LUA_GLOBALSINDEX, "xpcall", ProtectedCallWithHandler);
    lua_pushcfunction(L, HandOnError);
    SetList(L, kHandOnErrorKey);
    NewBatch(L);
    SetList(L, kWaitingKey);
    lua_newtable(L);
    SetList(L, kDueKey);
    lua_pushcfunction(L, AppendBody);
    SetList(L, kAppendKey);
    lua_pushcfunction(L, TakeBody);
    SetList(L, kTakeKey);
    lua_pushthread(L);
    SetList(L, kMainThreadKey);
    LUAFinalizedMark::Check(L);
    LUACollectorState::Check(L);
    LUADeadCoroutine::Open(L);
    OpenNewProxy(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    if (lua_istable(L, -1)) {
        Wrap(L, lua_gettop(L), "status", CoroutineStatus);
        Wrap(L, lua_gettop(L), "resume", ResumeAsLua50);
        Wrap(L, lua_gettop(L), "wrap", WrapAsLua50);
    }
    lua_pop(L, 1);
}

void AIBaseLibrary::SetPrintOutput(PrintOutput output) {
    // A line that no print ended goes to the output it was written for, as the standard output of Lua 5.0
    // wrote what its buffer held when the program ended.
    if (g_line.GetCount() > 0) EndLine(g_printOutput.load(std::memory_order_acquire));
    g_printOutput.store(output, std::memory_order_release);
}

int AIBaseLibrary::RunWaitingFinalizers(lua_State* L) {
    RunDue(L, true, nullptr);
    return 0;
}

void AIBaseLibrary::RunWaitingInLua(lua_State* L) {
    // Inside a finalizer (whose thread gets the hook of the one that runs it) none runs: those that wait run once
    // it has ended, before the next finalizer of the run that runs it, or at the next look outside one.
    if (g_runningFinalizers > 0) return;
    PushList(L, kWaitingKey);
    const int batch = lua_gettop(L);
    const bool waiting = lua_istable(L, batch) && BatchField(L, batch, kBatchHead) <= BatchField(L, batch, kBatchTail);
    lua_pop(L, 1);
    // A hook's turn inside a C function (LUALongCall) is no instruction of Lua code.
    lua_Debug frame;
    if (!waiting || !lua_getstack(L, 0, &frame) || !lua_getinfo(L, "S", &frame) || std::strcmp(frame.what, "C") == 0)
        return;
    RunWaitingSettled(L, GiveHookItsTurnInCollection);
}

void AIBaseLibrary::ReportFinalizerError(lua_State* L, const char* message) {
    String text("LUA Error ! In a finalizer : ");
    text += message;
    const LUAMemoryWrapper::Budget* budget = LUAMemoryWrapper::BudgetOf(L);
    AIScriptHost* host = budget ? static_cast<AIScriptHost*>(budget->owner) : nullptr;
    if (!host || host->FirstReport(text)) Log::Error(kDebug, text.GetBuffer());
}

int AIBaseLibrary::Collect(lua_State* L) {
    CollectWith(L, LookBetweenPieces);
    return 0;
}

void AIBaseLibrary::SkipErrorHandlers(lua_State* L) {
    lua_Debug frame;
    for (int level = 0; lua_getstack(L, level, &frame); ++level) {
        if (!lua_getinfo(L, "f", &frame)) continue;
        const bool handled = lua_tocfunction(L, -1) == ProtectedCallWithHandler;
        lua_pop(L, 1);
        if (!handled) continue;
        lua_pushlightuserdata(L, const_cast<char*>(&kHandOnErrorKey));
        lua_rawget(L, LUA_REGISTRYINDEX);
        lua_setlocal(L, &frame, 1);
    }
}

}  // namespace EngineCore
