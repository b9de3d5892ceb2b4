#pragma once
// Conversions between engine values and the physics library's, and the checks that keep values the library
// would stop the process on (NaN, zero sizes and masses, positions beyond its collision grid) away from it.
// Used by the dynamics controller and the scene's dynamics manager only.

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <ode/common.h>

#include <cmath>

namespace EngineCore {
namespace DYNMath {

/// Coordinates the collision space can place (its grid counts cells in 32-bit integers, down to 1/8 unit).
constexpr float kMaxCoordinate = 1.0e8f;

inline bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline bool IsSafePosition(const Vector3& v) {
    return IsFinite(v) && std::fabs(v.x) <= kMaxCoordinate && std::fabs(v.y) <= kMaxCoordinate &&
           std::fabs(v.z) <= kMaxCoordinate;
}

inline bool IsUsableMass(float m) { return std::isfinite(m) && m > 0.0f; }

inline bool IsUsableSize(float s) { return std::isfinite(s) && s > 0.0f; }

/// A box the library accepts, geom and mass: finite edges, none negative (the library stops the process on
/// one), at most one of them 0 (a flat plate).
inline bool IsUsableBox(const Vector3& s) {
    if (!IsFinite(s) || s.x < 0.0f || s.y < 0.0f || s.z < 0.0f) return false;
    return (s.x > 0.0f) + (s.y > 0.0f) + (s.z > 0.0f) >= 2;
}

/// Whether a component differs by 0.000001 or more.
inline bool Differs(const Vector3& a, const Vector3& b) {
    return !(std::fabs(a.x - b.x) < 0.000001f && std::fabs(a.y - b.y) < 0.000001f && std::fabs(a.z - b.z) < 0.000001f);
}

inline bool Differs(const Quaternion& a, const Quaternion& b) {
    return !(std::fabs(a.x - b.x) < 0.000001f && std::fabs(a.y - b.y) < 0.000001f &&
             std::fabs(a.z - b.z) < 0.000001f && std::fabs(a.w - b.w) < 0.000001f);
}

inline Vector3 FromLibrary(const dReal* v) {
    return Vector3(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

/// The library's (w, x, y, z) read back as the engine's (x, y, z, -w).
inline Quaternion FromLibraryRotation(const dReal* q) {
    return Quaternion(static_cast<float>(q[1]), static_cast<float>(q[2]), static_cast<float>(q[3]),
                      static_cast<float>(-q[0]));
}

/// The engine's (x, y, z, w) as the library's (-w, x, y, z), normalised; false for a zero or NaN rotation.
inline bool ToLibraryRotation(const Quaternion& r, dReal out[4]) {
    const double len = std::sqrt(double(r.x) * r.x + double(r.y) * r.y + double(r.z) * r.z + double(r.w) * r.w);
    if (!std::isfinite(len) || len < 1e-6) return false;
    out[0] = -r.w / len;
    out[1] = r.x / len;
    out[2] = r.y / len;
    out[3] = r.z / len;
    return true;
}

/// A direction of the object's space in global space (rotation only).
inline Vector3 GlobalDirection(const Object& object, const Vector3& v) {
    return object.GetTransform().GetRotation(kGlobalSpace).GetInverse().TransformVector(v);
}

/// A point of the object's space in global space (translation and rotation, no scale).
inline Vector3 ObjectPointToGlobal(const Object& object, const Vector3& v) {
    return object.GetTransform().GetTranslation(kGlobalSpace) + GlobalDirection(object, v);
}

/// Spherical interpolation from a to b by factor, without normalising the result.
inline Quaternion Slerp(const Quaternion& a, Quaternion b, float factor) {
    float d = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    if (d < 0.0f) {
        b = Quaternion(-b.x, -b.y, -b.z, -b.w);
        d = -d;
    }
    float wa = 1.0f - factor, wb = factor;
    if (1.0f - d > 0.000001f) {
        const float angle = std::acos(std::fmin(d, 1.0f));
        const float s = std::sin(angle);
        wa = std::sin((1.0f - factor) * angle) / s;
        wb = std::sin(factor * angle) / s;
    }
    return Quaternion(a.x * wa + b.x * wb, a.y * wa + b.y * wb, a.z * wa + b.z * wb, a.w * wa + b.w * wb);
}

}  // namespace DYNMath
}  // namespace EngineCore
