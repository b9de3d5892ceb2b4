#pragma once
// Fails the blocks that work asks for, one chosen in turn: the engine allocator's blocks (Memory::SetAllocHook)
// or the growths of a Lua state (LUAMemoryWrapper::SetGrowthHook, refused as at the state's bound). A run
// refuses its Nth request alone, or it and every later one, and counts the requests it made, so a walk counts
// a clean run's requests first and then refuses each in turn. Only the thread that runs the work has its requests
// counted and refused: the engine's own workers (the file manager's preloads) go on as they would, and their
// requests would make a count that changes from run to run.
//
// A refused block of a Try call fails its work, which says so. A refused block of the engine's own is asked
// again once the reserve went back (the next request: granted when the refusal was alone, and the run is then
// the one without a refusal, so that a walk refuses such a block alone only where it tells something:
// RefusedAloneTells); refused again, the run ends there (Memory::EndOfMemory). The walk's end makes that end
// real in a child process, made at that very point, which ends as the program does (its line and status
// noted in the plan), while the test's process looks at what the run left (atEnd: the files as they were when
// it ended) and then winds the work down (the engine's own blocks granted, every block of a Try call refused:
// what it does after is no run's), so that the walk can go on to its next run.

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <errno.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// zlib's blocks of the C heap (support/ZLibHeapRefusals.c), in the executables that link it.
extern "C" void TestSupportSetZLibHeapHook(int (*hook)(size_t size)) __attribute__((weak));

