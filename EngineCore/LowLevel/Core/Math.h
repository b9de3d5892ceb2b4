#pragma once
// Scalar helpers of the engine: square roots, clamping, cubic curves, polygon area, the two random
// generators (process-wide state, main thread only), the start-up noise tables and the oriented-box
// overlap test. Everything works in single precision unless a function says otherwise.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {
namespace Math {

/// Below this a value counts as the identity or as degenerate.
constexpr float kEpsilon = 1e-6f;
/// Added to squared lengths before normalising, so that a zero vector normalises to zero.
constexpr float kNormalizeBias = 1e-10f;
/// The largest float: the "no hit" distance of the segment tests.
constexpr float kMaxFloat = 3.4028235e38f;

/// Square root computed in double precision, returned as a float.
float Sqrt(float x);
/// 1 / Sqrt(x) when x > 1e-10, else 0.
float RSqrt(float x);
/// lo unless x > lo (a NaN gives lo); otherwise x when x < hi, else hi.
float Clamp(float x, float lo, float hi);

/// Catmull-Rom segment from p1 (t <= 0) to p2 (t >= 1); t is clamped to [0, 1], a NaN counts as 0.
float EvaluateCatmullRom(float p0, float p1, float p2, float p3, float t);
/// Cubic Bezier curve with control values p0..p3; t clamped to [0, 1].
float EvaluateBezier(float p0, float p1, float p2, float p3, float t);
/// First span of a clamped uniform cubic B-spline: p0 at t = 0; t clamped to [0, 1].
float EvaluateBSpline(float p0, float p1, float p2, float p3, float t);

/// Area of a planar polygon by Newell's method (count 0 gives 0).
float ComputePolygonArea(const Vector3* points, uint32_t count);

/// The two process-wide generator states.
struct RandomState {
    uint32_t minimal;   ///< Park-Miller minimal-standard state, 1 at load
    uint32_t xorshift;  ///< xorshift state, 61829450 at load
};
/// Seeds both generators from the wall clock and steps the minimal-standard one 8 times. Returns true.
bool InitRandom();
/// The same seeding from two given clock readings (bit 31 cleared, 0 becomes 1).
void SeedRandom(int64_t minimalClock, int64_t xorshiftClock);
/// Current states (for saving and restoring around tests).
RandomState GetRandomState();
/// Replaces both states.
void SetRandomState(const RandomState& state);
/// One Park-Miller step; returns the new state times 2^-31 as a float, in (0, 1] (1.0 for the few states
/// that round up to 2^31).
float Random();
/// Bell-shaped value in [centre - radius, centre + radius] from three xorshift steps.
float GaussianRandom(float centre, float radius);

/// Entries of each noise table: 4096 plus 4098 repeated ones.
constexpr uint32_t kNoiseTableSize = 8194;
/// The noise tables built at kernel start-up; all zero before InitNoiseTables.
struct NoiseTables {
    int32_t permutation[kNoiseTableSize];
    float values[kNoiseTableSize];
    Vector2 gradients2[kNoiseTableSize];
    Vector3 gradients3[kNoiseTableSize];
};
/// Builds the noise tables after srand(0): it draws 28672 values from rand(), which fixes the sequence
/// later rand() users see until one reseeds. Returns true.
bool InitNoiseTables();
/// The process-wide noise tables (read only).
const NoiseTables& GetNoiseTables();

/// Separating-axis test of two oriented boxes given by half extents, centre and three axis vectors.
/// True when they overlap.
bool IntersectOrientedBoxes(const Vector3& extentsA, const Vector3& centreA, const Vector3 axesA[3],
                            const Vector3& extentsB, const Vector3& centreB, const Vector3 axesB[3]);

}  // namespace Math
}  // namespace EngineCore
