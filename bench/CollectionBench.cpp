// A full collection of a game's state (collectgarbage) that finds a proxy with a finalizer, and so settles weak
// tables beside it (the walk of what the roots reach before it, of what the proxy reaches after it), against
// the same collection finding none, which walks nothing: on a heap of 300,000 small tables, the settlement's
// share of a collection.

#include "BenchPairs.h"

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"

#include <lua5.1/lua.h>

#include <cstdio>
#include <cstdlib>

using namespace EngineCore;

namespace {

const char* const kHeap =
    "heap = {} for i = 1, 300000 do heap[i] = {i, i} end "
    "function collect_finding_a_proxy() "
    "  local p = newproxy(true) getmetatable(p).__gc = function() end p = nil collectgarbage() "
    "end "
    "function collect_finding_none() collectgarbage() end";

void Fail(const char* what) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(1);
}

lua_State* GameState() {
    static Game* game = nullptr;
    if (game) return game->GetScriptHost()->GetLuaState();
    Bench::Engine();
    game = new Game();
    if (!game->GetScriptHost() || !game->GetScriptHost()->RunText(kHeap)) Fail("game");
    Bench::AtTearDown([] {
        game->Stop();
        game->Release();
        game = nullptr;
    });
    return game->GetScriptHost()->GetLuaState();
}

void Calls(benchmark::State& state, const char* function) {
    lua_State* L = GameState();
    for (auto _ : state) {
        lua_getglobal(L, function);
        if (lua_pcall(L, 0, 0, 0) != 0) Fail(function);
    }
}

void EngineCollectFindingAProxy(benchmark::State& state) { Calls(state, "collect_finding_a_proxy"); }
void BaselineCollectFindingNone(benchmark::State& state) { Calls(state, "collect_finding_none"); }

const bool registered = [] {
    Bench::AddPair("collect_finding_a_proxy", 2.0, false, EngineCollectFindingAProxy, BaselineCollectFindingNone);
    return true;
}();

}  // namespace
