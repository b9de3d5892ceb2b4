/*
 * Writes the text of a Lua 5.0 program from a seed: a prelude of Lua helpers, a few global
 * functions, five to ten sections drawn at random, and an end line. The choices come from one
 * stream of numbers, so a draw added, removed or moved can change everything after it in a seed's
 * program. Methods that build expressions return Lua text and write nothing, while those that
 * build statements append lines to the shared output at the current indentation. A Scope carries
 * the names that an expression may use. Each section becomes one Lua function, which the prelude's
 * run calls protected.
 */
#include "LUA50ProgramGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace TestSupport {

namespace {

// splitmix64: the same numbers for a seed on every machine.
class Random {
public:
    // The xor is one to one, so different seeds still start from different states.
    explicit Random(uint64_t seed) : m_state(seed ^ 0x5DEECE66Dull) {}
    // The state moves on by an odd constant, so it passes through all 2^64 values before it
    // repeats; the shifts and multiplications then spread each of its bits over the result.
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    /// A number in [low, high].
    int Range(int low, int high) { return low + static_cast<int>(Next() % static_cast<uint64_t>(high - low + 1)); }
    // Chance(30) holds for the draws 0 to 29 out of 0 to 99, so 0 never holds and 100 always does.
    // It uses up one number of the stream whatever the outcome.
    bool Chance(int percent) { return Range(0, 99) < percent; }
    // The items may be a braced list written in the call, from which T and N are deduced. Such a
    // list lives only until the end of the full expression, so the caller has to copy the item
    // there and not keep the reference; a copied pointer to a string literal stays good.
    template <class T, size_t N>
    const T& Pick(const T (&items)[N]) {
        return items[Next() % N];
    }

private:
    uint64_t m_state;
};

// A number as Lua source text that reads back as exactly that double; negative ones in parentheses.
std::string NumberText(double value) {
    // Fifteen digits are tried first and kept when they read back as the same double: 0.1 stays
    // "0.1". A third would give 0.333333333333333, which reads back as another number, so it is
    // written with 17 digits, enough to tell any two doubles apart.
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", value);
    double back = 0;
    if (std::sscanf(text, "%lf", &back) != 1 || back != value) std::snprintf(text, sizeof text, "%.17g", value);
    // Without the parentheses a minus put before a negative number would make "--", which starts a
    // comment in Lua and swallows the rest of the line: the negation of -3 has to come out as
    // (-(-3)).
    return value < 0 ? "(" + std::string(text) + ")" : std::string(text);
}

// An int has ten digits at most, so the 15-digit form is exact. The parentheses of negative
// numbers come along: Int(-3) is "(-3)".
std::string Int(int value) { return NumberText(value); }

// Lua source text of a string literal: printable bytes as they are, others as \ddd.
std::string Quote(const std::string& bytes) {
    std::string out = "\"";
    // The byte has to be unsigned: the char 0xE9 would otherwise be negative where char is signed,
    // and come out as a negative number after the backslash instead of as \233. The code is not
    // padded to three digits, so a text given here must not have a digit right after a byte with a
    // shorter code: a tab and a "1" would be written \91, which Lua reads as one byte.
    for (unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            out += static_cast<char>(c);
        } else {
            out += "\\" + std::to_string(c);
        }
    }
    return out + "\"";
}

// How many captures a pattern has: its '(' that are not escaped by '%' nor part of "%b()".
int Captures(const std::string& pattern) {
    int count = 0;
    for (size_t i = 0; i < pattern.size(); ++i) {
        // Together with the loop's own step this passes over four characters for "%bxy" and over
        // two for any other escape. So "%b()" counts 0, "()(a)" counts 2 and "(%w+)%s*=%s*(%w+)"
        // counts 2. A '(' inside a set in square brackets would be counted too; the patterns used
        // here have none.
        if (pattern[i] == '%') i += pattern.compare(i, 2, "%b") == 0 ? 3 : 1;
        else if (pattern[i] == '(') ++count;
    }
    return count;
}

// The helpers every program starts with. `show` writes a value without an address, `out` prints its
// arguments with their count, `msg` an error value with 5.0's quotes made 5.1's, `try` a protected call's
// outcome, `dump` a table's entries sorted, `m(k)` returns k values.
const char* const kPrelude = R"LUA(local _type, _tostring, _print, _pcall, _unpack, _next = type, tostring, print, pcall, unpack, next
local _gsub = string.gsub
local ids, nid = {}, 0
local function show(v)
  local t = _type(v)
  if t == "string" then return "\"" .. v .. "\"" end
  if v ~= v then return "nan" end
  if t == "number" or t == "boolean" or t == "nil" then return _tostring(v) end
  local id = ids[v]
  if not id then nid = nid + 1 id = nid ids[v] = id end
  return t .. "#" .. id
end
local function out(...)
  local s = "n=" .. arg.n
  for i = 1, arg.n do s = s .. " " .. show(arg[i]) end
  _print(s)
end
local function msg(e)
  if _type(e) ~= "string" then return show(e) end
  e = _gsub(e, "`", "'")
  return (_gsub(e, "upvalue '[^']*' %((an? %a+ value)%)", "%1"))
end
local function pack(...) return arg end
local function try(f, ...)
  local r = pack(_pcall(f, _unpack(arg)))
  if r[1] then
    local s = "ok n=" .. (r.n - 1)
    for i = 2, r.n do s = s .. " " .. show(r[i]) end
    _print(s)
  else
    _print("error " .. msg(r[2]))
  end
end
local function brief(v)
  local t = _type(v)
  if t == "string" then return "\"" .. v .. "\"" end
  if t == "number" or t == "boolean" or t == "nil" then return _tostring(v) end
  return t
end
local function dump(t)
  local list, n = {}, 0
  for k, v in _next, t do n = n + 1 list[n] = brief(k) .. "=" .. brief(v) end
  for i = 2, n do
    local v, j = list[i], i - 1
    while j >= 1 and list[j] > v do list[j + 1] = list[j] j = j - 1 end
    list[j + 1] = v
  end
  local s = "{" .. n .. ":"
  for i = 1, n do s = s .. " " .. list[i] end
  return s .. " }"
end
local function m(k)
  if k <= 0 then return end
  if k == 1 then return "one" end
  if k == 2 then return 1, "two" end
  if k == 3 then return 1, nil, 3 end
  return k, k * 2, k * 3, "four", false
end
local function run(name, f)
  _print("== " .. name)
  local ok, e = _pcall(f)
  if not ok then _print("section error " .. msg(e)) end
end
)LUA";

// Values an expression may name.
struct Scope {
    std::vector<std::string> numbers;   // locals that statements may assign
    std::vector<std::string> counters;  // loop variables: read only (5.0's numeric counter is the variable)
    // String locals, which statements may assign as well. As with the other two lists, a name
    // belongs here only while its local is in sight at the place where the text will stand.
    std::vector<std::string> strings;
};

// Builds one program by appending to m_out. Num, Str, Bool and Any return an expression that needs
// only the names of the Scope given and the prelude; the methods named after a kind of section
// write that whole section, its call of run included. ManyConstants, ManyRegisters, NumericLoop
// and Block write only a part, and their callers supply the section around it and the helpers it
// names.
class Generator {
public:
    explicit Generator(uint64_t seed) : m_random(seed), m_seed(seed) {}
    std::string Program();

private:
    // Two spaces for each open block. m_indent must not fall below 0, as the product becomes an
    // unsigned length, so each Open needs its Close. In a text with line breaks of its own only
    // the first line is indented.
    void Line(const std::string& text) { m_out += std::string(2 * m_indent, ' ') + text + "\n"; }
    void Open(const std::string& text) {
        Line(text);
        ++m_indent;
    }
    // Also writes the middle of a statement: with "else" or an "elseif" it leaves the indentation
    // at the outer level, so the caller raises m_indent by hand before the branch's body, and one
    // last Close ends the whole statement.
    void Close(const std::string& text = "end") {
        --m_indent;
        Line(text);
    }
    // One counter serves all prefixes through the whole program, so names made here never repeat
    // (n1, s2, i3) and an inner local made this way cannot hide an outer one that a Scope still
    // lists.
    std::string Name(const char* prefix) { return prefix + std::to_string(++m_names); }
    void Section(const std::string& kind, const std::function<void()>& body);

    std::string NumberLiteral();
    std::string StringLiteral();
    std::string Num(const Scope& scope, int depth);
    std::string Str(const Scope& scope, int depth);
    std::string Bool(const Scope& scope, int depth);
    std::string Any(const Scope& scope, int depth);
    Scope Locals();

    void Expressions();
    void NumericLoop(int depth, Scope& scope);
    void NumericLoops();
    void GenericLoops();
    void Closures();
    void Varargs();
    void Results();
    void TailCalls();
    void Constructor();
    void ManyConstants(int constants, int operands);
    void ManyRegisters(int locals, int top, int loopVariables, int constants);
    void FullFrame();
    void Metatables();
    void Errors();
    void Coroutines();
    void Strings();
    void Control();
    void Block(Scope& scope, int depth, bool inLoop);
    void Blocks();
    void ConstantBlocks();
    void Known();

    Random m_random;
    // Kept beside the random stream for the program's first line and for the name of the global in
    // Control.
    uint64_t m_seed;
    std::string m_out;
    int m_indent = 0;
    int m_names = 0;
    int m_sections = 0;
};

// Wraps the lines that body writes in a function of their own and hands it to the prelude's run.
// The section's locals, registers and constants thus start afresh, and an error that nothing
// inside catches is printed as "section error" while the program goes on with the next section.
// Globals outlive it: a section that replaces one has to put it back. The number makes each
// heading distinct, as in "== 3 closures".
void Generator::Section(const std::string& kind, const std::function<void()>& body) {
    Open("run(\"" + std::to_string(++m_sections) + " " + kind + "\", function()");
    body();
    Close("end)");
}

std::string Generator::NumberLiteral() {
    switch (m_random.Range(0, 9)) {
    case 0: case 1: case 2: case 3: return Int(m_random.Range(-20, 40));
    // Quarters from -7.75 to 8.75, such as -8 + 1 * 0.25; they and the eighths below have exact
    // binary forms. The texts of the next case go in as they are written, among them 0.1 and 0.3,
    // which have none.
    case 4: return NumberText(m_random.Range(-8, 8) + m_random.Range(1, 3) * 0.25);
    case 5: return m_random.Pick({"1e3", "2.5e-2", "1e15", "0.1", "0.3", "1e-3"});
    case 6: return NumberText(m_random.Range(100000, 99999999));
    case 7: return NumberText(m_random.Range(-999, 999) / 8.0);
    default: return Int(m_random.Range(0, 9));
    }
}

