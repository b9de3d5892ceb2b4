/*
 * Tests a segment against a plane, a box and a sphere, working with squared distances from the
 * start. The plane and box tests find a fraction t of the segment, 0 at the start and 1 at the
 * end; the sphere test measures along the unit direction. A hit beyond the end is refused in each.
 */
#include "EngineCore/LowLevel/Core/Ray3.h"

#include <cmath>

#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Plane.h"

namespace EngineCore {

namespace {

// Clips the parameter interval [t0, t1] by one slab face; false when the segment misses it.
bool ClipSlab(float denominator, float numerator, float& t0, float& t1) {
    // Keeps the t for which denominator * t >= numerator. A positive denominator raises the entry
    // t0, a negative one lowers the exit t1, and zero means the segment runs parallel to the face.
    if (denominator > 0.0f) {
        if (numerator > denominator * t1) return false;
        if (numerator > denominator * t0) t0 = numerator / denominator;
    } else if (denominator < 0.0f) {
        if (numerator > denominator * t0) return false;
        if (numerator > denominator * t1) t1 = numerator / denominator;
    } else if (numerator > 0.0f) {
        return false;
    }
    return true;
}

}  // namespace

bool Ray3::IntersectPlane(const Plane& plane, float& squaredDistance, bool rejectBackFaces) const {
    const Vector3 dir = end - start;
    const Vector3 normal = plane.GetNormal();
    const float h = normal.DotProduct(dir);
    if (std::fabs(h) < Math::kEpsilon) return false;
    if (rejectBackFaces && h > Math::kEpsilon) return false;
    const float t = -plane.Evaluate(start) / h;
    // A start a hair past the plane still hits. The negated form also refuses a NaN.
    if (!(t > -Math::kEpsilon)) return false;
    const float length2 = dir.SquaredLength();
    const float distance2 = t * t * length2;
    if (distance2 > length2) return false;
    squaredDistance = distance2;
    return true;
}

bool Ray3::IntersectBox(const BoundingBox& box, float& squaredDistance) const {
    const Vector3 segment = end - start;
    const float length = segment.Length();
    const Vector3 centre = (box.min + box.max) * 0.5f;
    const Vector3 half(std::fabs(box.max.x - box.min.x) * 0.5f, std::fabs(box.max.y - box.min.y) * 0.5f,
                       std::fabs(box.max.z - box.min.z) * 0.5f);
    const Vector3 s = start - centre;
    Vector3 d = segment;
    d.Normalize();
    d *= length;

    float t0 = 0.0f;
    float t1 = Math::kMaxFloat;
    // Box -1..1 on each axis, segment from (-3, 0, 0) to (1, 0, 0): d.x = 4, and the first face
    // gives t0 = 2 / 4 = 0.5, so the squared distance is 16 * 0.25 = 4.
    if (!ClipSlab(d.x, -s.x - half.x, t0, t1) || !ClipSlab(-d.x, s.x - half.x, t0, t1) ||
        !ClipSlab(d.y, -s.y - half.y, t0, t1) || !ClipSlab(-d.y, s.y - half.y, t0, t1) ||
        !ClipSlab(d.z, -s.z - half.z, t0, t1) || !ClipSlab(-d.z, s.z - half.z, t0, t1)) {
        return false;
    }
    float distance2;
    if (t0 > 0.0f) {
        distance2 = length * length * t0 * t0;
    } else {
        // A start inside the box: a hit at 0, unless nothing bounded the interval (a zero-length segment).
        if (t1 == Math::kMaxFloat) return false;
        distance2 = 0.0f;
    }
    if (distance2 > length * length) return false;
    squaredDistance = distance2;
    return true;
}

bool Ray3::IntersectSphere(const BoundingSphere& sphere, float& squaredDistance) const {
    const Vector3 m = sphere.centre - start;
    const float l = m.SquaredLength();
    const float r2 = sphere.radius * sphere.radius;
    if (l < r2) {
        squaredDistance = 0.0f;
        return true;
    }
    const Vector3 segment = end - start;
    Vector3 u = segment;
    u.Normalize();
    const float a = m.DotProduct(u);
    // q is the squared half chord. With the centre 5 straight ahead and radius 2, a = 5, q = 4 and
    // the entry lies at 3, stored as 9. A mere touch (q = 0) is a miss.
    const float q = r2 - l + a * a;
    if (a < 0.0f || q <= 0.0f) {
        squaredDistance = Math::kMaxFloat;
        return false;
    }
    const float entry = a - Math::Sqrt(q);
    squaredDistance = entry * entry;
    // A segment that stops short returns false with the entry distance stored.
    return squaredDistance <= segment.SquaredLength();
}

}  // namespace EngineCore
