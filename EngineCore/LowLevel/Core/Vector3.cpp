/*
 * Computes the square-root based operations of Vector3; the bias in Normalize keeps the reciprocal
 * root finite for a zero vector.
 */
#include "EngineCore/LowLevel/Core/Vector3.h"

#include "EngineCore/LowLevel/Core/Math.h"

namespace EngineCore {

float Vector3::Length() const { return Math::Sqrt(x * x + y * y + z * z); }

Vector3& Vector3::Normalize() {
    const float k = Math::RSqrt(x * x + y * y + z * z + Math::kNormalizeBias);
    x *= k;
    y *= k;
    z *= k;
    return *this;
}

}  // namespace EngineCore
