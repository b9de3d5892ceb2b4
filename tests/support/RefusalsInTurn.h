#pragma once
// Fails the blocks that work asks for, one chosen in turn: the engine allocator's blocks (Memory::SetAllocHook)
// or the growths of a Lua state (LUAMemoryWrapper::SetGrowthHook, refused as at the state's bound). A run
// refuses its Nth request alone, or it and every later one, and counts the requests it made, so a walk counts
// a clean run's requests first and then refuses each in turn. Only the thread that runs the work has its requests
// counted and refused: the engine's own workers (the file manager's preloads) go on as they would, and their
// requests would make a count that changes from run to run.

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstddef>
#include <cstdint>

namespace TestSupport {

struct RefusalPlan {
    uint32_t asked = 0;    // requests made in the run so far
    uint32_t refused = 0;  // the first one refused (0: none)
    bool later = false;    // every request after it refused too
    // Counts one request; whether it is granted.
    bool Grant() {
        ++asked;
        return refused == 0 || (later ? asked < refused : asked != refused);
    }
};

inline RefusalPlan& CurrentRefusals() {
    static RefusalPlan plan;
    return plan;
}

// Whether this thread runs the work whose requests are refused.
inline bool& RunsRefusedWork() {
    thread_local bool runs = false;
    return runs;
}

// Runs work with hook installed by install (and removed after) on this thread's requests alone.
template <typename Install, typename Hook, typename Work>
uint32_t WithRefusals(uint32_t refused, bool later, Install install, Hook hook, Work& work) {
    CurrentRefusals() = RefusalPlan{0, refused, later};
    RunsRefusedWork() = true;
    install(hook);
    work();
    install(nullptr);
    RunsRefusedWork() = false;
    return CurrentRefusals().asked;
}

/// Runs work with the engine allocator refusing its request refused (0: none) and, with later, every one after
/// it; the requests work made.
template <typename Work> uint32_t WithHeapRefusal(uint32_t refused, bool later, Work work) {
    return WithRefusals(refused, later, &EngineCore::Memory::SetAllocHook,
                        [](uint32_t) { return !RunsRefusedWork() || CurrentRefusals().Grant(); }, work);
}

/// Runs work with the Lua states refusing their growth refused (0: none) and, with later, every one after it;
/// the growths work made.
template <typename Work> uint32_t WithGrowthRefusal(uint32_t refused, bool later, Work work) {
    return WithRefusals(refused, later, &EngineCore::LUAMemoryWrapper::SetGrowthHook,
                        [](size_t) { return !RunsRefusedWork() || CurrentRefusals().Grant(); }, work);
}

}  // namespace TestSupport
