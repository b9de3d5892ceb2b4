#pragma once
// The rigid body of one object: a sphere or a box of a given size and mass that the scene's physics world
// (SceneDynamicsManager) moves under gravity, contacts, forces, impulses and named joints.
//
// The object owns the controller (object flag 0x200). Every change asked for between frames (scripts,
// loading, copying) is only stored here and marked in a word of dirty bits; the physics library is called
// only from the scene's step: ApplyPendingChanges before a frame's sub-steps, PreStep and PostStep around
// each sub-step, ApplyInterpolatedTransform after them. The object's transform stays the pose's source of
// truth: a pose changed from outside is copied to the body, the simulated pose is written back interpolated
// between the last two sub-steps.
//
// Values that would stop the physics library (a mass of 0, a zero size, NaN or far-away positions, a zero
// or parallel joint axis, a joint from a body to itself) are checked here first and never reach it.

#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

struct dxBody;
struct dxGeom;
struct dxJoint;
struct dxWorld;
struct dxSpace;
struct dMass;

namespace EngineCore {

class File;
class Object;

class DYNController {
public:
    /// Option flags.
    enum Option : uint16_t {
        kOptionDynamics = 0x02,
        kOptionCollisions = 0x04,
        kOptionRotations = 0x08,
        kOptionGuardBox = 0x10,
        kOptionGravity = 0x20,
        kOptionAutoIdle = 0x40,
        kOptionIdle = 0x80,
    };
    /// Dirty bits: what ApplyPendingChanges still has to hand to the body.
    enum Dirty : uint32_t {
        kDirtyMass = 0x1,
        kDirtyFriction = 0x2,
        kDirtySoftness = 0x4,
        kDirtyBounce = 0x8,
        kDirtyBounceThreshold = 0x10,
        kDirtyLinearDamping = 0x20,
        kDirtyAngularDamping = 0x40,
        kDirtySpeedLimit = 0x80,
        kDirtyLinearVelocity = 0x100,
        kDirtyAngularVelocity = 0x200,
        kDirtyGuardBox = 0x400,
        kDirtyDynamics = 0x800,
        kDirtyCollisions = 0x1000,
        kDirtyRotations = 0x2000,
        kDirtyGuardBoxFlag = 0x4000,
        kDirtyGravity = 0x8000,
        kDirtyAutoIdle = 0x10000,
        kDirtyAutoIdleLinear = 0x20000,
        kDirtyAutoIdleAngular = 0x40000,
        kDirtyAutoIdleTime = 0x80000,
        kDirtyIdle = 0x100000,
        kDirtyBody = 0x200000,
        kDirtyJoints = 0x400000,
        kDirtyAll = 0xFFFFFFFFu,
    };
    /// Body kinds (script constants kTypeSphere and kTypeBox).
    enum BodyKind : uint8_t { kBodyNone = 0, kBodySphere = 1, kBodyBox = 2 };
    /// Joint kinds.
    enum JointKind : uint8_t { kJointBall = 1, kJointHinge = 2, kJointHinge2 = 3, kJointSlider = 4, kJointUniversal = 5 };
    /// The mass that means "immovable" (a kinematic body): the largest float.
    static constexpr float kInfiniteMass = 3.4028235e38f;
    /// A speed limit at or above this means no limit.
    static constexpr float kNoSpeedLimit = 9999.0f;
    /// Bytes of the stored block after its size field.
    static constexpr uint32_t kBlockSize = 123;

    /// One named joint. The other end is held by object token (0: the static world), so an entry whose
    /// other object is gone is neither built nor applied.
    struct Joint {
        uint8_t kind;
        uint8_t parametersDirty;  ///< 1: apply the values at the next step; 2: refused by the last build
        uint32_t otherObject;  ///< object token, 0 for the static world
        dxJoint* joint;        ///< null until built
        Vector3 a;             ///< anchor (ball, hinge, hinge2, universal) or axis (slider), object space
        Vector3 b;             ///< axis (hinge) or axis 1 (hinge2, universal)
        float values[11];      ///< kind-specific: stops, ERP and CFM, hinge2 suspension and motor; see the setters
        uint32_t built;        ///< when the library joint was made (a count of the process's joints made)
    };

