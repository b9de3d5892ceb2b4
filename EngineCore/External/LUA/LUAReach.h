#pragma once
// A walk of what values of a Lua state reach by strong references, as Lua 5.0's collector marks it: a table
// reaches its metatable, and its keys and values but the weak ones (a "k" or "v" in its metatable's __mode); a
// function its environment and upvalues; a full userdata its metatable and environment; a thread its globals,
// and the function and every slot of each call on its stack (a thread that runs no call: the values it holds).
// Strings (never weak) and values that are no objects are left out. It goes through Lua's C API and changes
// nothing but what its visitor changes; the objects it reached are known by their addresses. What that API does
// not show it cannot reach: the varargs of a call below its fixed parameters (Lua 5.0 code reaches them
// through its `arg`, which is a local) and the upvalues of a function loaded without their names (the engine's
// translations of Lua 5.0 chunks name them all).
//
// A walk keeps what it has still to look into in a table of its own on L's stack (Begin), and the addresses it
// reached in a hash set of the engine's memory, which the next walk takes over (its pages are faulted in once)
// until the state closes (ReleaseKeptSet). The Lua calls may raise Lua's memory error: a walk runs inside a
// protected call, and lives outside it (its destructor keeps its set for the next walk or frees it). Main
// thread only.

#include "EngineCore/LowLevel/Core/Array.h"

#include <cstdint>

struct lua_State;

namespace EngineCore {

class LUAReach {
public:
    /// Called for each object that a walk reached, at index of L, once it has looked into it.
    using Visit = void (*)(void* context, lua_State* L, int index);

    /// A walk on L that passes by what `beside` (null: nothing) reached, as if those objects were not there.
    LUAReach(lua_State* L, const LUAReach* beside);
    /// Keeps its set for the next walk, when it is the largest.
    ~LUAReach();
    LUAReach(const LUAReach&) = delete;
    LUAReach& operator=(const LUAReach&) = delete;

    /// Pushes the table of what the walk has still to look into; it stays there as long as the walk is used,
    /// and the walk never reaches it. sized: made for as many objects as a walk's list held at most so far
    /// (a walk of the whole state, which its list's growth would slow).
    void Begin(bool sized = false);
    /// Adds the object at index to look into, unless the walk or `beside` reached it (the walk alone, for a
    /// start that `beside` passed by); nothing for a value that is no object. False when the engine's memory
    /// ran out.
    bool Add(int index, bool start = false);
    /// Counts the object at index as reached without looking into it: the walk passes by it.
    bool PassBy(int index);
    /// Looks into what was added and all that it reaches, calling visit (context, L, index) for each object.
    /// False when the engine's memory ran out, a thread's stack could not be read, or the work must end
    /// (LongWork::Step): what the walk reached is then a part only.
    bool Walk(Visit visit, void* context);
    /// Whether the walk reached the object at index.
    bool Holds(int index) const;

    /// Frees the set that the last walk kept for the next; when the state that walks closes.
    static void ReleaseKeptSet();

    /// The weak parts of the table at index (a "k", a "v" in its metatable's __mode, read raw).
    static void ReadWeakParts(lua_State* L, int index, bool& weakKeys, bool& weakValues);

private:
    enum Insertion { kAdded, kHeld, kFull };
    Insertion Insert(uintptr_t address);
    bool Contains(uintptr_t address) const;
    bool LookInto(int object);
    bool LookIntoTable(int table);
    bool LookIntoThread(int thread);
    bool AddTopAndPop();

    lua_State* m_L;
    const LUAReach* m_beside;
    int m_list = 0;
    int m_listed = 0;
    Array<uintptr_t, MemoryTag::AI> m_slots;  // open addressing, 0 free; a power of two long, at most half full
    uint32_t m_count = 0;
};

}  // namespace EngineCore
