// Kernel start-up and shutdown: the global tables, the owned members, idempotence, failed allocations.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

using EngineCore::Kernel;
using TestSupport::LogCapture;

namespace {

// Every owned member's getter, so that tests can check all of them at once.
std::vector<const void*> Members(const Kernel* k) {
    return {k->GetTimer(), k->GetGraphicDevice(), k->GetObjectModelFactory(), k->GetScriptAPI(),
            k->GetInputDevice(),    k->GetSoundDevice(),        k->GetMoviePlayer(),
            k->GetVideoDevice(),    k->GetVideoZoneProcessor(), k->GetWebViewDevice(),
            k->GetParticleUpdater(), k->GetFileManager(),       k->GetLocationDevice(),
            k->GetLocalization(),   k->GetNetworkInfos()};
}

// Both counters are atomic, so the hook may run on whichever thread asks for memory. The size is
// set before the hook goes in.
std::atomic<uint32_t> g_failSize{0};
// Counts the requests of the chosen size, granted ones included, and not just the refusals.
std::atomic<uint32_t> g_failures{0};

// Refuses the first block of the chosen size alone.
bool FailOneSize(uint32_t size) {
    // Other sizes pass at the first test and leave the counter alone. For the chosen size,
    // fetch_add returns the old count: the first request gets 0 and is refused, the second gets 1
    // and is granted, as are those after it.
    return size != g_failSize.load() || g_failures.fetch_add(1) != 0;
}

// A resource whose background load never finishes.
class StuckResource : public EngineCore::Resource {
public:
    StuckResource() : Resource(kTexture) {}
    bool Load() override { return false; }
    bool Save() override { return false; }
    // Tells whether the load is over. The answer stays false until a test sets the flag, so one
    // class serves both the load that hangs and the one that ends.
    bool FinishDeferredLoad() override { return finished; }
    bool finished = false;
};

}  // namespace

TEST(KernelInitTest, InitBuildsTheTablesAndEveryMemberAndShutdownTakesThemAllBack) {
    Kernel* k = Kernel::GetInstance();
    // The kernel is one instance shared by the tests in this process, so each test has to leave it
    // shut down for this check to hold.
    ASSERT_FALSE(k->IsInitialized());
    for (const void* member : Members(k)) EXPECT_EQ(member, nullptr);
    // Taken before the first Init: both shutdowns below must bring the byte count back to exactly
    // this value.
    const uint32_t before = EngineCore::Memory::GetAllocatedBytes();

    ASSERT_TRUE(k->Init(1));
    EXPECT_TRUE(k->IsInitialized());
    EXPECT_EQ(k->GetMode(), 1u);
    for (const void* member : Members(k)) EXPECT_NE(member, nullptr);
    EXPECT_TRUE(k->GetBasePath().IsEmpty());
    EXPECT_TRUE(EngineCore::LUAMemoryWrapper::IsInitialized());
    // The standard CRC-32 of the four characters; a lookup table with wrong entries would give
    // another value.
    EXPECT_EQ(EngineCore::CRC32::Compute("Test"), 0x784DD132u);
    // The numbers run from 0 to 9 and then jump to 116, so the names can't be checked by counting
    // up.
    const std::pair<uint32_t, const char*> categories[] = {
        {0, "None"}, {1, "Debug"}, {2, "Rendering"}, {3, "Load/Save"}, {4, "Import/Export"}, {5, "Scripting"},
        {6, "Game"}, {7, "Sound"}, {8, "HUD"},       {9, "Animation"}, {116, "Network"},
    };
    for (const auto& category : categories) {
        const char* name = EngineCore::Log::GetCategoryName(category.first);
        ASSERT_NE(name, nullptr) << category.first;
        EXPECT_STREQ(name, category.second);
    }

    // A second Init changes nothing.
    const uint32_t initialised = EngineCore::Memory::GetAllocatedBytes();
    // Equal pointers and an equal byte count together show that the second Init neither replaced a
    // member nor allocated beside it.
    const std::vector<const void*> members = Members(k);
    EXPECT_TRUE(k->Init(0));
    // Init(0) returned true, yet the mode stays 1: the argument is ignored while the kernel is
    // initialised.
    EXPECT_EQ(k->GetMode(), 1u);
    EXPECT_EQ(Members(k), members);
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(), initialised);

    k->Shutdown();
    EXPECT_FALSE(k->IsInitialized());
    for (const void* member : Members(k)) EXPECT_EQ(member, nullptr);
    EXPECT_FALSE(EngineCore::LUAMemoryWrapper::IsInitialized());
    EXPECT_EQ(EngineCore::Log::GetCategoryName(1), nullptr);
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(), before);

    // A second Shutdown does nothing; Init after Shutdown builds afresh with the new mode.
    k->Shutdown();
    ASSERT_TRUE(k->Init(0));
    EXPECT_EQ(k->GetMode(), 0u);
    k->Shutdown();
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(), before);
}

TEST(KernelInitTest, ShutdownFreesTheObjectTokenRegistryOnceEveryTokenIsGone) {
    Kernel* k = Kernel::GetInstance();
    ASSERT_EQ(EngineCore::ObjectToken::GetLiveCount(), 0u);
    // Drops a registry that earlier tests may have left, so that the baseline on the next line
    // doesn't include it. Otherwise the byte count at the end could match even if the registry was
    // still there.
    EngineCore::ObjectToken::Shutdown();
    const uint32_t before = EngineCore::Memory::GetAllocatedBytes();
    ASSERT_TRUE(k->Init(1));
    EngineCore::Object* object = k->GetObjectFactory()->CreateObject(EngineCore::Object::kTypeCamera, 0);
    ASSERT_NE(object, nullptr);
    // Copied out while the object is alive, because the lookup after Release needs the number but
    // can't ask the object for it.
    const uint32_t token = object->GetToken();
    EXPECT_NE(token, 0u);
    EXPECT_EQ(EngineCore::Object::FromToken(token), object);
    // This must come before the kernel's Shutdown: the registry is freed only when no token is
    // live.
    object->Release();
    EXPECT_EQ(EngineCore::Object::FromToken(token), nullptr);
    k->Shutdown();
    EXPECT_EQ(EngineCore::ObjectToken::GetLiveCount(), 0u);
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(), before);
}

