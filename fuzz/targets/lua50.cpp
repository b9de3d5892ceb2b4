// Lua 5.0 byte code (".lub" scripts of the tool chain): the loader reads, checks and translates the chunk.
// A translation must pass Lua 5.1's own loader and checker (a refusal there means the loader let through
// code it cannot translate), and then runs in a state with the game's base library, under an instruction
// and a memory budget, so that what the translation does at run time is exercised too.
#include "FuzzHarness.h"

#include "EngineCore/External/LUA/LUA50Translator.h"
#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cstdlib>

namespace {

constexpr size_t kMemoryBudget = 64u << 20;
// Bytes allocated in all, over the whole input: a program that builds ever longer strings copies each one
// whole at every step (quadratic, and slow under the sanitizers), so what it may allocate is bounded too.
constexpr size_t kAllocationBudget = 256u << 20;
// Hook calls (each after 1,000 instructions) before the run is stopped. 50,000 instructions keep a program
// that builds ever longer strings (quadratic under the sanitizers) within the time of one input.
constexpr int kInstructionBudget = 50;

size_t g_used = 0;
size_t g_allocated = 0;
int g_ticks = 0;

void* BudgetAlloc(void*, void* block, size_t oldSize, size_t newSize) {
    if (newSize == 0) {
        std::free(block);
        g_used -= oldSize;
        return nullptr;
    }
    if (newSize > oldSize && g_used + (newSize - oldSize) > kMemoryBudget) return nullptr;
    if (newSize > oldSize && g_allocated + newSize > kAllocationBudget) return nullptr;
    void* grown = std::realloc(block, newSize);
    if (grown) {
        g_used = g_used + newSize - oldSize;
        if (newSize > oldSize) g_allocated += newSize;
    }
    return grown;
}

void StopAfterBudget(lua_State* L, lua_Debug*) {
    if (++g_ticks > kInstructionBudget) luaL_error(L, "instruction budget spent");
}

int OpenLibrary(lua_State* L) {
    EngineCore::AIBaseLibrary::Open(L);
    lua_pushnil(L);
    lua_setglobal(L, "print");
    return 0;
}

struct Run {
    const EngineCore::Buffer* translation;
    int status;  // of the load
};

// Loads the translation as the engine does (which allocates, so inside a protected call) and runs it under
// the instruction budget.
int LoadAndRun(lua_State* L) {
    Run* run = static_cast<Run*>(lua_touserdata(L, 1));
    run->status = EngineCore::LUA50Translator::Load(L, run->translation->GetData(),
                                                    run->translation->GetDataSize(), "=fuzz");
    if (run->status != 0) return 0;
    lua_sethook(L, StopAfterBudget, LUA_MASKCOUNT, 1000);
    lua_pcall(L, 0, 0, 0);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0xFFFFFFFFu) return 0;
    EngineCore::Buffer out;
    EngineCore::String reason;
    if (!EngineCore::LUA50Translator::Translate(data, static_cast<uint32_t>(size), out, reason)) {
        if (out.GetDataSize() != 0 || reason.IsEmpty()) __builtin_trap();
        return 0;
    }
    g_used = 0;
    g_allocated = 0;
    g_ticks = 0;
    lua_State* L = lua_newstate(BudgetAlloc, nullptr);
    if (!L) return 0;
    if (lua_cpcall(L, OpenLibrary, nullptr) == 0) {
        Run run = {&out, 0};
        lua_cpcall(L, LoadAndRun, &run);
        if (run.status != 0 && run.status != LUA_ERRMEM) __builtin_trap();
    }
    lua_close(L);
    return 0;
}
