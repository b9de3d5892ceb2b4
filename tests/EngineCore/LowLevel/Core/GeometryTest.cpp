// Frustum classification and clipping, and the segment tests of Ray3.

#include <gtest/gtest.h>

#include <cmath>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Ray3.h"
#include "support/MathExpect.h"

using namespace EngineCore;
using TestSupport::VectorNear;

namespace {

// The box x, y in [-2, 2], z in [-10, -1] as seen through an orthographic camera at the origin.
Frustum BoxFrustum() {
    // The near and far distances are given as positive lengths along the view direction, which is
    // -z here, so 1 and 10 become the planes z = -1 and z = -10.
    Matrix44 projection;
    projection.SetOrthoOffCenter(Vector2(-2, -2), Vector2(2, 2), 1.0f, 10.0f);
    Frustum f;
    f.Set(Matrix44(), projection);
    return f;
}

// Appends without clearing first, so each caller passes a newly made array.
void Fill(Array<Vector3>& a, std::initializer_list<Vector3> corners) {
    for (const Vector3& c : corners) a.Add(c);
}

}  // namespace

TEST(Frustum, PlanesComeInOrderFacingInward) {
    const Frustum f = BoxFrustum();
    // A point is on the inner side of a plane when ax + by + cz + d is positive. For the right
    // plane {-1, 0, 0, 2}, x = 0 gives 2 and x = 3 gives -1. The rows follow the index order of
    // Frustum::planes, so reordering that array breaks this table.
    const Plane expected[] = {
        {-1, 0, 0, 2}, {1, 0, 0, 2},   // right, left
        {0, 1, 0, 2}, {0, -1, 0, 2},   // bottom, top
        {0, 0, 1, 10}, {0, 0, -1, -1}, // far, near
    };
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(f.planes[i].a, expected[i].a, 1e-6f) << i;
        EXPECT_NEAR(f.planes[i].b, expected[i].b, 1e-6f) << i;
        EXPECT_NEAR(f.planes[i].c, expected[i].c, 1e-6f) << i;
        // The tolerance is wider for d because its values reach 10, where neighbouring floats are
        // already about 1e-6 apart.
        EXPECT_NEAR(f.planes[i].d, expected[i].d, 1e-5f) << i;
    }
    // A view matrix moves the frustum: the camera at x = 5 sees x in [3, 7].
    Matrix44 view;
    // Element 12 holds the x translation. The view matrix maps world to camera space, so a camera
    // at x = 5 needs -5: world x = 7 lands at 2, the right edge of the projection.
    view.m[12] = -5.0f;
    Matrix44 projection;
    projection.SetOrthoOffCenter(Vector2(-2, -2), Vector2(2, 2), 1.0f, 10.0f);
    Frustum moved;
    moved.Set(view, projection);
    // A value of zero puts the point on the plane itself, which pins the plane's position but not
    // the way it faces.
    EXPECT_NEAR(moved.planes[Frustum::kRight].Evaluate(Vector3(7, 0, -5)), 0.0f, 1e-5f);
    EXPECT_NEAR(moved.planes[Frustum::kLeft].Evaluate(Vector3(3, 0, -5)), 0.0f, 1e-5f);
}

TEST(Frustum, ClassifyBoxes) {
    const Frustum f = BoxFrustum();
    struct Case { const char* name; BoundingBox box; uint32_t expected; };
    // Mere contact decides two rows. A box over x in [2, 3] reaches at best -2 + 2 = 0 against the
    // right plane, which is not enough to be partly in, so it is outside. A box over x in [0, 2]
    // has 0 as its worst value, which is not enough to be wholly in, so it intersects.
    const Case cases[] = {
        {"inside", {{-1, -1, -5}, {1, 1, -2}}, Frustum::kInside},
        {"across the right plane", {{1, -1, -5}, {3, 1, -2}}, Frustum::kIntersecting},
        {"outside right", {{3, -1, -5}, {4, 1, -2}}, Frustum::kOutside},
        {"face on the right plane, outer side", {{2, -1, -5}, {3, 1, -2}}, Frustum::kOutside},
        {"face on the right plane, inner side", {{0, -1, -5}, {2, 1, -2}}, Frustum::kIntersecting},
        {"behind the near plane", {{-1, -1, 0}, {1, 1, 4}}, Frustum::kOutside},
        {"around the whole frustum", {{-9, -9, -20}, {9, 9, 9}}, Frustum::kIntersecting},
    };
    for (const Case& c : cases) EXPECT_EQ(f.ClassifyBox(c.box), c.expected) << c.name;
}

