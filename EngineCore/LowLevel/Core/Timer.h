#pragma once
// A stopwatch on the monotonic clock (SystemClock). It runs from construction; Reset restarts it, Update
// measures the seconds since the start without restarting, GetDt answers the last measurement. A timer
// belongs to one thread; the tick-to-seconds scale is shared by all timers of the process.

#include <cstdint>

namespace EngineCore {

class Timer {
public:
    /// Starts the timer.
    Timer();

    /// Elapsed time back to 0; the start becomes now.
    void Reset();
    /// Measures the seconds from the start to now (the start stays).
    void Update();
    /// Seconds measured by the last Update (0 after Reset until the next Update).
    float GetDt() const { return m_elapsed; }

    /// Makes the next Update of any timer read the clock's timebase again (after a clock is installed).
    static void ForgetScale();

private:
    float m_elapsed;
    uint64_t m_startTicks;
};

}  // namespace EngineCore
