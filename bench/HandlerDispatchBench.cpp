// Handler dispatch: AIModelInstance::OnEnterFrame running one onEnterFrame handler, against a raw
// lua_pcall of the same function on a plain lua_State; the lookups every dispatch needs (`this`, the model
// table and the handler by name) done alone through the C API, against the same raw call; and a game
// frame of a scene with N objects of which M run a handler, against M raw calls and the frame's full
// collection on a plain state.

#include "BenchPairs.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// The table the small handler updates; both sides make it.
const char* const kCounters = "counters = { a = 0, b = 0, x = 0, y = 0, n = 0, m = 1 }";

// Six table updates.
const char* const kSmallBody =
    "local c = counters c.a = c.a + 1 c.b = c.b + 1 c.x = c.x + 0.5 c.y = c.y - 0.5 c.n = c.n + c.a "
    "c.m = c.m * 1";

std::string HandlerSource(const char* model, const char* body) {
    return std::string("function ") + model + ".onEnterFrame ( ) " + body + " end";
}

void Fail(const char* what) {
    std::fprintf(stderr, "benchmark set-up failed: %s\n", what);
    std::exit(1);
}

// ---- engine side ----

struct EngineSide {
    Game* game = nullptr;
    std::vector<Resource*> owned;
    std::vector<AIModelInstance*> instances;
};

EngineSide& Side() {
    static EngineSide* side = nullptr;
    if (side) return *side;
    Bench::Engine();
    side = new EngineSide();
    side->game = new Game();
    if (!side->game->GetScriptHost() || !side->game->GetScriptHost()->RunText(kCounters)) Fail("game");
    Bench::AtTearDown([] {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        for (AIModelInstance* instance : side->instances) delete instance;
        side->game->Stop();
        side->game->Release();
        for (Resource* resource : side->owned) resource->Release();
        delete side;
        side = nullptr;
    });
    return *side;
}

// A model named name whose onEnterFrame runs body.
AIModel* MakeModel(const char* name, const char* body) {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    AIModel* model = static_cast<AIModel*>(factory->CreateNamedResource(Resource::kAIModel, String(name), false));
    Script* script = static_cast<Script*>(factory->CreateNamedResource(
        Resource::kScript, String((std::string(name) + "_Handler_onEnterFrame").c_str()), false));
    if (!model || !script) Fail("model");
    model->SplitResourceName();
    script->SetSource(String(HandlerSource(name, body).c_str()));
    model->GetHandlers().AddEmpty(String("onEnterFrame"));
    model->GetHandlers().Get(String("onEnterFrame"))->SetScript(script);
    Side().owned.push_back(script);
    Side().owned.push_back(model);
    return model;
}

// An instance of a model whose handler runs body, initialised (its first frame step only initialises).
AIModelInstance* MakeInstance(const char* name, const char* body) {
    EngineSide& side = Side();
    AIModelInstance* instance = new AIModelInstance();
    instance->SetModel(MakeModel(name, body));
    side.instances.push_back(instance);
    Kernel::GetInstance()->SetCurrentGame(side.game);
    instance->OnEnterFrame();
    Kernel::GetInstance()->SetCurrentGame(nullptr);
    if (!instance->IsInitialized()) Fail("instance");
    return instance;
}

void RunFrames(benchmark::State& state, AIModelInstance* instance) {
    Kernel::GetInstance()->SetCurrentGame(Side().game);
    for (auto _ : state) instance->OnEnterFrame();
    Kernel::GetInstance()->SetCurrentGame(nullptr);
}

void EngineSmall(benchmark::State& state) {
    static AIModelInstance* instance = MakeInstance("Mover", kSmallBody);
    RunFrames(state, instance);
}

void EngineEmpty(benchmark::State& state) {
    static AIModelInstance* instance = MakeInstance("Idle", "");
    RunFrames(state, instance);
}

// ---- baseline side ----

// A plain state holding the handler of body; the function is kept as a registry reference.
struct PlainState {
    lua_State* L = nullptr;
    int function = LUA_NOREF;

    PlainState(const char* body) {
        L = luaL_newstate();
        luaL_openlibs(L);
        const std::string source = std::string(kCounters) + " Model = { } " + HandlerSource("Model", body);
        if (luaL_dostring(L, source.c_str()) != 0) Fail("plain state");
        lua_getglobal(L, "Model");
        lua_getfield(L, -1, "onEnterFrame");
        function = luaL_ref(L, LUA_REGISTRYINDEX);
        lua_pop(L, 1);
    }
};

void RawCalls(benchmark::State& state, PlainState& plain) {
    lua_State* L = plain.L;
    for (auto _ : state) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, plain.function);
        if (lua_pcall(L, 0, 0, 0) != 0) Fail("raw call");
    }
}

