#include "EngineCore/HighLevel/AI/AIScriptHost.h"

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"
#include "EngineCore/HighLevel/AI/AIRunningStack.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"
#include "support/LogCapture.h"
#include "support/ScriptTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace EngineCore;
using TestSupport::Evaluate;

namespace {

AIModelInstance* FakeInstance(int& storage) { return reinterpret_cast<AIModelInstance*>(&storage); }

// Arguments as the engine hands them over: a number, a string, a handle, or a kind Lua gets as nil.
struct TestArgument {
    char kind;  // 'n' number, 's' string, 'h' object handle, 't' table (arrives as nil)
    double number;
    const char* text;
};

void PushTestArgument(AIScriptHost& host, lua_State* L, const void* arguments, uint32_t index) {
    const TestArgument& argument = static_cast<const TestArgument*>(arguments)[index];
    switch (argument.kind) {
    case 'n': lua_pushnumber(L, argument.number); break;
    case 's': lua_pushstring(L, argument.text); break;
    case 'h': ScriptArguments::PushHandle(L, host.CreateHandle(Handle::kObject, const_cast<char*>(argument.text))); break;
    default: lua_pushnil(L); break;
    }
}

// Every argument `ai.set` received in the last call, by Lua type name.
std::vector<std::string> g_setArguments;
int RecordSet(lua_State* L) {
    g_setArguments.clear();
    for (int i = 1; i <= lua_gettop(L); ++i) g_setArguments.push_back(lua_typename(L, lua_type(L, i)));
    return 0;
}

class AIScriptHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        before_ = Memory::GetAllocatedBytes();
        LUAMemoryWrapper::Init();
        host_ = new AIScriptHost();
        ASSERT_NE(host_->GetLuaState(), nullptr);
    }
    void TearDown() override {
        delete host_;
        for (uint32_t p = 0; p < LUAMemoryWrapper::kPoolCount; ++p) EXPECT_EQ(LUAMemoryWrapper::GetUsedCount(p), 0u);
        LUAMemoryWrapper::Shutdown();
        EXPECT_EQ(Memory::GetAllocatedBytes(), before_);
    }
    bool Call(const char* function, std::vector<TestArgument> arguments = {}, const Array<String>* path = nullptr,
              const char* model = nullptr) {
        return host_->CallFunctionWith(path, model, function, static_cast<uint8_t>(arguments.size()), PushTestArgument,
                                       arguments.data());
    }
    AIScriptHost* host_ = nullptr;
    uint32_t before_ = 0;
};

TEST_F(AIScriptHostTest, StateOffersTheBaseLibraryWithoutFileAccess) {
    const struct { const char* expression; const char* expected; } cases[] = {
        {"type(print)", "function"},
        {"type(pairs)", "function"},
        {"type(coroutine.create)", "function"},
        {"coroutine.resume(coroutine.create(function() return 1 end))", "true"},
        {"type(dofile)", "nil"},
        {"type(loadfile)", "nil"},
        {"type(load)", "function"},
        {"type(loadstring)", "function"},
        {"type(require)", "nil"},
        {"type(string)", "nil"},
        {"type(math)", "nil"},
        {"type(io)", "nil"},
        {"type(os)", "nil"},
        // Lua 5.1 additions that stay.
        {"type(select)", "function"},
        {"type(newproxy)", "function"},
        {"loadstring('return 6 * 7')()", "42"},
        {"load(coroutine.wrap(function() coroutine.yield('return ') coroutine.yield('8') end))()", "8"},
    };
    for (const auto& c : cases) EXPECT_EQ(Evaluate(*host_, c.expression), c.expected) << c.expression;
}

TEST_F(AIScriptHostTest, BaseLibraryBehavesAsLua50WhereScriptsRelyOnIt) {
    const struct { const char* expression; const char* expected; } cases[] = {
        {"select('#', assert(1, 2, 3))", "1"},
        {"select(2, pcall(assert, false, 'message'))", "message"},
        {"select(2, pcall(assert, nil))", "assertion failed!"},
        {"select(2, pcall(function() error() end))", "[string \"?\"]:1: bad argument #1 to 'error' (value expected)"},
        {"select(2, pcall(function() error('plain', 0) end))", "plain"},
        {"select(2, pcall(function() error(nil) end))", "nil"},
        {"select('#', collectgarbage(0))", "0"},
        {"select('#', collectgarbage())", "0"},
        {"select('#', collectgarbage('1'))", "0"},
        {"collectgarbage('count') > 0", "true"},
        // Lua 5.0's argument error, for all but 5.1's option names.
        {"select(2, pcall(collectgarbage, 'nonsense'))", "bad argument #1 to '?' (number expected, got string)"},
        {"select(2, pcall(function() collectgarbage(true) end))",
         "[string \"?\"]:1: bad argument #1 to 'collectgarbage' (number expected, got boolean)"},
        {"select(2, pcall(function() collectgarbage({}) end))",
         "[string \"?\"]:1: bad argument #1 to 'collectgarbage' (number expected, got table)"},
        {"select('#', collectgarbage('step'))", "1"},
        // A coroutine that resumed another is "suspended" to it, as in 5.0 (5.1 says "normal").
        {"(function() local a, b b = coroutine.create(function() return coroutine.status(a) end)"
         " a = coroutine.create(function() return select(2, coroutine.resume(b)) end)"
         " return select(2, coroutine.resume(a)) end)()", "suspended"},
        {"coroutine.status(coroutine.create(function() end))", "suspended"},
        {"(function() local co co = coroutine.create(function() return coroutine.status(co) end)"
         " return select(2, coroutine.resume(co)) end)()", "running"},
    };
    for (const auto& c : cases) EXPECT_EQ(Evaluate(*host_, c.expression), c.expected) << c.expression;
}

