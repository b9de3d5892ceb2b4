#pragma once
// Runs one of the project's programs with the C heap refusing one of the blocks that its main thread asks
// for from the first line of main on, or that block and every later one (the library of HeapRefusals.c,
// preloaded). A run without a refusal counts the blocks, so that a test can refuse each in turn. Programs
// built with AddressSanitizer have an allocator of its own, which the library cannot stand in for: the tests
// run it in builds without the sanitizer (kAddressSanitizer says which).

#include "support/EnvironmentVariable.h"
#include "support/LimitedProgram.h"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace TestSupport {

/// Where the blocks are counted from: the first line of main, or the program's first static initialiser.
enum class CountFrom { kMain, kStart };

/// Runs args with the heap refusing its block refused (0: none) and, with later, every later one; counts,
/// when given, names the file that gets the count of blocks asked for at the program's end, atMain the one
/// that gets the count at main's first line, sites the one that gets the place of each block, a line each.
inline LimitedRun RunWithHeapRefusal(const std::vector<std::string>& args, uint32_t refused, bool later,
                                     const std::string& outputPrefix, const std::string& counts = "",
                                     CountFrom from = CountFrom::kMain, const std::string& atMain = "",
                                     const std::string& sites = "") {
    const std::string block = std::to_string(refused);
    const EnvironmentVariable library("LD_PRELOAD", PLAYER_HEAP_REFUSALS);
    const EnvironmentVariable which("ORU_HEAP_REFUSE", block.c_str());
    const EnvironmentVariable after("ORU_HEAP_LATER", later ? "1" : nullptr);
    const EnvironmentVariable countsFile("ORU_HEAP_COUNTS", counts.empty() ? nullptr : counts.c_str());
    const EnvironmentVariable start("ORU_HEAP_FROM_START", from == CountFrom::kStart ? "1" : nullptr);
    const EnvironmentVariable atMainFile("ORU_HEAP_AT_MAIN", atMain.empty() ? nullptr : atMain.c_str());
    const EnvironmentVariable sitesFile("ORU_HEAP_SITES", sites.empty() ? nullptr : sites.c_str());
    return RunLimited(args, {}, outputPrefix);
}

/// The blocks that a run of args without a refusal asks for (0 when it did not say); its outcome in run.
/// With from kStart, beforeMain receives how many of them the program's static initialisers asked for. With
/// sites given, it receives the place of each block in turn: where the heap was asked, and the program's own
/// calls on the way there (two blocks of one place are asked for by the same code on the same path).
inline uint32_t CountHeapBlocks(const std::vector<std::string>& args, const std::string& outputPrefix,
                                LimitedRun& run, CountFrom from = CountFrom::kMain, uint32_t* beforeMain = nullptr,
                                std::vector<std::string>* sites = nullptr) {
    const std::string counts = outputPrefix + ".blocks", atMain = outputPrefix + ".main";
    const std::string places = sites ? outputPrefix + ".sites" : "";
    run = RunWithHeapRefusal(args, 0, false, outputPrefix, counts, from, atMain, places);
    if (sites) {
        sites->clear();
        std::ifstream lines(places);
        for (std::string line; std::getline(lines, line);) sites->push_back(line);
    }
    uint32_t blocks = 0;
    std::ifstream(counts) >> blocks;
    if (beforeMain) {
        *beforeMain = 0;
        std::ifstream(atMain) >> *beforeMain;
    }
    return blocks;
}

}  // namespace TestSupport
