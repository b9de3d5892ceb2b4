// The project's scripts as a user runs them: how many jobs their builds run. cmake and ctest are stand-ins
// on PATH that write down how they were called, so nothing is built.

#include "support/FileTesting.h"
#include "support/LimitedProgram.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// A program that appends its name and arguments as one line to calls.txt in its folder, and makes the
// folder named after -B (the scripts go into their build folder after configuring it).
void WriteStandIn(const std::string& folder, const std::string& name) {
    const std::string script = "#!/bin/sh\n"
                               "echo \"" + name + " $*\" >> \"" + folder + "/calls.txt\"\n"
                               "while [ $# -gt 0 ]; do\n"
                               "  [ \"$1\" = -B ] && mkdir -p \"$2\"\n"
                               "  shift\n"
                               "done\n"
                               "exit 0\n";
    FileTesting::WriteBytes(folder + "/" + name, FileTesting::Bytes(script));
    chmod((folder + "/" + name).c_str(), 0755);
}

// What `nproc` says: the cores this process may use.
std::string Cores() {
    std::FILE* nproc = popen("nproc", "r");
    char line[32] = "";
    if (nproc && !std::fgets(line, sizeof line, nproc)) line[0] = '\0';
    if (nproc) pclose(nproc);
    std::string cores = line;
    while (!cores.empty() && (cores.back() == '\n' || cores.back() == '\r')) cores.pop_back();
    return cores;
}

// The value after "-j " on the first line of calls that starts with call ("" when there is none).
std::string JobsOf(const std::string& calls, const std::string& call) {
    for (const std::string& line : FileTesting::Lines(calls)) {
        if (line.rfind(call, 0) != 0) continue;
        const size_t at = line.find(" -j ");
        if (at == std::string::npos) return "";
        return line.substr(at + 4, line.find(' ', at + 4) - (at + 4));
    }
    return "";
}

}  // namespace

// Every script that builds runs a job per core, unless JOBS says how many, or CMake's own
// CMAKE_BUILD_PARALLEL_LEVEL does (JOBS comes first); scripts/test runs its tests with as many.
TEST(ScriptsTest, TheBuildsJobCountIsJOBSElseCMakesOwnSettingElseEveryCore) {
    FileTesting::TempFolder folder;
    const std::string fakes = folder / "fakes";
    WriteStandIn(fakes, "cmake");
    WriteStandIn(fakes, "ctest");
    const std::string cores = Cores();
    ASSERT_FALSE(cores.empty());
    const char* path = std::getenv("PATH");
    const struct {
        std::vector<std::string> variables;
        std::string jobs;
    } cases[] = {
        {{}, cores},
        {{"JOBS=2"}, "2"},
        {{"CMAKE_BUILD_PARALLEL_LEVEL=3"}, "3"},
        {{"JOBS=2", "CMAKE_BUILD_PARALLEL_LEVEL=3"}, "2"},
    };
    for (const char* script : {"demo", "test", "test-threads", "lua50-diff"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(script) + " with " + (c.variables.empty() ? "nothing set" : c.variables[0]) +
                         (c.variables.size() > 1 ? " and " + c.variables[1] : ""));
            std::remove((fakes + "/calls.txt").c_str());
            const std::string build = folder / "build";
            std::vector<std::string> run = {"/usr/bin/env", "-u", "JOBS", "-u", "CMAKE_BUILD_PARALLEL_LEVEL",
                                            "PATH=" + fakes + ":" + (path ? path : "/usr/bin:/bin"),
                                            "BUILD_DIR=" + build, "TSAN_BUILD_DIR=" + build, "DEMO_SECONDS=1"};
            run.insert(run.end(), c.variables.begin(), c.variables.end());
            run.insert(run.end(), {"/bin/bash", std::string(PLAYER_SOURCE_DIR) + "/scripts/" + script});
            // The scripts go on to run what was not built, and fail: only the calls matter.
            TestSupport::RunLimited(run, {}, folder / "run");
            const std::string calls = FileTesting::ReadText(fakes + "/calls.txt");
            EXPECT_EQ(JobsOf(calls, "cmake --build"), c.jobs) << calls;
            if (std::string(script) == "test") {
                EXPECT_EQ(JobsOf(calls, "ctest"), c.jobs) << calls;
            }
        }
    }
}