std::string Generator::StringLiteral() {
    // Some of these convert to numbers in Lua ("12", "3.5", "-7", "1e2") and some do not, so
    // tonumber shows both outcomes. The others bring in the empty string, characters that mean
    // something to patterns and formats, and bytes that Quote has to escape.
    static const char* const kTexts[] = {"abc", "Hello World", "x", "", "a,b,,c", "  pad  ", "12", "3.5", "tab\tx",
                                         "A1b2C3", "key=value", "(paren)", "%d%%", "one two three", "0x10",
                                         "caf\xe9", "line\nbreak", "CR\rhere", "-7", "1e2"};
    return Quote(m_random.Pick(kTexts));
}

// Writes the declarations at once and returns their names, so it has to be called inside the
// function that will use them and before any expression is built from the result. There is at
// least one number and one string: callers take numbers[0] and strings[0], and the remainder by
// numbers.size(), without a test.
Scope Generator::Locals() {
    Scope scope;
    const int numbers = m_random.Range(1, 3), strings = m_random.Range(1, 2);
    for (int i = 0; i < numbers; ++i) {
        scope.numbers.push_back(Name("n"));
        Line("local " + scope.numbers.back() + " = " + NumberLiteral());
    }
    for (int i = 0; i < strings; ++i) {
        scope.strings.push_back(Name("s"));
        Line("local " + scope.strings.back() + " = " + StringLiteral());
    }
    return scope;
}

std::string Generator::Num(const Scope& scope, int depth) {
    // Each level of recursion passes depth - 1, and at 0 or below only a name or a literal comes
    // out, so the text is bounded. Three times in ten the expression ends early, which mixes
    // shallow and deep operands. An empty list falls through to the next choice and at last to a
    // literal.
    if (depth <= 0 || m_random.Chance(30)) {
        if (!scope.counters.empty() && m_random.Chance(25)) return scope.counters[m_random.Next() % scope.counters.size()];
        if (!scope.numbers.empty() && m_random.Chance(50)) return scope.numbers[m_random.Next() % scope.numbers.size()];
        return NumberLiteral();
    }
    auto operand = [&]() {
        // One operand in ten is a number written as a string, such as "17", which Lua's arithmetic
        // converts.
        return m_random.Chance(10) ? Quote(std::to_string(m_random.Range(0, 30))) : Num(scope, depth - 1);
    };
    switch (m_random.Range(0, 9)) {
    case 0: return "(-" + Num(scope, depth - 1) + ")";
    case 1: {
        // Powers stay exact: where a power is rounded, the C libraries may differ in its last bit (the 32-bit one
        // works in extended precision), which can show in the trace. Any number to the 0 or 1, or a small power
        // of two to the 2, 3 or -1.
        if (m_random.Chance(50)) {
            const std::string base = Num(scope, depth - 1);
            return "(" + base + " ^ " + m_random.Pick({"0", "1"}) + ")";
        }
        const std::string base = m_random.Pick({"2", "(-4)", "0.5", "(-0.25)", "8", "1", "0"});
        return "(" + base + " ^ " + m_random.Pick({"2", "3", "-1"}) + ")";
    }
    case 2: return "string.len(" + Str(scope, depth - 1) + ")";
    // A zero divisor raises no error in Lua: 1 / 0 is infinite and 0 / 0 is not a number, which
    // the prelude's show prints as "nan" whatever its sign.
    case 3: return "(" + operand() + " / " + operand() + ")";
    case 4: return "(" + operand() + " * " + operand() + ")";
    case 5: return "(" + operand() + " - " + operand() + ")";
    case 6: return "tonumber(" + Quote(std::to_string(m_random.Range(-5, 500))) + ")";
    default: return "(" + operand() + " + " + operand() + ")";
    }
}

std::string Generator::Str(const Scope& scope, int depth) {
    // Ends like Num, on the depth or by chance. Growth stays small, since string.rep takes at most
    // 3 as its count and the recursion is shallow; a count of 0 gives the empty string.
    if (depth <= 0 || m_random.Chance(30)) {
        if (!scope.strings.empty() && m_random.Chance(50)) return scope.strings[m_random.Next() % scope.strings.size()];
        return StringLiteral();
    }
    switch (m_random.Range(0, 7)) {
    case 0: return "string.upper(" + Str(scope, depth - 1) + ")";
    case 1: return "string.lower(" + Str(scope, depth - 1) + ")";
    case 2: return "string.rep(" + Str(scope, depth - 1) + ", " + Int(m_random.Range(0, 3)) + ")";
    case 3:
        return "string.sub(" + Str(scope, depth - 1) + ", " + Int(m_random.Range(-4, 4)) + ", " +
               Int(m_random.Range(-4, 6)) + ")";
    case 4: return "(" + Str(scope, depth - 1) + " .. " + Num(scope, depth - 1) + ")";
    case 5: return "tostring(" + Num(scope, depth - 1) + ")";
    default: return "(" + Str(scope, depth - 1) + " .. " + Str(scope, depth - 1) + ")";
    }
}

std::string Generator::Bool(const Scope& scope, int depth) {
    // Constants end the recursion here, so an expression of depth 0 names no local.
    if (depth <= 0) return m_random.Chance(50) ? "true" : "false";
    static const char* const kCompare[] = {" < ", " <= ", " > ", " >= ", " == ", " ~= "};
    switch (m_random.Range(0, 6)) {
    case 0: return "(" + Str(scope, depth - 1) + m_random.Pick(kCompare) + Str(scope, depth - 1) + ")";
    case 1: return "not " + Bool(scope, depth - 1);
    case 2: return "(" + Bool(scope, depth - 1) + " and " + Bool(scope, depth - 1) + ")";
    case 3: return "(" + Bool(scope, depth - 1) + " or " + Bool(scope, depth - 1) + ")";
    // Only equality is tried between a number and a string: Lua converts neither side, so (12 ==
    // "12") is false, while an order comparison of the two would raise an error and end the
    // section.
    case 4: return "(" + Num(scope, depth - 1) + " == " + Str(scope, depth - 1) + ")";
    default: return "(" + Num(scope, depth - 1) + m_random.Pick(kCompare) + Num(scope, depth - 1) + ")";
    }
}

std::string Generator::Any(const Scope& scope, int depth) {
    switch (m_random.Range(0, 7)) {
    // Every number is true in Lua, 0 included, so the string is the result only when the condition
    // is false. Depths below 0 can be passed on from here; Num and Str treat them like 0.
    case 0: return "(" + Bool(scope, depth) + " and " + Num(scope, depth - 1) + " or " + Str(scope, depth - 1) + ")";
    case 1: return "(nil and " + Num(scope, depth - 1) + ")";
    case 2: return "(false or " + Str(scope, depth - 1) + ")";
    // Gives the string for any number on the left, as "and" passes on its right side unless the
    // left one is nil or false.
    case 3: return "(" + Num(scope, depth - 1) + " and " + Str(scope, depth - 1) + ")";
    case 4: return "(nil or false)";
    // The double negation turns the result into a boolean: nil and false give false, while 0 and
    // the empty string give true.
    case 5: return "not not (" + std::string(m_random.Pick({"nil", "false", "0", "\"\""})) + " and 4)";
    case 6: return Str(scope, depth);
    default: return Num(scope, depth);
    }
}

void Generator::Expressions() {
    Section("expressions", [&] {
        Scope scope = Locals();
        // Fixed names with known values, for the last case below: there "u or" gives its right
        // side, "v and 1" gives false, u == v is false because nil is not false, and "not u" is
        // true.
        Line("local u, v = nil, false");
        const int count = m_random.Range(3, 8);
        for (int i = 0; i < count; ++i) {
            switch (m_random.Range(0, 6)) {
            case 0: Line("out(" + Num(scope, 3) + ", " + Num(scope, 2) + ")"); break;
            case 1: Line("out(" + Str(scope, 3) + ")"); break;
            case 2: Line("out(" + Bool(scope, 3) + ", " + Any(scope, 2) + ")"); break;
            case 3:
                // With two numbers the first two locals change places, the second one's old value
                // going into the first. Lua evaluates all the right sides before it assigns, so
                // Num's expression still sees the old values. Locals may have made only one
                // number, hence the other branch.
                if (scope.numbers.size() >= 2) {
                    Line(scope.numbers[0] + ", " + scope.numbers[1] + " = " + scope.numbers[1] + ", " +
                         Num(scope, 2));
                } else {
                    Line(scope.numbers[0] + " = " + Num(scope, 2));
                }
                Line("out(" + scope.numbers[0] + ")");
                break;
            case 4: Line(scope.strings[0] + " = " + Str(scope, 2) + " out(" + scope.strings[0] + ")"); break;
            case 5: {
                // One concatenation of many operands.
                std::string chain = Str(scope, 1);
                // Two to twelve operands are added to the first. The spaces around the dots
                // matter: a number directly followed by two dots would be read as a malformed
                // number.
                for (int k = m_random.Range(2, 12); k > 0; --k)
                    chain += " .. " + (m_random.Chance(30) ? Num(scope, 1) : Str(scope, 1));
                Line("out(" + chain + ")");
                break;
            }
            default: Line("out(u or " + Num(scope, 1) + ", v and 1, u == v, not u, " + Any(scope, 2) + ")"); break;
            }
        }
    });
}

