#pragma once
// A plane a*x + b*y + c*z + d = 0; a point lies on the positive side (inside, for every test of the
// engine) when the value is above 0. Plain value.

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

struct Plane {
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    float d = 0.0f;

    Plane() = default;
    /// Builds (a, b, c, d).
    Plane(float pa, float pb, float pc, float pd) : a(pa), b(pb), c(pc), d(pd) {}

    /// The normal (a, b, c).
    Vector3 GetNormal() const { return Vector3(a, b, c); }
    /// a*x + b*y + c*z + d: the signed distance when the normal has unit length.
    float Evaluate(const Vector3& p) const { return a * p.x + b * p.y + c * p.z + d; }
};

}  // namespace EngineCore
