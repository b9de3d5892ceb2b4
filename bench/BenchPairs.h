#pragma once
// What the benchmark files share: the pairs (an engine path and the baseline it is measured against), and
// one kernel over a private data folder that every engine path runs in, made on first use.

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

namespace Bench {

constexpr const char* kEngineSuffix = "/engine";
constexpr const char* kBaselineSuffix = "/baseline";

/// One pair: benchmarks "<name>/engine" and "<name>/baseline". maxRatio (when above 0) is the goal for the
/// median of engine time / baseline time; throughput pairs also print the inverse. Pairs with realTime are
/// timed on the wall clock (work that other threads share, such as drawing), the others on CPU time. A
/// pair may also compare a counter that both sides report (state.counters[counter]), with its own goal.
struct Pair {
    std::string name;
    double maxRatio;
    bool throughput;
    bool realTime = false;
    std::string counter;
    double counterMaxRatio = 0.0;
};

std::vector<Pair>& Pairs();

/// Registers the pair's two benchmarks, the engine path first (so it runs right before its baseline).
void AddPair(const std::string& name, double maxRatio, bool throughput, void (*engine)(benchmark::State&),
             void (*baseline)(benchmark::State&));
void AddPair(const Pair& pair, void (*engine)(benchmark::State&), void (*baseline)(benchmark::State&));

/// The kernel, initialised on first call with a base path in a private folder (also returned), with the
/// factories of scripts and AI models set.
const std::string& Engine();
/// Runs work at tear-down, before the kernel shuts down (last registered first).
void AtTearDown(std::function<void()> work);

/// A report that main runs after the pairs when "--<flag>=<value>" is on its command line (the argument is
/// taken out before Google Benchmark reads the others); it gets the value.
void AddReport(const std::string& flag, std::function<void(const std::string& value)> report);
/// Takes the report flags out of argv (updating argc) and runs, in order, the reports they named.
void TakeReportFlags(std::vector<char*>& arguments);
void RunReports();
/// Undoes everything above; called once by main.
void TearDown();

}  // namespace Bench
