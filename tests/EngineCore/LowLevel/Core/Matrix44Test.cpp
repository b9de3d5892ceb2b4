/*
 * Checks Matrix44 against values worked out by hand and against its own inverses and
 * decompositions. Points are row vectors multiplied from the left, so row i of a matrix is the
 * image of axis i, elements 12 to 14 hold the translation, and the fourth column yields w. A
 * default-constructed matrix is the identity, which is why the tests use it both as a starting
 * point and as the expected product of a matrix and its inverse. Each test builds its own
 * matrices. Later steps often reuse one that the next setter overwrites.
 */
#include "EngineCore/LowLevel/Core/Matrix44.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "EngineCore/LowLevel/Core/Plane.h"
#include "support/MathExpect.h"

using namespace EngineCore;
using TestSupport::AxisAngle;
using TestSupport::MatrixRow;
using TestSupport::MatrixNear;
using TestSupport::RotationNear;
using TestSupport::VectorNear;

namespace {

// Returned by value, so a test can call a method such as Decompose directly on the result.
Matrix44 Affine(const Vector3& t, const Quaternion& q, const Vector3& s, const Vector3& h) {
    Matrix44 m;
    m.Set(t, q, s, h);
    return m;
}

}  // namespace

TEST(Matrix44, ProductAppliesTheRightOperandFirst) {
    Matrix44 translate;
    translate.Set(Vector3(10, 0, 0), Quaternion());
    Matrix44 turn;
    turn.Set(Vector3(), AxisAngle(0, 0, 1, 1.5707964f));
    const Vector3 p(1, 0, 0);
    // translate * turn: turned first (x -> -y under the row convention), then moved.
    EXPECT_TRUE(VectorNear((translate * turn).TransformAffinePoint(p),
                           translate.TransformAffinePoint(turn.TransformAffinePoint(p)), 1e-6f));
    // Turned first, (1, 0, 0) becomes (0, -1, 0) and then moves to (10, -1, 0). In the other order
    // it moves to (11, 0, 0) and turns to (0, -11, 0), so swapped operands cannot pass both
    // checks.
    EXPECT_TRUE(VectorNear((translate * turn).TransformAffinePoint(p), Vector3(10, -1, 0), 1e-6f));
    EXPECT_TRUE(VectorNear((turn * translate).TransformAffinePoint(p), Vector3(0, -11, 0), 1e-5f));
}

TEST(Matrix44, SetBuildsRowsOfTheTurnedAxes) {
    Matrix44 m;
    m.Set(Vector3(1, 2, 3), Quaternion(0, 0, 0, 1));
    Matrix44 expected;
    // The identity quaternion leaves the upper part alone, so only the translation elements differ
    // from the default matrix.
    expected.m[12] = 1;
    expected.m[13] = 2;
    expected.m[14] = 3;
    EXPECT_TRUE(MatrixNear(m, expected, 0.0f));
    // Rows are the axes turned by q* v q, the transform convention.
    const Quaternion q = AxisAngle(1, -2, 0.5f, 0.9f);
    m.Set(Vector3(), q);
    EXPECT_TRUE(VectorNear(MatrixRow(m, 0), q.GetInverse().TransformVector(Vector3(1, 0, 0)), 1e-6f));
    EXPECT_TRUE(VectorNear(MatrixRow(m, 2), q.GetInverse().TransformVector(Vector3(0, 0, 1)), 1e-6f));
    // The fourth column stays (0, 0, 0, 1), which keeps w at 1 for a point.
    EXPECT_EQ(m.m[3], 0.0f);
    EXPECT_EQ(m.m[15], 1.0f);
    // A zero quaternion gives the identity rather than NaNs.
    m.Set(Vector3(), Quaternion(0, 0, 0, 0));
    EXPECT_TRUE(MatrixNear(m, Matrix44(), 0.0f));
}

TEST(Matrix44, ScaleRowsSkipFactorsNearOne) {
    Matrix44 m;
    // The y factor is 5e-7 away from one, which a float can still tell from 1. Finding exactly
    // 1.0f in m[5] therefore shows that the factor was skipped and not multiplied in.
    m.Set(Vector3(), Quaternion(), Vector3(2.0f, 1.0000005f, 3.0f));
    EXPECT_EQ(m.m[0], 2.0f);
    EXPECT_EQ(m.m[5], 1.0f);
    EXPECT_EQ(m.m[10], 3.0f);
    // A single float scales all the axes alike.
    m.Set(Vector3(), Quaternion(), 0.5f);
    EXPECT_EQ(m.m[0], 0.5f);
    EXPECT_EQ(m.m[10], 0.5f);
}

