// The registry against the package lists of the script API (tests/data/script_api/packages.json): every
// registered package must carry exactly its listed functions and constants, in the Lua table as in the
// package's own tables. Packages not built yet are absent from the registry, never present as stubs.

#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI.h"
#include "EngineCore/HighLevel/Scripting/ScriptAPIPackage.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// The lists as the dump gives them: per package the function names in table order and the constant
// values as texts.
struct ApiLists {
    // Unbuilt packages are listed here too, so this map may hold more names than the registry.
    std::map<std::string, std::vector<std::string>> functions;
    std::map<std::string, std::map<std::string, std::string>> constants;
};

// Just enough JSON for the dump: objects, arrays and strings.
class JsonReader {
public:
    explicit JsonReader(std::string text) : m_text(std::move(text)) {}

    // Walks the two sections with nested callbacks. ReadObject hands a callback the key with the
    // reader standing at its value, and the callback must consume exactly that value before it
    // returns true.
    bool ReadLists(ApiLists& lists) {
        return ReadObject([&](const std::string& section) {
            if (section == "functions")
                return ReadObject([&](const std::string& package) {
                    return ReadArray([&](const std::string& name) { lists.functions[package].push_back(name); });
                });
            if (section == "constants")
                return ReadObject([&](const std::string& package) {
                    // Creates the entry even when the package's object is empty, so that the
                    // package is still listed with no constants.
                    lists.constants[package];
                    return ReadObject([&](const std::string& name) {
                        std::string value;
                        if (!ReadString(value)) return false;
                        lists.constants[package][name] = value;
                        return true;
                    });
                });
            // An unknown section fails the whole read, since its value could not be skipped.
            return false;
        });
    }

private:
    // Returns false at the first mismatch and leaves the reader where it stopped; what was stored
    // until then stays in the lists.
    template <typename Member>
    bool ReadObject(Member member) {
        if (!Expect('{')) return false;
        if (Peek() == '}') return Expect('}');
        do {
            std::string key;
            if (!ReadString(key) || !Expect(':') || !member(key)) return false;
        } while (Peek() == ',' && Expect(','));
        return Expect('}');
    }

    // Elements can only be strings; a nested array or a number ends the read with false.
    template <typename Element>
    bool ReadArray(Element element) {
        if (!Expect('[')) return false;
        if (Peek() == ']') return Expect(']');
        do {
            std::string value;
            if (!ReadString(value)) return false;
            element(value);
        } while (Peek() == ',' && Expect(','));
        return Expect(']');
    }

    // Appends to out without clearing it, so callers pass an empty string. An escape only loses
    // its backslash: \" gives a quote, but \n gives the letter n.
    bool ReadString(std::string& out) {
        if (!Expect('"')) return false;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            if (m_text[m_at] == '\\') ++m_at;
            // The bound is checked again because a backslash at the very end of the text has just
            // moved the position past it.
            if (m_at < m_text.size()) out += m_text[m_at++];
        }
        return Expect('"');
    }

    // Skips white space and returns the next character without consuming it, or a zero character
    // at the end, which matches nothing that Expect is asked for. The cast is needed because
    // isspace is undefined for negative char values.
    char Peek() {
        while (m_at < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_at]))) ++m_at;
        return m_at < m_text.size() ? m_text[m_at] : '\0';
    }

    // Moves on only when the character matches, so a failed call can be followed by another
    // attempt.
    bool Expect(char c) {
        if (Peek() != c) return false;
        ++m_at;
        return true;
    }

    std::string m_text;
    size_t m_at = 0;
};

ApiLists LoadLists() {
    std::ifstream file(std::string(PLAYER_TEST_DATA_DIR) + "/script_api/packages.json");
    std::stringstream text;
    text << file.rdbuf();
    ApiLists lists;
    // A file that cannot be opened gives an empty text, which fails at the first brace and is
    // reported here. EXPECT is used because ASSERT macros need a function that returns void.
    EXPECT_TRUE(JsonReader(text.str()).ReadLists(lists)) << "packages.json does not read";
    return lists;
}

