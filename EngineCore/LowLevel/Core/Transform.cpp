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
    /// Whether every level is listed (otherwise At walks again from the last one listed).
    bool IsWhole() const { return m_listed == m_count; }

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
// the chain while the rotation passes (and the scale while it passes too), one level at a time.
void ConvertUpStepwise(const Transform* t, Vector3& v, bool r, bool s, bool sh) {
    for (;;) {
        t->LocalToParent(v, false, r, s, sh);
        if (!t->HasParent() || !t->parent || !(t->flags & Transform::kInheritRotation)) return;
        s = s && (t->flags & Transform::kInheritScale);
        t = t->parent;
        (void)LongWork::Step();
    }
}

const Transform* ParentOf(const Transform* t) { return t->HasParent() ? t->parent : nullptr; }

// Whether t's matrices were made from its parent p's as they are now: p is clean and was not recomputed since t
// was (stamps come from one counter, so the later recomputation has the larger one).
bool MadeFromParent(const Transform* t, const Transform* p) {
    return !(p->flags & Transform::kDirty) && t->stamp > p->stamp;
}

// Whether t has at least kKeptDepth ancestors: the values derived from a shallower chain are computed afresh.
bool IsDeep(const Transform* t) {
    for (uint32_t n = 0; n < Transform::kKeptDepth; ++n)
        if (!(t = ParentOf(t))) return false;
    return true;
}

// Marks ------------------------------------------------------------------------------------------------------

using MarkOf = Transform::Mark Transform::*;

bool Holds(const Transform* t, MarkOf which) {
    const Transform::Mark& mark = t->*which;
    return mark.held && mark.in == ParentOf(t);
}

// Takes t out of the list of the parent that holds it.
void Unlist(Transform* t, MarkOf which) {
    Transform::Mark& mark = t->*which;
    if (mark.prev) (mark.prev->*which).next = mark.next;
    else if (mark.in) (mark.in->*which).first = mark.next;
    if (mark.next) (mark.next->*which).prev = mark.prev;
    mark.prev = mark.next = mark.in = nullptr;
    mark.held = false;
}

}  // namespace

// A transform's kept values (see Transform.h): what it derives from its chain, each with a bit of have, and
// the maps of its conversions by their keys, the oldest replaced when all are taken.
struct ChainMap {
    float m[9];  // row-major: out.x = m[0] v.x + m[1] v.y + m[2] v.z, ...
    Vector3 t;
    bool identity;
};

struct TransformValues {
    enum : uint32_t { kTranslation = 0x1, kRotation = 0x2, kInverse = 0x4, kScale = 0x8, kStamp = 0x10, kChainScale = 0x20 };
    static constexpr uint32_t kMaps = 4;
    struct KeyedMap {
        uint32_t key;
        ChainMap map;
    };

    uint32_t have = 0;
    Vector3 translation;
    Quaternion rotation;
    Quaternion inverse;
    float scale = 1.0f;
    float chainScale = 1.0f;
    uint64_t stamp = 0;
    KeyedMap maps[kMaps];
    uint32_t mapCount = 0;
    uint32_t nextMap = 0;

    void Clear() {
        have = 0;
        mapCount = nextMap = 0;
    }
};

// The operations on the marks and the kept values (a friend of Transform).
struct TransformKeeping {
    // Holds the mark on t and on each ancestor that lacks it, up to one that holds it: each is listed in its
    // parent's list. Who holds a transform's mark vouches that it is true of the transform's chain.
    static void Hold(const Transform* from, MarkOf which) {
        for (Transform* t = const_cast<Transform*>(from); t && !Holds(t, which);) {
            Transform::Mark& mark = t->*which;
            // Held under a parent it no longer has: its chain changed without a mark.
            if (mark.held) Drop(t, which, true);
            Transform* p = const_cast<Transform*>(ParentOf(t));
            mark.held = true;
            mark.in = p;
            mark.prev = nullptr;
            mark.next = nullptr;
            if (p) {
                Transform::Mark& list = p->*which;
                mark.next = list.first;
                if (list.first) (list.first->*which).prev = t;
                list.first = t;
            }
            t = p;
        }
    }

