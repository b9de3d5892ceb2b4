/*
 * Checks the readers that turn values on the Lua stack into C++ numbers, strings, booleans and
 * handles, and what they give for a value of the wrong type or an absent one. Most tests walk a
 * table of Lua expressions: push the value, read it at index -1, compare, pop it again. They run
 * on a bare Lua state; only the last one also needs a script host, to resolve handle numbers to
 * pointers.
 */
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"

#include <gtest/gtest.h>

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cmath>
#include <limits>
#include <string>

using namespace EngineCore;
namespace SA = EngineCore::ScriptArguments;

namespace {

class ScriptArgumentsTest : public ::testing::Test {
protected:
    // No standard library is opened in this state, so the expressions can use only literals and
    // operators.
    void SetUp() override { L = luaL_newstate(); }
    void TearDown() override { lua_close(L); }
    // Pushes the value of a Lua expression.
    void Push(const std::string& expression) {
        // Loading pushes the compiled chunk and the call replaces it with exactly one result, so a
        // successful Push grows the stack by one and its caller pops one.
        ASSERT_EQ(luaL_loadstring(L, ("return " + expression).c_str()), 0) << expression;
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0) << expression;
    }
    lua_State* L = nullptr;
};

// Converting a double outside the target's range is undefined in C++, so limits and NaN have to be
// dealt with before the cast. 4294967294.5 is still in range and truncates to 4294967294, while
// 1e20 stops at the maximum and -1 at zero. The string '42' counts as a number, but true and a
// table do not.
TEST_F(ScriptArgumentsTest, ReadU32TruncatesSaturatesAndTurnsNaNIntoZero) {
    const struct { const char* value; uint32_t expected; } cases[] = {
        {"3.9", 3},          {"-1", 0},       {"-0.5", 0},           {"0/0", 0},
        {"1e20", 0xFFFFFFFFu}, {"4294967295", 0xFFFFFFFFu}, {"4294967294.5", 4294967294u},
        {"1/0", 0xFFFFFFFFu}, {"-1/0", 0},    {"'42'", 42},          {"nil", 0},
        {"true", 0},         {"{}", 0},
    };
    for (const auto& c : cases) {
        Push(c.value);
        EXPECT_EQ(SA::ReadU32(L, -1), c.expected) << c.value;
        lua_pop(L, 1);
    }
    // The loop has popped all it pushed, so index 5 lies beyond the top of the stack.
    EXPECT_EQ(SA::ReadU32(L, 5), 0u);  // absent
}

// Truncation goes toward zero, so -3.9 gives -3 and not -4. NaN is tried with both signs, and
// 40000 would not survive a detour through 16 bits.
TEST_F(ScriptArgumentsTest, ReadI32TruncatesTowardZeroSaturatesAndTurnsNaNIntoZero) {
    const struct { const char* value; int32_t expected; } cases[] = {
        {"3.9", 3},           {"-3.9", -3},          {"0/0", 0},           {"-(0/0)", 0},
        {"1e20", INT32_MAX},  {"-1e20", INT32_MIN},  {"1/0", INT32_MAX},   {"-1/0", INT32_MIN},
        {"2147483647.5", INT32_MAX}, {"-2147483648.5", INT32_MIN}, {"40000", 40000}, {"'-7'", -7},
        {"nil", 0},           {"{}", 0},
    };
    for (const auto& c : cases) {
        Push(c.value);
        EXPECT_EQ(SA::ReadI32(L, -1), c.expected) << c.value;
        lua_pop(L, 1);
    }
}

// Unlike the integer readers, this one does not stop at the largest value: 1e300 fits a double but
// not a float and becomes infinity. The largest finite float itself passes unchanged.
TEST_F(ScriptArgumentsTest, ReadFloatNarrowsAndOverflowsToInfinity) {
    const struct { const char* value; float expected; } cases[] = {
        {"0.1", 0.1f}, {"-2.5", -2.5f}, {"'2.5'", 2.5f}, {"nil", 0.0f}, {"false", 0.0f},
        {"1e300", std::numeric_limits<float>::infinity()}, {"-1e300", -std::numeric_limits<float>::infinity()},
        {"3.4028234663852886e38", 3.4028234663852886e38f},
    };
    for (const auto& c : cases) {
        Push(c.value);
        EXPECT_EQ(SA::ReadFloat(L, -1), c.expected) << c.value;
        lua_pop(L, 1);
    }
    // NaN compares unequal even to itself, so it cannot be a row of the table above.
    Push("0/0");
    EXPECT_TRUE(std::isnan(SA::ReadFloat(L, -1)));
}

