/*
 * Drives Array through its public calls and compares counts, capacities, data pointers and
 * Memory's count of allocated bytes with exact expected values. Fill and Values turn plain lists
 * into arrays and back, so an expectation reads as the list of elements. Tracked writes its
 * constructions, assignments and destructions to a shared log, which shows when elements are moved
 * without running their code. The refusing guards install a process-wide allocation hook and clear
 * it when their scope ends, so they are kept in a block just around the calls under test.
 */
#include "EngineCore/LowLevel/Core/Array.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Element that records what the array does to it: constructions, assignments and destructions by value.
struct Tracked {
    // Shared by all elements; null turns recording off. A test points it at its own vector and
    // must set it back to null before that vector goes, or later elements would write through a
    // dangling pointer.
    static std::vector<std::string>* log;
    // The default value marks an element that was constructed but not assigned, so "dtor -1" in a
    // log can only be such a slot.
    int value = -1;
    Tracked() { if (log) log->push_back("ctor"); }
    Tracked(const Tracked& o) : value(o.value) { if (log) log->push_back("copy"); }
    Tracked& operator=(const Tracked& o) {
        // The value is taken over before logging, so the entry shows the new value rather than the
        // overwritten one.
        value = o.value;
        if (log) log->push_back("assign " + std::to_string(value));
        return *this;
    }
    ~Tracked() { if (log) log->push_back("dtor " + std::to_string(value)); }
    bool operator==(const Tracked& o) const { return value == o.value; }
};
std::vector<std::string>* Tracked::log = nullptr;

// Writes the field directly, so with recording on it would log no "assign" entry for the value.
Tracked MakeTracked(int v) {
    Tracked t;
    t.value = v;
    return t;
}

// The hook's answer decides the request: false makes the allocation fail.
bool RefuseAll(uint32_t) { return false; }

// Refuses allocations for the length of a scope; the destructor clears the hook even when an
// ASSERT leaves the test early.
struct RefuseAllocations {
    RefuseAllocations() { Memory::SetAllocHook(RefuseAll); }
    ~RefuseAllocations() { Memory::SetAllocHook(nullptr); }
};

// The heap refuses its nth request alone, the reserve held before.
uint32_t g_asked = 0, g_refused = 0;
// Counts from 1 and refuses on equality. With g_refused = 1 the first request gives 1 != 1, false,
// and a retry gives 2 != 1, true, so the retry is granted.
bool RefuseTheChosen(uint32_t) { return ++g_asked != g_refused; }
struct RefuseOnce {
    explicit RefuseOnce(uint32_t n) {
        // Comes before the counter is reset and the hook installed, so a request made here cannot
        // be taken for the nth one.
        Memory::HoldReserve();
        g_asked = 0;
        g_refused = n;
        Memory::SetAllocHook(RefuseTheChosen);
    }
    ~RefuseOnce() { Memory::SetAllocHook(nullptr); }
};

std::vector<uint32_t> Values(const Array<uint32_t>& a) {
    return std::vector<uint32_t>(a.GetData(), a.GetData() + a.GetCount());
}

// Appends without emptying first, and lets Add grow the block: up to four values in a new array
// leave a capacity of 4.
Array<uint32_t>& Fill(Array<uint32_t>& a, std::initializer_list<uint32_t> values) {
    for (uint32_t v : values) a.Add(v);
    return a;
}

}  // namespace