    // Ends the mark on every descendant of t that holds it, and on t itself when self: one pass over them.
    static void Drop(Transform* t, MarkOf which, bool self) {
        Transform::Mark& mark = t->*which;
        Transform* work = mark.first;
        mark.first = nullptr;
        if (self) {
            if (mark.held) Unlist(t, which);
            Forget(t, which);
        }
        while (work) {
            Transform* c = work;
            Transform::Mark& m = c->*which;
            work = m.next;
            Transform* children = m.first;
            m = Transform::Mark();
            Forget(c, which);
            while (children) {
                Transform* n = (children->*which).next;
                (children->*which).next = work;
                work = children;
                children = n;
            }
        }
    }

    static void Forget(const Transform* t, MarkOf which) {
        if (which == &Transform::m_kept && t->m_values) t->m_values->Clear();
    }

    // The values kept on t when its mark holds, or null.
    static TransformValues* Kept(const Transform* t) {
        return t->m_values && Holds(t, &Transform::m_kept) ? t->m_values : nullptr;
    }

    // The values of t to keep a new one in (its mark held), or null without memory for them.
    static TransformValues* ToKeep(const Transform* t) {
        if (!t->m_values) {
            TransformValues* values = nullptr;
            if (!Memory::Alloc(values, true, __FILE__, __LINE__, MemoryTag::None)) return nullptr;
            t->m_values = values;
        }
        if (!Holds(t, &Transform::m_kept)) {
            t->m_values->Clear();
            Hold(t, &Transform::m_kept);
        }
        return t->m_values;
    }

    static void Release(const Transform* t) {
        if (t->m_values) Memory::Free(t->m_values, true);
        t->m_values = nullptr;
    }
};

