#pragma once
// An axis-aligned box: the minimum corner, then the maximum corner. Plain value.

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

struct BoundingBox {
    Vector3 min;
    Vector3 max;

    BoundingBox() = default;
    /// Builds the box [lo, hi].
    BoundingBox(const Vector3& lo, const Vector3& hi) : min(lo), max(hi) {}
};

}  // namespace EngineCore
