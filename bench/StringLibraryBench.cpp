// The string library's entries that keep Lua 5.0's behaviour in a game's state, against Lua 5.1's own on a
// plain lua_State: string.gsub with a replacement function (every match calls it from the engine's own loop
// over 5.1's find) and with a replacement text (5.1's gsub, after the engine's checks), on a line of nine
// words.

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
    "function gsub_text() return string.gsub(line, \"(%a+)\", \"<%1>\") end";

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

const bool registered = [] {
    Bench::AddPair("gsub_replacement_function", 1.6, false, EngineGsubFunction, BaselineGsubFunction);
    Bench::AddPair("gsub_replacement_text", 1.1, false, EngineGsubText, BaselineGsubText);
    return true;
}();

}  // namespace
