// A campaign of the differential test of the Lua 5.0 loader (scripts/lua50-diff runs it):
//
//   lua50-diff --programs N [--seed S] [--layout 64|32|both] [--folder DIR] [--collector]
//
// checks the generated programs of seeds S to S + N - 1 (default S = 1) in each layout (default: both when
// the 32-bit tools run here, else 64), every fourth chunk stripped of its debug information; with
// --collector, the collector's generated programs (LUA50CollectorProgramGenerator: every fifth on a heap of
// 24 MiB, the others on one of 1 MiB), whose counts the end gives by heap too. A chunk whose
// outputs differ only inside sections whose difference docs/LUA50.md lists counts by those sections' kinds.
// Each other disagreement is printed (seed, layout, the section, the first differing line that counts, or
// a crash of Lua 5.0's interpreter) and its program, chunk and both outputs stay in DIR (default
// build/.../lua50-diff/campaign); other programs are removed; while a program runs, DIR/current-seed holds
// its seed, so a crash names it. The end prints how many chunks agreed, how many differed only where the
// docs/LUA50.md lists it, and the disagreements by kind: known differences that were mended (a fault again), and
// others. Exit status 0 when every difference is one docs/LUA50.md lists, 1 otherwise, 2 for a bad command
// line.

#include "LUA50Differential.h"

#include "support/LUA50CollectorProgramGenerator.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

struct Options {
    uint64_t programs = 0;
    uint64_t seed = 1;
    std::string layout;
    std::string folder = std::string(PLAYER_BINARY_DIR) + "/lua50-diff/campaign";
    bool collector = false;
} g_options;

bool g_failed = false;

class LUA50Campaign : public ScriptPackageFixture {};