namespace {

// Maps ---------------------------------------------------------------------------------------------------------

ChainMap IdentityMap() {
    ChainMap map;
    for (int i = 0; i < 9; ++i) map.m[i] = (i % 4 == 0) ? 1.0f : 0.0f;
    map.t = Vector3();
    map.identity = true;
    return map;
}

Vector3 Apply(const ChainMap& map, const Vector3& v) {
    const float* m = map.m;
    return Vector3(m[0] * v.x + m[1] * v.y + m[2] * v.z + map.t.x, m[3] * v.x + m[4] * v.y + m[5] * v.z + map.t.y,
                   m[6] * v.x + m[7] * v.y + m[8] * v.z + map.t.z);
}

// outer after inner.
ChainMap Compose(const ChainMap& outer, const ChainMap& inner) {
    if (inner.identity) return outer;
    if (outer.identity) return inner;
    ChainMap map;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            map.m[3 * r + c] = outer.m[3 * r] * inner.m[c] + outer.m[3 * r + 1] * inner.m[3 + c] +
                               outer.m[3 * r + 2] * inner.m[6 + c];
    const float* m = outer.m;
    const Vector3& t = inner.t;
    map.t = Vector3(m[0] * t.x + m[1] * t.y + m[2] * t.z, m[3] * t.x + m[4] * t.y + m[5] * t.z,
                    m[6] * t.x + m[7] * t.y + m[8] * t.z) +
            outer.t;
    map.identity = false;
    return map;
}

// The map whose columns are what the linear conversion f makes of the unit axes.
template <typename F> ChainMap LinearMapOf(F f) {
    ChainMap map = IdentityMap();
    map.identity = true;
    for (int c = 0; c < 3; ++c) {
        Vector3 v = UnitAxis(c);
        f(v);
        if (!(v == UnitAxis(c))) map.identity = false;
        map.m[c] = v.x;
        map.m[3 + c] = v.y;
        map.m[6 + c] = v.z;
    }
    return map;
}

// The keys of the kept maps: a conversion up (ConvertUp's switches) or down (GlobalToLocal's).
constexpr uint32_t kUpRotation = 0x1, kUpScale = 0x2, kUpShear = 0x4;
constexpr uint32_t kDownTranslation = 0x8 | 0x1, kDownScale = 0x8 | 0x2, kDownRotation = 0x8 | 0x4, kDown = 0x8;

uint32_t UpKey(bool r, bool s, bool sh) { return (r ? kUpRotation : 0u) | (s ? kUpScale : 0u) | (sh ? kUpShear : 0u); }

bool FindMap(const Transform* t, uint32_t key, ChainMap& out) {
    const TransformValues* values = TransformKeeping::Kept(t);
    for (uint32_t i = 0; values && i < values->mapCount; ++i) {
        if (values->maps[i].key != key) continue;
        out = values->maps[i].map;
        return true;
    }
    return false;
}

void KeepMap(const Transform* t, uint32_t key, const ChainMap& map) {
    TransformValues* values = TransformKeeping::ToKeep(t);
    if (!values) return;
    uint32_t slot = values->mapCount;
    if (slot < TransformValues::kMaps) {
        ++values->mapCount;
    } else {
        slot = values->nextMap;
        values->nextMap = (slot + 1) % TransformValues::kMaps;
    }
    values->maps[slot] = {key, map};
}

// The kept values of one kind: Find and Keep for the bit of a kept field.
template <uint32_t Bit, typename T, T TransformValues::*Field> struct KeptField {
    static bool Find(const Transform* t, uint32_t, T& out) {
        const TransformValues* values = TransformKeeping::Kept(t);
        if (!values || !(values->have & Bit)) return false;
        out = values->*Field;
        return true;
    }
    static void Keep(const Transform* t, uint32_t, const T& value) {
        if (TransformValues* values = TransformKeeping::ToKeep(t)) {
            values->*Field = value;
            values->have |= Bit;
        }
    }
};

struct KeptMap {
    static bool Find(const Transform* t, uint32_t key, ChainMap& out) { return FindMap(t, key, out); }
    static void Keep(const Transform* t, uint32_t key, const ChainMap& map) { KeepMap(t, key, map); }
};

// What a transform derives from its chain, made from what its parent derives (Q): Next names the parent level
// a value is made from (false when it is made from the transform alone), Combine makes it from the parent's
// (null when none), Base computes it afresh for a transform that keeps nothing. The chain is listed up to a
// level whose value is kept or that keeps nothing, and the values are made from there down, each kept.
template <typename Q> bool UpFor(TransformChainLevel& level) {
    typename Q::Value kept;
    if (Q::Find(level.transform, level.carried, kept) || !IsDeep(level.transform)) return false;
    return Q::Next(level.transform, level.carried, level);
}

template <typename Q> typename Q::Value Derive(const Transform* t, uint32_t key) {
    typename Q::Value value;
    if (Q::Find(t, key, value)) return value;
    const TransformChain chain({t, key}, &UpFor<Q>);
    // A level past those listed is found again by walking on, which what is kept meanwhile would change.
    const bool keep = chain.IsWhole();
    const uint32_t count = chain.GetCount();
    const TransformChainLevel top = chain.At(count - 1);
    if (!Q::Find(top.transform, top.carried, value)) {
        if (!IsDeep(top.transform)) {
            value = Q::Base(top.transform, top.carried);
        } else {
            value = Q::Combine(top.transform, top.carried, nullptr);
            if (keep) Q::Keep(top.transform, top.carried, value);
        }
    }
    for (uint32_t i = count - 1; i-- > 0;) {
        const TransformChainLevel level = chain.At(i);
        value = Q::Combine(level.transform, level.carried, &value);
        if (keep) Q::Keep(level.transform, level.carried, value);
    }
    return value;
}

}  // namespace

