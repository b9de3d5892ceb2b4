#pragma once
// The six inward clipping planes of a view, in the order right, left, bottom, top, far, near, and the
// tests against them: classification of boxes and spheres (0 outside, 1 intersecting, 2 inside) and
// clipping of convex polygons (Sutherland-Hodgman, keeping the positive side). Cameras and the shadow
// manager own their frustums; everything here works on caller data.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

template <typename T, uint8_t Tag> class Array;
struct BoundingBox;
struct BoundingSphere;
struct Matrix44;

struct Frustum {
    enum : uint32_t { kRight = 0, kLeft, kBottom, kTop, kFar, kNear, kPlaneCount };
    /// Classification results.
    enum : uint32_t { kOutside = 0, kIntersecting = 1, kInside = 2 };

    Plane planes[kPlaneCount];

    /// Builds the planes of projection * view (the view applied first), normalised unless the normal's
    /// squared length is within 1e-6 of 1.
    void Set(const Matrix44& view, const Matrix44& projection);
    /// 0 as soon as all eight corners are on or outside one plane (a corner on a plane counts as outside),
    /// 2 when all corners are strictly inside every plane, else 1.
    uint32_t ClassifyBox(const BoundingBox& box) const;
    /// 0 as soon as the centre is at -radius or farther outside one plane, 2 when it is more than the
    /// radius inside every plane, else 1.
    uint32_t ClassifySphere(const BoundingSphere& sphere) const;
    /// Clips input by the six planes in order, alternating between work and result; false at the first
    /// plane that leaves nothing. On success the polygon is in result and work holds it after plane 4.
    /// input is only read.
    bool ClipPolygon(Array<Vector3, 0>& work, const Array<Vector3, 0>& input, Array<Vector3, 0>& result) const;
    /// One Sutherland-Hodgman step: output (emptied first, storage kept) receives the part of input on
    /// the positive side of plane. True when output holds at least one corner.
    static bool ClipPolygonByPlane(const Plane& plane, const Array<Vector3, 0>& input, Array<Vector3, 0>& output);
};

}  // namespace EngineCore
