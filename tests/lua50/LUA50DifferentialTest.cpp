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
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

using namespace TestSupport;

namespace {

// Seeds 1 to this many run on every test run; every fourth chunk is stripped of its debug information.
constexpr uint64_t kSeeds = 400;

class LUA50DifferentialTest : public ScriptPackageFixture {
protected:
    // Writes program as <name>.lua in lua50-diff/<name> and expects both outputs to agree, the chunk with
    // and without its debug information.
    void ExpectAgreement(const std::string& name, const std::string& program) {
        std::string reason;
        const std::unique_ptr<LUA50Tools> tools = LUA50Tools::Open("64", reason);
        ASSERT_TRUE(tools) << reason;
        LUA50Differential differential(host, std::string(PLAYER_BINARY_DIR) + "/lua50-diff/" + name);
        const std::string path = differential.GetFolder() + "/" + name + ".lua";
        std::ofstream(path, std::ios::binary) << program;
        for (bool strip : {false, true}) {
            const LUA50Outcome outcome = differential.Check(name, path, *tools, strip);
            EXPECT_TRUE(outcome.agreed) << (strip ? "stripped: " : "") << outcome.report;
            if (outcome.agreed) differential.Forget(name, *tools);
        }
    }
};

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
        if (outcome.agreed) {
            for (const std::string& kind : outcome.listed)
                std::printf("seed %llu: differs in %s, listed in docs/LUA50.md\n", static_cast<unsigned long long>(seed),
                            kind.c_str());
            differential.Forget("seed-" + std::to_string(seed), *tools);
            std::remove(program.c_str());
            continue;
        }
        const std::string known = KnownDifference(outcome, program);
        ADD_FAILURE() << "seed " << seed << (known.empty() ? "" : " (" + known + ")") << ": " << outcome.report;
    }
    // Every known difference is among the programs, so none comes back unnoticed.
    EXPECT_EQ(exercised.size(), std::size(kLUA50KnownSections));
}

TEST_F(LUA50DifferentialTest, OnlyTheLinesOfAListedSectionMayDiffer) {
    std::string reason;
    const std::unique_ptr<LUA50Tools> tools = LUA50Tools::Open("64", reason);
    ASSERT_TRUE(tools) << reason;
    LUA50Differential differential(host, std::string(PLAYER_BINARY_DIR) + "/lua50-diff/comparison");
    // __unm's second argument is nil on Lua 5.0 and the operand on the player, which docs/LUA50.md lists.
    const std::string unm = "local V = setmetatable({}, {__unm = function(a, b) return b end})\n";
    const struct {
        const char* name;
        std::string program;
        bool agreed;
        const char* section;  // of the disagreement
        bool listed;          // the outputs differ inside the listed section
    } cases[] = {
        {"same", "print('== 1 expressions') print(1 + 1)", true, "", false},
        {"listed-only", unm + "print('== 1 known-unm-arguments') print(-V == nil)\nprint('== 2 expressions') print(2)",
         true, "", true},
        {"after-listed",
         unm + "print('== 1 known-unm-arguments') print(-V == nil)\nprint('== 2 expressions') print(-V == V)", false,
         "expressions", true},
        // Lua 5.0 stops inside the listed section (indexing nil) where the player goes on.
        {"stopped-in-listed",
         unm + "print('== 1 known-unm-arguments') local x = -V print(x.y)\nprint('== 2 expressions') print(2)", false,
         "expressions", true},
        // The reference ends the process: its output ends as a Lua error would, which is no agreement.
        {"lua50-crash", "print('== 1 expressions') print(1) os.exit(0)", false, "crash", false},
    };
    for (const auto& c : cases) {
        const std::string program = differential.GetFolder() + "/" + c.name + ".lua";
        std::ofstream(program, std::ios::binary) << c.program << "\n";
        const LUA50Outcome outcome = differential.Check(c.name, program, *tools, false);
        EXPECT_EQ(outcome.agreed, c.agreed) << c.name << ": " << outcome.report;
        EXPECT_EQ(outcome.section, c.section) << c.name << ": " << outcome.report;
        EXPECT_EQ(outcome.listed, c.listed ? std::vector<std::string>{"known-unm-arguments"} : std::vector<std::string>())
            << c.name;
        if (c.name == std::string("lua50-crash")) {
            EXPECT_NE(outcome.report.find("crashed"), std::string::npos) << outcome.report;
        }
        if (outcome.agreed == c.agreed) differential.Forget(c.name, *tools);
    }
}

