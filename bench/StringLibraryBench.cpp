// The string library's entries that keep Lua 5.0's behaviour in a game's state, against Lua 5.1's own on a
// plain lua_State: the engine's Lua 5.0 matcher (which counts its steps, for the watchdog's turns, and its
// depth) in string.gsub with a replacement function and with a replacement text, string.find with a pattern
// and string.gfind, on a line of nine words.

#include "BenchPairs.h"

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <cstdio>
#include <cstdlib>

using namespace EngineCore;

namespace {

// Globals both sides define: one call of each runs one gsub.
const char* const kFunctions =
    "local line, count = \"the quick brown fox jumps over the lazy dog\", 0 "
    "local function word(w) count = count + 1 return w end "
    "function gsub_function() return string.gsub(line, \"%a+\", word) end "
    "function gsub_text() return string.gsub(line, \"(%a+)\", \"<%1>\") end "
    "function find_pattern() return string.find(line, \"(%a+) (%a+)$\") end "
    "function gfind_words() for w in string.gfind(line, \"%a+\") do count = count + 1 end end";

void Fail(const char* what) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(1);
}

lua_State* GameState() {
    static Game* game = nullptr;
    if (game) return game->GetScriptHost()->GetLuaState();
    Bench::Engine();
    game = new Game();
    if (!game->GetScriptHost() || !game->GetScriptHost()->RunText(kFunctions)) Fail("game");
    Bench::AtTearDown([] {
        game->Stop();
        game->Release();
        game = nullptr;
    });
    return game->GetScriptHost()->GetLuaState();
}

lua_State* PlainState() {
    static lua_State* L = nullptr;
    if (L) return L;
    L = luaL_newstate();
    luaL_openlibs(L);
    if (luaL_dostring(L, kFunctions) != 0) Fail("plain state");
    Bench::AtTearDown([] {
        lua_close(L);
        L = nullptr;
    });
    return L;
}

void Calls(benchmark::State& state, lua_State* L, const char* function) {
    for (auto _ : state) {
        lua_getglobal(L, function);
        if (lua_pcall(L, 0, 0, 0) != 0) Fail(function);
    }
}

void EngineGsubFunction(benchmark::State& state) { Calls(state, GameState(), "gsub_function"); }
void BaselineGsubFunction(benchmark::State& state) { Calls(state, PlainState(), "gsub_function"); }
void EngineGsubText(benchmark::State& state) { Calls(state, GameState(), "gsub_text"); }
void BaselineGsubText(benchmark::State& state) { Calls(state, PlainState(), "gsub_text"); }
void EngineFindPattern(benchmark::State& state) { Calls(state, GameState(), "find_pattern"); }
void BaselineFindPattern(benchmark::State& state) { Calls(state, PlainState(), "find_pattern"); }
void EngineGfindWords(benchmark::State& state) { Calls(state, GameState(), "gfind_words"); }
void BaselineGfindWords(benchmark::State& state) { Calls(state, PlainState(), "gfind_words"); }

const bool registered = [] {
    Bench::AddPair("gsub_replacement_function", 1.6, false, EngineGsubFunction, BaselineGsubFunction);
    Bench::AddPair("gsub_replacement_text", 1.1, false, EngineGsubText, BaselineGsubText);
    Bench::AddPair("find_pattern", 1.1, false, EngineFindPattern, BaselineFindPattern);
    Bench::AddPair("gfind_words", 1.1, false, EngineGfindWords, BaselineGfindWords);
    return true;
}();

}  // namespace
