#include "EngineCore/LowLevel/Core/Timer.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

using namespace EngineCore;
using TestSupport::FakeClock;

namespace {
// 125/3 ns per tick: 24,000,000 ticks make one second.
constexpr SystemClock::Timebase kOddTimebase{125, 3};
constexpr uint64_t kTicksPerSecond = 24000000;
}  // namespace

TEST(Timer, NewTimerReadsZeroUntilItsFirstUpdate) {
    FakeClock clock(0, kOddTimebase);
    Timer timer;
    clock.AdvanceTicks(kTicksPerSecond);
    EXPECT_EQ(timer.GetDt(), 0.0f);
    timer.Update();
    EXPECT_FLOAT_EQ(timer.GetDt(), 1.0f);
}

TEST(Timer, UpdateMeasuresFromTheStartAndResetRestarts) {
    FakeClock clock(0, kOddTimebase);
    Timer timer;
    struct Step {
        uint64_t advanceTicks;
        bool reset;
        float expectedDt;
    };
    const Step steps[] = {
        {kTicksPerSecond / 2, false, 0.5f},   // half a second after the start
        {kTicksPerSecond, false, 1.5f},       // Update does not restart: the time keeps growing
        {0, false, 1.5f},                     // no time passed: the same value again
        {kTicksPerSecond / 4, true, 0.0f},    // Reset: 0 until the next Update
        {kTicksPerSecond / 4, false, 0.25f},  // measured from the Reset, not from the construction
    };
    for (const Step& step : steps) {
        clock.AdvanceTicks(step.advanceTicks);
        if (step.reset) {
            timer.Reset();
        } else {
            timer.Update();
        }
        EXPECT_FLOAT_EQ(timer.GetDt(), step.expectedDt);
    }
}

TEST(Timer, TimebaseIsReadOnTheFirstUpdateAndThenEvery201UpdatesOfAllTimers) {
    FakeClock clock(0, kOddTimebase);
    Timer a;
    Timer b;
    EXPECT_EQ(clock.TimebaseReads(), 0u);  // constructing and resetting never read it
    a.Update();
    EXPECT_EQ(clock.TimebaseReads(), 1u);
    // The next 200 updates, shared between two timers, use the cached scale.
    for (int i = 0; i < 200; ++i) (i % 2 ? a : b).Update();
    EXPECT_EQ(clock.TimebaseReads(), 1u);
    b.Update();  // the 202nd
    EXPECT_EQ(clock.TimebaseReads(), 2u);
    for (int i = 0; i < 200; ++i) a.Update();
    EXPECT_EQ(clock.TimebaseReads(), 2u);
    a.Update();
    EXPECT_EQ(clock.TimebaseReads(), 3u);
}

TEST(Timer, RealClockNeverMeasuresBackwards) {
    Timer timer;
    float previous = 0.0f;
    for (int i = 0; i < 100; ++i) {
        timer.Update();
        ASSERT_GE(timer.GetDt(), previous);
        previous = timer.GetDt();
    }
}
