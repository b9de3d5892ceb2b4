/*
 * Runs short script chunks against the hashtable functions and checks what they read and change in
 * a real table owned by the test. The fixture gives scripts two globals: h, a handle to the hash
 * table, and wrong, a handle to a plain table that the functions must refuse. Tests write through
 * h and then read back with script expressions, often as the one string that Entries builds from
 * the whole table. One check looks at the C++ table directly, where the script side would just
 * report nil.
 */
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace EngineCore;

namespace {

class HashTablePackage : public TestSupport::ScriptPackageFixture {
protected:
    // The handles are made from pointers to the tables inside the two variables, so neither
    // variable may change its type while a test still uses h or wrong.
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        variable.SetType(AIVariable::kTypeHashTable);
        other.SetType(AIVariable::kTypeTable);
        ASSERT_NE(variable.GetHashTableValue(), nullptr);
        SetHandle("h", Handle::kAIHashTable, variable.GetHashTableValue());
        SetHandle("wrong", Handle::kAITable, other.GetTableValue());
    }
    // Setting both variables to nil gives up their tables before the fixture shuts down, the
    // reverse of the order in SetUp.
    void TearDown() override {
        variable.SetType(AIVariable::kTypeNil);
        other.SetType(AIVariable::kTypeNil);
        ScriptPackageFixture::TearDown();
    }
    // "key=value" for every position, through the package itself.
    std::string Entries() {
        // Positions follow the table's own sort order and Describe puts strings in quotes, so the
        // result shows order, keys and value types at once. An empty table gives an empty string.
        std::string out;
        const uint32_t n = static_cast<uint32_t>(Number("hashtable.getSize(h)"));
        for (uint32_t i = 0; i < n; ++i) {
            const std::string index = std::to_string(i);
            out += (i ? "," : "") + Text("hashtable.getKeyAt(h, " + index + ")") + "=" +
                   Value("hashtable.getAt(h, " + index + ")").Describe();
        }
        return out;
    }
    AIVariable variable;
    AIVariable other;
};

TEST_F(HashTablePackage, KeysStaySortedByLengthThenBytes) {
    ASSERT_TRUE(Run("hashtable.add(h, 'bb', 1) hashtable.add(h, 'a', 'x') hashtable.add(h, 'ab', true)"));
    EXPECT_EQ(Entries(), "a='x',ab=true,bb=1");
    // The empty string is a valid key of length 0, so it sorts ahead of 'a' and moves the other
    // entries up by one.
    ASSERT_TRUE(Run("hashtable.add(h, '', 0.5)"));
    EXPECT_EQ(Entries(), "=0.5,a='x',ab=true,bb=1");
    EXPECT_EQ(Value("hashtable.get(h, '')").Describe(), "0.5");
    EXPECT_EQ(Value("hashtable.getKeyAt(h, 4)").Describe(), "nil");  // index equal to the size
    EXPECT_EQ(Value("hashtable.getAt(h, -1)").Describe(), "0.5");    // a negative index reads 0
}

TEST_F(HashTablePackage, AddSetRemoveAndContains) {
    ASSERT_TRUE(Run("hashtable.add(h, 'k', 1) hashtable.add(h, 'k', 2) hashtable.set(h, 'absent', 3)"));
    EXPECT_EQ(Entries(), "k=1");  // add keeps an existing value; set adds nothing
    ASSERT_TRUE(Run("hashtable.set(h, 'k', 'two')"));
    EXPECT_EQ(Value("hashtable.get(h, 'k')").Describe(), "'two'");
    // Setting nil keeps the key. A nil from get does not prove that the entry is still there, so
    // contains is asked as well.
    ASSERT_TRUE(Run("hashtable.set(h, 'k', nil)"));
    EXPECT_EQ(Value("hashtable.get(h, 'k')").Describe(), "nil");
    EXPECT_EQ(Value("hashtable.contains(h, 'k')").Describe(), "true");
    ASSERT_TRUE(Run("hashtable.set(h, 'k', wrong)"));  // a handle that is no object changes nothing
    // Reads the stored variable itself: the entry that scripts see as nil has the object type
    // here, not kTypeNil.
    EXPECT_EQ((*variable.GetHashTableValue()).Get(ConstString("k"))->GetType(), AIVariable::kTypeObject);
    ASSERT_TRUE(Run("hashtable.add(h, 'n', nil) hashtable.remove(h, 'k') hashtable.remove(h, 'zz')"));
    EXPECT_EQ(Entries(), "n=nil");
    EXPECT_EQ(Value("hashtable.contains(h, 'k')").Describe(), "false");
    EXPECT_EQ(Value("hashtable.isEmpty(h)").Describe(), "false");
    ASSERT_TRUE(Run("hashtable.empty(h)"));
    EXPECT_EQ(Value("hashtable.isEmpty(h)").Describe(), "true");
    EXPECT_EQ(Number("hashtable.getSize(h)"), 0.0);
}

TEST_F(HashTablePackage, ObjectValuesReadBackWhileTheObjectLives) {
    Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(object, nullptr);
    SetHandle("o", Handle::kObject, object);
    ASSERT_TRUE(Run("hashtable.add(h, 'o', o)"));
    const TestSupport::ScriptValue read = Value("hashtable.get(h, 'o')");
    ASSERT_EQ(read.Describe().substr(0, 6), "handle");
    EXPECT_NE(read.handle, Value("o").handle);  // every read makes a new handle ...
    EXPECT_EQ(Value("hashtable.get(h, 'o') ~= nil").Describe(), "true");  // ... to the same object
    // The table does not keep the object alive: once it is destroyed, the stored value reads as
    // nil.
    game->DestroyRuntimeObject(object->GetID(), false);
    EXPECT_EQ(Value("hashtable.getAt(h, 0)").Describe(), "nil");
}

TEST_F(HashTablePackage, ABadHandleGivesTheNeutralResults) {
    ASSERT_TRUE(Run("hashtable.add(h, 'k', 1)"));
    // Three kinds of bad handle: a real handle of another type, a plain number and nil. Note that
    // getSize gives nil for them, not the 0 that an empty table gives.
    for (const char* bad : {"wrong", "1", "nil"}) {
        const std::string b = bad;
        EXPECT_EQ(Value("hashtable.isEmpty(" + b + ")").Describe(), "true") << bad;
        EXPECT_EQ(Value("hashtable.getSize(" + b + ")").Describe(), "nil") << bad;
        EXPECT_EQ(Value("hashtable.get(" + b + ", 'k')").Describe(), "nil") << bad;
        EXPECT_EQ(Value("hashtable.getAt(" + b + ", 0)").Describe(), "nil") << bad;
        EXPECT_EQ(Value("hashtable.getKeyAt(" + b + ", 0)").Describe(), "nil") << bad;
        EXPECT_EQ(Value("hashtable.contains(" + b + ", 'k')").Describe(), "false") << bad;
        EXPECT_TRUE(Run("hashtable.set(" + b + ", 'k', 2) hashtable.add(" + b + ", 'x', 1) hashtable.remove(" + b +
                        ", 'k') hashtable.empty(" + b + ")"));
    }
    // The writing calls above ran without a script error, and none of them reached the good table.
    EXPECT_EQ(Entries(), "k=1");
}

}  // namespace
