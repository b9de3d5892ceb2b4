#pragma once
// Places a scene object relative to an optional parent transform: translation, rotation, per-axis scale
// and shear, switches saying which of the parent's components reach the child, and a cached global matrix
// with its inverse. Every scene object embeds one. The parent is borrowed: whoever destroys a parent first
// detaches or reparents its children. Children are not told when a parent changes; IsUpToDate sees the
// dirty parent, or a parent recomputed after them, and the owner calls ComputeGlobalMatrix.
//
// The matrices are current when they are what the locals of the chain compose to now: the transform is clean,
// its parent is current and was last recomputed before it was (its stamp is older). So a parent recomputed
// by whatever path (a refresh, a detach that recomputes it at once, a conversion that needs its matrices)
// leaves every descendant out of date until it is recomputed in turn, without a walk of them.
//
// Conventions: the rotation q turns a vector v into q* v q (GetInverse(q).TransformVector(v), the row vector
// v times Matrix44::Set's 3 x 3 part of q), the opposite direction to Quaternion::TransformVector; the
// global orientation is local * parent's; a point goes local -> parent by scale, shear, rotation, then
// translation. The conversions are exactly the engine's: for some switch combinations GlobalToLocal does
// not undo LocalToGlobal, and callers rely on both as they are.
//
// Values derived from the global pose (the corners of a box in global space) can be kept by their users
// in a CornerCache: ComputeGlobalMatrix gives the transform a new stamp from one process-wide counter each
// time its pose is recomputed, a change marks the transform dirty until then, and a kept value stays good
// while no transform of the chain is dirty and none has a newer stamp than the value.
//
// Chains may be as deep as a script makes them (a hundred thousand transforms), and neither a walk along a
// chain nor the work of a frame or a call grows with the square of its depth. No walk recurses: the
// conversions that start at the farthest transform list the chain and walk it down. What a transform derives
// from its ancestors is kept where it would otherwise be made again for each level: whether its chain is
// current (IsUpToDate, ComputeGlobalMatrix), and, for a transform with at least kKeptDepth ancestors, its global
// translation, rotation, scale and chain stamp and the maps of its conversions up and down the chain (made from
// its parent's, which are kept in turn). Each is held by a mark that a transform holds only while its parent
// holds it: the transforms that hold one are listed in their parent's list, so that a change ends it on a
// transform and all its descendants in one pass over those that held it, and a chain asked from its leaf up,
// or level by level, costs one walk of it, not one each. A change of the pose (MarkDirty, a recomputation,
// a new parent) ends the kept values of the transform and its descendants; a dirty mark or a recomputation
// ends their current mark. Every change made from outside therefore ends with MarkDirty, which the editing
// operations call themselves: setting the dirty bit in the flags alone marks this transform, and its
// descendants would go on with what they kept. The values of a shallower chain are computed afresh each
// time, by the definitions step by step; a deeper one's are composed from the kept maps, which agree with
// them up to rounding. A walk down a chain, parents first (the scene's refresh), carries each transform's
// Descent to its children, from which their global translation follows in a few steps.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

struct TransformValues;

/// The space a value is given in (the script constants carry these values). Any value other than global
/// and parent counts as local unless an operation says otherwise.
enum Space : uint32_t {
    kGlobalSpace = 0,
    kParentSpace = 1,
    kLocalSpace = 2,
};

class Transform {
public:
    /// Flag bits.
    enum : uint32_t {
        kHasParent = 0x1,
        kDirty = 0x2,                 ///< the cached matrices are out of date
        kHasTranslation = 0x4,        ///< translation not exactly zero
        kHasRotation = 0x8,           ///< rotation not the identity within 1e-6 per component
        kHasScale = 0x10,             ///< some scale axis differs from 1 by 0.001 or more
        kHasShear = 0x20,             ///< shear not exactly zero
        kInheritTranslation = 0x10000,
        kInheritRotation = 0x20000,
        kInheritScale = 0x40000,
        kTranslationThroughRotation = 0x80000,  ///< the translation is carried through the parent's rotation
        kTranslationThroughScale = 0x100000,    ///< the translation is carried through the parent's scale
        kInheritAll = 0x1F0000,
        kDefaultFlags = kInheritAll | kDirty,
    };

    /// The eight corners of a local box carried to global space, as kept by GetGlobalCorners.
    struct CornerCache {
        uint64_t stamp = 0;  ///< the chain's stamp when computed; 0: nothing kept
        Vector3 min, max;    ///< the local box they were computed for
        Vector3 corners[8];  ///< corner c takes max.x when c & 1, max.y when c & 2, max.z when c & 4
    };