    DYNController();
    /// Destroys every joint, the body, the geom and the mass record.
    ~DYNController();
    DYNController(const DYNController&) = delete;
    DYNController& operator=(const DYNController&) = delete;

    void SetObject(Object* object) { m_object = object; }
    Object* GetObject() const { return m_object; }

    // Shape -----------------------------------------------------------------------------------------
    /// Sphere of |radius|; nothing when it is already that sphere. The body is rebuilt at the next step.
    void CreateSphereBody(float radius);
    /// Box of |size| per axis; nothing when it is already that box.
    void CreateBoxBody(const Vector3& size);
    uint8_t GetBodyKind() const { return m_bodyKind; }
    const Vector3& GetBodySize() const { return m_bodySize; }

    // Settings (each marks its dirty bit) ------------------------------------------------------------
    /// Negative values become 0 (a NaN is kept as given). A mass the body cannot take (0, NaN) is stored
    /// but the body keeps its previous mass.
    void SetMass(float mass);
    float GetMass() const { return m_mass; }
    void SetFriction(float v);
    float GetFriction() const { return m_friction; }
    void SetSoftness(float v);
    float GetSoftness() const { return m_softness; }
    void SetBounce(float v);
    float GetBounce() const { return m_bounce; }
    void SetBounceThreshold(float v);
    float GetBounceThreshold() const { return m_bounceThreshold; }
    void SetLinearDamping(const Vector3& v);
    const Vector3& GetLinearDamping() const { return m_linearDamping; }
    void SetAngularDamping(const Vector3& v);
    const Vector3& GetAngularDamping() const { return m_angularDamping; }
    void SetLinearSpeedLimit(float v);
    float GetLinearSpeedLimit() const { return m_speedLimit; }
    void SetLinearVelocity(const Vector3& v);
    const Vector3& GetLinearVelocity() const { return m_linearVelocity; }
    void SetAngularVelocity(const Vector3& v);
    const Vector3& GetAngularVelocity() const { return m_angularVelocity; }
    /// Stored unclamped and unsorted.
    void SetGuardBox(const Vector3& min, const Vector3& max);
    const Vector3& GetGuardBoxMin() const { return m_guardMin; }
    const Vector3& GetGuardBoxMax() const { return m_guardMax; }
    void SetAutoIdleLinearThreshold(float v);
    void SetAutoIdleAngularThreshold(float v);
    void SetAutoIdleTime(float v);
    float GetAutoIdleLinearThreshold() const { return m_autoIdleLinear; }
    float GetAutoIdleAngularThreshold() const { return m_autoIdleAngular; }
    float GetAutoIdleTime() const { return m_autoIdleTime; }
    /// Sets or clears an option flag and marks its dirty bit.
    void SetOption(uint16_t option, bool on);
    bool HasOption(uint16_t option) const { return (m_options & option) != 0; }
    uint16_t GetOptions() const { return m_options; }
    /// Position of the body in object space; not marked (used the next time a pose is copied).
    void SetOffset(const Vector3& v) { m_bodyOffset = v; }
    const Vector3& GetOffset() const { return m_bodyOffset; }
    const Vector3& GetCenterOfGravityOffset() const { return m_cogOffset; }
    float GetTimeSinceLastCollision() const { return m_timeSinceCollision; }
    void ResetTimeSinceLastCollision() { m_timeSinceCollision = 0.0f; }
    uint32_t GetDirtyBits() const { return m_dirty; }

    /// Accumulators in global space, spent by the next step.
    void AddForce(const Vector3& v) { m_force += v; }
    void AddTorque(const Vector3& v) { m_torque += v; }
    void AddLinearImpulse(const Vector3& v) { m_linearImpulse += v; }
    void AddAngularImpulse(const Vector3& v) { m_angularImpulse += v; }

    // Life cycle --------------------------------------------------------------------------------------
    /// Scene change or reinitialisation: velocities, accumulators and poses cleared, joints taken out of
    /// the library (their entries are rebuilt once both bodies exist again), body and geom destroyed,
    /// every dirty bit set.
    void Reset();
    /// Copies the shape and every setting of other (not joints, velocities or poses); every bit dirty.
    void Copy(const DYNController& other);
    /// Writes the block; false when the chunk cannot be opened.
    [[nodiscard]] bool Save(File& file);
    /// Destroys body, geom and joints, then reads the block (fields only for chunk versions above 30).
    bool Load(File& file, uint8_t version);

