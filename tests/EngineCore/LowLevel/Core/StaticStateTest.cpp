// The foundation must work from any unit's static construction, before the entry point, without
// allocating: the log drops lines quietly, its category table is empty, and the clock and timers run.
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Timer.h"

#include <gtest/gtest.h>

using namespace EngineCore;

namespace {

struct StateBeforeMain {
    uint32_t allocatedBytes;
    const char* categoryZero;
    bool ticksRun;
    float timerDt;

    StateBeforeMain() {
        Log::Message(0, "before main");
        Log::ErrorF(1, "before main %d", 1);
        categoryZero = Log::GetCategoryName(0);
        Timer timer;
        timer.Update();
        timerDt = timer.GetDt();
        ticksRun = SystemClock::GetTicks() > 0;
        allocatedBytes = Memory::GetAllocatedBytes();
    }
};

const StateBeforeMain g_stateBeforeMain;

}  // namespace

TEST(StaticState, FoundationWorksDuringStaticConstructionWithoutAllocating) {
    EXPECT_EQ(g_stateBeforeMain.allocatedBytes, 0u);
    EXPECT_EQ(g_stateBeforeMain.categoryZero, nullptr);
    EXPECT_TRUE(g_stateBeforeMain.ticksRun);
    EXPECT_GE(g_stateBeforeMain.timerDt, 0.0f);
}
