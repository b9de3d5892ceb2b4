/*
 * Checks the static SystemClock calls against the system's own time, then with a FakeClock
 * standing in. The installed clock is shared state: a FakeClock takes over the calls while it
 * lives and gives them back when its scope ends. The tests of real time therefore need no fake to
 * be alive.
 */
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include "support/FakeClock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <limits>

using namespace EngineCore;
using TestSupport::FakeClock;

TEST(SystemClock, SystemTicksAreNanosecondsAndNeverGoBack) {
    const SystemClock::Timebase timebase = SystemClock::GetTimebase();
    EXPECT_EQ(timebase.numer, 1u);
    EXPECT_EQ(timebase.denom, 1u);
    uint64_t previous = SystemClock::GetTicks();
    for (int i = 0; i < 1000; ++i) {
        const uint64_t now = SystemClock::GetTicks();
        ASSERT_GE(now, previous);
        previous = now;
    }
}

TEST(SystemClock, SystemSleepLastsAtLeastWhatWasAsked) {
    const uint64_t before = SystemClock::GetTicks();
    SystemClock::Sleep(2000);
    // The sleep is asked in microseconds, so 2000 is 2,000,000 ns; ticks compare with it directly
    // only because the system timebase is 1/1.
    EXPECT_GE(SystemClock::GetTicks() - before, 2000000u);
}

TEST(SystemClock, SystemWallTimeIsTheCalendarTime) {
    const int64_t before = static_cast<int64_t>(time(nullptr));
    const int64_t now = SystemClock::GetWallTime();
    // Readings on both sides bracket the call, and equality must pass because all three count
    // whole seconds.
    EXPECT_LE(before, now);
    EXPECT_LE(now, static_cast<int64_t>(time(nullptr)));
}

TEST(SystemClock, FakeClockReplacesAllThreeAndLeavesTheSystemsBack) {
    {
        FakeClock clock(FakeClock::LocalTime(2026, 1, 5, 7, 8, 9), {125, 3});
        const uint64_t start = SystemClock::GetTicks();
        EXPECT_EQ(SystemClock::GetTicks(), start);  // a fake clock moves only when told
        // 1 ms asleep is 1,000,000 ns = 24,000 ticks of 125/3 ns.
        SystemClock::Sleep(1000);
        EXPECT_EQ(SystemClock::GetTicks() - start, 24000u);
        EXPECT_EQ(clock.SleptMicroseconds(), 1000u);
        EXPECT_EQ(SystemClock::GetTimebase().numer, 125u);
        EXPECT_EQ(SystemClock::GetTimebase().denom, 3u);

        std::tm local;
        ASSERT_TRUE(SystemClock::GetLocalTime(local));
        EXPECT_EQ(local.tm_mon, 0);  // January, counted from 0
        EXPECT_EQ(local.tm_mday, 5);
        EXPECT_EQ(local.tm_hour, 7);
        EXPECT_EQ(local.tm_min, 8);
        EXPECT_EQ(local.tm_sec, 9);
    }
    EXPECT_EQ(SystemClock::GetTimebase().numer, 1u);
    const int64_t now = SystemClock::GetWallTime();
    EXPECT_GT(now, FakeClock::LocalTime(2020, 1, 1, 0, 0, 0));
}

TEST(SystemClock, NullMembersSelectTheSystemsOwn) {
    FakeClock clock(12345);
    // Installed over the living fake, whose read count must then stay at 0.
    SystemClock::Install({nullptr, nullptr, nullptr, nullptr});
    EXPECT_NE(SystemClock::GetWallTime(), 12345);
    EXPECT_EQ(clock.WallTimeReads(), 0u);
}

TEST(SystemClock, TimeThatLocalTimeCannotExpressFailsWithZeros) {
    std::tm local;
    // A non-zero start value shows that the failing call itself writes the zeros.
    local.tm_mday = 7;
    // The largest int64_t in seconds is some 292 billion years, far beyond an int tm_year.
    EXPECT_FALSE(SystemClock::ToLocalTime(std::numeric_limits<int64_t>::max(), local));
    EXPECT_EQ(local.tm_mday, 0);
    EXPECT_EQ(local.tm_year, 0);
}
