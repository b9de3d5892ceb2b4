/*
 * Checks the engine's keyed tables, from the plain one that keeps insertion order to the ones
 * sorted by integer or string key, and the sorting of a bare key array. A table keeps its keys and
 * values in two parallel arrays, so the tests look at the counts and capacities of both as well as
 * at lookups. Small cases worked out by hand pin positions, growth and value lifetimes, and a
 * templated random run compares a sorted table with a std::map after each step. Counted and
 * RefuseOnce work through globals, so a refusal is confined to an inner block whose end removes
 * the allocation hook.
 */
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable64.h"
#include "EngineCore/LowLevel/Core/KeyOrder.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// A value with a constructor of its own that counts how many instances are alive.
struct Counted {
    // Signed on purpose of the checks: a value destroyed twice drives it below the expected number
    // just as a leaked one leaves it above.
    static int alive;
    // Not zero, so a value that was really constructed can be told from one whose memory was
    // merely cleared.
    int value = 77;
    Counted() { ++alive; }
    Counted(const Counted& o) : value(o.value) { ++alive; }
    // Assignment leaves the count alone, since it creates no instance; only constructors and the
    // destructor move it.
    Counted& operator=(const Counted& o) {
        value = o.value;
        return *this;
    }
    ~Counted() { --alive; }
};
int Counted::alive = 0;

// The returned temporary dies at the end of the caller's full expression, so a later look at alive
// sees the table's own copies alone.
Counted MakeCounted(int v) {
    Counted c;
    c.value = v;
    return c;
}

// Reads the keys in index order and does not sort them, so a comparison also proves the order.
// Widening to 64 bits lets tables with 32-bit and 64-bit keys share the helper.
template <typename Table> std::vector<uint64_t> Keys(const Table& t) {
    std::vector<uint64_t> keys;
    for (uint32_t i = 0; i < t.GetCount(); ++i) keys.push_back(t.GetKeyAt(i));
    return keys;
}

// Refuses the nth allocation alone, the reserve held before: the engine's own block is asked again.
uint32_t g_asked = 0, g_refused = 0;
// Counts each request and says no to exactly one. With g_refused = 2 the calls answer true, false,
// true, so the repeated request after the refusal goes through.
bool RefuseTheChosen(uint32_t) { return ++g_asked != g_refused; }
struct RefuseOnce {
    // The hook goes in last: whatever HoldReserve asks for is then not counted, and request 1 is
    // the first one made by the code under test.
    explicit RefuseOnce(uint32_t n) {
        Memory::HoldReserve();
        g_asked = 0;
        g_refused = n;
        Memory::SetAllocHook(RefuseTheChosen);
    }
    // Runs on an early return from a failed ASSERT too, so the hook cannot leak into the next
    // test.
    ~RefuseOnce() { Memory::SetAllocHook(nullptr); }
};

}  // namespace

