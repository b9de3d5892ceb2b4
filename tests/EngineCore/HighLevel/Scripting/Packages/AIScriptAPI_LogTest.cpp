/*
 * Checks the text and level that the log functions write, and what two debug functions return.
 * Most tests pass a chunk to LineOf, which captures the log while the chunk runs, insists on
 * exactly one line and hands back its text. The cases cover how argument types are joined, where
 * long texts are cut and how handles are printed. A derived fixture repeats the handle cases in
 * the editor's kernel mode, where objects print by name.
 */
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <cstdio>
#include <string>

using namespace EngineCore;

namespace {

class LogPackage : public TestSupport::ScriptPackageFixture {
protected:
    // The text of the one line that chunk writes, at its level.
    std::string LineOf(const std::string& chunk, char* level = nullptr) {
        // The capture must exist before the chunk runs and ends with this call, so each call
        // counts just its own lines. The checks are EXPECT and not ASSERT because a fatal
        // assertion cannot be used in a function that returns a value; hence the separate guard
        // for an empty capture below.
        TestSupport::LogCapture log;
        EXPECT_TRUE(Run(chunk)) << chunk << ": " << lastError;
        EXPECT_EQ(log.Lines().size(), 1u) << chunk;
        if (log.Lines().empty()) return "<none>";
        EXPECT_EQ(log.Lines()[0].category, 5) << chunk;
        if (level) *level = log.Lines()[0].level;
        return log.Lines()[0].text;
    }
};

TEST_F(LogPackage, BuildsOneTextFromArgumentsOfEveryType) {
    // Numbers print with five decimals, and booleans and nil as words. Tables, functions and
    // coroutines add nothing but do not stop the arguments after them. A call without arguments
    // still writes one line, an empty one.
    const struct { const char* chunk; const char* text; } cases[] = {
        {"log.message('a', 1, true, nil)", "a1.00000truenil"},
        {"log.message(3)", "3.00000"},
        {"log.message()", ""},
        {"log.message('x', {}, 'y')", "xy"},
        {"log.message('x', print, coroutine.create(function() end), 'y')", "xy"},
        {"log.message(false, -0.125)", "false-0.12500"},
        {"log.message('n', 1/0)", "ninf"},
        {"log.message(12, 'only strings are taken whole')", "12.00000only strings are taken whole"},
    };
    for (const auto& c : cases) EXPECT_EQ(LineOf(c.chunk), c.text) << c.chunk;
}

TEST_F(LogPackage, WarningWritesAnErrorLineAndErrorAWarningLine) {
    // Starts at 0, which is none of the expected letters, so a level that was never filled in
    // cannot pass.
    char level = 0;
    EXPECT_EQ(LineOf("log.warning('w')", &level), "w");
    EXPECT_EQ(level, 'E');
    EXPECT_EQ(LineOf("log.error('e', 1)", &level), "e1.00000");
    EXPECT_EQ(level, 'W');
    EXPECT_EQ(LineOf("log.message('m')", &level), "m");
    EXPECT_EQ(level, 'M');
}

TEST_F(LogPackage, LongTextsAreCutNeverOverrun) {
    // Kept as a script global because the chunks below run separately and share it.
    ASSERT_TRUE(Run("long = string.rep('a', 3000)"));
    // One string alone is the text, whole.
    EXPECT_EQ(LineOf("log.message(long)"), std::string(3000, 'a'));
    // Among other arguments each string gives at most 512 characters...
    EXPECT_EQ(LineOf("log.message(long, 1)"), std::string(512, 'a') + "1.00000");
    // ...and the whole text stops at 2,047 characters, however many pieces there are.
    const std::string text = LineOf("log.message(long, long, long, long, long, 1, 2, 3)");
    // Four strings of 512 characters already make 2,048, one more than fits, so the cut falls at
    // the end of the fourth and the numbers never appear.
    EXPECT_EQ(text, std::string(2047, 'a'));
    // With five decimals 1e300 takes 307 characters (301 digits, the point and five more), so
    // eight of them would need 2,456 and must be cut as well.
    const std::string numbers = LineOf("log.message(1e300, 1e300, 1e300, 1e300, 1e300, 1e300, 1e300, 1e300)");
    EXPECT_EQ(numbers.size(), 2047u);
    EXPECT_EQ(numbers.substr(0, 4), "1000");
}

TEST_F(LogPackage, HandlesPrintAsTheirNumber) {
    int thing = 0;
    // The expected text fixes this handle's number at 1, so making another handle before it could
    // break the check.
    SetHandle("h", Handle::kHUDComponent, &thing);
    EXPECT_EQ(LineOf("log.message(h)"), "0x00000001");
    lua_State* L = host->GetLuaState();
    // A light userdata that was not made by SetHandle still prints as its number: 42 is 0x2a.
    lua_pushlightuserdata(L, reinterpret_cast<void*>(uintptr_t{42}));
    lua_setfield(L, LUA_GLOBALSINDEX, "unknown");
    // Zero prints without the 0x prefix because C's # flag adds it to nonzero values only.
    lua_pushlightuserdata(L, nullptr);
    lua_setfield(L, LUA_GLOBALSINDEX, "zero");
    EXPECT_EQ(LineOf("log.message(unknown, '|', zero)"), "0x0000002a|00000000");
    // An object handle prints as the object's identifier.
    Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(object, nullptr);
    SetHandle("o", Handle::kObject, object);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%#.8x", object->GetID());
    EXPECT_EQ(LineOf("log.message(o)"), expected);
}

// In the editor's kernel mode every object carries edition data, and an object handle prints as the name
// kept there.
class LogPackageInTheEditor : public LogPackage {
protected:
    // The mode is set in the constructor because the test framework runs that before SetUp, so the
    // value is in place when the fixture starts up.
    LogPackageInTheEditor() { kernelMode = 0; }
};

TEST_F(LogPackageInTheEditor, ObjectHandlesPrintAsTheirEditionName) {
    Object* door = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    Object* nameless = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(door, nullptr);
    ASSERT_NE(nameless, nullptr);
    ASSERT_NE(door->GetEditionData(), nullptr);
    ASSERT_NE(nameless->GetEditionData(), nullptr);
    door->GetEditionData()->name = ConstString("Door");
    nameless->GetEditionData()->name = ConstString("");
    SetHandle("door", Handle::kObject, door);
    SetHandle("nameless", Handle::kObject, nameless);
    int thing = 0;
    const uint32_t component = SetHandle("component", Handle::kHUDComponent, &thing);
    char expected[64];
    // The empty name adds nothing between Door and the bar, and the HUD component, not being an
    // object, prints as its number in this mode too.
    std::snprintf(expected, sizeof expected, "[Door|%#.8x]", component);
    EXPECT_EQ(LineOf("log.message('[', door, nameless, '|', component, ']')"), expected);
    // An object's name among many arguments, and alone.
    EXPECT_EQ(LineOf("log.message(door, 1)"), "Door1.00000");
    EXPECT_EQ(LineOf("log.message(door)"), "Door");
    // An object with an empty name gives an empty line; its identifier is not used instead.
    EXPECT_EQ(LineOf("log.message(nameless)"), "");
}

// Exposes the allocator's count to scripts; the returned 1 tells Lua how many results were pushed.
int AllocatedBytes(lua_State* L) {
    lua_pushnumber(L, Memory::GetAllocatedBytes());
    return 1;
}

TEST_F(LogPackage, DebugReportsTheAllocatorCountAndDrawsNothing) {
    lua_register(host->GetLuaState(), "allocatedBytes", AllocatedBytes);
    // Both counts are read inside one expression, so no C++ code of the test can allocate between
    // the two readings.
    EXPECT_EQ(Value("debug.getTotalMemoryUsed() == allocatedBytes()").Describe(), "true");
    EXPECT_GT(Number("debug.getTotalMemoryUsed()"), 0.0);
    // drawLine returns no results, and leaving out its arguments raises no script error.
    EXPECT_TRUE(Call("debug.drawLine(0, 0, 0, 1, 1, 1, 1, 0, 0, 1)").empty());
    EXPECT_TRUE(Call("debug.drawLine()").empty());
}

}  // namespace