// A numeric loop of any shape; depth limits nesting.
void Generator::NumericLoop(int depth, Scope& scope) {
    // The step as the program writes it, beside its value, from which the limit and the place of a
    // break are worked out here. The entry with an empty text stands for a loop without a written
    // step, which Lua takes as 1.
    struct Step {
        const char* text;
        double value;
    };
    static const Step kSteps[] = {{"1", 1},     {"2", 2},       {"3", 3},         {"-1", -1},   {"-2", -2},
                                  {"0.5", 0.5}, {"-0.5", -0.5}, {"0.25", 0.25}, {"0.1", 0.1}, {"-0.1", -0.1},
                                  {"1.5", 1.5}, {"", 1}};
    const Step& step = m_random.Pick(kSteps);
    const int start = m_random.Range(-5, 10);
    const int count = depth > 0 ? m_random.Range(-1, 4) : m_random.Range(-1, 14);
    // A count of -1 puts the limit one step before the start, so the loop does not run. Otherwise
    // it runs count + 1 times if the steps are exact: start 2, step -0.5 and count 3 give the
    // limit 0.5 and the turns 2, 1.5, 1, 0.5. Steps of 0.1 add up with rounding and may end on
    // either side of the limit.
    double limit = start + step.value * count;
    // Half a step further leaves the number of turns as it is but keeps the counter from meeting
    // the limit exactly: in the example the limit becomes 0.25, and 0 lies past it just the same.
    if (m_random.Chance(30)) limit += step.value * 0.5;
    const std::string i = Name("i"), acc = Name("acc"), fs = Name("fs");
    Line("local " + acc + ", " + fs + " = 0, {}");
    std::string from = Int(start), to = NumberText(limit);
    // The start is now and then a string such as "-3". If the loop refuses it, the error ends this
    // section only, since run catches it.
    if (m_random.Chance(15)) from = Quote(std::to_string(start));
    if (m_random.Chance(25)) {
        const std::string lo = Name("lo");
        Line("local " + lo + " = " + from);
        from = lo;
    }
    // In a nested loop the last of the scope's numbers is the variable of the loop around it, so
    // the inner limit moves with each outer turn.
    if (depth > 0 && m_random.Chance(40) && !scope.numbers.empty()) to = "(" + scope.numbers.back() + " + " + Int(count) + ")";
    std::string head = "for " + i + " = " + from + ", " + to;
    // A missing text leaves the step out, and so does half of the time a written 1, which means
    // the same.
    if (*step.text && (step.value != 1 || m_random.Chance(50))) head += ", " + std::string(step.text);
    Open(head + " do");
    // A long outer loop shows only its sum after the end, which keeps the trace short; a nested or
    // short one prints each turn.
    const bool shortLoop = count <= 8 || depth > 0;
    if (shortLoop) Line("out(" + i + ")");
    Line(acc + " = " + acc + " + " + i);
    // Meant for a value the counter passes: start 2 and step -0.5 with a draw of 3 give 0.5. When
    // the draw lies beyond the last turn, or rounding keeps the two from being equal, the loop
    // simply runs to its end.
    if (m_random.Chance(30)) Line("if " + i + " == " + NumberText(start + step.value * m_random.Range(0, 6)) + " then break end");
    if (m_random.Chance(30)) {
        // Collected now and called after the loop, these closures show which variable they kept:
        // one for each turn, or one that all turns share. table_n is not a helper of the prelude,
        // so the section around this loop has to define it.
        Line(fs + "[table_n(" + fs + ") + 1] = function() return " + i + " end");
    }
    // A local of the body, unlike the counter, is new in each turn. Each closure changes its own
    // when it is called.
    if (m_random.Chance(25)) {
        const std::string j = Name("j");
        Line("local " + j + " = " + i + " * 2");
        Line(fs + "[table_n(" + fs + ") + 1] = function() " + j + " = " + j + " + 1 return " + j + " end");
    }
    // Assigning the counter makes a turn advance by two steps: from 0 by 1 the turns see 0, 2, 4.
    // It stands after the sum and the closures, so those use the value before the change. It moves
    // in the loop's own direction, so the loop still ends.
    if (m_random.Chance(15) && *step.text) Line(i + " = " + i + " + " + step.text + "  -- the 5.0 counter is the variable");
    // Three loops inside one another at most, at depths 0, 1 and 2. The inner loop gets a copy of
    // the scope, so this loop's variable is not listed for later loops, where it would be out of
    // sight.
    if (depth < 2 && m_random.Chance(30)) {
        Scope inner = scope;
        inner.numbers.push_back(i);
        NumericLoop(depth + 1, inner);
    }
    Close();
    Line("out(" + acc + ", table_n(" + fs + "))");
    // Called only after the closing end, when the loop's variables have gone out of scope and live
    // on in the closures.
    Line("for q = 1, table_n(" + fs + ") do out(" + fs + "[q]()) end");
}

void Generator::NumericLoops() {
    Section("numeric-for", [&] {
        Line("local function table_n(t) local n = 0 while t[n + 1] ~= nil do n = n + 1 end return n end");
        Scope scope = Locals();
        const int loops = m_random.Range(1, 3);
        for (int k = 0; k < loops; ++k) NumericLoop(0, scope);
        // Two loops without a turn: one whose start is already past its limit, and one whose step
        // leads away from it.
        if (m_random.Chance(20)) Line("for e = 1, 0 do out(\"never\") end for e = 5, 6, -1 do out(\"never\") end");
    });
}

void Generator::GenericLoops() {
    Section("generic-for", [&] {
        const int loops = m_random.Range(1, 3);
        for (int k = 0; k < loops; ++k) {
            const std::string t = Name("t");
            std::string items;
            const int n = m_random.Range(0, 8);
            for (int i = 0; i < n; ++i) {
                if (i) items += ", ";
                // The two values differ for ipairs, which goes on over false and stops at the
                // first nil: {3, false, nil, 7} gives two turns.
                items += m_random.Chance(10) ? (m_random.Chance(50) ? "false" : "nil") : NumberLiteral();
            }
            switch (m_random.Range(0, 8)) {
            case 0: {
                Line("local " + t + " = {" + items + "}");
                const std::string i = Name("i"), v = Name("v");
                Open("for " + i + ", " + v + " in ipairs(" + t + ") do");
                Line("out(" + i + ", " + v + ")");
                if (m_random.Chance(30)) Line("if " + i + " >= " + Int(m_random.Range(1, 5)) + " then break end");
                Close();
                break;
            }
            // The order in which next visits a table is not defined, so nothing is printed inside
            // the loop: the entries are copied into a second table, which dump prints sorted. The
            // key 10 cannot meet a list item, as there are at most eight.
            case 1: case 2: case 3: {
                Line("local " + t + " = {" + items + (n ? ", " : "") + "x = 1, y = \"why\", [10] = true, [2.5] = -1}");
                const std::string kk = Name("k"), v = Name("v"), seen = Name("seen");
                Line("local " + seen + " = {}");
                // The bare table is a form of 5.0: a table in the iterator's place is walked with
                // next. Each form has exactly one %s, which snprintf fills with the table's name.
                const char* form = m_random.Pick({"pairs(%s)", "next, %s", "%s"});
                char head[128];
                std::snprintf(head, sizeof head, form, t.c_str());
                Open("for " + kk + ", " + v + " in " + head + " do");
                Line(seen + "[" + kk + "] = " + v);
                Close();
                Line("_print(dump(" + seen + "))");
                break;
            }
            case 4: {
                // The iterator returns four values, so with fewer variables the rest are dropped,
                // and with five or six the last ones are nil. With state 3 and control 0 the first
                // turn gives 1, 0, "v0", false, and the loop ends once the control reaches 3.
                const int vars = m_random.Range(1, 6);
                std::string names;
                for (int i = 0; i < vars; ++i) names += (i ? ", " : "") + Name("a");
                Line("local function it(s, c) if c >= s then return nil end return c + 1, c * 2, \"v\" .. c, c > 2 end");
                Open("for " + names + " in it, " + Int(m_random.Range(0, 5)) + ", " + Int(m_random.Range(-1, 1)) + " do");
                Line("out(" + names + ")");
                Close();
                break;
            }
            case 5: {
                const std::string x = Name("x"), y = Name("y");
                // Its second turn returns false first. Only nil ends a generic loop, so the loop
                // has to go on: gen(3) gives 1 and 1, then false and 2, then 3 and 9.
                Line("local function gen(n) local c = 0 return function() c = c + 1 if c > n then return nil end "
                     "if c == 2 then return false, c end return c, c * c end end");
                Open("for " + x + ", " + y + " in gen(" + Int(m_random.Range(0, 5)) + ") do");
                Line("out(" + x + ", " + y + ")");
                Close();
                break;
            }
            case 6: {
                const std::string x = Name("x"), y = Name("y");
                // When the coroutine's loop is done, its function returns nothing, which the
                // generic loop takes as nil, and it ends without another call.
                Open("for " + x + ", " + y + " in coroutine.wrap(function() for q = 1, " + Int(m_random.Range(0, 4)) +
                     " do coroutine.yield(q, q + 0.5) end end) do");
                Line("out(" + x + ", " + y + ")");
                Close();
                break;
            }
            case 7: {
                // Closures over generic loop variables, called after the loop.
                Line("local " + t + ", fs = {" + items + "}, {}");
                const std::string i = Name("i"), v = Name("v");
                Open("for " + i + ", " + v + " in ipairs(" + t + ") do");
                Line("fs[" + i + "] = function() return " + i + ", " + v + " end");
                Close();
                Line("local q = 1 while fs[q] do out(fs[q]()) q = q + 1 end");
                break;
            }
            default: {
                // Nested loops over the same list.
                Line("local " + t + " = {" + items + "}");
                Open("for a, x in ipairs(" + t + ") do");
                Open("for b, y in ipairs(" + t + ") do");
                // The inner loop stops once it has passed the outer position, so three items give
                // the pairs (1,1), (2,1), (2,2), (3,1), (3,2), (3,3). The break has to leave the
                // inner loop alone.
                Line("if b > a then break end");
                Line("out(a, b, x == y)");
                Close();
                Close();
                break;
            }
            }
        }
    });
}

void Generator::Closures() {
    Section("closures", [&] {
        const int a = m_random.Range(-5, 5), b = m_random.Range(1, 4);
        // The two functions returned by one call share its n, and a second call has another. With
        // a = 2 and b = 3, inc() gives 5 and get() then gives 5 too; inc2() starts from 3 and
        // steps by 2, and leaves get()'s value alone.
        Line("local function counter(start, step) local n = start return function() n = n + step return n end, "
             "function() return n end end");
        Line("local inc, get = counter(" + Int(a) + ", " + Int(b) + ")");
        Line("local inc2 = counter(" + Int(b) + ", " + Int(a) + ")");
        for (int i = m_random.Range(1, 4); i > 0; --i) Line(m_random.Chance(50) ? "out(inc(), get())" : "out(inc2(), get())");
        Line("local x = " + NumberLiteral());
        // f and g share x but have a y each, set when outer is called. With x = 3 both y are 6:
        // f() then gives 4 and 10, and a g() after it gives 5 and 11.
        Open("local function outer()");
        Line("local y = x * 2");
        Line("return function() x = x + 1 y = y + x return x, y end");
        Close();
        Line("local f, g = outer(), outer()");
        for (int i = m_random.Range(1, 4); i > 0; --i) Line(m_random.Chance(50) ? "out(f())" : "out(g())");
        Line("out(x)");
        const int n = m_random.Range(0, 5);
        Line("local fs, k = {}, 0");
        // kk is new in each turn, while k belongs to the section and has its final value when the
        // closures run. With 3 turns fs[1]() gives 11 and 3, and the second call further down
        // gives 12 and 3. With no turns fs stays empty, hence the test before that call.
        Line("while k < " + Int(n) + " do k = k + 1 local kk = k * 10 fs[k] = function() kk = kk + 1 return kk, k end end");
        Line("for q = 1, " + Int(n) + " do out(fs[q]()) end");
        Line("if fs[1] then out(fs[1]()) end");
        // In 5.0 the condition of `until` does not see the body's locals: z there is the outer one.
        Line("local r, z = 0, \"outer\" repeat local z = r r = r + 1 until z == \"outer\" or r >= " + Int(m_random.Range(0, 4)));
        // Under that rule r is 1, as the very first test finds the outer z. A condition that saw
        // the body's z, a number, would go on until r reached the limit written above.
        Line("out(r)");
        // The innermost function reaches d1 through the function between them, which does not use
        // it after setting d2. With d1 = 4, d2 is 5, and the two calls at the end give 9 and 14.
        Open("local function deep()");
        Line("local d1 = " + Int(m_random.Range(0, 9)));
        Open("return function()");
        Line("local d2 = d1 + 1");
        Line("return function() d1 = d1 + d2 return d1 end");
        Close();
        Close();
        Line("local d = deep()() out(d(), d())");
    });
}

