// The engine's two random generators: Park-Miller's minimal standard (the uniform draws of particles
// and scripts) and a xorshift generator (the bell-shaped draws). Both states are process-wide and
// start from fixed values, so every run draws the same sequence until InitRandom seeds them.

#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

namespace EngineCore {
namespace Math {

namespace {

constexpr int32_t kModulus = 2147483647;  // 2^31 - 1
constexpr int32_t kMultiplier = 16807;
constexpr int32_t kSchrageQuotient = 127773;  // kModulus / kMultiplier
constexpr int32_t kSchrageRemainder = 2836;   // kModulus % kMultiplier

RandomState g_state = {1u, 61829450u};

uint32_t SeedFromClock(int64_t clock) {
    const uint32_t seed = static_cast<uint32_t>(clock) & 0x7FFFFFFFu;
    return seed ? seed : 1u;
}

// state = 16807 * state mod (2^31 - 1), with Schrage's method once the product could overflow.
void StepMinimal() {
    const int32_t state = static_cast<int32_t>(g_state.minimal);
    int32_t next;
    if (state > kSchrageQuotient) {
        const int32_t hi = state / kSchrageQuotient;
        const int32_t lo = state - hi * kSchrageQuotient;
        next = kMultiplier * lo - kSchrageRemainder * hi;
        if (next <= 0) next += kModulus;
    } else {
        next = static_cast<int32_t>(int64_t{kMultiplier} * state % kModulus);
    }
    g_state.minimal = static_cast<uint32_t>(next);
}

}  // namespace

bool InitRandom() {
    const int64_t first = SystemClock::GetWallTime();
    const int64_t second = SystemClock::GetWallTime();
    SeedRandom(first, second);
    return true;
}

void SeedRandom(int64_t minimalClock, int64_t xorshiftClock) {
    g_state.minimal = SeedFromClock(minimalClock);
    g_state.xorshift = SeedFromClock(xorshiftClock);
    for (int i = 0; i < 8; ++i) StepMinimal();
}

RandomState GetRandomState() { return g_state; }

void SetRandomState(const RandomState& state) { g_state = state; }

float Random() {
    StepMinimal();
    // The state is converted to float before scaling: states within 64 of 2^31 round up to 1.0.
    return static_cast<float>(g_state.minimal) * 0x1p-31f;
}

float GaussianRandom(float centre, float radius) {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        const uint32_t old = g_state.xorshift;
        uint32_t x = old;
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        g_state.xorshift = x;
        // The two states add as unsigned 32-bit numbers with wrap-around; the sum is then read as signed.
        const int32_t term = static_cast<int32_t>(old + x);
        sum += static_cast<double>(term) / 2147483647.0;
    }
    return centre + static_cast<float>(sum) * radius * 0.33333334f;
}

}  // namespace Math
}  // namespace EngineCore
