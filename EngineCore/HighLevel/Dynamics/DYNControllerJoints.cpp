// Named joints of a dynamics controller: recorded by the script calls, built into the physics library in the
// scene's step once both bodies exist, their parameters applied whenever they change.

#include "EngineCore/HighLevel/Dynamics/DYNController.h"

#include "EngineCore/HighLevel/Dynamics/DYNMath.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <ode/ode.h>

#include <cmath>
#include <cstring>

namespace EngineCore {

using namespace DYNMath;

namespace {

constexpr float kPi = 3.1415927f;

// The library joints made so far, by every controller: Joint::built.
uint32_t g_jointsBuilt = 0;

// Value slots, by kind.
enum HingeSlot { kHingeLo = 0, kHingeHi = 1, kHingeERP = 2, kHingeCFM = 3 };
// Slot 10 is the highest one used by both two-axis kinds, so Joint::values must hold at least 11
// floats. A hinge has no second axis and therefore uses slots 0 to 3 for its own parameters: the
// same slot means different things by kind.
enum Hinge2Slot {
    kHinge2SuspensionERP = 3, kHinge2SuspensionCFM = 4, kHinge2Lo = 5, kHinge2Hi = 6, kHinge2ERP = 7, kHinge2CFM = 8,
    kHinge2MotorSpeed = 9, kHinge2MotorAcceleration = 10
};
enum UniversalSlot {
    kUniversalLo1 = 3, kUniversalHi1 = 4, kUniversalERP1 = 5, kUniversalCFM1 = 6, kUniversalLo2 = 7,
    kUniversalHi2 = 8, kUniversalERP2 = 9, kUniversalCFM2 = 10
};
// Vector c (axis 2 of hinge2 and universal joints) lives in value slots 0 to 2.
enum Vectors { kVectorA = 0, kVectorB = 1, kVectorC = 2 };

// Bounds an angle stop to half a turn either way, in radians: 4.0 becomes 3.1415927. An infinity
// is clamped too, so the unlimited range that AddJoint writes cannot be given back through the
// setters.
float ClampAngle(float v) { return v < -kPi ? -kPi : (v > kPi ? kPi : v); }
float ClampUnit(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
float AtLeastZero(float v) { return v < 0.0f ? 0.0f : v; }

// A direction of global space in the object's space.
Vector3 LocalDirection(const Object& object, const Vector3& v) {
    // The engine's global rotation, applied directly, takes a global vector into object space.
    // GlobalDirection applies the inverse of the same rotation, so the two undo each other;
    // swapping them would turn every default axis the wrong way on a rotated object.
    return object.GetTransform().GetRotation(kGlobalSpace).TransformVector(v);
}

Vector3 VectorC(const DYNController::Joint& joint) { return Vector3(joint.values[0], joint.values[1], joint.values[2]); }

// The bound is on the squared length, so an axis must be longer than 0.000001. NaN and infinite
// components are refused first.
bool UsableAxis(const Vector3& v) { return IsFinite(v) && v.SquaredLength() > 1e-12f; }

// Two axes the library can build a two-axis joint on: neither zero, not parallel.
bool UsableAxisPair(const Vector3& a, const Vector3& b) {
    // Both lengths are checked before the vectors are normalised, so a zero vector never reaches
    // Normalize.
    if (!UsableAxis(a) || !UsableAxis(b)) return false;
    Vector3 na = a, nb = b;
    na.Normalize();
    nb.Normalize();
    // For unit vectors the squared length of the cross product is the squared sine of the angle
    // between them. The bound 1e-8 means a sine above 0.0001, about 0.006 degrees; opposite axes
    // are refused just like equal ones.
    return na.CrossProduct(nb).SquaredLength() > 1e-8f;
}

// The library's dVector3 has four elements; the fourth is padding and is set to 0 so that the
// array is fully initialised.
void ToLibrary(const Vector3& v, dVector3 out) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
    out[3] = 0;
}

}  // namespace

// Recording -------------------------------------------------------------------------------------------------

bool DYNController::AddJoint(uint32_t key, uint8_t kind, Object* other) {
    // A joint can only be recorded on a controller that has been given a body kind, though the
    // library body itself may not exist yet: BuildJoint is what needs it.
    if (m_bodyKind == kBodyNone || !m_object) return false;
    if (!m_joints.AddEmpty(key)) return false;
    Joint* joint = m_joints.Get(key);
    *joint = Joint{};
    joint->kind = kind;
    joint->parametersDirty = 1;
    // The other object is kept as a token, not a pointer, because it may be gone by the time the
    // joint is built. Token 0 means no other object: the joint then ties this body to the static
    // world.
    joint->otherObject = other ? other->GetToken() : 0;
    // The entry is still kept and the call still returns true; BuildJoint turns it down on each
    // pass.
    if (other == m_object)
        Log::WarningF(0, "Joint of object '%s' to itself: never built", m_object->GetEditionName());
    // Default axes are global directions at the time of this call, stored in object space. If the
    // object turns before the joint is built, they turn with it, since BuildJoint converts them
    // back with the rotation of that moment.
    const Vector3 up = LocalDirection(*m_object, Vector3(0.0f, 1.0f, 0.0f));
    const Vector3 right = LocalDirection(*m_object, Vector3(1.0f, 0.0f, 0.0f));
    float* v = joint->values;
    switch (kind) {
    case kJointHinge:
        joint->b = up;
        // Infinite stops mean no limit to the library, so a new hinge turns freely until a setter
        // gives it an angle.
        v[kHingeLo] = -INFINITY;
        v[kHingeHi] = INFINITY;
        v[kHingeERP] = 0.5f;
        v[kHingeCFM] = 0.01f;
        break;
    case kJointHinge2:
        joint->b = up;
        // Axis 2 goes into slots 0 to 2, at right angles to axis 1, so the default pair passes
        // UsableAxisPair.
        v[0] = right.x, v[1] = right.y, v[2] = right.z;
        v[kHinge2SuspensionERP] = 0.5f;
        v[kHinge2SuspensionCFM] = 0.0f;
        v[kHinge2Lo] = -INFINITY;
        v[kHinge2Hi] = INFINITY;
        v[kHinge2ERP] = 0.5f;
        v[kHinge2CFM] = 0.01f;
        v[kHinge2MotorSpeed] = 0.0f;
        // A motor with no force is off: a speed set alone has no effect until this value is raised
        // too.
        v[kHinge2MotorAcceleration] = 0.0f;
        break;
    case kJointSlider:
        if (other) {
            // The default slide runs from this object towards the other. With this one at the
            // origin and the other at (0, 3, 4), the distance is 5 and the global axis (0, 0.6,
            // 0.8), which is then taken into object space.
            const Vector3 d = other->GetTransform().GetTranslation(kGlobalSpace) -
                              m_object->GetTransform().GetTranslation(kGlobalSpace);
            // Objects closer than 0.00001 give no direction, and dividing by their distance would
            // blow up, so the axis keeps its reset value until SetSliderJointAxis supplies one.
            if (d.SquaredLength() > 1e-10f) joint->a = LocalDirection(*m_object, d * (1.0f / d.Length()));
        } else {
            // With no other object the axis is the object's own Y, not global up: it is stored
            // without going through LocalDirection.
            joint->a = Vector3(0.0f, 1.0f, 0.0f);
        }
        break;
    case kJointUniversal:
        joint->b = up;
        v[0] = right.x, v[1] = right.y, v[2] = right.z;
        v[kUniversalLo1] = v[kUniversalLo2] = -INFINITY;
        v[kUniversalHi1] = v[kUniversalHi2] = INFINITY;
        v[kUniversalERP1] = v[kUniversalERP2] = 0.5f;
        v[kUniversalCFM1] = v[kUniversalCFM2] = 0.01f;
        break;
    default: break;
    }
    // Nothing has been made in the library yet; the flag records that this controller has joint
    // work pending.
    m_dirty |= kDirtyJoints;
    return true;
}

// Each of these only fixes the kind of the new entry. The kind never changes afterwards, and the
// setters below work only on an entry of their own kind.
bool DYNController::CreateBallJoint(uint32_t key, Object* other) { return AddJoint(key, kJointBall, other); }
bool DYNController::CreateHingeJoint(uint32_t key, Object* other) { return AddJoint(key, kJointHinge, other); }
bool DYNController::CreateHinge2Joint(uint32_t key, Object* other) { return AddJoint(key, kJointHinge2, other); }
bool DYNController::CreateSliderJoint(uint32_t key, Object* other) { return AddJoint(key, kJointSlider, other); }
bool DYNController::CreateUniversalJoint(uint32_t key, Object* other) { return AddJoint(key, kJointUniversal, other); }

bool DYNController::DestroyJoint(uint32_t key) {
    uint32_t index;
    if (!m_joints.SearchIndex(key, index)) return false;
    // The library joint goes before its entry, because the entry holds the pointer to it. Removing
    // the entry first would leave the joint acting on the bodies with nothing here to destroy it
    // by.
    if (m_joints.GetAt(index).joint) dJointDestroy(m_joints.GetAt(index).joint);
    m_joints.RemoveAt(index);
    return true;
}

const DYNController::Joint* DYNController::GetJoint(uint32_t key) const { return m_joints.Get(key); }

// The kind test protects the shared slots: slot 3 is the stop CFM of a hinge but the suspension
// ERP of a hinge2, so a setter of the wrong kind must find nothing.
DYNController::Joint* DYNController::FindJoint(uint32_t key, uint8_t kind) {
    Joint* joint = m_joints.Get(key);
    return joint && joint->kind == kind ? joint : nullptr;
}

// Vectors are in object space and reach the library only in BuildJoint; ApplyJointParameters sends
// just the values. An unknown key or a wrong kind is ignored silently. Setting the mark to 1 also
// clears the refused state 2, so a new failure is logged again.
void DYNController::SetJointVector(uint32_t key, uint8_t kind, int which, const Vector3& v) {
    Joint* joint = FindJoint(key, kind);
    if (!joint) return;
    // Vector a is the anchor of every kind except the slider, which keeps its axis there; vector b
    // is the axis of a hinge and axis 1 of the two-axis kinds.
    if (which == kVectorA) joint->a = v;
    if (which == kVectorB) joint->b = v;
    if (which == kVectorC) joint->values[0] = v.x, joint->values[1] = v.y, joint->values[2] = v.z;
    joint->parametersDirty = 1;
}

// Neither the slot nor the value is checked here: the setters below pass fixed slots and do the
// clamping.
void DYNController::SetJointValue(uint32_t key, uint8_t kind, int slot, float v) {
    Joint* joint = FindJoint(key, kind);
    if (!joint) return;
    joint->values[slot] = v;
    joint->parametersDirty = 1;
}

void DYNController::SetBallJointAnchor(uint32_t k, const Vector3& v) { SetJointVector(k, kJointBall, kVectorA, v); }
void DYNController::SetSliderJointAxis(uint32_t k, const Vector3& v) { SetJointVector(k, kJointSlider, kVectorA, v); }
void DYNController::SetHingeJointAnchor(uint32_t k, const Vector3& v) { SetJointVector(k, kJointHinge, kVectorA, v); }
void DYNController::SetHingeJointAxis(uint32_t k, const Vector3& v) { SetJointVector(k, kJointHinge, kVectorB, v); }
// The minimum and maximum may be set in either order. Both are only stored here, and
// ApplyJointParameters later sends them to the library together.
void DYNController::SetHingeJointAxisAngleLimitMin(uint32_t k, float v) { SetJointValue(k, kJointHinge, kHingeLo, ClampAngle(v)); }
void DYNController::SetHingeJointAxisAngleLimitMax(uint32_t k, float v) { SetJointValue(k, kJointHinge, kHingeHi, ClampAngle(v)); }
void DYNController::SetHingeJointAxisAngleLimitERP(uint32_t k, float v) { SetJointValue(k, kJointHinge, kHingeERP, ClampUnit(v)); }
void DYNController::SetHingeJointAxisAngleLimitCFM(uint32_t k, float v) { SetJointValue(k, kJointHinge, kHingeCFM, ClampUnit(v)); }
void DYNController::SetHinge2JointAnchor(uint32_t k, const Vector3& v) { SetJointVector(k, kJointHinge2, kVectorA, v); }
void DYNController::SetHinge2JointAxis1(uint32_t k, const Vector3& v) { SetJointVector(k, kJointHinge2, kVectorB, v); }
void DYNController::SetHinge2JointAxis2(uint32_t k, const Vector3& v) { SetJointVector(k, kJointHinge2, kVectorC, v); }
void DYNController::SetHinge2JointAxis1AngleLimitMin(uint32_t k, float v) { SetJointValue(k, kJointHinge2, kHinge2Lo, ClampAngle(v)); }
void DYNController::SetHinge2JointAxis1AngleLimitMax(uint32_t k, float v) { SetJointValue(k, kJointHinge2, kHinge2Hi, ClampAngle(v)); }
void DYNController::SetHinge2JointAxis1AngleLimitERP(uint32_t k, float v) { SetJointValue(k, kJointHinge2, kHinge2ERP, ClampUnit(v)); }
void DYNController::SetHinge2JointAxis1AngleLimitCFM(uint32_t k, float v) { SetJointValue(k, kJointHinge2, kHinge2CFM, ClampUnit(v)); }
// The speed is not clamped: its sign picks the direction of spin.
void DYNController::SetHinge2JointAxis2MotorSpeedLimit(uint32_t k, float v) { SetJointValue(k, kJointHinge2, kHinge2MotorSpeed, v); }
// This becomes the largest force the motor may use, which the library requires to be zero or more.
void DYNController::SetHinge2JointAxis2MotorAcceleration(uint32_t k, float v) { SetJointValue(k, kJointHinge2, kHinge2MotorAcceleration, AtLeastZero(v)); }
void DYNController::SetHinge2JointAxis1SuspensionERP(uint32_t k, float v) { SetJointValue(k, kJointHinge2, kHinge2SuspensionERP, ClampUnit(v)); }
void DYNController::SetHinge2JointAxis1SuspensionCFM(uint32_t k, float v) { SetJointValue(k, kJointHinge2, kHinge2SuspensionCFM, ClampUnit(v)); }
void DYNController::SetUniversalJointAnchor(uint32_t k, const Vector3& v) { SetJointVector(k, kJointUniversal, kVectorA, v); }
void DYNController::SetUniversalJointAxis1(uint32_t k, const Vector3& v) { SetJointVector(k, kJointUniversal, kVectorB, v); }
void DYNController::SetUniversalJointAxis2(uint32_t k, const Vector3& v) { SetJointVector(k, kJointUniversal, kVectorC, v); }
void DYNController::SetUniversalJointAxis1AngleLimitMin(uint32_t k, float v) { SetJointValue(k, kJointUniversal, kUniversalLo1, ClampAngle(v)); }
void DYNController::SetUniversalJointAxis1AngleLimitMax(uint32_t k, float v) { SetJointValue(k, kJointUniversal, kUniversalHi1, ClampAngle(v)); }
void DYNController::SetUniversalJointAxis1AngleLimitERP(uint32_t k, float v) { SetJointValue(k, kJointUniversal, kUniversalERP1, ClampUnit(v)); }
void DYNController::SetUniversalJointAxis1AngleLimitCFM(uint32_t k, float v) { SetJointValue(k, kJointUniversal, kUniversalCFM1, ClampUnit(v)); }
void DYNController::SetUniversalJointAxis2AngleLimitMin(uint32_t k, float v) { SetJointValue(k, kJointUniversal, kUniversalLo2, ClampAngle(v)); }
void DYNController::SetUniversalJointAxis2AngleLimitMax(uint32_t k, float v) { SetJointValue(k, kJointUniversal, kUniversalHi2, ClampAngle(v)); }
void DYNController::SetUniversalJointAxis2AngleLimitERP(uint32_t k, float v) { SetJointValue(k, kJointUniversal, kUniversalERP2, ClampUnit(v)); }
void DYNController::SetUniversalJointAxis2AngleLimitCFM(uint32_t k, float v) { SetJointValue(k, kJointUniversal, kUniversalCFM2, ClampUnit(v)); }

// Building ------------------------------------------------------------------------------------------------

dxBody* DYNController::OtherBody(const Joint& joint, Object*& other, bool& ready) {
    // There are three outcomes. No other object gives a null body with ready true; an object whose
    // controller has a body gives that body with ready true; one that is gone or has no body yet
    // gives null with ready false. A null result alone therefore does not mean the static world:
    // callers must read ready as well.
    other = nullptr;
    ready = true;
    if (joint.otherObject == 0) return nullptr;
    other = Object::FromToken(joint.otherObject);
    const DYNController* controller = other && (other->GetFlags() & Object::kFlagHasDYNController)
                                           ? other->GetDYNController()
                                           : nullptr;
    ready = controller && controller->m_body;
    return ready ? controller->m_body : nullptr;
}

// Works in three stages: find the other body, check the geometry in global space, then create,
// attach and place the joint. All refusals come before creation, so a refused entry leaves nothing
// behind in the library.
bool DYNController::BuildJoint(Joint& joint, dxWorld* world) {
    Object* other = nullptr;
    bool ready = false;
    dxBody* otherBody = OtherBody(joint, other, ready);
    // The other body must exist, in this world: an entry whose other object is gone waits for nothing.
    if (!ready || other == m_object || (other && other->GetScene() != m_object->GetScene())) return false;

    // Vector a is converted both as a point and as a direction, since its meaning depends on the
    // kind. For an unrotated object at (10, 0, 0), a = (0, 1, 0) gives the anchor (10, 1, 0) and
    // the axis (0, 1, 0).
    const Vector3 anchor = ObjectPointToGlobal(*m_object, joint.a);
    const Vector3 axisA = GlobalDirection(*m_object, joint.a);
    const Vector3 axisB = GlobalDirection(*m_object, joint.b);
    // Meaningful only for the two-axis kinds. For a hinge these slots hold its stops and ERP, and
    // the result is not used.
    const Vector3 axisC = GlobalDirection(*m_object, VectorC(joint));
    bool usable = false;
    switch (joint.kind) {
    case kJointBall: usable = IsSafePosition(anchor); break;
    case kJointHinge: usable = IsSafePosition(anchor) && UsableAxis(axisB); break;
    // This kind needs a second body and cannot be tied to the static world; the wheel set-up
    // further down also uses otherBody without a test.
    case kJointHinge2: usable = otherBody && IsSafePosition(anchor) && UsableAxisPair(axisB, axisC); break;
    case kJointSlider: usable = UsableAxis(axisA); break;
    case kJointUniversal: usable = IsSafePosition(anchor) && UsableAxisPair(axisB, axisC); break;
    default: break;
    }
    if (!usable) {
        // Logged once per entry: a changed anchor or axis tries again.
        if (joint.parametersDirty != 2)
            Log::WarningF(0, "Joint of object '%s' has no usable anchor or axes: not built", m_object->GetEditionName());
        // The mark has three states: 0 for applied, 1 for waiting to be applied, 2 for refused and
        // already logged.
        joint.parametersDirty = 2;
        return false;
    }

    dxJoint* made = nullptr;
    switch (joint.kind) {
    // No joint group is given, so each joint is owned singly and must be released with
    // dJointDestroy.
    case kJointBall: made = dJointCreateBall(world, nullptr); break;
    case kJointHinge: made = dJointCreateHinge(world, nullptr); break;
    case kJointHinge2: made = dJointCreateHinge2(world, nullptr); break;
    case kJointSlider: made = dJointCreateSlider(world, nullptr); break;
    case kJointUniversal: made = dJointCreateUniversal(world, nullptr); break;
    default: break;
    }
    if (!made) return false;
    joint.joint = made;
    // The number grows with each joint made, over all controllers, so a joint that is released and
    // built again gets a new one.
    joint.built = ++g_jointsBuilt;
    // An entry can become usable without a setter call, for instance when its object comes back
    // within the coordinate range. The mark would then still be 2, and ApplyJointParameters, which
    // acts only on 1, would leave the new joint on library defaults.
    if (joint.parametersDirty == 2) joint.parametersDirty = 1;
    // Must come before the anchor and axes: the library stores those relative to the attached
    // bodies, at the poses they have now. A null second body means the static world.
    dJointAttach(made, m_body, otherBody);
    dVector3 b, c;
    ToLibrary(axisB, b);
    ToLibrary(axisC, c);
    switch (joint.kind) {
    case kJointBall: dJointSetBallAnchor(made, anchor.x, anchor.y, anchor.z); break;
    case kJointHinge:
        dJointSetHingeAnchor(made, anchor.x, anchor.y, anchor.z);
        dJointSetHingeAxis(made, axisB.x, axisB.y, axisB.z);
        break;
    case kJointHinge2:
        dJointSetHinge2Anchor(made, anchor.x, anchor.y, anchor.z);
        dJointSetHinge2Axes(made, b, c);
        // The other body is the wheel. Finite rotation integrates a fast spin more accurately than
        // the default mode; RefreshWheelAxes supplies the axis it works about.
        dBodySetFiniteRotationMode(otherBody, 1);
        break;
    case kJointSlider: dJointSetSliderAxis(made, axisA.x, axisA.y, axisA.z); break;
    case kJointUniversal:
        dJointSetUniversalAnchor(made, anchor.x, anchor.y, anchor.z);
        dJointSetUniversalAxis1(made, axisB.x, axisB.y, axisB.z);
        dJointSetUniversalAxis2(made, axisC.x, axisC.y, axisC.z);
        break;
    default: break;
    }
    return true;
}

// Returns true if at least one joint was made in this pass. Entries already built are skipped, so
// it can be called repeatedly.
bool DYNController::BuildJoints(dxWorld* world) {
    bool built = false;
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i) {
        Joint& joint = m_joints.GetAt(i);
        if (joint.joint) continue;
        // A refused entry is tried again each pass (its vectors may have changed) but logged once.
        if (BuildJoint(joint, world)) built = true;
    }
    return built;
}