TEST(HashTable, NewTableIsEmptyAndOwnsNothing) {
    // Byte totals are compared with this starting value, not with zero, because other parts of the
    // process may hold engine memory.
    const uint32_t before = Memory::GetAllocatedBytes();
    HashTable<uint32_t, uint32_t> base;
    IntegerHashTable<uint32_t> sorted;
    IntegerHashTable64<uint32_t> sorted64;
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
    // A marker value: a failed search must leave the caller's index as it was.
    uint32_t index = 1234;
    EXPECT_TRUE(base.IsEmpty());
    EXPECT_FALSE(base.SearchIndex(5, index));
    EXPECT_FALSE(sorted.SearchIndex(5, index));
    EXPECT_FALSE(sorted64.SearchIndex(5, index));
    EXPECT_EQ(index, 1234u);
    EXPECT_EQ(sorted.Get(5), nullptr);
    EXPECT_FALSE(sorted.Contains(0));
    // Removing an absent key, an index at the count, or everything from a table without storage
    // must do nothing and allocate nothing.
    sorted.Remove(5);
    sorted.RemoveAt(0);
    sorted.RemoveAll(false);
    sorted.RemoveAll(true);
    EXPECT_EQ(sorted.GetCount(), 0u);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(HashTable, BaseKeepsInsertionOrderAndRemovalShiftsEntries) {
    HashTable<uint32_t, uint32_t> t;
    for (uint32_t k : {5u, 3u, 9u, 7u}) EXPECT_TRUE(t.Add(k, k * 10));
    EXPECT_EQ(Keys(t), (std::vector<uint64_t>{5, 3, 9, 7}));
    // Key 3 sits at index 1. Its removal moves 9 and 7 down one place, and their values must
    // follow: 90 to index 1, 70 to index 2.
    t.Remove(3);
    EXPECT_EQ(Keys(t), (std::vector<uint64_t>{5, 9, 7}));
    EXPECT_EQ(t.GetAt(1), 90u);
    EXPECT_EQ(t.GetAt(2), 70u);
    t.RemoveAt(3);  // at the count: nothing
    EXPECT_EQ(t.GetCount(), 3u);
}

TEST(HashTable, DuplicateRefusedAndSetReplaces) {
    IntegerHashTable<uint32_t> t;
    EXPECT_TRUE(t.Add(4, 40));
    EXPECT_FALSE(t.Add(4, 41));
    // The refusal must come before the value is touched, or the 40 checked next would have been
    // reset.
    EXPECT_FALSE(t.AddEmpty(4));
    EXPECT_EQ(*t.Get(4), 40u);
    EXPECT_TRUE(t.Set(4, 41));
    EXPECT_EQ(*t.Get(4), 41u);
    // Set replaces the value of a present key and never inserts, so the count stays at 1.
    EXPECT_FALSE(t.Set(5, 50));
    EXPECT_EQ(t.GetCount(), 1u);
}

TEST(HashTable, AddEmptyConstructsOrZeroesTheValue) {
    {
        IntegerHashTable<Counted> t;
        EXPECT_TRUE(t.AddEmpty(1));
        // Key 0 goes in front of key 1, so the value 77 has to move up one slot and stay intact.
        EXPECT_TRUE(t.Add(0, MakeCounted(5)));
        EXPECT_EQ(t.Get(1)->value, 77);
        EXPECT_EQ(t.Get(0)->value, 5);
        // Exactly two: shifting the older value neither made an extra instance nor lost one, and
        // the temporary passed to Add is gone.
        EXPECT_EQ(Counted::alive, 2);
        t.Remove(0);
        EXPECT_EQ(Counted::alive, 1);
    }
    // The table left its scope with one entry, so its destructor must have destroyed that value.
    EXPECT_EQ(Counted::alive, 0);

    struct Plain {
        uint32_t a;
        void* p;
    };
    IntegerHashTable<Plain> plain;
    IntegerHashTable<void*> pointers;
    // Keys run 10, 9, 8, 7, 6, so each new one lands at index 0, in a slot that held the previous
    // entry.
    for (uint32_t k = 0; k < 5; ++k) {
        ASSERT_TRUE(plain.AddEmpty(10 - k));
        ASSERT_TRUE(pointers.AddEmpty(10 - k));
        EXPECT_EQ(plain.Get(10 - k)->a, 0u);
        EXPECT_EQ(plain.Get(10 - k)->p, nullptr);
        EXPECT_EQ(*pointers.Get(10 - k), nullptr);
        // Dirties the front slot. The next key is inserted there, so its zero shows that AddEmpty
        // clears the slot and does not rely on fresh memory.
        plain.Get(10 - k)->a = 0xDEADBEEF;
    }
}

TEST(HashTable, RemoveAllKeepsOrFreesTheStorage) {
    IntegerHashTable<uint32_t> t;
    for (uint32_t k = 0; k < 10; ++k) t.Add(k, k);
    // Capacity starts at 4 and doubles when full: 4, 8, 16. Ten entries therefore need 16.
    EXPECT_EQ(t.GetKeys().GetCapacity(), 16u);
    t.RemoveAll(false);
    EXPECT_EQ(t.GetCount(), 0u);
    EXPECT_EQ(t.GetKeys().GetCapacity(), 16u);
    EXPECT_EQ(t.GetValues().GetCapacity(), 16u);
    const uint32_t before = Memory::GetAllocatedBytes();
    // Sixteen entries fill the kept capacity exactly; a seventeenth would have to grow it and
    // change the byte total.
    for (uint32_t k = 0; k < 16; ++k) t.Add(k, k);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);  // refilling allocates nothing
    t.RemoveAll(true);
    EXPECT_EQ(t.GetKeys().GetCapacity(), 0u);
    EXPECT_EQ(t.GetValues().GetCapacity(), 0u);
    EXPECT_EQ(t.GetKeys().GetData(), nullptr);
}

