/*
 * Builds, multiplies, inverts and splits row-vector matrices stored row by row in one array of
 * sixteen floats. The placement setters share one path: the quaternion becomes three axis rows,
 * shear mixes those rows, and scale multiplies them last, which for a point p * M means scale acts
 * first. The projection setters clear the array and fill in single elements, for a viewer looking
 * down negative z with depth running from -1 to 1. Decompose recovers the parts of a placement by
 * making the rows perpendicular one after another.
 */
#include "EngineCore/LowLevel/Core/Matrix44.h"

#include <cmath>

#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Plane.h"

namespace EngineCore {

namespace {

// Used to skip scaling, so that rows with a factor this close to 1 keep exactly the values they
// were built with.
bool NearOne(float v) { return std::fabs(v - 1.0f) < Math::kEpsilon; }

Vector3 Row(const float* m, int i) { return Vector3(m[4 * i], m[4 * i + 1], m[4 * i + 2]); }

void SetRow(float* m, int i, const Vector3& v, float last) {
    m[4 * i] = v.x;
    m[4 * i + 1] = v.y;
    m[4 * i + 2] = v.z;
    m[4 * i + 3] = last;
}

// Leaves the row's fourth element alone, so scaling an axis row never disturbs the w column.
void ScaleRow(float* m, int i, float s) {
    m[4 * i] *= s;
    m[4 * i + 1] *= s;
    m[4 * i + 2] *= s;
}

// Per-axis scale of rows 0 to 2; a factor within 1e-6 of 1 is skipped.
void ScaleRows(float* m, const Vector3& scale) {
    if (!NearOne(scale.x)) ScaleRow(m, 0, scale.x);
    if (!NearOne(scale.y)) ScaleRow(m, 1, scale.y);
    if (!NearOne(scale.z)) ScaleRow(m, 2, scale.z);
}

// Rows X, Y, Z and (position, 1), the first three then scaled (a billboard's layout).
void SetBillboardRows(float* m, const Vector3& x, const Vector3& y, const Vector3& z, const Vector3& position,
                      const Vector3& scale) {
    SetRow(m, 0, x, 0.0f);
    SetRow(m, 1, y, 0.0f);
    SetRow(m, 2, z, 0.0f);
    SetRow(m, 3, position, 1.0f);
    ScaleRows(m, scale);
}

// The 3 x 3 rotation of q (rows are the turned axes), identity when q is the identity within 1e-6.
void RotationRows(const Quaternion& q, float r[3][3]) {
    if (q.IsIdentity()) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) r[i][j] = i == j ? 1.0f : 0.0f;
        return;
    }
    // Dividing by the squared length lets a quaternion that is not of unit length still give a
    // pure rotation.
    const float n = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    // A zero quaternion has no rotation to give: it builds the identity rather than 0 * infinity.
    const float s = n > 0.0f ? 2.0f / n : 0.0f;
    // The signs fix the turning direction: q = (0, 0, 0.7071, 0.7071) has s = 2, so r[0][1] = -1
    // and r[1][0] = 1, which takes the x axis to -y and the y axis to +x. Rotate relies on the
    // same signs.
    r[0][0] = 1.0f - s * (q.y * q.y + q.z * q.z);
    r[0][1] = s * (q.x * q.y - q.w * q.z);
    r[0][2] = s * (q.x * q.z + q.w * q.y);
    r[1][0] = s * (q.x * q.y + q.w * q.z);
    r[1][1] = 1.0f - s * (q.x * q.x + q.z * q.z);
    r[1][2] = s * (q.y * q.z - q.w * q.x);
    r[2][0] = s * (q.x * q.z - q.w * q.y);
    r[2][1] = s * (q.y * q.z + q.w * q.x);
    r[2][2] = 1.0f - s * (q.x * q.x + q.y * q.y);
}

}  // namespace

// Row i of o meets column j of this matrix, so in written-out row-vector form the product is o
// times this. The sums go to a separate result because both operands are read until the last
// element.
Matrix44 Matrix44::operator*(const Matrix44& o) const {
    Matrix44 r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            float sum = 0.0f;
            for (int n = 0; n < 4; ++n) sum += o.m[4 * i + n] * m[4 * n + j];
            r.m[4 * i + j] = sum;
        }
    }
    return r;
}

void Matrix44::SetIdentity() { *this = Matrix44(); }

Matrix44 Matrix44::Transposed() const {
    Matrix44 t;
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) t.m[4 * r + k] = m[4 * k + r];
    return t;
}