namespace {

// The global translation by the definitions, step by step: the chain walked down from its farthest transform,
// each one's translation taken from its parent's.
void StepwiseTranslation(const Transform* t, Vector3& out) {
    const TransformChain chain({t, 0}, TransformChain::Up);
    Transform::Descent above, here;
    for (uint32_t i = chain.GetCount(); i-- > 0;) {
        chain.At(i).transform->Descend(i + 1 < chain.GetCount() ? &above : nullptr, here);
        above = here;
    }
    out = here.translation;
}

// The global translation of a transform that keeps its values, from its parent's (null: asked of the parent
// when needed); plainAbove: the conversions from the grandparent up are known to change nothing.
Vector3 DeepTranslation(const Transform* t, const Vector3* parentTranslation, bool plainAbove);

// The kinds of kept values (see Derive).
struct UpMaps : KeptMap {
    using Value = ChainMap;
    static bool Next(const Transform* t, uint32_t key, TransformChainLevel& up) {
        const Transform* p = ParentOf(t);
        if (!p || !(t->flags & Transform::kInheritRotation)) return false;
        up = {p, (t->flags & Transform::kInheritScale) ? key : (key & ~kUpScale)};
        return true;
    }
    static ChainMap Base(const Transform* t, uint32_t key) {
        return LinearMapOf([t, key](Vector3& v) {
            ConvertUpStepwise(t, v, key & kUpRotation, key & kUpScale, key & kUpShear);
        });
    }
    static ChainMap Combine(const Transform* t, uint32_t key, const ChainMap* above) {
        const ChainMap local = LinearMapOf([t, key](Vector3& v) {
            t->LocalToParent(v, false, key & kUpRotation, key & kUpScale, key & kUpShear);
        });
        return above ? Compose(*above, local) : local;
    }
};

struct Translations : KeptField<TransformValues::kTranslation, Vector3, &TransformValues::translation> {
    using Value = Vector3;
    static bool Next(const Transform* t, uint32_t, TransformChainLevel& up) {
        const Transform* p = ParentOf(t);
        if (!p || !(t->flags & Transform::kInheritTranslation) || !ParentOf(p) ||
            !(p->flags & Transform::kInheritTranslation))
            return false;
        up = {p, 0};
        return true;
    }
    static Vector3 Base(const Transform* t, uint32_t) {
        Vector3 out;
        StepwiseTranslation(t, out);
        return out;
    }
    static Vector3 Combine(const Transform* t, uint32_t, const Vector3* above) { return DeepTranslation(t, above, false); }
};

struct Rotations : KeptField<TransformValues::kRotation, Quaternion, &TransformValues::rotation> {
    using Value = Quaternion;
    static bool Next(const Transform* t, uint32_t, TransformChainLevel& up) {
        const Transform* p = ParentOf(t);
        if (!p || !(t->flags & Transform::kInheritRotation)) return false;
        up = {p, 0};
        return true;
    }
    static Quaternion Base(const Transform* t, uint32_t) {
        Quaternion q;
        for (const Transform* c = t; c; c = (c->flags & Transform::kInheritRotation) ? ParentOf(c) : nullptr)
            if (c->flags & Transform::kHasRotation) q *= c->rotation;
        return q;
    }
    static Quaternion Combine(const Transform* t, uint32_t, const Quaternion* above) {
        const bool own = (t->flags & Transform::kHasRotation) != 0;
        if (!above) return own ? t->rotation : Quaternion();
        return own ? t->rotation * *above : *above;
    }
};

struct Inverses : KeptField<TransformValues::kInverse, Quaternion, &TransformValues::inverse> {
    using Value = Quaternion;
    static bool Next(const Transform* t, uint32_t key, TransformChainLevel& up) { return Rotations::Next(t, key, up); }
    static Quaternion Base(const Transform* t, uint32_t) {
        const TransformChain chain({t, 0}, TransformChain::UpWhileRotationPasses);
        Quaternion q;
        for (uint32_t i = chain.GetCount(); i-- > 0;) {
            const Transform* c = chain.At(i).transform;
            if (c->flags & Transform::kHasRotation) q *= c->rotation.GetInverse();
        }
        return q;
    }
    static Quaternion Combine(const Transform* t, uint32_t, const Quaternion* above) {
        const bool own = (t->flags & Transform::kHasRotation) != 0;
        if (!above) return own ? t->rotation.GetInverse() : Quaternion();
        return own ? *above * t->rotation.GetInverse() : *above;
    }
};

float MeanScale(const Transform* t) { return (t->scale.x + t->scale.y + t->scale.z) / 3.0f; }

struct Scales : KeptField<TransformValues::kScale, float, &TransformValues::scale> {
    using Value = float;
    static bool Next(const Transform* t, uint32_t, TransformChainLevel& up) {
        const Transform* p = ParentOf(t);
        if (!p || !(t->flags & Transform::kInheritScale)) return false;
        up = {p, 0};
        return true;
    }
    static float Base(const Transform* t, uint32_t) {
        float s = MeanScale(t);
        for (const Transform* c = t; ParentOf(c) && (c->flags & Transform::kInheritScale);) {
            c = c->parent;
            s *= MeanScale(c);
        }
        return s;
    }
    static float Combine(const Transform* t, uint32_t, const float* above) {
        return above ? MeanScale(t) * *above : MeanScale(t);
    }
};

struct ChainScales : KeptField<TransformValues::kChainScale, float, &TransformValues::chainScale> {
    using Value = float;
    static bool Next(const Transform* t, uint32_t, TransformChainLevel& up) {
        const Transform* p = ParentOf(t);
        if (!p) return false;
        up = {p, 0};
        return true;
    }
    static float Base(const Transform* t, uint32_t) {
        float s = 1.0f;
        for (const Transform* c = t; c; c = ParentOf(c)) s *= MeanScale(c);
        return s;
    }
    static float Combine(const Transform* t, uint32_t, const float* above) {
        return above ? MeanScale(t) * *above : MeanScale(t);
    }
};

struct Stamps : KeptField<TransformValues::kStamp, uint64_t, &TransformValues::stamp> {
    using Value = uint64_t;
    static bool Next(const Transform* t, uint32_t, TransformChainLevel& up) {
        const Transform* p = ParentOf(t);
        if ((t->flags & Transform::kDirty) || !p) return false;
        up = {p, 0};
        return true;
    }
    static uint64_t Base(const Transform* t, uint32_t) {
        uint64_t newest = 0;
        for (const Transform* c = t; c; c = ParentOf(c)) {
            if (c->flags & Transform::kDirty) return 0;
            if (c->stamp > newest) newest = c->stamp;
        }
        return newest;
    }
    static uint64_t Combine(const Transform* t, uint32_t, const uint64_t* above) {
        if (t->flags & Transform::kDirty) return 0;
        if (!above) return t->stamp;
        if (*above == 0) return 0;
        return *above > t->stamp ? *above : t->stamp;
    }
};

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

// Whether a level of GlobalToLocal takes its global translation off first and its translation back last.
bool Carries(const Transform* t, bool translation) {
    return translation && !(t->flags & Transform::kInheritScale) && (t->flags & Transform::kInheritTranslation) &&
           ParentOf(t);
}

// GlobalToLocal by the definitions, step by step: each level takes off its global translation (when it does
// not pass the scale) before its parent's conversion, and applies its own ParentToLocal after it: the chain is
// listed going up, then walked down.
void StepwiseGlobalToLocal(const Transform* from, Vector3& v, bool t, bool r, bool s) {
    const TransformChain chain({from, (t ? kSwitchTranslation : 0u) | (s ? kSwitchScale : 0u)}, UpForGlobalToLocal);
    const uint32_t count = chain.GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        const TransformChainLevel level = chain.At(i);
        if (!Carries(level.transform, level.carried & kSwitchTranslation)) continue;
        Vector3 global;
        level.transform->ComputeGlobalTranslation(global);
        v -= global;
    }
    for (uint32_t i = count; i-- > 0;) {
        const TransformChainLevel level = chain.At(i);
        if (Carries(level.transform, level.carried & kSwitchTranslation)) v += level.transform->translation;
        level.transform->ParentToLocal(v, (level.carried & kSwitchTranslation) != 0, r,
                                       (level.carried & kSwitchScale) != 0);
    }
}