namespace TestSupport {

struct RefusalPlan {
    uint32_t asked = 0;    // requests made in the run so far
    uint32_t refused = 0;  // the first one refused (0: none)
    bool later = false;    // every request after it refused too
    bool ended = false;    // the run ended (memory ran out for a block of the engine's own)
    int endStatus = -1;    // the status of the process that ended there
    std::string endLine;   // what it wrote on its standard error
    std::function<void()> atEnd;  // looks at what the run left when it ended
    // Counts one request; whether it is granted.
    bool Grant() {
        ++asked;
        const bool fallible = EngineCore::Memory::AskedFallibly();
        if (refused == 0 && counting) counted.push_back(fallible);
        if (ended) return !fallible;
        return refused == 0 || (later ? asked < refused : asked != refused);
    }
    bool counting = false;        // a run without a refusal notes the kind of each block
    std::vector<bool> counted;    // whether each block of that run was one of a Try call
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

/// The program's end that the child process of an ended run runs (Memory::DefaultEndOfMemory unless a test
/// sets another, as a tool's PackTools::EndOutOfMemory).
inline EngineCore::Memory::EndOfMemory& ProgramEndOfMemory() {
    static EngineCore::Memory::EndOfMemory end = &EngineCore::Memory::DefaultEndOfMemory;
    return end;
}

// The end of a run whose memory ran out, made real in a child process made here: it ends as the program does
// (ProgramEndOfMemory), its line and status noted, and atEnd looks at what it left; this process then goes on,
// every later block granted. The child shares this process's memory until it ends (vfork: no copy of a
// sanitizer's large maps for each end of a walk), which the program's end allows: it takes no memory, writes
// nothing of this process's and leaves by _exit.
inline void EndInAChild() {
    RefusalPlan& plan = CurrentRefusals();
    int said[2];
    if (pipe(said) != 0) return;
    const pid_t child = vfork();
    if (child == 0) {
        dup2(said[1], STDERR_FILENO);
        ProgramEndOfMemory()();
        EngineCore::Memory::DefaultEndOfMemory();
    }
    close(said[1]);
    std::string line;
    char bytes[256];
    for (ssize_t n; (n = read(said[0], bytes, sizeof bytes)) != 0;) {
        if (n > 0) line.append(bytes, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    }
    close(said[0]);
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    plan.ended = true;
    plan.endStatus = child > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    plan.endLine = line;
    if (plan.atEnd) plan.atEnd();
}

// Runs work with hook installed by install (and removed after) on this thread's requests alone.
template <typename Install, typename Hook, typename Work>
uint32_t WithRefusals(uint32_t refused, bool later, Install install, Hook hook, Work& work,
                      std::function<void()> atEnd = {}) {
    RefusalPlan& plan = CurrentRefusals();
    // The kinds that the last run without a refusal noted stay for the walk's runs.
    std::vector<bool> counted;
    counted.swap(plan.counted);
    plan = RefusalPlan();
    plan.refused = refused;
    plan.later = later;
    plan.atEnd = std::move(atEnd);
    plan.counting = refused == 0;
    if (!plan.counting) plan.counted.swap(counted);
    RunsRefusedWork() = true;
    // Each run starts with the reserve, which a refusal of the run before may have given back.
    EngineCore::Memory::HoldReserve();
    EngineCore::Memory::SetEndOfMemory(&EndInAChild);
    install(hook);
    work();
    install(nullptr);
    EngineCore::Memory::SetEndOfMemory(nullptr);
    RunsRefusedWork() = false;
    return CurrentRefusals().asked;
}

/// Runs work with the engine allocator refusing its request refused (0: none) and, with later, every one after
/// it; the requests work made. atEnd, when given, looks at what the run left if it ended for want of memory
/// (RunEnded then tells).
/// In an executable that links support/ZLibHeapRefusals.c, the blocks zlib takes from the C heap are among
/// those counted and refused.
template <typename Work>
uint32_t WithHeapRefusal(uint32_t refused, bool later, Work work, std::function<void()> atEnd = {}) {
    if (TestSupportSetZLibHeapHook)
        TestSupportSetZLibHeapHook([](size_t) { return !RunsRefusedWork() || CurrentRefusals().Grant() ? 1 : 0; });
    const uint32_t asked = WithRefusals(refused, later, &EngineCore::Memory::SetAllocHook,
                                        [](uint32_t) { return !RunsRefusedWork() || CurrentRefusals().Grant(); },
                                        work, std::move(atEnd));
    if (TestSupportSetZLibHeapHook) TestSupportSetZLibHeapHook(nullptr);
    return asked;
}

/// Whether refusing block (counted from 1) alone tells something: it is one of a Try call in the last run
/// without a refusal (or beyond it). A block of the engine's own refused alone is asked again once the reserve
/// went, and comes: that run is the one without a refusal (MemoryTest shows the reserve at work).
inline bool RefusedAloneTells(uint32_t block) {
    const std::vector<bool>& counted = CurrentRefusals().counted;
    return block == 0 || block > counted.size() || counted[block - 1];
}

/// Whether the last run of WithHeapRefusal ended for want of memory (its work then went on in this process
/// with every block granted: what it did after is no run's).
inline bool RunEnded() { return CurrentRefusals().ended; }

/// The line that a run which ended for want of memory writes, and its status: the program's name, then the
/// system's words (Memory::DefaultEndOfMemory).
inline std::string EndOfMemoryLine() { return std::string(program_invocation_short_name) + ": Cannot allocate memory\n"; }
constexpr int kEndOfMemoryStatus = 1;

/// Whether the last run ended, and as the program ends for want of memory: its one line, status 1.
inline bool EndedAsTheProgramEnds() {
    const RefusalPlan& plan = CurrentRefusals();
    return plan.ended && plan.endStatus == kEndOfMemoryStatus && plan.endLine == EndOfMemoryLine();
}
/// How the last run ended, for a failure's message.
inline std::string DescribeEnd() {
    const RefusalPlan& plan = CurrentRefusals();
    return plan.ended ? "ended with status " + std::to_string(plan.endStatus) + " and \"" + plan.endLine + "\""
                      : "did not end";
}

/// Runs work with the Lua states refusing their growth refused (0: none) and, with later, every one after it;
/// the growths work made.
template <typename Work> uint32_t WithGrowthRefusal(uint32_t refused, bool later, Work work) {
    return WithRefusals(refused, later, &EngineCore::LUAMemoryWrapper::SetGrowthHook,
                        [](size_t) { return !RunsRefusedWork() || CurrentRefusals().Grant(); }, work);
}

}  // namespace TestSupport
