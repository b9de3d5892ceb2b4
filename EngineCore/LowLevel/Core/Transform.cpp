#include "EngineCore/LowLevel/Core/Transform.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "EngineCore/LowLevel/Core/ArrayRoom.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Math.h"

namespace EngineCore {

namespace {

Vector3 UnitAxis(int i) { return Vector3(i == 0 ? 1.0f : 0.0f, i == 1 ? 1.0f : 0.0f, i == 2 ? 1.0f : 0.0f); }

float Dot4(const Quaternion& a, const Quaternion& b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }

// A scale axis of exactly 0 has nothing to undo: its component becomes 0 rather than an infinity.
float DivideByScale(float v, float s) { return s != 0.0f ? v / s : 0.0f; }

// The stamps of recomputed poses, newest last; 0 is never given.
std::atomic<uint64_t> g_stampCounter{0};

// The chains' epoch: it moves on whenever a transform with children is marked dirty or linked anew, which
// ends every kept answer that the ancestors are clean. Main thread only, as the transforms are.
uint64_t g_chainEpoch = 1;

constexpr uint32_t kLinearParts = Transform::kHasRotation | Transform::kHasScale | Transform::kHasShear;

}  // namespace

// One level of a walk up a chain: the transform, and what the walk carries to it (switches, for instance).
struct TransformChainLevel {
    const Transform* transform;
    uint32_t carried;
};

// The levels of a walk up a chain, listed for a walk back down from the farthest: next moves a level up one
// (false at the end of the walk). Up to kInline levels are listed on the stack, more on the heap; without
// memory for them, a level past the listed ones is found again by walking on from the last one listed (slow,
// never wrong).
class TransformChain {
public:
    using Next = bool (*)(TransformChainLevel& level);

    TransformChain(const TransformChainLevel& first, Next next) : m_next(next) {
        TransformChainLevel level = first;
        for (;;) {
            if (m_count < kInline) {
                m_inline[m_count] = level;
                m_listed = m_count + 1;
            } else if (m_listed == m_count) {
                (void)ReserveAhead(m_more);
                if (m_more.Add(level) != Array<TransformChainLevel>::kInvalidIndex) ++m_listed;
            }
            ++m_count;
            if (!next(level)) break;
            (void)LongWork::Step();
        }
    }

    uint32_t GetCount() const { return m_count; }

    TransformChainLevel At(uint32_t i) const {
        if (i < kInline) return m_inline[i];
        if (i < m_listed) return m_more[i - kInline];
        TransformChainLevel level = At(m_listed - 1);
        for (uint32_t k = m_listed - 1; k < i; ++k) m_next(level);
        return level;
    }

    // The walks of this file.
    static bool Up(TransformChainLevel& level) {
        const Transform* parent = level.transform->GetParent();
        if (!parent) return false;
        level.transform = parent;
        return true;
    }
    static bool UpWhileRotationPasses(TransformChainLevel& level) {
        const Transform* parent = level.transform->GetParent();
        if (!parent || !level.transform->Inherits(Transform::kInheritRotation)) return false;
        level.transform = parent;
        return true;
    }

private:
    static constexpr uint32_t kInline = 32;