// coroutine.resume and the functions of coroutine.wrap, which resume through the script watchdog, answer as
// 5.1's own.
TEST_F(AIScriptHostTest, ResumesAnswerAsLua51s) {
    const struct { const char* expression; const char* expected; } cases[] = {
        {"select('#', coroutine.resume(coroutine.create(function(...) return ... end), 1, 2, 3))", "4"},
        {"(function() local co = coroutine.create(function() local a, b = coroutine.yield(1) return a + b end)"
         " coroutine.resume(co) return select(2, coroutine.resume(co, 2, 3)) end)()", "5"},
        {"(function() local co = coroutine.create(function() end) coroutine.resume(co)"
         " return select(2, coroutine.resume(co)) end)()", "cannot resume dead coroutine"},
        {"(function() local co co = coroutine.create(function() return select(2, coroutine.resume(co)) end)"
         " return select(2, coroutine.resume(co)) end)()", "cannot resume running coroutine"},
        {"(function() local a, b b = coroutine.create(function() return select(2, coroutine.resume(a)) end)"
         " a = coroutine.create(function() return select(2, coroutine.resume(b)) end)"
         " return select(2, coroutine.resume(a)) end)()", "cannot resume normal coroutine"},
        {"select(2, coroutine.resume(coroutine.create(function() error({}) end))) ~= nil", "true"},
        {"select(2, pcall(coroutine.resume, 1))", "bad argument #1 to '?' (coroutine expected)"},
        {"select(2, pcall(coroutine.wrap(function() error('x') end)))", "[string \"?\"]:1: x"},
        {"select(2, pcall(function() return coroutine.wrap(function() error('x', 0) end)() end))",
         "[string \"?\"]:1: x"},
        {"select(2, pcall(function() local f = coroutine.wrap(function() end) f() return f() end))",
         "[string \"?\"]:1: cannot resume dead coroutine"},
        {"select(2, pcall(coroutine.wrap(function() error({}) end))) ~= nil", "true"},
        // A coroutine that Lua refused to resume (past the limit of C calls, in the handler of an xpcall that
        // met it) lives on: it goes on later with its locals.
        {"(function() local co = coroutine.create(function() local t = {'kept'} coroutine.yield() return t[1] end)"
         " coroutine.resume(co) local refused"
         " local function nest() return xpcall(nest, function(e)"
         " refused = refused or select(2, coroutine.resume(co)) return e end) end"
         " nest() return refused .. ' / ' .. tostring(select(2, coroutine.resume(co))) end)()",
         "C stack overflow / kept"},
    };
    for (const auto& c : cases) EXPECT_EQ(Evaluate(*host_, c.expression), c.expected) << c.expression;
}

