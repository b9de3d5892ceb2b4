#pragma once
// Reference values of the navigation tests, written out from their definitions.

namespace TestSupport {

/// The Catmull-Rom segment from p1 (t = 0) to p2 (t = 1) with the outer control points p0 and p3.
inline float CatmullRom(float p0, float p1, float p2, float p3, float t) {
    return 0.5f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                   (3 * p1 - p0 - 3 * p2 + p3) * t * t * t);
}

}  // namespace TestSupport
