#pragma once
// A sphere: the centre, then the radius. Plain value.

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

struct BoundingSphere {
    Vector3 centre;
    float radius = 0.0f;

    BoundingSphere() = default;
    /// Builds the sphere of centre c and radius r.
    BoundingSphere(const Vector3& c, float r) : centre(c), radius(r) {}
};

}  // namespace EngineCore