// newproxy hands scripts a front table for a proxy's metatable, through which its fields are read and written as
// on the metatable itself; raw access to the front sees none of them, and it has a protected metatable.
TEST_F(AIScriptHostTest, NewproxysMetatableIsReadAndWrittenThroughAFrontTable) {
    const std::string proxy = "local p = newproxy(true) local m = getmetatable(p) ";
    const struct { std::string expression; const char* expected; } cases[] = {
        {"(function() " + proxy + "m.__index = function(t, k) return k .. '!' end return p.x end)()", "x!"},
        {"(function() " + proxy + "m.__index = m m.x = 5 return p.x end)()", "5"},
        {"(function() " + proxy + "m.__tostring = function() return 'proxy' end return tostring(p) end)()", "proxy"},
        {"(function() " + proxy + "m.__len = function() return 7 end return #p end)()", "7"},
        {"(function() " + proxy + "m.__call = function(self, a) return a * 2 end return p(21) end)()", "42"},
        {"(function() " + proxy + "m.__eq = function() return true end return p == newproxy(p) end)()", "true"},
        {"(function() " + proxy + "return getmetatable(newproxy(p)) == m end)()", "true"},
        {"(function() " + proxy + "local f = function() end m.__gc = f return m.__gc == f end)()", "true"},
        {"(function() " + proxy + "m.__gc = function() end m.__gc = nil return m.__gc end)()", "nil"},
        {"(function() " + proxy + "m.__metatable = 'locked' return getmetatable(p) end)()", "locked"},
        {"(function() " + proxy + "m.__metatable = 'locked' m.__metatable = nil return getmetatable(p) == m end)()",
         "true"},
        {"(function() " + proxy + "m.x = 1 return m.x end)()", "1"},
        {"(function() " + proxy + "m.x = 1 return rawget(m, 'x') end)()", "nil"},
        {"(function() " + proxy + "m.x = 1 return next(m) end)()", "nil"},
        {"getmetatable(getmetatable(newproxy(true)))", "false"},
        {"select(2, pcall(setmetatable, getmetatable(newproxy(true)), {}))", "cannot change a protected metatable"},
        {"type(newproxy())", "userdata"},
        {"getmetatable(newproxy(false))", "nil"},
        {"select(2, pcall(newproxy, {}))", "bad argument #1 to '?' (boolean or proxy expected)"},
        {"select(2, pcall(newproxy, getmetatable(newproxy(true))))", "bad argument #1 to '?' (boolean or proxy expected)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Evaluate(*host_, c.expression), c.expected) << c.expression;
}

// The lines print handed to the print output.
std::vector<std::string> g_printed;
void RecordPrinted(const char* line) { g_printed.push_back(line); }

// A proxy's finalizer, which runs as a coroutine of its own, does what Lua's own run does: once, with the
// proxy, at a collection or when the state closes; it cannot yield. Its error goes no further than the
// finalizer (the collection goes on, and so does the code it interrupted) and is told once in a line.
TEST_F(AIScriptHostTest, AProxysFinalizerRunsOnceWithItsProxyAndItsErrorIsToldOnce) {
    const std::string proxy = "local p = newproxy(true) local m = getmetatable(p) ";
    TestSupport::LogCapture log;
    const struct { std::string expression; const char* expected; const char* told; } cases[] = {
        {"(function() " + proxy + "local n, same, id = 0, false, tostring(p)"
                                  " m.__gc = function(q) n = n + 1 same = tostring(q) == id end"
                                  " p = nil collectgarbage() collectgarbage() return n .. ' ' .. tostring(same) end)()",
         "1 true", nullptr},
        {"(function() " + proxy + "local n = 0 m.__gc = function() n = n + 1 end m.__gc = nil"
                                  " p = nil collectgarbage() return n end)()",
         "0", nullptr},
        {"pcall(function() " + proxy + "m.__gc = function() error('in gc', 0) end p = nil collectgarbage() end)",
         "true", "LUA Error ! In a finalizer : in gc"},
        {"pcall(function() " + proxy + "m.__gc = function() coroutine.yield() end p = nil collectgarbage() end)",
         "true", "LUA Error ! In a finalizer : attempt to yield across metamethod/C-call boundary"},
        {"pcall(function() " + proxy + "m.__gc = 5 p = nil collectgarbage() end)", "true",
         "LUA Error ! In a finalizer : attempt to call a number value"},
    };
    for (const auto& c : cases) {
        // Twice: the second error of the same text is not told again.
        for (int twice = 0; twice < 2; ++twice) EXPECT_EQ(Evaluate(*host_, c.expression), c.expected) << c.expression;
        if (c.told) {
            EXPECT_EQ(log.Count('E', c.told), 1u) << c.expression;
        }
    }
    EXPECT_EQ(log.CountContaining('E', "In a finalizer"), 3u);
    AIBaseLibrary::SetPrintOutput(&RecordPrinted);
    g_printed.clear();
    ASSERT_TRUE(host_->RunText("kept = newproxy(true) getmetatable(kept).__gc = function(q) print('closed', q == kept) end"));
    EXPECT_TRUE(host_->Reset());
    AIBaseLibrary::SetPrintOutput(nullptr);
    EXPECT_THAT(g_printed, ::testing::ElementsAre("closed\ttrue"));
}

// print makes Lua's own line (tostring of each argument, looked up in the globals at each call; tabs
// between; a string up to its first zero byte), each argument written to it as soon as it has its text, and
// hands it whole to the host's print output when it ends; without one, it goes to the standard output.
TEST_F(AIScriptHostTest, PrintHandsLuasLineWholeToThePrintOutput) {
    const struct { const char* script; std::vector<std::string> printed; } cases[] = {
        {"print(1, 'a', nil, true, 2.5, -0.125)", {"1\ta\tnil\ttrue\t2.5\t-0.125"}},
        {"print()", {""}},
        {"print('a\\0b', 'c')", {"a\tc"}},
        {"print(setmetatable({}, {__tostring = function() return 'T' end}), 10 / 4)", {"T\t2.5"}},
        {"local t = tostring tostring = function(v) return '<' .. t(v) .. '>' end print(1, 'x') tostring = t "
         "print(1, 'x')",
         {"<1>\t<x>", "1\tx"}},
        {"local t = tostring tostring = function() return 7 end print('n') tostring = t", {"7"}},
        // What precedes an argument whose tostring fails stays on the line, which the next print goes on with,
        // and a print that a tostring makes comes out in the middle of the line, as Lua 5.0 wrote them.
        {"local t = tostring tostring = function(v) if v == 2 then return {} end return t(v) end "
         "e = select(2, pcall(print, 1, 2)) tostring = t print(e)",
         {"1'tostring' must return a string to 'print'"}},
        {"print('a', setmetatable({}, {__tostring = function() print('inner') return 'T' end}), 'b')",
         {"ainner", "\tT\tb"}},
        {"pcall(print, 'x', setmetatable({}, {__tostring = function() error('no') end})) print('y', 'z')",
         {"xy\tz"}},
    };
    AIBaseLibrary::SetPrintOutput(&RecordPrinted);
    for (const auto& c : cases) {
        g_printed.clear();
        EXPECT_TRUE(host_->RunText(c.script)) << c.script;
        EXPECT_EQ(g_printed, c.printed) << c.script;
    }
    AIBaseLibrary::SetPrintOutput(nullptr);
    g_printed.clear();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(host_->RunText("print('to', 'stdout', 1)"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "to\tstdout\t1\n");
    EXPECT_TRUE(g_printed.empty());
}

TEST_F(AIScriptHostTest, EnvironmentsAndPairsBehaveAsInLua50) {
    ASSERT_TRUE(host_->RunText("function f() return x end\n"
                               "function g() return x end setfenv(g, {x = 'g', __fenv = 'hidden'})\n"));
    const struct { const char* expression; const char* expected; } cases[] = {
        // An environment's own __fenv answers for it and protects it; one in its metatable does neither.
        {"getfenv(g)", "hidden"},
        {"select(2, pcall(setfenv, g, {}))", "'setfenv' cannot change a protected environment"},
        {"g()", "g"},
        {"(function() local e = setmetatable({}, {__fenv = 1}) setfenv(f, e) return getfenv(f) == e end)()",
         "true"},
        {"select('#', setfenv(f, {x = 'f'}))", "0"},
        {"f()", "f"},
        {"select(2, pcall(setfenv, print, {}))", "'setfenv' cannot change environment of given function"},
        {"select(2, pcall(getfenv, -1))", "bad argument #1 to '?' (level must be non-negative)"},
        {"select(2, pcall(setfenv, 50, {}))", "bad argument #1 to '?' (invalid level)"},
        {"getfenv(print) == _G", "true"},
        {"getfenv(0) == _G", "true"},
        {"(function() setfenv(1, {y = 'level 1', getfenv = getfenv}) return y end)()", "level 1"},
        // pairs hands out the global next, whatever it is.
        {"(function() local n = next next = print local p = pairs({}) next = n return p == print end)()", "true"},
        {"select(2, pcall(pairs))", "bad argument #1 to '?' (table expected, got no value)"},
    };
    for (const auto& c : cases) EXPECT_EQ(Evaluate(*host_, c.expression), c.expected) << c.expression;
}

TEST_F(AIScriptHostTest, ByteCodeIsRefusedByLoadLoadstringAndRunText) {
    // A genuine 5.1 chunk, made in a plain state, where it loads.
    std::string chunk;
    {
        lua_State* plain = luaL_newstate();
        ASSERT_EQ(luaL_loadstring(plain, "marker = 1"), 0);
        lua_dump(plain, [](lua_State*, const void* p, size_t n, void* out) {
            static_cast<std::string*>(out)->append(static_cast<const char*>(p), n);
            return 0;
        }, &chunk);
        lua_settop(plain, 0);
        ASSERT_EQ(luaL_loadbuffer(plain, chunk.data(), chunk.size(), "chunk"), 0);
        lua_close(plain);
    }
    ASSERT_EQ(chunk.compare(0, 4, "\x1bLua"), 0);
    lua_State* L = host_->GetLuaState();
    lua_pushlstring(L, chunk.data(), chunk.size());
    lua_setfield(L, LUA_GLOBALSINDEX, "chunk");

    EXPECT_EQ(Evaluate(*host_, "select(2, loadstring(chunk))"), "binary chunks are refused");
    EXPECT_EQ(Evaluate(*host_, "loadstring(chunk)"), "nil");
    EXPECT_EQ(Evaluate(*host_, "select(2, load(coroutine.wrap(function() coroutine.yield(chunk) end)))"),
              "binary chunks are refused");
    EXPECT_EQ(Evaluate(*host_, "marker"), "nil");

    TestSupport::LogCapture log;
    EXPECT_FALSE(host_->RunText(chunk.c_str()));
    EXPECT_EQ(log.Count('E', "LUA Error ! Unable to load buffer"), 1u);
    EXPECT_EQ(Evaluate(*host_, "marker"), "nil");
}

TEST_F(AIScriptHostTest, UnpackCountsByFieldNOrUpToTheFirstNil) {
    const struct { const char* arguments; const char* count; } cases[] = {
        {"{n = 2}", "2"},
        {"{1, 2, nil, 4}", "2"},
        {"{1, 2, 3, n = 1}", "1"},
        {"{}", "0"},
        {"{n = -5}", "0"},
        {"{7, 8, 9, n = -1}", "3"},  // a negative n is no length: the items are counted
        {"{7, 8, 9, n = '2'}", "2"},  // a numeric string is one
        {"{7, 8, 9, n = 'two'}", "3"},
        {"{n = 0/0}", "0"},
        // Past the int range n is INT_MIN, as Lua 5.0's C cast gives on a PC: no length, the items count.
        {"{7, 8, 9, n = 0/0}", "3"},
        {"{7, 8, 9, n = 1e12}", "3"},
        {"{7, 8, 9, n = 4294967298}", "3"},
        {"{7, 8, 9, n = -1e10}", "3"},
        {"{n = 2.7}", "2"},
        {"{n = -0.5}", "0"},
        // Lua 5.0's unpack has no first and last index.
        {"{1, 2, 3}, 2", "3"},
        {"{n = 3}, 2, 3", "3"},
        {"{1, 2}, 3", "2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Evaluate(*host_, std::string("select('#', unpack(") + c.arguments + "))"), c.count) << c.arguments;
    EXPECT_EQ(Evaluate(*host_, "select(2, unpack({'a', 'b'}))"), "b");
    // An n within the int range is taken, however large.
    EXPECT_EQ(Evaluate(*host_, "pcall(unpack, {n = 2^31 - 1})"), "false");
    EXPECT_EQ(Evaluate(*host_, "pcall(unpack, {n = 2^31 - 0.5}, 2^31 - 1)"), "false");
    EXPECT_EQ(Evaluate(*host_, "select(2, pcall(unpack, {n = 2^31 - 1}))"), "stack overflow (table too big to unpack)");
}

// Lua 5.0 reads getfenv's and setfenv's level, tonumber's base, error's level and collectgarbage's threshold
// as ints with a C cast, which on a PC makes a number past the int range (and NaN) INT_MIN: Lua 5.1 wraps
// them modulo 2^32 (4294967297 is level 1). Each row is what Lua 5.0 answered.
TEST_F(AIScriptHostTest, IntegerArgumentsPastTheIntRangeConvertAsLua50DoesOnAPC) {
    const struct { const char* expression; const char* expected; } cases[] = {
        {"select(2, pcall(getfenv, 4294967297))", "bad argument #1 to '?' (level must be non-negative)"},
        {"select(2, pcall(getfenv, 0/0))", "bad argument #1 to '?' (level must be non-negative)"},
        {"select(2, pcall(setfenv, 4294967297, {}))", "bad argument #1 to '?' (level must be non-negative)"},
        {"select(2, pcall(setfenv, 4294967296, {}))", "bad argument #1 to '?' (level must be non-negative)"},
        {"getfenv(1.9) == _G", "true"},
        {"select(2, pcall(tonumber, '10', 4294967306))", "bad argument #2 to '?' (base out of range)"},
        {"select(2, pcall(tonumber, '10', -4294967280))", "bad argument #2 to '?' (base out of range)"},
        {"select(2, pcall(tonumber, '10', 0/0))", "bad argument #2 to '?' (base out of range)"},
        {"tonumber('ff', 16.9)", "255"},
        {"tonumber('ff', '16')", "255"},
        {"select(2, pcall(function() error('m', 4294967297) end))", "m"},
        {"select(2, pcall(function() error('m', 1e300) end))", "m"},
        {"select(2, pcall(function() error('m', 1.5) end))", "[string \"?\"]:1: m"},
        // A negative threshold is one memory never reaches: the key, garbage, is still there.
        {"(function() collectgarbage('stop') local w = setmetatable({}, {__mode = 'k'}) w[{}] = 1"
         " collectgarbage(-1) collectgarbage(1e10) collectgarbage(0/0) local kept = next(w) ~= nil"
         " collectgarbage(-0.5) local gone = next(w) == nil collectgarbage('restart')"
         " return tostring(kept) .. ' ' .. tostring(gone) end)()", "true true"},
    };
    for (const auto& c : cases) EXPECT_EQ(Evaluate(*host_, c.expression), c.expected) << c.expression;
}

// The accessor that model registration generates for a variable: a nil argument is passed on as a
// value, a call without arguments only reads.
TEST_F(AIScriptHostTest, GeneratedVariableAccessorPassesNilOnAndReadsWithoutArguments) {
    TestSupport::TestScriptPackage ai("ai");
    ai.AddFunction("set", RecordSet);
    ScriptAPI api;
    ASSERT_TRUE(api.AddPackage(&ai));
    ASSERT_TRUE(host_->RegisterScriptAPI(&api));
    ASSERT_TRUE(host_->RunText("Hero = {}"));
    ASSERT_TRUE(host_->RunText("Hero.speed=function(...)return ai.set(\"speed\",unpack(arg))end\n"));

    const struct { const char* call; std::vector<std::string> received; } cases[] = {
        {"Hero.speed(nil)", {"string", "nil"}},
        {"Hero.speed()", {"string"}},
        {"Hero.speed(5)", {"string", "number"}},
        {"Hero.speed(nil, 2)", {"string", "nil", "number"}},
    };
    for (const auto& c : cases) {
        g_setArguments.clear();
        ASSERT_TRUE(host_->RunText(c.call)) << c.call;
        EXPECT_EQ(g_setArguments, c.received) << c.call;
    }
}

TEST_F(AIScriptHostTest, CallFunctionPushesEveryArgumentInItsPosition) {
    ASSERT_TRUE(host_->RunText("function probe(...) got = select('#', ...) .. '|' .. tostring(select(1, ...)) .. '|' ..\n"
                               "  tostring(select(2, ...)) .. '|' .. tostring(select(3, ...)) end"));
    EXPECT_TRUE(Call("probe", {{'n', 1, nullptr}, {'t', 0, nullptr}, {'s', 0, "a"}}));
    EXPECT_EQ(Evaluate(*host_, "got"), "3|1|nil|a");
}

TEST_F(AIScriptHostTest, CallFunctionFindsTheFunctionInTheModelTable) {
    ASSERT_TRUE(host_->RunText("Hero = { onInit = function(x) where = 'Hero ' .. x end }\n"
                               "Enemies = { Orc = { onInit = function(x) where = 'Orc ' .. x end } }\n"
                               "function onInit(x) where = 'global ' .. x end\n"
                               "Ghost = setmetatable({}, { __index = { onInit = function() where = 'meta' end } })"));
    Array<String> folder;
    folder.Add(String("Enemies"));
    const struct { const Array<String>* path; const char* model; bool found; const char* where; } cases[] = {
        {nullptr, "Hero", true, "Hero 1"},
        {&folder, "Orc", true, "Orc 1"},
        {nullptr, nullptr, true, "global 1"},
        {&folder, "Troll", false, "nil"},
        {nullptr, "Nobody", false, "nil"},
        {nullptr, "Ghost", false, "nil"},  // the function is read without metamethods
    };
    TestSupport::LogCapture log;
    for (const auto& c : cases) {
        ASSERT_TRUE(host_->RunText("where = nil"));
        EXPECT_EQ(Call("onInit", {{'n', 1, nullptr}}, c.path, c.model), c.found) << (c.model ? c.model : "(global)");
        EXPECT_EQ(Evaluate(*host_, "where"), c.where) << (c.model ? c.model : "(global)");
    }
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(AIScriptHostTest, ErrorsInsideCallsAnswerFalseAreToldOnceAndLeaveTheHostUsable) {
    ASSERT_TRUE(host_->RunText("function fails() error('boom') end\n"
                               "function failsWithTable() error({}) end\n"
                               "function works(x) done = x end"));
    lua_State* L = host_->GetLuaState();
    TestSupport::LogCapture log;
    for (const char* failing : {"fails", "failsWithTable", "missing"}) {
        const int top = lua_gettop(L);
        EXPECT_FALSE(Call(failing)) << failing;
        EXPECT_EQ(lua_gettop(L), top) << failing;
        EXPECT_TRUE(Call("works", {{'n', 3, nullptr}})) << failing;
        EXPECT_EQ(Evaluate(*host_, "done"), "3");
    }
    EXPECT_FALSE(host_->RunText("error('run')"));
    // Each failing function once (a missing one is no error raised inside a function); RunText's
    // run-time error is not told.
    std::vector<std::string> texts;
    for (const TestSupport::LogCapture::Line& line : log.Lines()) texts.push_back(line.text);
    EXPECT_THAT(texts, testing::ElementsAre("LUA Error ! In 'fails' : [string \"?\"]:1: boom",
                                            "LUA Error ! In 'failsWithTable' : (error object is not a string)"));
}

TEST_F(AIScriptHostTest, RunTextLogsOnlyCompileErrorsWithLuasMessage) {
    TestSupport::LogCapture log;
    EXPECT_TRUE(host_->RunText(""));
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(host_->RunText("x = = 1"));
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].level, 'E');
    EXPECT_EQ(log.Lines()[0].category, 5);
    EXPECT_EQ(log.Lines()[0].text, "[string \"?\"]:1: unexpected symbol near '='");
    EXPECT_TRUE(host_->RunText("x = 1"));
    EXPECT_EQ(Evaluate(*host_, "x"), "1");
}

TEST_F(AIScriptHostTest, HandlesRestartAtOneInEveryCallAndKeepTheirRoom) {
    int instance = 0;
    char a = 'a', b = 'b';
    ASSERT_TRUE(host_->EnterCall(FakeInstance(instance), nullptr, "Hero"));
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &a), 1u);
    EXPECT_EQ(host_->CreateHandle(Handle::kScene, &b), 2u);
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &a), 3u);  // the same object gets a new number
    for (uint32_t n : {4u, 5u}) EXPECT_EQ(host_->CreateHandle(Handle::kObject, &b), n);
    ASSERT_NE(host_->FindHandle(2), nullptr);
    EXPECT_EQ(host_->FindHandle(2)->type, static_cast<uint32_t>(Handle::kScene));
    EXPECT_EQ(host_->FindHandle(2)->object, &b);
    EXPECT_EQ(host_->FindHandle(0), nullptr);
    EXPECT_EQ(host_->FindHandle(6), nullptr);
    host_->LeaveCall();

    ASSERT_TRUE(host_->EnterCall(FakeInstance(instance), nullptr, "Hero"));
    EXPECT_EQ(host_->GetHandleTable().GetCount(), 0u);
    EXPECT_GE(host_->GetHandleTable().GetKeys().GetCapacity(), 5u);
    EXPECT_EQ(host_->FindHandle(1), nullptr);
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &b), 1u);
    EXPECT_EQ(host_->FindHandle(1)->object, &b);

    // Lua receives the number as a light userdata and hands it back unchanged.
    ASSERT_TRUE(host_->RunText("function keep(h) kept = h keptType = type(h) end"));
    EXPECT_TRUE(Call("keep", {{'h', 0, &a}}));
    EXPECT_EQ(Evaluate(*host_, "keptType"), "userdata");
    lua_State* L = host_->GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "kept");
    EXPECT_EQ(lua_type(L, -1), LUA_TLIGHTUSERDATA);
    EXPECT_EQ(lua_touserdata(L, -1), reinterpret_cast<void*>(2));
    EXPECT_EQ(ScriptArguments::ReadHandle(*host_, L, -1, Handle::kObject), &a);
    lua_pop(L, 1);
    host_->LeaveCall();
}

