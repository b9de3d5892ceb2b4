#pragma once
// The engine's one way to read time and to sleep. Three replaceable functions stand behind it: the
// monotonic clock (ticks and the timebase that turns them into nanoseconds), sleep, and the wall clock
// (seconds since the epoch, broken down into local time with localtime_r). Every subsystem reads time
// and sleeps through here, so tests can install a fake clock in which sleeping advances time.
//
// Install only while no other thread runs (tests install before they start workers); the functions are
// read atomically, so a worker that outlives a test still sees a complete function.

#include <cstdint>
#include <ctime>

namespace EngineCore {
namespace SystemClock {

/// Ticks x numer / denom = nanoseconds.
struct Timebase {
    uint32_t numer;
    uint32_t denom;
};

using TicksFunction = uint64_t (*)();
using TimebaseFunction = Timebase (*)();
using SleepFunction = void (*)(uint32_t microseconds);
using WallTimeFunction = int64_t (*)();

/// A set of clock functions; a null member stands for the system's own.
struct Functions {
    TicksFunction ticks;
    TimebaseFunction timebase;
    SleepFunction sleep;
    WallTimeFunction wallTime;
};

/// Replaces the clock functions (null members select the system's own).
void Install(const Functions& functions);
/// Puts the system's own functions back.
void InstallSystem();

/// Current value of the monotonic tick counter; a later reading never precedes an earlier one.
uint64_t GetTicks();
/// The timebase of the tick counter (the system's: 1/1, ticks are nanoseconds).
Timebase GetTimebase();
/// A count of ticks in nanoseconds, through the timebase (one with a zero denominator counts ticks as
/// nanoseconds).
uint64_t ToNanoseconds(uint64_t ticks);
/// Seconds since ticks, an earlier reading of GetTicks (0 when the clock has not passed it).
double SecondsSince(uint64_t ticks);
/// Sleeps at least the given number of microseconds (usleep's meaning).
void Sleep(uint32_t microseconds);
/// Current calendar time in seconds since the epoch (time()'s meaning).
int64_t GetWallTime();
/// Breaks seconds since the epoch down into local time. False (and out zeroed) when it cannot.
bool ToLocalTime(int64_t seconds, std::tm& out);
/// The current wall-clock time as local time. False (and out zeroed) when it cannot be converted.
bool GetLocalTime(std::tm& out);

}  // namespace SystemClock
}  // namespace EngineCore