// The dump gives math's three values as words: they are compared by their float bits.
uint32_t ExpectedBits(const std::string& package, const std::string& name, const std::string& value) {
    if (package == "math") {
        if (name == "kPi") return 0x40490FDBu;
        if (name == "kEpsilon") return 0x358637BDu;
        if (name == "kInfinity") return 0x7F7FFFFFu;
    }
    // Other values are decimal texts, rounded to float before their bits are taken: "1" gives
    // 0x3F800000. memcpy reads the bits without breaking the aliasing rules.
    const float f = std::strtof(value.c_str(), nullptr);
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

class AIScriptAPITest : public TestSupport::ScriptPackageFixture {};

TEST_F(AIScriptAPITest, EveryRegisteredPackageHoldsExactlyItsListedFunctionsAndConstants) {
    const ApiLists lists = LoadLists();
    // As many as the names in the order list at the end of this test.
    ASSERT_EQ(lists.functions.size(), 32u);
    lua_State* L = host->GetLuaState();
    std::vector<std::string> registered;
    // Goes through the registered packages, not the listed ones, so a package that is listed but
    // not registered is no failure.
    for (uint32_t p = 0; p < api->GetPackageCount(); ++p) {
        const ScriptAPIPackage* package = api->GetPackageAt(p);
        const std::string name = package->GetName();
        registered.push_back(name);
        SCOPED_TRACE(name);
        ASSERT_EQ(lists.functions.count(name), 1u) << "not a package of the script API";
        EXPECT_STREQ(package->GetDescription(), "");

        // The package's own tables. The lists follow the order in which the functions are described, which
        // is not always the table order: names are compared as sets.
        const std::vector<std::string>& functions = lists.functions.at(name);
        // This has to stop the test on a mismatch, as the loop below uses the list's size to index
        // the package's table.
        ASSERT_EQ(package->GetFunctionCount(), functions.size());
        // A multiset keeps duplicates, so a function entered twice in place of another one is
        // noticed although the counts agree.
        std::multiset<std::string> tableNames;
        for (uint32_t i = 0; i < functions.size(); ++i) {
            tableNames.insert(package->GetFunctionAt(i)->name);
            EXPECT_NE(package->GetFunctionAt(i)->handler, nullptr) << package->GetFunctionAt(i)->name;
        }
        EXPECT_EQ(tableNames, std::multiset<std::string>(functions.begin(), functions.end()));
        const auto constants = lists.constants.count(name) ? lists.constants.at(name)
                                                           : std::map<std::string, std::string>();
        ASSERT_EQ(package->GetConstantCount(), constants.size());
        for (uint32_t i = 0; i < constants.size(); ++i) {
            const ScriptAPIPackage::Constant* constant = package->GetConstantAt(i);
            // Asserted, because at() below would throw for a name that is not listed.
            ASSERT_EQ(constants.count(constant->name), 1u) << constant->name;
            EXPECT_EQ(constant->type, ScriptAPIPackage::kConstantNumber) << constant->name;
            EXPECT_EQ(constant->numberBits, ExpectedBits(name, constant->name, constants.at(constant->name)))
                << constant->name;
        }

        // The Lua table: the same keys, no other, functions as functions and constants widened floats.
        lua_getfield(L, LUA_GLOBALSINDEX, name.c_str());
        ASSERT_TRUE(lua_istable(L, -1));
        std::set<std::string> keys;
        // A nil key starts the traversal. It lies on top of the table, which is why lua_next is
        // given index -2.
        lua_pushnil(L);
        while (lua_next(L, -2)) {
            keys.insert(lua_tostring(L, -2));
            // Removes the value and leaves the key, which lua_next needs to find the next entry.
            lua_pop(L, 1);
        }
        // The equal count, together with the lookup of each listed name below, proves that the
        // table has these keys and no others.
        EXPECT_EQ(keys.size(), functions.size() + constants.size()) << "extra or missing keys";
        for (const std::string& function : functions) {
            lua_getfield(L, -1, function.c_str());
            EXPECT_TRUE(lua_iscfunction(L, -1)) << function;
            lua_pop(L, 1);
        }
        for (const auto& constant : constants) {
            lua_getfield(L, -1, constant.first.c_str());
            // Lua numbers are doubles, so the expected value is rounded to float first and then
            // widened. A direct decimal conversion would differ: 0.1 becomes 0.10000000149011612
            // this way.
            const float expected = [&] {
                const uint32_t bits = ExpectedBits(name, constant.first, constant.second);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                return f;
            }();
            // The type is checked separately because lua_tonumber also accepts numeric strings and
            // turns a nil into 0.
            EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER) << constant.first;
            EXPECT_EQ(lua_tonumber(L, -1), static_cast<double>(expected)) << constant.first;
            lua_pop(L, 1);
        }
        // Takes the package's table off the stack, so that each round starts at the same height.
        lua_pop(L, 1);
    }

    // The registry keeps the fixed order of the packages (camera before cache, the rest alphabetical).
    const std::vector<std::string> order = {
        "ai",        "animation", "application", "camera", "cache",  "debug",   "dynamics", "group",
        "hashtable", "hud",       "input",       "light",  "log",    "math",    "microphone", "music",
        "navigation", "network",  "object",      "pixelmap", "scene", "sensor", "server",   "session",
        "sfx",       "shape",     "sound",       "string", "system", "table",   "user",     "xml"};
    // Moves forward through the fixed order and never back. Packages that are not registered are
    // stepped over, while a name that comes too late runs to the end: with cache registered before
    // camera, cache stops at 4 and camera then reaches 32.
    size_t next = 0;
    for (const std::string& name : registered) {
        while (next < order.size() && order[next] != name) ++next;
        EXPECT_LT(next, order.size()) << name << " is out of order";
    }
}

TEST_F(AIScriptAPITest, AddingARegisteredPackageAgainIsRefused) {
    // Stops an empty registry here, since the test goes on to use package 0.
    ASSERT_GT(api->GetPackageCount(), 0u);
    const uint32_t count = api->GetPackageCount();
    EXPECT_FALSE(api->AddPackage(api->GetPackageAt(0)));
    EXPECT_EQ(api->GetPackageCount(), count);
}

}  // namespace