TEST(Frustum, ClassifySpheres) {
    const Frustum f = BoxFrustum();
    struct Case { const char* name; BoundingSphere sphere; uint32_t expected; };
    // The signed distance from the centre to a plane is compared with the radius. At x = 3 the
    // right plane gives -1, equal to minus the radius, and that counts as outside. At x = 1 it
    // gives 1, equal to the radius, and that is still intersecting, so inside needs a distance
    // strictly greater than the radius.
    const Case cases[] = {
        {"inside", {{0, 0, -5}, 1.0f}, Frustum::kInside},
        {"centre exactly radius outside", {{3, 0, -5}, 1.0f}, Frustum::kOutside},
        {"touching from inside", {{1, 0, -5}, 1.0f}, Frustum::kIntersecting},
        {"across the far plane", {{0, 0, -10}, 0.5f}, Frustum::kIntersecting},
        {"far away", {{0, 0, -50}, 3.0f}, Frustum::kOutside},
    };
    for (const Case& c : cases) EXPECT_EQ(f.ClassifySphere(c.sphere), c.expected) << c.name;
}

TEST(Frustum, ClipPolygonByOnePlane) {
    const Plane positiveX(1, 0, 0, 0);
    Array<Vector3> out;
    Array<Vector3> triangle;
    Fill(triangle, {{-1, 0, 0}, {1, 0, 0}, {1, 2, 0}});
    ASSERT_TRUE(Frustum::ClipPolygonByPlane(positiveX, triangle, out));
    // The walk starts with the edge from the last corner: leaving crossing, entering crossing, corners.
    ASSERT_EQ(out.GetCount(), 4u);
    // The edge from (1, 2, 0) to (-1, 0, 0) meets x = 0 halfway, at y = 1.
    EXPECT_TRUE(VectorNear(out[0], Vector3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(VectorNear(out[1], Vector3(0, 0, 0), 1e-6f));
    // Zero tolerance: kept corners must be copied unchanged, while only the crossings are
    // computed.
    EXPECT_TRUE(VectorNear(out[2], Vector3(1, 0, 0), 0.0f));
    EXPECT_TRUE(VectorNear(out[3], Vector3(1, 2, 0), 0.0f));

    // Nothing on the positive side: false, the output emptied but its storage kept.
    const uint32_t capacity = out.GetCapacity();
    Array<Vector3> left;
    // The corner (0, 5, 0) evaluates to exactly 0, which does not count as the positive side, so a
    // polygon that only touches the plane is rejected.
    Fill(left, {{-3, 0, 0}, {-1, 0, 0}, {0, 5, 0}});  // one corner on the plane
    EXPECT_FALSE(Frustum::ClipPolygonByPlane(positiveX, left, out));
    EXPECT_EQ(out.GetCount(), 0u);
    EXPECT_EQ(out.GetCapacity(), capacity);
    // An empty polygon has no last corner to start the walk from and must simply yield false.
    EXPECT_FALSE(Frustum::ClipPolygonByPlane(positiveX, Array<Vector3>(), out));
}

TEST(Frustum, ClipPolygonBySixPlanes) {
    const Frustum f = BoxFrustum();
    Array<Vector3> work, result;
    Array<Vector3> inside;
    Fill(inside, {{-1, -1, -5}, {1, -1, -5}, {0, 1, -3}});
    ASSERT_TRUE(f.ClipPolygon(work, inside, result));
    ASSERT_EQ(result.GetCount(), 3u);
    // Exact equality holds because a polygon no plane cuts keeps its corner values, and each pass
    // emits the corners in their original order.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(result[i], inside[i]) << i;
    // The work array is not emptied on return; with nothing cut away, it also holds three corners.
    EXPECT_EQ(work.GetCount(), 3u);

    Array<Vector3> behind;
    Fill(behind, {{-1, -1, 1}, {1, -1, 1}, {0, 1, 2}});
    EXPECT_FALSE(f.ClipPolygon(work, behind, result));

    // A large square in the plane z = -5 is cut to the frustum's cross-section.
    Array<Vector3> square;
    Fill(square, {{-5, -5, -5}, {5, -5, -5}, {5, 5, -5}, {-5, 5, -5}});
    // Both arrays still hold data from the earlier calls, so this also relies on ClipPolygon
    // discarding old contents. The ASSERT stops the test before result[0] is read from an empty
    // array.
    ASSERT_TRUE(f.ClipPolygon(work, square, result));
    float minX = 99, maxX = -99;
    for (uint32_t i = 0; i < result.GetCount(); ++i) {
        minX = std::fmin(minX, result[i].x);
        maxX = std::fmax(maxX, result[i].x);
    }
    EXPECT_NEAR(minX, -2.0f, 1e-5f);
    EXPECT_NEAR(maxX, 2.0f, 1e-5f);
    // The x range says nothing about y; the area of 4 * 4 = 16 covers the other direction too.
    EXPECT_NEAR(Math::ComputePolygonArea(&result[0], result.GetCount()), 16.0f, 1e-4f);
}

TEST(Ray3, PlaneCases) {
    const Plane ground(0, 0, 1, 0);
    struct Case { const char* name; Ray3 ray; bool rejectBackFaces; bool hit; float distance2; };
    // Distances are squared and measured from the start of the ray: from z = -5 to the plane is 5,
    // stored as 25. Rejection depends on direction, so a ray travelling along the normal (0, 0, 1)
    // is refused only when the flag is set. In the rows that miss, the distance is a filler that
    // is not compared.
    const Case cases[] = {
        {"along the normal, back faces rejected", {{0, 0, -5}, {0, 0, 5}}, true, false, 0},
        {"along the normal, accepted", {{0, 0, -5}, {0, 0, 5}}, false, true, 25},
        {"against the normal", {{0, 0, 5}, {0, 0, -5}}, true, true, 25},
        {"plane beyond the end", {{0, 0, -5}, {0, 0, -1}}, false, false, 0},
        {"plane behind the start", {{0, 0, 1}, {0, 0, 5}}, false, false, 0},
        {"parallel", {{0, 0, 1}, {5, 0, 1}}, false, false, 0},
        {"start on the plane", {{1, 1, 0}, {1, 1, -3}}, true, true, 0},
        {"zero length", {{0, 0, 0}, {0, 0, 0}}, false, false, 0},
    };
    for (const Case& c : cases) {
        float d2 = -1.0f;
        EXPECT_EQ(c.ray.IntersectPlane(ground, d2, c.rejectBackFaces), c.hit) << c.name;
        if (c.hit) {
            EXPECT_FLOAT_EQ(d2, c.distance2) << c.name;
        }
    }
}

TEST(Ray3, SphereCases) {
    const BoundingSphere sphere(Vector3(0, 0, 0), 1.0f);
    struct Case { const char* name; Ray3 ray; bool hit; float distance2; };
    // Here the distance is checked for misses as well. From z = -5 the sphere is entered at z =
    // -1, so 4 squared gives 16, even for the segment that ends after 0.5. Callers must therefore
    // go by the return value, not by the stored distance.
    const Case cases[] = {
        {"start inside", {{0.5f, 0, 0}, {9, 0, 0}}, true, 0},
        {"through", {{0, 0, -5}, {0, 0, 5}}, true, 16},
        {"stops short", {{0, 0, -5}, {0, 0, -4.5f}}, false, 16},  // the entry is stored all the same
        {"pointing away", {{0, 0, -5}, {0, 0, -9}}, false, Math::kMaxFloat},
        {"passing beside", {{2, 0, -5}, {2, 0, 5}}, false, Math::kMaxFloat},
        {"zero length outside", {{0, 0, -5}, {0, 0, -5}}, false, Math::kMaxFloat},
        {"zero length inside", {{0, 0, 0.2f}, {0, 0, 0.2f}}, true, 0},
    };
    for (const Case& c : cases) {
        float d2 = -1.0f;
        EXPECT_EQ(c.ray.IntersectSphere(sphere, d2), c.hit) << c.name;
        EXPECT_FLOAT_EQ(d2, c.distance2) << c.name;
    }
}

TEST(Ray3, BoxCases) {
    const BoundingBox box(Vector3(-1, -1, -1), Vector3(1, 1, 1));
    struct Case { const char* name; Ray3 ray; bool hit; float distance2; };
    // The diagonal ray enters at (-1, -1, 0), 3 away on both axes, so 9 + 9 = 18. A zero-length
    // ray inside the box is a miss, unlike with the sphere, while an end point exactly on a face
    // still hits.
    const Case cases[] = {
        {"through", {{-5, 0, 0}, {5, 0, 0}}, true, 16},
        {"diagonal entry", {{-4, -4, 0}, {4, 4, 0}}, true, 18},
        {"start inside", {{0.5f, 0.5f, 0.5f}, {9, 0, 0}}, true, 0},
        {"zero length inside", {{0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}}, false, 0},
        {"zero length outside", {{5, 0, 0}, {5, 0, 0}}, false, 0},
        {"stops short", {{-5, 0, 0}, {-2, 0, 0}}, false, 0},
        {"pointing away", {{-5, 0, 0}, {-9, 0, 0}}, false, 0},
        {"parallel beside", {{-5, 2, 0}, {5, 2, 0}}, false, 0},
        {"ends exactly on the face", {{-5, 0, 0}, {-1, 0, 0}}, true, 16},
    };
    for (const Case& c : cases) {
        float d2 = -1.0f;
        EXPECT_EQ(c.ray.IntersectBox(box, d2), c.hit) << c.name;
        if (c.hit) {
            EXPECT_NEAR(d2, c.distance2, 1e-4f) << c.name;
        } else {
            // No squared distance can be -1, so finding it here proves that a miss leaves the
            // output untouched, unlike IntersectSphere.
            EXPECT_EQ(d2, -1.0f) << c.name;
        }
    }
}