// Expansion along row 0; the middle term has its two products swapped instead of carrying a minus
// sign.
float Matrix44::Determinant3() const {
    return m[0] * (m[5] * m[10] - m[6] * m[9]) + m[1] * (m[6] * m[8] - m[4] * m[10]) +
           m[2] * (m[4] * m[9] - m[5] * m[8]);
}

bool Matrix44::Invert() {
    // Gauss-Jordan on [transpose(M) | I]: row r of the work array holds column r of M.
    float a[4][8];
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) {
            a[r][k] = m[4 * k + r];
            a[r][4 + k] = r == k ? 1.0f : 0.0f;
        }
    }
    for (int c = 0; c < 4; ++c) {
        // Partial pivoting: the rows below are compared from the last one upward and a strictly larger
        // magnitude moves up, so on a tie the upper row stays the pivot.
        for (int r = 3; r > c; --r) {
            if (std::fabs(a[r][c]) > std::fabs(a[r - 1][c])) {
                // The swap covers both halves, so the right half records the row exchanges along
                // with the eliminations.
                for (int k = 0; k < 8; ++k) {
                    const float t = a[r][k];
                    a[r][k] = a[r - 1][k];
                    a[r - 1][k] = t;
                }
            }
        }
        const float pivot = a[c][c];
        // Only the work array has changed so far, which is what leaves m intact on failure. A tiny
        // but nonzero pivot is accepted and can give very large elements.
        if (pivot == 0.0f) return false;
        for (int k = 0; k < 8; ++k) a[c][k] /= pivot;
        for (int r = 0; r < 4; ++r) {
            if (r == c) continue;
            // The factor is copied first because the loop below overwrites a[r][c] with the
            // eliminated value; the pivot is copied above for the same reason.
            const float f = a[r][c];
            for (int k = 0; k < 8; ++k) a[r][k] -= f * a[c][k];
        }
    }
    // The right half is the inverse of the transpose: transpose it back.
    for (int r = 0; r < 4; ++r)
        for (int k = 0; k < 4; ++k) m[4 * k + r] = a[r][4 + k];
    return true;
}

bool Matrix44::SetInverse(const Matrix44& source) {
    *this = source;
    return Invert();
}

Vector3 Matrix44::TransformPoint(const Vector3& p) const {
    Vector3 r = TransformAffinePoint(p);
    // An affine matrix gives w = 1 and the division changes nothing. With SetPerspective's matrix
    // w is -p.z, so a point at z = -5 is divided by 5.
    const float w = p.x * m[3] + p.y * m[7] + p.z * m[11] + m[15];
    if (w != 0.0f) {
        r.x /= w;
        r.y /= w;
        r.z /= w;
    }
    return r;
}

Vector3 Matrix44::TransformAffinePoint(const Vector3& p) const {
    return Vector3(p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
                   p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14]);
}

Vector3 Matrix44::TransformVector(const Vector3& v) const {
    return Vector3(v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
                   v.x * m[2] + v.y * m[6] + v.z * m[10]);
}

void Matrix44::Set(const Vector3& t, const Quaternion& q) {
    float r[3][3];
    RotationRows(q, r);
    for (int i = 0; i < 3; ++i) SetRow(m, i, Vector3(r[i][0], r[i][1], r[i][2]), 0.0f);
    SetRow(m, 3, t, 1.0f);
}

void Matrix44::Set(const Vector3& t, const Quaternion& q, float s) {
    Set(t, q);
    if (!NearOne(s)) {
        for (int i = 0; i < 3; ++i) ScaleRow(m, i, s);
    }
}

void Matrix44::Set(const Vector3& t, const Quaternion& q, const Vector3& scale) {
    Set(t, q);
    ScaleRows(m, scale);
}

// Shear is added while the rows still have unit length, and scale then multiplies the sheared
// rows. With no rotation, shear.x = 0.5 and scale.y = 3, row 1 goes from (0, 1, 0) to (0.5, 1, 0)
// to (1.5, 3, 0).
void Matrix44::Set(const Vector3& t, const Quaternion& q, const Vector3& scale, const Vector3& shear) {
    Set(t, q);
    const Vector3 r0 = Row(m, 0);
    if (std::fabs(shear.x) >= Math::kEpsilon) SetRow(m, 1, Row(m, 1) + r0 * shear.x, 0.0f);
    if (std::fabs(shear.y) >= Math::kEpsilon) SetRow(m, 2, Row(m, 2) + r0 * shear.y, 0.0f);
    // Uses row 1 as already sheared.
    if (std::fabs(shear.z) >= Math::kEpsilon) SetRow(m, 2, Row(m, 2) + Row(m, 1) * shear.z, 0.0f);
    ScaleRows(m, scale);
}