    /// A transform at the origin with no parent, inheriting everything, dirty.
    Transform() = default;
    /// Ends what its descendants kept through it (they still point at it: whoever destroys a parent first
    /// detaches or reparents its children).
    ~Transform();
    /// A copy of the pose, the flags, the matrices and the parent link; the copy has no children of its own.
    Transform(const Transform& other);
    /// Takes the pose, the flags, the matrices and the parent link of other, and is left dirty; this transform's
    /// children stay its own (they take its new pose as out of date).
    Transform& operator=(const Transform& other);

    /// Takes the pose and the switches of other and is left dirty; the parent link stays its own.
    void CopyPose(const Transform& other);

    /// What a walk down a chain, parents first, carries from a transform to each of its children.
    struct Descent {
        Vector3 translation;     ///< the global translation, ComputeGlobalTranslation's bit for bit
        bool plainAbove = true;  ///< the conversions from the parent up leave a vector as it is
    };

    /// flags & kHasParent.
    bool HasParent() const { return (flags & kHasParent) != 0; }
    /// True when the matrices are current (see above): neither this transform nor any ancestor reached through
    /// kHasParent is dirty, and each of them was recomputed after its parent last was.
    bool IsUpToDate() const;

    /// Global: through the parent chain; parent: the translation; local: (0, 0, 0).
    Vector3 GetTranslation(Space space) const;
    /// Global: the orientation through the parent chain (when rotation is inherited); parent: the rotation;
    /// local: the identity.
    Quaternion GetRotation(Space space) const;
    /// The transform's axes in a space (local: the unit axes).
    Vector3 GetXAxis(Space space) const;
    Vector3 GetYAxis(Space space) const;
    Vector3 GetZAxis(Space space) const;
    /// Mean of the scale components times the same mean of each ancestor while scale is inherited.
    float ComputeGlobalScale() const;
    /// Mean of the scale components times the same mean of every ancestor, whatever is inherited.
    float ComputeChainScale() const;
    /// The translation in global space (for a transform that has a parent; without one, the translation).
    void ComputeGlobalTranslation(Vector3& out) const;
    /// The rotation in global space (for a transform that has a parent; without one, the rotation).
    void ComputeGlobalRotation(Quaternion& out) const;
    /// The unit axes carried to global space (rotation and shear only).
    void ComputeGlobalXAxis(Vector3& out) const;
    void ComputeGlobalYAxis(Vector3& out) const;
    void ComputeGlobalZAxis(Vector3& out) const;

    /// Conversions in place. Each switch enables a component (translation, rotation, scale, shear), which
    /// acts only when its presence bit is also set.
    void LocalToParent(Vector3& v, bool t, bool r, bool s, bool sh) const;
    /// Undoes translation, rotation and scale; shear is not undone.
    void ParentToLocal(Vector3& v, bool t, bool r, bool s) const;
    void LocalToGlobal(Vector3& v, bool t, bool r, bool s, bool sh) const;
    void GlobalToLocal(Vector3& v, bool t, bool r, bool s, bool sh) const;
    /// GlobalToLocal on the parent; unchanged without a parent.
    void GlobalToParent(Vector3& v, bool t, bool r, bool s, bool sh) const;
    /// Orientation from local to global space (composed up the chain while rotation is inherited).
    void LocalToGlobal(Quaternion& q) const;
    /// The corners of the local box min..max through LocalToGlobal with every component, into
    /// cache.corners. They are computed again only when the box differs from the one kept, or when this
    /// transform or an ancestor is dirty or has been recomputed since; the values are LocalToGlobal's, bit
    /// for bit.
    void GetGlobalCorners(const Vector3& min, const Vector3& max, CornerCache& cache) const;
    /// 0 while this transform or an ancestor is dirty; otherwise the newest stamp of the chain, which grows
    /// whenever one of them is recomputed.
    uint64_t GetChainStamp() const;
    /// Orientation from global to local space (the farthest ancestor is removed first).
    void GlobalToLocal(Quaternion& q) const;

