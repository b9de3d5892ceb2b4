/*
 * Scalar helpers, cubic curve evaluation and the area of a polygon in space. The curves clamp
 * their parameter first, so they never extrapolate.
 */
#include "EngineCore/LowLevel/Core/Math.h"

#include <cmath>

namespace EngineCore {
namespace Math {

namespace {

// Curves take t in [0, 1]; a NaN counts as 0.
float ClampUnit(float t) {
    if (!(t > 0.0f)) return 0.0f;
    return t < 1.0f ? t : 1.0f;
}

}  // namespace

float Sqrt(float x) { return static_cast<float>(std::sqrt(static_cast<double>(x))); }

float RSqrt(float x) { return x > kNormalizeBias ? 1.0f / Sqrt(x) : 0.0f; }

float Clamp(float x, float lo, float hi) {
    // The negated test also sends a NaN to lo.
    if (!(x > lo)) return lo;
    return x < hi ? x : hi;
}

float EvaluateCatmullRom(float p0, float p1, float p2, float p3, float t) {
    t = ClampUnit(t);
    // The ends return the control points themselves, free of rounding, so neighbouring segments
    // meet exactly.
    if (t <= 0.0f) return p1;
    if (t >= 1.0f) return p2;
    return 0.5f * (2.0f * p1 + t * ((p2 - p0) + t * ((2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) +
                                                     t * (-p0 + 3.0f * p1 - 3.0f * p2 + p3))));
}

float EvaluateBezier(float p0, float p1, float p2, float p3, float t) {
    t = ClampUnit(t);
    const float t2 = t * t;
    const float t3 = t2 * t;
    return p0 + 3.0f * (p1 - p0) * t + (3.0f * p0 - 6.0f * p1 + 3.0f * p2) * t2 +
           (-p0 + 3.0f * p1 - 3.0f * p2 + p3) * t3;
}

float EvaluateBSpline(float p0, float p1, float p2, float p3, float t) {
    t = ClampUnit(t);
    const float u = 1.0f - t;
    const float t2 = t * t;
    const float t3 = t2 * t;
    // The four weights sum to 1 for every t, up to rounding. The curve starts at p0 but ends at
    // about 0.25 p1 + 0.583 p2 + 0.167 p3, not at p3.
    return u * u * u * p0 + (3.0f * t - 4.5f * t2 + 1.75f * t3) * p1 + (1.5f * t2 - 0.9166667f * t3) * p2 +
           (t3 * 0.16666667f) * p3;
}

float ComputePolygonArea(const Vector3* points, uint32_t count) {
    if (!points || count == 0) return 0.0f;
    float nx = 0.0f, ny = 0.0f, nz = 0.0f;
    // j trails i and starts at the last point, so the closing edge is counted; one or two points
    // give 0.
    for (uint32_t i = 0, j = count - 1; i < count; j = i++) {
        const Vector3& a = points[j];
        const Vector3& b = points[i];
        nx += 0.5f * (a.z + b.z) * (b.y - a.y);
        ny += 0.5f * (b.x + a.x) * (b.z - a.z);
        nz += 0.5f * (a.y + b.y) * (b.x - a.x);
    }
    // Each sum is the signed area projected along one axis, so winding does not matter: a unit
    // square in the xy plane gives nz of 1 or -1, and area 1.
    return Sqrt(nx * nx + ny * ny + nz * nz);
}

}  // namespace Math

}  // namespace EngineCore
