// The memory of a game's Lua state: its whole bound, which a script meets as a memory error it can catch
// while the engine's own calls go on; the string table, which grows past the longest block with the strings
// the state holds; and the collector, which finalizers that raise never stop.

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/EnvironmentVariable.h"
#include "support/LogCapture.h"
#include "support/ScriptTesting.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <cstdio>
#include <string>

using namespace EngineCore;
using TestSupport::Evaluate;

namespace {

// A host whose state is bounded at the MiB that ORU_LUA_MEMORY_MIB names while it is made (none: the
// default bound).
class AIScriptHostMemoryTest : public ::testing::Test {
protected:
    void MakeHost(const char* mebibytes) {
        TestSupport::EnvironmentVariable bound("ORU_LUA_MEMORY_MIB", mebibytes);
        before_ = Memory::GetAllocatedBytes();
        LUAMemoryWrapper::Init();
        host_ = new AIScriptHost();
        ASSERT_NE(host_->GetLuaState(), nullptr);
    }
    void TearDown() override {
        if (!host_) return;
        delete host_;
        LUAMemoryWrapper::Shutdown();
        EXPECT_EQ(Memory::GetAllocatedBytes(), before_);
    }
    // What the state holds, as Lua counts it, in bytes.
    size_t LuaBytes() const {
        lua_State* L = host_->GetLuaState();
        return static_cast<size_t>(lua_gc(L, LUA_GCCOUNT, 0)) * 1024 + static_cast<size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
    }

