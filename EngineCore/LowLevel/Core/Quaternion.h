#pragma once
// A rotation as a quaternion stored (x, y, z, w); the identity is (0, 0, 0, 1). Plain value. The Hamilton
// product a * b is the composition used everywhere; TransformVector turns v into q * v * conjugate(q).
// Angles are radians.

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

struct Quaternion {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 1.0f;

    Quaternion() = default;
    /// Builds (x, y, z, w).
    Quaternion(float qx, float qy, float qz, float qw) : x(qx), y(qy), z(qz), w(qw) {}

    /// Hamilton product this * o.
    Quaternion operator*(const Quaternion& o) const;
    /// this = this * o.
    Quaternion& operator*=(const Quaternion& o) { return *this = *this * o; }
    /// Exact component-wise equality.
    bool operator==(const Quaternion& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }

    /// True when within 1e-6 of the identity (x, y, z near 0 and |w| near 1).
    bool IsIdentity() const;
    /// Divides by the norm; a quaternion whose norm is not above 1e-6 is left unchanged.
    Quaternion& Normalize();
    /// (x, y, z, -w): the negated conjugate, which turns vectors exactly as the conjugate does.
    Quaternion GetInverse() const { return Quaternion(x, y, z, -w); }
    /// q * (v, 0) * conjugate(q), vector part.
    Vector3 TransformVector(const Vector3& v) const;

    /// Rotation about x by ax first, then about z by az, then about y by ay (qy * qz * qx).
    void SetEulerAngles(float ax, float ay, float az);
    /// Angles that SetEulerAngles turns back into this rotation; near the poles (0.499 of the norm) x is 0.
    /// Always true.
    bool GetEulerAngles(Vector3& out) const;
    /// Rotation by angle about axis (normalised here unless within 1e-6 of unit length); a near-zero axis
    /// gives the identity.
    void SetAxisAngle(const Vector3& axis, float angle);
    /// Turns by yaw about y, then by pitch about x, then by roll about z (fixed axes).
    void SetYawPitchRoll(float yaw, float pitch, float roll);
    /// The rotation whose matrix has the orthonormal rows X, Y and Z.
    void SetAxes(const Vector3& axisX, const Vector3& axisY, const Vector3& axisZ);
};

}  // namespace EngineCore