void Generator::Varargs() {
    Section("varargs", [&] {
        // These functions use arg, the table in which 5.0 hands over the extra arguments, with
        // their count in arg.n. That count keeps trailing nils: va(1, 2, 3, nil, nil) has three
        // extra arguments.
        Line("local function va(a, b, ...)");
        Line("  out(a, b, arg.n)");
        Line("  local s = \"\" for i = 1, arg.n do s = s .. \" \" .. show(arg[i]) end _print(\"args\" .. s)");
        Line("  return _unpack(arg)");
        Line("end");
        Line("local function count(...) return arg.n end");
        Line("local function fwd(...) return va(_unpack(arg)) end");
        // unpack goes by the field n in 5.0, so after the change only "changed" comes back,
        // whatever arg holds further on.
        Line("local function setn(...) arg[1] = \"changed\" arg.n = 1 return _unpack(arg) end");
        // A call that is not the last argument is cut to one value: count(m(2), m(3)) is 1 + 3 =
        // 4, while count(m(4)) counts all five values of m(4). m(0) as the last argument adds
        // none.
        static const char* const kCalls[] = {"va()", "va(1)", "va(1, 2, 3, nil, nil)", "va(nil, nil, nil)",
                                             "va(m(3))", "va(m(4), m(2))", "count(m(2), m(3))", "count()",
                                             "count(nil)", "fwd(1, nil, 3)", "fwd(m(4))", "setn(1, 2, 3)",
                                             "va(1, 2, m(0))", "count(m(4))", "va(\"s\", m(1))"};
        for (int i = m_random.Range(3, 7); i > 0; --i) Line(std::string("out(") + m_random.Pick(kCalls) + ")");
    });
}

void Generator::Results() {
    Section("results", [&] {
        Line("local function cnt(t) local n = 0 while t[n + 1] ~= nil do n = n + 1 end return n end");
        for (int i = m_random.Range(3, 7); i > 0; --i) {
            const std::string k = Int(m_random.Range(0, 4)), j = Int(m_random.Range(0, 4));
            switch (m_random.Range(0, 8)) {
            case 0: Line("out(m(" + k + "))"); break;
            case 1: Line("out(m(" + k + "), " + j + ")"); break;
            // The parentheses cut the results to exactly one: m(0), which returns nothing, becomes
            // nil, and out counts one argument.
            case 2: Line("out((m(" + k + ")))"); break;
            case 3: Line("local a, b, c, d = m(" + k + ") out(a, b, c, d)"); break;
            // The first call gives one item and the last one all of its values: with 2 and 3 the
            // table is {1, 1, nil, 3}, so cnt stops at 2.
            case 4: Line("local t = {m(" + k + "), m(" + j + ")} out(cnt(t), t[1], t[2], t[3])"); break;
            case 5: Line("local t = {m(" + k + ")} out(cnt(t), t[1], t[4])"); break;
            case 6: Line("out(string.find(\"hello world\", \"(o)(r?)\"))"); break;
            case 7: Line("out(_pcall(m, " + k + "))"); break;
            // y starts as nil, since one value is given for two names; the assignment then fills
            // up with nil or drops values in the same way, depending on how many m returns.
            default: Line("local x, y = 1 out(x, y) x, y = m(" + k + ") out(x, y)"); break;
            }
        }
    });
}

void Generator::TailCalls() {
    Section("tail-calls", [&] {
        // Up to 20000 rounds, which need no deep stack only because a tail call gives up its
        // caller's frame. loop(3, 0) gives 3 + 2 + 1 = 6.
        const int n = m_random.Range(0, 20000);
        Line("local function loop(n, acc) if n == 0 then return acc end return loop(n - 1, acc + n) end");
        Line("out(loop(" + Int(n) + ", 0))");
        // Both names are declared before either function, so that each sees the other as a local
        // and not as a global.
        Line("local even, odd");
        Line("function even(n) if n == 0 then return true end return odd(n - 1) end");
        Line("function odd(n) if n == 0 then return false end return even(n - 1) end");
        Line("out(even(" + Int(m_random.Range(0, 3000)) + "), odd(" + Int(m_random.Range(0, 50)) + "))");
        Line("local obj = {n = 0}");
        // A tail call of a method, with self passed along: step(4) adds 4, 3, 2 and 1 and returns
        // 10.
        Line("function obj:step(k) if k == 0 then return self.n end self.n = self.n + k return self:step(k - 1) end");
        Line("out(obj:step(" + Int(m_random.Range(0, 100)) + "))");
        Line("local function c1(x) return tostring(x) end");
        Line("local function c2(x) return string.rep(\"ab\", x) end");
        Line("local function c3(k) return m(k) end");
        // count_of is a global looked up when c4 runs, so its definition may follow. It is set to
        // nil at the end so that later sections do not find it.
        Line("local function c4(...) return count_of(_unpack(arg)) end");
        Line("function count_of(...) return arg.n, arg[1] end");
        Line("local function c5(f) return _pcall(f) end");
        Line("out(c1(" + NumberLiteral() + "), c2(" + Int(m_random.Range(0, 3)) + "), c3(" + Int(m_random.Range(0, 4)) +
             "))");
        Line("out(c4(1, nil, " + Int(m_random.Range(0, 3)) + "), c5(function() return 1, 2 end))");
        Line("count_of = nil");
        // Not a tail call, as 1 is added after the return: each level keeps its frame, so the
        // depth is held to 150.
        Line("local function rec(d) if d == 0 then return 0 end return 1 + rec(d - 1) end");
        Line("out(rec(" + Int(m_random.Range(0, 150)) + "))");
    });
}

void Generator::Constructor() {
    Section("constructor", [&] {
        // Three constructors in ten are long, up to 400 items, since Lua stores list items in
        // batches and a long list needs several.
        const int size = m_random.Chance(30) ? m_random.Range(30, 400) : m_random.Range(0, 40);
        std::string items;
        // Counts the items without a key, nil ones included, as each takes a place in the list. It
        // decides how far the result is read below.
        int positional = 0;
        int keys = 0;
        for (int i = 0; i < size; ++i) {
            // Both separators mean the same in a Lua constructor.
            if (!items.empty()) items += m_random.Chance(10) ? "; " : ", ";
            if (i % 12 == 11) items += "\n    ";
            switch (m_random.Range(0, 9)) {
            case 0: items += "k" + std::to_string(++keys) + " = " + NumberLiteral(); break;
            case 1:
                // A key that may collide with a positional item: which store wins depends on when the
                // constructor stores its pending items.
                items += "[" + Int(m_random.Range(1, size + 2)) + "] = " + StringLiteral();
                break;
            case 2: items += m_random.Pick({"true", "false", "nil", "\"s\"", "{1, 2}", "function() return 1 end"}); ++positional; break;
            case 3: items += "\"v" + std::to_string(i) + "\""; ++positional; break;
            default: items += Int(i); ++positional; break;
            }
        }
        std::string tail;
        // A call in the last place adds all its values to the list: none for m(0), five for m(4).
        // In parentheses it adds exactly one. It has to stay last, since anything after it would
        // cut it to one value.
        if (m_random.Chance(40)) {
            tail = m_random.Pick({"m(3)", "m(4)", "m(0)", "m(1)", "_unpack({7, 8, 9})", "string.byte(\"A\")",
                                  "string.find(\"abc\", \"b\")"});
            if (m_random.Chance(20)) tail = "(" + tail + ")";
        }
        if (!tail.empty()) items += (items.empty() ? "" : ", ") + tail;
        Line("local t = {" + items + "}");
        // Eight places past the list items leave room for the tail's five values at most and for a
        // look at the nils behind them. The loop reads place by place and does not rely on a
        // length, which is not well defined for a list with holes.
        const int upto = positional + 8;
        Line("local s = \"\" for i = 1, " + Int(upto) + " do s = s .. \" \" .. brief(t[i]) if math_mod(i, 25) == 0 "
             "then _print(s) s = \"\" end end _print(s)");
        Line("_print(dump(t))");
        // The two values printed are 3, found at the bottom of the nested lists, and "two", the
        // second value of m(2) under the computed key "x1".
        if (m_random.Chance(30)) Line("local u = {{1, {2, {3}}}, {k = {}}, [\"x\" .. 1] = {m(2)}} out(u[1][2][2][1], u.x1[2])");
    });
}

// Writes the function only; the caller writes the call of big. constants must be at least 1, as
// the return line reads the last name: with 300 strings names[300] is "c299".
void Generator::ManyConstants(int constants, int operands) {
    // Constants enter the function's table in the order of first use: a constructor of distinct strings
    // fills the table, then statements use new constants directly as operands (RK), past index 250.
    Open("local function big(x)");
    std::string items;
    for (int i = 0; i < constants; ++i) {
        if (i) items += ", ";
        if (i % 10 == 9) items += "\n    ";
        items += "\"c" + std::to_string(i) + "\"";
    }
    Line("local names = {" + items + "}");
    Line("local t = {}");
    for (int i = 0; i < operands; ++i) {
        // Goes on counting where the strings end, so each statement brings constants not used
        // before: the first after 260 strings uses 260.5, 260.25, "g260" or the like.
        const int k = constants + i;
        switch (m_random.Range(0, 7)) {
        case 0: Line("x = x + " + NumberText(k + 0.5)); break;
        case 7:
            // A method whose name is a constant past 256: SETTABLE and SELF name it through an operand.
            Line("t.m" + std::to_string(k) + " = function(self, v) return v * 2 end x = x + t:m" + std::to_string(k) +
                 "(" + NumberText(k + 0.125) + ")");
            break;
        case 1: Line("x = " + NumberText(k + 0.25) + " - x"); break;
        case 2: Line("t.f" + std::to_string(k) + " = \"g" + std::to_string(k) + "\""); break;
        case 3: Line("if x == " + NumberText(k + 0.75) + " then x = 0 end"); break;
        case 4: Line("if x < " + NumberText(k * 3.0) + " then t.lt = (t.lt or 0) + 1 end"); break;
        case 5: Line("t[\"h" + std::to_string(k) + "\"] = x"); break;
        // A factor just above 1, such as 1.26 for 260, so that repeated products keep x from
        // growing fast.
        default: Line("x = x * " + NumberText(1 + k / 1000.0)); break;
        }
    }
    // t is shown through dump, which sorts it, because the statements drawn decide which fields it
    // has.
    Line("return x, names[1], names[" + Int(constants) + "], dump(t)");
    Close();
}

