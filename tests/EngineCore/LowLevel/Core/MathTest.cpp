/*
 * Checks the engine's math against results worked out apart from it: closed forms, plain 64-bit
 * arithmetic and tables of edge cases. The scalar, curve and geometry tests are pure calls, with a
 * tolerance where rounding enters. The random tests work on process-wide generator state, so they
 * set a known state, draw, and read the state back, within a fixture that restores it. The noise
 * test reseeds the C library's rand through the table setup and leaves that sequence moved for
 * whatever runs next in the process.
 */
#include "EngineCore/LowLevel/Core/Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <set>

#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/WaveFunction.h"
#include "EngineCore/LowLevel/Core/fixed32.h"
#include "support/FakeClock.h"

using namespace EngineCore;

namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The generators are process-wide: every test that draws puts the states back as it found them.
class RandomTest : public ::testing::Test {
protected:
    void SetUp() override { m_saved = Math::GetRandomState(); }
    void TearDown() override { Math::SetRandomState(m_saved); }

private:
    Math::RandomState m_saved{};
};

// 16807 * state mod (2^31 - 1) in 64-bit arithmetic, to check the 32-bit Schrage steps against.
uint32_t PlainStep(uint32_t state) { return static_cast<uint32_t>(uint64_t{16807} * state % 2147483647u); }

}  // namespace

