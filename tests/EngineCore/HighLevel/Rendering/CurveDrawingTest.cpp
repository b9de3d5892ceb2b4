// Curves of shapes on the headless GL device: the renderer's curve pass draws each curve as a line strip
// whose colour runs from the start colour towards the end colour, spline curves sampled four times a point,
// and curves with one point or no opacity draw nothing.

#include <cstdlib>

#include "SceneDrawingFixture.h"
#include "EngineCore/LowLevel/Graphics/GFXCurve.h"

using namespace TextureTesting;
using namespace RenderingTesting;

namespace {

class CurveDrawing : public SceneDrawingFixture {
protected:
    void SetUp() override {
        SceneDrawingFixture::SetUp();
        if (HasFatalFailure()) return;
        MakeScene("Curves", 0x000000FFu, Vector3(0, 0, 10));
    }

    /// A shape at the origin holding one curve of `type` through `points`.
    GFXCurve* Curve(uint8_t type, std::initializer_list<Vector3> points, GFXColor start, GFXColor end) {
        Object* o = Add(Object::kTypeShape);
        auto* shape = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
        GFXCurve* curve = shape->AddCurve();
        EXPECT_NE(curve, nullptr);
        if (!curve) return nullptr;
        curve->SetType(type);
        for (const Vector3& p : points) EXPECT_TRUE(curve->AddPoint(p));
        curve->SetStartColor(start);
        curve->SetEndColor(end);
        o->UpdateBoundingVolumes();
        return curve;
    }

    /// The brightest pixel within three rows of a point of the plane z = 0 (a line one pixel wide passes
    /// near, not always through, the point's own pixel).
    TestSupport::Pixel LineNear(float x, float y) {
        int32_t sx = 0, sy = 0;
        ScreenPoint(x, y, sx, sy);
        TestSupport::Pixel best{0, 0, 0, 0};
        for (int32_t dy = -3; dy <= 3; ++dy) {
            const TestSupport::Pixel p = ReadPixel(sx, sy + dy);
            if (p.r + p.g + p.b > best.r + best.g + best.b) best = p;
        }
        return best;
    }

    /// The helper-buffer range of the last curve drawn.
    uint32_t CurveVertices() const {
        const GFXDevice::HelperVertexBuffer& b = mDevice->HelperVertexBuffers[5];
        return b.EndVertex - b.FirstVertex;
    }
};

bool Black(const TestSupport::Pixel& p) { return p.r < 20 && p.g < 20 && p.b < 20; }
bool Within(int value, int expected, int tolerance) { return std::abs(value - expected) <= tolerance; }

}  // namespace

TEST_F(CurveDrawing, APolylineRunsFromItsStartColourTowardsItsEndColour) {
    // Seven points 0.8 apart: vertex i takes t = i / 7, so the last one stops a seventh short of the end
    // colour. Each is probed just before it, where a segment has that vertex's colour whether the line
    // is shaded smooth or flat (the state the drawing before left).
    Curve(Curve3::kTypePolyLine,
          {Vector3(-2.4f, 0, 0), Vector3(-1.6f, 0, 0), Vector3(-0.8f, 0, 0), Vector3(0, 0, 0), Vector3(0.8f, 0, 0),
           Vector3(1.6f, 0, 0), Vector3(2.4f, 0, 0)},
          0xFF0000FFu, 0x0000FFFFu);
    ASSERT_TRUE(DrawFrame());
    EXPECT_EQ(CurveVertices(), 7u);
    const struct {
        int vertex;
        int red, blue;
    } cases[] = {{1, 218, 36}, {3, 145, 109}, {6, 36, 218}};
    for (const auto& c : cases) {
        const TestSupport::Pixel p = LineNear(-2.4f + 0.8f * c.vertex - 0.04f, 0.0f);
        EXPECT_TRUE(Within(p.r, c.red, 12) && p.g < 12 && Within(p.b, c.blue, 12))
            << "vertex " << c.vertex << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
    }
    // Off the line nothing is drawn.
    EXPECT_TRUE(Black(LineNear(0.0f, 1.0f)));
    EXPECT_TRUE(Black(LineNear(-2.55f, 0.0f)));
    EXPECT_TRUE(Black(LineNear(2.55f, 0.0f)));
}

TEST_F(CurveDrawing, ABezierCurveOfThreePointsIsDrawnFromNineSamples) {
    GFXCurve* curve = Curve(Curve3::kTypeBezier, {Vector3(-3, -2, 0), Vector3(0, 4, 0), Vector3(3, -2, 0)}, 0x00FF00FFu,
                            0x00FF00FFu);
    ASSERT_NE(curve, nullptr);
    ASSERT_TRUE(DrawFrame());
    EXPECT_EQ(CurveVertices(), 9u);
    // The line passes through its samples, bent away from the chord and short of the control point.
    for (int i : {1, 4, 7}) {
        const Vector3 at = curve->Evaluate(i / 9.0f);
        const TestSupport::Pixel p = LineNear(at.x, at.y);
        EXPECT_TRUE(p.g > 200 && p.r < 20 && p.b < 20) << "sample " << i << ": " << int(p.r) << " " << int(p.g) << " " << int(p.b);
    }
    EXPECT_TRUE(Black(LineNear(0.0f, 4.0f)));
    EXPECT_TRUE(Black(LineNear(0.0f, -2.0f)));
}

TEST_F(CurveDrawing, CurvesWithOnePointOrNoOpacityDrawNothing) {
    Curve(Curve3::kTypePolyLine, {Vector3(-3, 1, 0), Vector3(3, 1, 0)}, 0xFFFFFF00u, 0xFFFFFF00u);
    Curve(Curve3::kTypeCatmullRom, {Vector3(0, -1, 0)}, 0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_TRUE(DrawFrame());
    for (float x : {-2.0f, 0.0f, 2.0f}) EXPECT_TRUE(Black(LineNear(x, 1.0f))) << x;
    EXPECT_TRUE(Black(LineNear(0.0f, -1.0f)));
    // A visible curve beside them is drawn.
    Curve(Curve3::kTypePolyLine, {Vector3(-3, -2, 0), Vector3(3, -2, 0)}, 0xFFFFFFFFu, 0xFFFFFFFFu);
    ASSERT_TRUE(DrawFrame());
    const TestSupport::Pixel p = LineNear(-2.0f, -2.0f);
    EXPECT_TRUE(p.r > 200 && p.g > 200 && p.b > 200);
    EXPECT_EQ(CurveVertices(), 2u);
}