TEST(HashTable, CopyReplacesEntriesAndRaisesCapacityOnlyWhenSmaller) {
    IntegerHashTable<uint32_t> three, five;
    for (uint32_t k : {30u, 10u, 20u}) three.Add(k, k + 1);
    for (uint32_t k = 1; k <= 5; ++k) five.Add(k, k);
    // Five entries had raised the capacity to 8, and three fit in it, so the old entries are
    // replaced without giving up the block.
    EXPECT_TRUE(five.Copy(three));
    EXPECT_EQ(Keys(five), (std::vector<uint64_t>{10, 20, 30}));
    EXPECT_EQ(five.GetAt(2), 31u);
    EXPECT_EQ(five.GetKeys().GetCapacity(), 8u);  // large enough: kept

    IntegerHashTable<uint32_t> six, small;
    for (uint32_t k = 1; k <= 6; ++k) six.Add(k, k);
    small.Add(1, 1);  // capacity 4
    // Six entries do not fit in 4. The new capacity is 6, taken from the number of entries copied,
    // not from the source's own capacity of 8 and not by doubling.
    small = six;
    EXPECT_EQ(small.GetCount(), 6u);
    EXPECT_EQ(small.GetKeys().GetCapacity(), 6u);
    EXPECT_EQ(small.GetValues().GetCapacity(), 6u);

    EXPECT_TRUE(small.Copy(small));  // onto itself: unchanged
    EXPECT_EQ(small.GetCount(), 6u);
}

TEST(HashTable, TablesNestAsValuesAndCopyDeeply) {
    IntegerHashTable<IntegerHashTable<uint32_t>> outer;
    ASSERT_TRUE(outer.AddEmpty(7));
    // The pointer from Get is used at once and fetched again later, because an insertion may shift
    // or move the values it points into.
    outer.Get(7)->Add(1, 100);
    IntegerHashTable<uint32_t> inner;
    inner.Add(2, 200);
    // Key 3 goes in front of key 7 and pushes the nested table there to another slot; the check of
    // 100 below shows that it kept its contents.
    ASSERT_TRUE(outer.Add(3, inner));
    // Changes the original after it was added. The outer table must still show 200, or the two
    // would share storage.
    inner.Set(2, 201);
    EXPECT_EQ(*outer.Get(3)->Get(2), 200u);
    EXPECT_EQ(*outer.Get(7)->Get(1), 100u);

    IntegerHashTable<IntegerHashTable<uint32_t>> copy;
    copy = outer;
    outer.Get(7)->Set(1, 101);
    EXPECT_EQ(*copy.Get(7)->Get(1), 100u);

    // Ended through the base, as an owner that keeps a table on the heap ends it.
    IntegerHashTable<uint32_t>* derived = nullptr;
    ASSERT_TRUE(Memory::Alloc(derived, true, __FILE__, __LINE__, 0));
    derived->Add(9, 9);
    HashTable<uint32_t, uint32_t>* base = derived;
    // The storage is given up through the base pointer before the object itself is freed through
    // it.
    base->RemoveAll(true);
    Memory::Free(base, true);
}

TEST(HashTable, ValueTakenFromTheTableItselfSurvivesGrowth) {
    // Both blocks are full, so the insertion moves them while the value is still to be read.
    IntegerHashTable<uint32_t> t;
    for (uint32_t k = 1; k <= 4; ++k) t.Add(k * 10, k);
    // Keys 10, 20, 30, 40 fill the capacity of 4, and index 3 holds 40. The new key 5 goes to the
    // front, so every entry shifts as well.
    EXPECT_TRUE(t.Add(5, t.GetKeyAt(3)));
    EXPECT_EQ(*t.Get(5), 40u);
    // Brings the count to 8, which is full again. The keys are now 5, 10, 20, 30, 40, 60, 70, 80,
    // so index 7 holds the value 8.
    for (uint32_t k = 6; k <= 8; ++k) t.Add(k * 10, k);
    EXPECT_TRUE(t.Add(1, t.GetAt(7)));
    EXPECT_EQ(*t.Get(1), 8u);

    StringHashTable<String> names;
    for (const char* k : {"a", "b", "c", "d"}) names.Add(k, k);
    // Same situation with strings: the fifth entry forces growth while its value comes from the
    // key "a" at index 0.
    EXPECT_TRUE(names.Add("e", names.GetKeyAt(0)));
    EXPECT_TRUE(*names.Get("e") == "a");
}

