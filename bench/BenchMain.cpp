// Runs every benchmark in rounds: each round runs each engine path right before its baseline, so the two
// of a pair see the same machine. At the end it prints, per pair, the median CPU time of both sides over
// the rounds, the median of the per-round ratios and the goal that ratio must meet.
//
//   player_bench [--rounds=N] [Google Benchmark flags, e.g. --benchmark_filter=dispatch]
//   player_frame_bench [--rounds=N] [--idle-seconds=S] [Google Benchmark flags]

#include "BenchPairs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// Keeps the CPU and wall time per iteration and the counters of every run, by benchmark name, and says
// nothing.
class Collector : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) {
                std::fprintf(stderr, "%s: %s\n", run.benchmark_name().c_str(), run.error_message.c_str());
                continue;
            }
            const std::string& name = run.run_name.function_name;
            times[name].push_back(run.GetAdjustedCPUTime());
            realTimes[name].push_back(run.GetAdjustedRealTime());
            for (const auto& counter : run.counters) counters[name + "|" + counter.first].push_back(counter.second.value);
        }
    }

    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> realTimes;
    std::map<std::string, std::vector<double>> counters;  // by "<benchmark>|<counter>"
};

double Median(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// One line of a pair: the medians of both sides over the rounds, the median of the per-round ratios and the
// goal. False when a side has no values.
bool PrintPairLine(const std::string& label, const std::vector<double>* engine, const std::vector<double>* baseline,
                   double maxRatio, bool throughput) {
    if (!engine || !baseline) return false;
    const size_t rounds = std::min(engine->size(), baseline->size());
    std::vector<double> ratios;
    for (size_t i = 0; i < rounds; ++i) {
        if ((*baseline)[i] > 0.0) ratios.push_back((*engine)[i] / (*baseline)[i]);
    }
    const double ratio = Median(ratios);
    std::string goal = "-";
    std::string verdict;
    if (maxRatio > 0.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", maxRatio);
        goal = text;
        verdict = ratio <= maxRatio ? "met" : "NOT MET";
    }
    std::printf("%-32s %14.1f %14.1f %8.3f %8s  %s", label.c_str(), Median(*engine), Median(*baseline), ratio,
                goal.c_str(), verdict.c_str());
    if (throughput && ratio > 0.0) std::printf("  (throughput %.3fx)", 1.0 / ratio);
    std::printf("  [%zu rounds]\n", rounds);
    return true;
}

const std::vector<double>* Find(const std::map<std::string, std::vector<double>>& values, const std::string& key) {
    const auto found = values.find(key);
    return found == values.end() ? nullptr : &found->second;
}

void PrintPairs(const Collector& collector) {
    std::printf("\n%-28s %14s %14s %8s %8s  %s\n", "pair", "engine (ns)", "baseline (ns)", "ratio", "goal", "");
    for (const Bench::Pair& pair : Bench::Pairs()) {
        const std::string engine = pair.name + Bench::kEngineSuffix, baseline = pair.name + Bench::kBaselineSuffix;
        const auto& times = pair.realTime ? collector.realTimes : collector.times;
        if (!PrintPairLine(pair.name, Find(times, engine), Find(times, baseline), pair.maxRatio, pair.throughput))
            continue;
        // A counter of both sides goes on a line of its own, as "<pair>:<counter>" (values, not ns).
        if (!pair.counter.empty()) {
            PrintPairLine(pair.name + ":" + pair.counter, Find(collector.counters, engine + "|" + pair.counter),
                          Find(collector.counters, baseline + "|" + pair.counter), pair.counterMaxRatio, false);
        }
    }
    // Benchmarks outside the pairs: their median alone.
    for (const auto& entry : collector.times) {
        const std::string& name = entry.first;
        bool paired = false;
        for (const Bench::Pair& pair : Bench::Pairs())
            paired = paired || name == pair.name + Bench::kEngineSuffix || name == pair.name + Bench::kBaselineSuffix;
        if (!paired) std::printf("%-32s %14.1f\n", name.c_str(), Median(entry.second));
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 21;
    std::vector<char*> arguments;
    for (int i = 0; i < argc; ++i) {
        if (std::strncmp(argv[i], "--rounds=", 9) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
        else arguments.push_back(argv[i]);
    }
    Bench::TakeReportFlags(arguments);
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data())) return 1;

    Collector collector;
    for (int round = 0; round < rounds; ++round) {
        benchmark::RunSpecifiedBenchmarks(&collector);
        std::fprintf(stderr, "\rround %d/%d", round + 1, rounds);
    }
    std::fprintf(stderr, "\n");
    PrintPairs(collector);
    Bench::RunReports();
    Bench::TearDown();
    benchmark::Shutdown();
    return 0;
}