void DYNController::ApplyJointParameters() {
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i) {
        Joint& joint = m_joints.GetAt(i);
        // Only a built joint whose mark is 1 has anything to send.
        if (!joint.joint || joint.parametersDirty != 1) continue;
        Object* other = nullptr;
        bool ready = false;
        OtherBody(joint, other, ready);
        // The mark stays at 1, so the values are sent in a later pass, once the other body is
        // there.
        if (!ready) continue;
        const float* v = joint.values;
        dxJoint* j = joint.joint;
        // The low stop is set before and after the high stop, so that any pair of stops is accepted.
        switch (joint.kind) {
        case kJointHinge:
            // Going from stops of -1 and 0 to stops of 1 and 2, the first write puts the low stop
            // above the old high stop of 0. The high stop then becomes 2, and the repeated write
            // of 1 falls below it.
            dJointSetHingeParam(j, dParamLoStop, v[kHingeLo]);
            dJointSetHingeParam(j, dParamHiStop, v[kHingeHi]);
            dJointSetHingeParam(j, dParamLoStop, v[kHingeLo]);
            dJointSetHingeParam(j, dParamStopERP, v[kHingeERP]);
            dJointSetHingeParam(j, dParamStopCFM, v[kHingeCFM]);
            break;
        case kJointHinge2:
            dJointSetHinge2Param(j, dParamLoStop, v[kHinge2Lo]);
            dJointSetHinge2Param(j, dParamHiStop, v[kHinge2Hi]);
            dJointSetHinge2Param(j, dParamLoStop, v[kHinge2Lo]);
            dJointSetHinge2Param(j, dParamStopERP, v[kHinge2ERP]);
            dJointSetHinge2Param(j, dParamStopCFM, v[kHinge2CFM]);
            dJointSetHinge2Param(j, dParamSuspensionERP, v[kHinge2SuspensionERP]);
            dJointSetHinge2Param(j, dParamSuspensionCFM, v[kHinge2SuspensionCFM]);
            // Parameters ending in 2 belong to axis 2, the one the wheel spins on; the stops and
            // suspension above belong to axis 1.
            dJointSetHinge2Param(j, dParamVel2, v[kHinge2MotorSpeed]);
            dJointSetHinge2Param(j, dParamFMax2, v[kHinge2MotorAcceleration]);
            break;
        case kJointUniversal:
            dJointSetUniversalParam(j, dParamLoStop, v[kUniversalLo1]);
            dJointSetUniversalParam(j, dParamHiStop, v[kUniversalHi1]);
            dJointSetUniversalParam(j, dParamLoStop, v[kUniversalLo1]);
            dJointSetUniversalParam(j, dParamStopERP, v[kUniversalERP1]);
            dJointSetUniversalParam(j, dParamStopCFM, v[kUniversalCFM1]);
            // The second axis has stops of its own, so it needs its own low, high, low sequence.
            dJointSetUniversalParam(j, dParamLoStop2, v[kUniversalLo2]);
            dJointSetUniversalParam(j, dParamHiStop2, v[kUniversalHi2]);
            dJointSetUniversalParam(j, dParamLoStop2, v[kUniversalLo2]);
            dJointSetUniversalParam(j, dParamStopERP2, v[kUniversalERP2]);
            dJointSetUniversalParam(j, dParamStopCFM2, v[kUniversalCFM2]);
            break;
        // Ball and slider joints have no values to send; their mark is simply cleared.
        default: break;
        }
        joint.parametersDirty = 0;
    }
}

