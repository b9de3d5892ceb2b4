/*
 * Runs Lua snippets against the script `table` package and checks the outcome twice over: through
 * the package's own getters and directly on the engine array behind the handle. The fixture gives
 * scripts two globals, `t` for a real table and `wrong` for a hash table handle that the table
 * functions must refuse. Tests change `t` with Run, then compare the joined text from Elements, so
 * a single string shows order, size and element types. The cases cover type conversion, index
 * limits, capacity, shuffling at the edge of the random range, and elements whose object has been
 * destroyed.
 */
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// The handles are made from pointers into the two variables, so both must keep their type for as
// long as a test runs scripts.
class TablePackage : public TestSupport::ScriptPackageFixture {
protected:
    // The base fixture comes first because SetHandle needs its script environment. The types are
    // set before the handles, since the table pointers are taken from the typed variables.
    void SetUp() override {
        ScriptPackageFixture::SetUp();
        variable.SetType(AIVariable::kTypeTable);
        other.SetType(AIVariable::kTypeHashTable);
        ASSERT_NE(variable.GetTableValue(), nullptr);
        SetHandle("t", Handle::kAITable, variable.GetTableValue());
        SetHandle("wrong", Handle::kAIHashTable, other.GetHashTableValue());
    }
    // The elements as "type:value" texts, through the package itself.
    std::string Elements() {
        std::string out;
        // Size and elements are both read by script calls, so Elements also exercises getSize and
        // getAt. Numbers come out bare and strings in quotes, as in "1.5,'x',true"; an empty table
        // gives an empty text.
        const uint32_t n = static_cast<uint32_t>(Number("table.getSize(t)"));
        for (uint32_t i = 0; i < n; ++i) out += (i ? "," : "") + Value("table.getAt(t, " + std::to_string(i) + ")").Describe();
        return out;
    }
    // Undoes SetUp in reverse: the variables drop their tables before the base fixture goes.
    void TearDown() override {
        variable.SetType(AIVariable::kTypeNil);
        other.SetType(AIVariable::kTypeNil);
        ScriptPackageFixture::TearDown();
    }
    AIVariable variable;
    AIVariable other;
};

// A Lua table has no element form here, so adding {} still appends, but leaves a nil element: five
// adds give five elements.
TEST_F(TablePackage, WritesAndReadsElementsByLuaType) {
    ASSERT_TRUE(Run("table.add(t, 1.5) table.add(t, 'x') table.add(t, true) table.add(t, nil) table.add(t, {})"));
    EXPECT_EQ(Elements(), "1.5,'x',true,nil,nil");
    const AIVariableArray& elements = *variable.GetTableValue();
    EXPECT_EQ(elements[0].GetType(), AIVariable::kTypeNumber);
    EXPECT_EQ(elements[3].GetType(), AIVariable::kTypeObject);  // nil is stored as a reference to no object
    EXPECT_EQ(elements[3].GetObjectID(), 0u);
    EXPECT_EQ(Value("table.getFirst(t)").Describe(), "1.5");
    EXPECT_EQ(Value("table.getLast(t)").Describe(), "nil");
    EXPECT_EQ(Value("table.getAt(t, -3)").Describe(), "1.5");  // the index converts to 0
    EXPECT_EQ(Value("table.getAt(t, 5)").Describe(), "nil");
    // Index 9 lies past the five elements, so that write is dropped instead of extending the
    // table.
    ASSERT_TRUE(Run("table.setAt(t, 1, 0.1) table.setAt(t, 9, 'no growth')"));
    EXPECT_EQ(Number("table.getSize(t)"), 5.0);
    // Elements hold numbers in single precision: 0.1 reads back as 0.10000000149011612, hence the
    // comparison with 0.1f widened to double.
    EXPECT_EQ(Number("table.getAt(t, 1)"), static_cast<double>(0.1f));
    // A handle that is no object writes nothing: setAt keeps the element, add leaves a nil one.
    ASSERT_TRUE(Run("table.setAt(t, 0, wrong) table.add(t, wrong)"));
    EXPECT_EQ(Elements(), "1.5,0.10000000149011612,true,nil,nil,nil");
}