TEST_F(LUA50Campaign, Run) {
    std::vector<std::unique_ptr<LUA50Tools>> layouts;
    std::string reason;
    if (g_options.layout != "32") {
        layouts.push_back(LUA50Tools::Open("64", reason));
        ASSERT_TRUE(layouts.back()) << reason;
    }
    if (g_options.layout != "64") {
        std::unique_ptr<LUA50Tools> handset = LUA50Tools::Open("32", reason);
        if (handset) {
            if (handset->IsEmulated()) std::printf("lua50-diff: the 32-bit tools run through qemu-i386-static\n");
            layouts.push_back(std::move(handset));
        } else if (g_options.layout.empty()) {
            std::printf("lua50-diff: 64-bit layout only: %s\n", reason.c_str());
        } else {
            std::printf("lua50-diff: the 32-bit layout cannot run: %s\n", reason.c_str());
            g_failed = true;
            return;
        }
    }

    LUA50Differential differential(host, g_options.folder);
    std::map<std::string, uint64_t> listed, known, unknown;
    uint64_t agreed = 0, checked = 0;
    // The collector's programs by heap: checked and agreed, small then large.
    uint64_t heapChecked[2] = {0, 0}, heapAgreed[2] = {0, 0};
    const auto start = std::chrono::steady_clock::now();
    for (uint64_t seed = g_options.seed; seed < g_options.seed + g_options.programs; ++seed) {
        // A game's host tells each failure once and at most a few hundred of them: a new game now and then
        // keeps every failure's message, which classifies it.
        if (seed > g_options.seed && (seed - g_options.seed) % 200 == 0) {
            TearDown();
            SetUp();
            differential.SetHost(host);
        }
        // A program that ends the process (a crash of the loader or of Lua) is named by this file.
        std::ofstream(g_options.folder + "/current-seed") << seed << "\n";
        bool all = true;
        std::string program;
        for (const std::unique_ptr<LUA50Tools>& layout : layouts) {
            LUA50Tools& tools = *layout;
            const LUA50Outcome outcome = g_options.collector
                                             ? differential.CheckCollectorSeed(seed, tools, seed % 4 == 0, program)
                                             : differential.CheckSeed(seed, tools, seed % 4 == 0, program);
            ++checked;
            const int heap = IsLargeHeapCollectorSeed(seed) ? 1 : 0;
            ++heapChecked[heap];
            if (outcome.agreed) {
                if (outcome.listed.empty()) ++agreed;
                if (outcome.listed.empty()) ++heapAgreed[heap];
                for (const std::string& kind : outcome.listed) ++listed[kind];
                differential.Forget(LUA50Differential::SeedName(seed, g_options.collector), tools);
                continue;
            }
            all = false;
            // A disagreement outside the lines of a listed section is a fault, whatever its section.
            const std::string kind = KnownDifference(outcome, program);
            if (!kind.empty() && !IsListedDifference(kind)) ++known[kind];
            else ++unknown[outcome.section.empty() ? "(no section)" : outcome.section];
            std::printf("seed %llu, %s-bit, %s: %s\n", static_cast<unsigned long long>(seed), tools.GetLayout().c_str(),
                        kind.empty() ? ("section " + outcome.section).c_str() : kind.c_str(), outcome.report.c_str());
        }
        if (all) std::remove(program.c_str());
        if ((seed - g_options.seed + 1) % 1000 == 0) {
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("lua50-diff: %llu programs, %llu chunks agreed of %llu, %.0f s\n",
                        static_cast<unsigned long long>(seed - g_options.seed + 1),
                        static_cast<unsigned long long>(agreed), static_cast<unsigned long long>(checked), seconds);
            std::fflush(stdout);
        }
    }
    std::printf("lua50-diff: seeds %llu to %llu, layouts", static_cast<unsigned long long>(g_options.seed),
                static_cast<unsigned long long>(g_options.seed + g_options.programs - 1));
    for (const std::unique_ptr<LUA50Tools>& tools : layouts) std::printf(" %s-bit", tools->GetLayout().c_str());
    std::printf(": %llu of %llu chunks agreed\n", static_cast<unsigned long long>(agreed),
                static_cast<unsigned long long>(checked));
    if (g_options.collector)
        for (int heap = 0; heap < 2; ++heap)
            std::printf("  collector programs on the %s heap: %llu of %llu chunks agreed\n", heap ? "24 MiB" : "1 MiB",
                        static_cast<unsigned long long>(heapAgreed[heap]),
                        static_cast<unsigned long long>(heapChecked[heap]));
    for (const auto& entry : listed)
        std::printf("  differing only where docs/LUA50.md lists it, %s: %llu\n", entry.first.c_str(),
                    static_cast<unsigned long long>(entry.second));
    for (const auto& entry : known)
        std::printf("  known difference, mended, in %s: %llu\n", entry.first.c_str(),
                    static_cast<unsigned long long>(entry.second));
    for (const auto& entry : unknown)
        std::printf("  other, in section %s: %llu\n", entry.first.c_str(), static_cast<unsigned long long>(entry.second));
    // What docs/LUA50.md lists is expected; everything else is a fault.
    g_failed = !known.empty() || !unknown.empty();
    if (g_failed) std::printf("  kept in %s\n", g_options.folder.c_str());
    std::remove((g_options.folder + "/current-seed").c_str());
}

bool ParseNumber(const char* text, uint64_t& value) {
    char* end = nullptr;
    errno = 0;
    value = std::strtoull(text, &end, 10);
    return *text >= '0' && *text <= '9' && end && *end == '\0' && errno == 0;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    bool ok = true;
    for (int i = 1; i < argc && ok; ++i) {
        const std::string arg = argv[i];
        const bool valued = i + 1 < argc;
        if (arg == "--programs" && valued) ok = ParseNumber(argv[++i], g_options.programs) && g_options.programs > 0;
        else if (arg == "--seed" && valued) ok = ParseNumber(argv[++i], g_options.seed);
        else if (arg == "--layout" && valued) {
            g_options.layout = argv[++i];
            ok = g_options.layout == "64" || g_options.layout == "32" || g_options.layout == "both";
        } else if (arg == "--folder" && valued) g_options.folder = argv[++i];
        else if (arg == "--collector") g_options.collector = true;
        else ok = false;
    }
    if (!ok || g_options.programs == 0) {
        std::fprintf(stderr,
                     "usage: lua50-diff --programs N [--seed S] [--layout 64|32|both] [--folder DIR] [--collector]\n");
        return 2;
    }
    testing::GTEST_FLAG(brief) = true;
    const int status = RUN_ALL_TESTS();
    return status != 0 || g_failed ? 1 : 0;
}
