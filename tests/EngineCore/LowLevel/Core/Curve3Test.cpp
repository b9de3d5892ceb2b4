// Curves: evaluation by type at the points that show each rule, and the bounds of the points added.

#include "EngineCore/LowLevel/Core/Curve3.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/MathExpect.h"

using namespace EngineCore;
using TestSupport::VectorNear;

namespace {

// A failed ASSERT_TRUE returns from Fill only, so the calling test carries on with the points
// added so far.
void Fill(Curve3& curve, uint8_t type, const std::vector<Vector3>& points) {
    curve.SetType(type);
    for (const Vector3& p : points) ASSERT_TRUE(curve.AddPoint(p));
}

// One row of the evaluation table: a curve built from type and points, evaluated at t, must give
// expected. what names the row in a failure message.
struct EvaluateCase {
    const char* what;
    uint8_t type;
    std::vector<Vector3> points;
    float t;
    Vector3 expected;
};

}  // namespace

TEST(Curve3Test, EvaluatesEachTypeAtItsParameter) {
    const Vector3 o(0, 0, 0), x2(2, 0, 0);
    // Shows that the B-spline's end is a case of its own: just below t = 1 the curve is still near
    // x = 1.917, while at t = 1 it gives the last point, x = 3.
    const std::vector<Vector3> line4 = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(2, 0, 0), Vector3(3, 0, 0)};
    // The poly-line has two spans, so t = 0.75 is 1.5 spans along, halfway up the second: (1,
    // 0.5). The Bezier at 0.5 weighs its points 1/8, 3/8, 3/8, 1/8, giving x = 3/8 + 1/8 = 0.5 and
    // y = 3/8 + 3/8 = 0.75. In the short segment t = 0.875 is 3.5 of four spans, halfway from the
    // fourth point, so y = 4 * 7/8 = 3.5.
    const std::vector<EvaluateCase> cases = {
        {"no points", 1, {}, 0.5f, o},
        {"one point whatever t", 3, {Vector3(4, 5, 6)}, 7.0f, Vector3(4, 5, 6)},
        {"two points, any type, is a line", 1, {o, x2}, 0.25f, Vector3(0.5f, 0, 0)},
        {"two points, Catmull-Rom too", 3, {o, x2}, 0.25f, Vector3(0.5f, 0, 0)},
        {"t below 0 clamps", 0, {o, x2}, -1.0f, o},
        {"t above 1 clamps", 2, {o, x2}, 5.0f, x2},
        {"poly-line", 0, {o, Vector3(1, 0, 0), Vector3(1, 1, 0)}, 0.75f, Vector3(1, 0.5f, 0)},
        {"poly-line end", 0, {o, Vector3(1, 0, 0), Vector3(1, 1, 0)}, 1.0f, Vector3(1, 1, 0)},
        {"unknown type as poly-line", 9, {o, Vector3(1, 0, 0), Vector3(1, 1, 0)}, 0.75f, Vector3(1, 0.5f, 0)},
        {"Catmull-Rom middle", 3, {o, Vector3(1, 0, 0), x2}, 0.5f, Vector3(1, 0, 0)},
        {"Catmull-Rom end", 3, {o, Vector3(1, 0, 0), Vector3(2, 3, 0)}, 1.0f, Vector3(2, 3, 0)},
        {"Bezier", 2, {o, Vector3(0, 1, 0), Vector3(1, 1, 0), Vector3(1, 0, 0)}, 0.5f, Vector3(0.5f, 0.75f, 0)},
        {"B-spline middle", 1, line4, 0.5f, Vector3(1.1770833f, 0, 0)},
        {"B-spline just below the end", 1, line4, 0.99999f, Vector3(1.9166666f, 0, 0)},
        {"B-spline end is the last point", 1, line4, 1.0f, Vector3(3, 0, 0)},
        // Five points: the second segment has one span, its missing control values repeat the last one.
        {"Bezier short last segment", 2,
         {o, Vector3(1, 0, 0), Vector3(2, 0, 0), Vector3(3, 0, 0), Vector3(3, 4, 0)}, 0.875f, Vector3(3, 3.5f, 0)},
    };
    for (const EvaluateCase& c : cases) {
        Curve3 curve;
        Fill(curve, c.type, c.points);
        EXPECT_TRUE(VectorNear(curve.Evaluate(c.t), c.expected, 2e-4f)) << c.what;
    }
}

TEST(Curve3Test, BoundsGrowWithPointsAndStayWhenOneIsRemoved) {
    Curve3 curve;
    EXPECT_TRUE(VectorNear(curve.GetBoundsMin(), Vector3(0, 0, 0), 0));
    Fill(curve, 0, {Vector3(1, 2, 3)});
    // The first point replaces the zero bounds of an empty curve; merging with them would leave
    // the minimum at 0.
    EXPECT_TRUE(VectorNear(curve.GetBoundsMin(), Vector3(1, 2, 3), 0));
    EXPECT_TRUE(VectorNear(curve.GetBoundsMax(), Vector3(1, 2, 3), 0));
    ASSERT_TRUE(curve.AddPoint(Vector3(-1, 5, 0)));
    ASSERT_TRUE(curve.AddPoint(Vector3(0, 0, 9)));
    // Each axis is tracked separately, so a corner need not be one of the points. Bounds are
    // copied coordinates, hence the tolerance of 0.
    EXPECT_TRUE(VectorNear(curve.GetBoundsMin(), Vector3(-1, 0, 0), 0));
    EXPECT_TRUE(VectorNear(curve.GetBoundsMax(), Vector3(1, 5, 9), 0));
    curve.RemovePoint(1);
    curve.RemovePoint(7);  // past the end: nothing
    ASSERT_EQ(curve.GetPointCount(), 2u);
    EXPECT_TRUE(VectorNear(curve.GetPoint(1), Vector3(0, 0, 9), 0));
    // The removed point alone held x = -1 and y = 5, yet both stay in the bounds.
    EXPECT_TRUE(VectorNear(curve.GetBoundsMin(), Vector3(-1, 0, 0), 0));
    EXPECT_TRUE(VectorNear(curve.GetBoundsMax(), Vector3(1, 5, 9), 0));
    // A replaced point widens the bounds; an index past the end appends nothing.
    curve.SetPoint(0, Vector3(4, -2, 1));
    // Index 2 equals the count, the first one past the end.
    curve.SetPoint(2, Vector3(50, 50, 50));
    ASSERT_EQ(curve.GetPointCount(), 2u);
    EXPECT_TRUE(VectorNear(curve.GetPoint(0), Vector3(4, -2, 1), 0));
    // Replacing (1, 2, 3) moved only the minimum y and the maximum x. The ignored (50, 50, 50)
    // left no trace.
    EXPECT_TRUE(VectorNear(curve.GetBoundsMin(), Vector3(-1, -2, 0), 0));
    EXPECT_TRUE(VectorNear(curve.GetBoundsMax(), Vector3(4, 5, 9), 0));
}
