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
    static std::vector<Pair> pairs;
    return pairs;
}

void AddPair(const std::string& name, double maxRatio, bool throughput, void (*engine)(benchmark::State&),
             void (*baseline)(benchmark::State&)) {
    Pairs().push_back({name, maxRatio, throughput});
    // Short runs: the rounds of main give the repetitions.
    benchmark::RegisterBenchmark((name + kEngineSuffix).c_str(), engine)->MinTime(0.05);
    benchmark::RegisterBenchmark((name + kBaselineSuffix).c_str(), baseline)->MinTime(0.05);
}

const std::string& Engine() {
    if (s_started) return s_base;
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
    s_started = true;
    return s_base;
}

void AtTearDown(std::function<void()> work) { TearDowns().push_back(std::move(work)); }

void TearDown() {
    for (auto it = TearDowns().rbegin(); it != TearDowns().rend(); ++it) (*it)();
    TearDowns().clear();
    if (!s_started) return;
    EngineCore::Kernel::GetInstance()->Shutdown();
    EngineCore::Kernel::GetInstance()->SetBasePath(EngineCore::String());
    std::error_code ignored;
    std::filesystem::remove_all(s_base, ignored);
    s_started = false;
}

}  // namespace Bench
