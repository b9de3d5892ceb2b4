/*
 * Exercises reference-counted objects, fixed-width bit sets and a resettable progress record. The
 * lifetime tests take the allocator's byte count before creating an object and expect the same
 * figure after its release. Destructor and callback runs are tallied in globals, which a test
 * zeroes before relying on them.
 */
#include "EngineCore/LowLevel/Core/BitField.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ProgressData.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace EngineCore;

namespace {

struct Shared : RefCounter {
    static int destroyed;
    ~Shared() override { ++destroyed; }
};
int Shared::destroyed = 0;

// Larger than its base: the last Release must give back the derived size.
struct BigShared : Shared {
    char payload[200] = {};
};

int g_progressCalls = 0;
void CountProgress() { ++g_progressCalls; }

}  // namespace

TEST(RefCounter, LastReleaseDestroysAndFreesTheWholeObject) {
    Shared::destroyed = 0;
    const uint32_t before = Memory::GetAllocatedBytes();
    BigShared* object = nullptr;
    ASSERT_TRUE(Memory::Alloc(object, true, __FILE__, __LINE__, MemoryTag::None));
    EXPECT_EQ(Memory::GetAllocatedBytes(), before + sizeof(BigShared));
    EXPECT_EQ(object->GetRefCount(), 1u);
    object->AddRef();
    EXPECT_EQ(object->GetRefCount(), 2u);
    // Releasing through the base pointer means the freed size has to come from the real object,
    // not from sizeof(RefCounter).
    RefCounter* base = object;
    base->Release();
    EXPECT_EQ(Shared::destroyed, 0);
    EXPECT_EQ(object->GetRefCount(), 1u);
    base->Release();
    EXPECT_EQ(Shared::destroyed, 1);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

TEST(RefCounter, NewGoesThroughTheAllocator) {
    const uint32_t before = Memory::GetAllocatedBytes();
    Shared* object = new Shared;
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before + sizeof(Shared));
    object->Release();
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
    // One of the engine's own blocks: refused once, it comes once the reserve went.
    Memory::HoldReserve();
    // The first request makes asked 1 and is refused; the retry makes it 2 and passes. The static
    // outlives the test, so a later run in the same process refuses nothing.
    Memory::SetAllocHook([](uint32_t) {
        static int asked = 0;
        return ++asked != 1;
    });
    Shared* refused = new Shared;
    // The hook goes before the ASSERT, which would return on failure and leave it installed for
    // later tests.
    Memory::SetAllocHook(nullptr);
    ASSERT_NE(refused, nullptr);
    refused->Release();
}

TEST(BitField, SetGetAndIgnoredBits) {
    BitField32 flags;
    EXPECT_EQ(flags.GetBits(), 0u);
    flags.Set(5, true);
    EXPECT_TRUE(flags.Get(5));
    EXPECT_FALSE(flags.Get(4));
    flags.Set(31, true);
    EXPECT_EQ(flags.GetBits(), 0x80000020u);
    // A shift that wrapped at 32 would turn these into bits 0 and 8 (200 - 6 * 32), so the
    // unchanged 0x80000020 below shows that both were dropped.
    flags.Set(32, true);
    flags.Set(200, true);
    EXPECT_FALSE(flags.Get(32));
    EXPECT_FALSE(flags.Get(0xFFFFFFFFu));
    EXPECT_EQ(flags.GetBits(), 0x80000020u);
    flags.Set(5, false);
    EXPECT_EQ(flags.GetBits(), 0x80000000u);
    flags.SetBits(0);
    EXPECT_EQ(flags.GetBits(), 0u);

    BitField16 both(0x8001);
    EXPECT_TRUE(both.Get(15));
    EXPECT_TRUE(both.Get(0));
    EXPECT_FALSE(both.Get(16));
    BitField8 small;
    small.Set(8, true);
    EXPECT_EQ(small.GetBits(), 0u);
    BitField16 copy;
    copy = both;
    EXPECT_EQ(copy.GetBits(), 0x8001u);
}

TEST(ProgressData, ResetClearsTheCountersAndKeepsTheCallback) {
    ProgressData p;
    EXPECT_EQ(p.GetDone(), 0u);
    EXPECT_EQ(p.GetTotalSize(), 0u);
    EXPECT_FALSE(p.IsBusy());
    p.SetTotalSize(100);
    p.SetDone(40);
    g_progressCalls = 0;
    p.SetProgressCallback(CountProgress);
    p.NotifyProgress();
    p.Reset();
    EXPECT_EQ(p.GetDone(), 0u);
    EXPECT_EQ(p.GetTotalSize(), 0u);
    EXPECT_EQ(p.GetProgressCallback(), &CountProgress);
    // One call before Reset and one after make 2, so Reset neither loses the callback nor calls it
    // itself.
    p.NotifyProgress();
    EXPECT_EQ(g_progressCalls, 2);
}

TEST(ProgressData, ResetWaitsForTheBusyFlag) {
    ProgressData p;
    p.SetDone(7);
    p.SetBusy(true);
    std::atomic<bool> released{false};
    std::thread worker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Set before the busy flag drops: a Reset that returned early would find released still
        // false.
        released = true;
        p.SetBusy(false);
    });
    p.Reset();
    EXPECT_TRUE(released);
    EXPECT_EQ(p.GetDone(), 0u);
    // The worker holds p and released by reference, so it must end before they leave scope.
    worker.join();
}

TEST(ProgressData, RecordsCostNothingOnceDestroyed) {
    const uint32_t before = Memory::GetAllocatedBytes();
    ProgressData* p = nullptr;
    ASSERT_TRUE(Memory::Alloc(p, true, __FILE__, __LINE__, MemoryTag::None));
    Memory::Free(p, true);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}
