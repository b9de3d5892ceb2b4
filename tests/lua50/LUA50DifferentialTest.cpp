// The differential test of the Lua 5.0 loader: generated Lua 5.0 programs and the Lua 5.0 distribution's
// own test programs, compiled by Lua 5.0's compiler, print on the player (the chunk loaded as a model's
// script in a game's state) exactly what they print on Lua 5.0's interpreter. On a disagreement the test
// names the seed, the program and the first differing line, and keeps the program, its chunk and both
// outputs in build/test/lua50-diff/test. A campaign over many more programs: scripts/lua50-diff.

#include "LUA50Differential.h"

#include "support/LUA50CollectorProgramGenerator.h"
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

    // One row of a table below: a program printing the section "== 1 <kind>" and then "== 2 end". A row whose
    // kind docs/LUA50.md lists among the differences that stay (IsListedDifference) differs from Lua 5.0 in
    // that section and nowhere else; every other row agrees line by line.
    struct Row {
        const char* kind;
        const char* body;
    };

    // prelude goes before every row's program, after show.
    void ExpectRows(const std::string& table, const Row* rows, size_t count, const char* prelude = "") {
        std::string reason;
        const std::unique_ptr<LUA50Tools> tools = LUA50Tools::Open("64", reason);
        ASSERT_TRUE(tools) << reason;
        LUA50Differential differential(host, std::string(PLAYER_BINARY_DIR) + "/lua50-diff/" + table);
        for (size_t r = 0; r < count; ++r) {
            const Row& row = rows[r];
            const std::string name = table + "-" + std::to_string(r + 1);
            const std::string path = differential.GetFolder() + "/" + name + ".lua";
            std::ofstream(path, std::ios::binary) << kShow << prelude << "print(\"== 1 " << row.kind << "\")\n"
                                                  << row.body << "\nprint(\"== 2 end\")\nprint(\"end\")\n";
            const std::vector<std::string> listed =
                IsListedDifference(row.kind) ? std::vector<std::string>{row.kind} : std::vector<std::string>();
            for (bool strip : {false, true}) {
                const LUA50Outcome outcome = differential.Check(name, path, *tools, strip);
                EXPECT_TRUE(outcome.agreed) << row.kind << (strip ? ", stripped: " : ": ") << outcome.report;
                EXPECT_EQ(outcome.listed, listed) << row.kind << (strip ? ", stripped" : "");
                if (outcome.agreed && outcome.listed == listed) differential.Forget(name, *tools);
            }
        }
    }

    // show(label, ok, ...) prints a pcall's outcome on one line, 5.0's `name' quotes as 5.1's 'name'.
    static constexpr const char* kShow = R"LUA(local function show(label, ok, ...)
  local line = label .. "\t" .. tostring(ok)
  for i = 1, arg.n do line = line .. "\t" .. string.gsub(tostring(arg[i]), "`", "'") end
  print(line)
end
)LUA";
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

// The collector's generated programs (LUA50CollectorProgramGenerator), seeds 1 to this many: every fifth on a
// heap of 24 MiB, which the player collects in pieces.
constexpr uint64_t kCollectorSeeds = 40;