    /// Edits; each leaves the dirty bit set.
    void SetTranslation(const Vector3& v, Space space);
    void Translate(const Vector3& v, Space space);
    void SetRotation(const Quaternion& q, Space space);
    /// Adds a rotation: parent space r gives rotation * r, local space r * rotation.
    void Rotate(const Quaternion& q, Space space);
    /// Moves the translation about a pivot by q (which turns as Quaternion::TransformVector does); the
    /// rotation is kept. Spaces other than global, parent and local do nothing.
    void RotateAround(const Vector3& pivot, const Quaternion& q, Space space);
    /// Turns -Z towards target with Y leaning to up, blended from the current orientation by factor
    /// (>= 1: fully). Nothing happens for a target at the position, a zero up or a negative factor.
    void LookAt(const Vector3& target, const Vector3& up, float factor);
    /// Changes the parent (null detaches); with keepGlobal the global pose is re-expressed in the new
    /// parent's space. A parent that would close a loop (this transform or one of its descendants) is
    /// refused and nothing changes.
    void SetParent(Transform* newParent, bool keepGlobal);
    /// Normalises the rotation, recomputes the presence bits and the cached matrices (the parent chain's
    /// first when out of date: from the farthest ancestor down, each that is dirty or made from an earlier pose
    /// of its parent) and clears the dirty bit. The descendants are out of date afterwards.
    void ComputeGlobalMatrix();
    /// ComputeGlobalMatrix for a walk down a chain that has brought the parent up to date already: nothing
    /// above is looked at; descent is this transform's (Descend), whose global translation the matrices
    /// take where the flags ask for it.
    void ComputeGlobalMatrixBelow(const Descent& descent);
    /// This transform's Descent, from its parent's (null without a parent, where the global translation is
    /// the translation).
    void Descend(const Descent* parentDescent, Descent& out) const;
    /// Sets the dirty bit and the bits more (kHasScale after a write of the scale, for instance): what a
    /// change of a component or of the flags made from outside ends with.
    void MarkDirty(uint32_t more = 0);

    uint32_t flags = kDefaultFlags;
    Transform* parent = nullptr;  ///< not owned
    Vector3 translation;          ///< in the parent's space
    Quaternion rotation;          ///< relative to the parent
    Vector3 scale = Vector3(1.0f, 1.0f, 1.0f);
    Vector3 shear;
    Matrix44 globalMatrix;
    Matrix44 inverseGlobalMatrix;
    uint64_t stamp = 0;  ///< set by ComputeGlobalMatrix from the process-wide counter

private:
    friend class TransformChain;
    friend struct TransformKeeping;
    /// The parent when kHasParent is set, else null.
    Transform* GetParent() const { return (flags & kHasParent) ? parent : nullptr; }
    /// Whether the matrices were made from the parent's current ones, and the parent's from its own, up the
    /// chain (kept once found, see above); IsUpToDate adds this transform's own dirty bit.
    bool AncestorsClean() const;
    /// ComputeGlobalMatrix of this transform alone, the parent's matrices taken as current; known: the
    /// global translation when the caller has it.
    void ComputeOwnMatrix(const Vector3* known);
    /// Moves the link to the parent (the children counts follow).
    void Link(Transform* newParent);
    bool Inherits(uint32_t bit) const { return (flags & bit) != 0; }
    /// Brings a global orientation into the frame of this transform's parent p (as SetRotation does).
    void RotationIntoParentFrame(Quaternion& q, const Transform& p) const;
    /// Row i of the rotation matrix when a rotation is present, else the unit axis i.
    Vector3 ParentSpaceAxis(int i) const;
    Vector3 GetAxis(int i, Space space) const;
    void ComputeGlobalAxis(int i, Vector3& out) const;

public:
    /// Ancestors from which a transform keeps what it derives from its chain (see above).
    static constexpr uint32_t kKeptDepth = 8;

    // The transform's own bookkeeping of its chain (public only so that the transform, as the objects that
    // embed it, keeps a standard layout): nothing else reads or writes it.
    // The transforms whose parent link (SetParent, a copy) points here.
    uint32_t m_children = 0;
    // The transform whose m_children counts this one.
    Transform* m_countedIn = nullptr;
    // A mark held only while the parent holds it: the children that hold it are listed here.
    struct Mark {
        Transform* first = nullptr;  // the first child that holds it
        Transform* prev = nullptr;   // the other holders in the parent's list
        Transform* next = nullptr;
        Transform* in = nullptr;     // the parent whose list holds this one
        bool held = false;
    };
    // The chain is current but for this transform's own dirty bit (AncestorsClean).
    mutable Mark m_clean;
    // m_values holds what is current.
    mutable Mark m_kept;
    mutable TransformValues* m_values = nullptr;
};

}  // namespace EngineCore
