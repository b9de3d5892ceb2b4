/*
 * Collects what the benchmark files register and starts the one engine they share. Pairs and
 * reports are added while static objects are initialised; main then strips the report flags, runs
 * the benchmarks, prints the pairs, runs the reports asked for and tears down. The kernel starts
 * in the first Engine() call, so a run whose benchmarks never ask for it pays nothing.
 */
#include "BenchPairs.h"

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace Bench {

namespace {

std::string s_base;
bool s_started = false;
std::vector<std::function<void()>>& TearDowns() {
    static std::vector<std::function<void()>> works;
    return works;
}

}  // namespace

std::vector<Pair>& Pairs() {
    // Built on first call, because AddPair runs from static initialisers of other source files,
    // whose order against this one is not fixed.
    static std::vector<Pair> pairs;
    return pairs;
}

void AddPair(const std::string& name, double maxRatio, bool throughput, void (*engine)(benchmark::State&),
             void (*baseline)(benchmark::State&)) {
    Pair pair;
    pair.name = name;
    pair.maxRatio = maxRatio;
    pair.throughput = throughput;
    // realTime and the counter keep their defaults: CPU time, no second line.
    AddPair(pair, engine, baseline);
}

void AddPair(const Pair& pair, void (*engine)(benchmark::State&), void (*baseline)(benchmark::State&)) {
    Pairs().push_back(pair);
    // Short runs: the rounds of main give the repetitions.
    benchmark::internal::Benchmark* sides[2] = {
        benchmark::RegisterBenchmark((pair.name + kEngineSuffix).c_str(), engine),
        benchmark::RegisterBenchmark((pair.name + kBaselineSuffix).c_str(), baseline)};
    for (benchmark::internal::Benchmark* side : sides) {
        side->MinTime(0.05);
        // The wall clock then also decides how many iterations fill the 0.05 s.
        if (pair.realTime) side->UseRealTime();
    }
}

const std::string& Engine() {
    if (s_started) return s_base;
    // A writable array, since mkdtemp puts the folder's real name over the X's.
    char pattern[] = "/tmp/player_bench_XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    s_base = std::string(pattern) + "/";
    EngineCore::LUAMemoryWrapper::Init();
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    if (!kernel->Init(1)) {
        std::fprintf(stderr, "the kernel did not start\n");
        std::exit(1);
    }
    kernel->SetBasePath(EngineCore::String(s_base.c_str()));
    EngineCore::ResourceFactory* factory = kernel->GetResourceFactory();
    factory->SetCreateFunction(EngineCore::Resource::kScript, &EngineCore::Script::Create);
    factory->SetCreateFunction(EngineCore::Resource::kAIModel, &EngineCore::AIModel::Create);
    // Set only once everything above worked; a failure on the way ends the process.
    s_started = true;
    return s_base;
}

void AtTearDown(std::function<void()> work) { TearDowns().push_back(std::move(work)); }

namespace {

struct Report {
    std::string flag;
    std::function<void(const std::string&)> run;
    bool asked = false;
    std::string value;
};

std::vector<Report>& Reports() {
    static std::vector<Report> reports;
    return reports;
}

}  // namespace

void AddReport(const std::string& flag, std::function<void(const std::string& value)> report) {
    Reports().push_back({flag, std::move(report), false, std::string()});
}

void TakeReportFlags(std::vector<char*>& arguments) {
    std::vector<char*> kept;
    for (char* argument : arguments) {
        bool taken = false;
        for (Report& report : Reports()) {
            const std::string prefix = "--" + report.flag + "=";
            if (std::string(argument).rfind(prefix, 0) != 0) continue;
            report.asked = taken = true;
            // For "--idle-seconds=5" the prefix is 15 characters long and the value "5"; a flag
            // given twice keeps its last value.
            report.value = argument + prefix.size();
        }
        if (!taken) kept.push_back(argument);
    }
    arguments = kept;
}

void RunReports() {
    for (Report& report : Reports())
        if (report.asked) report.run(report.value);
}

void TearDown() {
    // Work run here must not call AtTearDown: a growing vector would invalidate the iterator.
    for (auto it = TearDowns().rbegin(); it != TearDowns().rend(); ++it) (*it)();
    TearDowns().clear();
    // Work may have been registered without Engine() ever being called, so it runs before this
    // check.
    if (!s_started) return;
    EngineCore::Kernel::GetInstance()->Shutdown();
    EngineCore::Kernel::GetInstance()->SetBasePath(EngineCore::String());
    std::error_code ignored;
    // With an error code the removal reports failure without throwing, and a leftover folder does
    // not stop the exit.
    std::filesystem::remove_all(s_base, ignored);
    s_started = false;
}

}  // namespace Bench
