#include "EngineCore/LowLevel/Core/Timer.h"

#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <atomic>

namespace EngineCore {

namespace {
// Shared by the timers of every thread. The countdown makes the first Update of the process, and then
// every 201st Update of all timers together, read the timebase again; between reads no system call.
std::atomic<float> g_scale{0.0f};
std::atomic<int32_t> g_countdown{0};
constexpr int32_t kUpdatesBetweenTimebaseReads = 200;

float CurrentScale() {
    if (g_countdown.fetch_sub(1, std::memory_order_acq_rel) - 1 < 0) {
        const SystemClock::Timebase timebase = SystemClock::GetTimebase();
        // A zero denominator cannot come from a real clock; it would make every measure infinite.
        const float scale =
            timebase.denom ? static_cast<float>(timebase.numer) / static_cast<float>(timebase.denom) * 1e-9f : 0.0f;
        g_scale.store(scale, std::memory_order_relaxed);
        g_countdown.store(kUpdatesBetweenTimebaseReads, std::memory_order_release);
        return scale;
    }
    return g_scale.load(std::memory_order_relaxed);
}
}  // namespace

Timer::Timer() { Reset(); }

void Timer::Reset() {
    m_elapsed = 0.0f;
    m_startTicks = SystemClock::GetTicks();
}

void Timer::Update() {
    const float scale = CurrentScale();
    const uint64_t now = SystemClock::GetTicks();
    m_elapsed = static_cast<float>(now - m_startTicks) * scale;
}

void Timer::ForgetScale() { g_countdown.store(0, std::memory_order_release); }

}  // namespace EngineCore