TEST(Array, NewArrayOwnsNothing) {
    const uint32_t before = Memory::GetAllocatedBytes();
    Array<uint32_t> a;
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_TRUE(a.IsEmpty());
    // The upper bound is count - 1 in unsigned arithmetic, so an empty array gives 0xFFFFFFFF and
    // not a usable index.
    EXPECT_EQ(a.GetUpperBound(), 0xFFFFFFFFu);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(Array, CapacityFollowsTheGrowthRuleOver5200Adds) {
    Array<uint32_t> a;
    std::vector<uint32_t> seen;
    for (uint32_t i = 0; i < 5200; ++i) {
        ASSERT_EQ(a.Add(i), i);
        if (seen.empty() || seen.back() != a.GetCapacity()) seen.push_back(a.GetCapacity());
    }
    // Starting from 4, the capacity doubles up to 1024 and then rises by 1024 at a time. 5200
    // elements do not fit in 5120, hence the last step to 6144.
    EXPECT_EQ(seen, (std::vector<uint32_t>{4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 3072, 4096, 5120, 6144}));
    for (uint32_t i = 0; i < 5200; ++i) ASSERT_EQ(a[i], i);
}

TEST(Array, ReserveIsExactAndGrowthDoublesFromThere) {
    Array<uint32_t> a;
    ASSERT_TRUE(a.Reserve(5));
    EXPECT_EQ(a.GetCapacity(), 5u);
    std::vector<uint32_t> seen{a.GetCapacity()};
    for (uint32_t i = 0; i < 11; ++i) {
        a.Add(i);
        if (seen.back() != a.GetCapacity()) seen.push_back(a.GetCapacity());
    }
    // The sixth Add outgrows 5 and the eleventh outgrows 10.
    EXPECT_EQ(seen, (std::vector<uint32_t>{5, 10, 20}));
    // Room already there: nothing changes.
    EXPECT_TRUE(a.Reserve(9));
    // Reserve counts room beyond the elements in use: 11 + 9 = 20 fits the block, while 11 + 10 =
    // 21 needs a new one of exactly that size.
    EXPECT_EQ(a.GetCapacity(), 20u);
    EXPECT_TRUE(a.Reserve(10));
    EXPECT_EQ(a.GetCapacity(), 21u);
}

TEST(Array, GrowIsExactForNonZeroAndFollowsTheRuleForZero) {
    Array<uint8_t> a;
    struct Step { uint32_t n; uint32_t capacity; };
    // Grow(n) adds n to the capacity, and Grow(0) applies the growth rule: 4, 4+3 = 7, doubled 14,
    // 14+1010 = 1024, doubled 2048, then +1024 = 3072, +1 = 3073, +1024 = 4097.
    const Step steps[] = {{0, 4}, {3, 7}, {0, 14}, {1010, 1024}, {0, 2048}, {0, 3072}, {1, 3073}, {0, 4097}};
    for (const Step& s : steps) {
        ASSERT_TRUE(a.Grow(s.n));
        EXPECT_EQ(a.GetCapacity(), s.capacity) << "Grow(" << s.n << ")";
    }
}

TEST(Array, GrowthPastFourBillionFailsWithoutChange) {
    Array<uint8_t> a;
    ASSERT_TRUE(a.Grow(4));
    a.Add(1);
    // In 32 bits these sums would wrap: capacity 4 + 0xFFFFFFFF gives 3, and count 1 + 0xFFFFFFFF
    // gives 0. Both would look as if they fit, so the overflow has to be caught before the size is
    // used.
    EXPECT_FALSE(a.Grow(0xFFFFFFFFu));
    EXPECT_FALSE(a.Reserve(0xFFFFFFFFu));
    EXPECT_EQ(a.AddEmpty(0xFFFFFFFFu, true), Array<uint8_t>::kInvalidIndex);
    EXPECT_EQ(a.GetCapacity(), 4u);
    EXPECT_EQ(a.GetCount(), 1u);
}

// An array's growth is the engine's own block: one that the heap refuses comes once the reserve went, and the
// element is there.
TEST(Array, AGrowthTheHeapRefusesOnceStillComes) {
    const struct {
        const char* what;
        std::function<bool(Array<uint32_t>&)> grow;
        std::vector<uint32_t> values;
    } rows[] = {
        {"Add", [](Array<uint32_t>& a) { return a.Add(5) == 4; }, {1, 2, 3, 4, 5}},
        {"AddEmpty", [](Array<uint32_t>& a) { return a.AddEmpty(1, true) == 4 && (a[4] = 0) == 0; }, {1, 2, 3, 4, 0}},
        {"InsertAt", [](Array<uint32_t>& a) { return a.InsertAt(0, 9); }, {9, 1, 2, 3, 4}},
        {"InsertEmptyAt", [](Array<uint32_t>& a) { return a.InsertEmptyAt(1) && (a[1] = 0) == 0; }, {1, 0, 2, 3, 4}},
        {"AddIfNotPresent", [](Array<uint32_t>& a) { return a.AddIfNotPresent(7); }, {1, 2, 3, 4, 7}},
    };
    for (const auto& row : rows) {
        Array<uint32_t> a;
        // Four elements fill the capacity of 4, so each row's call has to ask the heap for a new
        // block. The rows that add an empty slot write 0 into it themselves, which gives the
        // comparison a defined value.
        Fill(a, {1, 2, 3, 4});
        {
            RefuseOnce once(1);
            EXPECT_TRUE(row.grow(a)) << row.what;
        }
        EXPECT_EQ(Values(a), row.values) << row.what;
    }
}

// Room for a count that outside input sets is asked for with TryReserve: refused, the array stays as it was.
TEST(Array, TryReserveThatTheHeapRefusesLeavesTheArrayAsItWas) {
    Array<uint32_t> a;
    Fill(a, {1, 2, 3, 4});
    const uint32_t* data = a.GetData();
    {
        RefuseAllocations refuse;
        EXPECT_FALSE(a.TryReserve(1000));
        // Room for zero more elements needs no block, so this succeeds even while the heap refuses
        // everything.
        EXPECT_TRUE(a.TryReserve(0));
    }
    EXPECT_EQ(a.GetData(), data);
    EXPECT_EQ(a.GetCapacity(), 4u);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2, 3, 4}));
    EXPECT_TRUE(a.TryReserve(1000));
    // Exact, like Reserve: 4 elements in use plus 1000.
    EXPECT_EQ(a.GetCapacity(), 1004u);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2, 3, 4}));
}

