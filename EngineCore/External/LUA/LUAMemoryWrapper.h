#pragma once
// Serves every allocation of every Lua state of the process from three fixed pools of 8,192 blocks
// (payloads of 16, 32 and 96 bytes); larger requests, and requests whose pool is empty, go to the
// engine allocator with memory tag 11. The kernel creates the pools before any Lua state exists and
// frees them after the last one is closed. Main thread only: nothing is locked.
//
// Every payload handed out is 16-byte aligned. Which kind a block is follows from its address: a
// pointer inside a pool's block range belongs to that pool, anything else came from the engine
// allocator and carries its size in the header word directly before the payload.

#include <cstddef>
#include <cstdint>

namespace EngineCore {
namespace LUAMemoryWrapper {

/// Blocks per pool.
constexpr uint32_t kPoolCapacity = 8192;
/// Number of pools and the largest request each one serves.
constexpr uint32_t kPoolCount = 3;
constexpr uint32_t kPoolPayloads[kPoolCount] = {16, 32, 96};

/// Creates the three pools unless they exist. A pool whose storage cannot be allocated stays empty and
/// its size range goes to the engine allocator.
void Init();
/// Frees the pools' storage when they exist. Blocks still handed out are not tracked any further.
void Shutdown();

/// Lua's reallocation: a new block of newSize bytes (> 0) holding the first min(oldSize, newSize) bytes
/// of oldBlock, which is then released. Never resizes in place. Null when no block can be had; the old
/// block is then unchanged.
void* Realloc(void* oldBlock, uint32_t oldSize, uint32_t newSize);
/// Lua's free: gives back a block with the size it was allocated (or last shrunk) with. Null is ignored.
void Free(void* block, uint32_t size);

/// The largest block a Lua state gets (a string, a table's array or hash part, a stack). Lua raises its
/// memory error, "not enough memory", which a script can catch, for anything larger: a concatenation, a
/// copy or a pass over a string of this size is a fraction of a second of work, where one of the engine
/// allocator's largest block (2 GiB) held its script for tens of seconds, out of the script watchdog's
/// reach. The handset, whose whole memory was a few times this, never held a larger block either.
constexpr uint32_t kMaxBlockSize = 32u * 1024 * 1024;

/// The allocator handed to lua_newstate (the lua_Alloc signature): blocks of up to kMaxBlockSize. A shrink
/// never fails: when no new block can be had the old one is returned.
void* LuaAlloc(void* userData, void* block, size_t oldSize, size_t newSize);

/// Test view: whether the pools exist, and pool p's blocks in use (p 0 to 2).
bool IsInitialized();
uint32_t GetUsedCount(uint32_t pool);
/// Test view: the pool (0 to 2) whose storage holds block, or 0xFFFFFFFF for an engine-allocator block.
uint32_t GetPoolOf(const void* block);

}  // namespace LUAMemoryWrapper
}  // namespace EngineCore
