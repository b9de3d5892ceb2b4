/*
 * Checks the allocator that serves Lua from three fixed-size pools and passes larger or
 * overflowing requests to the engine allocator. The fixture takes the engine's byte count before
 * Init and compares it after Shutdown, so a test that loses an engine block fails in TearDown even
 * when its own checks pass. Tests simulate exhausted memory by raising g_refuseEngine, which the
 * installed hook reads at each request. The earlier tests drive single blocks directly; the last
 * two hand LuaAlloc to real Lua states.
 */
#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>
#include <lua5.1/lualib.h>

#include <cstring>
#include <vector>

using namespace EngineCore;
namespace LMW = EngineCore::LUAMemoryWrapper;

namespace {

// What GetPoolOf answers for a block that lies in no pool.
constexpr uint32_t kEngine = 0xFFFFFFFFu;
// Each block costs its payload plus 16 bytes: 16 + 16, 32 + 16 and 96 + 16.
constexpr uint32_t kPoolStorageBytes = LMW::kPoolCapacity * (32 + 48 + 112);

bool g_refuseEngine = false;
// Returning false makes the engine allocator refuse the request.
bool RefuseWhenAsked(uint32_t) { return !g_refuseEngine; }

bool IsAligned16(const void* p) { return (reinterpret_cast<uintptr_t>(p) & 15u) == 0; }

class LUAMemoryWrapperTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(LMW::IsInitialized());
        // Taken before Init, so the pool storage itself counts as something Shutdown must give
        // back.
        before_ = Memory::GetAllocatedBytes();
        LMW::Init();
        Memory::SetAllocHook(RefuseWhenAsked);
    }
    void TearDown() override {
        g_refuseEngine = false;
        Memory::SetAllocHook(nullptr);
        // Checked while the pools still exist: a pool block never freed would not show in the byte
        // count below, because the storage is released as a whole.
        for (uint32_t p = 0; p < LMW::kPoolCount; ++p) EXPECT_EQ(LMW::GetUsedCount(p), 0u) << "pool " << p;
        LMW::Shutdown();
        EXPECT_EQ(Memory::GetAllocatedBytes(), before_);
    }
    uint32_t before_ = 0;
};

TEST_F(LUAMemoryWrapperTest, EachSizeGoesToItsPoolAlignedAndEngineBlocksCostSizePlusFour) {
    struct Case { uint32_t size; uint32_t pool; };
    // Both sides of each pool limit: 16 is the last size of pool 0 and 17 the first of pool 1, and
    // likewise at 32/33 and 96/97.
    const Case cases[] = {{1, 0}, {16, 0}, {17, 1}, {32, 1}, {33, 2}, {96, 2}, {97, kEngine}, {4000, kEngine}};
    for (const Case& c : cases) {
        const uint32_t start = Memory::GetAllocatedBytes();
        void* block = LMW::Realloc(nullptr, 0, c.size);
        ASSERT_NE(block, nullptr) << c.size;
        EXPECT_EQ(LMW::GetPoolOf(block), c.pool) << c.size;
        EXPECT_TRUE(IsAligned16(block)) << c.size;
        std::memset(block, 0xAB, c.size);  // the whole payload is writable
        // Pool blocks come out of storage taken at Init and cost nothing here; 97 bytes from the
        // engine cost 101.
        EXPECT_EQ(Memory::GetAllocatedBytes() - start, c.pool == kEngine ? c.size + 4 : 0u) << c.size;
        LMW::Free(block, c.size);
        EXPECT_EQ(Memory::GetAllocatedBytes(), start) << c.size;
    }
}

TEST_F(LUAMemoryWrapperTest, ExhaustedPoolFallsBackUntilABlockComesBack) {
    std::vector<void*> blocks;
    for (uint32_t i = 0; i < LMW::kPoolCapacity; ++i) blocks.push_back(LMW::Realloc(nullptr, 0, 16));
    EXPECT_EQ(LMW::GetUsedCount(0), LMW::kPoolCapacity);
    for (void* b : blocks) ASSERT_EQ(LMW::GetPoolOf(b), 0u);

    const uint32_t start = Memory::GetAllocatedBytes();
    void* extra = LMW::Realloc(nullptr, 0, 16);
    EXPECT_EQ(LMW::GetPoolOf(extra), kEngine);
    EXPECT_TRUE(IsAligned16(extra));
    EXPECT_EQ(Memory::GetAllocatedBytes() - start, 20u);
    LMW::Free(extra, 16);
    EXPECT_EQ(Memory::GetAllocatedBytes(), start);

    // A block freed from the middle of the used list is the next one handed out.
    void* middle = blocks[4000];
    LMW::Free(middle, 16);
    // Taken out of the list so that the final loop does not free the same block twice.
    blocks.erase(blocks.begin() + 4000);
    // 8 bytes also belong to pool 0, whose only free block is the one just returned.
    void* again = LMW::Realloc(nullptr, 0, 8);
    EXPECT_EQ(again, middle);
    blocks.push_back(again);
    for (void* b : blocks) LMW::Free(b, 16);
}