    // The scene's step ------------------------------------------------------------------------------------
    void ApplyPendingChanges();
    void PreStep(float step);
    void PostStep(float step);
    void ApplyInterpolatedTransform(float factor);
    dxBody* GetBody() const { return m_body; }
    dxGeom* GetGeom() const { return m_geom; }
    /// Whether the body holds a joint other than a contact, as MarkJointedBodies found before the collision
    /// pass of the sub-step that runs.
    bool IsJointed() const { return m_jointed; }
    /// Clears what the collision pass of a sub-step finds out (the joints' marks, the contacts, the body set
    /// aside), before it.
    void ClearStepMarks() {
        m_jointed = false;
        m_setAside = false;
        m_stepContacts = 0;
    }
    /// The contacts with other bodies that the running collision pass counted for the body so far (see
    /// SceneDynamicsManager::kMaxContactsPerBody).
    uint32_t GetStepContacts() const { return m_stepContacts; }
    void AddStepContacts(uint32_t count) { m_stepContacts += count; }
    void ClearStepContacts() { m_stepContacts = 0; }
    /// Whether the sub-step's collision pass set the body aside: every pair it makes is taken.
    bool IsSetAside() const { return m_setAside; }
    void SetAside() { m_setAside = true; }
    /// Marks both bodies of each of this controller's joints that the library holds attached.
    void MarkJointedBodies();
    /// Destroys the library joint of the joint at i (key order), if built: its entry is built again at the next
    /// step once both bodies exist.
    void ReleaseLibraryJoint(uint32_t i);

    // Joints ------------------------------------------------------------------------------------------
    /// False without a body kind or when key is taken; other may be null (the static world).
    bool CreateBallJoint(uint32_t key, Object* other);
    bool CreateHingeJoint(uint32_t key, Object* other);
    bool CreateHinge2Joint(uint32_t key, Object* other);
    bool CreateSliderJoint(uint32_t key, Object* other);
    bool CreateUniversalJoint(uint32_t key, Object* other);
    /// Destroys the library joint (if built) and the entry; false when key is unknown.
    bool DestroyJoint(uint32_t key);
    const Joint* GetJoint(uint32_t key) const;
    uint32_t GetJointCount() const { return m_joints.GetCount(); }
    /// Joint i in key order (i below GetJointCount).
    const Joint* GetJointAt(uint32_t i) const { return i < m_joints.GetCount() ? &m_joints.GetAt(i) : nullptr; }

    void SetBallJointAnchor(uint32_t key, const Vector3& v);
    void SetSliderJointAxis(uint32_t key, const Vector3& v);
    void SetHingeJointAnchor(uint32_t key, const Vector3& v);
    void SetHingeJointAxis(uint32_t key, const Vector3& v);
    void SetHingeJointAxisAngleLimitMin(uint32_t key, float v);
    void SetHingeJointAxisAngleLimitMax(uint32_t key, float v);
    void SetHingeJointAxisAngleLimitERP(uint32_t key, float v);
    void SetHingeJointAxisAngleLimitCFM(uint32_t key, float v);
    void SetHinge2JointAnchor(uint32_t key, const Vector3& v);
    void SetHinge2JointAxis1(uint32_t key, const Vector3& v);
    void SetHinge2JointAxis2(uint32_t key, const Vector3& v);
    void SetHinge2JointAxis1AngleLimitMin(uint32_t key, float v);
    void SetHinge2JointAxis1AngleLimitMax(uint32_t key, float v);
    void SetHinge2JointAxis1AngleLimitERP(uint32_t key, float v);
    void SetHinge2JointAxis1AngleLimitCFM(uint32_t key, float v);
    void SetHinge2JointAxis2MotorSpeedLimit(uint32_t key, float v);
    void SetHinge2JointAxis2MotorAcceleration(uint32_t key, float v);
    void SetHinge2JointAxis1SuspensionERP(uint32_t key, float v);
    void SetHinge2JointAxis1SuspensionCFM(uint32_t key, float v);
    void SetUniversalJointAnchor(uint32_t key, const Vector3& v);
    void SetUniversalJointAxis1(uint32_t key, const Vector3& v);
    void SetUniversalJointAxis2(uint32_t key, const Vector3& v);
    void SetUniversalJointAxis1AngleLimitMin(uint32_t key, float v);
    void SetUniversalJointAxis1AngleLimitMax(uint32_t key, float v);
    void SetUniversalJointAxis1AngleLimitERP(uint32_t key, float v);
    void SetUniversalJointAxis1AngleLimitCFM(uint32_t key, float v);
    void SetUniversalJointAxis2AngleLimitMin(uint32_t key, float v);
    void SetUniversalJointAxis2AngleLimitMax(uint32_t key, float v);
    void SetUniversalJointAxis2AngleLimitERP(uint32_t key, float v);
    void SetUniversalJointAxis2AngleLimitCFM(uint32_t key, float v);

private:
    bool CreateBody(dxWorld* world, dxSpace* space);
    void DestroyBody();
    void SyncBodyFromObject();
    /// The mass the body can take: the stored one when valid, else the last one it took.
    double BodyMass() const;
    void ApplyFlags();
    void ApplyMass();
    void SetKinematic();

