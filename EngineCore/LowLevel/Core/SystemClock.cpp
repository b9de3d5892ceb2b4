/*
 * Answers for elapsed ticks, sleeping and calendar time go through four replaceable function
 * pointers, which start out on the POSIX calls. Install swaps the pointers, and the public
 * functions load one at each call, so a replacement takes effect from the next call. Tick
 * differences become nanoseconds through the timebase in ToNanoseconds, on which SecondsSince
 * builds.
 */
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <time.h>

namespace EngineCore {
namespace SystemClock {

namespace {

uint64_t SystemTicks() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// SystemTicks already counts nanoseconds, so the ratio is one to one.
Timebase SystemTimebase() { return Timebase{1, 1}; }

void SystemSleep(uint32_t microseconds) {
    timespec remaining;
    remaining.tv_sec = static_cast<time_t>(microseconds / 1000000u);
    // The remainder keeps tv_nsec below one second, as nanosleep requires: 2500000 gives 2 s and
    // 500000000 ns.
    remaining.tv_nsec = static_cast<long>(microseconds % 1000000u) * 1000;
    // A signal cuts nanosleep short; sleep on for what is left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

int64_t SystemWallTime() { return static_cast<int64_t>(time(nullptr)); }

// Constant-initialised, so the clock works from any unit's static construction.
std::atomic<TicksFunction> g_ticks{SystemTicks};
std::atomic<TimebaseFunction> g_timebase{SystemTimebase};
std::atomic<SleepFunction> g_sleep{SystemSleep};
std::atomic<WallTimeFunction> g_wallTime{SystemWallTime};

}  // namespace

// A null member selects the system function for that slot alone. Replace ticks and timebase
// together, since ToNanoseconds scales the one by the other.
void Install(const Functions& functions) {
    g_ticks.store(functions.ticks ? functions.ticks : SystemTicks, std::memory_order_release);
    g_timebase.store(functions.timebase ? functions.timebase : SystemTimebase, std::memory_order_release);
    g_sleep.store(functions.sleep ? functions.sleep : SystemSleep, std::memory_order_release);
    g_wallTime.store(functions.wallTime ? functions.wallTime : SystemWallTime, std::memory_order_release);
}

void InstallSystem() { Install(Functions{nullptr, nullptr, nullptr, nullptr}); }

uint64_t GetTicks() { return g_ticks.load(std::memory_order_acquire)(); }

Timebase GetTimebase() { return g_timebase.load(std::memory_order_acquire)(); }

uint64_t ToNanoseconds(uint64_t ticks) {
    const Timebase base = GetTimebase();
    if (base.numer == base.denom || base.denom == 0) return ticks;
    // The product is formed in floating point because a 64-bit one could overflow; the fraction is
    // dropped. With 125/3, 24 ticks give 1000.
    return static_cast<uint64_t>(static_cast<long double>(ticks) * base.numer / base.denom);
}

double SecondsSince(uint64_t ticks) {
    const uint64_t now = GetTicks();
    // A start at or after now gives 0, where the unsigned difference would wrap.
    return now <= ticks ? 0.0 : static_cast<double>(ToNanoseconds(now - ticks)) * 1e-9;
}

void Sleep(uint32_t microseconds) { g_sleep.load(std::memory_order_acquire)(microseconds); }

int64_t GetWallTime() { return g_wallTime.load(std::memory_order_acquire)(); }

bool ToLocalTime(int64_t seconds, std::tm& out) {
    std::memset(&out, 0, sizeof(out));
    const time_t t = static_cast<time_t>(seconds);
    if (localtime_r(&t, &out) != nullptr) return true;
    // Cleared again so that a failed conversion leaves only zeros.
    std::memset(&out, 0, sizeof(out));
    return false;
}

bool GetLocalTime(std::tm& out) { return ToLocalTime(GetWallTime(), out); }

}  // namespace SystemClock
}  // namespace EngineCore