TEST_F(LUAMemoryWrapperTest, ReallocNeverInPlaceAndCopiesTheCommonPrefix) {
    struct Case { uint32_t from, to, pool; };
    // 10 to 12 stays within pool 0 and must still move; the other rows cross between pools and the
    // engine in both directions.
    const Case cases[] = {{10, 12, 0}, {100, 8, 0}, {10, 40, 2}, {40, 200, kEngine}, {300, 120, kEngine},
                          {96, 20, 1}};
    for (const Case& c : cases) {
        const uint32_t start = Memory::GetAllocatedBytes();
        unsigned char* old = static_cast<unsigned char*>(LMW::Realloc(nullptr, 0, c.from));
        // Since 7 is odd, the pattern repeats only after 256 bytes, so a copy shifted by a few
        // bytes would be noticed.
        for (uint32_t i = 0; i < c.from; ++i) old[i] = static_cast<unsigned char>(i * 7 + 1);
        const uint32_t oldPool = LMW::GetPoolOf(old);
        unsigned char* moved = static_cast<unsigned char*>(LMW::Realloc(old, c.from, c.to));
        ASSERT_NE(moved, nullptr);
        EXPECT_NE(moved, old) << c.from << "->" << c.to;
        EXPECT_EQ(LMW::GetPoolOf(moved), c.pool) << c.from << "->" << c.to;
        const uint32_t kept = c.from < c.to ? c.from : c.to;
        for (uint32_t i = 0; i < kept; ++i) ASSERT_EQ(moved[i], static_cast<unsigned char>(i * 7 + 1)) << i;
        // The old block went back: a pool block is the head of its free list again.
        if (oldPool != kEngine) {
            // For 10 to 12, old and new share pool 0: old can be the head only if it was freed
            // after the new block was taken.
            void* next = LMW::Realloc(nullptr, 0, LMW::kPoolPayloads[oldPool]);
            EXPECT_EQ(next, old);
            LMW::Free(next, LMW::kPoolPayloads[oldPool]);
        }
        LMW::Free(moved, c.to);
        EXPECT_EQ(Memory::GetAllocatedBytes(), start);
    }
}

TEST_F(LUAMemoryWrapperTest, FailedReallocKeepsTheOldBlockButAShrinkNeverFails) {
    unsigned char* big = static_cast<unsigned char*>(LMW::LuaAlloc(nullptr, nullptr, 0, 300));
    ASSERT_NE(big, nullptr);
    std::memset(big, 0x5A, 300);
    g_refuseEngine = true;
    // Growing from 300 to 400 needs the engine, so both entry points answer null and must leave
    // the old contents alone.
    EXPECT_EQ(LMW::Realloc(big, 300, 400), nullptr);
    EXPECT_EQ(LMW::LuaAlloc(nullptr, big, 300, 400), nullptr);
    EXPECT_EQ(big[299], 0x5A);
    // Shrinking to a size no pool serves needs the engine allocator, which refuses: the block stays.
    EXPECT_EQ(LMW::LuaAlloc(nullptr, big, 300, 150), big);
    g_refuseEngine = false;
    // Freed later with the shrunk size, the block goes back with the size it was allocated with.
    LMW::LuaAlloc(nullptr, big, 150, 0);

    // A pool block shrunk while its smaller pool is full stays in its own pool and is found there.
    std::vector<void*> smalls;
    // With pool 0 full and the engine refusing, the shrink from 90 to 10 below has nowhere to move
    // to.
    for (uint32_t i = 0; i < LMW::kPoolCapacity; ++i) smalls.push_back(LMW::Realloc(nullptr, 0, 16));
    void* mid = LMW::LuaAlloc(nullptr, nullptr, 0, 90);
    g_refuseEngine = true;
    EXPECT_EQ(LMW::LuaAlloc(nullptr, mid, 90, 10), mid);
    g_refuseEngine = false;
    EXPECT_EQ(LMW::GetUsedCount(2), 1u);
    // A size of 10 would suggest pool 0, but the block must return to pool 2, where it lives.
    LMW::LuaAlloc(nullptr, mid, 10, 0);
    EXPECT_EQ(LMW::GetUsedCount(2), 0u);
    for (void* b : smalls) LMW::Free(b, 16);

    LMW::Free(nullptr, 16);  // ignored
}