// A thing that is destroyed takes its handles with it, at every level of nested calls, while other
// handles and their numbering stay; the table of a call is emptied when the call ends.
TEST_F(AIScriptHostTest, HandlesOfADestroyedThingNameNothingAtEveryLevel) {
    int outer = 0, inner = 0;
    char x = 'x', y = 'y';
    ASSERT_TRUE(host_->EnterCall(FakeInstance(outer), nullptr, "Hero"));
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &x), 1u);
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &y), 2u);
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &x), 3u);
    ASSERT_TRUE(host_->EnterCall(FakeInstance(inner), nullptr, "Hero"));
    EXPECT_EQ(host_->CreateHandle(Handle::kScene, &x), 1u);
    ObjectWatch::Gone(&x);
    ASSERT_NE(host_->FindHandle(1), nullptr);
    EXPECT_EQ(host_->FindHandle(1)->object, nullptr);
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &y), 2u);
    host_->LeaveCall();

    EXPECT_EQ(host_->FindHandle(1)->object, nullptr);
    EXPECT_EQ(host_->FindHandle(2)->object, &y);
    EXPECT_EQ(host_->FindHandle(3)->object, nullptr);
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &x), 4u);  // a new thing at the old address
    EXPECT_EQ(host_->FindHandle(4)->object, &x);
    host_->LeaveCall();
    EXPECT_EQ(host_->GetHandleTable().GetCount(), 0u);
    EXPECT_EQ(host_->GetCurrentInstance(), nullptr);
    ObjectWatch::Gone(&y);  // no table holds a handle: nothing to do
}

