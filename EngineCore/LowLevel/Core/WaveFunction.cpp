#include "EngineCore/LowLevel/Core/WaveFunction.h"

#include <cmath>

namespace EngineCore {

static_assert(sizeof(WaveFunction) == 20, "WaveFunction is a 20-byte record");

namespace {

float Shape(uint8_t kind, float a) {
    switch (kind) {
        case WaveFunction::kConstant: return 1.0f;
        case WaveFunction::kSinus: return std::sin(6.2831855f * a);
        case WaveFunction::kTriangle: return a < 0.5f ? 4.0f * a - 1.0f : 3.0f - 4.0f * a;
        case WaveFunction::kSquare: return a < 0.5f ? 1.0f : -1.0f;
        case WaveFunction::kSawtooth: return a;
        case WaveFunction::kSawtoothInv: return 1.0f - a;
        case WaveFunction::kSinusNoise:
            return std::sin(6.2831855f * a) * std::sin(12.566371f * a) * std::sin(62.831856f * a);
        default: return 0.0f;
    }
}

}  // namespace

float WaveFunction::Evaluate(float t) const {
    const float sum = phase + t * frequency;
    // The remainder keeps the sign of the sum: a negative sum gives a negative position in the period.
    const float a = static_cast<float>(std::fmod(static_cast<double>(sum), 1.0));
    return base + amplitude * Shape(kind, a);
}

}  // namespace EngineCore