TEST_F(ScriptArgumentsTest, ReadStringTakesStringsAndNumbersOnly) {
    const struct { const char* value; const char* expected; uint32_t length; } cases[] = {
        {"'abc'", "abc", 3}, {"12", "12", 2}, {"''", "", 0}, {"'a\\0b'", "a", 3},
        {"nil", nullptr, 0}, {"true", nullptr, 0}, {"{}", nullptr, 0},
    };
    for (const auto& c : cases) {
        Push(c.value);
        // Starts at a value no case expects, which proves that the length is written even when the
        // result is null.
        uint32_t length = 99;
        const char* text = SA::ReadString(L, -1, &length);
        if (c.expected) {
            ASSERT_NE(text, nullptr) << c.value;
            // This comparison stops at the first zero byte but the length does not: 'a\0b'
            // compares equal to "a" and still has length 3. It comes before the pop because Lua
            // may free a string that has left the stack.
            EXPECT_STREQ(text, c.expected) << c.value;
        } else {
            EXPECT_EQ(text, nullptr) << c.value;
        }
        EXPECT_EQ(length, c.length) << c.value;
        lua_pop(L, 1);
    }
    EXPECT_EQ(SA::ReadString(L, 3), nullptr);  // absent
}

// Only nil, false and an absent value are false; zero and the empty string are true, unlike in
// C++.
TEST_F(ScriptArgumentsTest, ReadBooleanFollowsLuaTruth) {
    const struct { const char* value; bool expected; } cases[] = {
        {"nil", false}, {"false", false}, {"true", true}, {"0", true}, {"''", true},
    };
    for (const auto& c : cases) {
        Push(c.value);
        EXPECT_EQ(SA::ReadBoolean(L, -1), c.expected) << c.value;
        lua_pop(L, 1);
    }
    EXPECT_FALSE(SA::ReadBoolean(L, 4));
}

TEST_F(ScriptArgumentsTest, HandleNumbersComeOnlyFromLightUserdataWithin32Bits) {
    SA::PushHandle(L, 5);
    EXPECT_EQ(SA::ReadHandleNumber(L, -1), 5u);
    SA::PushHandle(L, 0xFFFFFFFFu);
    EXPECT_EQ(SA::ReadHandleNumber(L, -1), 0xFFFFFFFFu);
    // The low 32 bits of this pointer are 5, so a reader that merely cut it down would take it for
    // handle 5; it must give 0 instead.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(1) << 33 | 5));
    EXPECT_EQ(SA::ReadHandleNumber(L, -1), 0u);
    lua_pushnumber(L, 5);
    EXPECT_EQ(SA::ReadHandleNumber(L, -1), 0u);
    // Full userdata is a block that Lua allocates, a different type from the light userdata that
    // carries a handle number in its pointer value.
    lua_newuserdata(L, 8);
    EXPECT_EQ(SA::ReadHandleNumber(L, -1), 0u);
    EXPECT_EQ(SA::ReadHandleNumber(L, 20), 0u);
}

TEST_F(ScriptArgumentsTest, ReadHandleResolvesThroughTheHostAndChecksTheKind) {
    LUAMemoryWrapper::Init();
    {
        AIScriptHost host;
        // Two chars are enough as targets, since the test compares only their addresses.
        char object = 'o', scene = 's';
        const uint32_t objectHandle = host.CreateHandle(Handle::kObject, &object);
        const uint32_t sceneHandle = host.CreateHandle(Handle::kScene, &scene);
        const struct { uint32_t number; uint32_t kind; void* expected; } cases[] = {
            {objectHandle, Handle::kObject, &object}, {objectHandle, Handle::kAny, &object},
            {sceneHandle, Handle::kObject, nullptr},  {sceneHandle, Handle::kScene, &scene},
            {0, Handle::kAny, nullptr},               {99, Handle::kAny, nullptr},
        };
        // A handle resolves only if the kind asked for is its own or kAny: the scene's handle read
        // as kObject gives null. The numbers 0 and 99 name nothing here and give null even for
        // kAny.
        for (const auto& c : cases) {
            SA::PushHandle(L, c.number);
            EXPECT_EQ(SA::ReadHandle(host, L, -1, c.kind), c.expected) << c.number << " kind " << c.kind;
            lua_pop(L, 1);
        }
        lua_pushnumber(L, objectHandle);  // a number is not a handle
        EXPECT_EQ(SA::ReadHandle(host, L, -1, Handle::kAny), nullptr);
    }
    LUAMemoryWrapper::Shutdown();
}

}  // namespace
