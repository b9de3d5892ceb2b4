#include "EngineCore/External/LUA/LUAMemoryWrapper.h"

#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>

#include <lua5.1/lua.h>

namespace EngineCore {
namespace LUAMemoryWrapper {

namespace {

// A pool block: two links, then the payload. With 64-bit links the header is 16 bytes, so every payload
// of a 16-byte aligned storage block stays 16-byte aligned.
struct Block {
    Block* next;
    Block* prev;
};
static_assert(sizeof(Block) == 16, "pool payloads must stay 16-byte aligned");

struct Pool {
    unsigned char* storage;  // kPoolCapacity blocks, contiguous; null when absent
    uint32_t blockSize;      // header + payload
    Block* usedHead;         // most recent first
    Block* freeHead;
    uint32_t capacity;
    uint32_t usedCount;
};

Pool g_pools[kPoolCount] = {};
bool g_initialized = false;

constexpr uint32_t kNoPool = 0xFFFFFFFFu;

void* PayloadOf(Block* block) { return reinterpret_cast<unsigned char*>(block) + sizeof(Block); }
Block* BlockOf(void* payload) {
    return reinterpret_cast<Block*>(static_cast<unsigned char*>(payload) - sizeof(Block));
}

// The first pool whose payload holds size bytes, or kNoPool above the largest.
uint32_t PoolForSize(uint32_t size) {
    for (uint32_t p = 0; p < kPoolCount; ++p)
        if (size <= kPoolPayloads[p]) return p;
    return kNoPool;
}

bool Holds(const Pool& pool, const void* payload) {
    if (!pool.storage) return false;
    const unsigned char* address = static_cast<const unsigned char*>(payload);
    return address >= pool.storage + sizeof(Block) &&
           address < pool.storage + static_cast<size_t>(pool.capacity) * pool.blockSize;
}

void* TakeFromPool(Pool& pool) {
    Block* block = pool.freeHead;
    pool.freeHead = block->next;
    if (pool.freeHead) pool.freeHead->prev = nullptr;
    block->prev = nullptr;
    block->next = pool.usedHead;
    if (pool.usedHead) pool.usedHead->prev = block;
    pool.usedHead = block;
    ++pool.usedCount;
    return PayloadOf(block);
}

void ReturnToPool(Pool& pool, void* payload) {
    Block* block = BlockOf(payload);
    if (block->prev) block->prev->next = block->next;
    else pool.usedHead = block->next;
    if (block->next) block->next->prev = block->prev;
    block->prev = nullptr;
    block->next = pool.freeHead;
    if (pool.freeHead) pool.freeHead->prev = block;
    pool.freeHead = block;
    --pool.usedCount;
}

// A new block of size bytes: from its pool when one is free, otherwise from the engine allocator. Engine
// blocks are counted arrays of bytes, so their size sits in the header word right before the payload and
// the byte counter adds size + 4.
void* TakeBlock(uint32_t size) {
    const uint32_t p = PoolForSize(size);
    if (p != kNoPool && g_pools[p].freeHead) return TakeFromPool(g_pools[p]);
    return Memory::TryAllocArrayBlock(size, 1, MemoryTag::AI, __FILE__, __LINE__);
}

void CreatePool(Pool& pool, uint32_t payload) {
    pool = Pool{};
    pool.blockSize = static_cast<uint32_t>(sizeof(Block)) + payload;
    pool.storage = static_cast<unsigned char*>(
        Memory::TryAllocBlock(kPoolCapacity * pool.blockSize, MemoryTag::AI, __FILE__, __LINE__));
    if (!pool.storage) return;
    pool.capacity = kPoolCapacity;
    // Every block goes on the free list in address order.
    Block* previous = nullptr;
    for (uint32_t i = 0; i < kPoolCapacity; ++i) {
        Block* block = reinterpret_cast<Block*>(pool.storage + static_cast<size_t>(i) * pool.blockSize);
        block->prev = previous;
        block->next = nullptr;
        if (previous) previous->next = block;
        previous = block;
    }
    pool.freeHead = reinterpret_cast<Block*>(pool.storage);
}

}  // namespace

void Init() {
    if (g_initialized) return;
    for (uint32_t p = 0; p < kPoolCount; ++p) CreatePool(g_pools[p], kPoolPayloads[p]);
    g_initialized = true;
}

void Shutdown() {
    if (!g_initialized) return;
    for (Pool& pool : g_pools) {
        if (pool.storage) Memory::FreeBlock(pool.storage, kPoolCapacity * pool.blockSize);
        pool = Pool{};
    }
    g_initialized = false;
}

void* Realloc(void* oldBlock, uint32_t oldSize, uint32_t newSize) {
    if (newSize == 0) return nullptr;
    void* block = TakeBlock(newSize);
    if (!block) return nullptr;
    if (oldBlock) {
        std::memcpy(block, oldBlock, oldSize < newSize ? oldSize : newSize);
        Free(oldBlock, oldSize);
    }
    return block;
}

void Free(void* block, uint32_t size) {
    if (!block) return;
    // A block shrunk in place keeps its pool, so the search goes from the size's pool upwards.
    for (uint32_t p = PoolForSize(size); p < kPoolCount; ++p) {
        Pool& pool = g_pools[p];
        if (pool.usedCount != 0 && Holds(pool, block)) {
            ReturnToPool(pool, block);
            return;
        }
    }
    Memory::FreeArrayBlock(block, 1);
}

namespace {

// Whether Lua may have a block of size bytes: see kMaxBlockSize.
bool WithinBlockCap(const void* block, size_t size) {
    return size <= kMaxBlockSize || (!block && (size & (size - 1)) == 0);
}

GrowthHook g_growthHook = nullptr;

// Whether a state of budget may grow from holding its bytes now to their count less oldSize plus newSize.
bool WithinBound(const Budget& budget, size_t oldSize, size_t newSize) {
    if (g_growthHook && !g_growthHook(newSize)) return false;
    if (budget.bound == 0) return true;
    const size_t limit = budget.bound + (budget.engine ? budget.reserve : 0);
    const size_t held = budget.used - oldSize;
    return held <= limit && newSize <= limit - held;
}

void AskCollection(Budget& budget) {
    if (budget.collectWanted) return;
    budget.collectWanted = true;
    if (budget.askCollection) budget.askCollection(budget.owner);
}

}  // namespace

void* LuaAlloc(void* userData, void* block, size_t oldSize, size_t newSize) {
    Budget* budget = static_cast<Budget*>(userData);
    // Lua passes 0 as the old size of a new block; a block it owns never exceeds 32 bits.
    const uint32_t oldSize32 = block ? static_cast<uint32_t>(oldSize) : 0;
    if (newSize == 0) {
        Free(block, oldSize32);
        if (budget) budget->used -= oldSize32;
        return nullptr;
    }
    void* result = nullptr;
    const bool capped = WithinBlockCap(block, newSize) && newSize <= 0xFFFFFFFFu;
    if (capped && (!budget || newSize <= oldSize32 || WithinBound(*budget, oldSize32, newSize)))
        result = Realloc(block, oldSize32, static_cast<uint32_t>(newSize));
    // Lua relies on a shrink never failing: keep the old block, which Free still finds by its address.
    if (!result && block && newSize <= oldSize) result = block;
    if (!budget) return result;
    if (!result) {
        // Refused at the bound, or no memory left: what the state holds may be garbage, collected before
        // the script goes on.
        if (capped) AskCollection(*budget);
        return nullptr;
    }
    budget->used = budget->used - oldSize32 + newSize;
    if (budget->collectAt && budget->used > budget->collectAt) AskCollection(*budget);
    return result;
}

Budget* BudgetOf(lua_State* L) {
    void* userData = nullptr;
    return lua_getallocf(L, &userData) == LuaAlloc ? static_cast<Budget*>(userData) : nullptr;
}

void Collected(Budget* budget) {
    if (!budget) return;
    budget->collectWanted = false;
    if (budget->bound == 0) {
        budget->collectAt = 0;
        return;
    }
    const size_t left = budget->used < budget->bound ? budget->bound - budget->used : 0;
    const size_t least = budget->bound / 64;
    budget->collectAt = budget->used + (left / 2 > least ? left / 2 : least);
}

bool SetEngineWork(Budget* budget, bool engine) {
    if (!budget) return true;
    const bool was = budget->engine;
    budget->engine = engine;
    return was;
}

void SetGrowthHook(GrowthHook hook) { g_growthHook = hook; }

bool IsInitialized() { return g_initialized; }

uint32_t GetUsedCount(uint32_t pool) { return pool < kPoolCount ? g_pools[pool].usedCount : 0; }

uint32_t GetPoolOf(const void* block) {
    for (uint32_t p = 0; p < kPoolCount; ++p)
        if (Holds(g_pools[p], block)) return p;
    return kNoPool;
}

}  // namespace LUAMemoryWrapper
}  // namespace EngineCore