TEST(MathScalar, SqrtRSqrtClamp) {
    EXPECT_FLOAT_EQ(Math::Sqrt(2.0f), 1.4142135f);
    EXPECT_FLOAT_EQ(Math::RSqrt(4.0f), 0.5f);
    // Zero yields 0 instead of an infinity, so a caller may scale by the result without testing
    // the length first.
    EXPECT_EQ(Math::RSqrt(0.0f), 0.0f);
    EXPECT_EQ(Math::RSqrt(1e-10f), 0.0f);  // not above the bias
    struct Case { float x, lo, hi, expected; };
    // A NaN compares false with both bounds, and the last case requires the lower bound for it, so
    // a NaN input does not pass through.
    const Case cases[] = {
        {-1.0f, 0.0f, 1.0f, 0.0f}, {0.5f, 0.0f, 1.0f, 0.5f}, {2.0f, 0.0f, 1.0f, 1.0f},
        {0.0f, 0.0f, 1.0f, 0.0f},  {1.0f, 0.0f, 1.0f, 1.0f}, {kNaN, -3.0f, 3.0f, -3.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(Math::Clamp(c.x, c.lo, c.hi), c.expected) << c.x;
}

TEST(MathCurves, CatmullRomEndsAndMiddle) {
    struct Case { float t, expected; };
    // Parameters outside 0 to 1 stop at the ends, and a NaN counts as 0. At the middle the weights
    // are -1, 9, 9 and -1 sixteenths: (0 + 9 + 18 - 3) / 16 = 1.5, and 9 / 16 = 0.5625 for the
    // bent curve below.
    const Case cases[] = {{-1.0f, 1.0f}, {0.0f, 1.0f}, {kNaN, 1.0f}, {0.5f, 1.5f}, {1.0f, 2.0f}, {7.0f, 2.0f}};
    for (const Case& c : cases) EXPECT_FLOAT_EQ(Math::EvaluateCatmullRom(0, 1, 2, 3, c.t), c.expected) << c.t;
    // A bent curve passes through p1 and p2 with the Catmull-Rom tangent at the middle.
    EXPECT_FLOAT_EQ(Math::EvaluateCatmullRom(0, 0, 1, 0, 0.5f), 0.5625f);
}

TEST(MathCurves, BezierAndBSpline) {
    // With four equal control points the curve must stay on that value, which holds only if the
    // weights sum to 1. The values outside 0 to 1 and the NaN check that t is limited before the
    // weights are formed.
    for (float t : {-1.0f, 0.0f, 0.1f, 0.25f, 0.5f, 0.9f, 1.0f, 3.0f, kNaN}) {
        EXPECT_NEAR(Math::EvaluateBSpline(1, 1, 1, 1, t), 1.0f, 1e-6f) << t;
        EXPECT_NEAR(Math::EvaluateBezier(2, 2, 2, 2, t), 2.0f, 1e-6f) << t;
    }
    EXPECT_FLOAT_EQ(Math::EvaluateBezier(1, 5, -3, 7, 0.0f), 1.0f);
    EXPECT_FLOAT_EQ(Math::EvaluateBezier(1, 5, -3, 7, 1.0f), 7.0f);
    // The middle weights are 1, 3, 3 and 1 eighths, which gives 96 / 8 = 12 here.
    EXPECT_FLOAT_EQ(Math::EvaluateBezier(0, 8, 16, 24, 0.5f), (0 + 3 * 8 + 3 * 16 + 24) / 8.0f);
    // The B-spline span starts on p0 and ends on a weighted mix of p1, p2 and p3.
    EXPECT_FLOAT_EQ(Math::EvaluateBSpline(4, 0, 0, 0, 0.0f), 4.0f);
    // Setting one control point at a time to 1 reads off its weight at the end of the span: 1/4,
    // 7/12 and 1/6, which sum to 1 and so leave nothing for p0.
    EXPECT_NEAR(Math::EvaluateBSpline(0, 1, 0, 0, 1.0f), 0.25f, 1e-6f);
    EXPECT_NEAR(Math::EvaluateBSpline(0, 0, 1, 0, 1.0f), 0.5833333f, 1e-6f);
    EXPECT_NEAR(Math::EvaluateBSpline(0, 0, 0, 1, 1.0f), 0.16666667f, 1e-6f);
}

TEST(MathPolygon, AreaByNewell) {
    const Vector3 square[] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    EXPECT_FLOAT_EQ(Math::ComputePolygonArea(square, 4), 1.0f);
    EXPECT_EQ(Math::ComputePolygonArea(square, 0), 0.0f);
    // A right triangle in the plane x = 0 with legs 4 and 3. Its area of 6 would be lost if only
    // the projection onto the xy plane were measured.
    const Vector3 triangle[] = {{0, 0, 0}, {0, 4, 0}, {0, 0, 3}};
    EXPECT_FLOAT_EQ(Math::ComputePolygonArea(triangle, 3), 6.0f);

    // The same square turned and moved anywhere keeps its area.
    Quaternion q;
    q.SetEulerAngles(0.7f, -1.2f, 2.1f);
    Vector3 turned[4];
    for (int i = 0; i < 4; ++i) turned[i] = q.TransformVector(square[i]) + Vector3(5, -3, 2);
    EXPECT_NEAR(Math::ComputePolygonArea(turned, 4), 1.0f, 1e-5f);
}

TEST(MathVector, NormalizeAndLength) {
    Vector3 zero;
    // A zero vector has no direction and must come back unchanged, not as NaNs from a division by
    // zero.
    EXPECT_EQ(zero.Normalize(), Vector3(0, 0, 0));
    Vector3 v(3, 0, 4);
    EXPECT_FLOAT_EQ(v.Length(), 5.0f);
    v.Normalize();
    EXPECT_FLOAT_EQ(v.x, 0.6f);
    EXPECT_EQ(v.y, 0.0f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    // Fixes the handedness: x cross y is +z, and swapping the operands would flip the sign.
    EXPECT_EQ(Vector3(1, 0, 0).CrossProduct(Vector3(0, 1, 0)), Vector3(0, 0, 1));
}

TEST_F(RandomTest, ParkMillerTenThousandthStateFromOne) {
    // Only the first number drives Random; the second belongs to the Gaussian generator.
    // 1043618065 is the well-known check value for this generator after 10,000 steps from 1.
    Math::SetRandomState({1u, 61829450u});
    for (int i = 0; i < 10000; ++i) Math::Random();
    EXPECT_EQ(Math::GetRandomState().minimal, 1043618065u);
}

TEST_F(RandomTest, SchrageStepsMatchTheModularProduct) {
    // Schrage's method splits the state by 127773, the quotient of 2^31 - 1 by 16807, with
    // remainder 2836. State 127772 has quotient 0; 127773 gives 0 - 2836, which is negative, so
    // the modulus is added back to reach 2147480811; 127774 gives 16807 - 2836 = 13971. 2147483646
    // is the largest valid state.
    const uint32_t states[] = {1u, 2u, 127772u, 127773u, 127774u, 16807u, 1043618065u, 2147483646u, 2147483000u};
    for (uint32_t s : states) {
        Math::SetRandomState({s, 1u});
        const float r = Math::Random();
        const uint32_t next = Math::GetRandomState().minimal;
        EXPECT_EQ(next, PlainStep(s)) << s;
        EXPECT_EQ(r, static_cast<float>(next) * 0x1p-31f) << s;
        EXPECT_GT(r, 0.0f);
        EXPECT_LE(r, 1.0f);
    }
}

TEST_F(RandomTest, RandomReachesExactlyOne) {
    // The state before 2^31 - 2: the inverse of 16807 modulo 2^31 - 1 is 1407677000.
    const uint32_t before = static_cast<uint32_t>(uint64_t{2147483646} * 1407677000u % 2147483647u);
    Math::SetRandomState({before, 1u});
    // A float holds 24 significant bits, so 2147483646 rounds up to 2^31 and the scaled result is
    // exactly 1. Code that multiplies a draw by a count to get an index must therefore allow for
    // the count itself.
    EXPECT_EQ(Math::Random(), 1.0f);
    EXPECT_EQ(Math::GetRandomState().minimal, 2147483646u);
}

TEST_F(RandomTest, SeedingClearsBitThirtyOneAndStepsEightTimes) {
    struct Case { int64_t a, b; uint32_t minimalSeed, xorshift; };
    const Case cases[] = {
        {1700000000, 1700000001, 1700000000u, 1700000001u},
        {int64_t{0x80000005}, int64_t{0x80000000}, 5u, 1u},  // bit 31 cleared; 0 becomes 1
        {0, 0, 1u, 1u},
        {int64_t{0x1FFFFFFFE}, 7, 0x7FFFFFFEu, 7u},  // only the low 32 bits count
    };
    // A zero state would stay zero for ever in both generators, hence the replacement by 1. The
    // uniform state has already moved eight steps when seeding returns, while the xorshift state
    // is still the adjusted seed.
    for (const Case& c : cases) {
        Math::SeedRandom(c.a, c.b);
        uint32_t expected = c.minimalSeed;
        for (int i = 0; i < 8; ++i) expected = PlainStep(expected);
        EXPECT_EQ(Math::GetRandomState().minimal, expected) << c.a;
        EXPECT_EQ(Math::GetRandomState().xorshift, c.xorshift) << c.a;
    }
}

TEST_F(RandomTest, InitRandomSeedsFromTheWallClock) {
    // The added 2^31 sets bit 31 of the time, so the expected 1700000000 appears only if seeding
    // clears that bit.
    TestSupport::FakeClock clock(int64_t{0x80000000} + 1700000000);
    ASSERT_TRUE(Math::InitRandom());
    uint32_t expected = 1700000000u;
    for (int i = 0; i < 8; ++i) expected = PlainStep(expected);
    EXPECT_EQ(Math::GetRandomState().minimal, expected);
    EXPECT_EQ(Math::GetRandomState().xorshift, 1700000000u);
    EXPECT_EQ(clock.WallTimeReads(), 2u);  // one reading per generator
}

TEST_F(RandomTest, GaussianWrapsTheStateSumThenReadsItSigned) {
    // Expected values worked out independently; 123456789 gives sums that read negative once wrapped.
    struct Case { uint32_t state; float centre, radius, expected; uint32_t after; };
    // The second and third cases start from the same state and so end on the same one; only the
    // scaling differs. -0.74682993 / 3 is about -0.24894, and 10 + 2 * -0.24894 gives 9.50211. The
    // last case ends above 2^31: bit 31 is cleared in seeds, not in running states.
    const Case cases[] = {
        {61829450u, 0.0f, 3.0f, 1.7248139f, 750146858u},
        {123456789u, 0.0f, 3.0f, -0.74682993f, 1250077441u},
        {123456789u, 10.0f, 2.0f, 9.5021133f, 1250077441u},
        {0x7FFFFFFFu, 0.0f, 3.0f, 0.56546164f, 3727350027u},
    };
    for (const Case& c : cases) {
        Math::SetRandomState({1u, c.state});
        EXPECT_FLOAT_EQ(Math::GaussianRandom(c.centre, c.radius), c.expected) << c.state;
        EXPECT_EQ(Math::GetRandomState().xorshift, c.after) << c.state;
        EXPECT_EQ(Math::GetRandomState().minimal, 1u);  // the uniform generator is not touched
    }
    Math::SetRandomState({1u, 61829450u});
    // Unlike a true normal distribution, the result is bounded: centre 5 and radius 2 keep each
    // draw within 3 to 7.
    for (int i = 0; i < 2000; ++i) {
        const float g = Math::GaussianRandom(5.0f, 2.0f);
        ASSERT_GE(g, 3.0f);
        ASSERT_LE(g, 7.0f);
    }
}

TEST(MathNoise, TablesFollowSrandZeroAndFixTheRandSequence) {
    ASSERT_TRUE(Math::InitNoiseTables());
    // The first value drawn after the setup marks where it left the C library's sequence. No other
    // call to rand may come between, or the replay below no longer lines up.
    const int after = std::rand();

    std::srand(0);
    // The remainder runs from 0 to 8191, so the value runs from -1 to 4095/4096 and never reaches
    // 1. This draw is the first of the 28672, which is why the loop below starts at 1.
    const float firstValue = static_cast<float>(std::rand() % 8192 - 4096) / 4096.0f;
    for (int i = 1; i < 28672; ++i) std::rand();
    EXPECT_EQ(after, std::rand());  // the tables drew exactly 28672 values after srand(0)

    const Math::NoiseTables& t = Math::GetNoiseTables();
    EXPECT_EQ(t.values[0], firstValue);
    // 4096 distinct numbers with lowest 0 and highest 4095 can only be a permutation of that
    // range.
    std::set<int32_t> seen(t.permutation, t.permutation + 4096);
    EXPECT_EQ(seen.size(), 4096u);
    EXPECT_EQ(*seen.begin(), 0);
    EXPECT_EQ(*seen.rbegin(), 4095);
    for (uint32_t i = 0; i < 4096; ++i) {
        const Vector2& g2 = t.gradients2[i];
        const float l2 = std::sqrt(g2.x * g2.x + g2.y * g2.y);
        // Length 0 is accepted beside length 1, because a gradient whose components are all drawn
        // as zero cannot be normalized.
        ASSERT_TRUE(std::fabs(l2 - 1.0f) < 1e-5f || l2 == 0.0f) << i;
        const float l3 = t.gradients3[i].Length();
        ASSERT_TRUE(std::fabs(l3 - 1.0f) < 1e-5f || l3 == 0.0f) << i;
        ASSERT_GE(t.values[i], -1.0f);
        ASSERT_LT(t.values[i], 1.0f);
    }
    // The tables repeat past entry 4095, so an index that runs over reads what the wrapped one
    // would. The last two rounds compare entries 8192 and 8193 with 4096 and 4097, which
    // themselves repeat 0 and 1.
    for (uint32_t i = 0; i < 4098; ++i) {
        ASSERT_EQ(t.permutation[4096 + i], t.permutation[i]) << i;
        ASSERT_EQ(t.values[4096 + i], t.values[i]) << i;
        ASSERT_EQ(t.gradients2[4096 + i].x, t.gradients2[i].x) << i;
        ASSERT_EQ(t.gradients3[4096 + i].z, t.gradients3[i].z) << i;
    }
}

TEST(MathWave, KindsAndNegativeRemainder) {
    struct Case { uint8_t kind; float phase, frequency, t, expected; };
    const float pi = 3.14159265f;
    // The position in the cycle is the remainder of phase + frequency * t. The triangle rises as
    // 4x - 1 up to one half and falls as 3 - 4x after it, so a remainder of -0.25 gives -2,
    // outside the usual -1 to 1. An unknown kind such as 7 adds nothing to the base.
    const Case cases[] = {
        {WaveFunction::kConstant, 0.3f, 1.0f, 0.0f, 1.0f},
        {WaveFunction::kSinus, 0.25f, 1.0f, 0.0f, 1.0f},
        {WaveFunction::kSinus, 0.0f, 2.0f, 0.0625f, std::sin(2 * pi * 0.125f)},
        {WaveFunction::kTriangle, 0.0f, 1.0f, 0.25f, 0.0f},
        {WaveFunction::kTriangle, 0.0f, 1.0f, 0.5f, 1.0f},
        {WaveFunction::kTriangle, 0.0f, 1.0f, 0.75f, 0.0f},
        {WaveFunction::kSquare, 0.0f, 1.0f, 0.49f, 1.0f},
        {WaveFunction::kSquare, 0.0f, 1.0f, 0.5f, -1.0f},
        {WaveFunction::kSawtooth, 0.0f, 1.0f, 2.25f, 0.25f},
        {WaveFunction::kSawtooth, 0.0f, 1.0f, -0.25f, -0.25f},  // the remainder keeps the sign
        {WaveFunction::kSawtoothInv, 0.0f, 1.0f, -0.25f, 1.25f},
        {WaveFunction::kTriangle, 0.0f, 1.0f, -0.25f, -2.0f},
        {WaveFunction::kSinusNoise, 0.0f, 1.0f, 0.125f,
         std::sin(2 * pi * 0.125f) * std::sin(4 * pi * 0.125f) * std::sin(20 * pi * 0.125f)},
        {7, 0.0f, 1.0f, 0.3f, 0.0f},
    };
    for (const Case& c : cases) {
        WaveFunction w;
        w.kind = c.kind;
        w.base = 10.0f;
        w.amplitude = 2.0f;
        w.phase = c.phase;
        w.frequency = c.frequency;
        EXPECT_NEAR(w.Evaluate(c.t), 10.0f + 2.0f * c.expected, 2e-5f) << int(c.kind) << " t=" << c.t;
    }
    EXPECT_EQ(sizeof(WaveFunction), 20u);
}

TEST(MathFixed, ConversionProductAndQuotient) {
    struct Case { float f; int32_t raw; };
    // Raw values count 1/65536ths and are cut toward zero: 0.2 is 13107.2 and becomes 13107, and
    // -1.00001 becomes -65536, where rounding down would give -65537. Values out of range stop at
    // the integer limits, and a NaN becomes 0.
    const Case cases[] = {
        {1.0f, 65536}, {1.5f, 98304}, {-1.5f, -98304}, {-1.00001f, -65536}, {0.2f, 13107},
        {kNaN, 0}, {1e10f, INT32_MAX}, {-1e10f, INT32_MIN}, {0.0f, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(fixed32(c.f).value, c.raw) << c.f;
    EXPECT_EQ((fixed32(1.5f) * fixed32(2.0f)).value, 3 * 65536);
    EXPECT_EQ((fixed32(-1.5f) * fixed32(2.0f)).value, -3 * 65536);
    EXPECT_EQ((fixed32(100.0f) * fixed32(100.0f)).value, 10000 * 65536);  // the 64-bit product passes 2^32 on the way
    // The dividend must be widened and scaled by 65536 before dividing: 196608 * 65536 / 131072 =
    // 98304, which is 1.5.
    EXPECT_EQ((fixed32(3.0f) / fixed32(2.0f)).value, 98304);
    // Division by zero is defined to give 0 here, where a plain integer division would be
    // undefined.
    EXPECT_EQ((fixed32(3.0f) / fixed32(0.0f)).value, 0);
    EXPECT_FLOAT_EQ(fixed32(2.25f).ToFloat(), 2.25f);
}

TEST(MathOrientedBoxes, SeparatingAxisCases) {
    const Vector3 identity[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const float c = std::cos(0.7853982f), s = std::sin(0.7853982f);
    const Vector3 turnedZ[3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    const Vector3 half(0.5f, 0.5f, 0.5f);
    // Two rods crossing at right angles, each turned 45 degrees about its own length: only the cross
    // product of the two lengths (z) can separate them.
    const Vector3 rodA[3] = {{1, 0, 0}, {0, c, s}, {0, -s, c}};
    const Vector3 rodB[3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    // Extents are half sizes, so the rods are 10 long and 0.2 thick.
    const Vector3 rodAExtents(5.0f, 0.1f, 0.1f), rodBExtents(0.1f, 5.0f, 0.1f);

    struct Case { const char* name; Vector3 extentsA; const Vector3* axesA; Vector3 extentsB; const Vector3* axesB;
                  Vector3 centreB; bool overlap; };
    // The box turned by 45 degrees reaches 0.707 along x, and 0.5 + 0.707 = 1.207 lies between 1.1
    // and 1.3. Each rod reaches 0.1414 along z, and their sum of 0.283 lies between 0.25 and 0.35.
    // Faces that just touch, at 0.5 + 0.5 = 1, count as overlapping, so only a strictly larger
    // distance separates.
    const Case cases[] = {
        {"same place", half, identity, half, identity, {0, 0, 0}, true},
        {"turned 45, 1.1 apart", half, identity, half, turnedZ, {1.1f, 0, 0}, true},
        {"turned 45, 1.3 apart", half, identity, half, turnedZ, {1.3f, 0, 0}, false},
        {"apart along y", half, identity, half, identity, {0, 1.01f, 0}, false},
        {"touching faces", half, identity, half, identity, {0, 0, 1.0f}, true},
        {"rods close", rodAExtents, rodA, rodBExtents, rodB, {0, 0, 0.25f}, true},
        {"rods apart on the edge axis", rodAExtents, rodA, rodBExtents, rodB, {0, 0, 0.35f}, false},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(Math::IntersectOrientedBoxes(k.extentsA, Vector3(), k.axesA, k.extentsB, k.centreB, k.axesB),
                  k.overlap)
            << k.name;
        // Swapping the boxes reverses the offset and exchanges whose axes are tested first; the
        // answer must not depend on either.
        EXPECT_EQ(Math::IntersectOrientedBoxes(k.extentsB, k.centreB, k.axesB, k.extentsA, Vector3(), k.axesA),
                  k.overlap)
            << k.name << " (swapped)";
    }
}