TEST_F(LUAMemoryWrapperTest, InitTwiceCreatesOnceAndShutdownWithoutInitDoesNothing) {
    const uint32_t withPools = Memory::GetAllocatedBytes();
    EXPECT_EQ(withPools - before_, kPoolStorageBytes);
    LMW::Init();
    EXPECT_EQ(Memory::GetAllocatedBytes(), withPools);
    LMW::Shutdown();
    EXPECT_EQ(Memory::GetAllocatedBytes(), before_);
    LMW::Shutdown();
    EXPECT_EQ(Memory::GetAllocatedBytes(), before_);
    // Without pools every request goes to the engine allocator.
    void* block = LMW::Realloc(nullptr, 0, 8);
    EXPECT_EQ(LMW::GetPoolOf(block), kEngine);
    LMW::Free(block, 8);
    // Puts the pools back for the used counts that TearDown reads.
    LMW::Init();
}

TEST_F(LUAMemoryWrapperTest, PoolStorageThatCannotBeAllocatedLeavesEverythingToTheEngine) {
    LMW::Shutdown();
    g_refuseEngine = true;
    LMW::Init();
    g_refuseEngine = false;
    EXPECT_TRUE(LMW::IsInitialized());
    EXPECT_EQ(Memory::GetAllocatedBytes(), before_);
    // 24 bytes would fit pool 1, but without storage they come from the engine.
    void* block = LMW::Realloc(nullptr, 0, 24);
    EXPECT_EQ(LMW::GetPoolOf(block), kEngine);
    LMW::Free(block, 24);
}

// Makes many small strings and tables, then drops the odd entries and collects, so blocks are
// freed and reused in mixed order. The even numbers up to 20000 remain, and their sum is 10000 *
// 10001 = 100010000.
const char* const kChurn =
    "local t = {}\n"
    "for i = 1, 20000 do t[i] = { tostring(i) .. 'x', i, { i } } end\n"
    "for i = 1, 20000, 2 do t[i] = nil end\n"
    "collectgarbage()\n"
    "local n = 0\n"
    "for _, v in pairs(t) do n = n + v[2] end\n"
    "result = n\n";

// A real Lua state, with or without pools, runs and gives back every byte when closed.
TEST_F(LUAMemoryWrapperTest, RealLuaStateRunsOnThePoolsAndReturnsEverything) {
    for (bool pools : {true, false}) {
        // Done before start is read, so the released pool storage does not distort the comparison
        // after lua_close.
        if (!pools) LMW::Shutdown();
        const uint32_t start = Memory::GetAllocatedBytes();
        lua_State* L = lua_newstate(LMW::LuaAlloc, nullptr);
        ASSERT_NE(L, nullptr);
        // The protected call turns an error while opening the library into a status instead of a
        // panic.
        ASSERT_EQ(lua_cpcall(L, luaopen_base, nullptr), 0);
        ASSERT_EQ(luaL_loadstring(L, kChurn), 0);
        ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0) << lua_tostring(L, -1);
        lua_getglobal(L, "result");
        EXPECT_EQ(lua_tonumber(L, -1), 100010000.0);
        if (pools) {
            EXPECT_GT(LMW::GetUsedCount(0) + LMW::GetUsedCount(1) + LMW::GetUsedCount(2), 1000u);
        }
        lua_close(L);
        EXPECT_EQ(Memory::GetAllocatedBytes(), start);
        if (!pools) LMW::Init();
    }
}

TEST_F(LUAMemoryWrapperTest, EngineAllocatorRefusalBecomesALuaMemoryErrorAndTheStateLivesOn) {
    lua_State* L = lua_newstate(LMW::LuaAlloc, nullptr);
    ASSERT_NE(L, nullptr);
    ASSERT_EQ(lua_cpcall(L, luaopen_base, nullptr), 0);
    ASSERT_EQ(luaL_loadstring(L, "local t = {} for i = 1, 100000 do t[i] = i end"), 0);
    // Raised only after the chunk is compiled, so the refusal hits the running script: its table
    // soon outgrows the 96 bytes a pool can serve.
    g_refuseEngine = true;
    EXPECT_EQ(lua_pcall(L, 0, 0, 0), LUA_ERRMEM);
    lua_gc(L, LUA_GCCOLLECT, 0);  // shrinking tables and strings must not fail either
    g_refuseEngine = false;
    // Drops the error message before the same state is used again.
    lua_settop(L, 0);
    ASSERT_EQ(luaL_loadstring(L, "local t = {} for i = 1, 1000 do t[i] = i end result = #t"), 0);
    ASSERT_EQ(lua_pcall(L, 0, 0, 0), 0);
    lua_getglobal(L, "result");
    EXPECT_EQ(lua_tonumber(L, -1), 1000.0);
    lua_close(L);
}

}  // namespace