// A table's blocks are the engine's own: one that the heap refuses (the key block's growth, the value
// block's, a copy's) comes once the reserve went, and the keys and values stay in step.
TEST(HashTable, ABlockTheHeapRefusesOnceStillComesAndTheArraysStayInStep) {
    IntegerHashTable<uint32_t> t;
    {
        // Refuses the very first request, made while the table owns no storage yet.
        RefuseOnce first(1);
        EXPECT_TRUE(t.Add(1, 1));
    }
    // Adds 4, 6 and 8 to the key 1 already there. Four entries fill both blocks, so the next
    // insertion has to grow both.
    for (uint32_t k = 2; k < 5; ++k) ASSERT_TRUE(t.Add(k * 2, k));
    {
        // The key block grows, the value block's growth is refused once.
        RefuseOnce second(2);
        EXPECT_TRUE(t.Add(3, 33));
    }
    EXPECT_EQ(t.GetCount(), 5u);
    // Checked apart from GetCount, since a key inserted without its value would leave the two
    // arrays with different lengths.
    EXPECT_EQ(t.GetValues().GetCount(), 5u);
    EXPECT_EQ(*t.Get(3), 33u);
    EXPECT_EQ(Keys(t), (std::vector<uint64_t>{1, 3, 4, 6, 8}));

    IntegerHashTable<uint32_t> big;
    for (uint32_t k = 0; k < 20; ++k) big.Add(k, k);
    {
        // Twenty entries exceed the present capacity of 8, so the copy needs new blocks and its
        // second request is the one refused.
        RefuseOnce second(2);
        EXPECT_TRUE(t.Copy(big));
    }
    EXPECT_EQ(t.GetCount(), 20u);
    EXPECT_EQ(t.GetValues().GetCount(), 20u);
}

