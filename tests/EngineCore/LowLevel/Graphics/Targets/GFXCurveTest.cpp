// Drawable curves: white at both ends until set, and evaluated as their Curve3.

#include "EngineCore/LowLevel/Graphics/GFXCurve.h"

#include <gtest/gtest.h>

using namespace EngineCore;

TEST(GFXCurveTest, ColoursStartWhiteAndThePointsEvaluate) {
    GFXCurve curve;
    EXPECT_EQ(curve.GetStartColor().Value, 0xFFFFFFFFu);
    EXPECT_EQ(curve.GetEndColor().Value, 0xFFFFFFFFu);
    EXPECT_EQ(curve.GetLastRenderTime(), 0.0f);
    curve.SetStartColor(0x11223344u);
    curve.SetEndColor(0x55667700u);
    EXPECT_EQ(curve.GetStartColor().Value, 0x11223344u);
    EXPECT_EQ(curve.GetEndColor().Value, 0x55667700u);
    curve.SetType(Curve3::kTypeCatmullRom);
    for (float x : {0.0f, 1.0f, 2.0f}) ASSERT_TRUE(curve.AddPoint(Vector3(x, 0, 0)));
    // The parameter runs over the whole curve, not over one segment: with three points at x 0, 1
    // and 2, the value 0.5 falls on the middle point, so x comes out as 1.
    EXPECT_NEAR(curve.Evaluate(0.5f).x, 1.0f, 1e-6f);
}
