/*
 * Keeps one object's rigid body in an ODE world in step with its stored settings and the object's
 * transform. Setters store a value and raise a dirty bit; ApplyPendingChanges builds the body and
 * geom if needed and hands the changes over. For each sub-step, PreStep then passes on forces and
 * impulses, and PostStep reads velocity and pose back and applies damping and the guard box.
 * ApplyInterpolatedTransform finally blends the last two poses onto the object. The written pose
 * remembers what the object was last given, so a difference from it reveals a move from outside.
 */
#include "EngineCore/HighLevel/Dynamics/DYNController.h"

#include "EngineCore/HighLevel/Dynamics/DYNMath.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <ode/ode.h>

#include <cmath>

namespace EngineCore {

using namespace DYNMath;

namespace {

constexpr float kEpsilon = 0.000001f;

// Negative values become 0; a NaN is kept as given.
float NotNegative(float v) { return v < 0.0f ? 0.0f : v; }

// One axis of damping: the velocity component after a sub-step.
float Damp(float v, float damping, float step) {
    // Cut off at 0 so that heavy damping stops the body instead of reversing it: damping 60 with a
    // step of 0.02 gives f = -0.2 and so 0, while damping 5 gives f = 0.9.
    const float f = 1.0f - damping * step;
    if (f <= 0.0f) return 0.0f;
    return f < 1.0f ? v * f : v;
}

bool DampingActive(const Vector3& d) { return d.x > kEpsilon || d.y > kEpsilon || d.z > kEpsilon; }

}  // namespace

DYNController::DYNController() {
    if (Memory::Alloc(m_massRecord, false, __FILE__, __LINE__, MemoryTag::Dynamics)) dMassSetZero(m_massRecord);
}

// ODE only detaches the joints of a body it destroys, so the joints are destroyed first in their
// own right.
DYNController::~DYNController() {
    DestroyAllJoints();
    DestroyBody();
    if (m_massRecord) Memory::Free(m_massRecord, false);
    m_joints.RemoveAll(true);
}

// Shape ----------------------------------------------------------------------------------------------------

void DYNController::CreateSphereBody(float radius) {
    radius = std::fabs(radius);
    if (m_bodyKind == kBodySphere && m_bodySize.x == radius) return;
    m_bodyKind = kBodySphere;
    m_bodySize.x = radius;
    DestroyBody();
    m_dirty |= kDirtyBody;
}

void DYNController::CreateBoxBody(const Vector3& size) {
    const Vector3 s(std::fabs(size.x), std::fabs(size.y), std::fabs(size.z));
    if (m_bodyKind == kBodyBox && m_bodySize == s) return;
    m_bodyKind = kBodyBox;
    m_bodySize = s;
    DestroyBody();
    m_dirty |= kDirtyBody;
}

// Settings ---------------------------------------------------------------------------------------------------

void DYNController::SetMass(float v) { m_mass = NotNegative(v); m_dirty |= kDirtyMass; }
void DYNController::SetFriction(float v) { m_friction = NotNegative(v); m_dirty |= kDirtyFriction; }
void DYNController::SetSoftness(float v) { m_softness = NotNegative(v); m_dirty |= kDirtySoftness; }
void DYNController::SetBounce(float v) { m_bounce = NotNegative(v); m_dirty |= kDirtyBounce; }
void DYNController::SetBounceThreshold(float v) { m_bounceThreshold = NotNegative(v); m_dirty |= kDirtyBounceThreshold; }
void DYNController::SetLinearSpeedLimit(float v) { m_speedLimit = NotNegative(v); m_dirty |= kDirtySpeedLimit; }
void DYNController::SetAutoIdleLinearThreshold(float v) { m_autoIdleLinear = v; m_dirty |= kDirtyAutoIdleLinear; }
void DYNController::SetAutoIdleAngularThreshold(float v) { m_autoIdleAngular = v; m_dirty |= kDirtyAutoIdleAngular; }
void DYNController::SetAutoIdleTime(float v) { m_autoIdleTime = v; m_dirty |= kDirtyAutoIdleTime; }

void DYNController::SetLinearDamping(const Vector3& v) {
    m_linearDamping = Vector3(NotNegative(v.x), NotNegative(v.y), NotNegative(v.z));
    m_dirty |= kDirtyLinearDamping;
}

void DYNController::SetAngularDamping(const Vector3& v) {
    m_angularDamping = Vector3(NotNegative(v.x), NotNegative(v.y), NotNegative(v.z));
    m_dirty |= kDirtyAngularDamping;
}

void DYNController::SetLinearVelocity(const Vector3& v) { m_linearVelocity = v; m_dirty |= kDirtyLinearVelocity; }
void DYNController::SetAngularVelocity(const Vector3& v) { m_angularVelocity = v; m_dirty |= kDirtyAngularVelocity; }

void DYNController::SetGuardBox(const Vector3& min, const Vector3& max) {
    m_guardMin = min;
    m_guardMax = max;
    m_dirty |= kDirtyGuardBox;
}

void DYNController::SetOption(uint16_t option, bool on) {
    static constexpr struct { uint16_t option; uint32_t dirty; } kBits[] = {
        {kOptionDynamics, kDirtyDynamics}, {kOptionCollisions, kDirtyCollisions}, {kOptionRotations, kDirtyRotations},
        {kOptionGuardBox, kDirtyGuardBoxFlag}, {kOptionGravity, kDirtyGravity}, {kOptionAutoIdle, kDirtyAutoIdle},
        {kOptionIdle, kDirtyIdle}};
    // option may combine flags: 0x22 switches dynamics and gravity together and marks both dirty
    // bits. The bits are raised even when a flag already had that value, so clearing kOptionIdle
    // again wakes a body whose dynamics are on.
    m_options = on ? (m_options | option) : (m_options & ~option);
    for (const auto& bit : kBits)
        if (option & bit.option) m_dirty |= bit.dirty;
}

// Life cycle ---------------------------------------------------------------------------------------------

void DYNController::Reset() {
    m_linearVelocity = m_angularVelocity = Vector3();
    m_linearImpulse = m_angularImpulse = m_force = m_torque = Vector3();
    // With the written pose back at the origin, SyncBodyFromObject sees an object standing
    // elsewhere as moved and puts the new body at its place.
    m_previousPosition = m_currentPosition = m_writtenPosition = Vector3();
    m_previousRotation = m_currentRotation = m_writtenRotation = Quaternion();
    m_dirty = kDirtyAll;
    // The library joints belong to the world being left: they go before the body, and their entries are
    // built again once both bodies exist in the new world.
    DestroyLibraryJoints();
    DestroyBody();
}

void DYNController::Copy(const DYNController& other) {
    m_bodyKind = other.m_bodyKind;
    m_bodySize = other.m_bodySize;
    m_bodyOffset = other.m_bodyOffset;
    m_cogOffset = other.m_cogOffset;
    m_options = other.m_options;
    m_mass = other.m_mass;
    m_friction = other.m_friction;
    m_softness = other.m_softness;
    m_bounce = other.m_bounce;
    m_bounceThreshold = other.m_bounceThreshold;
    m_linearDamping = other.m_linearDamping;
    m_angularDamping = other.m_angularDamping;
    m_speedLimit = other.m_speedLimit;
    m_autoIdleLinear = other.m_autoIdleLinear;
    m_autoIdleAngular = other.m_autoIdleAngular;
    m_autoIdleTime = other.m_autoIdleTime;
    m_guardMin = other.m_guardMin;
    m_guardMax = other.m_guardMax;
    m_dirty = kDirtyAll;
}

bool DYNController::Save(File& file) {
    if (!file.BeginWriteChunk()) return false;
    // Load reads the same fields in the same order, so the two lists must change together. With 12
    // bytes per vector they come to 3 + 7 * 12 + 9 * 4 = 123 bytes, which is kBlockSize.
    file << m_bodyKind << m_bodySize << m_bodyOffset << m_cogOffset << m_options << m_mass << m_friction
         << m_softness << m_bounce << m_bounceThreshold << m_linearDamping << m_angularDamping << m_speedLimit
         << m_autoIdleLinear << m_autoIdleAngular << m_autoIdleTime << m_guardMin << m_guardMax;
    file.EndWriteChunk();
    return true;
}

bool DYNController::Load(File& file, uint8_t version) {
    DestroyAllJoints();
    DestroyBody();
    if (!file.BeginReadChunk()) return false;
    // A chunk of version 30 or below is skipped: settings and dirty bits stay as they were, and
    // the result is still true.
    if (version > 30) {
        file >> m_bodyKind >> m_bodySize >> m_bodyOffset >> m_cogOffset >> m_options >> m_mass >> m_friction >>
            m_softness >> m_bounce >> m_bounceThreshold >> m_linearDamping >> m_angularDamping >> m_speedLimit >>
            m_autoIdleLinear >> m_autoIdleAngular >> m_autoIdleTime >> m_guardMin >> m_guardMax;
        // CreateBody takes a kind that is neither none nor sphere for a box, so an unknown byte
        // must not get that far.
        if (m_bodyKind > kBodyBox) {
            Log::WarningF(3, "Unknown body kind %u in the dynamics block of object '%s': no body",
                          static_cast<unsigned>(m_bodyKind), m_object ? m_object->GetEditionName() : "");
            m_bodyKind = kBodyNone;
        }
        m_dirty = kDirtyAll;
    }
    file.EndReadChunk();
    return true;
}

// Body ---------------------------------------------------------------------------------------------------

double DYNController::BodyMass() const {
    // ODE needs a finite positive mass even for a body about to become kinematic, so 1 is used. An
    // unusable stored mass falls back to the last accepted one: 0 set after an applied 75 still
    // builds with 75.
    if (m_mass == kInfiniteMass) return 1.0;
    return IsUsableMass(m_mass) ? static_cast<double>(m_mass) : m_bodyMass;
}

bool DYNController::CreateBody(dxWorld* world, dxSpace* space) {
    if (m_body || m_bodyKind == kBodyNone || !m_massRecord) return false;
    const bool sphere = m_bodyKind == kBodySphere;
    if (!(sphere ? IsUsableSize(m_bodySize.x) : IsUsableBox(m_bodySize))) {
        Log::WarningF(0, "Dynamics body of object '%s' has no usable size: not built",
                      m_object ? m_object->GetEditionName() : "");
        // Nothing to retry until the shape changes.
        m_dirty &= ~kDirtyBody;
        return false;
    }
    m_body = dBodyCreate(world);
    if (!m_body) return false;
    dBodySetPosition(m_body, 0, 0, 0);
    dBodySetForce(m_body, 0, 0, 0);
    dBodySetTorque(m_body, 0, 0, 0);
    dBodySetLinearVel(m_body, 0, 0, 0);
    dBodySetAngularVel(m_body, 0, 0, 0);
    dBodySetData(m_body, this);
    const double total = BodyMass();
    if (sphere)
        dMassSetSphereTotal(m_massRecord, total, m_bodySize.x);
    else
        dMassSetBoxTotal(m_massRecord, total, m_bodySize.x, m_bodySize.y, m_bodySize.z);
    dBodySetMass(m_body, m_massRecord);
    m_bodyMass = total;
    // Must follow dBodySetMass, which would give the body a finite inverse mass again and make it
    // movable.
    if (m_mass == kInfiniteMass) dBodySetKinematic(m_body);
    m_geom = sphere ? dCreateSphere(space, m_bodySize.x)
                    : dCreateBox(space, m_bodySize.x, m_bodySize.y, m_bodySize.z);
    if (m_geom) dGeomSetBody(m_geom, m_body);
    return true;
}

void DYNController::DestroyBody() {
    if (m_geom) dGeomDestroy(m_geom);
    m_geom = nullptr;
    if (m_body) dBodyDestroy(m_body);
    m_body = nullptr;
}

void DYNController::SyncBodyFromObject() {
    if (!m_body || !m_object) return;
    const Transform& transform = m_object->GetTransform();
    const Vector3 t = transform.GetTranslation(kGlobalSpace);
    // Compared with the pose last written to the object, not with the body's: the interpolated
    // pose trails the simulation, and comparing with the body would pull it back while it moves.
    if (Differs(t, m_writtenPosition)) {
        const Vector3 at = ObjectPointToGlobal(*m_object, m_bodyOffset);
        if (IsSafePosition(at)) {
            dBodySetPosition(m_body, at.x, at.y, at.z);
            // All three are set so that the next interpolation does not sweep from the old place
            // to the new one. They hold the object's position, without the body offset.
            m_writtenPosition = m_currentPosition = m_previousPosition = t;
        } else {
            Log::WarningF(0, "Object '%s' is out of the physics world's reach: its body stays where it was",
                          m_object->GetEditionName());
        }
    }
    const Quaternion r = transform.GetRotation(kGlobalSpace);
    if (Differs(r, m_writtenRotation)) {
        dQuaternion q;
        if (ToLibraryRotation(r, q)) {
            dBodySetQuaternion(m_body, q);
            m_writtenRotation = m_currentRotation = m_previousRotation = r;
        }
    }
}

void DYNController::SetKinematic() {
    dBodySetKinematic(m_body);
}

void DYNController::ApplyMass() {
    if (m_mass == kInfiniteMass) {
        SetKinematic();
        return;
    }
    // Leaving the kinematic state comes before the check below, so going from infinite mass to 0
    // gives a movable body with the record's mass.
    if (dBodyIsKinematic(m_body)) {
        dBodySetDynamic(m_body);
        dBodySetMass(m_body, m_massRecord);
    }
    // A mass the body cannot take (0, NaN) leaves it with the one it has.
    if (!IsUsableMass(m_mass) || !m_massRecord || !(m_massRecord->mass > 0.0)) return;
    // dMassAdjust scales the inertia by new mass over old, which is why the old one must be above
    // 0: from 75 to 150, mass and inertia both double.
    dMassAdjust(m_massRecord, m_mass);
    dBodySetMass(m_body, m_massRecord);
    m_bodyMass = m_mass;
}

void DYNController::ApplyFlags() {
    const uint32_t d = m_dirty;
    if (d & kDirtyAutoIdle) dBodySetAutoDisableFlag(m_body, HasOption(kOptionAutoIdle) ? 1 : 0);
    // The library squares the thresholds itself.
    if ((d & kDirtyAutoIdleLinear) && std::isfinite(m_autoIdleLinear))
        dBodySetAutoDisableLinearThreshold(m_body, m_autoIdleLinear);
    if ((d & kDirtyAutoIdleAngular) && std::isfinite(m_autoIdleAngular))
        dBodySetAutoDisableAngularThreshold(m_body, m_autoIdleAngular);
    if ((d & kDirtyAutoIdleTime) && std::isfinite(m_autoIdleTime)) dBodySetAutoDisableTime(m_body, m_autoIdleTime);
    if (d & kDirtyDynamics) {
        if (HasOption(kOptionDynamics))
            dBodyEnable(m_body);
        else
            dBodyDisable(m_body);
    }
    // Runs after the dynamics block to have the last word: when both bits are set, a body with
    // dynamics on and kOptionIdle set is enabled above and put to sleep here.
    if (d & kDirtyIdle) {
        if (!HasOption(kOptionDynamics) || HasOption(kOptionIdle))
            dBodyDisable(m_body);
        else
            dBodyEnable(m_body);
    }
    if ((d & kDirtyCollisions) && m_geom) {
        if (HasOption(kOptionCollisions))
            dGeomEnable(m_geom);
        else
            dGeomDisable(m_geom);
    }
    if (d & kDirtyGravity) dBodySetGravityMode(m_body, HasOption(kOptionGravity) ? 1 : 0);
    // Cleared even where a value was skipped as not finite, so it is not tried again until its bit
    // is raised anew.
    m_dirty &= ~(kDirtyAutoIdle | kDirtyAutoIdleLinear | kDirtyAutoIdleAngular | kDirtyAutoIdleTime | kDirtyDynamics |
                 kDirtyIdle | kDirtyCollisions | kDirtyGravity);
}

void DYNController::ApplyPendingChanges() {
    Scene* scene = m_object ? m_object->GetScene() : nullptr;
    SceneDynamicsManager* manager = scene ? scene->GetDynamicsManager() : nullptr;
    if (manager && manager->GetWorld() && manager->GetSpace()) {
        // The bit survives a failed build so that a later frame can retry, except for an unusable
        // size, where CreateBody clears it itself.
        if ((m_dirty & kDirtyBody) && CreateBody(manager->GetWorld(), manager->GetSpace())) m_dirty &= ~kDirtyBody;
        if ((m_dirty & kDirtyJoints) && m_body) {
            // ODE takes joint anchors and axes in global coordinates and keeps them relative to
            // the bodies, so the body has to be in place before its joints are built.
            SyncBodyFromObject();
            if (BuildJoints(manager->GetWorld())) m_dirty &= ~kDirtyJoints;
        }
    }
    if (!m_body) return;
    ApplyFlags();
    SyncBodyFromObject();
    if (m_dirty & kDirtyLinearVelocity) {
        if (IsFinite(m_linearVelocity)) {
            // ApplyFlags may just have put the body to sleep; a velocity other than zero wakes it,
            // provided dynamics are on. A zero velocity is passed on without waking it.
            if (HasOption(kOptionDynamics) && m_linearVelocity.SquaredLength() > 0.0f) dBodyEnable(m_body);
            dBodySetLinearVel(m_body, m_linearVelocity.x, m_linearVelocity.y, m_linearVelocity.z);
        }
        m_dirty &= ~kDirtyLinearVelocity;
    }
    if (m_dirty & kDirtyAngularVelocity) {
        if (IsFinite(m_angularVelocity)) {
            if (HasOption(kOptionDynamics) && m_angularVelocity.SquaredLength() > 0.0f) dBodyEnable(m_body);
            dBodySetAngularVel(m_body, m_angularVelocity.x, m_angularVelocity.y, m_angularVelocity.z);
        }
        m_dirty &= ~kDirtyAngularVelocity;
    }
    if (m_dirty & kDirtyMass) {
        ApplyMass();
        m_dirty &= ~kDirtyMass;
    }
    ApplyJointParameters();
    RefreshWheelAxes();
}

// Step ---------------------------------------------------------------------------------------------------

void DYNController::PreStep(float step) {
    if (m_body && HasOption(kOptionDynamics)) {
        // Dividing by the step makes the impulse act in full within one sub-step: 10 with a step
        // of 0.02 becomes a force of 500, and 500 * 0.02 = 10. The step must not be 0.
        const Vector3 force = m_force + m_linearImpulse * (1.0f / step);
        const Vector3 torque = m_torque + m_angularImpulse * (1.0f / step);
        if ((force.Length() >= kEpsilon || torque.Length() >= kEpsilon) && IsFinite(force) && IsFinite(torque)) {
            // ODE does not move a disabled body. It also clears its force accumulators after a
            // step, so m_force is handed over again at each sub-step.
            if (!dBodyIsEnabled(m_body)) dBodyEnable(m_body);
            dBodySetForce(m_body, force.x, force.y, force.z);
            dBodySetTorque(m_body, torque.x, torque.y, torque.z);
        }
        RefreshWheelAxes();
    } else if (m_body) {
        // Repeated at each sub-step so that forces and speed picked up since the last one do not
        // build up while dynamics are off.
        dBodySetForce(m_body, 0, 0, 0);
        dBodySetTorque(m_body, 0, 0, 0);
        dBodySetLinearVel(m_body, 0, 0, 0);
        dBodySetAngularVel(m_body, 0, 0, 0);
    }
    // Impulses are spent by the first sub-step, even when there is no body to take them; m_force
    // and m_torque last until ApplyInterpolatedTransform.
    m_linearImpulse = m_angularImpulse = Vector3();
    m_timeSinceCollision += step;
}

void DYNController::PostStep(float step) {
    if (!m_body) {
        m_linearVelocity = m_angularVelocity = Vector3();
        return;
    }
    const bool awake = dBodyIsEnabled(m_body) != 0;
    // Copies ODE's own sleep decision into the option. No dirty bit is raised, since the body is
    // already in that state.
    m_options = awake ? (m_options & ~kOptionIdle) : (m_options | kOptionIdle);
    if (!HasOption(kOptionDynamics) || !awake) {
        m_linearVelocity = m_angularVelocity = Vector3();
        return;
    }
    // A body thrown out of reach (or to NaN) goes back to its last pose, at rest.
    const Vector3 reached = FromLibrary(dBodyGetPosition(m_body));
    if (!IsSafePosition(reached)) {
        // m_currentPosition is the object's position, so the offset is added to reach the body's;
        // the end of this method does the opposite.
        const Vector3 back = m_currentPosition + GlobalDirection(*m_object, m_bodyOffset);
        dBodySetPosition(m_body, back.x, back.y, back.z);
        dBodySetLinearVel(m_body, 0, 0, 0);
        dBodySetAngularVel(m_body, 0, 0, 0);
        dQuaternion q;
        if (ToLibraryRotation(m_currentRotation, q)) dBodySetQuaternion(m_body, q);
        m_linearVelocity = m_angularVelocity = Vector3();
        Log::WarningF(0, "Body of object '%s' left the physics world's reach: put back",
                      m_object ? m_object->GetEditionName() : "");
    }

    m_linearVelocity = FromLibrary(dBodyGetLinearVel(m_body));
    if (m_speedLimit < kNoSpeedLimit) {
        const float speed = m_linearVelocity.Length();
        // A limit of 10 and a velocity of (30, 40, 0) give speed 50, factor 0.2 and a stored
        // velocity of (6, 8, 0), so the direction is kept.
        if (m_speedLimit < speed)
            m_linearVelocity = speed < kEpsilon ? Vector3() : m_linearVelocity * (m_speedLimit / speed);
    }
    if (HasOption(kOptionRotations)) m_angularVelocity = FromLibrary(dBodyGetAngularVel(m_body));
    if (DampingActive(m_linearDamping)) {
        Vector3& v = m_linearVelocity;
        v = Vector3(Damp(v.x, m_linearDamping.x, step), Damp(v.y, m_linearDamping.y, step),
                    Damp(v.z, m_linearDamping.z, step));
        dBodySetLinearVel(m_body, v.x, v.y, v.z);
    }
    if (DampingActive(m_angularDamping)) {
        Vector3& v = m_angularVelocity;
        v = Vector3(Damp(v.x, m_angularDamping.x, step), Damp(v.y, m_angularDamping.y, step),
                    Damp(v.z, m_angularDamping.z, step));
        dBodySetAngularVel(m_body, v.x, v.y, v.z);
    }
    if (HasOption(kOptionGuardBox)) {
        const Vector3 p = FromLibrary(dBodyGetPosition(m_body));
        const float lo[3] = {m_guardMin.x, m_guardMin.y, m_guardMin.z};
        const float hi[3] = {m_guardMax.x, m_guardMax.y, m_guardMax.z};
        float at[3] = {p.x, p.y, p.z};
        float v[3] = {m_linearVelocity.x, m_linearVelocity.y, m_linearVelocity.z};
        bool outside = false;
        for (int i = 0; i < 3; ++i) {
            // Only the axes that left the box lose their speed, so a body pushed against one side
            // can still slide along it. With x limited to -5 to 5, x = 7 becomes 5 and its x
            // velocity 0.
            if (at[i] < lo[i] || at[i] > hi[i]) {
                outside = true;
                v[i] = 0.0f;
            }
        }
        if (outside) {
            // Clamped on every axis; with a minimum above the maximum the body ends at the maximum.
            for (int i = 0; i < 3; ++i) at[i] = std::fmin(std::fmax(at[i], lo[i]), hi[i]);
            const Vector3 clamped(at[0], at[1], at[2]);
            if (IsSafePosition(clamped)) dBodySetPosition(m_body, clamped.x, clamped.y, clamped.z);
            dBodySetLinearVel(m_body, v[0], v[1], v[2]);
        }
    }
    m_previousPosition = m_currentPosition;
    m_previousRotation = m_currentRotation;
    m_currentRotation = HasOption(kOptionRotations) ? FromLibraryRotation(dBodyGetQuaternion(m_body))
                                                    : m_object->GetTransform().GetRotation(kGlobalSpace);
    // Takes the offset off again to get the object's position: a body at (0, 5, 0) with a global
    // offset of (0, 1, 0) gives (0, 4, 0).
    m_currentPosition = FromLibrary(dBodyGetPosition(m_body)) - GlobalDirection(*m_object, m_bodyOffset);
}

void DYNController::ApplyInterpolatedTransform(float factor) {
    if (m_body && HasOption(kOptionDynamics) && dBodyIsEnabled(m_body) && m_object) {
        Transform& transform = m_object->GetTransform();
        if (HasOption(kOptionRotations)) {
            m_writtenRotation = Slerp(m_previousRotation, m_currentRotation, factor);
            transform.SetRotation(m_writtenRotation, kGlobalSpace);
        } else {
            m_writtenRotation = m_currentRotation;
        }
        // Factor 0.25 between x = 2 and x = 4 gives 2.5. The result is remembered so that
        // SyncBodyFromObject does not take this write for a change from outside.
        m_writtenPosition = m_previousPosition + (m_currentPosition - m_previousPosition) * factor;
        transform.SetTranslation(m_writtenPosition, kGlobalSpace);
    } else {
        m_writtenPosition = m_currentPosition;
        m_writtenRotation = m_currentRotation;
    }
    // Cleared here rather than in PreStep, so that each sub-step of the frame receives the full
    // force.
    m_force = m_torque = Vector3();
}

}  // namespace EngineCore