void Matrix44::Rotate(const Quaternion& q) {
    if (q.IsIdentity()) return;
    float r[3][3];
    RotationRows(q, r);
    // The three rows are copied before writing, since each new row mixes all the old ones. The
    // turn acts on a vector before the transform already held here.
    const Vector3 old[3] = {Row(m, 0), Row(m, 1), Row(m, 2)};
    for (int i = 0; i < 3; ++i) {
        const Vector3 row = old[0] * r[i][0] + old[1] * r[i][1] + old[2] * r[i][2];
        m[4 * i] = row.x;
        m[4 * i + 1] = row.y;
        m[4 * i + 2] = row.z;
    }
}

void Matrix44::SetPerspective(float aspect, float angle, float nearZ, float farZ) {
    const float h = nearZ * std::tan(angle);
    const float w = h * (angle / aspect);
    for (float& e : m) e = 0.0f;
    m[0] = 2.0f * nearZ / (2.0f * w);
    m[5] = 2.0f * nearZ / (2.0f * h);
    // Together with m[14] this maps z = -near to -1 and z = -far to 1 after the division by w. For
    // near 1 and far 3 the elements are -2 and -3: z = -1 gives -1 / 1, and z = -3 gives 3 / 3.
    m[10] = -(nearZ + farZ) / (farZ - nearZ);
    m[11] = -1.0f;
    m[14] = -2.0f * farZ * nearZ / (farZ - nearZ);
}

void Matrix44::SetPerspectiveOffCenter(float aspect, float angle, float nearZ, float farZ, float x0, float y0,
                                       float x1, float y1) {
    const float h = nearZ * std::tan(angle);
    const float w = h * (angle / aspect);
    // The window 0 to 1 gives -w to w and so SetPerspective's matrix. The right half, 0.5 to 1,
    // gives 0 to w, which doubles m[0] and makes m[8] equal 1. The window's edges must differ on
    // both axes, as the code below divides by their distance.
    const float left = -w + 2.0f * w * x0;
    const float right = -w + 2.0f * w * x1;
    const float bottom = -h + 2.0f * h * y0;
    const float top = -h + 2.0f * h * y1;
    for (float& e : m) e = 0.0f;
    m[0] = 2.0f * nearZ / (right - left);
    m[8] = (left + right) / (right - left);
    m[5] = 2.0f * nearZ / (top - bottom);
    m[9] = (bottom + top) / (top - bottom);
    m[10] = -(nearZ + farZ) / (farZ - nearZ);
    m[11] = -1.0f;
    m[14] = -2.0f * farZ * nearZ / (farZ - nearZ);
}

void Matrix44::SetOrthoOffCenter(const Vector2& min, const Vector2& max, float nearZ, float farZ) {
    for (float& e : m) e = 0.0f;
    // For x from 0 to 200, m[0] is 0.01 and m[12] is -1, so 0 lands on -1 and 200 on 1. The test
    // uses the magnitude, so a max below min is accepted and mirrors the axis.
    const float dx = max.x - min.x;
    if (std::fabs(dx) >= Math::kEpsilon) {
        m[0] = 2.0f / dx;
        m[12] = -(max.x + min.x) / dx;
    }
    const float dy = max.y - min.y;
    if (std::fabs(dy) >= Math::kEpsilon) {
        m[5] = 2.0f / dy;
        m[13] = -(max.y + min.y) / dy;
    }
    const float dz = farZ - nearZ;
    if (std::fabs(dz) >= Math::kEpsilon) {
        m[10] = -2.0f / dz;
        m[14] = -(farZ + nearZ) / dz;
    } else {
        m[10] = -0.0f;  // kept negative, as the non-degenerate case has it
    }
    m[15] = 1.0f;
}

// The eye is stored unnegated as the translation, so this places an object at the eye, facing the
// target; it is not the world-to-view matrix. An up vector parallel to the line of sight makes the
// cross product zero and leaves x and y without a direction.
void Matrix44::SetLookAt(const Vector3& eye, const Vector3& target, const Vector3& up) {
    Vector3 forward = target - eye;
    forward.Normalize();
    Vector3 axisX = up.CrossProduct(forward);
    Vector3 axisY = forward.CrossProduct(axisX);  // from the unnormalised x axis
    axisX.Normalize();
    axisY.Normalize();
    SetRow(m, 0, axisX, 0.0f);
    SetRow(m, 1, axisY, 0.0f);
    SetRow(m, 2, forward, 0.0f);
    SetRow(m, 3, eye, 1.0f);
}

