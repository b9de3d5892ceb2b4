/*
 * Checks the math package by evaluating script expressions and comparing the results with listed
 * numbers. Most tests hand a table of cases to ExpectAll, which calls each expression and compares
 * the number of results, their types and their values. A tolerance of zero demands exact equality,
 * which shows whether a function computes in floats or in doubles. The random test also sets the
 * engine's generator state, which lives outside the fixture, and puts it back when it is done.
 */
#include "EngineCore/LowLevel/Core/Math.h"
#include "support/ScriptPackageFixture.h"

#include <gtest/gtest.h>

#include <lua5.1/lua.h>

#include <cmath>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

class MathPackage : public TestSupport::ScriptPackageFixture {
protected:
    // One expression with its expected results in order. Tolerance 0 means exact equality;
    // otherwise it is the largest absolute difference allowed.
    struct Case {
        const char* expression;
        std::vector<double> expected;  // every result; NAN stands for nil
        double tolerance;
    };
    void ExpectAll(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            const std::vector<TestSupport::ScriptValue> values = Call(c.expression);
            // A fatal assertion here leaves ExpectAll but not the calling test: the remaining
            // cases are skipped and the test goes on after the call.
            ASSERT_EQ(values.size(), c.expected.size())
                << c.expression << ": " << (values.empty() ? std::string("no result") : values[0].Describe());
            for (size_t i = 0; i < values.size(); ++i) {
                // NAN compares unequal to everything, itself included, so it has to be found with
                // isnan. A script result that is really NaN has the number type and fails this
                // check.
                if (std::isnan(c.expected[i])) {
                    EXPECT_EQ(values[i].type, LUA_TNIL) << c.expression << " result " << i;
                    continue;
                }
                ASSERT_EQ(values[i].type, LUA_TNUMBER) << c.expression << ": " << values[i].Describe();
                if (c.tolerance == 0.0) EXPECT_EQ(values[i].number, c.expected[i]) << c.expression << " result " << i;
                else EXPECT_NEAR(values[i].number, c.expected[i], c.tolerance) << c.expression << " result " << i;
            }
        }
    }
};

const double kNil = NAN;

// The digits are those of the nearest float written out as a double, such as 3.1415927410125732
// for pi. kInfinity is the largest finite float, which is why it is still below 1/0.
TEST_F(MathPackage, ConstantsAreTheWidenedFloats) {
    ExpectAll({
        {"math.kPi", {3.1415927410125732}, 0},
        {"math.kEpsilon", {9.999999974752427e-07}, 0},
        {"math.kInfinity", {3.4028234663852886e+38}, 0},
    });
    EXPECT_EQ(Value("math.kInfinity < 1/0").Describe(), "true");
}