uint32_t DownKey(bool t, bool r, bool s) {
    return kDown | (t ? kDownTranslation : 0u) | (s ? kDownScale : 0u) | (r ? kDownRotation : 0u);
}

struct DownMaps : KeptMap {
    using Value = ChainMap;
    static bool Next(const Transform* t, uint32_t key, TransformChainLevel& up) {
        TransformChainLevel level{t, key};
        if (!UpForGlobalToLocal(level)) return false;
        // The switches that UpForGlobalToLocal turned off are off above; the rotation's stays.
        up = {level.transform, level.carried == 0 ? (key & kDownRotation) | kDown : key};
        return true;
    }
    static ChainMap Base(const Transform* t, uint32_t key) {
        const bool r = (key & kDownRotation & ~kDown) != 0, s = (key & kDownScale & ~kDown) != 0;
        ChainMap map = LinearMapOf([t, r, s](Vector3& v) { StepwiseGlobalToLocal(t, v, false, r, s); });
        Vector3 origin;
        StepwiseGlobalToLocal(t, origin, (key & kDownTranslation & ~kDown) != 0, r, s);
        map.t = origin;
        map.identity = map.identity && origin.IsZero();
        return map;
    }
    static ChainMap Combine(const Transform* t, uint32_t key, const ChainMap* above) {
        const bool translation = (key & kDownTranslation & ~kDown) != 0;
        const bool r = (key & kDownRotation & ~kDown) != 0, s = (key & kDownScale & ~kDown) != 0;
        ChainMap inner = above ? *above : IdentityMap();
        if (Carries(t, translation)) {
            // v - global through the levels above, then the translation back.
            Vector3 global;
            t->ComputeGlobalTranslation(global);
            ChainMap linear = inner;
            linear.t = Vector3();
            inner.t = inner.t - Apply(linear, global) + t->translation;
            inner.identity = false;
        }
        ChainMap own = LinearMapOf([t, r, s](Vector3& v) { t->ParentToLocal(v, false, r, s); });
        if (translation && (t->flags & Transform::kHasTranslation)) {
            own.t = -Apply(own, t->translation);
            own.identity = false;
        }
        return Compose(own, inner);
    }
};