TEST(Matrix44, ShearThenRotateOrder) {
    // Scale, then shear (x += hx * y), then rotation (x -> -y, y -> x under the row convention), then
    // translation: (0, 1, 0) -> (0, 1, 0) -> (0.5, 1, 0) -> (1, -0.5, 0) -> (1, -0.5, 5).
    const Matrix44 m = Affine(Vector3(0, 0, 5), AxisAngle(0, 0, 1, 1.5707964f), Vector3(2, 1, 1), Vector3(0.5f, 0, 0));
    // This point pins the order of scale and shear: sheared first, x would be 0.5 and then doubled
    // to 1, and the result would be (1, -1, 5).
    EXPECT_TRUE(VectorNear(m.TransformAffinePoint(Vector3(0, 1, 0)), Vector3(1, -0.5f, 5), 1e-6f));
    // Here the scale shows: (1, 0, 0) -> (2, 0, 0), no shear as y is 0, -> (0, -2, 0) -> (0, -2,
    // 5).
    EXPECT_TRUE(VectorNear(m.TransformAffinePoint(Vector3(1, 0, 0)), Vector3(0, -2, 5), 1e-6f));
}

TEST(Matrix44, InvertRandomAffineMatrices) {
    // The fixed seed repeats the same matrices on each run of a given build, so the index printed
    // on a failure can be found again. Another compiler may evaluate the unit(gen) arguments in a
    // different order and get other matrices.
    std::mt19937 gen(20261212);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Rotation and shear keep volume, so the determinant is the product of the three scales,
    // between 0.125 and 8. No matrix here comes near being singular, and the tolerance below can
    // stay tight.
    std::uniform_real_distribution<float> scale(0.5f, 2.0f);
    for (int i = 0; i < 200; ++i) {
        const Quaternion q = AxisAngle(unit(gen), unit(gen), unit(gen) + 0.1f, 3.0f * unit(gen));
        const Matrix44 m = Affine(Vector3(10 * unit(gen), 10 * unit(gen), 10 * unit(gen)), q,
                                  Vector3(scale(gen), scale(gen), scale(gen)),
                                  Vector3(0.5f * unit(gen), 0.5f * unit(gen), 0.5f * unit(gen)));
        Matrix44 inverse = m;
        ASSERT_TRUE(inverse.Invert());
        // Both orders are compared, since rounding errors differ between a left and a right
        // inverse.
        EXPECT_TRUE(MatrixNear(inverse * m, Matrix44(), 2e-5f)) << i;
        EXPECT_TRUE(MatrixNear(m * inverse, Matrix44(), 2e-5f)) << i;
    }
}

TEST(Matrix44, InvertNeedsPivotingAndProjections) {
    // A zero on the diagonal needs a row exchange.
    Matrix44 swap;
    // All four diagonal elements are zero, yet the determinant is 6. Elimination that divided by
    // the diagonal without exchanging rows would divide by zero at the first step.
    const float rows[16] = {0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 2, 0, 0, 3, 0};
    std::memcpy(swap.m, rows, sizeof rows);
    Matrix44 inverse;
    ASSERT_TRUE(inverse.SetInverse(swap));
    EXPECT_TRUE(MatrixNear(inverse * swap, Matrix44(), 1e-6f));

    Matrix44 projection;
    // A projection's fourth column is not (0, 0, 0, 1), so an inverse that assumed an affine
    // matrix would fail here.
    projection.SetPerspective(1.5f, 0.6f, 0.5f, 100.0f);
    ASSERT_TRUE(inverse.SetInverse(projection));
    EXPECT_TRUE(MatrixNear(inverse * projection, Matrix44(), 1e-4f));
}

TEST(Matrix44, SingularMatrixIsLeftUnchanged) {
    Matrix44 m = Affine(Vector3(1, 2, 3), AxisAngle(1, 1, 0, 0.5f), Vector3(2, 3, 4), Vector3());
    // Clearing a whole column makes the determinant exactly zero, whatever the rotation and scale
    // were.
    m.m[1] = m.m[5] = m.m[9] = m.m[13] = 0.0f;  // column 1 all zero
    const Matrix44 before = m;
    EXPECT_FALSE(m.Invert());
    // Compared byte by byte, so even a zero whose sign changed would count as a modification.
    EXPECT_EQ(std::memcmp(m.m, before.m, sizeof m.m), 0);
    Matrix44 copy;
    // A failed SetInverse still writes: copy began as the identity and ends as the source matrix.
    // Callers that ignore the result get the uninverted matrix.
    EXPECT_FALSE(copy.SetInverse(before));
    EXPECT_EQ(std::memcmp(copy.m, before.m, sizeof copy.m), 0);
}