    AIScriptHost* host_ = nullptr;
    uint32_t before_ = 0;
};

void PushText(AIScriptHost&, lua_State* L, const void* arguments, uint32_t index) {
    lua_pushstring(L, static_cast<const char* const*>(arguments)[index]);
}

// The state's bound, its default and the one a test sets, and what the budget counts.
TEST_F(AIScriptHostMemoryTest, TheBoundIsOneGibibyteOrWhatTheEnvironmentNames) {
    const struct {
        const char* mebibytes;
        size_t bound;
    } cases[] = {{nullptr, size_t{1} << 30}, {"16", size_t{16} << 20}, {"0", size_t{1} << 30},
                 {"-5", size_t{1} << 30}, {"12x", size_t{1} << 30}, {"3000", size_t{3000} << 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mebibytes ? c.mebibytes : "(unset)");
        MakeHost(c.mebibytes);
        EXPECT_EQ(host_->GetMemoryBudget().bound, c.bound);
        EXPECT_EQ(host_->GetMemoryBudget().reserve, c.bound / 16);
        ASSERT_TRUE(host_->RunText("kept = {} for i = 1, 1000 do kept[i] = 'text ' .. i end"));
        EXPECT_EQ(host_->GetMemoryBudget().used, LuaBytes());
        TearDown();
        host_ = nullptr;
    }
}

// At the bound a script meets "not enough memory", which it catches, and what it drops is collected before
// it goes on, so it recovers in the same call. While it holds all it may, the engine's own work goes on: its
// calls of handlers with arguments the state never held, and the report of a handler's error.
TEST_F(AIScriptHostMemoryTest, AScriptAtTheBoundCatchesTheMemoryErrorAndTheEngineGoesOn) {
    MakeHost("24");
    const size_t bound = host_->GetMemoryBudget().bound;
    // 2,000 texts of 64 KiB: 128 MiB, five times the bound. (The bare host has Lua's base library only.)
    ASSERT_TRUE(host_->RunText(
        "block = 'x' for i = 1, 16 do block = block .. block end\n"
        "function grow ( ) local t = {} for i = 1, 2000 do t[i] = block .. i end end\n"
        "function fill ( ) hoard = {} for i = 1, 2000 do hoard[i] = block .. -i end end\n"
        "seenA, seenB = false, false\n"
        "function handler ( a, b ) seenA, seenB = a, b end\n"
        "function failing ( ) local missing = nil return missing.field end"));
    ASSERT_TRUE(host_->RunText("ok, message = pcall ( grow ) again = { pcall ( grow ) } recovered = {} "
                               "for i = 1, 10000 do recovered[i] = 'r' .. i end"));
    EXPECT_EQ(Evaluate(*host_, "tostring ( ok ) .. ' ' .. message"), "false not enough memory");
    EXPECT_EQ(Evaluate(*host_, "again[2]"), "not enough memory");
    EXPECT_EQ(Evaluate(*host_, "#recovered"), "10000");
    EXPECT_LE(host_->GetMemoryBudget().used, bound);

    // Held at the bound, less than a text of 64 KiB from it: the engine hands a handler a text of 256 KiB.
    EXPECT_FALSE(host_->RunText("fill ( )"));
    EXPECT_GT(host_->GetMemoryBudget().used + 65536, bound);
    TestSupport::LogCapture log;
    const std::string large(256 * 1024, 'a');
    const char* texts[] = {large.c_str(), "and another"};
    EXPECT_TRUE(host_->CallFunctionWith(nullptr, nullptr, "handler", 2, PushText, texts));
    lua_State* L = host_->GetLuaState();
    lua_getglobal(L, "seenA");
    lua_getglobal(L, "seenB");
    EXPECT_EQ(lua_objlen(L, -2), large.size());
    EXPECT_STREQ(lua_tostring(L, -1), "and another");
    lua_pop(L, 2);
    // An error of a handler is told (Lua's own message may need memory the script has not left: it is then
    // "not enough memory").
    EXPECT_FALSE(host_->CallFunctionWith(nullptr, nullptr, "failing", 0, nullptr, nullptr));
    EXPECT_EQ(log.CountContaining('E', "LUA Error ! In 'failing' : "), 1u);
    EXPECT_LE(host_->GetMemoryBudget().used, bound + host_->GetMemoryBudget().reserve);
    // Let go, the hoard is collected, and the script allocates again.
    ASSERT_TRUE(host_->RunText("hoard = nil"));
    host_->GarbageCollect();
    EXPECT_LT(host_->GetMemoryBudget().used, bound / 4);
    EXPECT_EQ(Evaluate(*host_, "pcall ( grow )"), "false");
    EXPECT_TRUE(host_->RunText("after = block .. 'z'"));
}

// The string table of a state that holds more than 4 million strings takes more than the longest block of
// 32 MiB: new strings are still made, by the script and by the engine, up to the whole bound.
TEST_F(AIScriptHostMemoryTest, TheStringTableGrowsWithTheStringsTheStateHolds) {
    MakeHost(nullptr);
    // 4.3 million strings, made with the collector stopped (it has nothing to collect).
    ASSERT_TRUE(host_->RunText("collectgarbage ( 'stop' ) lists = {} for l = 0, 4 do local list = {} lists[l] = list "
                               "for i = 1, 860000 do list[i] = l * 1000000 + i .. '' end end collectgarbage ( 'restart' )"));
    EXPECT_EQ(Evaluate(*host_, "lists[4][860000] .. ' ' .. 'fresh' .. 42"), "4860000 fresh42");
    ASSERT_TRUE(host_->RunText("function handler ( a ) seen = a end"));
    const char* text[] = {"a string the engine makes"};
    EXPECT_TRUE(host_->CallFunctionWith(nullptr, nullptr, "handler", 1, PushText, text));
    EXPECT_EQ(Evaluate(*host_, "seen"), "a string the engine makes");
    ASSERT_TRUE(host_->RunText("lists = nil"));
    host_->GarbageCollect();
}

// A finalizer that raises is told once and goes no further: the collection that runs it, Lua's own pace or
// the engine's full collection of every frame, goes on to the end, so that garbage never piles up behind it.
TEST_F(AIScriptHostMemoryTest, FinalizersThatRaiseNeverStopTheCollector) {
    MakeHost(nullptr);
    TestSupport::LogCapture log;
    ASSERT_TRUE(host_->RunText("function frame ( ) for i = 1, 4000 do local p = newproxy ( true ) "
                               "getmetatable ( p ).__gc = function ( ) error ( 'in gc' ) end "
                               "local garbage = 'garbage ' .. i end end"));
    size_t most = 0;
    for (int frame = 0; frame < 10; ++frame) {
        EXPECT_TRUE(host_->RunText("frame ( )")) << "frame " << frame;
        host_->GarbageCollect();
        if (host_->GetMemoryBudget().used > most) most = host_->GetMemoryBudget().used;
    }
    // 40,000 proxies with their metatables and closures would hold about 40 MB.
    EXPECT_LT(most, size_t{4} << 20);
    EXPECT_EQ(log.CountContaining('E', "LUA Error ! In a finalizer : "), 1u);
    EXPECT_EQ(log.CountContaining('E', ":1: in gc"), 1u);
}

bool RefuseLargeBlocks(size_t newSize) { return newSize < 64 * 1024; }

// A collection lists the proxies it finds and runs their finalizers after it; where the list cannot grow (the
// engine's reserve gone), the finalizers of the proxies left run as the collector meets them. Every finalizer
// runs once and the script goes on: with hundreds of thousands of proxies dropped as they are made until the
// state meets its bound (the collector stopped, the collections of the bound find them), and with the list
// refused its growth past 4,096 proxies.
TEST_F(AIScriptHostMemoryTest, EveryFinalizerOfTheProxiesThatACollectionFindsRunsOnce) {
    MakeHost("16");
    const char* const setUp = "ran, made = 0, 0 local first = newproxy ( true ) "
                              "getmetatable ( first ).__gc = function ( ) ran = ran + 1 end collectgarbage ( 'stop' ) "
                              "for i = 1, %d do local p = newproxy ( first ) made = made + 1 end first = nil";
    char text[512];
    std::snprintf(text, sizeof text, setUp, 400000);
    ASSERT_TRUE(host_->RunText(text));
    ASSERT_TRUE(host_->RunText("collectgarbage ( 'restart' ) collectgarbage ( )"));
    EXPECT_EQ(Evaluate(*host_, "made .. ' ' .. ran"), "400000 400001");

    std::snprintf(text, sizeof text, setUp, 20000);
    ASSERT_TRUE(host_->RunText(text));
    LUAMemoryWrapper::SetGrowthHook(RefuseLargeBlocks);
    const bool collected = host_->RunText("collectgarbage ( 'restart' ) collectgarbage ( )");
    LUAMemoryWrapper::SetGrowthHook(nullptr);
    EXPECT_TRUE(collected);
    EXPECT_EQ(Evaluate(*host_, "made .. ' ' .. ran"), "20000 20001");
    ASSERT_TRUE(host_->RunText("after = { } for i = 1, 1000 do after [ i ] = { } end"));
}

}  // namespace
