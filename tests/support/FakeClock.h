#pragma once
// A fake clock for tests: installs itself into SystemClock for its lifetime and puts the system clock
// back when it goes. The monotonic clock moves only when the test advances it or something sleeps (a
// sleep advances it by the time asked and returns at once); the wall clock stays where the test sets it.
// With SleepMode::Real a sleep does not move the clock: it really sleeps (at most 1 ms), so that worker
// threads waiting on real input (sockets) cannot push time forward before their input arrives.
// One fake clock at a time; create it before starting any thread that reads time.

#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <cstdint>

namespace TestSupport {

class FakeClock {
public:
    enum class SleepMode { AdvancesClock, Real };

    /// Installs the fake clock with the given wall time (seconds since the epoch) and timebase.
    explicit FakeClock(int64_t wallTime = 0, EngineCore::SystemClock::Timebase timebase = {1, 1},
                       SleepMode sleepMode = SleepMode::AdvancesClock);
    ~FakeClock();

    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    /// Moves the monotonic clock forward by raw ticks.
    void AdvanceTicks(uint64_t ticks);
    /// Moves the monotonic clock forward by nanoseconds (converted through the timebase).
    void AdvanceNanoseconds(uint64_t nanoseconds);
    /// Sets the wall clock (seconds since the epoch).
    void SetWallTime(int64_t seconds);

    uint64_t Ticks() const;
    /// How many times the timebase, the wall clock were read, and the microseconds slept in total.
    uint32_t TimebaseReads() const;
    uint32_t WallTimeReads() const;
    uint64_t SleptMicroseconds() const;
    /// How many sleeps threads other than the one that made the clock asked for (workers polling on a timer).
    uint32_t SleepsOfOtherThreads() const;

    /// Local wall time (seconds since the epoch) of a date; month counted from 1.
    static int64_t LocalTime(int year, int month, int day, int hour, int minute, int second);
};

}  // namespace TestSupport