TEST(Matrix44, TransformPointDividesByNonZeroW) {
    Matrix44 m;
    m.m[3] = 1.0f;  // w = x + 1
    // w is 1 + 1 = 2, so (1, 4, 6) is halved.
    EXPECT_TRUE(VectorNear(m.TransformPoint(Vector3(1, 4, 6)), Vector3(0.5f, 2, 3), 0.0f));
    EXPECT_TRUE(VectorNear(m.TransformPoint(Vector3(-1, 4, 6)), Vector3(-1, 4, 6), 0.0f));  // w = 0: undivided
    m.m[12] = 5.0f;
    // A direction takes neither the translation of 5 nor the division, although w would be 2 for x
    // = 1. TransformAffinePoint adds the translation, 1 + 5 = 6, but does not divide either.
    EXPECT_TRUE(VectorNear(m.TransformVector(Vector3(1, 2, 3)), Vector3(1, 2, 3), 0.0f));
    EXPECT_TRUE(VectorNear(m.TransformAffinePoint(Vector3(1, 2, 3)), Vector3(6, 2, 3), 0.0f));
}

TEST(Matrix44, RotateTurnsOnlyTheUpperPart) {
    const Quaternion q0 = AxisAngle(0, 1, 0, 0.7f);
    const Quaternion q = AxisAngle(1, 0, 1, -1.1f);
    Matrix44 m;
    m.Set(Vector3(7, 8, 9), q0);
    // A value in the fourth column that Set would not leave there, so the comparison below shows
    // that Rotate keeps it.
    m.m[3] = 0.25f;
    m.Rotate(q);
    Matrix44 expected;
    // Rotate adds its turn after the one already present, which is q * q0 with the right operand
    // first. The translation is not turned along.
    expected.Set(Vector3(7, 8, 9), q * q0);
    expected.m[3] = 0.25f;
    EXPECT_TRUE(MatrixNear(m, expected, 1e-6f));
    const Matrix44 before = m;
    // Without the shortcut, the z part of 5e-7 would put about 1e-6 into the off-diagonal
    // elements, and the bytes would differ.
    m.Rotate(Quaternion(0, 0, 5e-7f, 1));  // identity within 1e-6
    EXPECT_EQ(std::memcmp(m.m, before.m, sizeof m.m), 0);
}

TEST(Matrix44, DecomposeRoundTrips) {
    struct Case { Vector3 t; Quaternion q; Vector3 s; Vector3 h; };
    // Every case has a zero x shear or a zero z shear. Their product then vanishes and the y shear
    // comes back as it was given; the mixed case follows after the loop.
    const Case cases[] = {
        {{1, 2, 3}, AxisAngle(1, 2, 3, 0.8f), {1, 1, 1}, {0, 0, 0}},
        {{-4, 0, 9}, AxisAngle(0, 1, 0, 2.5f), {2, 0.5f, 3}, {0, 0, 0}},
        {{0, 0, 0}, AxisAngle(-1, 0.2f, 0.4f, -1.7f), {1.5f, 2, 0.25f}, {0.3f, -0.2f, 0}},
        {{5, 5, 5}, AxisAngle(0, 0, 1, 3.0f), {1, 2, 1}, {0, 0.4f, 0.6f}},
    };
    for (const Case& c : cases) {
        Vector3 t, s, h;
        Quaternion q;
        ASSERT_TRUE(Affine(c.t, c.q, c.s, c.h).Decompose(t, q, s, h));
        EXPECT_TRUE(VectorNear(t, c.t, 1e-5f));
        EXPECT_TRUE(RotationNear(q, c.q, 1e-5f));
        EXPECT_TRUE(VectorNear(s, c.s, 1e-5f));
        EXPECT_TRUE(VectorNear(h, c.h, 1e-5f));
    }
    // With both the x and the z shear, the y shear comes back as hy + hz * hx.
    Vector3 t, s, h;
    Quaternion q;
    ASSERT_TRUE(Affine(Vector3(), AxisAngle(1, 1, 1, 0.3f), Vector3(1, 1, 1), Vector3(0.5f, 0.1f, 0.4f))
                    .Decompose(t, q, s, h));
    // h.y comes back as 0.1 + 0.4 * 0.5 = 0.3, not as the 0.1 passed in.
    EXPECT_TRUE(VectorNear(h, Vector3(0.5f, 0.1f + 0.4f * 0.5f, 0.4f), 1e-5f));
}

