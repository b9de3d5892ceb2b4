// The noise tables, built once at kernel start-up from the C library generator seeded with 0. Nothing
// in the engine reads them today; building them still matters, because it fixes the rand() sequence
// that later users of the C library generator see.

#include <cstdlib>

#include "EngineCore/LowLevel/Core/Math.h"

namespace EngineCore {
namespace Math {

namespace {

constexpr int32_t kBase = 4096;

NoiseTables g_noise;  // zero until InitNoiseTables

float NextNoiseValue() { return static_cast<float>(std::rand() % 8192 - 4096) / 4096.0f; }

}  // namespace

bool InitNoiseTables() {
    std::srand(0);
    for (int32_t i = 0; i < kBase; ++i) {
        g_noise.permutation[i] = i;
        g_noise.values[i] = NextNoiseValue();

        Vector2& g2 = g_noise.gradients2[i];
        g2.x = NextNoiseValue();
        g2.y = NextNoiseValue();
        const float k2 = RSqrt(g2.x * g2.x + g2.y * g2.y + kNormalizeBias);
        g2.x *= k2;
        g2.y *= k2;

        Vector3& g3 = g_noise.gradients3[i];
        g3.x = NextNoiseValue();
        g3.y = NextNoiseValue();
        g3.z = NextNoiseValue();
        g3.Normalize();
    }
    for (int32_t i = 0; i < kBase; ++i) {
        const int32_t j = std::rand() % kBase;
        const int32_t t = g_noise.permutation[i];
        g_noise.permutation[i] = g_noise.permutation[j];
        g_noise.permutation[j] = t;
    }
    for (uint32_t i = 0; i < kNoiseTableSize - kBase; ++i) {
        g_noise.permutation[kBase + i] = g_noise.permutation[i];
        g_noise.values[kBase + i] = g_noise.values[i];
        g_noise.gradients2[kBase + i] = g_noise.gradients2[i];
        g_noise.gradients3[kBase + i] = g_noise.gradients3[i];
    }
    return true;
}

const NoiseTables& GetNoiseTables() { return g_noise; }

}  // namespace Math
}  // namespace EngineCore
