#pragma once
// A 4 x 4 float matrix in the row-vector convention: element (row i, column j) is m[4i + j], a point p
// becomes p * M, the translation is m[12..14] and rows 0 to 2 are the images of the x, y and z axes.
// A * B transforms by B first, then by A. Plain value; a new matrix is the identity.

#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

struct Plane;

struct Matrix44 {
    float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

    /// The product that applies o first, then this matrix (p * (A * B) = (p * B) * A).
    Matrix44 operator*(const Matrix44& o) const;

    /// Makes this the identity.
    void SetIdentity();
    /// Inverts in place by Gauss-Jordan elimination; false (matrix unchanged) on an exactly zero pivot.
    bool Invert();
    /// The transpose (element (i, j) becomes (j, i)).
    Matrix44 Transposed() const;
    /// The determinant of the upper 3 x 3 part: negative when the matrix mirrors.
    float Determinant3() const;
    /// Copies source, then inverts; on false this holds the copy of source.
    bool SetInverse(const Matrix44& source);

    /// p * M with the w column; divided by w unless w is exactly 0.
    Vector3 TransformPoint(const Vector3& p) const;
    /// p * M ignoring the w column.
    Vector3 TransformAffinePoint(const Vector3& p) const;
    /// v * the upper 3 x 3 part (no translation).
    Vector3 TransformVector(const Vector3& v) const;

    /// Rotation of q (identity within 1e-6 gives the identity 3 x 3) with the translation t.
    void Set(const Vector3& t, const Quaternion& q);
    /// As Set(t, q), rows 0 to 2 then scaled by s unless s is within 1e-6 of 1.
    void Set(const Vector3& t, const Quaternion& q, float s);
    /// As Set(t, q), row i then scaled by scale component i unless it is within 1e-6 of 1.
    void Set(const Vector3& t, const Quaternion& q, const Vector3& scale);
    /// A point is scaled, sheared (x += shear.x * y + (shear.y + shear.z * shear.x) * z, y += shear.z * z),
    /// rotated and translated.
    void Set(const Vector3& t, const Quaternion& q, const Vector3& scale, const Vector3& shear);
    /// Turns the upper 3 x 3 part by q (new M3 = R(q) * M3); the translation and w column stay.
    void Rotate(const Quaternion& q);

    /// Perspective projection: half height near * tan(angle) (the angle is not halved), half width
    /// half height * angle / aspect. No guard: near = far yields infinities.
    void SetPerspective(float aspect, float angle, float nearZ, float farZ);
    /// The window [x0, x1] x [y0, y1] of the unit square laid over SetPerspective's near rectangle.
    void SetPerspectiveOffCenter(float aspect, float angle, float nearZ, float farZ, float x0, float y0, float x1,
                                 float y1);
    /// Orthographic projection of [min, max] and [near, far]; an extent below 1e-6 gives zeros on that axis.
    void SetOrthoOffCenter(const Vector2& min, const Vector2& max, float nearZ, float farZ);
    /// Rows X, Y, forward (the z axis points at the target) and (eye, 1).
    void SetLookAt(const Vector3& eye, const Vector3& target, const Vector3& up);
    /// Billboard that keeps its y axis on up and turns about it towards the target; rows scaled by scale.
    void SetUprightBillboard(const Vector3& position, const Vector3& target, const Vector3& up,
                             const Vector3& scale);
    /// Billboard whose z axis points along the line from the target; rows scaled by scale.
    void SetFacingBillboard(const Vector3& position, const Vector3& target, const Vector3& up,
                            const Vector3& scale);
    /// The identity with column 2 replaced by the plane carried through M's inverse, so that clipping by the
    /// near plane after M clips along the given plane.
    void SetObliqueClipping(const Matrix44& matrix, const Plane& plane);

    /// Splits into translation, rotation, scale and shear (as Set with shear builds them). False, with
    /// nothing written, when |m[15]| < 1e-6.
    bool Decompose(Vector3& t, Quaternion& q, Vector3& scale, Vector3& shear) const;
};

}  // namespace EngineCore