void Generator::ManyRegisters(int locals, int top, int loopVariables, int constants) {
    // A function `wide` with a list of `constants` distinct strings (one local), `locals` locals, then a call
    // whose last argument sits near register `top` (none when top is 0), then a generic loop of
    // `loopVariables` variables (none when 0).
    Open("local function wide(p)");
    if (constants > 0) {
        std::string items;
        for (int i = 0; i < constants; ++i) items += (i ? (i % 10 == 0 ? ",\n    " : ", ") : "") + std::string("\"c") + std::to_string(i) + "\"";
        Line("local names = {" + items + "}");
    }
    // Ten locals to a line, with values that tell them apart: r37 is p + 37. locals has to be at
    // least 1, because the lines below name r1 and the last one.
    for (int i = 1; i <= locals; i += 10) {
        std::string names, values;
        for (int j = i; j < i + 10 && j <= locals; ++j) {
            names += (j > i ? ", r" : "r") + std::to_string(j);
            values += (j > i ? ", " : "") + std::string("p + ") + std::to_string(j);
        }
        Line("local " + names + " = " + values);
    }
    const std::string last = "r" + std::to_string(locals);
    // This line and the next read and write the last local and the first, so that the highest
    // register of the locals is used as source and as target.
    Line(last + " = " + last + " + r1 * " + NumberLiteral());
    Line("r1 = " + last + " - r" + std::to_string(locals > 1 ? locals - 1 : 1));
    // A number and a string that the list does not contain, so both are new constants behind it.
    if (constants > 0) Line("r1 = r1 + " + NumberText(constants + 0.5) + " if p == \"g" + std::to_string(constants) + "\" then r1 = 0 end");
    const int used = locals + (constants > 0 ? 2 : 1);  // p, names and the locals
    std::string args;
    // The called function sits in register used and argument i in used + 1 + i. With 150 locals
    // and the list, used is 152, and a top of 248 gives 96 arguments, the last in register 248.
    // The factor 7 spreads them over the locals. A top below used + 1 gives none, and the sum
    // starts from 0.
    for (int i = 0; i + used + 1 <= top; ++i) args += (i ? ", r" : "r") + std::to_string(1 + (i * 7) % locals);
    if (loopVariables > 8) {
        // Lua 5.0's generic loop writes its iterator's results past its variables (up to twice their count
        // past the loop's base), beyond the frame its compiler sized: with many variables it relies on the
        // stack having room, and overruns it when the stack is just big enough for the frame. A function
        // with a large frame called from here makes the stack grow first.
        Line("local sum = grow_stack()");
    } else {
        Line("local sum = " + (args.empty() ? std::string("0") : "count_all(" + args + ")"));
    }
    if (loopVariables > 0) {
        std::string names;
        for (int i = 1; i <= loopVariables; ++i) names += (i > 1 ? ", w" : "w") + std::to_string(i);
        Open("for " + names + " in wide_iter, 3, 0 do");
        // wide_iter returns three values, so a variable beyond the third is nil and counts as 0.
        // Its turns give 1, 0, 0, then 2, 1, 2, then 3, 2, 4: with two variables the loop adds 1 +
        // 3 + 5 = 9, with more than three it adds 6.
        Line("sum = sum + w1 + (w" + std::to_string(loopVariables) + " or 0)");
        Close();
    }
    Line("return sum, r1, " + last + (constants > 0 ? ", names[" + Int(constants) + "]" : std::string()));
    Close();
}

void Generator::FullFrame() {
    // A function of exactly 249 registers (the most a 5.0 function has but one) whose constants reached
    // through operands pass 256: 5.1 reaches the last ones only through a register. They stand in B and C
    // operands of arithmetic, comparisons, table loads and stores and a method call, in statements (where
    // registers are free) and as the last argument of calls that fill the frame up to register 248, where
    // only the instruction's own destination, the register above the frame and the registers of locals
    // that are not read again are left; so do a multiple assignment of locals whose values fill the frame,
    // its last target a table store of two far constants, and a constructor at register 248.
    Section("full-frame", [&] {
        // p, t and x take registers 0 to 2 and the extra locals those from 3 on, so the first free
        // register is 3 + extra, which is 200 at most.
        const int extra = m_random.Range(0, 197);  // locals besides p, t and x: at most 200 in a 5.0 function
        const int base = 3 + extra;                // where a call statement puts its function
        // Constants 0-255 are reached through operands; 5.0 reaches 256-261 through operands too, which are
        // tail_of's name and these five.
        const std::string far[3] = {NumberText(m_random.Range(90001, 90999) + 0.5),
                                    NumberText(m_random.Range(91001, 91999) + 0.25),
                                    NumberText(m_random.Range(92001, 92999) + 0.75)};
        const std::string key = "fk" + std::to_string(m_random.Range(1, 99));
        const std::string method = "fm" + std::to_string(m_random.Range(1, 99));
        Open("local function full_frame(p, t)");
        Line("local x = p");
        // Sixteen statements with sixteen numbers each, 1000 to 1255: 256 distinct constants that
        // fill the indexes 0 to 255 before any other constant is named. Changing this count would
        // move the constants below off the boundary.
        for (int i = 0; i < 256; i += 16) {
            std::string sum = "x = x";
            for (int k = i; k < i + 16; ++k) sum += (m_random.Chance(50) ? " + " : " - ") + std::to_string(1000 + k);
            Line(sum);
        }
        // Every local that holds a number; t, a table, is left out, so any entry can stand in
        // arithmetic and in order comparisons.
        std::vector<std::string> numbers = {"p", "x"};
        for (int i = 1; i <= extra; i += 10) {
            std::string names, values;
            for (int j = i; j < i + 10 && j <= extra; ++j) {
                names += (j > i ? ", r" : "r") + std::to_string(j);
                values += (j > i ? ", " : "") + std::string(j % 2 ? "x" : "p");
                numbers.push_back("r" + std::to_string(j));
            }
            Line("local " + names + " = " + values);
        }
        // Operands drawn one at a time, in the order they are written (the order in which the operands of one
        // expression are evaluated is the compiler's choice).
        auto pick = [&] { return numbers[m_random.Next() % numbers.size()]; };
        auto constant = [&] { return m_random.Pick(far); };
        auto binary = [&](const std::string& left, const std::string& op, const std::string& right) {
            return left + op + right;
        };
        auto arith = [&] { return std::string(m_random.Pick({" + ", " - ", " * ", " / "})); };
        auto compare = [&] { return std::string(m_random.Pick({" == ", " ~= ", " < ", " <= ", " > ", " >= "})); };
        // Two far constants, or a far constant and a local, either way round.
        auto both = [&](const std::string& op) {
            const std::string left = constant();
            return binary(left, op, constant());
        };
        auto one = [&](const std::string& op) {
            const std::string local = pick(), value = constant();
            return m_random.Chance(50) ? binary(local, op, value) : binary(value, op, local);
        };
        // A call whose last argument ends at register 248 after the other arguments given.
        auto call = [&](const std::string& last, int width) {
            std::string args;
            const int offset = m_random.Range(0, 6);
            // The function is in register base, and the last argument takes the width registers
            // that end at 248. With base 103 and width 1 there are 144 arguments before it, in
            // registers 104 to 247. width must not exceed 248 - base.
            for (int k = 0; k < 248 - base - width; ++k) args += numbers[(k * 7 + offset) % numbers.size()] + ", ";
            Line("tail_of(" + args + last + ")");
        };
        for (int statement = m_random.Range(2, 5); statement > 0; --statement) {
            // The draws 6 to 10, and 5 when there are too few locals, end in the call that fills
            // the frame, so that is the commonest statement.
            switch (m_random.Range(0, 10)) {
            case 0: {
                const std::string index = constant();
                Line("t[" + index + "] = " + constant());
                break;
            }
            case 1: Line("t." + key + " = " + one(arith())); break;
            case 2: Line("x = " + both(arith()) + " + x"); break;
            case 3: Line("if " + both(compare()) + " then x = x - p end"); break;
            case 4: Line("if " + one(compare()) + " then x = x + p end"); break;
            case 5:
                // A multiple assignment of locals whose values fill the frame up to register 248, the last a
                // table store of far constants: the store comes first, where the locals are not read again
                // before the assignment writes them.
                if (static_cast<int>(numbers.size()) >= 249 - base) {
                    std::vector<std::string> targets = numbers;
                    // A shuffle, of which the first part is kept, gives targets that are all
                    // different. Naming one local twice would leave its value to the order of the
                    // assignments, which Lua does not define.
                    for (size_t k = targets.size(); k > 1; --k) std::swap(targets[k - 1], targets[m_random.Next() % k]);
                    targets.resize(249 - base);
                    std::string left, right;
                    for (const std::string& target : targets) {
                        left += target + ", ";
                        right += pick() + ", ";
                    }
                    const std::string index = constant();
                    Line(left + "t[" + index + "] = " + right + constant());
                    break;
                }
                [[fallthrough]];
            default: {
                // A call whose last argument ends at register 248; width: the registers that argument takes.
                std::string last;
                int width = 1;
                switch (m_random.Range(0, 8)) {
                case 0: last = both(arith()); break;
                case 1: last = both(compare()); break;
                case 2: last = one(arith()); break;
                case 3: last = one(compare()); break;
                case 4: last = "t." + key; break;
                case 5:
                    last = "t:" + method + "()";  // SELF at 247 writes the method's object into 248
                    width = 2;
                    break;
                case 6:
                    // A concatenation needs its operands in neighbouring registers, so width
                    // operands take width registers. With base 200 at most 48 fit, and then no
                    // argument stands before it. The last operand is arithmetic, worked out when
                    // the registers below it are already taken.
                    width = m_random.Range(2, std::min(49, 248 - base));
                    for (int k = 1; k < width; ++k) last += pick() + " .. ";
                    last += "(" + one(arith()) + ")";
                    break;
                case 7: {
                    const std::string inner = "(" + one(arith()) + ")", op = arith();
                    last = binary(inner, op, constant());
                    break;
                }
                default: last = "not (" + both(compare()) + ")"; break;
                }
                call(last, width);
                break;
            }
            }
        }
        // Last, where every local but x and t is no longer read: a constructor at register 248 storing far
        // constants (under a far key, and under the key's name), or a far number and the key's name as a
        // string in arithmetic, whose error names no local.
        const int end = m_random.Range(0, 4);
        if (end < 2) {
            const std::string index = constant(), value = constant();
            const std::string named = m_random.Chance(50) ? ", " + key + " = " + constant() : "";
            call("{[" + index + "] = " + value + named + "}", 1);
        } else if (end == 2) {
            const std::string value = constant(), text = "\"" + key + "\"";
            // The key's name, such as "fk12", does not convert to a number, so this statement
            // raises an error, which ends the function and, through run, the section. No statement
            // drawn above could run after it.
            call(m_random.Chance(50) ? binary(value, arith(), text) : binary(text, arith(), value), 1);
        }
        Line("return x, t." + key);
        Close();
        Line("local t = {" + key + " = " + Int(m_random.Range(1, 50)) + "}");
        Line("t." + method + " = function(self) return self." + key + " * 2 end");
        Line("out(full_frame(" + Int(m_random.Range(-50, 50)) + ", t))");
    });
}