TEST(Array, AddEmptyReturnsTheFirstNewIndex) {
    Array<uint32_t> a;
    Fill(a, {7, 8});
    EXPECT_EQ(a.AddEmpty(3, true), 2u);
    EXPECT_EQ(a.GetCount(), 5u);
    // Adding nothing still answers the index where the next element would go, which is the count.
    EXPECT_EQ(a.AddEmpty(0, true), 5u);
    EXPECT_EQ(a.GetCount(), 5u);
    // AddEmpty grows by the rule and not exactly: 2 + 3 = 5 elements outgrow 4, so the block
    // doubles to 8.
    EXPECT_EQ(a.GetCapacity(), 8u);
}

TEST(Array, InsertAndRemoveKeepOrder) {
    struct Case {
        const char* name;
        void (*op)(Array<uint32_t>&);
        std::vector<uint32_t> expected;
    };
    // Each case starts from {1, 2, 3, 4} in a full block. RemoveAt(index, count) ignores a run
    // that passes the end instead of clipping it: 3 + 2 = 5 > 4. For 2 + 0xFFFFFFFF the 32-bit sum
    // wraps to 1, which a plain end check would accept. The cases that pass an own element hand in
    // a reference into the block that growth replaces, so the value must survive the move.
    const Case cases[] = {
        {"InsertAt(count) appends", [](Array<uint32_t>& a) { EXPECT_TRUE(a.InsertAt(4, 9)); }, {1, 2, 3, 4, 9}},
        {"InsertAt(0) shifts all", [](Array<uint32_t>& a) { EXPECT_TRUE(a.InsertAt(0, 9)); }, {9, 1, 2, 3, 4}},
        {"InsertAt(2)", [](Array<uint32_t>& a) { EXPECT_TRUE(a.InsertAt(2, 9)); }, {1, 2, 9, 3, 4}},
        {"RemoveAt(1,2)", [](Array<uint32_t>& a) { a.RemoveAt(1, 2); }, {1, 4}},
        {"RemoveAt(3,2) is ignored", [](Array<uint32_t>& a) { a.RemoveAt(3, 2); }, {1, 2, 3, 4}},
        {"RemoveAt(i,0) is ignored", [](Array<uint32_t>& a) { a.RemoveAt(2, 0); }, {1, 2, 3, 4}},
        {"RemoveAt(0,0) is ignored", [](Array<uint32_t>& a) { a.RemoveAt(0, 0); }, {1, 2, 3, 4}},
        {"RemoveAt run that wraps is ignored", [](Array<uint32_t>& a) { a.RemoveAt(2, 0xFFFFFFFFu); }, {1, 2, 3, 4}},
        {"RemoveAt(3,1) last", [](Array<uint32_t>& a) { a.RemoveAt(3, 1); }, {1, 2, 3}},
        {"RemoveFirst", [](Array<uint32_t>& a) { EXPECT_TRUE(a.RemoveFirst()); }, {2, 3, 4}},
        {"RemoveLast", [](Array<uint32_t>& a) { EXPECT_TRUE(a.RemoveLast()); }, {1, 2, 3}},
        {"SetAt", [](Array<uint32_t>& a) { a.SetAt(1, 6); }, {1, 6, 3, 4}},
        {"AddIfNotPresent of present", [](Array<uint32_t>& a) { EXPECT_FALSE(a.AddIfNotPresent(3)); }, {1, 2, 3, 4}},
        {"AddIfNotPresent of new", [](Array<uint32_t>& a) { EXPECT_TRUE(a.AddIfNotPresent(5)); }, {1, 2, 3, 4, 5}},
        {"InsertAt own element", [](Array<uint32_t>& a) { EXPECT_TRUE(a.InsertAt(0, a[3])); }, {4, 1, 2, 3, 4}},
        {"Add own element on growth", [](Array<uint32_t>& a) { a.Add(a[1]); }, {1, 2, 3, 4, 2}},
    };
    for (const Case& c : cases) {
        Array<uint32_t> a;
        Fill(a, {1, 2, 3, 4});
        c.op(a);
        EXPECT_EQ(Values(a), c.expected) << c.name;
    }
}

