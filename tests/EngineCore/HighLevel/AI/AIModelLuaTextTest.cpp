/*
 * Checks the text of the Lua lines generated for an AI model: table expressions, variable
 * accessors, state switches and service forwards. The small helpers build a table expression, pass
 * it to a line builder and hand back the text, which the tests compare character by character.
 * Some lines also go through the Lua 5.1 parser, so that quoting errors show up as syntax errors.
 * No generated line is run here, so the ai package need not exist.
 */
#include "EngineCore/HighLevel/AI/AIModelLuaText.h"

#include <gtest/gtest.h>

#include <lua5.1/lauxlib.h>
#include <lua5.1/lua.h>

#include <cstring>
#include <string>

using namespace EngineCore;

namespace {

// A null folder leaves the path empty, which makes the model a global of its own. A folder such as
// "A/B" goes in as one path element and is not split.
String Table(const char* folder, const char* name) {
    Array<String> path;
    if (folder) path.Add(String(folder));
    return AIModelLuaText::BuildTableExpression(path, String(name));
}

// EXPECT_TRUE does not stop the test, so after a refusal the caller still compares whatever text
// the builder left. The std::string copy outlives the local String.
std::string VariableLine(const String& table, const char* variable) {
    String line;
    EXPECT_TRUE(AIModelLuaText::BuildVariableLine(table, String(variable), line));
    return line.GetBuffer();
}

std::string StateLine(const String& table, const char* state) {
    String line;
    EXPECT_TRUE(AIModelLuaText::BuildStateLine(table, String(state), line));
    return line.GetBuffer();
}

// luaL_loadbuffer parses the chunk without calling it, so a bare state with no libraries opened is
// enough.
bool Compiles(const std::string& text) {
    lua_State* L = luaL_newstate();
    const bool ok = luaL_loadbuffer(L, text.data(), text.size(), nullptr) == 0;
    lua_close(L);
    return ok;
}

}  // namespace

TEST(AIModelLuaTextTest, LinesOfValidNamesAreTheExactTexts) {
    const String orc = Table("Enemies", "Orc");
    EXPECT_STREQ(orc.GetBuffer(), "Enemies.Orc");
    EXPECT_EQ(VariableLine(orc, "speed"), "Enemies.Orc.speed=function(...)return ai.set(\"speed\",unpack(arg))end\n");
    EXPECT_EQ(StateLine(orc, "Idle"),
              "Enemies.Orc.Idle=function(...)return ai.sendStateChange(\"Idle\",unpack(arg))end\n");

    const String hero = Table(nullptr, "Hero");
    const char* const services[AIModelLuaText::kServiceCount] = {
        "Hero.getObject=function()return ai.getLinkedObject()end\n",
        "Hero.getUser=function()return ai.getLinkedUser()end\n",
        "Hero.sendEvent=function(...)return ai.sendEvent(unpack(arg))end\n",
        "Hero.postEvent=function(...)return ai.postEvent(unpack(arg))end\n",
        "Hero.postStateChange=function(...)return ai.postStateChange(unpack(arg))end\n",
        "Hero.sendStateChange=function(...)return ai.sendStateChange(unpack(arg))end\n",
        "Hero.setBaseVariable=function(_a_,_b_)return ai.setBaseVariable(_a_,_b_)end\n",
    };
    // The fixed pieces without the model name: 52, 48, 60, 60, 72, 72 and 72 characters.
    const size_t tails[AIModelLuaText::kServiceCount] = {52, 48, 60, 60, 72, 72, 72};
    for (uint32_t i = 0; i < AIModelLuaText::kServiceCount; ++i) {
        String line;
        ASSERT_TRUE(AIModelLuaText::BuildServiceLine(hero, i, line));
        EXPECT_STREQ(line.GetBuffer(), services[i]);
        // The 4 is the length of "Hero": the getObject line is 4 + 52 = 56 characters, its newline
        // included.
        EXPECT_EQ(line.GetLength(), 4 + tails[i]);
        EXPECT_TRUE(Compiles(line.GetBuffer())) << services[i];
    }
    String none;
    // Valid indices end at kServiceCount - 1, so the count itself is the first one refused.
    EXPECT_FALSE(AIModelLuaText::BuildServiceLine(hero, AIModelLuaText::kServiceCount, none));

    // "=function(...)return ai.set(\"" holds 29 characters, "\",unpack(arg))end\n" 18, and the state
    // switch's "=function(...)return ai.sendStateChange(\"" 41.
    EXPECT_EQ(VariableLine(hero, "life").size(), 4 + 1 + 4 + 29 + 4 + 18);
    EXPECT_EQ(StateLine(hero, "Run").size(), 4 + 1 + 3 + 41 + 3 + 18);
}