void Generator::Metatables() {
    Section("metatables", [&] {
        Line("local V = {}");
        Line("V.__index = V");
        Line("local function new(x) return setmetatable({x = x}, V) end");
        Line("local function val(a) if _type(a) == \"table\" then return a.x end return a end");
        Line("local function str(a) if _type(a) == \"table\" then return \"V\" .. _tostring(a.x) end return _tostring(a) end");
        Line("function V.get(self) return self.x end");
        // A metamethod and the calls that exercise it, kept together so that both are written or
        // neither.
        struct Meta {
            const char* definition;
            const char* use;
        };
        static const Meta kMeta[] = {
            {"V.__add = function(a, b) return new(val(a) + val(b)) end", "out(val(a + b), val(a + 2), val(3 + b))"},
            {"V.__sub = function(a, b) return val(a) - val(b) end", "out(a - b, 10 - a)"},
            {"V.__mul = function(a, b) return val(a) * val(b) end", "out(a * b, a * 3)"},
            {"V.__div = function(a, b) return val(a) / val(b) end", "out(a / b)"},
            {"V.__pow = function(a, b) return \"pow\" .. str(a) .. str(b) end", "out(a ^ 2, 2 ^ b)"},
            {"V.__unm = function(a) return new(-val(a)) end", "out(val(-a))"},
            {"V.__eq = function(a, b) return val(a) == val(b) end", "out(a == b, a == new(val(a)), a ~= b, a == 1)"},
            {"V.__lt = function(a, b) return val(a) < val(b) end", "out(a < b, b < a, a > b)"},
            {"V.__le = function(a, b) return val(a) <= val(b) end", "out(a <= b, a >= b)"},
            {"V.__concat = function(a, b) return \"cat(\" .. str(a) .. \",\" .. str(b) .. \")\" end",
             "out(a .. b, a .. \"s\", 1 .. b, \"x\" .. a .. \"y\")"},
            {"V.__call = function(self, y, z) return val(self) + (y or 0), z end", "out(a(1), a(2, \"z\"), b())"},
            {"V.__tostring = function(a) return \"V(\" .. _tostring(a.x) .. \")\" end", "out(tostring(a), tostring(b))"},
            {"V.__newindex = function(t, k, v) rawset(t, k, \"set:\" .. _tostring(v)) end",
             "a.y = 5 out(rawget(a, \"y\"), a.y)"},
        };
        // All chosen definitions are written before the first use, so each use runs with the whole
        // set in place. Each use gets a try of its own: one that fails prints its error, and the
        // others still run.
        std::vector<const Meta*> chosen;
        for (const Meta& meta : kMeta)
            if (m_random.Chance(55)) chosen.push_back(&meta);
        for (const Meta* meta : chosen) Line(meta->definition);
        Line("local a, b = new(" + NumberLiteral() + "), new(" + NumberLiteral() + ")");
        for (const Meta* meta : chosen) Line("try(function() " + std::string(meta->use) + " end)");
        if (m_random.Chance(40)) {
            const std::string op = m_random.Pick({"a + 1", "-a", "a < 1", "a .. 1", "a()", "a % 2"});
            // 5.0 has no % operator, and one line that does not parse would keep the whole program
            // from loading, so that draw writes nothing. Whether one of the others fails depends
            // on the metamethods chosen above.
            if (op != "a % 2") Line("try(function() local c = setmetatable({}, {}) return " + op + " end)");
        }
        Line("out(a:get(), rawequal(a, b), rawequal(a, a), getmetatable(a) == V)");
        // __index as a function and as a chain of tables.
        Line("local base = {greet = function(self) return \"hi \" .. self.name end, level = 1}");
        Line("local mid = setmetatable({level = 2}, {__index = base})");
        Line("local obj = setmetatable({name = \"o\"}, {__index = mid})");
        // greet is found two tables away and level in the nearer one: the line shows "hi o", 2,
        // nil and nil, the last because rawget does not follow __index.
        Line("out(obj:greet(), obj.level, obj.none, rawget(obj, \"level\"))");
        Line("local calc = setmetatable({}, {__index = function(t, k) return k .. \"!\" end})");
        // The function makes up a value for each missing key, "x!" and "1!", and stores nothing,
        // so the rawget gives nil.
        Line("out(calc.x, calc[1], rawget(calc, \"x\"))");
        if (m_random.Chance(50)) {
            Line("local locked = setmetatable({}, {__metatable = \"locked\"})");
            Line("out(getmetatable(locked)) try(function() return setmetatable(locked, {}) end)");
        }
        if (m_random.Chance(40)) {
            Line("local store = {}");
            Line("local proxy = setmetatable({}, {__index = store, __newindex = store})");
            // Both writes land in store, because proxy itself has neither key: the rawget gives
            // nil, while reading proxy.a gives 1 by way of __index.
            Line("proxy.a = 1 proxy[2] = \"two\" out(rawget(proxy, \"a\"), proxy.a, store[2])");
        }
    });
}

void Generator::Errors() {
    Section("errors", [&] {
        static const char* const kSnippets[] = {
            "error(\"plain\")",
            "error(\"no position\", 0)",
            "local function inner() error(\"caller's line\", 2) end inner()",
            "error({code = 42})",
            "error(42)",
            "error(nil)",
            "error()",
            "local t = nil return t.field",
            "local t = {} return t.a.b",
            "return undefined_global_fn()",
            "local s = \"x\" return s()",
            "return 1 < \"2\"",
            "return {} < {}",
            "return {} .. \"x\"",
            "local n return n + 1",
            "local t = {} return t.x + 1",
            "return -{}",
            "return #nothing",
            "assert(false)",
            "assert(nil, \"assert message\")",
            "return assert(1, 2, 3)",
            "return assert(\"v\")",
            "local ok, e = pcall(error, \"inner\") error(e, 0)",
            "local ok, e = pcall(error, {1}) return ok, e[1]",
            "return pcall(pcall, error, \"x\")",
            "return select_fn(1)",
            "local t = setmetatable({}, {__index = function(t, k) error(\"index \" .. k) end}) return t.key",
            "local t = setmetatable({}, {__add = function() error(\"no add\", 0) end}) return t + 1",
            "return xpcall(function() error(\"xp\") end, function(e) return \"handled: \" .. msg(e) end)",
            "return xpcall(function() return 1, 2 end, function(e) return e end)",
            "return tostring(nil) .. nil",
            "local a = {} a.b.c = 1",
            "string.rep()",
            "return string.sub()",
            "return (\"x\"):upper()",
            "return coroutine.resume(42)",
            "return setmetatable(1, {})",
            "return unpack(nil)",
            "local t = {} t[nil] = 1",
            "return tonumber(\"z\", 36), tonumber(\"10\", 2), tonumber(\"\")",
            "return type()",
        };
        for (int i = m_random.Range(3, 8); i > 0; --i) {
            const std::string snippet = m_random.Pick(kSnippets);
            // The program is loaded as one chunk, so a snippet that does not parse could not be
            // caught by try: nothing of the program would run. The draw is used up all the same,
            // so a program may have fewer snippets than the loop counts.
            if (snippet == "return #nothing") continue;  // not 5.0 syntax
            // Each snippet is the body of its own function, so its locals and its return stay
            // inside, and try prints either the results with their count or the error.
            Line("try(function() " + snippet + " end)");
        }
        Line("local depth = 0");
        // Each level catches the error from below and raises a longer one, with level 0, which
        // adds no position. nest(2) ends with "bottom<1<2" and leaves depth at 3.
        Line("local function nest(n) depth = depth + 1 if n == 0 then error(\"bottom\", 0) end "
             "local ok, e = pcall(nest, n - 1) error(e .. \"<\" .. n, 0) end");
        Line("try(nest, " + Int(m_random.Range(0, 6)) + ") out(depth)");
    });
}

void Generator::Coroutines() {
    Section("coroutines", [&] {
        Line("local co = coroutine.create(function(a, b)");
        Line("  out(\"start\", a, b)");
        Line("  local c, d = coroutine.yield(a + b, a - b)");
        Line("  out(\"got\", c, d)");
        Line("  local e = coroutine.yield()");
        Line("  if e == \"fail\" then error(\"failed inside\") end");
        Line("  return \"done\", e");
        Line("end)");
        Line("out(coroutine.status(co))");
        Line("out(coroutine.resume(co, " + Int(m_random.Range(0, 9)) + ", " + Int(m_random.Range(0, 9)) + "))");
        Line("out(coroutine.status(co))");
        Line("out(coroutine.resume(co, \"x\", " + NumberLiteral() + "))");
        // pack keeps the count of results, so a nil at the end still shows: for nil the results
        // are true, "done" and nil, with r.n = 3. For "fail" they are false and the message, with
        // r.n = 2, and msg evens out its quotes.
        Line(std::string("local r = pack(coroutine.resume(co, ") + m_random.Pick({"\"fail\"", "\"ok\"", "nil"}) +
             ")) out(r[1], r.n, r[2] and msg(r[2]), r[3])");
        // By now the coroutine has returned or failed, so this resume has to be refused with false
        // and a message.
        Line("out(coroutine.status(co), coroutine.resume(co))");
        const int n = m_random.Range(0, 6);
        Line("local gen = coroutine.wrap(function(n) for i = 1, n do coroutine.yield(i, i * i) end return \"end\" end)");
        Line("out(gen(" + Int(n) + "))");
        // The first call has already given one value, so for n = 3 the three calls here give 2 and
        // 4, 3 and 9, and "end". For n = 0 the first call gave "end" and none follows: calling a
        // finished wrap raises an error.
        for (int i = 0; i < n && i < 4; ++i) Line("out(gen())");
        Line("local function producer() local k = 0 while true do k = k + 1 coroutine.yield(k) end end");
        Line("local p = coroutine.create(producer)");
        // The producer never returns, so any number of resumes is fine, and it is simply left
        // suspended.
        Line("for i = 1, " + Int(m_random.Range(1, 5)) + " do local ok, v = coroutine.resume(p) out(ok, v) end");
        // The yield is itself a tail call at the end of tail calls. What the second resume passes
        // in becomes deep's result, so that resume gives true, "back" and "resumed".
        Line("local function deep(d) if d == 0 then return coroutine.yield(\"deep\") end return deep(d - 1) end");
        Line("local dc = coroutine.create(function() return \"back\", deep(" + Int(m_random.Range(0, 20)) + ") end)");
        Line("out(coroutine.resume(dc)) out(coroutine.resume(dc, \"resumed\")) out(coroutine.status(dc))");
        if (m_random.Chance(40)) Line("local w = coroutine.wrap(function() error(\"wrapped\") end) try(w)");
        // 5.0 cannot yield across pcall, a C function: the yield fails inside it, pcall returns
        // false and a message, and the coroutine ends in its first resume. The second one then
        // finds it dead.
        if (m_random.Chance(30))
            Line("local y = coroutine.create(function() return pcall(coroutine.yield, 1) end) out(coroutine.resume(y)) "
                 "out(coroutine.resume(y, 2))");
        // One coroutine resumes another and then yields itself; inner has to be still suspended
        // when outer goes on.
        if (m_random.Chance(30))
            Line("local inner = coroutine.create(function() coroutine.yield(\"in\") end) "
                 "local outer = coroutine.create(function() out(coroutine.resume(inner)) coroutine.yield(\"out\") "
                 "out(coroutine.status(inner)) end) out(coroutine.resume(outer)) out(coroutine.resume(outer))");
    });
}

