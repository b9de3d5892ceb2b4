#pragma once
// A point or direction in space: three floats, copied freely. Arithmetic is single precision.

namespace EngineCore {

struct Vector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    Vector3() = default;
    /// Builds (x, y, z).
    Vector3(float vx, float vy, float vz) : x(vx), y(vy), z(vz) {}

    Vector3 operator+(const Vector3& o) const { return Vector3(x + o.x, y + o.y, z + o.z); }
    Vector3 operator-(const Vector3& o) const { return Vector3(x - o.x, y - o.y, z - o.z); }
    Vector3 operator-() const { return Vector3(-x, -y, -z); }
    Vector3 operator*(float k) const { return Vector3(x * k, y * k, z * k); }
    Vector3& operator+=(const Vector3& o) { x += o.x; y += o.y; z += o.z; return *this; }
    Vector3& operator-=(const Vector3& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
    Vector3& operator*=(float k) { x *= k; y *= k; z *= k; return *this; }
    /// Exact component-wise equality.
    bool operator==(const Vector3& o) const { return x == o.x && y == o.y && z == o.z; }
    bool operator!=(const Vector3& o) const { return !(*this == o); }

    /// x*x' + y*y' + z*z'.
    float DotProduct(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
    /// this x o (right-handed cross product).
    Vector3 CrossProduct(const Vector3& o) const {
        return Vector3(y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x);
    }
    /// x*x + y*y + z*z.
    float SquaredLength() const { return x * x + y * y + z * z; }
    /// Square root of the squared length (computed in double precision).
    float Length() const;
    /// Scales by 1/sqrt(squared length + 1e-10), so a zero vector stays zero. Returns this vector.
    Vector3& Normalize();
    /// True when all three components are exactly 0.
    bool IsZero() const { return x == 0.0f && y == 0.0f && z == 0.0f; }
};

}  // namespace EngineCore