TEST(IntegerHashTable, InsertionPositions) {
    // Keys 10, 20, 30; then each probe is added to a fresh copy and lands at its position.
    struct Case {
        uint32_t key;
        bool added;
        uint32_t position;
    };
    // One probe before all keys, one after, one in each gap, and a duplicate. For the duplicate
    // the position is not consulted.
    const Case cases[] = {{5, true, 0}, {40, true, 3}, {25, true, 2}, {20, false, 0}, {15, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        IntegerHashTable<uint32_t> t;
        for (uint32_t k : {10u, 20u, 30u}) t.Add(k, k);
        // Must survive when the key is already present: SearchInsertionIndex then returns false
        // and writes nothing.
        uint32_t index = 999;
        EXPECT_EQ(t.SearchInsertionIndex(c.key, index), c.added);
        EXPECT_EQ(index, c.added ? c.position : 999u);
        // Add has to agree with the search just made on the same contents, both on whether the key
        // is new and on where it goes.
        EXPECT_EQ(t.Add(c.key, c.key + 1), c.added);
        EXPECT_EQ(t.GetCount(), c.added ? 4u : 3u);
        if (c.added) {
            EXPECT_EQ(t.GetKeyAt(c.position), c.key);
            EXPECT_EQ(t.GetAt(c.position), c.key + 1);
        }
    }
}

TEST(IntegerHashTable, OneAndTwoEntriesUseTheLoop) {
    IntegerHashTable<uint32_t> t;
    t.Add(7, 70);
    uint32_t index = 55;
    EXPECT_TRUE(t.SearchIndex(7, index));
    EXPECT_EQ(index, 0u);
    // One miss above the single key and one below it; the index keeps the 0 written by the earlier
    // hit.
    EXPECT_FALSE(t.SearchIndex(8, index));
    EXPECT_FALSE(t.SearchIndex(6, index));
    EXPECT_EQ(index, 0u);
    EXPECT_TRUE(t.Add(6, 60));
    EXPECT_TRUE(t.Add(8, 80));
    EXPECT_EQ(Keys(t), (std::vector<uint64_t>{6, 7, 8}));
    // Takes out the middle of 6, 7, 8, so key 8 and its value 80 move together from index 2 to
    // index 1.
    t.RemoveAt(1);
    EXPECT_TRUE(t.SearchIndex(6, index));
    EXPECT_EQ(index, 0u);
    EXPECT_TRUE(t.SearchIndex(8, index));
    EXPECT_EQ(index, 1u);
    EXPECT_EQ(t.GetAt(1), 80u);
}

TEST(IntegerHashTable, UnsignedOrder) {
    IntegerHashTable<uint32_t> t;
    // Keys on both sides of the sign bit. A signed comparison would put 0x80000000 and 0xFFFFFFFF
    // before 0.
    for (uint32_t k : {0x80000000u, 5u, 0xFFFFFFFFu, 0u, 0x7FFFFFFFu}) ASSERT_TRUE(t.Add(k, k));
    EXPECT_EQ(Keys(t), (std::vector<uint64_t>{0, 5, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu}));

    IntegerHashTable64<uint32_t> t64;
    // Several keys share one 32-bit half. If the upper half were dropped, 1 << 32 would equal 0
    // and be refused as a duplicate; here all six must be accepted.
    const uint64_t keys[] = {1ull << 32, 0xFFFFFFFFull, 0x8000000000000000ull, 0x7FFFFFFFFFFFFFFFull, 0, 0x100000001ull};
    for (uint64_t k : keys) ASSERT_TRUE(t64.Add(k, 0));
    EXPECT_EQ(Keys(t64), (std::vector<uint64_t>{0, 0xFFFFFFFFull, 1ull << 32, 0x100000001ull, 0x7FFFFFFFFFFFFFFFull,
                                                  0x8000000000000000ull}));
    uint32_t index;
    EXPECT_FALSE(t64.SearchIndex(2, index));
    EXPECT_FALSE(t64.Add(1ull << 32, 1));
}

TEST(IntegerHashTable, AscendingDescendingAndShuffledGiveTheSameTable) {
    IntegerHashTable<uint32_t> ascending, descending, shuffled;
    for (uint32_t k = 1; k <= 1000; ++k) ASSERT_TRUE(ascending.Add(k, k * 3));
    // Each key goes to the front, so every insertion shifts the whole table. The loop ends when k
    // reaches 0, before the unsigned counter could wrap.
    for (uint32_t k = 1000; k >= 1; --k) ASSERT_TRUE(descending.Add(k, k * 3));
    // 389 and 1000 have no common factor, so i * 389 % 1000 meets each of 0 to 999 once. The keys
    // start 1, 390, 779, 168 and cover 1 to 1000 without a repeat.
    for (uint32_t i = 0; i < 1000; ++i) ASSERT_TRUE(shuffled.Add((i * 389) % 1000 + 1, ((i * 389) % 1000 + 1) * 3));
    for (uint32_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(ascending.GetKeyAt(i), i + 1);
        ASSERT_EQ(descending.GetKeyAt(i), i + 1);
        ASSERT_EQ(shuffled.GetKeyAt(i), i + 1);
        ASSERT_EQ(shuffled.GetAt(i), (i + 1) * 3);
    }
    // The first capacity in the doubling 4, 8, 16, ... that holds 1000 entries.
    EXPECT_EQ(ascending.GetKeys().GetCapacity(), 1024u);
}

TEST(IntegerHashTable, KeysAddedTogetherJoinThePresentOnesInOrder) {
    struct Case {
        const char* what;
        std::vector<uint32_t> present, added;
    };
    // Each added list is ascending and shares no key with the present one. The cases cover new
    // keys before, after and between the old ones, and an empty list.
    const std::vector<Case> cases = {
        {"into an empty table", {}, {3, 9, 0xFFFFFFFFu}},
        {"all before", {50, 60}, {0, 1, 2}},
        {"all after", {50, 60}, {61, 70}},
        {"interleaved", {10, 20, 30, 40}, {5, 15, 35, 45, 50}},
        {"one between", {10, 20}, {11}},
        {"none", {10, 20}, {}},
    };
    for (const Case& c : cases) {
        IntegerHashTable<Counted> table;
        for (uint32_t key : c.present) ASSERT_TRUE(table.Add(key, MakeCounted(static_cast<int>(key))));
        // With no keys to add the call must still succeed and leave the table as it is.
        ASSERT_TRUE(table.AddEmptyKeys(c.added.data(), static_cast<uint32_t>(c.added.size()))) << c.what;
        std::vector<uint64_t> expected(c.present.begin(), c.present.end());
        expected.insert(expected.end(), c.added.begin(), c.added.end());
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(Keys(table), expected) << c.what;
        // Present entries keep their values; new ones hold a constructed default.
        for (uint32_t key : c.present) EXPECT_EQ(table.Get(key)->value, static_cast<int>(key)) << c.what;
        for (uint32_t key : c.added) EXPECT_EQ(table.Get(key)->value, 77) << c.what;
        // One live value per entry, 9 in the interleaved case, so making room neither duplicated
        // nor dropped a present value.
        EXPECT_EQ(Counted::alive, static_cast<int>(expected.size())) << c.what;
    }
    EXPECT_EQ(Counted::alive, 0);

    // A plain value is zeroed, as AddEmpty does.
    IntegerHashTable<uint32_t> plain;
    ASSERT_TRUE(plain.Add(5, 55));
    const uint32_t keys[] = {1, 9};
    ASSERT_TRUE(plain.AddEmptyKeys(keys, 2));
    EXPECT_EQ(*plain.Get(1), 0u);
    EXPECT_EQ(*plain.Get(5), 55u);
    EXPECT_EQ(*plain.Get(9), 0u);

    // A block the heap refuses once comes once the reserve went: the keys are there, the arrays in step.
    IntegerHashTable<uint32_t> full;
    // Keys 0, 2, 4, 6 fill the capacity of 4, so adding 1 and 9 together must enlarge both blocks;
    // the second request is refused once.
    for (uint32_t k = 0; k < 4; ++k) ASSERT_TRUE(full.Add(k * 2, k));
    {
        RefuseOnce second(2);
        EXPECT_TRUE(full.AddEmptyKeys(keys, 2));
    }
    EXPECT_EQ(Keys(full), (std::vector<uint64_t>{0, 1, 2, 4, 6, 9}));
    EXPECT_EQ(full.GetValues().GetCount(), 6u);
}

namespace {

// Runs a few thousand random adds, removals, sets and copies on a sorted table and on a std::map with the
// same order, and checks after every step that both agree and the keys stand strictly ascending.
template <typename Table, typename Key, typename Less, typename MakeKey>
void RandomOperationsAgreeWithMap(MakeKey makeKey, Less less) {
    std::map<Key, uint32_t, Less> model(less);
    Table table, other;
    uint32_t seed = 12345;
    // A linear congruential generator with a fixed seed, so a failing step comes back on each run.
    // The low bits of such a generator repeat after few draws, hence the shift that takes bits 8
    // to 23.
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFu;
    };
    for (int step = 0; step < 4000; ++step) {
        // Key, value and operation are drawn in separate statements, which fixes the order of the
        // draws and keeps the sequence the same everywhere.
        const Key key = makeKey(next());
        const uint32_t value = next();
        switch (next() % 10) {
            case 0: case 1: case 2: {
                const bool fresh = model.find(key) == model.end();
                ASSERT_EQ(table.Add(key, value), fresh);
                if (fresh) model[key] = value;
                break;
            }
            case 3: {
                const bool fresh = model.find(key) == model.end();
                ASSERT_EQ(table.AddEmpty(key), fresh);
                if (fresh) {
                    ASSERT_EQ(*table.Get(key), 0u);
                    model[key] = 0;
                }
                break;
            }
            case 4: case 5:
                // The key is often absent; then neither the table nor the map may change.
                table.Remove(key);
                model.erase(key);
                break;
            case 6:
                if (!model.empty()) {
                    // Both sides hold the same order, so the table's index i is the i-th element
                    // of the map. The non-empty check also keeps the modulus from being zero, as
                    // the counts agreed after the previous step.
                    const uint32_t index = value % table.GetCount();
                    auto it = model.begin();
                    std::advance(it, index);
                    model.erase(it);
                    table.RemoveAt(index);
                }
                break;
            case 7: {
                const bool present = model.find(key) != model.end();
                ASSERT_EQ(table.Set(key, value), present);
                if (present) model[key] = value;
                break;
            }
            case 8:
                // Copy into a table with other contents and back; rarely empty the table.
                ASSERT_TRUE(other.Copy(table));
                if (value % 50 == 0) {
                    // Every multiple of 50 empties the table, and a multiple of 100 also frees the
                    // storage: 150 keeps it, 200 does not. The other table is emptied too, so the
                    // copy back must cope with an empty source.
                    table.RemoveAll(value % 100 == 0);
                    model.clear();
                    other.RemoveAll(false);
                }
                ASSERT_TRUE(table.Copy(other));
                break;
            default: {
                // On a hit the index must be the key's rank in the map; on a miss this marker must
                // still be there.
                uint32_t index = 0xABCD;
                const auto it = model.find(key);
                ASSERT_EQ(table.SearchIndex(key, index), it != model.end());
                const uint32_t expected =
                    it != model.end() ? static_cast<uint32_t>(std::distance(model.begin(), it)) : 0xABCDu;
                ASSERT_EQ(index, expected);
                break;
            }
        }
        ASSERT_EQ(table.GetCount(), model.size()) << "step " << step;
        ASSERT_EQ(table.GetValues().GetCount(), model.size());
        uint32_t i = 0;
        for (const auto& entry : model) {
            ASSERT_TRUE(table.GetKeyAt(i) == entry.first) << "step " << step << " index " << i;
            ASSERT_EQ(table.GetAt(i), entry.second);
            if (i > 0) {
                // The comparison is strict, so equal neighbours, meaning a duplicate key, fail as
                // well as a wrong order.
                ASSERT_TRUE(less(table.GetKeyAt(i - 1), table.GetKeyAt(i)));
            }
            ++i;
        }
    }
}

}  // namespace

