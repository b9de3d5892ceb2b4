#include "LUA50CollectorProgramGenerator.h"

#include <string>
#include <vector>

namespace TestSupport {

namespace {

// splitmix64: the same numbers for a seed on every machine.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed ^ 0xC011EC7ull) {}
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// A number in [low, high].
    int Range(int low, int high) { return low + static_cast<int>(Next() % static_cast<uint64_t>(high - low + 1)); }
    bool Chance(int percent) { return Range(0, 99) < percent; }

private:
    uint64_t m_state;
};

// What every program has before its steps: the heap (its size in place of %MIB%), the names of its objects
// (a weak-keyed table, which keeps nothing), what it holds (keep), the three weak tables, the log of the
// finalizers, and the helpers that make objects and show the tables.
const char* const kPrelude = R"LUA(local hold, s = {}, string.rep("x", 1024)
for i = 1, 10 do s = s .. s end
for i = 1, %MIB% do hold[i] = s .. i end
s = nil
collectgarbage()
print("== 1 collector-generated")
local names = setmetatable({}, {__mode = "k"})
local keep = {}
local wk = setmetatable({}, {__mode = "k"})
local wv = setmetatable({}, {__mode = "v"})
local wkv = setmetatable({}, {__mode = "kv"})
local log = ""
local function name(x)
  local t = type(x)
  if t ~= "table" and t ~= "function" and t ~= "userdata" and t ~= "thread" then return tostring(x) end
  return names[x] or t
end
local function contents(w)
  local list, n = {}, 0
  for k, v in pairs(w) do n = n + 1 list[n] = name(k) .. "=" .. name(v) end
  for i = 2, n do
    local j, v = i, list[i]
    while j > 1 and list[j - 1] > v do list[j] = list[j - 1] j = j - 1 end
    list[j] = v
  end
  local line = ""
  for i = 1, n do line = line .. " " .. list[i] end
  return line
end
local function show(label)
  print(label, "log:" .. log, "k:" .. contents(wk), "v:" .. contents(wv), "kv:" .. contents(wkv))
  log = ""
end
local function named(o, n) names[o] = n return o end
local function closureOf(n, x) return named(function() return x end, n) end
local function coroutineOf(n, x)
  local co = coroutine.create(function(y) coroutine.yield() return y end)
  coroutine.resume(co, x)
  return named(co, n)
end
local proxyOf
local function finalizerOf(n, action, x, j)
  return function(q)
    log = log .. " " .. n
    if action == 1 then log = log .. "[" .. contents(wv) .. " |" .. contents(wkv) .. "]"
    elseif action == 2 then keep[j] = q
    elseif action == 3 then wv[n] = q wk[q] = n wkv[n] = q
    elseif action == 4 then keep[j] = proxyOf(n .. "'", 0, x, j)
    elseif action == 5 then proxyOf(n .. "'", 1, x, j)
    elseif action == 6 then keep[j] = nil
    elseif action == 7 then keep[j] = nil collectgarbage() log = log .. " " .. n .. "-end"
    end
    if x then log = log .. "+" end
  end
end
proxyOf = function(n, action, x, j, field)
  local p = named(newproxy(true), n)
  getmetatable(p).held = field
  getmetatable(p).__gc = finalizerOf(n, action, x, j)
  return p
end
local chain = setmetatable({}, {__index = setmetatable({}, {__index = function() collectgarbage() end})})
local shown = setmetatable({}, {__tostring = function() collectgarbage() return "" end})
)LUA";

// The ways a program collects: at the top, through pcall, in a coroutine, in a gsub replacement function, in
// an __index chain, in a __tostring.
const char* const kCollections[] = {
    "collectgarbage()",
    "pcall(collectgarbage)",
    "coroutine.wrap(function() collectgarbage() end)()",
    "string.gsub(\"x\", \"x\", function() collectgarbage() end)",
    "do local _ = chain.x end",
    "tostring(shown)",
};

class Writer {
public:
    explicit Writer(uint64_t seed) : m_random(seed) {}