TEST(Array, RemoveFirstAndLastOnEmptyAnswerFalse) {
    Array<uint32_t> a;
    EXPECT_FALSE(a.RemoveFirst());
    EXPECT_FALSE(a.RemoveLast());
}

TEST(Array, RemoveAllKeepsOrFreesTheBlock) {
    const uint32_t before = Memory::GetAllocatedBytes();
    Array<uint32_t> a;
    Fill(a, {1, 2, 3});
    a.RemoveAll(false);
    // Without freeing, the count drops to 0 but block and capacity stay for reuse; only
    // RemoveAll(true) brings the byte counter back.
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetCapacity(), 4u);
    EXPECT_NE(a.GetData(), nullptr);
    a.RemoveAll(true);
    EXPECT_EQ(a.GetData(), nullptr);
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(Array, FreeExtraOnlyFreesAnEmptyArray) {
    Array<uint32_t> a;
    Fill(a, {1});
    // One element in a block of 4 leaves three unused slots, yet nothing is trimmed, because the
    // block goes only once the count is 0.
    a.FreeExtra();
    EXPECT_EQ(a.GetCapacity(), 4u);
    a.RemoveAll(false);
    a.FreeExtra();
    EXPECT_EQ(a.GetCapacity(), 0u);
    EXPECT_EQ(a.GetData(), nullptr);
}

TEST(Array, SearchFindsTheLowestIndexAndLeavesIndexOnAMiss) {
    Array<uint32_t> a;
    Fill(a, {5, 7, 5, 7});
    // 99 is no valid index here, so a miss that wrote to the output would be noticed.
    uint32_t index = 99;
    EXPECT_TRUE(a.Search(7, index));
    EXPECT_EQ(index, 1u);
    index = 99;
    EXPECT_FALSE(a.Search(8, index));
    EXPECT_EQ(index, 99u);
}

TEST(Array, AppendReservesExactlyAndReturnsTheFirstIndex) {
    Array<uint32_t> a, b;
    Fill(a, {1, 2});
    Fill(b, {3, 4, 5});
    EXPECT_EQ(a.GetCapacity(), 4u);
    EXPECT_EQ(a.Append(b), 2u);
    EXPECT_EQ(a.GetCount(), 5u);
    // Append sizes the block to the sum, 2 + 3 = 5, where single Adds would have doubled it to 8.
    EXPECT_EQ(a.GetCapacity(), 5u);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2, 3, 4, 5}));
}