TEST_F(TablePackage, ContainsMatchesByType) {
    // The stored 0.1 has lost precision, yet contains must still find the script's double 0.1.
    // Strings match whole, so 'a' is not found in 'ab', and false is a value to find, not an
    // absence.
    ASSERT_TRUE(Run("table.add(t, 0.1) table.add(t, 'ab') table.add(t, false)"));
    const struct { const char* expression; const char* expected; } cases[] = {
        {"table.contains(t, 0.1)", "true"},
        {"table.contains(t, 0.2)", "false"},
        {"table.contains(t, 'ab')", "true"},
        {"table.contains(t, 'a')", "false"},
        {"table.contains(t, false)", "true"},
        {"table.contains(t, true)", "false"},
        {"table.contains(t, nil)", "false"},
        {"table.contains(t)", "false"},
        {"table.contains(t, {})", "false"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.expression).Describe(), c.expected) << c.expression;
    ASSERT_TRUE(Run("table.add(t, nil)"));
    EXPECT_EQ(Value("table.contains(t, nil)").Describe(), "true");
    EXPECT_EQ(Value("table.contains(t)").Describe(), "false");  // a missing argument is not nil
    EXPECT_EQ(Value("table.contains(t, wrong)").Describe(), "true");  // no object, as nil
}

TEST_F(TablePackage, InsertsRemovesAndReorders) {
    ASSERT_TRUE(Run("for i = 1, 3 do table.add(t, i) end"));
    // An index equal to the size appends: with three elements, index 3 takes the 4. One past that,
    // index 5 of four elements, is refused.
    ASSERT_TRUE(Run("table.insertAt(t, table.getSize(t), 4) table.insertAt(t, table.getSize(t) + 1, 99)"));
    EXPECT_EQ(Elements(), "1,2,3,4");
    // The insertion at 0 shifts the rest to 0,1,2,3,4, so removeAt(t, 2) takes out the 2; index 10
    // removes nothing.
    ASSERT_TRUE(Run("table.insertAt(t, 0, 0) table.removeAt(t, 2) table.removeAt(t, 10)"));
    EXPECT_EQ(Elements(), "0,1,3,4");
    ASSERT_TRUE(Run("table.reverse(t)"));
    EXPECT_EQ(Elements(), "4,3,1,0");
    // Only the first swap changes anything: 4,3,1,0 becomes 0,3,1,4. Index 4 is one past the end,
    // and 2 with 2 is the same element.
    ASSERT_TRUE(Run("table.swap(t, 0, 3) table.swap(t, 1, 4) table.swap(t, 2, 2)"));
    EXPECT_EQ(Elements(), "0,3,1,4");
    ASSERT_TRUE(Run("table.removeFirst(t) table.removeLast(t)"));
    EXPECT_EQ(Elements(), "3,1");
    ASSERT_TRUE(Run("table.empty(t)"));
    EXPECT_EQ(Value("table.isEmpty(t)").Describe(), "true");
    EXPECT_EQ(variable.GetTableValue()->GetCapacity(), 8u);  // the capacity stays
    // With no elements these calls must do nothing and raise no error; the next line repeats
    // reverse and shuffle at size one, where there is no partner to exchange with.
    ASSERT_TRUE(Run("table.removeFirst(t) table.removeLast(t) table.reverse(t) table.shuffle(t)"));
    ASSERT_TRUE(Run("table.add(t, 'only') table.reverse(t) table.shuffle(t)"));
    EXPECT_EQ(Elements(), "'only'");
}

TEST_F(TablePackage, ReserveMakesRoomBeyondTheSize) {
    ASSERT_TRUE(Run("for i = 1, 5 do table.add(t, i) end"));
    EXPECT_EQ(variable.GetTableValue()->GetCapacity(), 8u);
    // The argument counts room beyond the current size, not a total: five elements plus 10 give a
    // capacity of 15, although 8 were already available.
    EXPECT_EQ(Value("table.reserve(t, 10)").Describe(), "true");
    EXPECT_EQ(variable.GetTableValue()->GetCapacity(), 15u);
    EXPECT_EQ(Value("table.reserve(t, 0)").Describe(), "true");
    EXPECT_EQ(Value("table.reserve(wrong, 1)").Describe(), "false");
    EXPECT_EQ(Elements(), "1,2,3,4,5");
}

