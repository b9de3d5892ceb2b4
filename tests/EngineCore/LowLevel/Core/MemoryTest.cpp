/*
 * Exercises the engine's allocator: its byte counter, the count stored with arrays, construction
 * and destruction, and what happens when the heap refuses a block. The counter, the hook and the
 * reserve belong to the whole process, so tests compare the counter with a value read at their
 * start and take the hook out again right after the calls it is meant for. Refusals that end the
 * program run in the child processes of death tests.
 */
#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// Null while nothing is recorded, in which case Probe stays silent.
std::vector<int>* g_events = nullptr;

// Writes its id when constructed and -1 - id when destroyed. The shift by one keeps the
// destruction of id 0, written as -1, apart from its construction.
struct Probe {
    static int next;
    int id;
    Probe() : id(next++) { if (g_events) g_events->push_back(id); }
    ~Probe() { if (g_events) g_events->push_back(-1 - id); }
};
int Probe::next = 0;

struct Base {
    virtual ~Base() { ++destroyed; }
    static int destroyed;
};
int Base::destroyed = 0;
// One destroyed object raises both counters, as the base destructor runs after the derived one.
struct Derived : Base {
    ~Derived() override { ++derivedDestroyed; }
    static int derivedDestroyed;
};
int Derived::derivedDestroyed = 0;

// An allocation hook that returns false makes the allocator treat the block as refused by the
// heap.
bool RefuseAll(uint32_t) { return false; }

struct Aligned16 {
    alignas(16) unsigned char bytes[16];
};

}  // namespace