// The wheel axis turns with the bodies, for instance when steering, while the finite rotation axis
// set on the body stays as last given. It must be copied again as the bodies move, or the spin
// would be integrated about an outdated direction.
void DYNController::RefreshWheelAxes() {
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i) {
        const Joint& joint = m_joints.GetAt(i);
        if (!joint.joint || joint.kind != kJointHinge2) continue;
        Object* other = nullptr;
        bool ready = false;
        dxBody* otherBody = OtherBody(joint, other, ready);
        // Skips a wheel whose object or body has gone since the joint was built.
        if (!otherBody) continue;
        dVector3 axis;
        dJointGetHinge2Axis2(joint.joint, axis);
        dBodySetFiniteRotationAxis(otherBody, axis[0], axis[1], axis[2]);
    }
}

// Flags the controllers at both ends, so a body is marked even when the joint is recorded by the
// other controller. It only ever sets the flag; clearing it beforehand is up to the caller.
void DYNController::MarkJointedBodies() {
    for (uint32_t i = 0; i < m_joints.GetCount(); ++i) {
        dxJoint* joint = m_joints.GetAt(i).joint;
        if (!joint) continue;
        // The library's own attachment: a body destroyed since has let its joints go.
        for (int end = 0; end < 2; ++end) {
            dxBody* body = dJointGetBody(joint, end);
            // The cast relies on each body's user data being its DYNController or null. An end
            // attached to the static world has no body and is skipped.
            if (DYNController* controller = body ? static_cast<DYNController*>(dBodyGetData(body)) : nullptr)
                controller->m_jointed = true;
        }
    }
}