// The full name is joined with a plain dot and never bracketed: "A/B.Orc" here, where the table
// expression is _G["A/B"].Orc.
TEST(AIModelLuaTextTest, FullNameJoinsPathAndShortName) {
    Array<String> path;
    EXPECT_STREQ(AIModelLuaText::BuildFullName(path, String("Orc")).GetBuffer(), "Orc");
    path.Add(String("A/B"));
    EXPECT_STREQ(AIModelLuaText::BuildFullName(path, String("Orc")).GetBuffer(), "A/B.Orc");
}

// A bad first name is reached through _G, a later one by brackets alone. The newline must become
// three digits: before the "1", a shorter \10 would be read by Lua as \101, the letter e.
TEST(AIModelLuaTextTest, NamesThatAreNotLuaNamesUseTheBracketForm) {
    struct Case {
        const char* folder;
        const char* model;
        const char* variable;
        const char* expected;
    } cases[] = {
        {"A/B", "Orc", "speed", "_G[\"A/B\"].Orc.speed=function(...)return ai.set(\"speed\",unpack(arg))end\n"},
        {nullptr, "end", "x", "_G[\"end\"].x=function(...)return ai.set(\"x\",unpack(arg))end\n"},
        {"Enemies", "2Orc", "my speed",
         "Enemies[\"2Orc\"][\"my speed\"]=function(...)return ai.set(\"my speed\",unpack(arg))end\n"},
        // A name cannot end the string and run code of its own.
        {nullptr, "Hero", "x\",os.exit(),\"",
         "Hero[\"x\\\",os.exit(),\\\"\"]=function(...)return ai.set(\"x\\\",os.exit(),\\\"\",unpack(arg))end\n"},
        {nullptr, "Hero", "a\\b\n1", "Hero[\"a\\\\b\\0101\"]=function(...)return ai.set(\"a\\\\b\\0101\",unpack(arg))end\n"},
    };
    for (const Case& c : cases) {
        const std::string line = VariableLine(Table(c.folder, c.model), c.variable);
        EXPECT_EQ(line, c.expected);
        EXPECT_TRUE(Compiles(line)) << line;
    }
    EXPECT_TRUE(Compiles(StateLine(Table("A/B", "Orc"), "the end")));
}

TEST(AIModelLuaTextTest, LuaNames) {
    // A reserved word counts only as the whole name, so "endx" and "nil_" pass.
    for (const char* name : {"a", "_", "Orc2", "_x_9", "endx", "nil_"}) EXPECT_TRUE(AIModelLuaText::IsLuaName(name)) << name;
    for (const char* name : {"", "2a", "a b", "A/B", "end", "nil", "function", "a-b", "\xe9t\xe9"})
        EXPECT_FALSE(AIModelLuaText::IsLuaName(name)) << name;
}

TEST(AIModelLuaTextTest, LinesAboveTheLimitAreRefused) {
    const String hero = Table(nullptr, "Heros");
    // "Heros." + 29 + 18 = 53 fixed characters and the name twice: 101 characters make 255, 102 make 257.
    String line;
    EXPECT_TRUE(AIModelLuaText::BuildVariableLine(hero, String(std::string(101, 'v').c_str()), line));
    EXPECT_EQ(line.GetLength(), 255u);
    // The name appears twice, so one more letter adds two characters. The line still holds the 255
    // characters from before, which lets the next check prove that a refusal empties it.
    EXPECT_FALSE(AIModelLuaText::BuildVariableLine(hero, String(std::string(102, 'v').c_str()), line));
    EXPECT_TRUE(line.IsEmpty());
    EXPECT_FALSE(AIModelLuaText::BuildStateLine(hero, String(std::string(300, 's').c_str()), line));
    // Here the table name alone is too much: 250 + 52 = 302 characters.
    const String longTable = Table(nullptr, std::string(250, 'm').c_str());
    EXPECT_FALSE(AIModelLuaText::BuildServiceLine(longTable, 0, line));
}
