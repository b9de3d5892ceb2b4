/*
 * Keeps the fake time in file-wide atomics, which the plain functions handed to SystemClock read
 * and change on whichever thread calls them. The constructor resets this state before installing
 * those functions, and the destructor puts the system's back. The object holds no state of its
 * own: its methods work on the same globals, so two clocks alive at once would share one time.
 */
#include "FakeClock.h"

#include "EngineCore/LowLevel/Core/Timer.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

namespace TestSupport {

namespace {
using EngineCore::SystemClock::Timebase;

std::atomic<uint64_t> g_ticks{0};
std::atomic<int64_t> g_wallTime{0};
std::atomic<uint32_t> g_numer{1};
std::atomic<uint32_t> g_denom{1};
std::atomic<uint32_t> g_timebaseReads{0};
std::atomic<uint32_t> g_wallTimeReads{0};
std::atomic<uint64_t> g_slept{0};
std::atomic<bool> g_realSleeps{false};
// Worker threads of an earlier clock may still be sleeping when a new clock takes over.
std::atomic<std::thread::id> g_owner{};
std::atomic<uint32_t> g_otherThreadSleeps{0};

// A timebase gives nanoseconds per tick as numer/denom, so this divides by it, rounding down: at
// 125/3, 1000 ns become 1000 * 3 / 125 = 24 ticks.
uint64_t NanosecondsToTicks(uint64_t nanoseconds) {
    return nanoseconds * g_denom.load() / g_numer.load();
}

uint64_t FakeTicks() { return g_ticks.load(); }

Timebase FakeTimebase() {
    g_timebaseReads.fetch_add(1);
    return Timebase{g_numer.load(), g_denom.load()};
}

void FakeSleep(uint32_t microseconds) {
    // Adds the time asked for in both modes: a real sleep of 5000 adds 5000 though it pauses for
    // 1000.
    g_slept.fetch_add(microseconds);
    if (std::this_thread::get_id() != g_owner.load()) g_otherThreadSleeps.fetch_add(1);
    if (g_realSleeps.load()) {
        std::this_thread::sleep_for(std::chrono::microseconds(microseconds < 1000u ? microseconds : 1000u));
        return;
    }
    // Widened first, since 32 bits would wrap above 4,294,967 microseconds.
    g_ticks.fetch_add(NanosecondsToTicks(uint64_t{microseconds} * 1000u));
    // Let the thread being waited for make progress, so polling loops don't spin hard.
    std::this_thread::yield();
}

int64_t FakeWallTime() {
    g_wallTimeReads.fetch_add(1);
    return g_wallTime.load();
}
}  // namespace

FakeClock::FakeClock(int64_t wallTime, Timebase timebase, SleepMode sleepMode) {
    g_realSleeps = sleepMode == SleepMode::Real;
    g_ticks = 1000;
    g_wallTime = wallTime;
    // A zero numer would make NanosecondsToTicks divide by zero.
    g_numer = timebase.numer ? timebase.numer : 1;
    g_denom = timebase.denom ? timebase.denom : 1;
    g_timebaseReads = 0;
    g_wallTimeReads = 0;
    g_slept = 0;
    g_owner = std::this_thread::get_id();
    g_otherThreadSleeps = 0;
    EngineCore::SystemClock::Install({FakeTicks, FakeTimebase, FakeSleep, FakeWallTime});
    EngineCore::Timer::ForgetScale();
}

FakeClock::~FakeClock() {
    EngineCore::SystemClock::InstallSystem();
    EngineCore::Timer::ForgetScale();
}

void FakeClock::AdvanceTicks(uint64_t ticks) { g_ticks.fetch_add(ticks); }
void FakeClock::AdvanceNanoseconds(uint64_t nanoseconds) { g_ticks.fetch_add(NanosecondsToTicks(nanoseconds)); }
void FakeClock::SetWallTime(int64_t seconds) { g_wallTime = seconds; }

uint64_t FakeClock::Ticks() const { return g_ticks.load(); }
uint32_t FakeClock::TimebaseReads() const { return g_timebaseReads.load(); }
uint32_t FakeClock::WallTimeReads() const { return g_wallTimeReads.load(); }
uint64_t FakeClock::SleptMicroseconds() const { return g_slept.load(); }
uint32_t FakeClock::SleepsOfOtherThreads() const { return g_otherThreadSleeps.load(); }

int64_t FakeClock::LocalTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm date{};
    date.tm_year = year - 1900;
    date.tm_mon = month - 1;
    date.tm_mday = day;
    date.tm_hour = hour;
    date.tm_min = minute;
    date.tm_sec = second;
    // Negative lets mktime work out whether daylight saving time applies on that date; 0 would
    // declare standard time and could shift a summer date by an hour.
    date.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&date));
}

}  // namespace TestSupport
