#include "EngineCore/LowLevel/Core/Memory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace EngineCore;

namespace {

std::vector<int>* g_events = nullptr;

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
struct Derived : Base {
    ~Derived() override { ++derivedDestroyed; }
    static int derivedDestroyed;
};
int Derived::derivedDestroyed = 0;

bool RefuseAll(uint32_t) { return false; }

struct Aligned16 {
    alignas(16) unsigned char bytes[16];
};

}  // namespace

TEST(Memory, SingleObjectLeavesCounterWhereItWas) {
    const uint32_t before = Memory::GetAllocatedBytes();
    double* p = nullptr;
    ASSERT_TRUE(Memory::Alloc(p, true, __FILE__, __LINE__, 0));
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
    std::memcpy(&word, reinterpret_cast<unsigned char*>(p) - 4, 4);
    EXPECT_EQ(word, 7u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    Memory::FreeArray(p, false);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(Memory, ZeroCountArrayIsNullAndFree) {
    const uint32_t before = Memory::GetAllocatedBytes();
    Aligned16* p = reinterpret_cast<Aligned16*>(0x10);
    EXPECT_TRUE(Memory::AllocArray(p, 0, true, __FILE__, __LINE__, 0));
    EXPECT_EQ(p, nullptr);
    Memory::FreeArray(p, true);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(Memory, FailedHeapLeavesCounterAndGivesNull) {
    const uint32_t before = Memory::GetAllocatedBytes();
    Memory::SetAllocHook(RefuseAll);
    int* one = reinterpret_cast<int*>(0x10);
    int* many = reinterpret_cast<int*>(0x10);
    EXPECT_FALSE(Memory::Alloc(one, true, __FILE__, __LINE__, 0));
    EXPECT_FALSE(Memory::AllocArray(many, 3, true, __FILE__, __LINE__, 0));
    EXPECT_EQ(Memory::AllocBlock(10, 0, __FILE__, __LINE__), nullptr);
    Memory::SetAllocHook(nullptr);
    EXPECT_EQ(one, nullptr);
    EXPECT_EQ(many, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(Memory, HugeCountsFailInsteadOfWrapping) {
    const uint32_t before = Memory::GetAllocatedBytes();
    double* p = nullptr;
    EXPECT_FALSE(Memory::AllocArray(p, 0xFFFFFFFFu, false, __FILE__, __LINE__, 0));
    EXPECT_FALSE(Memory::AllocArray(p, 0x20000001u, false, __FILE__, __LINE__, 0));
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(Memory, ArraysConstructAndDestructInAscendingOrder) {
    std::vector<int> events;
    g_events = &events;
    Probe::next = 0;
    Probe* p = nullptr;
    ASSERT_TRUE(Memory::AllocArray(p, 3, true, __FILE__, __LINE__, 0));
    Memory::FreeArray(p, true);
    g_events = nullptr;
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