TEST(IntegerHashTable, RandomOperationsAgreeWithMap) {
    // Gives 300 different keys, few enough for frequent hits in 4000 steps. The odd factor keeps
    // them distinct modulo 2^32, and products wrap from r % 300 = 256 on, so the key order is not
    // the order of r.
    RandomOperationsAgreeWithMap<IntegerHashTable<uint32_t>, uint32_t>(
        [](uint32_t r) { return (r % 300) * 0x01000193u; }, std::less<uint32_t>());
}

TEST(IntegerHashTable64, RandomOperationsAgreeWithMap) {
    // Varies the upper half, the top four bits of the lower half and the sign bit, so an order
    // that looks at one half or treats keys as signed disagrees with the map. The shift by 28 is
    // done in 32 bits, so r % 19 = 17 leaves 0x10000000.
    RandomOperationsAgreeWithMap<IntegerHashTable64<uint32_t>, uint64_t>(
        [](uint32_t r) { return (uint64_t(r % 17) << 32 | (r % 19) << 28) ^ (uint64_t(r & 1) << 63); },
        std::less<uint64_t>());
}

namespace {

// Keys of stored length 0 to 4 over four bytes, among them a high one; 0 and 1 are the two empty keys.
String MakeStringKey(uint32_t r) {
    // The stored length counts the closing NUL, so length 4 means three characters.
    const uint32_t length = r % 5;
    if (length == 0) return String();
    if (length == 1) return String(ConstString(""));
    static const char kBytes[] = {'a', 'b', '\xC3', ' '};
    char text[4] = {};
    // Two bits of r choose each character, starting at bit 3. For r = 8 the length is 3, the
    // choices are 1 and 0, and the key is "ba". The last byte of text stays 0 and ends the string.
    for (uint32_t i = 0; i + 1 < length; ++i) text[i] = kBytes[(r >> (3 + 2 * i)) & 3];
    return String(text);
}

// Gives the map the order of CompareFast. It has to match the table's own order, because the
// random run compares the two index by index.
struct FastLess {
    bool operator()(const String& a, const String& b) const { return a.CompareFast(b) < 0; }
};

// Copies the text out so that vectors compare by content and not by pointer.
std::vector<std::string> StringKeys(const StringHashTable<uint32_t>& t) {
    std::vector<std::string> keys;
    for (uint32_t i = 0; i < t.GetCount(); ++i) keys.push_back(t.GetKeyAt(i).GetBuffer());
    return keys;
}

}  // namespace