TEST_F(AIScriptHostTest, SeventeenthNestedCallIsRefused) {
    int instances[AIScriptHost::kMaxCallDepth + 1] = {};
    for (uint32_t i = 0; i < AIScriptHost::kMaxCallDepth; ++i)
        ASSERT_TRUE(host_->EnterCall(FakeInstance(instances[i]), nullptr, "Hero")) << i;
    EXPECT_FALSE(host_->EnterCall(FakeInstance(instances[16]), nullptr, "Hero"));
    EXPECT_EQ(host_->GetCallDepth(), 16u);
    EXPECT_EQ(host_->GetCurrentInstance(), FakeInstance(instances[15]));
    for (uint32_t i = AIScriptHost::kMaxCallDepth; i > 1; --i) {
        host_->LeaveCall();
        EXPECT_EQ(host_->GetCurrentInstance(), FakeInstance(instances[i - 2]));
    }
    host_->LeaveCall();
    EXPECT_EQ(host_->GetCallDepth(), 0u);
    host_->LeaveCall();  // nothing left to leave
    EXPECT_EQ(host_->GetCallDepth(), 0u);
}

TEST_F(AIScriptHostTest, ThisNamesTheModelTableAndComesBackAfterANestedCall) {
    ASSERT_TRUE(host_->RunText("Hero = { name = 'Hero' }  Enemies = { Orc = { name = 'Orc' } }"));
    Array<String> folder;
    folder.Add(String("Enemies"));
    int outer = 0, inner = 0;
    char x = 'x', y = 'y';

    ASSERT_TRUE(host_->EnterCall(FakeInstance(outer), nullptr, "Hero"));
    EXPECT_EQ(Evaluate(*host_, "this.name"), "Hero");
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &x), 1u);

    ASSERT_TRUE(host_->EnterCall(FakeInstance(inner), &folder, "Orc"));
    EXPECT_EQ(Evaluate(*host_, "this.name"), "Orc");
    EXPECT_EQ(host_->GetCurrentInstance(), FakeInstance(inner));
    EXPECT_EQ(host_->FindHandle(1), nullptr);
    EXPECT_EQ(host_->CreateHandle(Handle::kObject, &y), 1u);
    host_->LeaveCall();

    EXPECT_EQ(Evaluate(*host_, "this.name"), "Hero");
    EXPECT_EQ(host_->GetCurrentInstance(), FakeInstance(outer));
    ASSERT_NE(host_->FindHandle(1), nullptr);
    EXPECT_EQ(host_->FindHandle(1)->object, &x);
    host_->LeaveCall();

    // A model table that does not exist gives a nil `this`.
    ASSERT_TRUE(host_->EnterCall(FakeInstance(outer), &folder, "Troll"));
    EXPECT_EQ(Evaluate(*host_, "this"), "nil");
    host_->LeaveCall();
}