TEST(Matrix44, DecomposeRefusesAZeroCornerAndSurvivesAFlatAxis) {
    Matrix44 m;
    // Not quite zero, so this also checks that a corner merely close to zero is refused.
    m.m[15] = 5e-7f;
    // The nines mark the outputs: a refused Decompose must leave what the caller had in them.
    Vector3 t(9, 9, 9), s(9, 9, 9), h(9, 9, 9);
    Quaternion q(9, 9, 9, 9);
    EXPECT_FALSE(m.Decompose(t, q, s, h));
    EXPECT_EQ(t, Vector3(9, 9, 9));
    EXPECT_EQ(q, Quaternion(9, 9, 9, 9));

    // A homogeneous matrix is divided by m[15] first.
    m = Affine(Vector3(2, 4, 6), Quaternion(), Vector3(1, 1, 1), Vector3());
    // Doubling all sixteen elements, the corner included, describes the same transform. Without
    // the division the translation would come out as (4, 8, 12) and the scale as 2.
    for (float& e : m.m) e *= 2.0f;
    ASSERT_TRUE(m.Decompose(t, q, s, h));
    EXPECT_TRUE(VectorNear(t, Vector3(2, 4, 6), 1e-6f));
    EXPECT_TRUE(VectorNear(s, Vector3(1, 1, 1), 1e-6f));

    // A flattened axis gives a zero scale, and no infinities in the shear.
    m = Affine(Vector3(), Quaternion(), Vector3(1, 0, 0), Vector3(0.5f, 0, 0));
    ASSERT_TRUE(m.Decompose(t, q, s, h));
    EXPECT_EQ(s.y, 0.0f);
    EXPECT_TRUE(std::isfinite(h.x) && std::isfinite(h.y) && std::isfinite(h.z));
}

TEST(Matrix44, Projections) {
    Matrix44 p;
    // The tangent is of the whole angle: m[5] = 1 / tan(angle).
    p.SetPerspective(0.5f, 0.5f, 1.0f, 10.0f);
    EXPECT_FLOAT_EQ(p.m[5], 1.0f / std::tan(0.5f));
    EXPECT_FLOAT_EQ(p.m[0], 1.0f / std::tan(0.5f));  // angle / aspect = 1: as wide as high
    // These two make w = -z, so points in front of the eye, at negative z, get a positive w. The
    // near plane at -1 lands on -1 and the far plane at -10 on 1.
    EXPECT_EQ(p.m[11], -1.0f);
    EXPECT_EQ(p.m[15], 0.0f);
    EXPECT_NEAR(p.TransformPoint(Vector3(0, 0, -1)).z, -1.0f, 1e-6f);
    EXPECT_NEAR(p.TransformPoint(Vector3(0, 0, -10)).z, 1.0f, 1e-6f);
    const float h = std::tan(0.5f);
    EXPECT_TRUE(VectorNear(p.TransformPoint(Vector3(h, -h, -1)), Vector3(1, -1, -1), 1e-6f));

    Matrix44 whole;
    // Offset 0 and size 1 select the whole view, which must equal the plain perspective.
    whole.SetPerspectiveOffCenter(0.5f, 0.5f, 1.0f, 10.0f, 0, 0, 1, 1);
    EXPECT_TRUE(MatrixNear(whole, p, 1e-6f));
    Matrix44 quarter;
    // Offset and size are fractions of the view, here its upper right quarter. The view's centre
    // becomes the lower left corner (-1, -1), while the corner (h, h) stays at (1, 1).
    quarter.SetPerspectiveOffCenter(0.5f, 0.5f, 1.0f, 10.0f, 0.5f, 0.5f, 1, 1);
    EXPECT_TRUE(VectorNear(quarter.TransformPoint(Vector3(h, h, -1)), Vector3(1, 1, -1), 1e-5f));
    EXPECT_TRUE(VectorNear(quarter.TransformPoint(Vector3(0, 0, -1)), Vector3(-1, -1, -1), 1e-5f));

    Matrix44 o;
    o.SetOrthoOffCenter(Vector2(-2, 0), Vector2(6, 4), 1.0f, 9.0f);
    EXPECT_TRUE(VectorNear(o.TransformPoint(Vector3(-2, 0, -1)), Vector3(-1, -1, -1), 1e-6f));
    EXPECT_TRUE(VectorNear(o.TransformPoint(Vector3(6, 4, -9)), Vector3(1, 1, 1), 1e-6f));
    // Width and depth are both zero. The elements that would divide by them become zero instead of
    // infinite, while y keeps its scale of 2 / 4 = 0.5.
    o.SetOrthoOffCenter(Vector2(3, 0), Vector2(3, 4), 2.0f, 2.0f);
    EXPECT_EQ(o.m[0], 0.0f);
    EXPECT_EQ(o.m[12], 0.0f);
    EXPECT_EQ(o.m[14], 0.0f);
    // Negative zero compares equal to zero, so the sign needs its own check.
    EXPECT_TRUE(std::signbit(o.m[10]) && o.m[10] == 0.0f);
    EXPECT_EQ(o.m[5], 0.5f);
    EXPECT_EQ(o.m[15], 1.0f);
}