// A member is one of the engine's own blocks: one that the heap refuses comes once the reserve went, and
// Init builds every member.
TEST(KernelInitTest, AMemberWhoseBlockTheHeapRefusesOnceIsMadeAllTheSame) {
    Kernel* k = Kernel::GetInstance();
    const uint32_t before = EngineCore::Memory::GetAllocatedBytes();
    {
        LogCapture log;
        // The reserve has to be in place before the hook refuses a block, since giving it up is
        // what lets the refused request succeed.
        EngineCore::Memory::HoldReserve();
        // The hook goes by size alone, so another block of this size requested earlier would take
        // the one refusal instead.
        g_failSize = static_cast<uint32_t>(sizeof(Kernel::NetworkInfos));
        g_failures = 0;
        EngineCore::Memory::SetAllocHook(FailOneSize);
        const bool ok = k->Init(1);
        // The result is kept in a variable so that the hook can go before the checks, and nothing
        // after Init allocates under it.
        EngineCore::Memory::SetAllocHook(nullptr);
        EXPECT_TRUE(ok);
        // Proves that the hook met the chosen size; without this, the test would pass even if no
        // block had been refused.
        EXPECT_GE(g_failures.load(), 1u);
        EXPECT_TRUE(k->IsInitialized());
        EXPECT_NE(k->GetNetworkInfos(), nullptr);
        EXPECT_NE(k->GetLocalization(), nullptr);
        EXPECT_NE(k->GetFileManager(), nullptr);
        EXPECT_EQ(log.Count('E', "Kernel::Init ( ) : not enough memory to create the network infos"), 0u);
    }
    k->Shutdown();
    EXPECT_FALSE(k->IsInitialized());
    EXPECT_EQ(EngineCore::Memory::GetAllocatedBytes(), before);
}

TEST(KernelInitTest, ShutdownWaitsForPendingLoadsTenSecondsAtMostAndLeavesThemAlone) {
    TestSupport::FakeClock clock;
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(1));
    StuckResource* stuck = new StuckResource;
    ASSERT_NE(stuck, nullptr);
    k->GetResourceFactory()->AddPendingResource(stuck);
    // One reference belongs to the test, from new, and the other to the factory's pending list.
    EXPECT_EQ(stuck->GetRefCount(), 2u);
    {
        LogCapture log;
        k->Shutdown();
        EXPECT_EQ(log.Count('E', "Kernel::Shutdown ( ) : resource loads still pending after 10 s, going on"), 1u);
    }
    // 100 waits of 100 ms (the file thread's own short sleeps come on top).
    EXPECT_GE(clock.SleptMicroseconds(), 10000000u);
    EXPECT_FALSE(k->IsInitialized());
    // The factory's reference was not released under the load.
    EXPECT_EQ(stuck->GetRefCount(), 2u);
    // The first two references are both still there, so the test gives back its own and the one
    // the factory left behind.
    stuck->Release();
    stuck->Release();
}

TEST(KernelInitTest, ShutdownWaitsForALoadThatFinishes) {
    TestSupport::FakeClock clock;
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(1));
    StuckResource* loading = new StuckResource;
    ASSERT_NE(loading, nullptr);
    k->GetResourceFactory()->AddPendingResource(loading);
    // Set before Shutdown, so the load already counts as finished when the kernel looks at it.
    loading->finished = true;
    LogCapture log;
    k->Shutdown();
    EXPECT_EQ(log.CountLevel('E'), 0u);
    // Unlike with the stuck load, the factory released its reference, which takes the count from 2
    // to 1.
    EXPECT_EQ(loading->GetRefCount(), 1u);
    loading->Release();
}

TEST(KernelInitTest, ShutdownDumpsTheFactoriesInOrderAndDropsTheMainRenderTarget) {
    Kernel* k = Kernel::GetInstance();
    ASSERT_TRUE(k->Init(1));
    EngineCore::GFXRenderTarget* target = new EngineCore::GFXRenderTarget;
    k->SetMainRenderTarget(target);
    EXPECT_EQ(target->GetRefCount(), 2u);
    // Declared outside the block so that the copied lines outlive the log capture.
    std::vector<std::string> dumps;
    {
        LogCapture log;
        k->Shutdown();
        for (const auto& line : log.Lines()) {
            // With position 0, rfind can match only at the start of the line, which makes this a
            // prefix test.
            if (line.text.rfind("Dumping ", 0) == 0) dumps.push_back(line.text);
        }
    }
    // Comparing whole vectors also catches a missing, repeated or additional dump, not just a
    // wrong order.
    EXPECT_EQ(dumps, (std::vector<std::string>{"Dumping Game Factory :", "Dumping Object Factory :",
                                               "Dumping Object Model Factory :", "Dumping Resource Factory :",
                                               "Dumping Scene Factory :"}));
    EXPECT_EQ(k->GetMainRenderTarget(), nullptr);
    // The kernel gave back its reference; the target lives on through the test's own.
    EXPECT_EQ(target->GetRefCount(), 1u);
    target->Release();
}