TEST_F(TablePackage, ShuffleKeepsTheElementsAndStaysInsideEvenWhenTheGeneratorGivesOne) {
    ASSERT_TRUE(Run("for i = 1, 40 do table.add(t, i) end"));
    // The generator's state is shared by the process, so it is kept here and put back at the end
    // for whatever runs later.
    const Math::RandomState saved = Math::GetRandomState();
    // The state before 2147483600 (16807 has the inverse 1407677000 modulo 2^31 - 1): its draw rounds to
    // exactly 1.0, and with 40 elements n - 0.000001 is n in floats, so the first partner would be 40.
    const uint32_t seed = static_cast<uint32_t>(2147483600ull * 1407677000ull % 2147483647ull);
    Math::SetRandomState({seed, 61829450u});
    // Confirms the premise before relying on it. The draw also advances the state, which is why
    // the loop sets it again before each shuffle.
    ASSERT_EQ(Math::Random(), 1.0f);
    for (uint32_t start : {seed, 12345u}) {
        Math::SetRandomState({start, 61829450u});
        ASSERT_TRUE(Run("table.shuffle(t)"));
        std::vector<double> values;
        for (int i = 0; i < 40; ++i) values.push_back(Number("table.getAt(t, " + std::to_string(i) + ")"));
        // Sorting removes the shuffled order, so a lost, doubled or foreign element shows up as a
        // gap in 1 to 40.
        std::sort(values.begin(), values.end());
        for (int i = 0; i < 40; ++i) EXPECT_EQ(values[i], i + 1.0);
    }
    Math::SetRandomState(saved);
}

TEST_F(TablePackage, ObjectElementsReadBackWhileTheObjectLives) {
    Object* object = game->CreateRuntimeObject(nullptr, Game::kRuntimeIDFlag);
    ASSERT_NE(object, nullptr);
    SetHandle("o", Handle::kObject, object);
    int component = 0;
    SetHandle("hud", Handle::kHUDComponent, &component);
    ASSERT_TRUE(Run("table.add(t, 1) table.setAt(t, 0, o) table.add(t, hud)"));
    EXPECT_EQ(Number("table.getSize(t)"), 2.0);
    EXPECT_EQ(Value("table.getAt(t, 1)").Describe(), "nil");  // a HUD component is no object: a nil element
    EXPECT_EQ(Value("type(table.getAt(t, 0))").Describe(), "'userdata'");
    EXPECT_EQ(Value("table.contains(t, o)").Describe(), "true");
    // The element that the HUD handle left is of no type, not a reference to no object: nothing matches it.
    EXPECT_EQ(Value("table.contains(t, hud)").Describe(), "false");
    EXPECT_EQ(Value("table.contains(t, nil)").Describe(), "false");
    // Destroying the object leaves the element in place, but it now refers to no object: it reads
    // as nil and matches a search for nil, which failed just before.
    game->DestroyRuntimeObject(object->GetID(), false);
    EXPECT_EQ(Value("table.getAt(t, 0)").Describe(), "nil");
    EXPECT_EQ(Value("table.contains(t, nil)").Describe(), "true");
}

TEST_F(TablePackage, ABadHandleGivesTheNeutralResults) {
    // One element in `t` makes a stray write visible: it must still be the sole element after the
    // calls with bad handles.
    ASSERT_TRUE(Run("table.add(t, 1)"));
    const struct { const char* expression; const char* expected; } cases[] = {
        {"table.isEmpty(wrong)", "true"},   {"table.getSize(wrong)", "nil"},  {"table.getAt(wrong, 0)", "nil"},
        {"table.getFirst(wrong)", "nil"},   {"table.getLast(wrong)", "nil"},  {"table.contains(wrong, nil)", "false"},
        {"table.reserve(wrong, 1)", "false"}, {"table.isEmpty(1)", "true"},   {"table.getSize(1)", "nil"},
    };
    for (const auto& c : cases) EXPECT_EQ(Value(c.expression).Describe(), c.expected) << c.expression;
    EXPECT_EQ(Elements(), "1");
}

}  // namespace