TEST_F(AIScriptHostTest, HostileScriptsCannotEndTheProcess) {
    int instance = 0;
    // Globals whose every miss and every new name raise.
    ASSERT_TRUE(host_->RunText("function handler() rawset(_G, 'reached', true) end\n"
                               "setmetatable(_G, { __index = function(t, k) error('no ' .. k) end,\n"
                               "                   __newindex = function(t, k) error('no ' .. k) end })"));
    EXPECT_TRUE(host_->EnterCall(FakeInstance(instance), nullptr, "Nobody"));
    EXPECT_FALSE(Call("missing"));
    EXPECT_TRUE(Call("handler"));
    EXPECT_FALSE(Call("handler", {}, nullptr, "Nobody"));
    EXPECT_FALSE(host_->RunText("newGlobal = 1"));
    host_->GarbageCollect();
    host_->LeaveCall();

    // Finalizers that raise, at a collection and when the state closes.
    ASSERT_TRUE(host_->Reset());
    ASSERT_TRUE(host_->RunText("local p = newproxy(true) getmetatable(p).__gc = function() error('gc') end p = nil\n"
                               "kept = newproxy(true) getmetatable(kept).__gc = function() error('close') end"));
    host_->GarbageCollect();
    EXPECT_TRUE(host_->RunText("after = 1"));
    EXPECT_EQ(Evaluate(*host_, "after"), "1");

    // Running out of memory inside a script (the engine allocator refuses blocks above 1 MB).
    Memory::SetAllocHook([](uint32_t size) { return size <= (1u << 20); });
    EXPECT_FALSE(host_->RunText("local s = 'x' while true do s = s .. s end"));
    EXPECT_TRUE(host_->RunText("after = 2"));
    Memory::SetAllocHook(nullptr);
    EXPECT_TRUE(host_->Reset());
}