// ConvertUpStepwise, or for a transform that keeps its values, its kept map.
void ConvertUp(const Transform* t, Vector3& v, bool r, bool s, bool sh) {
    if (!IsDeep(t)) {
        ConvertUpStepwise(t, v, r, s, sh);
        return;
    }
    const ChainMap map = Derive<UpMaps>(t, UpKey(r, s, sh));
    if (!map.identity) v = Apply(map, v);
}

Vector3 DeepTranslation(const Transform* t, const Vector3* parentTranslation, bool plainAbove) {
    const Transform* p = ParentOf(t);
    if (!p || !(t->flags & Transform::kInheritTranslation)) return t->translation;
    // The parent's LocalToGlobal with translation on, rotation and scale as the through bits say, shear on.
    Vector3 v = t->translation;
    const bool r = (t->flags & Transform::kTranslationThroughRotation) != 0;
    const bool s = (t->flags & Transform::kTranslationThroughScale) != 0;
    p->LocalToParent(v, true, r, s, true);
    const Transform* g = ParentOf(p);
    if (!g) return v;
    const bool carry = (p->flags & Transform::kInheritTranslation) != 0;
    if (carry) v -= p->translation;
    if ((p->flags & Transform::kInheritRotation) && !plainAbove) {
        const ChainMap map = Derive<UpMaps>(g, UpKey(r, s && (p->flags & Transform::kInheritScale), true));
        if (!map.identity) v = Apply(map, v);
    }
    if (carry) {
        if (parentTranslation) {
            v += *parentTranslation;
        } else {
            Vector3 global;
            p->ComputeGlobalTranslation(global);
            v += global;
        }
    }
    return v;
}

