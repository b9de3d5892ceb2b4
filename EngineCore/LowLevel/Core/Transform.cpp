#include "EngineCore/LowLevel/Core/Transform.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Core/Math.h"

namespace EngineCore {

namespace {

Vector3 UnitAxis(int i) { return Vector3(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f); }

float Dot4(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// A scale axis of exactly 0 has nothing to undo: its component becomes 0 rather than an infinity.
float DivideByScale(float v, float s) { return s != 0.0f ? v / s : 0.0f; }

// The stamps of recomputed poses, newest last; 0 is never given.
std::atomic<uint64_t> g_stampCounter{0};

}  // namespace

bool Transform::IsUpToDate() const {
    for (const Transform* t = this; t; t = t->GetParent()) {
        if (t->flags & kDirty) return false;
    }
    return true;
}

Vector3 Transform::GetTranslation(Space space) const {
    switch (space) {
        case kGlobalSpace: {
            Vector3 out;
            ComputeGlobalTranslation(out);
            return out;
        }
        case kParentSpace: return translation;
        default: return Vector3();
    }
}

Quaternion Transform::GetRotation(Space space) const {
    switch (space) {
        case kGlobalSpace: {
            Quaternion out;
            ComputeGlobalRotation(out);
            return out;
        }
        case kParentSpace: return rotation;
        default: return Quaternion();
    }
}

Vector3 Transform::ParentSpaceAxis(int i) const {
    if (!(flags & kHasRotation)) return UnitAxis(i);
    Matrix44 m;
    m.Set(Vector3(), rotation);
    return Vector3(m.m[4 * i], m.m[4 * i + 1], m.m[4 * i + 2]);
}

Vector3 Transform::GetAxis(int i, Space space) const {
    if (space == kGlobalSpace && GetParent()) {
        Vector3 out;
        ComputeGlobalAxis(i, out);
        return out;
    }
    if (space == kGlobalSpace || space == kParentSpace) return ParentSpaceAxis(i);
    return UnitAxis(i);
}

Vector3 Transform::GetXAxis(Space space) const { return GetAxis(0, space); }
Vector3 Transform::GetYAxis(Space space) const { return GetAxis(1, space); }
Vector3 Transform::GetZAxis(Space space) const { return GetAxis(2, space); }

float Transform::ComputeGlobalScale() const {
    float s = (scale.x + scale.y + scale.z) / 3.0f;
    for (const Transform* t = this; t->GetParent() && t->Inherits(kInheritScale);) {
        t = t->parent;
        s *= (t->scale.x + t->scale.y + t->scale.z) / 3.0f;
    }
    return s;
}

void Transform::ComputeGlobalTranslation(Vector3& out) const {
    out = translation;
    const Transform* p = GetParent();
    if (p && Inherits(kInheritTranslation)) {
        p->LocalToGlobal(out, true, Inherits(kTranslationThroughRotation), Inherits(kTranslationThroughScale), true);
    }
}

void Transform::ComputeGlobalRotation(Quaternion& out) const {
    out = rotation;
    const Transform* p = GetParent();
    if (!p || !Inherits(kInheritRotation)) return;
    if (p->flags & kHasRotation) out *= p->rotation;
    const Transform* grandparent = p->GetParent();
    if (grandparent && p->Inherits(kInheritRotation)) grandparent->LocalToGlobal(out);
}

void Transform::ComputeGlobalAxis(int i, Vector3& out) const {
    out = UnitAxis(i);
    LocalToGlobal(out, false, true, false, true);
}

void Transform::ComputeGlobalXAxis(Vector3& out) const { ComputeGlobalAxis(0, out); }
void Transform::ComputeGlobalYAxis(Vector3& out) const { ComputeGlobalAxis(1, out); }
void Transform::ComputeGlobalZAxis(Vector3& out) const { ComputeGlobalAxis(2, out); }

void Transform::LocalToParent(Vector3& v, bool t, bool r, bool s, bool sh) const {
    if (!v.IsZero()) {
        if (s && (flags & kHasScale)) {
            v.x *= scale.x;
            v.y *= scale.y;
            v.z *= scale.z;
        }
        if (sh && (flags & kHasShear)) {
            v.x += shear.x * v.y + shear.y * v.z;
            v.y += shear.z * v.z;
        }
        if (r && (flags & kHasRotation)) v = rotation.GetInverse().TransformVector(v);
    }
    if (t && (flags & kHasTranslation)) v += translation;
}

void Transform::ParentToLocal(Vector3& v, bool t, bool r, bool s) const {
    if (t && (flags & kHasTranslation)) v -= translation;
    if (v.IsZero()) return;
    if (r && (flags & kHasRotation)) v = rotation.TransformVector(v);
    if (s && (flags & kHasScale)) {
        v.x = DivideByScale(v.x, scale.x);
        v.y = DivideByScale(v.y, scale.y);
        v.z = DivideByScale(v.z, scale.z);
    }
}

void Transform::LocalToGlobal(Vector3& v, bool t, bool r, bool s, bool sh) const {
    LocalToParent(v, t, r, s, sh);
    const Transform* p = GetParent();
    if (!p) return;
    const bool carryTranslation = t && Inherits(kInheritTranslation);
    // The local translation is taken off again and replaced below by the global one, which follows the
    // parent according to kTranslationThroughRotation and kTranslationThroughScale.
    if (carryTranslation) v -= translation;
    if (Inherits(kInheritRotation)) p->LocalToGlobal(v, false, r, s && Inherits(kInheritScale), sh);
    if (carryTranslation) {
        Vector3 global;
        ComputeGlobalTranslation(global);
        v += global;
    }
}

void Transform::GlobalToLocal(Vector3& v, bool t, bool r, bool s, bool sh) const {
    const Transform* p = GetParent();
    if (!p) {
        ParentToLocal(v, t, r, s);
        return;
    }
    if (Inherits(kInheritScale)) {
        p->GlobalToLocal(v, t, r, s, sh);
        ParentToLocal(v, t, r, s);
        return;
    }
    const bool carryTranslation = t && Inherits(kInheritTranslation);
    if (carryTranslation) {
        Vector3 global;
        ComputeGlobalTranslation(global);
        v -= global;
    }
    if (Inherits(kInheritRotation)) p->GlobalToLocal(v, false, r, false, true);
    if (carryTranslation) v += translation;
    ParentToLocal(v, t, r, s);
}

void Transform::GlobalToParent(Vector3& v, bool t, bool r, bool s, bool sh) const {
    if (const Transform* p = GetParent()) p->GlobalToLocal(v, t, r, s, sh);
}

void Transform::LocalToGlobal(Quaternion& q) const {
    for (const Transform* c = this; c; c = c->Inherits(kInheritRotation) ? c->GetParent() : nullptr) {
        if (c->flags & kHasRotation) q *= c->rotation;
    }
}

uint64_t Transform::GetChainStamp() const {
    uint64_t newest = 0;
    for (const Transform* t = this; t; t = t->GetParent()) {
        if (t->flags & kDirty) return 0;
        if (t->stamp > newest) newest = t->stamp;
    }
    return newest;
}

void Transform::GetGlobalCorners(const Vector3& min, const Vector3& max, CornerCache& cache) const {
    const uint64_t chain = GetChainStamp();
    if (chain != 0 && cache.stamp == chain && std::memcmp(&cache.min, &min, sizeof(Vector3)) == 0 &&
        std::memcmp(&cache.max, &max, sizeof(Vector3)) == 0)
        return;
    for (int c = 0; c < 8; ++c) {
        Vector3& p = cache.corners[c];
        p = Vector3((c & 1) ? max.x : min.x, (c & 2) ? max.y : min.y, (c & 4) ? max.z : min.z);
        LocalToGlobal(p, true, true, true, true);
    }
    cache.min = min;
    cache.max = max;
    cache.stamp = chain;
}

void Transform::GlobalToLocal(Quaternion& q) const {
    const Transform* p = GetParent();
    if (p && Inherits(kInheritRotation)) p->GlobalToLocal(q);
    if (flags & kHasRotation) q *= rotation.GetInverse();
}

void Transform::RotationIntoParentFrame(Quaternion& q, const Transform& p) const {
    if (!Inherits(kInheritRotation)) return;
    const Transform* grandparent = p.GetParent();
    if (grandparent && p.Inherits(kInheritRotation)) grandparent->GlobalToLocal(q);
    if (p.flags & kHasRotation) q *= p.rotation.GetInverse();
}

void Transform::SetTranslation(const Vector3& v, Space space) {
    if (space == kGlobalSpace) {
        translation = v;
        const Transform* p = GetParent();
        if (p && Inherits(kInheritTranslation)) p->GlobalToLocal(translation, true, true, true, true);
    } else if (space == kParentSpace) {
        translation = v;
    } else {
        Translate(v, kLocalSpace);
    }
    flags |= kDirty | kHasTranslation;
}

void Transform::Translate(const Vector3& v, Space space) {
    Vector3 d = v;
    if (space == kGlobalSpace) {
        if (const Transform* p = GetParent()) {
            p->GlobalToLocal(d, false, Inherits(kTranslationThroughRotation), Inherits(kTranslationThroughScale),
                             true);
        }
    } else if (space != kParentSpace) {
        d = rotation.GetInverse().TransformVector(v);
    }
    translation += d;
    flags |= kDirty | kHasTranslation;
}

void Transform::SetRotation(const Quaternion& q, Space space) {
    if (space == kGlobalSpace) {
        rotation = q;
        if (const Transform* p = GetParent()) RotationIntoParentFrame(rotation, *p);
    } else if (space == kParentSpace) {
        rotation = q;
    } else {
        Rotate(q, kLocalSpace);
    }
    flags |= kDirty | kHasRotation;
}

void Transform::Rotate(const Quaternion& q, Space space) {
    if (space == kGlobalSpace) {
        Quaternion r = q;
        if (const Transform* p = GetParent()) RotationIntoParentFrame(r, *p);
        rotation *= r;
    } else if (space == kParentSpace) {
        rotation *= q;
    } else {
        rotation = q * rotation;
    }
    flags |= kDirty | kHasRotation;
}

void Transform::RotateAround(const Vector3& pivot, const Quaternion& q, Space space) {
    Quaternion effective;
    const Transform* p = GetParent();
    if (space == kParentSpace || (space == kGlobalSpace && !p)) {
        effective = q;
    } else if (space == kGlobalSpace) {
        const Quaternion g = p->GetRotation(kGlobalSpace);
        effective = g.GetInverse() * q * g;
    } else if (space == kLocalSpace) {
        effective = rotation.GetInverse() * q * rotation;
    } else {
        return;
    }
    // The pivot is combined with the parent-space translation as it is, without conversion.
    SetTranslation(pivot + effective.TransformVector(translation - pivot), kParentSpace);
}

void Transform::LookAt(const Vector3& target, const Vector3& up, float factor) {
    const Vector3 position = GetTranslation(kGlobalSpace);
    // A NaN factor is refused like a negative one.
    if (position == target || up.IsZero() || !(factor >= 0.0f)) return;
    Vector3 u = up;
    u.Normalize();
    Vector3 f = target - position;
    f.Normalize();
    Vector3 axisX = f.CrossProduct(u);
    axisX.Normalize();
    Vector3 axisY = axisX.CrossProduct(f);
    axisY.Normalize();
    Quaternion goal;
    goal.SetAxes(axisX, axisY, -f);
    if (factor < 1.0f) {
        // Spherical interpolation from the current global orientation.
        const Quaternion current = GetRotation(kGlobalSpace);
        float d = Dot4(current, goal);
        if (d < 0.0f) {
            goal = Quaternion(-goal.x, -goal.y, -goal.z, -goal.w);
            d = -d;
        }
        float wc = 1.0f - factor;
        float wg = factor;
        if (1.0f - d > Math::kEpsilon) {
            const float theta = std::acos(d);
            const float sinTheta = std::sin(theta);
            wc = std::sin((1.0f - factor) * theta) / sinTheta;
            wg = std::sin(factor * theta) / sinTheta;
        }
        goal = Quaternion(wc * current.x + wg * goal.x, wc * current.y + wg * goal.y, wc * current.z + wg * goal.z,
                          wc * current.w + wg * goal.w);
    }
    SetRotation(goal, kGlobalSpace);
}

void Transform::SetParent(Transform* newParent, bool keepGlobal) {
    if (newParent == parent) return;
    // A loop in the chain would make every walk up the parents endless.
    for (const Transform* a = newParent; a; a = a->GetParent()) {
        if (a == this) return;
    }
    if (keepGlobal) {
        if (!IsUpToDate()) ComputeGlobalMatrix();
        if (GetParent()) globalMatrix.Decompose(translation, rotation, scale, shear);
        if (newParent) {
            newParent->GlobalToLocal(translation, true, true, true, true);
            RotationIntoParentFrame(rotation, *newParent);
            newParent->GlobalToLocal(scale, false, false, true, true);
            newParent->GlobalToLocal(shear, false, false, true, true);
        }
    }
    parent = newParent;
    if (parent) flags |= kHasParent;
    else flags &= ~static_cast<uint32_t>(kHasParent);
    flags |= kDirty;
}

void Transform::ComputeGlobalMatrix() {
    rotation.Normalize();

    flags &= ~static_cast<uint32_t>(kHasTranslation | kHasRotation | kHasScale | kHasShear);
    if (!translation.IsZero()) flags |= kHasTranslation;
    if (!rotation.IsIdentity()) flags |= kHasRotation;
    if (std::fabs(scale.x - 1.0f) >= 0.001f || std::fabs(scale.y - 1.0f) >= 0.001f ||
        std::fabs(scale.z - 1.0f) >= 0.001f) {
        flags |= kHasScale;
    }
    if (!shear.IsZero()) flags |= kHasShear;

    Transform* p = GetParent();
    if (!p) {
        globalMatrix.Set(translation, rotation, scale, shear);
    } else {
        const Transform* grandparent = p->GetParent();
        if ((p->flags & kDirty) || (grandparent && !grandparent->IsUpToDate())) p->ComputeGlobalMatrix();
        if (Inherits(kInheritScale)) {
            Matrix44 local;
            local.Set(translation, rotation, scale, shear);
            globalMatrix = p->globalMatrix * local;
            const uint32_t through = kTranslationThroughRotation | kTranslationThroughScale;
            if ((flags & through) != through) {
                Vector3 global;
                ComputeGlobalTranslation(global);
                globalMatrix.m[12] = global.x;
                globalMatrix.m[13] = global.y;
                globalMatrix.m[14] = global.z;
            }
        } else {
            Vector3 position = translation;
            if (Inherits(kInheritTranslation)) ComputeGlobalTranslation(position);
            Quaternion orientation = rotation;
            if (Inherits(kInheritRotation)) orientation *= p->GetRotation(kGlobalSpace);
            globalMatrix.Set(position, orientation, scale, shear);
        }
    }
    inverseGlobalMatrix.SetInverse(globalMatrix);  // a singular matrix leaves a copy of itself
    flags &= ~static_cast<uint32_t>(kDirty);
    stamp = g_stampCounter.fetch_add(1, std::memory_order_relaxed) + 1;
}

}  // namespace EngineCore
