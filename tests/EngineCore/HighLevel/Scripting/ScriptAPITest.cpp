/*
 * Checks how a list of script packages turns into global Lua tables that scripts can call. One
 * test works on the list alone; the others share a fixture that makes a new host for each test.
 * They fill packages, list them in a ScriptAPI, pass it to the host's RegisterScriptAPI and
 * evaluate Lua expressions in that host. A package has to be listed before registration: one added
 * later reaches scripts only once the host is reset.
 */
#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/LogCapture.h"
#include "support/ScriptTesting.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <string>
#include <vector>

using namespace EngineCore;
using TestSupport::Evaluate;
using TestSupport::TestScriptPackage;

namespace {

int ReturnsOne(lua_State* L) {
    lua_pushnumber(L, 1);
    return 1;
}
// The return value is the number of results, not the result itself, so this returns 1 although it
// pushes 2.
int ReturnsTwo(lua_State* L) {
    lua_pushnumber(L, 2);
    return 1;
}

// Duplicates are told by address, not by name: a second add of a is refused and leaves the list as
// it was, while alsoA, also named "a", takes index 2.
TEST(ScriptAPI, AddPackageRefusesTheSameObjectTwiceAndKeepsTheOrder) {
    TestScriptPackage a("a"), b("b"), alsoA("a");
    ScriptAPI api;
    EXPECT_TRUE(api.AddPackage(&a));
    EXPECT_TRUE(api.AddPackage(&b));
    EXPECT_FALSE(api.AddPackage(&a));
    EXPECT_TRUE(api.AddPackage(&alsoA));  // another object of the same name is another package
    ASSERT_EQ(api.GetPackageCount(), 3u);
    EXPECT_EQ(api.GetPackageAt(0), &a);
    EXPECT_EQ(api.GetPackageAt(1), &b);
    EXPECT_EQ(api.GetPackageAt(2), &alsoA);
    EXPECT_STREQ(a.GetDescription(), "");
}

class ScriptAPIRegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the wrapper starts, so that the comparison in TearDown covers its memory as
        // well as the host's.
        before_ = Memory::GetAllocatedBytes();
        LUAMemoryWrapper::Init();
        host_ = new AIScriptHost();
    }
    void TearDown() override {
        // Undoes SetUp in reverse, the host before the wrapper it was made under. The test body's
        // ScriptAPI and packages are already destroyed by now, so deleting the host must not reach
        // into them.
        delete host_;
        LUAMemoryWrapper::Shutdown();
        EXPECT_EQ(Memory::GetAllocatedBytes(), before_);
    }
    AIScriptHost* host_ = nullptr;
    uint32_t before_ = 0;
};

