/*
 * Builds, composes and applies rotations held as four floats. The setters turn angles, an axis or
 * three matrix rows into components, and GetEulerAngles goes back from components to angles. Turns
 * are chained with the Hamilton product, whose right factor acts first. The product is not
 * normalised, so a long chain of turns needs Normalize to stay at unit length.
 */
#include "EngineCore/LowLevel/Core/Quaternion.h"

#include <cmath>

#include "EngineCore/LowLevel/Core/Math.h"

namespace EngineCore {

namespace {

constexpr float kHalfPi = 1.5707964f;

float Atan2(float y, float x) { return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x))); }

}  // namespace

Quaternion Quaternion::operator*(const Quaternion& b) const {
    return Quaternion(w * b.x + x * b.w + y * b.z - z * b.y,
                      w * b.y - x * b.z + y * b.w + z * b.x,
                      w * b.z + x * b.y - y * b.x + z * b.w,
                      w * b.w - x * b.x - y * b.y - z * b.z);
}

bool Quaternion::IsIdentity() const {
    // The sign of w is ignored because q and -q are the same rotation.
    return std::fabs(x) < Math::kEpsilon && std::fabs(y) < Math::kEpsilon && std::fabs(z) < Math::kEpsilon &&
           std::fabs(std::fabs(w) - 1.0f) < Math::kEpsilon;
}

Quaternion& Quaternion::Normalize() {
    const float n = Math::Sqrt(x * x + y * y + z * z + w * w);
    if (n > Math::kEpsilon) {
        x /= n;
        y /= n;
        z /= n;
        w /= n;
    }
    return *this;
}

Vector3 Quaternion::TransformVector(const Vector3& v) const {
    // The vector travels as a quaternion with w = 0. The result is scaled by the squared norm, so
    // a quaternion of norm 2 makes vectors 4 times longer; a pure turn needs unit length.
    const Quaternion t = *this * Quaternion(v.x, v.y, v.z, 0.0f);
    const Quaternion r = t * Quaternion(-x, -y, -z, w);
    return Vector3(r.x, r.y, r.z);
}

void Quaternion::SetEulerAngles(float ax, float ay, float az) {
    const float cx = std::cos(ax * 0.5f), sx = std::sin(ax * 0.5f);
    const float cy = std::cos(ay * 0.5f), sy = std::sin(ay * 0.5f);
    const float cz = std::cos(az * 0.5f), sz = std::sin(az * 0.5f);
    x = sx * cy * cz + cx * sy * sz;
    y = cx * sy * cz + sx * cy * sz;
    z = cx * cy * sz - sx * sy * cz;
    w = cx * cy * cz - sx * sy * sz;
}

bool Quaternion::GetEulerAngles(Vector3& out) const {
    // For a unit quaternion test is half the sine of the z angle, so the pole branches start at a
    // sine of 0.998, about 86.4 degrees. There the x and y turns nearly share an axis, and y
    // receives both.
    const float test = w * z + x * y;
    const float unit = x * x + y * y + z * z + w * w;
    if (test > 0.499f * unit) {
        out = Vector3(0.0f, 2.0f * Atan2(x, w), kHalfPi);
    } else if (test < -0.499f * unit) {
        out = Vector3(0.0f, -2.0f * Atan2(x, w), -kHalfPi);
    } else {
        out.x = Atan2(2.0f * (w * x - y * z), w * w - x * x + y * y - z * z);
        out.y = Atan2(2.0f * (w * y - x * z), w * w + x * x - y * y - z * z);
        // A zero quaternion has no angles: it reads as 0 rather than asin(0/0).
        out.z = unit > 0.0f ? std::asin(2.0f * test / unit) : 0.0f;
    }
    return true;
}

void Quaternion::SetAxisAngle(const Vector3& axis, float angle) {
    const float n = axis.SquaredLength();
    // n is the squared length: axis (0, 0, 2) gives n = 4, and s is halved below.
    if (n <= Math::kEpsilon) {
        *this = Quaternion();
        return;
    }
    float s = std::sin(angle * 0.5f);
    if (std::fabs(n - 1.0f) >= Math::kEpsilon) s /= Math::Sqrt(n);
    x = s * axis.x;
    y = s * axis.y;
    z = s * axis.z;
    w = std::cos(angle * 0.5f);
}

void Quaternion::SetYawPitchRoll(float yaw, float pitch, float roll) {
    SetEulerAngles(0.0f, yaw, 0.0f);
    // Each further turn is applied on the left, so it acts after the previous ones about the fixed axes.
    if (std::fabs(pitch) >= Math::kEpsilon) {
        *this = Quaternion(std::sin(pitch * 0.5f), 0.0f, 0.0f, std::cos(pitch * 0.5f)) * *this;
    }
    if (std::fabs(roll) >= Math::kEpsilon) {
        *this = Quaternion(0.0f, 0.0f, std::sin(roll * 0.5f), std::cos(roll * 0.5f)) * *this;
    }
}

void Quaternion::SetAxes(const Vector3& axisX, const Vector3& axisY, const Vector3& axisZ) {
    const float r[3][3] = {{axisX.x, axisX.y, axisX.z}, {axisY.x, axisY.y, axisY.z}, {axisZ.x, axisZ.y, axisZ.z}};
    const float trace = r[0][0] + r[1][1] + r[2][2];
    // Here s is 2w and above 1, so f stays bounded.
    if (trace > 0.0f) {
        const float s = Math::Sqrt(trace + 1.0f);
        const float f = 0.5f / s;
        w = s * 0.5f;
        x = f * (r[2][1] - r[1][2]);
        y = f * (r[0][2] - r[2][0]);
        z = f * (r[1][0] - r[0][1]);
        return;
    }
    // Largest diagonal element; ties keep the lower index.
    int i = 0;
    if (r[0][0] < r[1][1]) i = 1;
    if (r[i][i] < r[2][2]) i = 2;
    const int j = (i + 1) % 3;
    const int k = (j + 1) % 3;
    // For orthonormal rows the root is twice the largest of |x|, |y| and |z|, and at least 1. A
    // half turn about z has diagonal (-1, -1, 1): i = 2, s = 2, z = 1, w = 0.
    const float s = Math::Sqrt(r[i][i] - (r[j][j] + r[k][k]) + 1.0f);
    const float f = 0.5f / s;
    float q[3];
    q[i] = s * 0.5f;
    q[j] = f * (r[i][j] + r[j][i]);
    q[k] = f * (r[i][k] + r[k][i]);
    w = f * (r[k][j] - r[j][k]);
    x = q[0];
    y = q[1];
    z = q[2];
}

}  // namespace EngineCore