TEST(Matrix44, LookAtAndBillboards) {
    Matrix44 m;
    // The eye ends up in row 3 unchanged, so the matrix places an object at the eye, turned to the
    // target; it is not the inverse that a view transform would need.
    m.SetLookAt(Vector3(1, 2, 3), Vector3(1, 2, 8), Vector3(0, 1, 0));
    EXPECT_TRUE(VectorNear(MatrixRow(m, 0), Vector3(1, 0, 0), 1e-6f));
    EXPECT_TRUE(VectorNear(MatrixRow(m, 1), Vector3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(VectorNear(MatrixRow(m, 2), Vector3(0, 0, 1), 1e-6f));  // z points at the target
    EXPECT_TRUE(VectorNear(MatrixRow(m, 3), Vector3(1, 2, 3), 0.0f));
    EXPECT_EQ(m.m[15], 1.0f);
    m.SetLookAt(Vector3(), Vector3(3, 4, 0), Vector3(0, 0, 1));
    EXPECT_TRUE(VectorNear(MatrixRow(m, 2), Vector3(0.6f, 0.8f, 0), 1e-6f));

    const Vector3 up(0, 1, 0);
    m.SetUprightBillboard(Vector3(0, 0, 0), Vector3(2, 5, 2), up, Vector3(1, 1, 1));
    EXPECT_TRUE(VectorNear(MatrixRow(m, 1), up, 0.0f));  // y stays on up, whatever the target's height
    EXPECT_NEAR(MatrixRow(m, 0).DotProduct(up), 0.0f, 1e-6f);
    EXPECT_NEAR(MatrixRow(m, 0).Length(), 1.0f, 1e-6f);
    m.SetUprightBillboard(Vector3(0, 0, 0), Vector3(2, 5, 2), up, Vector3(2, 1, 3));
    EXPECT_NEAR(MatrixRow(m, 0).Length(), 2.0f, 1e-6f);
    EXPECT_NEAR(MatrixRow(m, 2).Length(), 3.0f, 1e-6f);

    // The offset to the target is (0, 3, 4) with length 5, so z is its negated unit vector,
    // opposite to what SetLookAt gives.
    m.SetFacingBillboard(Vector3(1, 1, 1), Vector3(1, 4, 5), Vector3(0, 1, 0), Vector3(1, 1, 1));
    EXPECT_TRUE(VectorNear(MatrixRow(m, 2), Vector3(0, -0.6f, -0.8f), 1e-6f));  // exactly away from the target
    EXPECT_TRUE(VectorNear(MatrixRow(m, 3), Vector3(1, 1, 1), 0.0f));
}

TEST(Matrix44, ObliqueClipping) {
    Matrix44 c;
    c.SetObliqueClipping(Matrix44(), Plane(0, 0, 2, -4));
    // Divided by |z| = 2, then w - 1: column 2 = (0, 0, 1, -3).
    EXPECT_EQ(c.m[2], 0.0f);
    EXPECT_EQ(c.m[6], 0.0f);
    EXPECT_EQ(c.m[10], 1.0f);
    EXPECT_EQ(c.m[14], -3.0f);
    EXPECT_EQ(c.m[0], 1.0f);
    EXPECT_EQ(c.m[15], 1.0f);
    // A plane facing down is negated after the w step.
    c.SetObliqueClipping(Matrix44(), Plane(1, 0, -1, 2));
    // (1, 0, -1, 2) has |z| = 1 and becomes (1, 0, -1, 1), then (-1, 0, 1, -1). Negated before the
    // w step, it would end with w = -3.
    EXPECT_EQ(c.m[2], -1.0f);
    EXPECT_EQ(c.m[10], 1.0f);
    EXPECT_EQ(c.m[14], -1.0f);
    // A singular matrix is used as it is.
    Matrix44 singular;
    singular.m[0] = 0.0f;
    c.SetObliqueClipping(singular, Plane(3, 0, 1, 0));
    // The plane's x of 3 meets the zero in m[0] and vanishes; w is 0 - 1 = -1.
    EXPECT_EQ(c.m[2], 0.0f);
    EXPECT_EQ(c.m[14], -1.0f);
}