// The walk of ComputeGlobalMatrix: up to the first ancestor whose own chain is known current.
bool UpToClean(TransformChainLevel& level) {
    if (Holds(level.transform, &Transform::m_clean)) return false;
    const Transform* p = ParentOf(level.transform);
    if (!p) return false;
    level.transform = p;
    return true;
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

Transform::~Transform() {
    TransformKeeping::Drop(this, &Transform::m_kept, true);
    TransformKeeping::Drop(this, &Transform::m_clean, true);
    TransformKeeping::Release(this);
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
    // Its children were made from the pose it had.
    MarkDirty();
    return *this;
}

void Transform::CopyPose(const Transform& other) {
    if (this == &other) return;
    translation = other.translation;
    rotation = other.rotation;
    scale = other.scale;
    shear = other.shear;
    flags = (other.flags & ~static_cast<uint32_t>(kHasParent)) | (flags & kHasParent);
    MarkDirty();
}

void Transform::Link(Transform* newParent) {
    TransformKeeping::Drop(this, &Transform::m_kept, true);
    TransformKeeping::Drop(this, &Transform::m_clean, true);
    if (m_countedIn) --m_countedIn->m_children;
    parent = newParent;
    m_countedIn = newParent;
    if (newParent) ++newParent->m_children;
}

void Transform::MarkDirty(uint32_t more) {
    flags |= kDirty | more;
    TransformKeeping::Drop(this, &Transform::m_kept, true);
    // Its own ancestors are as clean as before, unless its parent changed behind the marks.
    TransformKeeping::Drop(this, &Transform::m_clean, !Holds(this, &Transform::m_clean));
}

bool Transform::AncestorsClean() const {
    if (!GetParent() || Holds(this, &Transform::m_clean)) return true;
    // Up to the first link that is not current, or to an ancestor whose own chain was found current.
    for (const Transform* c = this;;) {
        const Transform* a = c->GetParent();
        if (!MadeFromParent(c, a)) return false;
        if (!a->GetParent() || Holds(a, &Transform::m_clean)) break;
        c = a;
        (void)LongWork::Step();
    }
    TransformKeeping::Hold(this, &Transform::m_clean);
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
    return IsDeep(this) ? Derive<Scales>(this, 0) : Scales::Base(this, 0);
}

float Transform::ComputeChainScale() const {
    return IsDeep(this) ? Derive<ChainScales>(this, 0) : ChainScales::Base(this, 0);
}

// The global translation is the parent's LocalToGlobal of the translation, which takes the parent's own
// global translation (see StepwiseTranslation and DeepTranslation).
void Transform::ComputeGlobalTranslation(Vector3& out) const {
    const Transform* p = GetParent();
    if (!p || !Inherits(kInheritTranslation)) {
        out = translation;
        return;
    }
    if (IsDeep(this)) out = Derive<Translations>(this, 0);
    else StepwiseTranslation(this, out);
}

void Transform::Descend(const Descent* parentDescent, Descent& out) const {
    const Transform* p = GetParent();
    out.plainAbove = true;
    if (!p) {
        out.translation = translation;
        return;
    }
    const Transform* g = p->GetParent();
    const bool plain = parentDescent && parentDescent->plainAbove;
    if (IsDeep(this)) {
        out.translation = DeepTranslation(this, parentDescent ? &parentDescent->translation : nullptr, plain);
    } else {
        out.translation = translation;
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
                if (p->Inherits(kInheritRotation) && !plain)
                    ConvertUpStepwise(g, v, r, s && p->Inherits(kInheritScale), true);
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
    }
    out.plainAbove = !(p->flags & kLinearParts) && (!g || !p->Inherits(kInheritRotation) || plain);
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

void Transform::GlobalToLocal(Vector3& v, bool t, bool r, bool s, bool) const {
    if (!IsDeep(this)) {
        StepwiseGlobalToLocal(this, v, t, r, s);
        return;
    }
    const ChainMap map = Derive<DownMaps>(this, DownKey(t, r, s));
    if (!map.identity) v = Apply(map, v);
}

void Transform::GlobalToParent(Vector3& v, bool t, bool r, bool s, bool sh) const {
    if (const Transform* p = GetParent()) p->GlobalToLocal(v, t, r, s, sh);
}

void Transform::LocalToGlobal(Quaternion& q) const {
    if (IsDeep(this)) {
        q *= Derive<Rotations>(this, 0);
        return;
    }
    for (const Transform* c = this; c; c = c->Inherits(kInheritRotation) ? c->GetParent() : nullptr) {
        if (c->flags & kHasRotation) q *= c->rotation;
    }
}

uint64_t Transform::GetChainStamp() const {
    return IsDeep(this) ? Derive<Stamps>(this, 0) : Stamps::Base(this, 0);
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
    if (IsDeep(this)) {
        q *= Derive<Inverses>(this, 0);
        return;
    }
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
    // A loop in the chain would make every walk up the parents endless. A transform that is no one's parent
    // closes none but under itself (a chain made by putting each new transform under the last is not walked).
    for (const Transform* a = newParent; a; a = m_children ? a->GetParent() : nullptr) {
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
    const Transform* p = GetParent();
    if (!p || p->IsUpToDate()) {
        ComputeOwnMatrix(nullptr);
        TransformKeeping::Hold(this, &Transform::m_clean);
        return;
    }
    // From the farthest ancestor down, each one that is dirty or was made from an earlier pose of its parent is
    // recomputed, its parent current by then (and each one below a recomputed one follows). Above an ancestor
    // whose own chain is known current there is none.
    const TransformChain chain({this, 0}, UpToClean);
    for (uint32_t i = chain.GetCount(); i-- > 1;) {
        Transform* t = const_cast<Transform*>(chain.At(i).transform);
        const Transform* above = t->GetParent();
        if ((t->flags & kDirty) || (above && !MadeFromParent(t, above))) t->ComputeOwnMatrix(nullptr);
    }
    ComputeOwnMatrix(nullptr);
    TransformKeeping::Hold(this, &Transform::m_clean);
}

void Transform::ComputeGlobalMatrixBelow(const Descent& descent) {
    ComputeOwnMatrix(&descent.translation);
    TransformKeeping::Hold(this, &Transform::m_clean);
}

void Transform::ComputeOwnMatrix(const Vector3* known) {
    // What this transform and its descendants kept goes with the pose and the stamp changed here; nothing
    // below derives a stamp, so what it derives for itself meanwhile stays good. The descendants' matrices
    // were made from the pose this one had: none of them is current any more.
    TransformKeeping::Drop(this, &Transform::m_kept, true);
    TransformKeeping::Drop(this, &Transform::m_clean, false);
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
