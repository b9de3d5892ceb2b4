/*
 * Turns a view and projection pair into six normalised inward planes, then classifies boxes and
 * spheres or clips polygons against them. Set fills the planes and has to run first, because the
 * tests read them as they stand. Both classifiers walk the planes and stop at the first one that
 * rejects the whole shape, while the clipper hands the polygon left by one plane to the next.
 */
#include "EngineCore/LowLevel/Core/Frustum.h"

#include <cmath>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"

namespace EngineCore {

namespace {

// Column n of the matrix as plane coefficients, times sign, added to column 3.
Plane FromColumns(const Matrix44& m, int n, float sign) {
    return Plane(m.m[3] + sign * m.m[n], m.m[7] + sign * m.m[4 + n], m.m[11] + sign * m.m[8 + n],
                 m.m[15] + sign * m.m[12 + n]);
}

}  // namespace

void Frustum::Set(const Matrix44& view, const Matrix44& projection) {
    const Matrix44 m = projection * view;
    // A clip-space point is inside when -w < x < w, so w - x gives the right plane and w + x the
    // left.
    planes[kRight] = FromColumns(m, 0, -1.0f);
    planes[kLeft] = FromColumns(m, 0, 1.0f);
    planes[kBottom] = FromColumns(m, 1, 1.0f);
    planes[kTop] = FromColumns(m, 1, -1.0f);
    planes[kFar] = FromColumns(m, 2, -1.0f);
    planes[kNear] = FromColumns(m, 2, 1.0f);
    for (Plane& p : planes) {
        const float n = p.a * p.a + p.b * p.b + p.c * p.c;
        if (std::fabs(n - 1.0f) < Math::kEpsilon) continue;
        // One factor on all four coefficients leaves the plane in place: (0, 0, 2, 4) has n = 4, k
        // = 0.5 and becomes (0, 0, 1, 2). ClassifySphere relies on this when it compares with a
        // radius.
        const float k = Math::RSqrt(n);
        p.a *= k;
        p.b *= k;
        p.c *= k;
        p.d *= k;
    }
}

uint32_t Frustum::ClassifyBox(const BoundingBox& box) const {
    bool allPassed = true;
    for (const Plane& p : planes) {
        uint32_t inside = 0;
        for (int corner = 0; corner < 8; ++corner) {
            // Bits 0, 1 and 2 pick max over min for x, y and z: corner 5 is max x, min y, max z.
            const Vector3 c((corner & 1) ? box.max.x : box.min.x, (corner & 2) ? box.max.y : box.min.y,
                            (corner & 4) ? box.max.z : box.min.z);
            if (p.Evaluate(c) > 0.0f) ++inside;
        }
        // Only a single plane can reject, so a box outside the frustum but not wholly behind one
        // plane is still reported as intersecting.
        if (inside == 0) return kOutside;
        if (inside < 8) allPassed = false;
    }
    return allPassed ? kInside : kIntersecting;
}

uint32_t Frustum::ClassifySphere(const BoundingSphere& sphere) const {
    bool allPassed = true;
    for (const Plane& p : planes) {
        const float e = p.Evaluate(sphere.centre);
        if (e <= -sphere.radius) return kOutside;
        if (!(e > sphere.radius)) allPassed = false;
    }
    return allPassed ? kInside : kIntersecting;
}

bool Frustum::ClipPolygon(Array<Vector3, 0>& work, const Array<Vector3, 0>& input, Array<Vector3, 0>& result) const {
    // work must differ from input and result, since each step empties its output before reading
    // its input.
    if (!ClipPolygonByPlane(planes[0], input, work)) return false;
    for (uint32_t i = 1; i < kPlaneCount; ++i) {
        // Odd planes write the result, even ones the work array: plane 5 leaves the polygon in result.
        const bool toResult = (i & 1) != 0;
        if (!ClipPolygonByPlane(planes[i], toResult ? work : result, toResult ? result : work)) return false;
    }
    return true;
}

bool Frustum::ClipPolygonByPlane(const Plane& plane, const Array<Vector3, 0>& input, Array<Vector3, 0>& output) {
    output.RemoveAll(false);
    const uint32_t count = input.GetCount();
    if (count == 0) return false;
    const Vector3 normal = plane.GetNormal();
    // Starting from the last corner covers the closing edge.
    const Vector3* prev = &input[count - 1];
    for (uint32_t i = 0; i < count; ++i) {
        const Vector3& cur = input[i];
        const float dc = plane.Evaluate(cur);
        const float dp = plane.Evaluate(*prev);
        if (dc > 0.0f) {
            if (!(dp > 0.0f)) {
                const Vector3 edge = cur - *prev;
                // The divisor equals dc - dp, positive here: with dp = -1 and dc = 3 the cut lies
                // 3/4 of the edge back from cur.
                output.Add(cur - edge * (dc / normal.DotProduct(edge)));
            }
            output.Add(cur);
        } else if (dp > 0.0f) {
            const Vector3 edge = *prev - cur;
            output.Add(*prev - edge * (dp / normal.DotProduct(edge)));
        }
        prev = &cur;
    }
    return output.GetCount() > 0;
}

}  // namespace EngineCore