// Numbers past the int range, infinities, NaN and fractions as the integer arguments of the base and string
// functions: Lua 5.0 converts them with a C cast (on a PC, INT_MIN past the range), Lua 5.1 through a
// 64-bit integer. Error messages differ in their quotes, so a failure prints only false.
TEST_F(LUA50DifferentialTest, IntegerArgumentsPastTheIntRangePrintWhatLua50Prints) {
    // A level whose integer part is 0 (0.5, -0.5, ".5") names setfenv itself, no Lua function: only the
    // number 0 is the thread's globals.
    ExpectAgreement("integers", R"LUA(print("== 1 integer-arguments")
local values = {4294967297, 4294967298, 4294967361, -4294967295, -4294967294, 2^31, -2^31 - 1,
                2147483648.5, 1e10, -1e10, 1e300, 1/0, -1/0, 0/0, 2^63, -2^63, 2^64, "4294967297", 2.5, -2.5,
                0.5, -0.5, ".5"}
local function show(label, ok, ...)
  local line = label .. "\t" .. tostring(ok)
  if ok then for i = 1, arg.n do line = line .. "\t" .. tostring(arg[i]) end end
  print(line)
end
local i = 1
while values[i] do
  local v = values[i]
  print("value", v)
  show("rep", pcall(function() return string.len(string.rep("ab", v)) end))
  show("char", pcall(function() return string.byte(string.char(v)) end))
  show("gsub", pcall(string.gsub, "aaaa", "a", "b", v))
  show("format", pcall(string.format, "%d|%5i|%x|%X|%o|%u|%-3c|%s", v, v, v, v, v, v, v, v))
  show("byte", pcall(string.byte, "abc", v))
  show("sub", pcall(string.sub, "hello", v))
  show("sub end", pcall(string.sub, "hello", 2, v))
  show("find", pcall(string.find, "hello", "l", v))
  show("find pattern", pcall(string.find, "hello", "l+", v))
  show("tonumber", pcall(tonumber, "11", v))
  show("getfenv", pcall(function() return type(getfenv(v)) end))
  show("setfenv", pcall(function() return setfenv(v, {}) end))
  local ok, message = pcall(function() error("m", v) end)
  print("error", message)
  show("unpack", pcall(function() return unpack({7, 8, 9, n = v}) end))
  i = i + 1
end
print("end")
)LUA");
}