TEST_F(ScriptAPIRegistrationTest, ConstantsAreStoredByType) {
    TestScriptPackage math("math");
    math.AddFunction("one", ReturnsOne);
    // Numbers are given as the bits of a 32-bit float. In spite of its name, kInfinity holds the
    // largest finite float, as the check below shows.
    math.AddNumber("kPi", 0x40490FDB);
    math.AddNumber("kInfinity", 0x7F7FFFFF);
    math.AddNumber("kEpsilon", 0x358637BD);
    math.AddText("kName", "maths");
    math.AddText("kNull", nullptr);
    // Type 3 is neither number nor text, so no field is made, even though both a number and a text
    // are filled in.
    math.constants.push_back({"kOther", 3, 0x3F800000, "ignored"});
    ScriptAPI api;
    api.AddPackage(&math);
    EXPECT_TRUE(host_->RegisterScriptAPI(&api));

    lua_State* L = host_->GetLuaState();
    lua_getfield(L, LUA_GLOBALSINDEX, "math");
    // Each getfield leaves its value on the stack, which pushes the table one place down: hence
    // -1, then -2, then -3.
    lua_getfield(L, -1, "kPi");
    EXPECT_EQ(lua_tonumber(L, -1), 3.1415927410125732);  // the float widened, not the double pi
    lua_getfield(L, -2, "kInfinity");
    EXPECT_EQ(lua_tonumber(L, -1), 3.4028234663852886e38);
    lua_getfield(L, -3, "kEpsilon");
    EXPECT_EQ(lua_tonumber(L, -1), static_cast<double>(0.000001f));
    lua_settop(L, 0);

    const struct { const char* expression; const char* expected; } cases[] = {
        {"math.kName", "maths"},
        {"math.kNull", "nil"},
        {"math.kOther", "nil"},
        {"math.one()", "1"},
        {"math.kPi == 3.141592653589793", "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(Evaluate(*host_, c.expression), c.expected) << c.expression;
}

// A later package adds to a table that already exists instead of replacing it: one() and two()
// from different packages sum to 3, and coroutine keeps its own create beside extra. For a name
// both define, the later registration wins, so value() gives 2.
TEST_F(ScriptAPIRegistrationTest, PackagesShareTablesOfTheSameNameAndRegisterInListOrder) {
    TestScriptPackage empty("empty");  // no functions: still a table, with its constants
    empty.AddNumber("kOne", 0x3F800000);
    TestScriptPackage first("shared"), second("shared");
    first.AddFunction("one", ReturnsOne);
    first.AddFunction("value", ReturnsOne);
    second.AddFunction("two", ReturnsTwo);
    second.AddFunction("value", ReturnsTwo);  // registered later, so it wins
    TestScriptPackage coroutine("coroutine");  // a table the base library made
    coroutine.AddFunction("extra", ReturnsOne);
    ScriptAPI api;
    for (ScriptAPIPackage* p : std::vector<ScriptAPIPackage*>{&empty, &first, &second, &coroutine}) api.AddPackage(p);
    host_->RegisterScriptAPI(&api);

    const struct { const char* expression; const char* expected; } cases[] = {
        {"type(empty)", "table"},
        {"empty.kOne", "1"},
        {"shared.one() + shared.two()", "3"},
        {"shared.value()", "2"},
        {"coroutine.extra()", "1"},
        {"type(coroutine.create)", "function"},
    };
    for (const auto& c : cases) EXPECT_EQ(Evaluate(*host_, c.expression), c.expected) << c.expression;
}

TEST_F(ScriptAPIRegistrationTest, APackageOffersAtMost1023Functions) {
    TestScriptPackage big("big");
    std::vector<std::string> names;
    // All names are made before any c_str() is taken, as growth of the vector could move the
    // strings and leave earlier pointers dangling.
    for (int i = 0; i < 1100; ++i) names.push_back("f" + std::to_string(i));
    for (const std::string& name : names) big.AddFunction(name.c_str(), ReturnsOne);
    ScriptAPI api;
    api.AddPackage(&big);
    TestSupport::LogCapture log;
    host_->RegisterScriptAPI(&api);
    EXPECT_EQ(log.Count('W', "Script package 'big' has 1100 functions: only the first 1023 are registered"), 1u);
    // Counting starts at f0, so f1022 is the 1023rd function and the last one registered; f1023 is
    // the first left out.
    EXPECT_EQ(Evaluate(*host_, "big.f1022()"), "1");
    EXPECT_EQ(Evaluate(*host_, "big.f1023"), "nil");
}

// One package's failure is logged but neither stops the loop nor changes the result, which is
// still true. The global that was in the way stays as it was.
TEST_F(ScriptAPIRegistrationTest, APackageThatCannotBeRegisteredIsLoggedAndTheOthersStillArrive) {
    TestScriptPackage clash("print");  // a global function, not a table
    clash.AddFunction("one", ReturnsOne);
    TestScriptPackage after("after");
    after.AddFunction("one", ReturnsOne);
    ScriptAPI api;
    api.AddPackage(&clash);
    api.AddPackage(&after);
    TestSupport::LogCapture log;
    EXPECT_TRUE(host_->RegisterScriptAPI(&api));
    EXPECT_EQ(log.Count('E', "Failed registering script package 'print'"), 1u);
    EXPECT_EQ(Evaluate(*host_, "type(print)"), "function");
    EXPECT_EQ(Evaluate(*host_, "after.one()"), "1");
}

// The host keeps a pointer to the registry, not a copy, so the registry must still exist when
// Reset reads it again. Adding to it does not touch the running Lua state: late stays nil until
// the rebuild.
TEST_F(ScriptAPIRegistrationTest, AnEmptyRegistryIsKeptAndRegistersNothing) {
    ScriptAPI api;
    EXPECT_TRUE(host_->RegisterScriptAPI(&api));
    EXPECT_EQ(host_->GetScriptAPI(), &api);
    TestScriptPackage late("late");
    late.AddFunction("one", ReturnsOne);
    api.AddPackage(&late);
    EXPECT_EQ(Evaluate(*host_, "late"), "nil");
    EXPECT_TRUE(host_->Reset());  // a rebuild registers the registry as it is now
    EXPECT_EQ(Evaluate(*host_, "late.one()"), "1");
}

}  // namespace