// Drops the library joint but keeps the entry, so BuildJoints can make it again from the stored
// vectors. An index out of range or an unbuilt entry changes nothing.
void DYNController::ReleaseLibraryJoint(uint32_t i) {
    if (i >= m_joints.GetCount()) return;
    Joint& joint = m_joints.GetAt(i);
    if (!joint.joint) return;
    dJointDestroy(joint.joint);
    joint.joint = nullptr;
    // A rebuilt joint starts with the library's default parameters, so the stored values must be
    // sent again.
    joint.parametersDirty = 1;
    m_dirty |= kDirtyJoints;
}

// The library keeps each body's joints in a list, the one attached last first, and a joint destroyed is looked
// for from the start of its bodies' lists: destroyed in the order they were built (by key), a body's hundred
// thousand joints took that many walks down its list. From the last key on, each is the first of its list.
void DYNController::DestroyLibraryJoints() {
    // The index is unsigned, so it is tested before being decremented: three entries give 2, 1, 0,
    // and an empty table never enters the loop.
    for (uint32_t i = m_joints.GetCount(); i-- > 0;) {
        Joint& joint = m_joints.GetAt(i);
        if (joint.joint) dJointDestroy(joint.joint);
        // The entries outlive their library joints here; a null pointer is what makes BuildJoints
        // take them up again.
        joint.joint = nullptr;
        joint.parametersDirty = 1;
    }
}

void DYNController::DestroyAllJoints() {
    // Comes before the entries are removed, since they hold the pointers needed to destroy the
    // library joints.
    DestroyLibraryJoints();
    m_joints.RemoveAll(true);
}

}  // namespace EngineCore
