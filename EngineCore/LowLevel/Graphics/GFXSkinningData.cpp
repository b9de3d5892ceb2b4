/*
 * Turns the local transforms of a skeleton's joints into model-space poses and skinning matrices,
 * and passes them on to clones. SetSkeleton sizes Joints, resolves parents to indices and resets
 * to the bind pose. Update then seeds each pose from its local values, lets ComputeJoint compose
 * it with its parent's, bounds the joint positions and drives the clones. Joints[i] pairs with
 * joint i of the skeleton, so the skeleton's table must not change while it is held here.
 */
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"

#include <cmath>

#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"

namespace EngineCore {

// SetSkeleton(nullptr) gives back the skeleton's reference; the loop gives back the one
// AddCloneModifier took on each clone.
GFXSkinningData::~GFXSkinningData() {
    SetSkeleton(nullptr);
    for (uint32_t i = 0; i < m_clones.GetCount(); ++i) m_clones[i]->Release();
    m_clones.RemoveAll(true);
    Joints.RemoveAll(true);
}

void GFXSkinningData::SetSkeleton(GFXSkeleton* skeleton) {
    // Setting the same skeleton again keeps the current pose instead of resetting it.
    if (skeleton == m_skeleton) return;
    if (m_skeleton) m_skeleton->Release();
    m_skeleton = nullptr;
    Joints.RemoveAll(true);
    if (!skeleton) return;
    skeleton->AddRef();
    m_skeleton = skeleton;
    const uint32_t count = skeleton->GetJointCount();
    // If the states cannot be allocated, the skeleton stays held but Joints is empty, so later
    // loops over the joints do nothing and FindJointIndex finds none.
    if (count && Joints.AddEmpty(count, true) == Array<JointState, 0>::kInvalidIndex) {
        Joints.RemoveAll(true);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t parent = skeleton->GetJointAt(i).ParentID;
        // A parent identifier that the skeleton lacks also gives kNoJoint, which makes the joint a
        // root.
        Joints[i].ParentIndex = parent == GFXSkeleton::kNoParent ? GFXSkeleton::kNoJoint : skeleton->FindJointIndex(parent);
    }
    // A damaged skeleton may chain its parents into a loop: the link that closes it is cut, so that joint
    // counts as a root and every walk up the chain ends.
    for (uint32_t i = 0; i < count; ++i) {
        bool seen[GFXSkeleton::kMaxJoints + 1] = {};
        uint32_t at = i;
        seen[at] = true;
        while (Joints[at].ParentIndex != GFXSkeleton::kNoJoint) {
            const uint8_t parent = Joints[at].ParentIndex;
            // With parents 0 to 1, 1 to 2 and 2 to 0, the walk from joint 0 meets 0 again while at
            // joint 2, so joint 2 becomes the root. ComputeJoint relies on this, as its recursion
            // has no loop check of its own.
            if (parent >= count || seen[parent]) {
                Joints[at].ParentIndex = GFXSkeleton::kNoJoint;
                break;
            }
            seen[parent] = true;
            at = parent;
        }
    }
    ResetToBindPose();
}

uint8_t GFXSkinningData::FindJointIndex(uint32_t id) const {
    if (!m_skeleton) return GFXSkeleton::kNoJoint;
    const uint8_t index = m_skeleton->FindJointIndex(id);
    return index < Joints.GetCount() ? index : GFXSkeleton::kNoJoint;
}

void GFXSkinningData::ResetToBindPose() {
    if (!m_skeleton) return;
    // Setting the state first matters: left frozen, the Update below would return without
    // computing the new pose.
    m_state = kStateChanged;
    for (uint32_t i = 0; i < Joints.GetCount(); ++i) {
        const GFXSkeleton::Joint& bind = m_skeleton->GetJointAt(i);
        JointState& j = Joints[i];
        j.LocalTranslation = bind.Translation;
        j.LocalRotation = bind.Rotation;
        j.LocalScale = bind.Scale;
        j.CustomScale = Vector3(1.0f, 1.0f, 1.0f);
        j.ExtraTranslation = Vector3();
        j.ExtraRotation = Quaternion();
        j.TranslationOverrideFactor = 0.0f;
        j.RotationOverrideFactor = 0.0f;
        j.TranslationOverride = Vector3();
        j.RotationOverride = Quaternion();
    }
    Update();
}

void GFXSkinningData::Update() {
    // Frozen holds the pose for one call only: nothing is computed or passed to clones, and the
    // next Update works normally.
    if (m_state == kStateFrozen) {
        m_state = kStateUpToDate;
        return;
    }
    const uint32_t count = m_skeleton ? Joints.GetCount() : 0;
    // Seeding and clearing flags must finish for all joints before the first ComputeJoint. Index
    // order follows identifiers, not the hierarchy, so a parent may come after its child.
    for (uint32_t i = 0; i < count; ++i) {
        JointState& j = Joints[i];
        j.PoseTranslation = j.LocalTranslation;
        j.PoseRotation = j.LocalRotation * m_skeleton->GetJointAt(i).Orientation;
        j.PoseScale = j.CustomScale;
        j.Flags &= ~kFlagComputed;
    }
    for (uint32_t i = 0; i < count; ++i) ComputeJoint(i);
    BoxMin = BoxMax = Vector3();
    for (uint32_t i = 0; i < count; ++i) {
        const Vector3& p = Joints[i].PoseTranslation;
        // The first joint starts the box, otherwise the origin would always be inside it. Joints
        // at (1,1,1) and (3,0,2) give (1,0,1) to (3,1,2).
        if (i == 0) {
            BoxMin = BoxMax = p;
            continue;
        }
        BoxMin = Vector3(std::fmin(BoxMin.x, p.x), std::fmin(BoxMin.y, p.y), std::fmin(BoxMin.z, p.z));
        BoxMax = Vector3(std::fmax(BoxMax.x, p.x), std::fmax(BoxMax.y, p.y), std::fmax(BoxMax.z, p.z));
    }
    PropagateToClones();
    m_state = kStateUpToDate;
}

// Computes the parent first, then this joint; the flag ensures that a parent shared by several
// children is composed only once per update.
void GFXSkinningData::ComputeJoint(uint32_t index) {
    JointState& j = Joints[index];
    if (j.Flags & kFlagComputed) return;
    if (j.ParentIndex != GFXSkeleton::kNoJoint) {
        ComputeJoint(j.ParentIndex);
        const JointState& p = Joints[j.ParentIndex];
        j.PoseRotation = j.PoseRotation * p.PoseRotation;
        j.PoseTranslation = p.PoseTranslation + TurnByInverse(p.PoseRotation, j.PoseTranslation);
        // The extra translation is along the joint's own axes, so it is turned by the rotation
        // just composed with the parent's. Roots skip it.
        const Vector3& e = j.ExtraTranslation;
        if (e.x != 0.0f || e.y != 0.0f || e.z != 0.0f) j.PoseTranslation += TurnByInverse(j.PoseRotation, e);
    }
    // Overrides blend in model space, after the parent is applied, and children inherit the
    // result. A factor of 0.25 moves x from 4 towards 8 to give 5.
    const float tf = j.TranslationOverrideFactor;
    if (tf > 1e-6f) j.PoseTranslation += (j.TranslationOverride - j.PoseTranslation) * tf;
    const float rf = j.RotationOverrideFactor;
    if (rf > 1e-6f) {
        const Quaternion& q = j.PoseRotation;
        Quaternion r = j.RotationOverride;
        float d = q.x * r.x + q.y * r.y + q.z * r.z + q.w * r.w;
        // A quaternion and its negative are the same rotation; flipping the sign makes the blend
        // take the shorter arc.
        if (d < 0.0f) {
            r = Quaternion(-r.x, -r.y, -r.z, -r.w);
            d = -d;
        }
        float a = 1.0f - rf, b = rf;
        // For nearly equal rotations sin(theta) approaches 0, so the linear weights stand in for
        // the division.
        if (1.0f - d > 1e-6f) {
            const float theta = std::acos(d > 1.0f ? 1.0f : d), s = std::sin(theta);
            a = std::sin((1.0f - rf) * theta) / s;
            b = std::sin(rf * theta) / s;
        }
        // q refers to PoseRotation itself, so the whole result is built before it is assigned.
        j.PoseRotation = Quaternion(a * q.x + b * r.x, a * q.y + b * r.y, a * q.z + b * r.z, a * q.w + b * r.w);
    }
    const GFXSkeleton::Joint& bind = m_skeleton->GetJointAt(index);
    const Quaternion& B = bind.ModelRotation;
    j.TranslationFromBind = j.PoseTranslation - bind.ModelTranslation;
    // Negating only w gives the negated conjugate, which for a unit B is the same rotation as its
    // inverse. In the bind pose the product is (0,0,0,-1), which turns nothing.
    j.RotationFromBind = Quaternion(B.x, B.y, B.z, -B.w) * j.PoseRotation;
    j.MatrixScale = j.PoseScale;
    Matrix44& m = j.SkinningMatrix;
    m.Set(j.PoseTranslation, j.RotationFromBind, j.MatrixScale);
    // Vertices are in model space, so the joint's bind position has to be taken off first.
    // Unrotated and unscaled, a joint bound at (0,2,0) and posed at (0,5,0) gets a shift of -2 and
    // a final translation of 3.
    const Vector3 shift = m.TransformVector(Vector3() - bind.ModelTranslation);
    m.m[12] += shift.x;
    m.m[13] += shift.y;
    m.m[14] += shift.z;
    j.Flags |= kFlagComputed;
}

// Searches the clones depth first and counts this object as reached, so AddCloneModifier also
// refuses to make an object its own clone.
bool GFXSkinningData::Reaches(const GFXSkinningData* target) const {
    if (target == this) return true;
    for (uint32_t i = 0; i < m_clones.GetCount(); ++i)
        if (m_clones[i]->Reaches(target)) return true;
    return false;
}

bool GFXSkinningData::AddCloneModifier(GFXSkinningData* clone) {
    if (!clone) return false;
    for (uint32_t i = 0; i < m_clones.GetCount(); ++i)
        if (m_clones[i] == clone) return true;
    // Clones of clones are driven in turn, so a link back to this data would drive it forever.
    if (clone->Reaches(this)) return false;
    // The reference is taken only once the clone is stored, so a failed Add leaves its count
    // unchanged.
    if (m_clones.Add(clone) == Array<GFXSkinningData*, 0>::kInvalidIndex) return false;
    clone->AddRef();
    return true;
}

void GFXSkinningData::PropagateToClones() {
    const uint32_t count = m_skeleton ? Joints.GetCount() : 0;
    for (uint32_t c = 0; c < m_clones.GetCount(); ++c) {
        GFXSkinningData* clone = m_clones[c];
        // With the same skeleton the finished poses and matrices are copied. Otherwise only the
        // local inputs are, matched by joint identifier, and the clone computes its own pose;
        // marking it changed keeps a frozen state from skipping that.
        const bool same = clone->m_skeleton == m_skeleton;
        if (!same) clone->m_state = kStateChanged;
        for (uint32_t i = 0; i < count; ++i) {
            const uint8_t k = clone->FindJointIndex(m_skeleton->GetJointIDAt(i));
            if (k == GFXSkeleton::kNoJoint) continue;
            const JointState& from = Joints[i];
            JointState& to = clone->Joints[k];
            to.LocalTranslation = from.LocalTranslation;
            to.LocalRotation = from.LocalRotation;
            to.LocalScale = from.LocalScale;
            to.TranslationOverride = from.TranslationOverride;
            to.TranslationOverrideFactor = from.TranslationOverrideFactor;
            to.RotationOverride = from.RotationOverride;
            to.RotationOverrideFactor = from.RotationOverrideFactor;
            to.CustomScale = from.CustomScale;
            if (same) {
                to.PoseTranslation = from.PoseTranslation;
                to.PoseRotation = from.PoseRotation;
                to.PoseScale = from.PoseScale;
                to.SkinningMatrix = from.SkinningMatrix;
            }
        }
        if (!same) clone->Update();
    }
}

}  // namespace EngineCore
