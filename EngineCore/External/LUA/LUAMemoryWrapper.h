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

struct lua_State;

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
/// reach. The handset, whose whole memory was a few times this, never held a larger block either. One kind
/// of block is let past it, within the state's budget: a new block whose size is a power of two, which is
/// how Lua makes its string table (the chains of every string the state holds, which must grow with their
/// number: a table of 32 MiB holds 4 million strings) and a table's list made whole at once; no string
/// ever is one (its block is its length plus 25 bytes, made by a concatenation whose buffer is refused
/// first).
constexpr uint32_t kMaxBlockSize = 32u * 1024 * 1024;

/// What one Lua state may hold, and what it holds: the allocator's user data of a game's state (LuaAlloc
/// counts into it). The state's owner keeps it as long as the state lives and sets its fields; LuaAlloc
/// only reads them, but for used and the request for a collection. Main thread only.
struct Budget {
    /// Bytes the state holds, as Lua counts them.
    size_t used = 0;
    /// The most a script may make the state hold; 0: no bound.
    size_t bound = 0;
    /// What the engine's own work may take beyond the bound (its calls of handlers, their arguments and
    /// names, the error messages it reads, the collector's bookkeeping), so that it goes on at the bound.
    size_t reserve = 0;
    /// True while the engine's own work runs, false while a script does.
    bool engine = true;
    /// Past this many bytes held, a full collection is asked for (0: none).
    size_t collectAt = 0;
    /// Set when LuaAlloc asked for a collection (passing collectAt, or refusing a block at the bound), until
    /// the owner has made it.
    bool collectWanted = false;
    /// Asks owner for a full collection at the next instruction a script runs; it must neither allocate
    /// nor call Lua (it runs inside an allocation).
    void (*askCollection)(void* owner) = nullptr;
    void* owner = nullptr;
};

/// The allocator handed to lua_newstate (the lua_Alloc signature), with a Budget or null as its user data:
/// blocks of up to kMaxBlockSize (see there), a growth that would take the state past its budget's bound
/// (past the bound and the reserve while budget->engine is set) refused. A shrink never fails: when no new
/// block can be had the old one is returned.
void* LuaAlloc(void* userData, void* block, size_t oldSize, size_t newSize);
/// The Budget of a state whose allocator is LuaAlloc with one, else null.
Budget* BudgetOf(lua_State* L);
/// Sets budget->engine to engine and answers what it was (true without a budget).
bool SetEngineWork(Budget* budget, bool engine);
/// After a full collection of budget's state: the request for one is met, and the next is asked for once
/// the state holds half of what is left up to the bound more (at least 1/64 of the bound more). Nothing
/// without a budget.
void Collected(Budget* budget);

/// Test seam: while set, every block a state of a budget asks LuaAlloc for (a new block or a larger one) asks
/// the hook first and is refused, as at the bound, when it answers false.
using GrowthHook = bool (*)(size_t newSize);
void SetGrowthHook(GrowthHook hook);

/// Test view: whether the pools exist, and pool p's blocks in use (p 0 to 2).
bool IsInitialized();
uint32_t GetUsedCount(uint32_t pool);
/// Test view: the pool (0 to 2) whose storage holds block, or 0xFFFFFFFF for an engine-allocator block.
uint32_t GetPoolOf(const void* block);

}  // namespace LUAMemoryWrapper
}  // namespace EngineCore