    Next m_next;
    TransformChainLevel m_inline[kInline];
    Array<TransformChainLevel> m_more;
    uint32_t m_count = 0;
    // Levels listed (on the stack and on the heap), from the first.
    uint32_t m_listed = 0;
};

namespace {

// LocalToGlobal with translation off, from t up: each transform's own conversion to its parent's space, up
// the chain while the rotation passes (and the scale while it passes too).
void ConvertUp(const Transform* t, Vector3& v, bool r, bool s, bool sh) {
    for (;;) {
        t->LocalToParent(v, false, r, s, sh);
        if (!t->HasParent() || !t->parent || !(t->flags & Transform::kInheritRotation)) return;
        s = s && (t->flags & Transform::kInheritScale);
        t = t->parent;
        (void)LongWork::Step();
    }
}

}  // namespace

Transform::Transform(const Transform& other)
    : flags(other.flags),
      translation(other.translation),
      rotation(other.rotation),
      scale(other.scale),
      shear(other.shear),
      globalMatrix(other.globalMatrix),
      inverseGlobalMatrix(other.inverseGlobalMatrix),
      stamp(other.stamp) {
    Link(other.parent);
}

Transform& Transform::operator=(const Transform& other) {
    if (this == &other) return *this;
    flags = other.flags;
    translation = other.translation;
    rotation = other.rotation;
    scale = other.scale;
    shear = other.shear;
    globalMatrix = other.globalMatrix;
    inverseGlobalMatrix = other.inverseGlobalMatrix;
    stamp = other.stamp;
    Link(other.parent);
    if (m_children) ++g_chainEpoch;
    return *this;
}

void Transform::Link(Transform* newParent) {
    if (m_countedIn) --m_countedIn->m_children;
    parent = newParent;
    m_countedIn = newParent;
    if (newParent) ++newParent->m_children;
    m_cleanEpoch = 0;
}

void Transform::MarkDirty(uint32_t more) {
    flags |= kDirty | more;
    if (m_children) ++g_chainEpoch;
}

bool Transform::KeptClean() const { return m_cleanEpoch == g_chainEpoch && m_cleanParent == GetParent(); }

void Transform::KeepClean() const {
    m_cleanEpoch = g_chainEpoch;
    m_cleanParent = GetParent();
}

bool Transform::AncestorsClean() const {
    const Transform* p = GetParent();
    if (!p || KeptClean()) return true;
    // Up to the first ancestor that is dirty (not clean), or whose own ancestors were found clean.
    const Transform* a = p;
    for (;; a = a->GetParent()) {
        if (a->flags & kDirty) return false;
        if (!a->GetParent() || a->KeptClean()) break;
        (void)LongWork::Step();
    }
    for (const Transform* t = this; t != a; t = t->GetParent()) t->KeepClean();
    return true;
}

bool Transform::IsUpToDate() const { return !(flags & kDirty) && AncestorsClean(); }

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

// The global translation is the parent's LocalToGlobal of the translation, which takes the parent's own
// global translation: the chain is walked down from its farthest transform, each one's translation taken
// from its parent's.
void Transform::ComputeGlobalTranslation(Vector3& out) const {
    const Transform* p = GetParent();
    if (!p || !Inherits(kInheritTranslation)) {
        out = translation;
        return;
    }
    const TransformChain chain({this, 0}, TransformChain::Up);
    Descent above, here;
    for (uint32_t i = chain.GetCount(); i-- > 0;) {
        chain.At(i).transform->Descend(i + 1 < chain.GetCount() ? &above : nullptr, here);
        above = here;
    }
    out = here.translation;
}

void Transform::Descend(const Descent* parentDescent, Descent& out) const {
    const Transform* p = GetParent();
    out.translation = translation;
    out.plainAbove = true;
    if (!p) return;
    const Transform* g = p->GetParent();
    if (Inherits(kInheritTranslation)) {
        // The parent's LocalToGlobal with translation on, rotation and scale as the through bits say, shear on.
        Vector3& v = out.translation;
        const bool r = Inherits(kTranslationThroughRotation);
        const bool s = Inherits(kTranslationThroughScale);
        p->LocalToParent(v, true, r, s, true);
        if (g) {
            const bool carry = p->Inherits(kInheritTranslation);
            if (carry) v -= p->translation;
            // Conversions that change nothing are not walked.
            if (p->Inherits(kInheritRotation) && !(parentDescent && parentDescent->plainAbove))
                ConvertUp(g, v, r, s && p->Inherits(kInheritScale), true);
            if (carry) {
                if (parentDescent) {
                    v += parentDescent->translation;
                } else {
                    Vector3 global;
                    p->ComputeGlobalTranslation(global);
                    v += global;
                }
            }
        }
    }
    out.plainAbove = !(p->flags & kLinearParts) &&
                     (!g || !p->Inherits(kInheritRotation) || (parentDescent && parentDescent->plainAbove));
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
    // parent according to kTranslationThroughRotation and kTranslationThroughScale. Above, translation is off.
    if (carryTranslation) v -= translation;
    if (Inherits(kInheritRotation)) ConvertUp(p, v, r, s && Inherits(kInheritScale), sh);
    if (carryTranslation) {
        Vector3 global;
        ComputeGlobalTranslation(global);
        v += global;
    }
}

namespace {

// The switches a level of GlobalToLocal takes its vector with.
constexpr uint32_t kSwitchTranslation = 0x1;
constexpr uint32_t kSwitchScale = 0x2;

// GlobalToLocal goes to the parent with the same switches when the scale passes; otherwise, while the
// rotation passes, with translation and scale off; else it ends here.
bool UpForGlobalToLocal(TransformChainLevel& level) {
    const Transform* t = level.transform;
    if (!t->HasParent() || !t->parent) return false;
    if (!(t->flags & Transform::kInheritScale)) {
        if (!(t->flags & Transform::kInheritRotation)) return false;
        level.carried = 0;
    }
    level.transform = t->parent;
    return true;
}

}  // namespace

// Each level takes off its global translation (when it does not pass the scale) before its parent's
// conversion, and applies its own ParentToLocal after it: the chain is listed going up, then walked down.
void Transform::GlobalToLocal(Vector3& v, bool t, bool r, bool s, bool) const {
    const TransformChain chain({this, (t ? kSwitchTranslation : 0u) | (s ? kSwitchScale : 0u)}, UpForGlobalToLocal);
    const uint32_t count = chain.GetCount();
    auto carries = [](const TransformChainLevel& level) {
        return (level.carried & kSwitchTranslation) && !(level.transform->flags & kInheritScale) &&
               (level.transform->flags & kInheritTranslation) && level.transform->GetParent();
    };
    for (uint32_t i = 0; i < count; ++i) {
        const TransformChainLevel level = chain.At(i);
        if (!carries(level)) continue;
        Vector3 global;
        level.transform->ComputeGlobalTranslation(global);
        v -= global;
    }
    for (uint32_t i = count; i-- > 0;) {
        const TransformChainLevel level = chain.At(i);
        if (carries(level)) v += level.transform->translation;
        level.transform->ParentToLocal(v, (level.carried & kSwitchTranslation) != 0, r,
                                       (level.carried & kSwitchScale) != 0);
    }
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
    const TransformChain chain({this, 0}, TransformChain::UpWhileRotationPasses);
    for (uint32_t i = chain.GetCount(); i-- > 0;) {
        const Transform* t = chain.At(i).transform;
        if (t->flags & kHasRotation) q *= t->rotation.GetInverse();
    }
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
    MarkDirty(kHasTranslation);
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
    MarkDirty(kHasTranslation);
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
    MarkDirty(kHasRotation);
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
    MarkDirty(kHasRotation);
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
    Link(newParent);
    if (parent) flags |= kHasParent;
    else flags &= ~static_cast<uint32_t>(kHasParent);
    MarkDirty();
}

void Transform::ComputeGlobalMatrix() {
    if (AncestorsClean()) {
        ComputeOwnMatrix(nullptr);
        KeepClean();
        return;
    }
    // From the farthest dirty ancestor down: each one's parent is current when it is recomputed.
    const TransformChain chain({this, 0}, TransformChain::Up);
    uint32_t top = 0;
    for (uint32_t i = 1; i < chain.GetCount(); ++i)
        if (chain.At(i).transform->flags & kDirty) top = i;
    for (uint32_t i = top + 1; i-- > 0;) {
        Transform* t = const_cast<Transform*>(chain.At(i).transform);
        t->ComputeOwnMatrix(nullptr);
        t->KeepClean();
    }
}

void Transform::ComputeGlobalMatrixBelow(const Descent& descent) {
    ComputeOwnMatrix(&descent.translation);
    KeepClean();
}

void Transform::ComputeOwnMatrix(const Vector3* known) {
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
    auto globalTranslation = [this, known](Vector3& out) {
        if (known) out = *known;
        else ComputeGlobalTranslation(out);
    };
    if (!p) {
        globalMatrix.Set(translation, rotation, scale, shear);
    } else {
        if (Inherits(kInheritScale)) {
            Matrix44 local;
            local.Set(translation, rotation, scale, shear);
            globalMatrix = p->globalMatrix * local;
            const uint32_t through = kTranslationThroughRotation | kTranslationThroughScale;
            if ((flags & through) != through) {
                Vector3 global;
                globalTranslation(global);
                globalMatrix.m[12] = global.x;
                globalMatrix.m[13] = global.y;
                globalMatrix.m[14] = global.z;
            }
        } else {
            Vector3 position = translation;
            if (Inherits(kInheritTranslation)) globalTranslation(position);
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
