#pragma once
// A periodic wave: the record that texture-mapping modifiers of materials and opacity modifiers of the
// HUD keep per animated channel. A plain value of 20 bytes (kind, two reserved fields, four floats).

#include <cstdint>

namespace EngineCore {

struct WaveFunction {
    /// Wave kinds (the script constants kWaveType... carry these values).
    enum Kind : uint8_t {
        kConstant = 0,
        kSinus = 1,
        kTriangle = 2,
        kSquare = 3,
        kSawtooth = 4,
        kSawtoothInv = 5,
        kSinusNoise = 6,
    };

    uint8_t kind = kConstant;
    uint8_t reserved0 = 0;   ///< not read
    uint16_t reserved1 = 0;  ///< not read
    float base = 0.0f;
    float amplitude = 0.0f;
    float phase = 0.0f;
    float frequency = 0.0f;

    /// base + amplitude x w(a), a = remainder of (phase + t x frequency) by 1 taken in double precision, so
    /// a negative sum gives a negative a. Unknown kinds give the base alone.
    float Evaluate(float t) const;
};

}  // namespace EngineCore
