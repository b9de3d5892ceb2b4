#pragma once
// The animated pose of one skinned mesh instance: a state per joint of its skeleton that animation and
// scripts write (local transforms, extra translation, custom scale, translation and rotation overrides),
// turned by Update into a model-space pose and one skinning matrix per joint, which maps a bind-pose vertex
// of that joint to its posed position (row vectors). Skinning data can drive clones: other skinning data
// that copy this pose after every update, matching joints by identifier. Reference counted: the mesh
// instance owns one reference, each master of a clone link one more.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

class GFXSkeleton;

class GFXSkinningData : public RefCounter {
public:
    /// States: 0 up to date, 1 skip the next update, 2 joints changed.
    static constexpr uint8_t kStateUpToDate = 0, kStateFrozen = 1, kStateChanged = 2;
    static constexpr uint32_t kFlagComputed = 0x2;

    struct JointState {
        uint8_t ParentIndex = 255;  ///< 255 for a root
        Vector3 PoseTranslation;    ///< result, model space
        Quaternion PoseRotation;    ///< result, model space
        Vector3 PoseScale{1.0f, 1.0f, 1.0f};
        Vector3 LocalTranslation;  ///< relative to the parent; written by animation
        Quaternion LocalRotation;  ///< relative to the parent, before the joint's orientation
        Vector3 LocalScale{1.0f, 1.0f, 1.0f};
        Vector3 TranslationFromBind;
        Quaternion RotationFromBind;
        Vector3 MatrixScale{1.0f, 1.0f, 1.0f};
        Matrix44 SkinningMatrix;
        uint32_t Flags = 0;
        Vector3 ExtraTranslation;  ///< along the joint's own axes, after the hierarchy
        Quaternion ExtraRotation;  ///< stored for scripts; the pose does not turn by it
        Vector3 CustomScale{1.0f, 1.0f, 1.0f};
        float TranslationOverrideFactor = 0.0f;
        Vector3 TranslationOverride;  ///< model space
        float RotationOverrideFactor = 0.0f;
        Quaternion RotationOverride;  ///< model space
    };

    GFXSkinningData() = default;
    /// Unbinds the skeleton and releases every clone.
    ~GFXSkinningData() override;

    /// Binds a skeleton (one reference; null unbinds): one joint state per joint, in bind pose.
    void SetSkeleton(GFXSkeleton* skeleton);
    GFXSkeleton* GetSkeleton() const { return m_skeleton; }
    /// Every joint back to the skeleton's bind values, overrides and offsets cleared; then Update.
    void ResetToBindPose();
    bool SetState(uint8_t state) {
        m_state = state;
        return true;
    }
    uint8_t GetState() const { return m_state; }
    /// Recomputes the pose and the matrices (state 1: only back to 0), then drives the clones.
    void Update();
    /// Makes clone follow this pose (one reference). False when clone is null or this itself, or when the
    /// link would close a loop of clones (this already follows clone, directly or not); the same clone
    /// again changes nothing and answers true.
    bool AddCloneModifier(GFXSkinningData* clone);
    uint32_t GetCloneCount() const { return m_clones.GetCount(); }

    uint32_t GetJointCount() const { return Joints.GetCount(); }
    /// The index of the joint with that identifier in the bound skeleton; 255 when there is none.
    uint8_t FindJointIndex(uint32_t id) const;

    Array<JointState, 0> Joints;
    Vector3 BoxMin;  ///< of the pose translations, model space
    Vector3 BoxMax;

private:
    void ComputeJoint(uint32_t index);
    void PropagateToClones();
    // Whether target is this data or one of its clones, at any depth.
    bool Reaches(const GFXSkinningData* target) const;

    uint8_t m_state = kStateUpToDate;
    GFXSkeleton* m_skeleton = nullptr;
    Array<GFXSkinningData*, 0> m_clones;
};

}  // namespace EngineCore