void Generator::Strings() {
    Section("strings", [&] {
        static const char* const kSubjects[] = {"hello world", "  trim me  ", "a,b,,c", "key = value; k2 = v2",
                                                "The Quick Brown fox 123", "x", "", "aaa", "2024-12-13",
                                                "(nested (parens))", "tab\tsep\tline", "%d%s", "abcabc"};
        static const char* const kPatterns[] = {"o", "%a+", "(%d+)", "^%s*(.-)%s*$", "[%w_]+", "(%a)(%d)", "%p",
                                                ".-", "()(a)", "[^,]+", "%bxy", "%b()", "^a", "c$", "(%w+)%s*=%s*(%w+)",
                                                "%u", "[aeiou]", "a*", "a-b", "%s", "(a)(b)(c)", "%.", "[%a%d]+",
                                                "%x+", "()", "(h)(e)"};
        static const char* const kReplacements[] = {"\"<%1>\"", "\"[%1|%2]\"", "\"%%\"", "\"-\"", "\"\"", "\"%1%1\""};
        static const char* const kFormats[] = {
            "\"%d\", 42",          "\"%5d|%-5d|\", 7, 8",     "\"%.3f\", 3.14159",  "\"%g\", 1e20",
            "\"%e\", 12345.678",   "\"%s=%s\", \"k\", 12",    "\"%10s|\", \"right\"", "\"%-10s|\", \"left\"",
            "\"%x %X %o\", 255, 255, 8", "\"%c%c%c\", 76, 117, 97", "\"%q\", \"quote \\\" and \\\\ and \\n\"",
            "\"%5.2s|\", \"abc\"", "\"%%\"",                "\"%i\", -17",         "\"%u\", 3000000000",
            "\"%.0f\", 0.5",       "\"%.14g\", 0.1",        "\"%+d\", 5",          "\"%05.1f\", -2.5",
            "\"%s\", 1e100",       "\"[%s]\", \"\"",        "\"%d\", 3.99",        "\"%d\", -3.99"};
        // Subject, pattern and call are drawn independently, so many calls find nothing or fail.
        // Those that can fail go through try, which prints the message in place of the results.
        for (int i = m_random.Range(4, 10); i > 0; --i) {
            const std::string subject = Quote(m_random.Pick(kSubjects));
            const std::string pattern = Quote(m_random.Pick(kPatterns));
            switch (m_random.Range(0, 11)) {
            case 0: Line("try(string.find, " + subject + ", " + pattern + ")"); break;
            case 1:
                Line("try(string.find, " + subject + ", " + pattern + ", " + Int(m_random.Range(-5, 12)) + ")");
                break;
            case 2: Line("try(string.find, " + subject + ", " + pattern + ", 1, true)"); break;
            case 3: {
                // "%1" with no capture in the pattern is one of the known differences: not here.
                std::string replacement = m_random.Pick(kReplacements);
                // The replacement used instead holds an escaped percent sign, so it still tests an
                // escape but refers to no capture.
                if (Captures(pattern) == 0 && replacement.find("%1") != std::string::npos)
                    replacement = "\"<%%>\"";
                Line("try(string.gsub, " + subject + ", " + pattern + ", " + replacement +
                     (m_random.Chance(30) ? ", " + Int(m_random.Range(0, 3)) : "") + ")");
                break;
            }
            case 4:
                // The function gets the captures, or the whole match when the pattern has none; b
                // is then nil, which is why one of the bodies gives it a default.
                Line("try(string.gsub, " + subject + ", " + pattern + ", function(a, b) return " +
                     m_random.Pick({"string.upper(a)", "nil", "false", "a .. (b or \"\")", "string.len(a)"}) + " end)");
                break;
            case 5:
                // gfind is 5.0's name for the iterator over matches. b goes through show because
                // it is nil for a pattern with fewer than two captures, and a nil cannot be
                // concatenated.
                Line("try(function() local s = \"\" for a, b in string.gfind(" + subject + ", " + pattern +
                     ") do s = s .. \"<\" .. a .. \",\" .. show(b) .. \">\" end return s end)");
                break;
            case 6: Line(std::string("try(string.format, ") + m_random.Pick(kFormats) + ")"); break;
            case 7:
                Line("out(string.len(" + subject + "), string.sub(" + subject + ", " + Int(m_random.Range(-8, 8)) +
                     ", " + Int(m_random.Range(-8, 12)) + "), string.sub(" + subject + ", " + Int(m_random.Range(-3, 5)) +
                     "))");
                break;
            case 8:
                Line("out(string.upper(" + subject + "), string.lower(" + subject + "), string.rep(" + subject + ", " +
                     Int(m_random.Range(0, 3)) + "))");
                break;
            case 9:
                Line("out(string.byte(" + subject + "), string.byte(" + subject + ", " + Int(m_random.Range(-3, 5)) +
                     "), string.char(" + Int(m_random.Range(32, 126)) + ", " + Int(m_random.Range(32, 126)) + "))");
                break;
            // The second code may go past 255, which is no byte, so this call can fail and stands
            // in a try.
            case 10: Line("try(string.char, " + Int(m_random.Range(0, 255)) + ", " + Int(m_random.Range(0, 300)) + ")"); break;
            default: Line("out(tostring(" + NumberLiteral() + "), tonumber(" + subject + "), " + subject + " .. 1)"); break;
            }
        }
    });
}

// Random statements nested in every kind of block, for the jumps between them: conditions of any shape,
// loops ended by their condition or by break, locals going out of scope, closures over them. Every loop
// runs a few times at most.
void Generator::Block(Scope& scope, int depth, bool inLoop) {
    // From depth 3 on only the first three kinds are drawn, which nest nothing, and at most two of
    // them: that ends the recursion. The caller has to have written table_n and fs, which the
    // closures below name, and the scope needs at least one number.
    const int statements = m_random.Range(1, depth > 2 ? 2 : 4);
    for (int n = 0; n < statements; ++n) {
        const int kind = depth > 2 ? m_random.Range(0, 2) : m_random.Range(0, 10);
        switch (kind) {
        case 0: Line("out(" + Num(scope, 2) + ", " + Any(scope, 1) + ")"); break;
        // Only the scope's numbers are assigned, never its counters, so a nested statement cannot
        // disturb a loop around it.
        case 1: Line(scope.numbers[m_random.Next() % scope.numbers.size()] + " = " + Num(scope, 2)); break;
        case 2:
            // A break is legal only inside a loop, which inLoop tells, and in 5.0 only as the last
            // statement of its block. The if around it gives it such a block wherever it stands.
            if (inLoop) Line("if " + Bool(scope, 2) + " then break end");
            else Line("out(" + Bool(scope, 3) + ")");
            break;
        case 3:
            Open("if " + Bool(scope, 2) + " then");
            Block(scope, depth + 1, inLoop);
            if (m_random.Chance(40)) {
                // Ends the first branch's indentation with the elseif; the next line raises it
                // again for the second branch. The branches use the same scope, since what they
                // declare is not added to it.
                Close("elseif " + Bool(scope, 2) + " then");
                ++m_indent;
                Block(scope, depth + 1, inLoop);
            }
            if (m_random.Chance(50)) {
                Close("else");
                ++m_indent;
                Block(scope, depth + 1, inLoop);
            }
            Close();
            break;
        case 4: {
            // This counter is not put in the scope, so no nested statement can assign it. It grows
            // by one in each turn, before the body, which bounds the loop whatever the body does;
            // an extra condition can only end it sooner.
            const std::string k = Name("k");
            Line("local " + k + " = 0");
            Open("while " + k + " < " + Int(m_random.Range(0, 3)) + (m_random.Chance(30) ? " and " + Bool(scope, 1) : "") + " do");
            Line(k + " = " + k + " + 1");
            Block(scope, depth + 1, true);
            Close();
            break;
        }
        case 5: {
            const std::string i = Name("i");
            Open("for " + i + " = " + Int(m_random.Range(-1, 2)) + ", " + Int(m_random.Range(0, 3)) + " do");
            // A copy, so the loop's variable is listed for the nested block only, and as a
            // counter, which may be read but not assigned. Bounds such as 2 and 0 give a loop
            // without turns.
            Scope inner = scope;
            inner.counters.push_back(i);
            Block(inner, depth + 1, true);
            Close();
            break;
        }
        case 6: {
            const std::string v = Name("v");
            Open("for _, " + v + " in ipairs({" + NumberLiteral() + ", " + NumberLiteral() + "}) do");
            Scope inner = scope;
            inner.counters.push_back(v);
            Block(inner, depth + 1, true);
            Close();
            break;
        }
        case 7: {
            // Declared outside the loop, so the condition after until sees it, which it would not
            // for a local of the body in 5.0.
            const std::string k = Name("k");
            Line("local " + k + " = 0");
            Open("repeat");
            Line(k + " = " + k + " + 1");
            Block(scope, depth + 1, true);
            Close("until " + k + " >= " + Int(m_random.Range(1, 3)) + (m_random.Chance(30) ? " or " + Bool(scope, 1) : ""));
            break;
        }
        case 8: {
            const std::string x = Name("x");
            Open("do");
            Line("local " + x + " = " + Num(scope, 1));
            // Written before x is handed to the nested block as a number that it may assign, so a
            // change made there after the closure exists has to show when the closure is called at
            // the section's end.
            Line("fs[table_n(fs) + 1] = function() " + x + " = " + x + " + 1 return " + x + " end");
            Scope inner = scope;
            inner.numbers.push_back(x);
            // inLoop is passed on as it is: a break inside a do block leaves the loop around it,
            // and the local that the closure holds goes out of scope on the way.
            Block(inner, depth + 1, inLoop);
            Close();
            break;
        }
        case 9: {
            const std::string b = Name("b");
            Line("local " + b + " = " + Bool(scope, 2) + " out(" + b + ")");
            break;
        }
        default: Line("out(" + Any(scope, 2) + " or " + Num(scope, 1) + ")"); break;
        }
    }
}