TEST_F(AIScriptHostTest, ResetBuildsAFreshStateAndRegistersTheAPIAgain) {
    TestSupport::TestScriptPackage package("probe");
    package.AddFunction("set", RecordSet);
    ScriptAPI api;
    api.AddPackage(&package);
    host_->RegisterScriptAPI(&api);
    ASSERT_TRUE(host_->RunText("leftover = 1"));

    TestSupport::LogCapture log;
    EXPECT_TRUE(host_->Reset());
    EXPECT_EQ(log.Count('M', "Unregistered All AIModels"), 1u);
    EXPECT_EQ(Evaluate(*host_, "leftover"), "nil");
    EXPECT_EQ(Evaluate(*host_, "type(probe.set)"), "function");
    EXPECT_EQ(host_->GetScriptAPI(), &api);
}

TEST_F(AIScriptHostTest, GarbageCollectGivesBackWhatScriptsDropped) {
    ASSERT_TRUE(host_->RunText("big = {} for i = 1, 50000 do big[i] = { i } end"));
    const uint32_t full = host_->GetMemoryUsed();
    EXPECT_GT(full, 1000u);
    ASSERT_TRUE(host_->RunText("big = nil"));
    host_->GarbageCollect();
    EXPECT_LT(host_->GetMemoryUsed(), full / 4);
}

// The engine's collection at the end of every frame is one collection of Lua 5.0's, whatever the heap's size
// (past 16 MiB it goes in pieces): its finalizers run after it, the proxy made last first; a proxy that one of
// them makes waits for the next collection, and a weak key of a proxy finalized in it stays until the next.
TEST_F(AIScriptHostTest, TheFramesCollectionIsOneCollectionWhateverTheHeap) {
    const char* const scenario = R"(made, order = 0, ''
weak = setmetatable({}, {__mode = 'k'})
function make(name)
  made = made + 1
  local p = newproxy(true)
  getmetatable(p).__gc = function() order = order .. ' ' .. name make(name .. "'") end
  weak[p] = name
end
make('a') make('b') make('c')
function keys()
  local list = {}
  for k, v in pairs(weak) do
    local i = #list
    while i > 0 and list[i] > v do list[i + 1] = list[i] i = i - 1 end
    list[i + 1] = v
  end
  local line = ''
  for i = 1, #list do line = line .. (i > 1 and ' ' or '') .. list[i] end
  return line
end)";
    for (const int mebibytes : {0, 24}) {
        SCOPED_TRACE(mebibytes);
        ASSERT_TRUE(host_->Reset());
        const std::string hold = "hold = {} local s = 'x' for i = 1, 20 do s = s .. s end for i = 1, " +
                                 std::to_string(mebibytes) + " do hold[i] = s .. i end";
        ASSERT_TRUE(host_->RunText(hold.c_str()));
        host_->GarbageCollect();
        ASSERT_TRUE(host_->RunText(scenario));
        host_->GarbageCollect();
        EXPECT_EQ(Evaluate(*host_, "made .. order .. ' | ' .. keys()"), "6 c b a | a a' b b' c c'");
        host_->GarbageCollect();
        EXPECT_EQ(Evaluate(*host_, "made .. order .. ' | ' .. keys()"), "9 c b a a' b' c' | a' a'' b' b'' c' c''");
    }
}

// collect.inside (): a full collection inside a C function, whose finalizers wait until it has returned.
int CollectInside(lua_State* L) {
    lua_gc(L, LUA_GCCOLLECT, 0);
    return 0;
}