    bool AddJoint(uint32_t key, uint8_t kind, Object* other);
    Joint* FindJoint(uint32_t key, uint8_t kind);
    /// Sets vector a, b or c (0, 1, 2) or value slot of the joint of key and kind, and marks it dirty.
    void SetJointVector(uint32_t key, uint8_t kind, int which, const Vector3& v);
    void SetJointValue(uint32_t key, uint8_t kind, int slot, float v);
    /// The other end's body (null for the static world); ready is false while the other object is gone or
    /// has no body. other is set to the other object (null for none).
    static dxBody* OtherBody(const Joint& joint, Object*& other, bool& ready);
    bool BuildJoints(dxWorld* world);
    bool BuildJoint(Joint& joint, dxWorld* world);
    void ApplyJointParameters();
    void RefreshWheelAxes();
    void DestroyLibraryJoints();
    void DestroyAllJoints();

    Object* m_object = nullptr;
    uint32_t m_dirty = 0xFF9FFFFFu;
    uint16_t m_options = kOptionRotations | kOptionGravity;
    uint8_t m_bodyKind = kBodyNone;
    float m_autoIdleLinear = 0.01f;
    float m_autoIdleAngular = 0.01f;
    float m_autoIdleTime = 0.1f;
    float m_mass = 75.0f;
    float m_friction = 1.0f;
    float m_softness = 0.00001f;
    float m_bounce = 0.0f;
    float m_bounceThreshold = 0.0f;
    Vector3 m_linearDamping = Vector3(0.01f, 0.01f, 0.01f);
    Vector3 m_angularDamping = Vector3(0.01f, 0.01f, 0.01f);
    float m_timeSinceCollision = 0.0f;
    Vector3 m_bodySize = Vector3(1.0f, 1.0f, 1.0f);
    Vector3 m_cogOffset;
    Vector3 m_linearImpulse;
    Vector3 m_angularImpulse;
    Vector3 m_force;
    Vector3 m_torque;
    Vector3 m_linearVelocity;
    Vector3 m_angularVelocity;
    float m_speedLimit = kNoSpeedLimit;
    Vector3 m_previousPosition, m_currentPosition, m_writtenPosition;
    Quaternion m_previousRotation, m_currentRotation, m_writtenRotation;
    Vector3 m_guardMin = Vector3(-9999.0f, -9999.0f, -9999.0f);
    Vector3 m_guardMax = Vector3(9999.0f, 9999.0f, 9999.0f);
    Vector3 m_bodyOffset;
    IntegerHashTable<Joint> m_joints;
    dxBody* m_body = nullptr;
    dxGeom* m_geom = nullptr;
    dMass* m_massRecord = nullptr;
    double m_bodyMass = 75.0;  ///< the mass the body last took (a valid one)
    uint32_t m_stepContacts = 0;
    bool m_jointed = false;
    bool m_setAside = false;
};

}  // namespace EngineCore