void Generator::ConstantBlocks() {
    // Random blocks in a function whose constant table is already past 256: their literals become operands
    // the translation must reach through a register.
    Section("constants-blocks", [&] {
        Open("local function big(p)");
        // With 240 strings the 256th constant is found among the blocks' own literals, if they
        // have enough; with 300 it lies within the list.
        const int constants = m_random.Range(240, 300);
        std::string items;
        for (int i = 0; i < constants; ++i) items += (i ? (i % 10 == 0 ? ",\n    " : ", ") : "") + ("\"k" + std::to_string(i) + "\"");
        Line("local names = {" + items + "}");
        Line("local function table_n(t) local n = 0 while t[n + 1] ~= nil do n = n + 1 end return n end");
        Line("local fs = {}");
        Scope scope = Locals();
        // Listed as a counter, so the blocks read the parameter but do not assign it.
        scope.counters.push_back("p");
        Block(scope, 0, false);
        Line("for q = 1, table_n(fs) do out(fs[q]()) end");
        Line("return names[" + Int(constants) + "], " + scope.numbers[0]);
        Close();
        Line("out(big(" + NumberLiteral() + "))");
    });
}

void Generator::Blocks() {
    Section("blocks", [&] {
        Line("local function table_n(t) local n = 0 while t[n + 1] ~= nil do n = n + 1 end return n end");
        // Both helpers come before Block, whose closures go into fs, and the calls come after it,
        // when the locals that the closures hold are out of scope.
        Line("local fs = {}");
        Scope scope = Locals();
        Block(scope, 0, false);
        Line("for q = 1, table_n(fs) do out(fs[q]()) end");
    });
}

void Generator::Control() {
    Section("control", [&] {
        Scope scope = Locals();
        Line("local w = 0");
        // At most six turns: the first two branches let w go on, and the else branch ends the loop
        // once w is past 3.
        Open("while w < " + Int(m_random.Range(0, 6)) + " do");
        Line("w = w + 1");
        Open("if " + Bool(scope, 2) + " then");
        Line("out(\"then\", w)");
        Close("elseif w == 2 then");
        ++m_indent;
        Line("out(\"elseif\", w)");
        Close("else");
        ++m_indent;
        Line("if w > 3 then break end");
        Close();
        Close();
        // The body runs once before the first test: a limit of -2 gives c = 2, a limit of 5 gives
        // 6.
        Line("local c = 0 repeat c = c + 2 until c >= " + Int(m_random.Range(-2, 7)) + " out(w, c)");
        // Three names for two values, so z is nil; the next line swaps x and y and leaves z nil
        // again.
        Line("local x, y, z = " + Num(scope, 1) + ", " + Str(scope, 1));
        Line("x, y, z = y, x out(x, y, z)");
        // The index in t[i] is taken before i changes: t[1] becomes 20 and i becomes 2, so the
        // line shows 2, 20 and nil.
        Line("local t = {} local i = 1 i, t[i] = i + 1, 20 out(i, t[1], t[2])");
        Line("do local x = \"shadow\" out(x) end out(x)");
        Line("local g = " + Any(scope, 2) + " out(g, not g, g and 1 or 2)");
        // The name comes from the seed's last three digits: seed 123456 writes global_456. It is
        // never cleared, and a second section of this kind in the program assigns it again.
        Line("global_" + std::to_string(m_seed % 1000) + " = " + Num(scope, 1) + " out(global_" +
             std::to_string(m_seed % 1000) + ")");
    });
}

// Each of the differences that the player had with Lua 5.0 when this test was written, in the shape that
// showed it; the section's kind names it.
void Generator::Known() {
    // Each kind written here also stands in kLUA50KnownSections, in the order of the cases, so a
    // new case needs its name there and a wider range here.
    switch (m_random.Range(0, 11)) {
    case 0:
        Section("known-type-in-generic-for", [&] {
            // The global type is replaced by one that counts its calls, to show whether a loop
            // reaches it, and is put back before anything is printed. The prelude's helpers keep
            // their own local copies and are not counted.
            Line("local real, calls = type, 0");
            Line("type = function(v) calls = calls + 1 return real(v) end");
            Line("local n = 0 for i, v in ipairs({1, 2}) do n = n + v end for k, v in pairs({a = 1}) do n = n + v end");
            Line("type = real out(n, calls)");
            Line("local f = function() local s = 0 for i, v in ipairs({3, 4}) do s = s + v end return s end");
            // The function's globals are reduced to ipairs alone, so it gives 3 + 4 = 7 only if
            // its loop needs no other global.
            Line("setfenv(f, {ipairs = ipairs}) try(f)");
        });
        break;
    case 1:
        Section("known-registers-and-constants", [&] {
            // Enough strings to pass index 256, and a call whose last argument stands in register
            // 248, in one function.
            ManyRegisters(m_random.Range(150, 195), 248, 0, m_random.Range(257, 300));
            Line("out(wide(1))");
        });
        break;
    case 2:
        Section("known-loop-variables-after-locals", [&] {
            const int locals = m_random.Range(140, 145);
            // 140 locals leave 56 loop variables and 145 leave 51, so ManyRegisters writes its
            // call of grow_stack. There is no list of strings and no wide call.
            ManyRegisters(locals, 0, 196 - locals, 0);
            Line("out(wide(2))");
        });
        break;
    case 3:
        Section("known-unm-arguments", [&] {
            // b's type, not b: shown, the operand would take a number, and every table, function or
            // coroutine that later sections show would be numbered differently.
            Line("local mt = {__unm = function(a, b) return _type(b) end}");
            Line("out(-setmetatable({}, mt))");
        });
        break;
    case 4: Section("known-format-q-cr", [&] { Line("out(string.format(\"%q\", \"a\\rb\"))"); }); break;
    case 5:
        Section("known-gsub-capture-without-captures", [&] {
            Line("try(string.gsub, \"hello\", \"l+\", \"<%1>\")");
        });
        break;
    case 6:
        Section("known-fenv-field", [&] {
            Line("local f = function() return 1 end");
            Line("setfenv(f, setmetatable({}, {__fenv = \"protected\"}))");
            Line("out(getfenv(f)) try(setfenv, f, {})");
        });
        break;
    case 7: Section("known-setfenv-result", [&] { Line("out(setfenv(function() end, {}))"); }); break;
    case 8:
        // The second argument would be a first index for the unpack of 5.1; that of 5.0 takes a
        // table only.
        Section("known-unpack-start", [&] { Line("out(_unpack({1, 2, 3}, 2))"); });
        break;
    case 9:
        Section("known-unpack-n", [&] {
            Line("out(_unpack({7, 8, 9, n = \"2\"})) out(_unpack({7, 8, 9, n = -1}))");
        });
        break;
    case 10:
        Section("known-pairs-global-next", [&] {
            Line("local real = next");
            Line("next = function(t, k) return real(t, k) end");
            // Shows whether pairs hands out the global next of the moment or a function of its
            // own. next is put back on the same line, as the sections after this one share it.
            Line("out(pairs({}) == next) next = real");
        });
        break;
    default: Section("known-collectgarbage-result", [&] { Line("out(collectgarbage())"); }); break;
    }
}

std::string Generator::Program() {
    m_out = "-- a generated Lua 5.0 program, seed " + std::to_string(m_seed) + "\n";
    m_out += kPrelude;
    // Helpers the wide sections call, as globals: a wide function has no register to spare for upvalues.
    Line("function count_all(...) local s = 0 for i = 1, arg.n do s = s + arg[i] end return s end");
    Line("function wide_iter(s, c) if c >= s then return nil end return c + 1, c, c * 2 end");
    // Prints the count and the last two arguments only, which is enough to see that the end of a
    // full frame arrived.
    Line("function tail_of(...) out(arg.n, arg[arg.n - 1], arg[arg.n]) end");
    // The remainder by way of the whole part of the quotient: 30 / 25 = 1.2, formatted as "1",
    // leaves 5, and 50 leaves 0. Constructor uses it to start a new line after every 25 places.
    Line("function math_mod(a, b) return a - b * tonumber(string.format(\"%d\", a / b)) end");
    std::string locals;
    // The 190 locals give this function a large frame, and calling it is all that is needed of it.
    for (int i = 1; i <= 190; ++i) locals += (i > 1 ? ", g" : "g") + std::to_string(i);
    Line("function grow_stack() local " + locals + " return 0 end");
    const int sections = m_random.Range(5, 10);
    for (int i = 0; i < sections; ++i) {
        // 19 draws for 18 kinds of section: the last one is shared by Known and Expressions, so a
        // section shows a known difference once in 38 draws on average.
        switch (m_random.Range(0, 18)) {
        case 0: Expressions(); break;
        case 1: NumericLoops(); break;
        case 2: GenericLoops(); break;
        case 3: Closures(); break;
        case 4: Varargs(); break;
        case 5: Results(); break;
        case 6: TailCalls(); break;
        case 7: Constructor(); break;
        case 8:
            Section("many-constants", [&] {
                ManyConstants(m_random.Range(230, 320), m_random.Range(4, 12));
                Line("out(big(" + NumberLiteral() + "))");
            });
            break;
        case 9:
            Section("many-registers", [&] {
                // Below the limits of the known faults: 246 registers at most, generic loops of a few variables.
                // At most 200 locals in a 5.0 function: p, names, the locals, sum, the loop's three and its variables.
                const int locals = m_random.Range(20, 190);
                // 190 locals leave 4 variables at most. The bound of 8 also keeps ManyRegisters on
                // the branch that writes the wide call, not on that of grow_stack.
                const int variables = std::min(m_random.Range(0, 8), 194 - locals);
                // The lowest values of top leave no room for an argument, in which case the sum
                // starts from 0; the highest stays below register 248, which Known and FullFrame
                // use.
                ManyRegisters(locals, m_random.Range(locals + 1, 240), variables,
                              m_random.Chance(40) ? m_random.Range(200, 300) : 0);
                Line("out(wide(" + Int(m_random.Range(0, 5)) + "))");
            });
            break;
        case 10: Metatables(); break;
        case 11: Errors(); break;
        case 12: Coroutines(); break;
        case 13: Strings(); break;
        case 14: Control(); break;
        case 15: Blocks(); break;
        case 16: ConstantBlocks(); break;
        case 17: FullFrame(); break;
        default:
            if (m_random.Chance(50)) Known();
            else Expressions();
            break;
        }
    }
    // Uses the prelude's local _print, so the line comes out whatever the sections did to the
    // globals. A trace without it belongs to a program that stopped early.
    Line("_print(\"== end\")");
    return m_out;
}

}  // namespace

// Each call has a Generator of its own, so no names, numbers or text carry over from one program
// to the next.
std::string GenerateLUA50Program(uint64_t seed) { return Generator(seed).Program(); }

// The kinds without the running number that Section puts before them: a trace shows "== 4
// known-unpack-n" for the entry "known-unpack-n".
const char* const kLUA50KnownSections[12] = {
    "known-type-in-generic-for",     "known-registers-and-constants", "known-loop-variables-after-locals",
    "known-unm-arguments",           "known-format-q-cr",             "known-gsub-capture-without-captures",
    "known-fenv-field",              "known-setfenv-result",          "known-unpack-start",
    "known-unpack-n",                "known-pairs-global-next",       "known-collectgarbage-result"};

}  // namespace TestSupport