void Matrix44::SetUprightBillboard(const Vector3& position, const Vector3& target, const Vector3& up,
                                   const Vector3& scale) {
    // Normalising removes the effect of the distance to the target. up goes into row 1 as given,
    // so it must have unit length for scale to be the true size; z points away from the target,
    // levelled to be perpendicular to up.
    Vector3 axisX = up.CrossProduct(position - target);
    axisX.Normalize();
    SetBillboardRows(m, axisX, up, axisX.CrossProduct(up), position, scale);
}

void Matrix44::SetFacingBillboard(const Vector3& position, const Vector3& target, const Vector3& up,
                                  const Vector3& scale) {
    Vector3 axisZ = position - target;
    axisZ.Normalize();
    // Rows 0 and 1 have unit length before scaling only if up is a unit vector at right angles to
    // axisZ.
    const Vector3 axisX = up.CrossProduct(axisZ);
    SetBillboardRows(m, axisX, axisZ.CrossProduct(axisX), axisZ, position, scale);
}

void Matrix44::SetObliqueClipping(const Matrix44& matrix, const Plane& plane) {
    Matrix44 inverse = matrix;
    inverse.Invert();  // a singular matrix stays as it is and is used unchanged
    const float in[4] = {plane.a, plane.b, plane.c, plane.d};
    float p[4];
    for (int j = 0; j < 4; ++j) {
        p[j] = 0.0f;
        // Points transform as rows, so the plane transforms as a column multiplied by the inverse;
        // p is then the plane in the space after the matrix.
        for (int k = 0; k < 4; ++k) p[j] += inverse.m[4 * j + k] * in[k];
    }
    const float absZ = std::fabs(p[2]);
    if (absZ > Math::kEpsilon) {
        for (float& e : p) e /= absZ;
    }
    // Subtracting 1 from the last coefficient makes the new z equal -w on the plane when p[2] is
    // positive, which is the near limit. A carried plane (0, 0, 2, -1) becomes (0, 0, 1, -0.5),
    // then (0, 0, 1, -1.5), and z = 0.5 gives -1.
    p[3] -= 1.0f;
    if (p[2] < 0.0f) {
        for (float& e : p) e = -e;
    }
    SetIdentity();
    m[2] = p[0];
    m[6] = p[1];
    m[10] = p[2];
    m[14] = p[3];
}

bool Matrix44::Decompose(Vector3& t, Quaternion& q, Vector3& scale, Vector3& shear) const {
    if (std::fabs(m[15]) < Math::kEpsilon) return false;
    const float a = 1.0f / m[15];
    t = Vector3(m[12], m[13], m[14]) * a;
    Vector3 r0 = Row(m, 0) * a;
    Vector3 r1 = Row(m, 1) * a;
    Vector3 r2 = Row(m, 2) * a;

    // Gram-Schmidt: each row loses its part along the earlier axes before its length is taken, so
    // the order of these steps matters. Rows (2, 0, 0) and (1.5, 3, 0) give scale.x = 2, a raw
    // shear of 1.5 and scale.y = 3; the later division by scale.y turns 1.5 into 0.5.
    scale.x = r0.Length();
    r0.Normalize();
    shear.x = r0.DotProduct(r1);
    r1 -= r0 * shear.x;
    scale.y = r1.Length();
    r1.Normalize();
    shear.y = r0.DotProduct(r2);
    r2 -= r0 * shear.y;
    shear.z = r1.DotProduct(r2);
    r2 -= r1 * shear.z;
    scale.z = r2.Length();
    r2.Normalize();
    // A flat axis has no shear to give back: dividing by its zero scale would give infinities.
    shear.x = scale.y != 0.0f ? shear.x / scale.y : 0.0f;
    shear.y = scale.z != 0.0f ? shear.y / scale.z : 0.0f;
    shear.z = scale.z != 0.0f ? shear.z / scale.z : 0.0f;

    // A quaternion cannot hold a mirroring, so it moves into the scale. Negating axes and scale
    // together keeps their products, but a mirror on x alone, scale (-1, 1, 1), comes back as (-1,
    // -1, -1) with a half turn about x.
    if (r0.DotProduct(r1.CrossProduct(r2)) < 0.0f) {
        scale = -scale;
        r0 = -r0;
        r1 = -r1;
        r2 = -r2;
    }
    q.SetAxes(r0, r1, r2);
    return true;
}

}  // namespace EngineCore
