#include "EngineCore/LowLevel/Core/Quaternion.h"

#include <gtest/gtest.h>

#include <cmath>

#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "support/MathExpect.h"

using namespace EngineCore;
using TestSupport::AxisAngle;
using TestSupport::MatrixRow;
using TestSupport::RotationNear;
using TestSupport::VectorNear;

namespace {

const float kPi = 3.14159265f;

}  // namespace

TEST(Quaternion, HamiltonProductAndTurning) {
    // i * j = k
    const Quaternion k = Quaternion(1, 0, 0, 0) * Quaternion(0, 1, 0, 0);
    EXPECT_EQ(k, Quaternion(0, 0, 1, 0));
    // A quarter turn about z takes x to y; the inverse (x, y, z, -w) takes it back.
    const Quaternion q = AxisAngle(0, 0, 1, kPi / 2);
    EXPECT_TRUE(VectorNear(q.TransformVector(Vector3(1, 0, 0)), Vector3(0, 1, 0), 1e-6f));
    EXPECT_TRUE(VectorNear(q.GetInverse().TransformVector(Vector3(0, 1, 0)), Vector3(1, 0, 0), 1e-6f));
    EXPECT_EQ(q.GetInverse(), Quaternion(q.x, q.y, q.z, -q.w));
}

TEST(Quaternion, NormalizeLeavesTinyQuaternionsAlone) {
    Quaternion tiny(1e-7f, 0, 0, 2e-7f);
    tiny.Normalize();
    EXPECT_EQ(tiny, Quaternion(1e-7f, 0, 0, 2e-7f));
    Quaternion q(0, 3, 0, 4);
    q.Normalize();
    EXPECT_FLOAT_EQ(q.y, 0.6f);
    EXPECT_FLOAT_EQ(q.w, 0.8f);
}

TEST(Quaternion, AxisAngleCases) {
    EXPECT_EQ(AxisAngle(0, 0, 0, 1.0f), Quaternion(0, 0, 0, 1));
    EXPECT_EQ(AxisAngle(0, 1e-4f, 0, 1.0f), Quaternion(0, 0, 0, 1));  // squared length 1e-8 counts as zero
    const Quaternion q = AxisAngle(0, 2, 0, kPi);
    EXPECT_FLOAT_EQ(q.y, 1.0f);
    EXPECT_EQ(q.x, 0.0f);
    EXPECT_EQ(q.w, std::cos(kPi / 2));
}

TEST(Quaternion, EulerAnglesTurnXThenZThenY) {
    Quaternion q;
    q.SetEulerAngles(0.4f, -0.9f, 1.3f);
    const Quaternion composed = AxisAngle(0, 1, 0, -0.9f) * AxisAngle(0, 0, 1, 1.3f) * AxisAngle(1, 0, 0, 0.4f);
    EXPECT_TRUE(RotationNear(q, composed, 1e-6f));
}

TEST(Quaternion, EulerAnglesRoundTripAndPoles) {
    struct Case { float x, y, z; };
    const Case cases[] = {{0.1f, 0.2f, 0.3f}, {-1.0f, 0.5f, -0.7f}, {2.5f, -1.2f, 1.0f}, {0, 0, 0}};
    for (const Case& c : cases) {
        Quaternion q;
        q.SetEulerAngles(c.x, c.y, c.z);
        Vector3 out;
        EXPECT_TRUE(q.GetEulerAngles(out));
        EXPECT_TRUE(VectorNear(out, Vector3(c.x, c.y, c.z), 2e-6f)) << c.x << " " << c.y << " " << c.z;
    }
    // A quarter turn about z sits on the pole (w*z + x*y = 0.5 of the norm): x reads 0 and z reads pi/2.
    Quaternion pole;
    pole.SetEulerAngles(0.0f, 0.3f, kPi / 2);
    Vector3 out(9, 9, 9);
    EXPECT_TRUE(pole.GetEulerAngles(out));
    EXPECT_EQ(out.x, 0.0f);
    EXPECT_EQ(out.z, 1.5707964f);
    EXPECT_NEAR(out.y, 2.0f * std::atan2(pole.x, pole.w), 1e-6f);
    Quaternion southPole;
    southPole.SetEulerAngles(0.0f, 0.0f, -kPi / 2);
    EXPECT_TRUE(southPole.GetEulerAngles(out));
    EXPECT_EQ(out.z, -1.5707964f);
    // A zero quaternion reads as no angles rather than NaN.
    EXPECT_TRUE(Quaternion(0, 0, 0, 0).GetEulerAngles(out));
    EXPECT_EQ(out, Vector3(0, 0, 0));
}

TEST(Quaternion, YawPitchRollAboutFixedAxes) {
    Quaternion q;
    q.SetYawPitchRoll(0.6f, -0.4f, 1.1f);
    const Quaternion composed = AxisAngle(0, 0, 1, 1.1f) * AxisAngle(1, 0, 0, -0.4f) * AxisAngle(0, 1, 0, 0.6f);
    EXPECT_TRUE(RotationNear(q, composed, 1e-6f));
    // Pitch and roll below 1e-6 are skipped entirely.
    q.SetYawPitchRoll(0.6f, 5e-7f, -5e-7f);
    Quaternion yaw;
    yaw.SetEulerAngles(0, 0.6f, 0);
    EXPECT_EQ(q, yaw);
}

TEST(Quaternion, SetAxesGivesBackTheMatrixRotation) {
    // Turns near 180 degrees about each axis take the trace below 0 and each diagonal branch.
    const Quaternion cases[] = {
        AxisAngle(1, 2, 3, 0.8f), AxisAngle(1, 0, 0, 3.0f),   AxisAngle(0, 1, 0, 3.0f),
        AxisAngle(0, 0, 1, 3.0f), AxisAngle(1, 1, 0, kPi),    AxisAngle(-2, 1, 5, 2.9f),
        Quaternion(0, 0, 0, 1),
    };
    for (const Quaternion& q : cases) {
        Matrix44 m;
        m.Set(Vector3(4, 5, 6), q);
        Quaternion back;
        back.SetAxes(MatrixRow(m, 0), MatrixRow(m, 1), MatrixRow(m, 2));
        EXPECT_TRUE(RotationNear(back, q, 2e-6f)) << q.x << " " << q.y << " " << q.z << " " << q.w;
    }
}