void BaselineSmall(benchmark::State& state) {
    static PlainState plain(kSmallBody);
    RawCalls(state, plain);
}

void BaselineEmpty(benchmark::State& state) {
    static PlainState plain("");
    RawCalls(state, plain);
}

// ---- the lookups alone ----

// What every handler call must do besides the call itself, on a plain state through the C API, as the
// engine does it: with the error handler and the interned names kept at the bottom of the stack, read
// `this` and the model table raw and compare them, read the handler by name, then call it protected with
// the error handler. Measured against the raw call, it is the least any dispatch through the C API can
// cost.
struct LookupState : PlainState {
    static constexpr int kErrorHandler = 1;
    static constexpr int kThisName = 2;
    static constexpr int kModelName = 3;
    static constexpr int kFunctionName = 4;
    static constexpr int kTop = kFunctionName;

    explicit LookupState(const char* body) : PlainState(body) {
        lua_getglobal(L, "Model");
        lua_setglobal(L, "this");
        lua_settop(L, 0);
        lua_pushcfunction(L, [](lua_State*) { return 1; });
        for (const char* name : {"this", "Model", "onEnterFrame"}) lua_pushstring(L, name);
    }
};

void LookupCalls(benchmark::State& state, LookupState& plain) {
    lua_State* L = plain.L;
    for (auto _ : state) {
        lua_pushvalue(L, LookupState::kThisName);
        lua_rawget(L, LUA_GLOBALSINDEX);
        lua_pushvalue(L, LookupState::kModelName);
        lua_rawget(L, LUA_GLOBALSINDEX);
        if (lua_type(L, -1) != LUA_TTABLE || !lua_rawequal(L, LookupState::kTop + 1, -1)) Fail("lookup this");
        lua_pushvalue(L, LookupState::kFunctionName);
        lua_rawget(L, -2);
        if (lua_type(L, -1) != LUA_TFUNCTION) Fail("lookup handler");
        if (lua_pcall(L, 0, 0, LookupState::kErrorHandler) != 0) Fail("lookup call");
        lua_settop(L, LookupState::kTop);
    }
}

void LookupSmall(benchmark::State& state) {
    static LookupState plain(kSmallBody);
    LookupCalls(state, plain);
}

void LookupEmpty(benchmark::State& state) {
    static LookupState plain("");
    LookupCalls(state, plain);
}

// ---- frames ----

constexpr int kFrameObjects = 1000;
constexpr int kFrameHandlers = 500;

// The game runs a scene of kFrameObjects objects; the first kFrameHandlers carry a model with the small
// handler.
Game* FrameGame() {
    static Game* game = nullptr;
    if (game) return game;
    Bench::Engine();
    game = new Game();
    game->AddScene(ConstString("Level"), 0);
    Scene* level = game->GetSceneByID(CRC32::Compute("Level"));
    if (!level || !game->Restart() || !game->GetCurrentPlayer()) Fail("frame game");
    if (!game->GetScriptHost()->RunText(kCounters)) Fail("frame game counters");
    game->SetCurrentUserScene(level);
    AIModel* model = MakeModel("Walker", kSmallBody);
    for (int i = 0; i < kFrameObjects; ++i) {
        Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
        if (!object || !level->AddObject(object)) Fail("frame object");
        if (i < kFrameHandlers) {
            object->CreateAIController();
            if (!object->GetAIController() || !object->GetAIController()->AddModel(model)) Fail("frame controller");
        }
    }
    game->RunOneFrame();  // initialises every instance
    Bench::AtTearDown([] {
        Kernel::GetInstance()->SetCurrentGame(nullptr);
        game->Stop();
        game->Release();
        game = nullptr;
    });
    return game;
}

void EngineFrame(benchmark::State& state) {
    Game* game = FrameGame();
    for (auto _ : state) game->RunOneFrame();
}

void BaselineFrame(benchmark::State& state) {
    static PlainState plain(kSmallBody);
    lua_State* L = plain.L;
    for (auto _ : state) {
        for (int i = 0; i < kFrameHandlers; ++i) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, plain.function);
            if (lua_pcall(L, 0, 0, 0) != 0) Fail("raw call");
        }
        lua_gc(L, LUA_GCCOLLECT, 0);
    }
}

const bool registered = [] {
    Bench::AddPair("dispatch_small_handler", 1.3, false, EngineSmall, BaselineSmall);
    Bench::AddPair("dispatch_empty_handler", 2.0, false, EngineEmpty, BaselineEmpty);
    Bench::AddPair("lookups_small_handler", 0.0, false, LookupSmall, BaselineSmall);
    Bench::AddPair("lookups_empty_handler", 0.0, false, LookupEmpty, BaselineEmpty);
    Bench::AddPair("frame_1000_objects_500_handlers", 0.0, false, EngineFrame, BaselineFrame);
    return true;
}();

}  // namespace
