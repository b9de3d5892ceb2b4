#pragma once
// A segment from start to end (not an infinite ray) and its hit tests against a plane, an axis-aligned
// box and a sphere. Each test reports the squared distance from the start to the first hit. Pure
// functions on caller data.

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

struct BoundingBox;
struct BoundingSphere;
struct Plane;

struct Ray3 {
    Vector3 start;
    Vector3 end;

    Ray3() = default;
    /// The segment from s to e.
    Ray3(const Vector3& s, const Vector3& e) : start(s), end(e) {}

    /// Crossing of the plane within the segment. No hit when the segment is parallel to the plane (within
    /// 1e-6) or, with rejectBackFaces, when it runs along the normal. squaredDistance is written on a hit.
    bool IntersectPlane(const Plane& plane, float& squaredDistance, bool rejectBackFaces) const;
    /// Slab test; a start inside the box hits at 0, but a segment of length 0 never hits. squaredDistance
    /// is written on a hit.
    bool IntersectBox(const BoundingBox& box, float& squaredDistance) const;
    /// Entry into the sphere; a start inside hits at 0. A segment that points away or misses stores the
    /// largest float.
    bool IntersectSphere(const BoundingSphere& sphere, float& squaredDistance) const;
};

}  // namespace EngineCore