TEST(Array, AppendAndCopyOntoItself) {
    Array<uint32_t> a;
    Fill(a, {1, 2, 3});
    // Source and target are the same block, and 3 + 3 = 6 elements outgrow its capacity of 4, so
    // the elements must still be readable when the block is replaced.
    EXPECT_EQ(a.Append(a), 3u);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2, 3, 1, 2, 3}));
    a.Copy(a);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{1, 2, 3, 1, 2, 3}));
    Array<uint32_t>& same = a;
    a = same;
    EXPECT_EQ(a.GetCount(), 6u);
}

TEST(Array, CopyFromEmptyKeepsTheBlock) {
    Array<uint32_t> a, empty;
    Fill(a, {1, 2, 3});
    const uint32_t* data = a.GetData();
    a.Copy(empty);
    EXPECT_EQ(a.GetCount(), 0u);
    EXPECT_EQ(a.GetData(), data);
    Array<uint32_t> b;
    Fill(b, {8, 9});
    a = b;
    // Two elements fit the kept capacity of 4, so assignment reuses the block and pointers to its
    // start stay valid.
    EXPECT_EQ(a.GetData(), data);
    EXPECT_EQ(Values(a), (std::vector<uint32_t>{8, 9}));
}

TEST(Array, ElementsAreConstructedThenAssignedAndMovedBitwise) {
    std::vector<std::string> log;
    {
        Array<Tracked> a;
        Tracked one = MakeTracked(1), two = MakeTracked(2);
        // Recording starts after the two sources are built and stops before they are destroyed at
        // the end of the block, so the log holds only what the array does.
        Tracked::log = &log;
        a.Add(one);
        a.Add(two);
        a.InsertAt(1, one);  // shifts bitwise: no construction or destruction of the moved element
        a.RemoveAt(0, 2);    // destroys the first two, lowest index first
        a.AddEmpty(1, true);
        EXPECT_EQ(a.GetCount(), 2u);
        a.RemoveAll(true);
        Tracked::log = nullptr;
    }
    // Add logs "ctor" and "assign" for the new slot. InsertAt makes {1, 1, 2}, RemoveAt logs "dtor
    // 1" twice and leaves {2}, AddEmpty only constructs, and RemoveAll ends 2 and then the
    // unassigned -1. No "copy" appears, since slots are default-constructed and then assigned.
    EXPECT_EQ(log, (std::vector<std::string>{"ctor", "assign 1", "ctor", "assign 2", "ctor", "assign 1", "dtor 1",
                                             "dtor 1", "ctor", "dtor 2", "dtor -1"}));
}

TEST(Array, GrowthMovesClassElementsWithoutCopying) {
    std::vector<std::string> log;
    Array<Tracked> a;
    for (int i = 0; i < 5; ++i) a.Add(MakeTracked(i));
    Tracked::log = &log;
    a.Grow(0);  // moves five elements into a new block of 16
    // Cleared before the array goes out of scope, so its five destructors are not written to the
    // log.
    Tracked::log = nullptr;
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(a.GetCapacity(), 16u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i].value, i);
}

TEST(Array, PointerElementsAreNeverFollowed) {
    int target = 5;
    Array<int*, MemoryTag::AI> a;
    a.Add(&target);
    // Destroying a pointer element leaves its target alone; here the target is a local variable,
    // which must not be freed.
    a.RemoveAll(true);
    EXPECT_EQ(target, 5);
}

TEST(Array, ByteCounterReturnsToItsStart) {
    const uint32_t before = Memory::GetAllocatedBytes();
    {
        Array<uint32_t, MemoryTag::Terrain> a;
        for (uint32_t i = 0; i < 3000; ++i) a.Add(i);
        // 3000 elements end in a capacity of 3072, so 3072 * 4 bytes, plus 4 bytes that the
        // counter adds for the block.
        EXPECT_EQ(Memory::GetAllocatedBytes(), before + a.GetCapacity() * 4 + 4);
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}