// What Lua 5.0 keeps within a C function's 2048 stack slots (unpack's items, a coroutine's arguments and
// results), and format items with six flags or more, which 5.1's format refuses and 5.0's hands to sprintf
// unless the item passes 18 characters before its conversion. Messages are shown with 5.0's quotes as 5.1's.
TEST_F(LUA50DifferentialTest, StackSlotsAndFormatFlagsPrintWhatLua50Prints) {
    ExpectAgreement("edges", R"LUA(print("== 1 library-edges")
local function list(n) local t = {} for i = 1, n do t[i] = i end return t end
local function count(...) return arg.n, arg[arg.n] end
local function show(label, ok, ...)
  local line = label .. "\t" .. tostring(ok)
  for i = 1, arg.n do line = line .. "\t" .. string.gsub(tostring(arg[i]), "`", "'") end
  print(line)
end
local sizes = {0, 1, 2046, 2047, 2048, 7999, 8000}
local i = 1
while sizes[i] do
  local items = list(sizes[i])
  show("unpack " .. sizes[i], pcall(function() return count(unpack(items)) end))
  show("unpack beside one", pcall(function() return count(unpack(items, "more")) end))
  show("unpack n", pcall(function() return (count(unpack({n = sizes[i]}))) end))
  i = i + 1
end
local t = list(2047)
local co = coroutine.create(function(...) return arg.n end)
show("resume fresh 2047", pcall(function() return coroutine.resume(co, unpack(t)) end))
co = coroutine.create(function(...) return arg.n end)
show("resume fresh 2048", pcall(function() return coroutine.resume(co, 1, unpack(t)) end))
show("status", coroutine.status(co))
co = coroutine.create(function(...) coroutine.yield() return arg.n, coroutine.yield() end)
coroutine.resume(co)
show("resume suspended 2048", pcall(function() return coroutine.resume(co, 1, unpack(t)) end))
show("resume suspended 2049", pcall(function() return coroutine.resume(co, 1, 2, unpack(t)) end))
co = coroutine.create(function() coroutine.yield(unpack(t)) coroutine.yield(1, unpack(t)) return "end" end)
show("yield 2047", pcall(function() return count(coroutine.resume(co)) end))
show("yield 2048", pcall(function() return count(coroutine.resume(co)) end))
show("status", coroutine.status(co))
show("after", coroutine.resume(co))
co = coroutine.create(function() return 1, unpack(t) end)
show("return 2048", pcall(function() return count(coroutine.resume(co)) end))
show("status", coroutine.status(co))
show("after", pcall(function() return coroutine.resume(co, 1) end))
show("after", coroutine.resume(co))
show("status", coroutine.status(co))
local w = coroutine.wrap(function() coroutine.yield(1, unpack(t)) coroutine.yield(1, 2, unpack(t)) return "end" end)
show("wrap yield 2048", pcall(function() return count(w()) end))
show("wrap yield 2049", pcall(function() return count(w()) end))
show("wrap after", pcall(w))
w = coroutine.wrap(function() return 1, 2, unpack(t) end)
show("wrap return 2049", pcall(function() return count(w()) end))
show("wrap after", pcall(w))
w = coroutine.wrap(function(...) return arg.n end)
show("wrap fresh 2048", pcall(function() return w(1, unpack(t)) end))
show("wrap fresh 2047", pcall(function() return w(unpack(t)) end))
show("pcall 2048", pcall(function() return count(pcall(function() return 1, unpack(t) end)) end))
local formats = {
  {"[%------5d]", 7}, {"[%-----------------5d]", 7}, {"[%------------------5d]", 7},
  {"[%-----------------.5d]", 7}, {"[%----------------05.2d]", 7}, {"[%      d]", 7}, {"[%++++++d]", 7},
  {"[%######x]", 255}, {"[%######o]", 8}, {"[%000000005.1f]", 2.5}, {"[%-+ #0-+ #0 9.3e]", 12345.678},
  {"[%------3c]", 65}, {"[%-------8s]", "ab"}, {"[%--------8.1s]", "ab"}, {"[%------q]", "a\"b"},
  {"[%------x|%------X|%------u]", -1, 4294967297, 2^31}, {"%d %------5d %d", 1, 2, 3},
  {"[%-------100d]", 7}, {"%d [%------------------5d]", "x", 7}, {"%d [%------------------5d]", 1},
  {"[%------5d] [%------------------5d]", 7}, {"[%-----------------------------5d]"},
}
i = 1
while formats[i] do
  local f = formats[i]
  show("format " .. f[1], pcall(string.format, f[1], f[2], f[3], f[4]))
  i = i + 1
end
show("setfenv level 0.5", pcall(setfenv, 0.5, {}))
show("getfenv level 0.5", getfenv(0.5) == getfenv(0))
print("end")
)LUA");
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