    std::string Program(bool large) {
        std::string text = kPrelude;
        text.replace(text.find("%MIB%"), 5, large ? "24" : "1");
        m_text = std::move(text);
        const int collections = m_random.Range(3, 6);
        for (int c = 1; c <= collections; ++c) {
            const int steps = m_random.Range(4, 12);
            for (int s = 0; s < steps; ++s) Step();
            Collect(c);
        }
        // Two more, where what the finalizers kept or made settles.
        for (int c = collections + 1; c <= collections + 2; ++c) {
            if (m_random.Chance(50)) {
                Line("keep = {}");
                m_live.clear();
            }
            Collect(c);
        }
        Line("print(\"== 2 end\")");
        Line("print(\"end\")");
        return m_text;
    }

private:
    void Line(const std::string& line) { m_text += line + "\n"; }

    // An index of keep: mostly one that the program has set and not dropped (a finalizer may have changed it
    // since), now and then any.
    int Slot() {
        if (!m_live.empty() && m_random.Chance(85)) return m_live[m_random.Next() % m_live.size()];
        return m_random.Range(1, 16);
    }
    std::string Kept() { return "keep[" + std::to_string(Slot()) + "]"; }
    void Set(int slot, bool live) {
        for (size_t i = 0; i < m_live.size(); ++i)
            if (m_live[i] == slot) m_live.erase(m_live.begin() + static_cast<long>(i));
        if (live) m_live.push_back(slot);
    }

    void Step() {
        switch (m_random.Range(0, 9)) {
        case 0:
        case 1:
        case 2:
            Make();
            break;
        case 3:
        case 4:
        case 5: {
            // Into a weak table: a kept object as key (when there is one) or a name, a kept object as value.
            static const char* const tables[] = {"wk", "wv", "wkv"};
            const std::string table = tables[m_random.Range(0, 2)];
            const std::string key = Kept();
            if (m_random.Chance(60)) Line("if " + key + " then " + table + "[" + key + "] = " + Kept() + " end");
            else Line(table + ".w" + std::to_string(m_random.Range(1, 9)) + " = " + Kept());
            break;
        }
        case 6: {
            const std::string from = Kept();
            Line("if type(" + from + ") == \"table\" then " + from + ".g = " + Kept() + " end");
            break;
        }
        default: {
            const int slot = Slot();
            Line("keep[" + std::to_string(slot) + "] = nil");
            Set(slot, false);
            break;
        }
        }
    }

    void Make() {
        const int slot = m_made < 16 && m_random.Chance(70) ? ++m_made : m_random.Range(1, 16);
        const std::string place = "keep[" + std::to_string(slot) + "]";
        const std::string n = std::to_string(++m_names);
        switch (m_random.Range(0, 7)) {
        case 0:
            Line(place + " = named({f = " + Kept() + "}, \"t" + n + "\")");
            break;
        case 1:
            Line(place + " = closureOf(\"f" + n + "\", " + Kept() + ")");
            break;
        case 2:
            Line(place + " = coroutineOf(\"c" + n + "\", " + Kept() + ")");
            break;
        case 3:
            Line(place + " = named(newproxy(false), \"u" + n + "\")");
            break;
        case 4:
            Line(place + " = \"s" + n + "\"");
            break;
        default:
            Line(place + " = proxyOf(\"p" + n + "\", " + std::to_string(m_random.Range(0, 7)) + ", " + Kept() + ", " +
                 std::to_string(Slot()) + ", " + Kept() + ")");
            break;
        }
        Set(slot, true);
    }

    void Collect(int c) {
        Line(kCollections[m_random.Range(0, 5)]);
        Line("show(\"c" + std::to_string(c) + "\")");
    }

    Random m_random;
    std::string m_text;
    int m_made = 0;
    std::vector<int> m_live;
    int m_names = 0;
};

}  // namespace

bool IsLargeHeapCollectorSeed(uint64_t seed) { return seed % 5 == 0; }

std::string GenerateLUA50CollectorProgram(uint64_t seed) { return Writer(seed).Program(IsLargeHeapCollectorSeed(seed)); }

}  // namespace TestSupport