TEST(StringHashTable, RandomOperationsAgreeWithMap) {
    RandomOperationsAgreeWithMap<StringHashTable<uint32_t>, String>(MakeStringKey, FastLess());
}

TEST(StringHashTable, ShorterKeysComeFirst) {
    struct Case {
        std::vector<const char*> added;
        std::vector<std::string> order;
    };
    // Length decides before content, so "zz" precedes "abc". At equal length bytes compare as
    // unsigned: 'A' (0x41) before 'a' (0x61), and a space (0x20) before 0xC3, which would come
    // first if read as a signed char.
    const Case cases[] = {
        {{"b", "aa", "a"}, {"a", "b", "aa"}},
        {{"abc", "zz"}, {"zz", "abc"}},
        {{"abc", "Abc"}, {"Abc", "abc"}},
        {{"\xC3x", " x"}, {" x", "\xC3x"}},
    };
    for (const Case& c : cases) {
        StringHashTable<uint32_t> t;
        for (const char* k : c.added) EXPECT_TRUE(t.Add(k, 1));
        EXPECT_EQ(StringKeys(t), c.order);
    }
}

TEST(StringHashTable, InsertionPositionsWithShortcuts) {
    struct Case {
        const char* key;
        bool added;
        uint32_t position;
    };
    // The table holds one key of each length 1 to 3. "wwww" is longer than all and goes to the end
    // although w sorts before x; "ab" and "zz" fall on either side of "yy", at 1 and 2.
    const Case cases[] = {{"w", true, 0}, {"wwww", true, 3}, {"yy", false, 0}, {"ab", true, 1}, {"zz", true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        StringHashTable<uint32_t> t;
        for (const char* k : {"x", "yy", "zzz"}) t.Add(k, 0);
        uint32_t index = 99;
        EXPECT_EQ(t.SearchInsertionIndex(c.key, index), c.added);
        EXPECT_EQ(index, c.added ? c.position : 99u);
        EXPECT_EQ(t.Add(c.key, 7), c.added);
        if (c.added) {
            EXPECT_TRUE(t.GetKeyAt(c.position) == c.key);
        }
    }
    // A probe longer than every key ends at the last entry, a shorter one at entry 0; both miss.
    StringHashTable<uint32_t> t;
    for (const char* k : {"x", "yy", "zzz"}) t.Add(k, 0);
    uint32_t index = 99;
    EXPECT_FALSE(t.SearchIndex("aaaaaa", index));
    EXPECT_FALSE(t.SearchIndex(String(), index));
    EXPECT_EQ(index, 99u);
}

TEST(StringHashTable, TheTwoEmptyKeysAreDifferent) {
    StringHashTable<uint32_t> t;
    t.Add("a", 1);
    t.Add("bb", 2);
    const String none;                      // stored length 0
    const String nul(ConstString(""));      // stored length 1
    ASSERT_EQ(nul.GetStoredLength(), 1u);
    // The key of stored length 1 goes in first, so the one of length 0 must then be placed ahead
    // of it.
    EXPECT_TRUE(t.Add(nul, 4));
    EXPECT_TRUE(t.Add(none, 3));
    EXPECT_FALSE(t.Add(none, 5));
    // A ConstString key must be recognised as equal to the String already stored.
    EXPECT_FALSE(t.Add(ConstString(""), 5));
    EXPECT_EQ(t.GetKeyAt(0).GetStoredLength(), 0u);
    EXPECT_EQ(t.GetKeyAt(1).GetStoredLength(), 1u);
    EXPECT_EQ(*t.Get(none), 3u);
    EXPECT_EQ(*t.Get(nul), 4u);
    EXPECT_EQ(t.GetCount(), 4u);
}

TEST(StringHashTable, KeysAndValuesOwnTheirText) {
    StringHashTable<String> t;
    String key("name"), value("first");
    EXPECT_TRUE(t.Add(key, value));
    EXPECT_TRUE(t.AddEmpty("other"));
    EXPECT_EQ(t.Get("other")->GetStoredLength(), 0u);
    // Reassigning the caller's strings must not reach into the table, which would otherwise lose
    // the key "name" or the value "first".
    key = "changed";
    value = "changed";
    EXPECT_TRUE(*t.Get("name") == "first");

    StringHashTable<String> copy;
    // An entry the source lacks, to show that assignment replaces the contents and does not merge
    // them.
    copy.Add("zzzzzz", "gone");
    copy = t;
    t.Set("name", "second");
    // The source's storage is gone before the copy is read, so text shared between the two would
    // be caught here.
    t.RemoveAll(true);
    EXPECT_EQ(copy.GetCount(), 2u);
    EXPECT_TRUE(*copy.Get("name") == "first");
    EXPECT_FALSE(copy.Contains("zzzzzz"));
}

TEST(StringHashTable, BaseTableWithStringKeysScansLinearly) {
    HashTable<String, uint32_t> t;
    for (const char* k : {"b", "aa", "a"}) EXPECT_TRUE(t.Add(k, 0));
    EXPECT_FALSE(t.Add("aa", 1));
    // The two empty keys count as different here too: both are accepted, which makes five entries
    // before "b" is removed.
    EXPECT_TRUE(t.Add(ConstString(""), 1));
    EXPECT_TRUE(t.Add(String(), 1));
    EXPECT_TRUE(t.GetKeyAt(1) == "aa");
    t.Remove("b");
    EXPECT_TRUE(t.GetKeyAt(0) == "aa");
    EXPECT_EQ(t.GetCount(), 4u);
}

TEST(KeyOrder, SortsByCompareFastAndKeepsTheFirstOfEqualKeys) {
    Array<String> keys;
    for (const char* k : {"b", "aa", "a", "b"}) keys.Add(String(k));
    keys.Add(ConstString("").Get());  // stored length 1
    keys.Add(String());               // stored length 0: before every other key
    Array<uint32_t> order;
    ASSERT_TRUE(KeyOrder::Sort(keys, order));
    // Places in the sorted order, as indices into keys: length 0, then length 1, then "a", both
    // "b", and "aa" last. The equal keys 0 and 3 keep their original order.
    const uint32_t expected[] = {5, 4, 2, 0, 3, 1};
    // Goes by place in the order, not by key index: place 4 is key 3, the second "b", and is the
    // only one that repeats its predecessor.
    const bool first[] = {true, true, true, true, false, true};
    ASSERT_EQ(order.GetCount(), 6u);
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(order[i], expected[i]) << i;
        EXPECT_EQ(KeyOrder::IsFirstOfItsKey(keys, order, i), first[i]) << i;
    }
}

TEST(HashTable, ReservedEntriesGrowNothing) {
    StringHashTable<uint32_t> table;
    // Reserves exactly 3000, where growth by doubling would have ended at 4096; the 3000 additions
    // must then leave both capacities alone.
    ASSERT_TRUE(table.Reserve(3000));
    EXPECT_EQ(table.GetKeys().GetCapacity(), 3000u);
    EXPECT_EQ(table.GetValues().GetCapacity(), 3000u);
    for (uint32_t i = 0; i < 3000; ++i) ASSERT_TRUE(table.Add(String(i, 10), i));
    EXPECT_EQ(table.GetKeys().GetCapacity(), 3000u);
    EXPECT_EQ(table.GetValues().GetCapacity(), 3000u);
    EXPECT_TRUE(table.Reserve(0));
}