// Angles are in degrees, both as arguments and as results: sin(90) is 1 and atan2(1, 1) is 45.
// Interpolation limits its factor to 0..1, so 1.5 gives the end value 4 and -0.5 the start value
// 2.
TEST_F(MathPackage, ScalarsRoundAndClampInFloats) {
    // Halves round down: 2.5 gives 2 and -2.5 gives -3. trunc rounds to the given number of
    // decimals, so 1.26 with one gives 1.3 as a float, and -3 decimals act like 0. For powers of
    // two a tie takes the lower one (6 gives 4, 12 gives 8), while the inputs below 1 give 2. The
    // largest 32-bit number gives 4294967296, which a 32-bit integer could not hold. mod keeps the
    // sign of the dividend and gives 0 for a divisor smaller than kEpsilon.
    ExpectAll({
        {"math.sqrt(2)", {1.4142135381698608}, 0},
        {"math.roundToNearestInteger(2.5)", {2}, 0},
        {"math.roundToNearestInteger(-2.5)", {-3}, 0},
        {"math.roundToNearestInteger(2.51)", {3}, 0},
        {"math.trunc(2.7, 0)", {3}, 0},
        {"math.trunc(1.26, 1)", {1.2999999523162842}, 0},
        {"math.trunc(2.7, -3)", {3}, 0},
        {"math.roundToNearestPowerOfTwo(0)", {2}, 0},
        {"math.roundToNearestPowerOfTwo(1)", {1}, 0},
        {"math.roundToNearestPowerOfTwo(3)", {2}, 0},
        {"math.roundToNearestPowerOfTwo(5)", {4}, 0},
        {"math.roundToNearestPowerOfTwo(6)", {4}, 0},
        {"math.roundToNearestPowerOfTwo(7)", {8}, 0},
        {"math.roundToNearestPowerOfTwo(12)", {8}, 0},
        {"math.roundToNearestPowerOfTwo(64)", {64}, 0},
        {"math.roundToNearestPowerOfTwo(0.9)", {2}, 0},
        {"math.roundToNearestPowerOfTwo(-5)", {2}, 0},
        {"math.roundToNearestPowerOfTwo(2147483648)", {2147483648.0}, 0},
        {"math.roundToNearestPowerOfTwo(4294967295)", {4294967296.0}, 0},
        {"math.mod(5, 0.0000005)", {0}, 0},
        {"math.mod(-7, 3)", {-1}, 0},
        {"math.clamp(5, 0, 10)", {5}, 0},
        {"math.clamp(15, 0, 10)", {10}, 0},
        {"math.clamp(0/0, 0, 10)", {0}, 0},
        {"math.clamp(7, 10, 0)", {10}, 0},  // min above max: nMin ...
        {"math.clamp(11, 10, 0)", {0}, 0},  // ... or nMax for numbers above nMin
        {"math.interpolate(2, 4, 1.5)", {4}, 0},
        {"math.interpolate(2, 4, -0.5)", {2}, 0},
        {"math.interpolate(2, 4, 0.25)", {2.5}, 0},
        {"math.min(1, 2)", {1}, 0},
        {"math.max(1, 2)", {2}, 0},
        {"math.floor(-1.5)", {-2}, 0},
        {"math.ceil(-1.5)", {-1}, 0},
        {"math.abs(-1.5)", {1.5}, 0},
        {"math.pow(2, 10)", {1024}, 0},
        {"math.log(-1)", {-HUGE_VAL}, 0},
        {"math.log10(1000)", {3}, 1e-6},
        {"math.atan2(1, 1)", {45}, 1e-4},
        {"math.atan2(1, -1)", {135}, 1e-4},
        {"math.asin(0.5)", {30}, 1e-4},
        {"math.sin(90)", {1}, 1e-6},
        {"math.cos(180)", {-1}, 1e-6},
    });
}

TEST_F(MathPackage, CurvesBlendFourValues) {
    // The B-spline case isolates the last weight: at 1 it is 1/6, so 6 gives 1.
    ExpectAll({
        {"math.evaluateBezier(0, 1, 2, 3, 0.5)", {1.5}, 1e-6},
        {"math.evaluateCatmullRom(0, 1, 2, 3, 0.5)", {1.5}, 1e-6},
        {"math.evaluateBSpline(0, 0, 0, 6, 1)", {1}, 1e-6},
    });
    // A parameter of 2 must act like 1 in all three curves. Catmull-Rom runs between its two
    // middle values, here 1 and 2, so its end is exactly 2.
    EXPECT_EQ(Value("math.evaluateBezier(0, 1, 2, 3, 2) == math.evaluateBezier(0, 1, 2, 3, 1)").Describe(), "true");
    EXPECT_EQ(Value("math.evaluateCatmullRom(0, 1, 2, 3, 2) == 2").Describe(), "true");
    EXPECT_EQ(Value("math.evaluateBSpline(0, 0, 0, 6, 2) == math.evaluateBSpline(0, 0, 0, 6, 1)").Describe(), "true");
}

TEST_F(MathPackage, VectorsComputeInDoublesOrFloatsAsEachSays) {
    // vectorInterpolate does not limit its factor: 1.5 on (2, 4, 6) gives (3, 6, 9), unlike the
    // scalar interpolate. A zero vector has no direction, so normalizing it or setting its length
    // leaves it zero.
    ExpectAll({
        {"math.vectorAdd(0.1, 0, 0, 0.2, 0, 0)", {0.1 + 0.2, 0, 0}, 0},  // doubles: no narrowing
        {"math.vectorSubtract(1, 2, 3, 1, 1, 1)", {0, 1, 2}, 0},
        {"math.vectorDotProduct(1, 2, 3, 4, 5, 6)", {32}, 0},
        {"math.vectorCrossProduct(1, 0, 0, 0, 1, 0)", {0, 0, 1}, 0},
        {"math.vectorScale(0.1, 1, 1, 3)", {0.1 * 3, 3, 3}, 0},
        {"math.vectorInterpolate(0, 0, 0, 2, 4, 6, 1.5)", {3, 6, 9}, 0},
        {"math.vectorNormalize(0, 0, 0)", {0, 0, 0}, 0},
        {"math.vectorNormalize(3, 4, 0)", {0.6, 0.8, 0}, 1e-6},
        {"math.vectorLength(3, 4, 0)", {5}, 0},
        {"math.vectorReflect(1, -1, 0, 0, 1, 0)", {1, 1, 0}, 0},
        {"math.vectorSetLength(0, 0, 0, 5)", {0, 0, 0}, 0},
        {"math.vectorSetLength(0, 3, 0, 2)", {0, 2, 0}, 1e-6},
    });
}