TEST(Memory, SingleObjectLeavesCounterWhereItWas) {
    const uint32_t before = Memory::GetAllocatedBytes();
    double* p = nullptr;
    ASSERT_TRUE(Memory::Alloc(p, true, __FILE__, __LINE__, 0));
    // A single object costs just its size; the four extra bytes are for arrays only.
    EXPECT_EQ(Memory::GetAllocatedBytes(), before + sizeof(double));
    Memory::Free(p, true);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(Memory, CountedArrayCostsCountTimesSizePlusFour) {
    const uint32_t before = Memory::GetAllocatedBytes();
    uint32_t* p = nullptr;
    ASSERT_TRUE(Memory::AllocArray(p, 7, false, __FILE__, __LINE__, MemoryTag::AI));
    EXPECT_EQ(Memory::GetAllocatedBytes(), before + 7 * 4 + 4);
    EXPECT_EQ(Memory::GetArrayCount(p), 7u);
    uint32_t word = 0;
    // The element count sits in the four bytes directly before the first element. The elements
    // themselves still start on a 16-byte boundary, as checked below.
    std::memcpy(&word, reinterpret_cast<unsigned char*>(p) - 4, 4);
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    Memory::FreeArray(p, false);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(Memory, ZeroCountArrayIsNullAndFree) {
    const uint32_t before = Memory::GetAllocatedBytes();
    // Starts as a non-null value, so the check for null proves that the call wrote the pointer.
    Aligned16* p = reinterpret_cast<Aligned16*>(0x10);
    EXPECT_TRUE(Memory::AllocArray(p, 0, true, __FILE__, __LINE__, 0));
    EXPECT_EQ(p, nullptr);
    Memory::FreeArray(p, true);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

// A block of a Try call that the heap refuses: null, the counter untouched, the refusal seen by a watch.
TEST(Memory, ATryBlockThatTheHeapRefusesIsNullAndCounted) {
    const uint32_t before = Memory::GetAllocatedBytes();
    // Must exist before the refusals, since it reports those that happen during its life.
    const Memory::RefusalWatch watch;
    Memory::SetAllocHook(RefuseAll);
    int* many = reinterpret_cast<int*>(0x10);
    EXPECT_FALSE(Memory::TryAllocArray(many, 3, true, __FILE__, __LINE__, 0));
    EXPECT_EQ(Memory::TryAllocBlock(10, 0, __FILE__, __LINE__), nullptr);
    Memory::SetAllocHook(nullptr);
    EXPECT_EQ(many, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
    EXPECT_TRUE(watch.Refused());
}

TEST(Memory, HugeCountsFailInsteadOfWrapping) {
    const uint32_t before = Memory::GetAllocatedBytes();
    double* p = nullptr;
    EXPECT_FALSE(Memory::TryAllocArray(p, 0xFFFFFFFFu, false, __FILE__, __LINE__, 0));
    // In 32 bits, 0x20000001 * 8 wraps to 8, and with the count to 12. An unchecked size would
    // give a tiny block for over 500 million elements.
    EXPECT_FALSE(Memory::TryAllocArray(p, 0x20000001u, false, __FILE__, __LINE__, 0));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

// One of the engine's own blocks that the heap refuses once is asked again once the reserve went: it comes,
// unseen by a watch. The next block of a Try call takes the reserve again first.
bool RefuseTheFirst(uint32_t) {
    // Never reset, so this hook refuses one single request in the life of the process.
    static int asked = 0;
    return ++asked != 1;
}

TEST(Memory, AnOwnBlockRefusedOnceComesOnceTheReserveWent) {
    // The refusal below can only be made good if there is a reserve to give back.
    ASSERT_TRUE(Memory::HoldReserve());
    const Memory::RefusalWatch watch;
    Memory::SetAllocHook(RefuseTheFirst);
    int* one = nullptr;
    EXPECT_TRUE(Memory::Alloc(one, true, __FILE__, __LINE__, 0));
    Memory::SetAllocHook(nullptr);
    ASSERT_NE(one, nullptr);
    Memory::Free(one, true);
    EXPECT_FALSE(watch.Refused());
    EXPECT_FALSE(Memory::ReserveHeld());
    void* data = Memory::TryAllocBlock(64, 0, __FILE__, __LINE__);
    EXPECT_NE(data, nullptr);
    Memory::FreeBlock(data, 64);
    EXPECT_TRUE(Memory::ReserveHeld());
}

// Refused again, the run ends: the program's one line, status 1, at once. So it does for a block past the
// largest one, and for the C++ library's blocks once the new handler is in: the first refusal gives back the
// reserve, the second ends the run; inside a FallibleNew scope a refusal throws std::bad_alloc instead.
TEST(MemoryDeathTest, AnOwnBlockRefusedAgainEndsTheRunWithOneLine) {
    // This style starts the test program afresh for each child instead of only forking it, so the
    // child does not depend on threads of the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string line = std::string(program_invocation_short_name) + ": Cannot allocate memory\n";
    EXPECT_EXIT(
        {
            Memory::SetAllocHook(RefuseAll);
            Memory::AllocBlock(10, 0, __FILE__, __LINE__);
            std::fprintf(stderr, "went on\n");
        },
        ::testing::ExitedWithCode(1), line);
    // No hook is needed here: the count alone asks for more than the largest block.
    EXPECT_EXIT(
        {
            double* p = nullptr;
            Memory::AllocArray(p, 0x20000001u, false, __FILE__, __LINE__, 0);
            std::fprintf(stderr, "went on\n");
        },
        ::testing::ExitedWithCode(1), line);
    // The handler is called directly, so no memory has to run out. The first call throws and keeps
    // the reserve, the second gives the reserve back and returns, the third ends the run. A
    // reserve lost too early would print "gone" between the expected lines.
    EXPECT_EXIT(
        {
            Memory::InstallNewHandler();
            const std::new_handler refused = std::get_new_handler();
            try {
                // Unwinding ends this scope before the catch block runs, so the later calls follow
                // the ordinary path.
                const Memory::FallibleNew fallible;
                refused();
            } catch (const std::bad_alloc&) {
                std::fprintf(stderr, "thrown\n");
            }
            if (!Memory::ReserveHeld()) std::fprintf(stderr, "gone\n");
            refused();
            if (!Memory::ReserveHeld()) std::fprintf(stderr, "given back\n");
            refused();
            std::fprintf(stderr, "went on\n");
        },
        ::testing::ExitedWithCode(1), "thrown\ngiven back\n" + line);
}

TEST(Memory, ArraysConstructAndDestructInAscendingOrder) {
    std::vector<int> events;
    g_events = &events;
    Probe::next = 0;
    Probe* p = nullptr;
    ASSERT_TRUE(Memory::AllocArray(p, 3, true, __FILE__, __LINE__, 0));
    Memory::FreeArray(p, true);
    // The vector is local, so the pointer to it must be cleared before the test returns.
    g_events = nullptr;
    // Ids 0, 1 and 2 are destroyed in the order they were built, unlike delete[], which goes
    // backwards.
    EXPECT_EQ(events, (std::vector<int>{0, 1, 2, -1, -2, -3}));
}

TEST(Memory, FreeDestroysThroughTheVirtualDestructor) {
    Base::destroyed = Derived::derivedDestroyed = 0;
    Derived* d = nullptr;
    ASSERT_TRUE(Memory::Alloc(d, true, __FILE__, __LINE__, 0));
    Memory::Free(d, true);
    EXPECT_EQ(Derived::derivedDestroyed, 1);
    EXPECT_EQ(Base::destroyed, 1);
}