// Finalizers that came due inside a C function run as those of a collection, the proxy made last first, with
// the globals of the thread that runs them: at the next instruction of Lua code, or at the engine's next
// collection when the engine called the function itself.
TEST_F(AIScriptHostTest, FinalizersThatWaitedForACFunctionRunAsThoseOfACollection) {
    TestSupport::TestScriptPackage collect("collect");
    collect.AddFunction("inside", CollectInside);
    ScriptAPI api;
    api.AddPackage(&collect);
    host_->RegisterScriptAPI(&api);
    ASSERT_TRUE(host_->RunText(R"(order = ''
function make(name)
  local p = newproxy(true)
  getmetatable(p).__gc = function() order = order .. ' ' .. name .. '@' .. tostring(getfenv(0).where) end
end
function makeThree() make('a') make('b') make('c') end
inside = collect.inside
where = 'main')"));
    host_->GarbageCollect();
    // Called by the engine: no Lua code runs after it in that call.
    ASSERT_TRUE(host_->RunText("makeThree()"));
    EXPECT_TRUE(host_->CallFunctionWith(nullptr, nullptr, "inside", 0, nullptr, nullptr));
    host_->GarbageCollect();
    EXPECT_EQ(Evaluate(*host_, "order"), " c@main b@main a@main");
    // Called by a script, in a coroutine of its own globals: at the next instruction, in that coroutine.
    EXPECT_EQ(Evaluate(*host_, "(function() order = '' local co = coroutine.create(function() "
                               "setfenv(0, setmetatable({where = 'co'}, {__index = _G})) makeThree() "
                               "collect.inside() return order end) return select(2, coroutine.resume(co)) end)()"),
              " c@co b@co a@co");
    host_->RegisterScriptAPI(nullptr);
}

// Script functions that start engine-to-Lua calls from inside a handler, as event delivery does.
AIScriptHost* g_host = nullptr;
int g_instances[AIRunningStack::kCapacity + 1];
char g_objects[AIRunningStack::kCapacity + 1];
uint32_t g_refused = 0;

// nest.call (model): runs model.onEvent as a call of its own.
int NestCall(lua_State* L) {
    const char* model = lua_tostring(L, 1);
    const uint32_t depth = AIRunningStack::GetDepth();
    AIModelInstance* instance = FakeInstance(g_instances[depth]);
    if (!AIRunningStack::Push(instance)) {
        ++g_refused;
        lua_pushboolean(L, 0);
        return 1;
    }
    bool ran = false;
    if (g_host->EnterCall(instance, nullptr, model)) {
        ran = g_host->CallFunctionWith(nullptr, model, "onEvent", 0, nullptr, nullptr);
        g_host->LeaveCall();
    }
    AIRunningStack::Pop();
    lua_pushboolean(L, ran);
    return 1;
}

// nest.handle (): a new handle on the object of the current depth.
int NestHandle(lua_State* L) {
    const uint32_t depth = AIRunningStack::GetDepth();
    ScriptArguments::PushHandle(L, g_host->CreateHandle(Handle::kObject, &g_objects[depth]));
    return 1;
}

// nest.object (h): the character the handle's object holds, or nil.
int NestObject(lua_State* L) {
    const char* object = static_cast<const char*>(ScriptArguments::ReadHandle(*g_host, L, 1, Handle::kObject));
    if (object) lua_pushlstring(L, object, 1);
    else lua_pushnil(L);
    return 1;
}

int NestReset(lua_State* L) {
    lua_pushboolean(L, g_host->Reset());
    return 1;
}

class AIScriptHostNestingTest : public AIScriptHostTest {
protected:
    void SetUp() override {
        AIScriptHostTest::SetUp();
        g_host = host_;
        g_refused = 0;
        for (uint32_t i = 0; i <= AIRunningStack::kCapacity; ++i) g_objects[i] = static_cast<char>('a' + i);
        nest_.AddFunction("call", NestCall);
        nest_.AddFunction("handle", NestHandle);
        nest_.AddFunction("object", NestObject);
        nest_.AddFunction("reset", NestReset);
        api_ = new ScriptAPI();
        api_->AddPackage(&nest_);
        host_->RegisterScriptAPI(api_);
    }
    void TearDown() override {
        EXPECT_EQ(AIRunningStack::GetDepth(), 0u);
        g_host = nullptr;
        delete api_;  // before the byte counter is checked; the host keeps only the pointer
        AIScriptHostTest::TearDown();
    }
    TestSupport::TestScriptPackage nest_{"nest"};
    ScriptAPI* api_ = nullptr;
};

TEST_F(AIScriptHostNestingTest, HandlersNestSixteenDeepAndTheSeventeenthIsRefused) {
    ASSERT_TRUE(host_->RunText("Deep = {}\n"
                               "function Deep.onEvent() depth = (depth or 0) + 1 nest.call('Deep') end"));
    ASSERT_TRUE(host_->RunText("outer = nest.call('Deep')"));
    EXPECT_EQ(Evaluate(*host_, "depth"), "16");
    EXPECT_EQ(Evaluate(*host_, "outer"), "true");
    EXPECT_EQ(g_refused, 1u);
    EXPECT_EQ(host_->GetCallDepth(), 0u);
}

TEST_F(AIScriptHostNestingTest, AfterANestedCallTheOuterHandlerHasItsThisArgumentsAndHandlesBack) {
    ASSERT_TRUE(host_->RunText(
        "Outer = { name = 'Outer' }  Inner = { name = 'Inner' }\n"
        "function Outer.onEvent() local h = nest.handle() local ran = nest.call('Inner')\n"
        "  after = this.name .. '|' .. tostring(ran) .. '|' .. tostring(nest.object(h)) end\n"
        "function Inner.onEvent() inner = this.name .. '|' .. tostring(nest.object(nest.handle())) end"));
    ASSERT_TRUE(host_->RunText("nest.call('Outer')"));
    EXPECT_EQ(Evaluate(*host_, "inner"), "Inner|c");  // its own first handle, on its own object
    EXPECT_EQ(Evaluate(*host_, "after"), "Outer|true|b");
}

// The end of a nested handler run leaves the outer run's handles as they were (and their numbering goes
// on); the end of the outermost run empties them, so code run after it (a finalizer) resolves none.
TEST_F(AIScriptHostNestingTest, AHandlersHandlesOutliveTheRunsItEntersAndEndWithItsOwn) {
    ASSERT_TRUE(host_->RunText(
        "Outer = {}  Inner = {}\n"
        "function Outer.onEvent() outerKept = nest.handle() nest.call('Inner')\n"
        "  afterInner = tostring(nest.object(outerKept)) .. '|' .. tostring(nest.handle()) .. '|' ..\n"
        "    tostring(nest.object(nest.handle())) end\n"
        "function Inner.onEvent() innerKept = nest.handle() nest.call('Innermost')\n"
        "  inner = tostring(nest.object(innerKept)) end\n"
        "Innermost = {}  function Innermost.onEvent() nest.handle() end"));
    ASSERT_TRUE(host_->RunText("nest.call('Outer') afterOuter = tostring(nest.object(outerKept))"));
    EXPECT_EQ(Evaluate(*host_, "inner"), "c");
    EXPECT_EQ(Evaluate(*host_, "afterInner"), "b|userdata: 0x2|b");
    EXPECT_EQ(Evaluate(*host_, "afterOuter"), "nil");
    EXPECT_EQ(host_->GetHandleTable().GetCount(), 0u);
}

TEST_F(AIScriptHostNestingTest, ResetIsRefusedWhileLuaRuns) {
    TestSupport::LogCapture log;
    ASSERT_TRUE(host_->RunText("refused = nest.reset()"));
    EXPECT_EQ(Evaluate(*host_, "refused"), "false");
    EXPECT_EQ(log.Count('E', "Cannot reset the Lua state while it runs"), 1u);
    EXPECT_TRUE(host_->Reset());
}

void WarnToStderr(int, const char* text) { std::fprintf(stderr, "%s\n", text); }

TEST(AIScriptHostDeathTest, AnErrorOutsideEveryProtectedCallIsReportedAsPanic) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Log::SetWarningCallback(WarnToStderr);
            AIScriptHost host;
            lua_pushliteral(host.GetLuaState(), "unprotected");
            lua_error(host.GetLuaState());
        },
        ::testing::ExitedWithCode(1), "Panic in LUA !");
}

}  // namespace
