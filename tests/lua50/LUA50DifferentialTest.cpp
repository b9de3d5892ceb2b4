// The differential test of the Lua 5.0 loader: generated Lua 5.0 programs and the Lua 5.0 distribution's
// own test programs, compiled by Lua 5.0's compiler, print on the player (the chunk loaded as a model's
// script in a game's state) exactly what they print on Lua 5.0's interpreter. On a disagreement the test
// names the seed, the program and the first differing line, and keeps the program, its chunk and both
// outputs in build/test/lua50-diff/test. A campaign over many more programs: scripts/lua50-diff.

#include "LUA50Differential.h"

#include "support/LUA50ProgramGenerator.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// Seeds 1 to this many run on every test run; every fourth chunk is stripped of its debug information.
constexpr uint64_t kSeeds = 400;

class LUA50DifferentialTest : public ScriptPackageFixture {};

TEST_F(LUA50DifferentialTest, GeneratedProgramsPrintWhatLua50Prints) {
    std::string reason;
    const std::unique_ptr<LUA50Tools> tools = LUA50Tools::Open("64", reason);
    ASSERT_TRUE(tools) << reason;
    LUA50Differential differential(host, std::string(PLAYER_BINARY_DIR) + "/lua50-diff/test");
    std::set<std::string> exercised;
    for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
        const std::string text = GenerateLUA50Program(seed);
        for (const char* kind : kLUA50KnownSections)
            if (text.find(std::string(" ") + kind + "\"") != std::string::npos) exercised.insert(kind);
        std::string program;
        const LUA50Outcome outcome = differential.CheckSeed(seed, *tools, seed % 4 == 0, program);
        const std::string known = outcome.agreed ? "" : KnownDifference(outcome, program);
        if (outcome.agreed || IsListedDifference(known)) {
            if (!outcome.agreed)
                std::printf("seed %llu: %s, listed in the README\n", static_cast<unsigned long long>(seed), known.c_str());
            differential.Forget("seed-" + std::to_string(seed), *tools);
            std::remove(program.c_str());
            continue;
        }
        ADD_FAILURE() << "seed " << seed << (known.empty() ? "" : " (" + known + ")") << ": " << outcome.report;
    }
    // Every known difference is among the programs, so none comes back unnoticed.
    EXPECT_EQ(exercised.size(), std::size(kLUA50KnownSections));
}

TEST_F(LUA50DifferentialTest, DistributionTestProgramsPrintWhatLua50Prints) {
    std::string reason;
    const std::unique_ptr<LUA50Tools> tools = LUA50Tools::Open("64", reason);
    ASSERT_TRUE(tools) << reason;
    LUA50Differential differential(host, std::string(PLAYER_BINARY_DIR) + "/lua50-diff/distribution");
    const std::string folder = std::string(PLAYER_TEST_DATA_DIR) + "/lua50/distribution";
    std::vector<std::string> programs;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".lua") programs.push_back(entry.path().string());
    std::sort(programs.begin(), programs.end());
    ASSERT_GE(programs.size(), 10u);
    for (const std::string& program : programs) {
        const std::string name = std::filesystem::path(program).stem().string();
        for (bool strip : {false, true}) {
            const LUA50Outcome outcome = differential.Check(name, program, *tools, strip);
            EXPECT_TRUE(outcome.agreed) << outcome.report;
            if (outcome.agreed) differential.Forget(name, *tools);
        }
    }
}

}  // namespace
