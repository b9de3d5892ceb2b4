#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <cmath>
#include <cstring>

namespace EngineCore {

namespace {

// Lua 5.1 decides that a chunk is byte code by its first byte alone.
constexpr char kBinaryChunkMark = '\x1b';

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

// loadstring (s [, chunkname]) that takes source text only.
int LoadStringText(lua_State* L) {
    size_t length = 0;
    const char* text = luaL_checklstring(L, 1, &length);
    const char* chunkName = luaL_optstring(L, 2, text);
    if (length > 0 && text[0] == kBinaryChunkMark) return RefuseBinaryChunk(L);
    return PushLoadResult(L, luaL_loadbuffer(L, text, length, chunkName));
}

struct PieceReader {
    bool started;
    bool refused;
};

// Reads the pieces of load's function; a first piece that starts as byte code ends the chunk at once.
const char* ReadPiece(lua_State* L, void* data, size_t* size) {
    PieceReader* reader = static_cast<PieceReader*>(data);
    luaL_checkstack(L, 2, "too many nested functions");
    lua_pushvalue(L, 1);
    lua_call(L, 0, 1);
    if (lua_isnil(L, -1)) {
        *size = 0;
        return nullptr;
    }
    if (!lua_isstring(L, -1)) luaL_error(L, "reader function must return a string");
    lua_replace(L, 3);
    const char* piece = lua_tolstring(L, 3, size);
    if (!reader->started) {
        reader->started = true;
        if (*size > 0 && piece[0] == kBinaryChunkMark) {
            reader->refused = true;
            *size = 0;
            return nullptr;
        }
    }
    return piece;
}

// load (func [, chunkname]) that takes source text only.
int LoadText(lua_State* L) {
    PieceReader reader = {false, false};
    const char* chunkName = luaL_optstring(L, 2, "=(load)");
    luaL_checktype(L, 1, LUA_TFUNCTION);
    lua_settop(L, 3);  // slot 3 keeps the current piece alive
    const int status = lua_load(L, ReadPiece, &reader, chunkName);
    if (reader.refused) return RefuseBinaryChunk(L);
    return PushLoadResult(L, status);
}

// unpack (list [, i [, j]]) with the old length rule that the generated wrapper functions rely on: a
// numeric field n gives the length (so {n = 1} unpacks one nil); without it the length counts up to the
// first nil.
int UnpackList(lua_State* L) {
    luaL_checktype(L, 1, LUA_TTABLE);
    double length = 0.0;
    lua_pushliteral(L, "n");
    lua_rawget(L, 1);
    if (lua_type(L, -1) == LUA_TNUMBER) {
        length = lua_tonumber(L, -1);
        if (std::isnan(length) || length < 0.0) length = 0.0;
        if (length > 2147483647.0) return luaL_error(L, "too many results to unpack");
        length = std::floor(length);
    } else {
        int n = 0;
        for (;;) {
            lua_rawgeti(L, 1, n + 1);
            const bool end = lua_isnil(L, -1);
            lua_pop(L, 1);
            if (end || n == 2147483647) break;
            ++n;
        }
        length = n;
    }
    lua_pop(L, 1);
    const int first = luaL_optint(L, 2, 1);
    const int last = luaL_opt(L, luaL_checkint, 3, static_cast<int>(length));
    if (first > last) return 0;
    const long long count = static_cast<long long>(last) - first + 1;
    if (count >= 2147483647LL || !lua_checkstack(L, static_cast<int>(count)))
        return luaL_error(L, "too many results to unpack");
    for (int i = first; i < last; ++i) lua_rawgeti(L, 1, i);
    lua_rawgeti(L, 1, last);
    return static_cast<int>(count);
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

// error (message [, level]): Lua 5.0 wants the message (5.1 raises nil without one).
int ErrorWithValue(lua_State* L) {
    luaL_checkany(L, 1);
    return Original(L)(L);
}

// collectgarbage ([limit]): Lua 5.0's form takes a threshold in kilobytes and collects when memory in use
// has reached it; Lua 5.1's option names keep working.
int CollectGarbage(lua_State* L) {
    if (lua_type(L, 1) != LUA_TNUMBER) return Original(L)(L);
    if (lua_tonumber(L, 1) <= lua_gc(L, LUA_GCCOUNT, 0)) lua_gc(L, LUA_GCCOLLECT, 0);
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
    Wrap(L, LUA_GLOBALSINDEX, "error", ErrorWithValue);
    Wrap(L, LUA_GLOBALSINDEX, "collectgarbage", CollectGarbage);
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    if (lua_istable(L, -1)) Wrap(L, lua_gettop(L), "status", CoroutineStatus);
    lua_pop(L, 1);
}

}  // namespace EngineCore
