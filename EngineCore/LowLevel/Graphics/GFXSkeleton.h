#pragma once
// A skeleton (resource type 11, "Skeletons/*.ske"): the joint hierarchy of skinned meshes. Each joint keeps
// its bind transform relative to its parent and, derived when the file is read, its bind transform in model
// space. Joints are keyed by identifier (the CRC-32 of the joint name) in ascending order; a joint's rank in
// that order is its index, which skinning data, subset joint maps and vertex bone indices use. Indices are
// 8-bit there, so a skeleton keeps at most 255 joints (index 255 means none).
//
// File: the common header (version 3), a flags word, the joint count, then one chunk per joint: identifier,
// translation, rotation, orientation, scale, parent identifier and (version 3) name; version 1 stores the
// name first and the parent by name.

#include <cstdint>

#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class GFXSkeleton : public Resource {
public:
    static constexpr uint8_t kVersion = 3;
    static constexpr uint32_t kNoParent = 0xFFFFFFFFu;
    /// Joints kept at most; index 255 stands for "no joint".
    static constexpr uint32_t kMaxJoints = 255;
    static constexpr uint8_t kNoJoint = 255;

    struct Joint {
        Vector3 Translation;                              ///< bind translation relative to the parent
        Quaternion Rotation;                              ///< bind rotation relative to the parent
        Quaternion Orientation;                           ///< fixed rotation after Rotation
        Vector3 Scale{1.0f, 1.0f, 1.0f};                  ///< bind scale (never composed along the chain)
        Vector3 ModelTranslation;                         ///< derived: bind translation in model space
        Quaternion ModelRotation;                         ///< derived: bind rotation in model space
        Vector3 ModelScale{1.0f, 1.0f, 1.0f};             ///< derived: equal to Scale
        uint32_t ParentID = kNoParent;
        String Name;                                      ///< empty for joints of version-1 files
    };

    GFXSkeleton();
    ~GFXSkeleton() override = default;

    /// The resource factory's creator; false, with "Not enougth memory to allocate skeleton", when the
    /// skeleton cannot be allocated.
    static bool Create(Resource*& out);

    /// Reads versions 1 to 3 and derives the model-space bind pose. False when the file cannot be opened,
    /// its header is wrong or its joint count exceeds what the file holds.
    bool Load() override;
    /// Writes version 3, the joints in index order.
    [[nodiscard]] bool Save() override;

    uint32_t GetJointCount() const { return Joints.GetCount(); }
    uint32_t GetJointIDAt(uint32_t index) const { return Joints.GetKeyAt(index); }
    const Joint& GetJointAt(uint32_t index) const { return Joints.GetAt(index); }
    /// The index of the joint with that identifier; kNoJoint when absent.
    uint8_t FindJointIndex(uint32_t id) const;
    /// Adds a joint (its identifier the CRC-32 of the name, unless one is given); false when the identifier
    /// is present or the skeleton is full. Run ComputeBindPose once the joints are in.
    bool AddJoint(const char* name, uint32_t parentID, const Vector3& translation, const Quaternion& rotation,
                  const Quaternion& orientation = Quaternion(), const Vector3& scale = Vector3(1.0f, 1.0f, 1.0f));
    /// Derives every joint's model-space bind transform from its ancestors' local ones. A parent chain
    /// that comes back to a joint already walked (a cycle in a damaged file) ends there.
    void ComputeBindPose();

    uint32_t FileFlags = 0;
    IntegerHashTable<Joint, 0> Joints;
};

/// Turns v by the inverse of q: the vector part of conjugate(q) * (v, 0) * q.
Vector3 TurnByInverse(const Quaternion& q, const Vector3& v);

}  // namespace EngineCore