TEST_F(LUA50DifferentialTest, GeneratedCollectorProgramsPrintWhatLua50Prints) {
    std::string reason;
    const std::unique_ptr<LUA50Tools> tools = LUA50Tools::Open("64", reason);
    ASSERT_TRUE(tools) << reason;
    LUA50Differential differential(host, std::string(PLAYER_BINARY_DIR) + "/lua50-diff/collector-test");
    for (uint64_t seed = 1; seed <= kCollectorSeeds; ++seed) {
        std::string program;
        const LUA50Outcome outcome = differential.CheckCollectorSeed(seed, *tools, seed % 4 == 0, program);
        EXPECT_TRUE(outcome.agreed && outcome.listed.empty()) << "collector seed " << seed << ": " << outcome.report;
        if (!outcome.agreed || !outcome.listed.empty()) continue;
        differential.Forget(LUA50Differential::SeedName(seed, true), *tools);
        std::remove(program.c_str());
    }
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

// The operands that metamethods and library functions get, and what they refuse.
TEST_F(LUA50DifferentialTest, MetamethodAndLibraryOperandsPrintWhatLua50Prints) {
    const Row rows[] = {
        // Lua 5.0 makes a string of a left-hand number before it calls __concat (docs/LUA50.md: kept).
        {"known-concat-number-operand", R"LUA(
local t = setmetatable({}, {__concat = function(a, b) return type(a) .. "|" .. type(b) end})
show("concat", pcall(function() return 1 .. t, t .. 1, "x" .. 2 .. t, 1 .. 2 .. t end)))LUA"},
        // Lua 5.0 calls an arithmetic, __unm or __concat metamethod only when it is a function, and does not
        // look at the other operand's once the first has one (docs/LUA50.md: kept).
        {"known-callable-metamethod", R"LUA(
local callable = setmetatable({}, {__call = function(self, a, b) return "called" end})
local c = setmetatable({}, {__add = callable, __sub = callable, __mul = callable, __div = callable})
local f = setmetatable({}, {__add = function() return "f" end})
local n = setmetatable({}, {__add = 5})
show("add", pcall(function() return c + 1 end))
show("add right", pcall(function() return 1 + c end))
show("sub mul div", pcall(function() return c - 1, c * 2, c / 2 end))
show("before a function", pcall(function() return c + f end))
show("after a function", pcall(function() return f + c end))
show("a number", pcall(function() return n + 1 end)))LUA"},
        {"known-callable-metamethod", R"LUA(
local callable = setmetatable({}, {__call = function(self, a, b) return "called" end})
local c = setmetatable({}, {__unm = callable})
show("unm", pcall(function() return -c end)))LUA"},
        {"known-callable-metamethod", R"LUA(
local callable = setmetatable({}, {__call = function(self, a, b) return "called" end})
local c = setmetatable({}, {__concat = callable})
show("concat", pcall(function() return c .. "x" end))
show("concat right", pcall(function() return "x" .. c end)))LUA"},
        // A replacement function gets the captures (the whole match without any), at every place Lua 5.0
        // tries the pattern; what is no string or number deletes the match. The arguments are checked in
        // 5.0's order.
        {"gsub-replacement-function", R"LUA(
local function seen(...) local s = "" for i = 1, arg.n do s = s .. "<" .. tostring(arg[i]) .. ">" end return s end
show("captures", pcall(string.gsub, "hello world", "(o)(.)", seen))
show("whole", pcall(string.gsub, "hello world", "o.", seen))
show("positions", pcall(string.gsub, "hello", "()l()", seen))
show("empty", pcall(string.gsub, "abc", "x*", seen))
show("empty end", pcall(string.gsub, "", "x*", seen))
show("anchored", pcall(string.gsub, "aaa", "^a", seen))
show("anchored miss", pcall(string.gsub, "baa", "^a", seen))
show("limit", pcall(string.gsub, "aaaa", "a", seen, 2))
show("limit 0", pcall(string.gsub, "aaaa", "a", seen, 0))
show("limit negative", pcall(string.gsub, "aaaa", "a", seen, -1))
local results = {a = nil, b = false, c = {}, d = 42, e = true}
show("results", pcall(string.gsub, "abcdef", "%w", function(c) if c == "f" then return c .. c end return results[c] end))
show("zero byte pattern", pcall(string.gsub, "a\0b a", "a\0x", seen))
show("zero byte subject", pcall(function() local r, n = string.gsub("a\0b", "%z", seen) return string.len(r), n end))
show("plain", pcall(string.gsub, "a.b.c", ".", seen))
show("no specials", pcall(string.gsub, "abab", "ab", seen))
show("number subject", pcall(string.gsub, 12321, "2", seen))
show("malformed", pcall(string.gsub, "abc", "[a", seen))
show("unfinished", pcall(string.gsub, "abc", "(a", seen))
show("no match malformed", pcall(string.gsub, "xyz", "a(", seen))
show("error level 2", pcall(string.gsub, "abc", "b", function() error("in replace", 2) end))
show("error", pcall(string.gsub, "abc", "b", function() error("in replace") end))
show("bad subject", pcall(string.gsub, nil, "a", {}))
show("bad pattern", pcall(string.gsub, "a", nil, {}))
show("bad limit", pcall(string.gsub, "a", "a", {}, "x"))
show("bad replacement", pcall(string.gsub, "a", "a", {}))
show("no replacement", pcall(string.gsub, "a", "a"))
show("frontier", pcall(string.gsub, "THE (quick) fox", "%f[%a]%a+", seen))
show("balanced", pcall(string.gsub, "f(a(b)c) g(d)", "%b()", seen))
show("nested gsub", pcall(string.gsub, "abc", "%w", function(c)
  return (string.gsub("xy", "%w", function(d) return c .. d end))
end))
local co = coroutine.create(function() return string.gsub("ab", "%w", function(c) coroutine.yield(c) end) end)
show("yield", coroutine.resume(co)))LUA"},
        // A ')' that closes no capture is an error where the matcher reaches it, in gsub with a replacement
        // function or text and in gfind alike; find searches for a pattern without special characters as
        // plain text, in which a ')' is only a character.
        {"pattern-unopened-capture", R"LUA(
local function seen(...) local s = "" for i = 1, arg.n do s = s .. "<" .. tostring(arg[i]) .. ">" end return s end
show("function", pcall(string.gsub, "x)", "x)", seen))
show("function, empty subject", pcall(string.gsub, "", ")", seen))
show("function, after a miss", pcall(string.gsub, "ax)b", "x)", seen))
show("function, never reached", pcall(string.gsub, "abc", "x)", seen))
show("function, limit 0", pcall(string.gsub, "x)", "x)", seen, 0))
show("function, after the zero byte", pcall(string.gsub, "x", "x\0)", seen))
show("function, with specials", pcall(string.gsub, "x)", "x.)", seen))
show("text", pcall(string.gsub, "x)", "x)", "y"))
show("text, empty subject", pcall(string.gsub, "", ")", "y"))
show("find", pcall(string.find, "x)", "x)"))
show("find, empty subject", pcall(string.find, "", ")"))
show("find, with specials", pcall(string.find, "x)", "x).?"))
show("gfind", pcall(function() local r = "" for w in string.gfind("x)", "x)") do r = r .. w end return r end)))LUA"},
        // Lua 5.0's ipairs adds 1 to the control value as it is (nil as 0), so a body that changes its
        // control variable moves the loop; with the table alone it answers the global ipairs itself.
        {"ipairs-control-value", R"LUA(
local t = {"a", "b", "c"}
local line = ""
for i, v in ipairs(t) do line = line .. i .. "=" .. v .. " " if i == 1 then i = 1.5 end end
print(line)
local steps, last = 0
for i, v in ipairs(t) do
  steps = steps + 1 last = v
  if steps == 2 then i = nil end
  if steps == 4 then break end
end
print(steps, last)
line = ""
for i, v in ipairs(t) do line = line .. tostring(i) .. " " if i == 2 then i = "0" end if string.len(line) > 12 then break end end
print(line)
show("start", pcall(function() local f, s, c = ipairs(t) return f == ipairs, s == t, c end))
show("step", pcall(ipairs, t, 1))
show("step from nil", pcall(ipairs, t, nil))
show("step past the end", pcall(ipairs, t, 3))
show("step from a text", pcall(ipairs, t, "2"))
show("step from a fraction", pcall(ipairs, t, 0.5))
show("step past the int range", pcall(ipairs, t, 4294967296))
show("step from a table", pcall(ipairs, t, {}))
show("no table", pcall(function() return ipairs(nil) end))
show("no table, stepping", pcall(function() return ipairs(5, 1) end))
local saved = ipairs
ipairs = function() return "replaced" end
show("start after a replacement", pcall(function() return saved(t) == ipairs end))
ipairs = saved)LUA"},
        // Lua 5.0's print writes each argument as soon as it has its text: what precedes an argument that
        // fails stays on the line, and a print inside a __tostring comes out in the middle of the line.
        {"print-pieces", R"LUA(
local bad = setmetatable({}, {__tostring = function() error("no text") end})
show("failing argument", pcall(print, "first", "second", bad))
print("after")
local inner = setmetatable({}, {__tostring = function() print("inner") return "T" end})
print("a", inner, "b")
show("no string", pcall(print, "x", setmetatable({}, {__tostring = function() return {} end})))
print("")
show("zero byte", pcall(print, "a\0b", "c"))
print("end of row"))LUA"},
        // Lua 5.0 dumps a Lua function without upvalues only (the loop preparation that the translation of a
        // generic loop reaches is none), and the last argument given, not the first.
        {"string-dump", R"LUA(
local up = 1
local function with() return up end
local function without() return 1 end
local function loops() for k, v in pairs({}) do end for i, v in ipairs({}) do end return 2 end
local function outer() return function() for k in pairs({}) do end return up end end
local function holder() return function() for k in pairs({}) do end end end
show("upvalue", pcall(function() return type(string.dump(with)) end))
show("none", pcall(function() return type(string.dump(without)) end))
show("generic loops", pcall(function() return type(string.dump(loops)) end))
show("around a loop", pcall(function() return type(string.dump(holder)) end))
show("loop inside", pcall(function() return type(string.dump(holder())) end))
show("loop and upvalue", pcall(function() return type(string.dump(outer())) end))
show("last argument", pcall(function() return type(string.dump(without, with)) end))
show("last argument dumped", pcall(function() return type(string.dump(with, without)) end))
show("last argument a number", pcall(function() return type(string.dump(without, 1)) end))
show("C function", pcall(string.dump, print))
show("nothing", pcall(string.dump)))LUA"},
    };
    ExpectRows("operands", rows, std::size(rows));
}

// Lua 5.0's pattern matching, item by item, in find, gsub and gfind: classes, sets, repetitions, anchors,
// captures, balances and frontiers, positions, and the errors of malformed patterns.
TEST_F(LUA50DifferentialTest, PatternsPrintWhatLua50Prints) {
    const Row rows[] = {
        {"pattern-find", R"LUA(
local function found(...) local s = "" for i = 1, arg.n do s = s .. "<" .. tostring(arg[i]) .. ">" end return s end
local cases = {
  {"hello world", "o w"}, {"hello", "l+"}, {"hello", "l*"}, {"hello", "l-o"}, {"hello", "x?h"}, {"hello", "^h"},
  {"hello", "^e"}, {"hello", "o$"}, {"hello", "l$"}, {"a$b", "$b"}, {"a$b", "a$"}, {"hello", "."}, {"hello", "%a+"},
  {"  x", "%s*"}, {"abc123", "%d+"}, {"abc123", "%D+"}, {"Hello", "%u%l+"}, {"a.b", "%."}, {"a%b", "%%"},
  {"[x]", "[%[]"}, {"a-b", "[a-]+"}, {"a]b", "[]]"}, {"abc", "[^a]"}, {"abc", "[b-c]+"}, {"x^y", "[x^]+"},
  {"tab\there", "%c"}, {"Ab1_", "%w+"}, {"Ab1_", "%W"}, {"0xFF", "%x+"}, {"a,b", "%p"}, {"AbC", "%U+"},
  {"hello", "(l)(l)"}, {"hello", "()ll()"}, {"hello", "(h)(e)(l)"}, {"abab", "(ab)%1"}, {"abcabc", "(a(b)c)%1"},
  {"hello", "(l+)"}, {"hello", "((l)l)o"}, {"aaa", "a-()"}, {"xy", "x*()y"},
  {"THE (quick) fox", "%f[%a]%a+"}, {"THE (quick) fox", "%f[%l]%a+"}, {"f(a(b)c) g", "%b()"}, {"((x)", "%b()"},
  {"[[x]]", "%b[]"}, {"a\0b", "%z"}, {"a\0b", "[%z]"}, {"", ""}, {"", "x*"}, {"", "$"}, {"abc", "a*?"},
}
for _, c in ipairs(cases) do show(c[1] .. " ~ " .. c[2], pcall(function() return found(string.find(c[1], c[2])) end)) end
local positions = {{"l", 4}, {"l", -2}, {"l", 10}, {"", 10}, {"", 6}, {"", -10}, {"h", 0}, {"^l", 3}, {"o", 5.9}}
for _, c in ipairs(positions) do
  show("hello ~ " .. c[1] .. " from " .. c[2], pcall(function() return found(string.find("hello", c[1], c[2])) end))
end
show("plain", pcall(function() return found(string.find("a.b+c", ".b+", 1, true)) end))
show("plain with a zero byte", pcall(function() return found(string.find("a\0b", "\0b")) end))
show("plain from 0", pcall(function() return found(string.find("a.b", ".", 0, 1)) end))
-- (A pattern that ends with '%' is malformed too; Lua 5.0's message for it is garbled by its own formatting.)
local malformed = {"[a", "(a", "a)", "%b", "%bx", "%f", "%fx", "%1", "(()%2", "a[", "[^", "%g", "(", ")",
  "(%1)", "[%", string.rep("()", 33)}
for _, p in ipairs(malformed) do show("malformed " .. p, pcall(string.find, "xxaa()", p)) end
show("no subject", pcall(string.find, nil, "a"))
show("no pattern", pcall(string.find, "a")))LUA"},
        {"pattern-gsub", R"LUA(
local cases = {
  {"hello world", "o", "0"}, {"hello world", "(o)", "[%1]"}, {"hello", "", "-"}, {"hello", "x*", "-"},
  {"hello", "l*", "-"}, {"abc", "%w", "%%"}, {"abc", "%w", "%"}, {"abc", "(%w)", "%1%1"}, {"abc", "()", "%1"},
  {"hello world", "(%w+) (%w+)", "%2 %1"}, {"abc", "^a", "x"}, {"abc", "^b", "x"}, {"aaa", "^a*", "x"},
  {"abc", "c$", "x"}, {"abc", "$", "x"}, {"a.b", ".", "%a"}, {"a b", "%s", "%0"}, {"abc", "b", "%2"},
  {"abc", "(b)", "%2"}, {"abc", "b", "%1"}, {"f(a) g(b)", "%b()", "[]"}, {"one two", "%f[%w]%w+", "<%0>"},
}
for _, c in ipairs(cases) do
  show(c[1] .. " ~ " .. c[2] .. " -> " .. c[3], pcall(string.gsub, c[1], c[2], c[3]))
end
show("limit", pcall(string.gsub, "aaaa", "a", "b", 2))
show("limit 0", pcall(string.gsub, "aaaa", "a", "b", 0))
show("limit negative", pcall(string.gsub, "aaaa", "a", "b", -3))
show("limit fraction", pcall(string.gsub, "aaaa", "a", "b", 2.7))
show("number replacement", pcall(string.gsub, "abc", "b", 42))
show("number subject", pcall(string.gsub, 12321, "2", "x"))
show("zero byte in the text", pcall(function() local r, n = string.gsub("a\0b", "%z", "x") return r, n end))
show("zero byte in the replacement", pcall(function() local r = string.gsub("ab", "a", "x\0y") return string.len(r) end))
show("malformed", pcall(string.gsub, "abc", "[a", "x"))
show("unfinished capture", pcall(string.gsub, "abc", "(a", "x"))
show("position capture text", pcall(string.gsub, "abc", "()b", "%1"))
show("table replacement", pcall(string.gsub, "abc", "b", {}))
show("nothing to replace with", pcall(string.gsub, "abc", "b")))LUA"},
        {"pattern-gfind", R"LUA(
local function each(s, p)
  local line = ""
  for a, b in string.gfind(s, p) do line = line .. "<" .. tostring(a) .. "," .. tostring(b) .. ">" end
  return line
end
local cases = {
  {"hello world from lua", "%a+"}, {"a=1, b=2", "(%w+)=(%w+)"}, {"abc", ""}, {"abc", "x*"}, {"abc", "^a"},
  {"^a^a", "^a"}, {"aaa", "a-"}, {"one two", "()%w+()"}, {"f(a) g(b(c))", "%b()"}, {"THE (quick) fox", "%f[%a]%a+"},
  {"x", "$"}, {"", ".?"},
}
for _, c in ipairs(cases) do show(c[1] .. " ~ " .. c[2], pcall(each, c[1], c[2])) end
show("malformed", pcall(each, "abc", "[a"))
show("no subject", pcall(string.gfind, nil, "a"))
show("no pattern", pcall(string.gfind, "a"))
local iterator = string.gfind("a1b2", "%d")
show("called by hand", pcall(function() return iterator(), iterator(), iterator() end)))LUA"},
    };
    ExpectRows("patterns", rows, std::size(rows));
}

// How deep metatable chains, replacement functions and coroutines nest before Lua 5.0 stops them.
TEST_F(LUA50DifferentialTest, NestingLimitsPrintWhatLua50Prints) {
    const Row rows[] = {
        // Lua 5.0 follows 100 __index or __newindex tables, 5.1's virtual machine 99 (docs/LUA50.md: kept).
        {"known-metatable-chain-depth", R"LUA(
local function chain(n)
  local last = {x = "found"}
  for i = 1, n do last = setmetatable({}, {__index = last}) end
  return last
end
for n = 98, 101 do show("index " .. n, pcall(function() return chain(n).x end)) end)LUA"},
        {"known-metatable-chain-depth", R"LUA(
local function chain(n)
  local bottom = {}
  local last = bottom
  for i = 1, n do last = setmetatable({}, {__newindex = last}) end
  return last, bottom
end
for n = 98, 101 do
  local t, bottom = chain(n)
  show("newindex " .. n, pcall(function() t.y = n return bottom.y end))
end)LUA"},
        // A model script's chunk starts as deep in C calls as a chunk that Lua 5.0's interpreter runs: pcalls,
        // replacement functions, __index and __tostring functions nest as deep before "C stack overflow".
        {"c-call-depths", R"LUA(
local calls = 0
local function deeper() calls = calls + 1 pcall(deeper) end
pcall(deeper)
print("pcall", calls)
local replaced = 0
local function nest(s) replaced = replaced + 1 return (string.gsub(s, "x", nest)) end
show("gsub", pcall(nest, "x"))
print("gsub levels", replaced)
local indexed, t = 0
t = setmetatable({}, {__index = function(s, k) indexed = indexed + 1 return t[k] end})
show("index", pcall(function() return t.x end))
print("index levels", indexed)
local named, u = 0
u = setmetatable({}, {__tostring = function() named = named + 1 return tostring(u) end})
show("tostring", pcall(tostring, u))
print("tostring levels", named))LUA"},
        // A replacement function is one C call deep, as in Lua 5.0: replacement functions calling gsub nest as
        // deep as functions calling pcall.
        {"gsub-nesting", R"LUA(
local depth = 0
local function nest(s) depth = depth + 1 return (string.gsub(s, "x", nest)) end
show("gsub", pcall(nest, "x"))
local calls = 0
local function deeper() calls = calls + 1 pcall(deeper) end
pcall(deeper)
show("gsub levels beside pcall levels", depth - calls))LUA"},
        // Lua 5.0 calls a generic loop's iterator as a C call: iterators running loops nest as deep as
        // pcalls, pcalls and gsub inside an iterator count it, and an iterator cannot yield.
        {"iterator-c-calls", R"LUA(
local depth = 0
local function iterator(s, c)
  if c then return nil end
  depth = depth + 1
  for x in iterator do end
  return true
end
show("iterators", pcall(function() for x in iterator do end end))
print("iterator levels", depth)
local calls = 0
local function deeper() calls = calls + 1 pcall(deeper) end
for x in function(s, c) if c then return nil end pcall(deeper) return true end do end
print("pcall levels in an iterator", calls)
local replaced = 0
local function nest(s) replaced = replaced + 1 return (string.gsub(s, "x", nest)) end
for x in function(s, c) if c then return nil end show("gsub in an iterator", pcall(nest, "x")) return true end do end
print("gsub levels in an iterator", replaced)
local co = coroutine.create(function()
  for x in function(s, c) if c then return nil end coroutine.yield(1) return true end do end
  return "done"
end)
show("yield in an iterator", coroutine.resume(co))
local wide = {}
for k, v in function(s, c) if c then return nil end return 1, 2 end do wide[1] = k wide[2] = v end
print("two variables", wide[1], wide[2]))LUA"},
        // Lua 5.0 counts no C calls across coroutines; the player counts a resume as one, as 5.1 does
        // (docs/LUA50.md: kept).
        {"known-coroutine-c-calls", R"LUA(
local function chain(n)
  if n == 0 then return "bottom" end
  local ok, v = coroutine.resume(coroutine.create(chain), n - 1)
  if not ok then error(v, 0) end
  return v
end
show("resume 150", pcall(chain, 150))
show("resume 200", pcall(chain, 200)))LUA"},
        {"known-coroutine-c-calls", R"LUA(
local function chain(n)
  if n == 0 then return "bottom" end
  return coroutine.wrap(chain)(n - 1)
end
show("wrap 150", pcall(chain, 150))
show("wrap 200", pcall(chain, 200)))LUA"},
    };
    ExpectRows("nesting", rows, std::size(rows));
}

// What a script sees of the collector: how many collections a call makes, which finalizers run when, in which
// order and with which thread's globals, what weak tables hold after each collection, collectgarbage's answers
// and errors. Each row runs its scenario on a small heap and on one past 16 MiB, which the player collects in
// pieces. Finalizers that automatic collections meet run at times that differ (5.1's collector paces itself,
// docs/LUA50.md), so the rows print only what does not hang on them: each scenario starts with a collection,
// after which the little they allocate before their own collections makes no automatic one.
TEST_F(LUA50DifferentialTest, TheCollectorPrintsWhatLua50Prints) {
    // heap(mib) holds mib MiB of strings; onBothHeaps(scenario) runs scenario(label) on a small heap and on one
    // of 24 MiB, each time after a collection; sorted(list, separator) joins the list's n strings in order.
    const char* const heap = R"LUA(local function heap(mib)
  local hold, s = {}, string.rep("x", 1024)
  for i = 1, 10 do s = s .. s end
  for i = 1, mib do hold[i] = s .. i end
  return hold
end
local function onBothHeaps(scenario)
  for _, size in ipairs({{"small", 0}, {"large", 24}}) do
    local hold = heap(size[2])
    collectgarbage()
    scenario(size[1])
    hold = nil
  end
end
local function sorted(list, separator)
  for i = 2, list.n do
    local j, v = i, list[i]
    while j > 1 and list[j - 1] > v do list[j] = list[j - 1] j = j - 1 end
    list[j] = v
  end
  local line = ""
  for i = 1, list.n do line = line .. (i > 1 and separator or "") .. list[i] end
  return line
end
)LUA";
    const Row rows[] = {
        // One collectgarbage is one collection: a proxy that a finalizer makes waits for the next, and a weak
        // key of a proxy finalized in it stays until the next.
        {"collector-one-collection", R"LUA(
onBothHeaps(function(label)
  local made, ran = 0, 0
  local weak = setmetatable({}, {__mode = "k"})
  local make
  make = function()
    made = made + 1
    local p = newproxy(true)
    getmetatable(p).__gc = function(q) ran = ran + 1 make() end
    weak[p] = made
  end
  make()
  local function keys()
    local list = {}
    for k, v in pairs(weak) do list[v] = true end
    local line = ""
    for i = 1, made do if list[i] then line = line .. " " .. i end end
    return line
  end
  for round = 1, 3 do
    collectgarbage()
    print(label, round, "made", made, "ran", ran, "weak keys", keys())
  end
end))LUA"},
        // Proxies that come due inside a C function run the last made first, as those of collectgarbage.
        {"collector-finalizer-order", R"LUA(
onBothHeaps(function(label)
  local order = ""
  local function make(i) local p = newproxy(true) getmetatable(p).__gc = function() order = order .. " " .. i end end
  for i = 1, 6 do make(i) end
  local big = string.rep("y", 100000)
  for n = 1, 1000 do local s = string.format("%s%d", big, n) end
  collectgarbage()
  print(label, "in C functions", order)
  order = ""
  for i = 1, 6 do make(i) end
  collectgarbage()
  print(label, "collectgarbage", order)
end))LUA"},
        // A finalizer runs with the globals of the thread that collected, or that ran the C function it came
        // due in.
        {"collector-finalizer-thread", R"LUA(
local envA = setmetatable({name = "A"}, {__index = _G})
local envB = setmetatable({name = "B"}, {__index = _G})
local function make(label)
  local p = newproxy(true)
  getmetatable(p).__gc = function() print(label, getfenv(0).name, loadstring("return name")()) end
end
onBothHeaps(function(label)
  local a = coroutine.create(function() setfenv(0, envA) make(label .. " a") collectgarbage() end)
  print(coroutine.resume(a))
  local b = coroutine.create(function() setfenv(0, envB) make(label .. " b") collectgarbage() end)
  print(coroutine.resume(b))
  make(label .. " main") collectgarbage()
  local c = coroutine.create(function()
    setfenv(0, envB)
    local done = false
    local p = newproxy(true)
    getmetatable(p).__gc = function() done = true print(label .. " in a C function", getfenv(0).name) end
    p = nil
    local big = string.rep("y", 10000)
    for n = 1, 100000 do if done then break end local s = string.format("%s%d", big, n) end
  end)
  print(coroutine.resume(c))
end))LUA"},
        // A finalizer that comes due inside a C function has run once it returns.
        {"collector-after-a-c-function", R"LUA(
onBothHeaps(function(label)
  local done = false
  local function make() local p = newproxy(true) getmetatable(p).__gc = function() done = true end end
  make()
  local big = string.rep("y", 10000)
  local n = 0
  while not done and n < 100000 do n = n + 1 local s = string.format("%s%d", big, n) end
  print(label, "ran before the bound", done)
end))LUA"},
        // collectgarbage takes a number (a numeric string, nil or nothing as 0) and returns nothing. (Called
        // from Lua code: Lua 5.0 named a C function that a C function called, pcall, by its global name too,
        // 5.1 says '?'.)
        {"collector-arguments", R"LUA(
local values = {true, false, {}, "abc", "", "10", " 10 ", "0x10", "1e1", "collected", print,
                coroutine.create(function() end), -1}
for i = 1, 13 do
  show(type(values[i]) .. " " .. i, pcall(function() return collectgarbage(values[i]) end))
end
show("nil", pcall(function() return collectgarbage(nil) end))
show("none", pcall(function() return collectgarbage() end))
show("two", pcall(function() return collectgarbage(0, "x") end))
local function count(...) return arg.n end
print(count(collectgarbage()), count(collectgarbage(0)), type(gcinfo())))LUA"},
        // What weak tables of keys, values and both hold after each collection: a proxy whose finalizer runs
        // stays a key until the next collection and goes from values at once; strings are never weak.
        {"collector-weak-tables", R"LUA(
onBothHeaps(function(label)
  local wk = setmetatable({}, {__mode = "k"})
  local wv = setmetatable({}, {__mode = "v"})
  local wkv = setmetatable({}, {__mode = "kv"})
  local log = ""
  local function make(name)
    local p = newproxy(true)
    getmetatable(p).__gc = function(q) log = log .. " " .. name .. (wk[q] and "+" or "-") end
    wk[p] = name wv[name] = p wkv[p] = p
    return p
  end
  for i = 1, 3 do make("p" .. i) end
  local kept = make("kept")
  local t = {}
  wk[t] = "t" wv.t = t wkv[t] = t
  wk["s"] = "s" wv.s = "s" wkv.s = "s"
  t = nil
  local function contents(w)
    local list = {n = 0}
    for k, v in pairs(w) do
      list.n = list.n + 1
      list[list.n] = (type(k) == "string" and k or wk[k] or type(k)) .. "=" .. (type(v) == "string" and v or wk[v] or type(v))
    end
    return sorted(list, ",")
  end
  for round = 1, 5 do
    if round == 4 then kept = nil end
    collectgarbage()
    print(label, round, log, contents(wk), contents(wv), contents(wkv))
  end
end))LUA"},
        // A collectgarbage in a finalizer runs the rest of the collection's finalizers too; a finalizer runs
        // once, also for a proxy it keeps; a coroutine's stack holds its proxies; proxies share a metatable.
        {"collector-nested-and-kept", R"LUA(
onBothHeaps(function(label)
  local log = ""
  local make
  make = function(name, nested)
    local p = newproxy(true)
    getmetatable(p).__gc = function()
      log = log .. " " .. name .. "("
      if nested then make(name .. "'") collectgarbage() end
      log = log .. ")"
    end
  end
  make("a") make("b", true) make("c") make("d")
  collectgarbage()
  print(label, log)
  log = ""
  collectgarbage()
  print(label, log)
  local saved, count = nil, 0
  local p = newproxy(true)
  getmetatable(p).__gc = function(q) count = count + 1 saved = q end
  p = nil
  collectgarbage() print(label, "kept", count, type(saved))
  collectgarbage() print(label, "kept", count, type(saved))
  saved = nil
  collectgarbage() print(label, "kept", count, type(saved))
  log = ""
  local co = coroutine.create(function() local q = newproxy(true) getmetatable(q).__gc = function() log = log .. " co" end coroutine.yield() end)
  coroutine.resume(co)
  collectgarbage() print(label, "coroutine", log)
  co = nil
  collectgarbage() print(label, "coroutine", log)
  log = ""
  local first = newproxy(true)
  getmetatable(first).__gc = function(q) log = log .. " " .. tostring(q == first) end
  local second = newproxy(first)
  local third = newproxy(second)
  first, second, third = nil, nil, nil
  collectgarbage() print(label, "shared", log)
end))LUA"},
        // A value that only a proxy being finalized reaches (an upvalue of its finalizer, a field of its
        // metatable, what they hold) goes from weak-valued tables in the collection that finds the proxy, before
        // its finalizer runs; a weak-valued table that only the finalizer reaches keeps such values, and what
        // something else reaches as well (an upvalue of a live function, a suspended coroutine's local, a key
        // of a weak-valued table) stays.
        {"collector-weak-values-of-a-finalizer", R"LUA(
local names = {"upvalue", "field", "child", "plain", "proxy", "string", "kept", "closure", "coroutine", "key"}
local function cached(w)
  local line = ""
  for i = 1, 10 do if w[names[i]] then line = line .. " " .. names[i] end end
  return line
end
onBothHeaps(function(label)
  local wv = setmetatable({}, {__mode = "v"})
  local wkv = setmetatable({}, {__mode = "kv"})
  local keys = setmetatable({}, {__mode = "v"})
  local log, kept, holders = "", {}, {}
  local function make()
    local upvalue, child, plain = {}, {}, newproxy(false)
    local field = {child = child}
    local closure, suspended, key = {}, {}, {}
    holders.f = function() return closure end
    holders.co = coroutine.create(function(mine) coroutine.yield() return mine end)
    coroutine.resume(holders.co, suspended)
    keys[key] = true
    local private = setmetatable({}, {__mode = "v"})
    private.upvalue, private.child = upvalue, child
    local p = newproxy(true)
    getmetatable(p).field = field
    getmetatable(p).others = {closure, suspended, key}
    getmetatable(p).__gc = function(q)
      log = log .. " finalizer:" .. cached(wv) .. " /" .. cached(wkv) .. " / its own:" .. cached(private)
      if upvalue and plain and getmetatable(q).field.child then log = log .. " (reaches them)" end
    end
    for _, w in ipairs({wv, wkv}) do
      w.upvalue, w.field, w.child, w.plain, w.proxy, w.string, w.kept = upvalue, field, child, plain, p, "s", kept
      w.closure, w.coroutine, w.key = closure, suspended, key
    end
  end
  make()
  collectgarbage()
  print(label, log)
  print(label, "after:", cached(wv), "/", cached(wkv))
  collectgarbage()
  print(label, "next:", cached(wv), "/", cached(wkv))
end))LUA"},
        // A userdata that a finalizer keeps (its proxy, a plain userdata or a proxy without a finalizer that
        // only the finalizer reached) stays in weak tables as long as it is reachable, over later collections.
        // A kept proxy's finalizer never runs again, not even one written after; its metatable works as before
        // and is shared as before.
        {"collector-kept-userdata", R"LUA(
onBothHeaps(function(label)
  local wv = setmetatable({}, {__mode = "v"})
  local wkv = setmetatable({}, {__mode = "kv"})
  local wk = setmetatable({}, {__mode = "k"})
  local saved, ran = {}, ""
  local function make(name)
    local plain, bare = newproxy(false), newproxy(true)
    local p = newproxy(true)
    getmetatable(p).kind = name
    getmetatable(p).__gc = function(q)
      ran = ran .. " " .. name
      if not saved[name] then saved[name] = q saved[name .. "-plain"] = plain saved[name .. "-bare"] = bare end
    end
    wv[name] = p wv[name .. "-plain"] = plain
  end
  make("a") make("b")
  collectgarbage()
  print(label, "ran", ran, "cleared", wv.a == nil, wv["a-plain"] == nil)
  for k, v in pairs(saved) do wv[k] = v wkv[k] = v wk[v] = k end
  local function contents(w)
    local list = {n = 0}
    for k, v in pairs(w) do list.n = list.n + 1 list[list.n] = type(k) == "string" and k or v end
    return sorted(list, " ")
  end
  local a = saved.a
  for round = 1, 4 do
    if round == 2 then saved = {b = saved.b, ["b-plain"] = saved["b-plain"]} end
    if round == 3 then saved = {} end
    collectgarbage()
    print(label, round, "ran", ran, "v:" .. contents(wv), "kv:" .. contents(wkv), "k:" .. contents(wk))
  end
  getmetatable(a).__index = function(t, k) return k .. "!" end
  getmetatable(a).__gc = function() ran = ran .. " replaced" end
  local c = newproxy(a)
  print(label, "metatable", getmetatable(a).kind, a.field, getmetatable(c) == getmetatable(a), c.field)
  c = nil
  collectgarbage()
  print(label, "ran", ran)
  a = nil
  collectgarbage()
  print(label, "ran", ran, "v:" .. contents(wv), "k:" .. contents(wk))
end))LUA"},
        // Weak keys beside finalized proxies: a proxy being finalized, and what only it reaches, stay keys until
        // the next collection; what a finalizer keeps stays a key while it is reachable.
        {"collector-weak-keys-of-a-finalizer", R"LUA(
onBothHeaps(function(label)
  local wk = setmetatable({}, {__mode = "k"})
  local function contents()
    local list = {n = 0}
    for k, v in pairs(wk) do list.n = list.n + 1 list[list.n] = v end
    return sorted(list, " ")
  end
  local log, kept = "", nil
  local function make(name, keep)
    local upvalue, plain = {}, newproxy(false)
    local p = newproxy(true)
    getmetatable(p).field = {}
    wk[p] = name .. "-proxy" wk[upvalue] = name .. "-upvalue" wk[plain] = name .. "-plain"
    wk[getmetatable(p).field] = name .. "-field"
    getmetatable(p).__gc = function(q)
      log = log .. " " .. name .. ":" .. contents()
      if keep then kept = {q, upvalue, plain} end
    end
  end
  make("a") make("b", true)
  for round = 1, 4 do
    if round == 3 then kept = nil end
    collectgarbage()
    print(label, round, log, "after:" .. contents())
    log = ""
  end
end))LUA"},
        // Collections that neither the script nor the engine asks (Lua's own as memory grows, in Lua code,
        // inside a C function, inside a finalizer) come at other times, but once a finalizer they found has
        // run, what only it reached was out of weak-valued tables when it ran, and what it kept stays in them.
        // (A finalizer that comes due inside another runs once that one has ended: docs/LUA50.md.)
        {"collector-automatic-collections", R"LUA(
local function scenario(label, mib, inC)
  local hold = heap(mib)
  collectgarbage()
  local wv = setmetatable({}, {__mode = "v"})
  local seen, saved
  local function make()
    local upvalue, plain = {}, newproxy(false)
    local p = newproxy(true)
    getmetatable(p).__gc = function()
      seen = "weak values:" .. (wv.upvalue and " upvalue" or "") .. (wv.plain and " plain" or "")
      saved = {plain}
    end
    wv.upvalue, wv.plain = upvalue, plain
  end
  make()
  local n, big = 0, string.rep("y", 1000)
  while not seen and n < 1000000 do
    n = n + 1
    if inC then local s = string.format("%s%d", big, n) else local t = {n, n, n, n} end
  end
  print(label, "finalizer ran", seen)
  wv.kept = saved[1]
  for round = 1, 2 do collectgarbage() print(label, round, wv.kept ~= nil) end
  hold = nil
end
scenario("small, Lua code", 0, false)
scenario("small, a C function", 0, true)
scenario("large, Lua code", 24, false)
scenario("large, a C function", 24, true)
local wv, seen, saved, ran = setmetatable({}, {__mode = "v"}), nil, nil, false
local function inner()
  local upvalue, plain = {}, newproxy(false)
  local p = newproxy(true)
  getmetatable(p).__gc = function()
    seen = "weak values:" .. (wv.upvalue and " upvalue" or "") .. (wv.plain and " plain" or "")
    saved = {plain}
  end
  wv.upvalue, wv.plain = upvalue, plain
end
local function outer()
  local p = newproxy(true)
  getmetatable(p).__gc = function()
    ran = true
    inner()
    local n, big = 0, string.rep("y", 1000)
    while not seen and n < 5000 do n = n + 1 local s = string.format("%s%d", big, n) end
  end
end
outer()
collectgarbage()
collectgarbage()
print("in a finalizer", ran, seen)
wv.kept = saved[1]
for round = 1, 2 do collectgarbage() print("in a finalizer", round, wv.kept ~= nil) end)LUA"},
        // A finalizer runs in a thread of its own (docs/LUA50.md), where Lua 5.0 ran it in the thread that
        // collected: there that thread is "running" to coroutine.status, and setfenv (0, t) changes its
        // globals.
        {"known-finalizer-thread", R"LUA(
local function make(where)
  local p = newproxy(true)
  getmetatable(p).__gc = function()
    if where then print("the collecting thread is", coroutine.status(where)) end
    setfenv(0, setmetatable({name = "the finalizer's"}, {__index = getfenv(0)}))
  end
end
local co
co = coroutine.create(function()
  make(co)
  collectgarbage()
  print("a coroutine's globals after", getfenv(0).name)
end)
print(coroutine.resume(co))
make()
collectgarbage()
print("the main thread's globals after", getfenv(0).name))LUA"},
        // collectgarbage (n) collects when n is at or below the memory in use.
        {"collector-thresholds", R"LUA(
collectgarbage()
local log = ""
local function make(name) local p = newproxy(true) getmetatable(p).__gc = function() log = log .. " " .. name end end
make("a") collectgarbage(gcinfo() + 1) print("above", log)
collectgarbage(-1) print("negative", log)
collectgarbage(2^40) print("past the int range", log)
collectgarbage(gcinfo()) print("at", log)
make("b") collectgarbage("1") print("numeric string", log)
make("c") collectgarbage(nil) print("nil", log)
make("d") collectgarbage(0.5) print("a half", log))LUA"},
        // In the collection that finds a proxy, the value of a dead weak key and the key of a dead weak value are
        // reached as Lua 5.0 marked them, before it took the entry out: they stay in weak-valued tables (the
        // finalizer, which reaches them too, finds them there) and go at the collection after.
        {"collector-entries-of-dead-weak-parts", R"LUA(
onBothHeaps(function(label)
  local wk = setmetatable({}, {__mode = "k"})
  local wvd = setmetatable({}, {__mode = "v"})
  local wv = setmetatable({}, {__mode = "v"})
  local log = ""
  local function seen() return (wv.value and " value" or "") .. (wv.key and " key" or "") end
  local function make()
    local value, key = {}, {}
    wk[{}] = value
    wvd[key] = {}
    wv.value, wv.key = value, key
    local p = newproxy(true)
    getmetatable(p).__gc = function()
      log = log .. " finalizer:" .. seen()
      if value and key then log = log .. " (reaches them)" end
    end
  end
  make()
  for round = 1, 3 do
    collectgarbage()
    print(label, round, log, "after:" .. seen())
    log = ""
  end
end))LUA"},
        // What a dead weak key's value holds waits for the next collectgarbage, on a large heap too: one call is
        // one collection whatever the heap's size.
        {"collector-one-collection-per-call", R"LUA(
onBothHeaps(function(label)
  local wk = setmetatable({}, {__mode = "k"})
  local wv = setmetatable({}, {__mode = "v"})
  local log = ""
  local function make()
    local p = newproxy(true)
    getmetatable(p).__gc = function() log = log .. " finalized" end
    local value = {p}
    wk[{}] = value
    wv.value, wv.proxy = value, p
  end
  make()
  for round = 1, 3 do
    collectgarbage()
    print(label, round, log, wv.value ~= nil, wv.proxy ~= nil)
  end
end))LUA"},
        // A proxy whose finalizer is still to run is no root: a collection in another finalizer finds what only
        // such a proxy reaches, and runs it before the rest; and what such a proxy reaches goes from weak-valued
        // tables there, also where the proxy is reachable (the running finalizer's upvalue).
        {"collector-pending-proxies", R"LUA(
onBothHeaps(function(label)
  local log, keep = "", nil
  local function make()
    local x = newproxy(true)
    getmetatable(x).__gc = function() log = log .. " X" end
    keep = x
    local a = newproxy(true)
    getmetatable(a).__gc = function() log = log .. " A" .. (x and "" or "?") end
    local b = newproxy(true)
    getmetatable(b).__gc = function() log = log .. " B" keep = nil collectgarbage() log = log .. " b-end" end
  end
  make()
  collectgarbage()
  print(label, log)
  log = ""
  collectgarbage()
  print(label, log)
  local wv = setmetatable({}, {__mode = "v"})
  local function finalizerOf(name, x, kept)
    return function()
      log = log .. " " .. name
      if kept then kept[1] = nil collectgarbage() log = log .. " " .. name .. "-end" .. (wv.f and " f" or "") end
      if x then log = log .. "+" end
    end
  end
  local function proxyOf(name, x, kept)
    local p = newproxy(true)
    getmetatable(p).__gc = finalizerOf(name, x, kept)
    return p
  end
  for _, reached in ipairs({false, true}) do
    log = ""
    local kept = {}
    kept[1] = function() end
    kept[2] = proxyOf("first", kept[1])
    wv.f = kept[1]
    kept[3] = proxyOf("second", reached and kept[2], kept)
    kept[2], kept[3] = nil, nil
    collectgarbage()
    print(label, "reached", reached, log, wv.f ~= nil)
  end
end))LUA"},
        // The globals that a coroutine gave itself are held by nothing once it is gone, also when a finalizer
        // ran in it.
        {"collector-globals-of-a-finalizer's-thread", R"LUA(
onBothHeaps(function(label)
  local wv = setmetatable({}, {__mode = "v"})
  local function run()
    local co = coroutine.create(function()
      local t = setmetatable({}, {__index = getfenv(0)})
      wv.t = t
      setfenv(0, t)
      local p = newproxy(true)
      getmetatable(p).__gc = function() end
      p = nil
      collectgarbage()
    end)
    coroutine.resume(co)
  end
  run()
  for round = 1, 2 do collectgarbage() print(label, round, wv.t ~= nil) end
end))LUA"},
        // A collection that a metamethod runs finds the proxies that a function dropped, whatever the calls before
        // left in its frame's registers.
        {"collector-stale-registers", R"LUA(
onBothHeaps(function(label)
  local wv = setmetatable({}, {__mode = "v"})
  local log = ""
  local collecting = setmetatable({}, {__index = function(t, k) collectgarbage() return k end})
  local function finalizerOf(name, held) return function() log = log .. " " .. name .. (held and "" or "?") end end
  local function f()
    for k1, k2, k3, k4, k5, k6, k7, k8, k9, k10 in pairs({a = 1}) do end
    local dropped = newproxy(true)
    getmetatable(dropped).__gc = finalizerOf("dropped")
    wv.dropped = dropped
    local other = newproxy(true)
    getmetatable(other).__gc = finalizerOf("other", dropped)
    local a, b, c, d, e = nil
    dropped, other = nil, nil
    local x = collecting.key
    print(label, log, wv.dropped ~= nil)
  end
  f()
end))LUA"},
        // A coroutine that died by an error holds none of its locals.
        {"collector-dead-coroutine", R"LUA(
onBothHeaps(function(label)
  local wv = setmetatable({}, {__mode = "v"})
  local log = ""
  local function body()
    local t, p = {}, newproxy(true)
    getmetatable(p).__gc = function() log = log .. " finalized" end
    wv.t, wv.p = t, p
    error("dies")
  end
  local co = coroutine.create(function() local u = {} wv.u = u body() end)
  show(label, coroutine.resume(co))
  local wrapped = coroutine.wrap(function() local w = {} wv.w = w error("ends") end)
  show(label, pcall(wrapped))
  for round = 1, 2 do
    collectgarbage()
    print(label, round, log, wv.t ~= nil, wv.p ~= nil, wv.u ~= nil, wv.w ~= nil, coroutine.status(co))
  end
end))LUA"},
        // What a vararg function of 5.0 byte code drops from `arg` stays reachable while it runs: Lua 5.1 keeps
        // the extra arguments below the function's frame, out of the C API's reach (docs/LUA50.md). Once the
        // function has returned, they go.
        {"known-vararg-extras", R"LUA(
onBothHeaps(function(label)
  local wv = setmetatable({}, {__mode = "v"})
  local log = ""
  local function make(name)
    local p = newproxy(true)
    getmetatable(p).__gc = function() log = log .. " " .. name end
    local t = {}
    wv[name .. "-table"], wv[name] = t, p
    return t, p
  end
  local function held() return (wv["a-table"] and " a-table" or "") .. (wv.a and " a" or "") .. (wv["b-table"] and " b-table" or "") .. (wv.b and " b" or "") end
  local function dropsItems(...) arg[1], arg[2] = nil, nil collectgarbage() print(label, "items", log, held()) end
  local function dropsArg(...) arg = nil collectgarbage() print(label, "arg", log, held()) end
  dropsItems(make("a"))
  dropsArg(make("b"))
  collectgarbage()
  print(label, "after", log, held())
end))LUA"},
        // A coroutine that died by an error holds neither the functions of its frames (nor what their upvalues
        // hold) nor a vararg function's extra arguments.
        {"collector-dead-coroutine-functions", R"LUA(
onBothHeaps(function(label)
  local wv = setmetatable({}, {__mode = "v"})
  local function bodyHolding(t) return function(...) local u = t error("dies") end end
  local held, extra = {}, {}
  local co = coroutine.create(bodyHolding(held))
  wv.held, wv.extra = held, extra
  held = nil
  show(label, coroutine.resume(co, 1, extra))
  extra = nil
  collectgarbage()
  print(label, "held", wv.held ~= nil, wv.extra ~= nil, coroutine.status(co))
end))LUA"},
        // The functions that a coroutine made keep the locals they captured once it died by an error, through
        // resume and through a wrapped function: two that share a local still share it. What they hold goes
        // when they go.
        {"collector-closures-of-a-dead-coroutine", R"LUA(
onBothHeaps(function(label)
  local wv = setmetatable({}, {__mode = "v"})
  local log = ""
  local saved = {}
  local function inner(t)
    local p = newproxy(true)
    getmetatable(p).__gc = function() log = log .. " finalized" end
    saved.proxy = function() return p end
    wv.t, wv.p = t, p
    error({"an error table"})
  end
  local co = coroutine.create(function(a, ...)
    local t, n = {"kept"}, 41
    saved.read = function() return t[1], n, a, arg.n end
    saved.add = function() n = n + 1 return n end
    inner(t)
  end)
  local ok, e = coroutine.resume(co, "argument", 1, 2)
  print(label, ok, e[1], coroutine.status(co))
  local wrapped = coroutine.wrap(function(a)
    local s = a .. "!"
    saved.wrapped = function() return s end
    error("ends")
  end)
  show(label, pcall(wrapped, "wrapped"))
  for round = 1, 2 do
    collectgarbage()
    print(label, round, log, saved.read())
    print(label, round, saved.add(), saved.read())
    print(label, round, saved.wrapped(), type(saved.proxy()), wv.t ~= nil, wv.p ~= nil)
  end
  saved = nil
  collectgarbage()
  print(label, "dropped", log, wv.t ~= nil, wv.p ~= nil)
  collectgarbage()
  print(label, "dropped", log, wv.t ~= nil, wv.p ~= nil)
end))LUA"},
        // Weak tables that only the proxies being finalized reach, and weak-keyed tables' values: a finalizer
        // finds there every userdata that it reaches (the proxy itself too), and what it keeps stays.
        {"collector-userdata-beside-a-finalizer", R"LUA(
KEEP = {}
onBothHeaps(function(label)
  local function describe(t)
    return type(t.handle) .. " " .. tostring(t.name) .. " " .. type(t[1]) .. " " .. type(t[2]) .. " " ..
           tostring(t.self ~= nil) .. " " .. type(t.table)
  end
  local function make(mode)
    local m = setmetatable({}, {__mode = mode})
    local handle = newproxy(false)
    m.name, m.handle, m[1], m[2], m.table = "x", handle, handle, newproxy(false), {}
    local p = newproxy(true)
    m.self = p
    getmetatable(p).__gc = function(self)
      print(label, mode, "finalizer", describe(m), m.self == self)
      KEEP[mode] = m
      if mode == "k" then KEEP.p = self end
    end
  end
  for _, mode in ipairs({"k", "v", "kv"}) do make(mode) end
  for round = 1, 2 do
    collectgarbage()
    for _, mode in ipairs({"k", "v", "kv"}) do print(label, round, mode, describe(KEEP[mode]), KEEP[mode].self == KEEP.p) end
  end
  KEEP = {}
end))LUA"},
        // The functions that a finalizer makes keep the locals they captured once its thread has gone, whether
        // the finalizer ended, raised an error or tried to yield; what they hold goes when they go.
        {"collector-closures-of-a-finalizer's-thread", R"LUA(
onBothHeaps(function(label)
  local saved, wv = {}, setmetatable({}, {__mode = "v"})
  local function make(how)
    local p = newproxy(true)
    getmetatable(p).__gc = function()
      local t, n = {how}, 1
      wv[how] = t
      saved[how] = function() n = n + 1 return t[1], n end
      if how == "errs" then error("in a finalizer") elseif how == "yields" then coroutine.yield() end
    end
  end
  make("errs") make("yields") make("ends")
  pcall(collectgarbage)
  pcall(collectgarbage)
  for round = 1, 2 do
    collectgarbage()
    for _, how in ipairs({"errs", "yields", "ends"}) do print(label, round, how, saved[how]()) end
  end
  saved = {}
  collectgarbage()
  collectgarbage()
  print(label, "dropped", wv.errs, wv.yields, wv.ends)
end))LUA"},
        // Coroutines beside one that died by an error: one it resumed goes on, sharing the local it captured
        // with the dead one's functions, and one that it wrapped and that died inside it kept its own.
        {"collector-coroutines-beside-a-dead-one", R"LUA(
onBothHeaps(function(label)
  local saved = {}
  local outer = coroutine.create(function(...)
    local x, n = {"x"}, 1
    saved.read = function() return x[1], n end
    saved.inner = coroutine.create(function() while true do n = n + 10 coroutine.yield(n) end end)
    show(label, coroutine.resume(saved.inner))
    local wrapped = coroutine.wrap(function() local y = {"y"} saved.y = function() n = n + 100 return y[1], n end error("w") end)
    show(label, pcall(wrapped))
    error("outer dies")
  end)
  show(label, coroutine.resume(outer, 1, 2))
  collectgarbage()
  print(label, saved.read())
  show(label, coroutine.resume(saved.inner))
  print(label, saved.read())
  print(label, saved.y())
  collectgarbage()
  print(label, saved.read())
  print(label, coroutine.status(saved.inner), coroutine.status(outer))
  show(label, coroutine.resume(outer))
end))LUA"},
        // A weak-keyed table that only a finalizer reaches keeps its values under every kind of key (a table, a
        // userdata, a string, a list index); one that the roots reach keeps what the finalizer stores in it.
        {"collector-weak-keyed-values-beside-a-finalizer", R"LUA(
KEEP = {}
onBothHeaps(function(label)
  local rooted = setmetatable({}, {__mode = "k"})
  local function describe(m, key, ukey) return type(m[key]) .. " " .. type(m[ukey]) .. " " .. type(m.s) .. " " .. type(m[1]) end
  local function make()
    local key, ukey = {}, newproxy(false)
    local m = setmetatable({}, {__mode = "k"})
    m[key], m[ukey], m.s, m[1] = newproxy(false), newproxy(false), newproxy(false), newproxy(false)
    local h = newproxy(false)
    local p = newproxy(true)
    getmetatable(p).__gc = function(self)
      print(label, "finalizer", describe(m, key, ukey))
      KEEP.m, KEEP.key, KEEP.ukey = m, key, ukey
      rooted.h, rooted[self] = h, h
    end
  end
  make()
  for round = 1, 3 do
    collectgarbage()
    local proxyKey
    for k in pairs(rooted) do if k ~= "h" then proxyKey = k end end
    print(label, round, describe(KEEP.m, KEEP.key, KEEP.ukey), type(rooted.h), type(proxyKey and rooted[proxyKey]))
  end
  KEEP = {}
end))LUA"},
        // A collection that a finalizer runs leaves a proxy still due in the weak-valued tables where the
        // finalizer put it, whether the roots reach it or the finalizer's upvalue alone; what only that proxy
        // reaches goes.
        {"collector-proxies-still-due-in-weak-tables", R"LUA(
local function run(variant)
  local wk = setmetatable({}, {__mode = "k"})
  local wv = setmetatable({}, {__mode = "v"})
  local log = ""
  local function contents() return type(wv.other) .. " " .. type(wv.otherPlain) .. " " .. type(wv.otherTable) .. " " .. type(wv.field) end
  local function make(name, keep)
    local p = newproxy(true)
    getmetatable(p).field = {}
    getmetatable(p).__gc = function(self)
      log = log .. " " .. name
      if keep then
        local other, otherPlain, otherTable = keep()
        wv.other, wv.otherPlain, wv.otherTable, wv.field = other, otherPlain, otherTable, getmetatable(other).field
        if variant == "rooted" then wk.other = other end
        collectgarbage()
        print(variant, name, "inside", log, contents())
      end
    end
    return p
  end
  local function pair()
    local b, plain, t = make("b"), newproxy(false), {}
    make("a", function() return b, plain, t end)
  end
  pair()
  collectgarbage()
  print(variant, "after", log, contents())
  collectgarbage()
  print(variant, "next", log, contents())
end
run("rooted")
run("upvalue"))LUA"},
        // A table given a proxy's metatable has its metamethods, its weak mode and its protection.
        {"collector-a-proxy's-metatable-on-a-table", R"LUA(
local p = newproxy(true)
local mt = getmetatable(p)
mt.__index = function(t, k) return k .. "!" end
mt.__tostring = function(t) return "shown" end
local t = setmetatable({}, mt)
print("index", t.x, "tostring", tostring(t), "same", getmetatable(t) == mt, rawequal(getmetatable(t), mt))
local w = setmetatable({}, mt)
mt.__mode = "k"
w[{}] = 1 w.s = 2
collectgarbage()
local n = 0 for k in pairs(w) do n = n + 1 end
print("weak", n, w.s, w.absent)
print("reset", (pcall(setmetatable, t, nil)), getmetatable(t) == nil, rawget(t, "x"))
mt.__metatable = "locked"
local u = setmetatable({}, mt)
show("protected", getmetatable(u), pcall(setmetatable, u, {}))
mt.__metatable = nil
print("unprotected", getmetatable(u) == mt, (pcall(setmetatable, u, nil)), getmetatable(u))
mt.__metatable = mt
local v = setmetatable({}, mt)
show("protected by itself", getmetatable(v) == mt, pcall(setmetatable, v, nil))
mt.__metatable = nil
mt.__gc = function() end
print("proxy", tostring(p), p.y, setmetatable({}, getmetatable(newproxy(p))).z))LUA"},
    };
    ExpectRows("collector", rows, std::size(rows), heap);

    // Registers that a collection meets in the frame of the function that runs: reading a field of collecting
    // collects, and proxy(name) makes a proxy whose finalizer adds name to finalized.
    const std::string registers = std::string(heap) + R"LUA(
local collecting = setmetatable({}, {__index = function(t, k) collectgarbage() return k end})
local finalized = ""
local function proxy(name)
  local p = newproxy(true)
  getmetatable(p).__gc = function() finalized = finalized .. " " .. name end
  return p
end
)LUA";
    const Row registerRows[] = {
        // What the library's functions leave in their slots: ipairs's start (the generator, the table, 0) where
        // 5.0's left it, and error's copy of the value it raises above its arguments.
        {"collector-stale-registers-of-library-functions", R"LUA(
onBothHeaps(function(label)
  finalized = ""
  local function ipairsStart()
    local c, t = collecting, {proxy("ipairs")}
    local a, b, d, e, f, g = nil
    a, b, d = ipairs(t)
    a, b, d, t = nil
    local x, y, z, w = nil
    local v = c.key
    print(label, "ipairs", finalized)
    local g1, g2, g3, g4, g5, g6, g7, g8 = 1, 2, 3, 4, 5, 6, 7, 8
  end
  ipairsStart()
  collectgarbage()
  print(label, "after", finalized)
  finalized = ""
  local function errs(v) error(v) end
  local function raised()
    local c, p = collecting, proxy("error")
    local a, b, d, e, f, g = nil
    a = pcall(errs, p)
    p = nil
    local x, y, z, u, w = nil
    local v = c.key
    print(label, "error", finalized)
    local g1, g2, g3, g4, g5, g6, g7, g8 = 1, 2, 3, 4, 5, 6, 7, 8
  end
  raised()
  collectgarbage()
  print(label, "after", finalized)
end))LUA"},
        // 5.1's generic loop runs on copies of the generator, its state and the control value, which stay above
        // the loop's variables, and calls the generator three registers above 5.0's place (docs/LUA50.md).
        {"known-generic-loop-registers", R"LUA(
onBothHeaps(function(label)
  finalized = ""
  local function iter(s, c) if not c then return 1, 2 end end
  local function state()
    local c, s = collecting, proxy("state")
    for k, v in iter, s do end
    s = nil
    local a, b, d, e = nil
    local x = c.key
    print(label, "state", finalized)
  end
  state()
  collectgarbage()
  print(label, "after", finalized)
  finalized = ""
  local function above()
    local c = collecting
    do local a1, a2, a3, a4, a5, a6, a7, a8 = nil, nil, nil, nil, nil, nil, nil, proxy("above") end
    for k, v in iter, 0 do end
    local x = c.key
    print(label, "above", finalized)
    local a1, a2, a3, a4, a5, a6, a7, a8, a9, a10 = 1, 2, 3, 4, 5, 6, 7, 8, 9, 10
  end
  above()
  collectgarbage()
  print(label, "after", finalized)
end))LUA"},
        // 5.1's numeric loop writes its counter into the register of the body's first local at every step
        // (docs/LUA50.md).
        {"known-numeric-loop-counter", R"LUA(
onBothHeaps(function(label)
  finalized = ""
  local function loop()
    local c = collecting
    for i = 1, 3 do
      local p = c.key and proxy("step" .. i)
      print(label, i, finalized)
    end
  end
  loop()
  collectgarbage()
  print(label, "after", finalized)
end))LUA"},
    };
    ExpectRows("collector-registers", registerRows, std::size(registerRows), registers.c_str());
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