TEST_F(MathPackage, SegmentsMeetPlanesSpheresAndBoxes) {
    // Arguments are the start, the direction and the length of the ray, then the shape. A miss
    // gives three nils, not one. Length matters: from x = -5 a ray of length 4 ends at -1, short
    // of the box face at 0. A start inside the sphere is itself the result, the plane normal need
    // not have length 1, and the box corners may come in either order.
    ExpectAll({
        {"math.computeRayPlaneIntersection(0, 1, 0, 0, -1, 0, 2, 0, 1, 0, 0)", {0, 0, 0}, 1e-6},
        {"math.computeRayPlaneIntersection(0, 1, 0, 0, -1, 0, 0.5, 0, 1, 0, 0)", {kNil, kNil, kNil}, 0},
        {"math.computeRayPlaneIntersection(0, 1, 0, 0, -1, 0, 2, 0, 2, 0, 0)", {0, 0, 0}, 1e-6},
        {"math.computeRayPlaneIntersection(0, 0, 0, 1, 0, 0, 2, 0, 1, 0, 0)", {kNil, kNil, kNil}, 0},  // parallel
        {"math.computeRaySphereIntersection(0.1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1)", {0.1, 0, 0}, 1e-6},
        {"math.computeRaySphereIntersection(0, 0, -5, 0, 0, 1, 10, 0, 0, 0, 1)", {0, 0, -1}, 1e-5},
        {"math.computeRaySphereIntersection(0, 0, -5, 0, 0, -1, 10, 0, 0, 0, 1)", {kNil, kNil, kNil}, 0},
        {"math.computeRaySphereIntersection(-5, 1, 0, 1, 0, 0, 10, 0, 0, 0, 1)", {kNil, kNil, kNil}, 0},  // grazes
        {"math.computeRayAABoxIntersection(-5, 0.5, 0.5, 1, 0, 0, 10, 0, 0, 0, 1, 1, 1)", {0, 0.5, 0.5}, 1e-5},
        {"math.computeRayAABoxIntersection(-5, 0.5, 0.5, 1, 0, 0, 10, 1, 1, 1, 0, 0, 0)", {0, 0.5, 0.5}, 1e-5},
        {"math.computeRayAABoxIntersection(-5, 0.5, 0.5, 1, 0, 0, 4, 0, 0, 0, 1, 1, 1)", {kNil, kNil, kNil}, 0},
    });
}

TEST_F(MathPackage, RandomDrawsFromTheEngineGenerators) {
    // The generator state is shared by the whole program, so it is saved here and restored at the
    // end to leave other tests unaffected.
    const Math::RandomState saved = Math::GetRandomState();
    Math::SetRandomState({12345u, 61829450u});
    const float r = Math::Random();
    const float g = Math::GaussianRandom(10.0f, 2.0f);
    // Going back to the same state makes the script calls repeat the two draws above. This works
    // only while the cases below keep the order random, then gaussianRandom.
    Math::SetRandomState({12345u, 61829450u});
    ExpectAll({
        {"math.random(0, 100)", {static_cast<double>(0.0f + r * 100.0f)}, 0},
        {"math.gaussianRandom(10, 2)", {static_cast<double>(g)}, 0},
    });
    // The second argument acts as a hard limit on the distance from the mean: with 10 and 2 each
    // draw must lie in 8..12. The small margin allows for float rounding.
    for (int i = 0; i < 100; ++i) {
        const double x = Number("math.gaussianRandom(10, 2)");
        EXPECT_GE(x, 8.0 - 1e-5);
        EXPECT_LE(x, 12.0 + 1e-5);
    }
    Math::SetRandomState(saved);
}

}  // namespace
