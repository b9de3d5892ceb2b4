/*
 * Lets Lua scripts drive an object's rigid body through its DYNController. A handler typically
 * resolves the handle at argument 1, takes the object's controller, reads the remaining arguments
 * and calls one controller method. Without a controller, setters do nothing and getters push a
 * fallback. Only the two body makers create a controller; the other calls need one to exist
 * already. Vectors are converted between the space the script names and the one the controller
 * works in, and joints are found by a key hashed from their name. Templates over member pointers
 * supply many of the handlers in s_functions.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Dynamics.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Dynamics/DYNController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Core/CRC32.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

using namespace ScriptArguments;

// Pi divided by 180. An angle of 90 degrees becomes 90 * 0.017453292, about 1.5708 radians.
constexpr float kDegreesToRadians = 0.017453292f;

// The expected kind goes to ReadHandle together with the index, which is what makes the cast to
// Object* valid. A null result passes through the cast unchanged, so callers test for it.
Object* ReadObject(lua_State* L, int index) {
    return static_cast<Object*>(ScriptPackage::ReadHandle(L, index, Handle::kObject));
}

// The controller of the object at argument 1; null for a bad handle and an object without one.
DYNController* ReadDYN(lua_State* L) {
    Object* object = ReadObject(L, 1);
    // The flag says whether a controller is attached, so it is tested before GetDYNController is
    // called.
    return object && (object->GetFlags() & Object::kFlagHasDYNController) ? object->GetDYNController() : nullptr;
}

// Uses three arguments in a row: first = 2 reads x at 2, y at 3 and z at 4. Each read names its
// own index, so the order in which C++ evaluates them does not matter.
Vector3 ReadVector(lua_State* L, int first) { return Vector3(ReadFloat(L, first), ReadFloat(L, first + 1), ReadFloat(L, first + 2)); }

// Forces and velocities: x, y, z at 2 to 4 and kSpace at 5; any space but parent and local is global.
Vector3 ReadGlobalVector(lua_State* L, const Object& object) {
    // The conversions below change v in place. Their first flag is the one ReadJointVector fills
    // with point; it is false here because forces and velocities are directions, which an object's
    // position must not shift.
    Vector3 v = ReadVector(L, 2);
    const uint32_t space = ReadU32(L, 5);
    // Parent space is the local space of the parent, hence the parent's own LocalToGlobal. An
    // object without a parent has global space as its parent space, so v stays as read.
    if (space == kParentSpace) {
        if (object.GetParent()) object.GetParent()->GetTransform().LocalToGlobal(v, false, true, false, false);
    } else if (space == kLocalSpace) {
        object.GetTransform().LocalToGlobal(v, false, true, false, false);
    }
    return v;
}

// Joint points and directions: x, y, z at 3 to 5 and kSpace at 6 into the object's space; any space but
// global and parent is local.
Vector3 ReadJointVector(lua_State* L, const Object& object, bool point) {
    // Runs the opposite way to ReadGlobalVector: the result is in the object's space, so local
    // input needs no work. An anchor passes point as true and is affected by the object's
    // position, while an axis passes false and is just turned.
    Vector3 v = ReadVector(L, 3);
    const uint32_t space = ReadU32(L, 6);
    if (space == kGlobalSpace) object.GetTransform().GlobalToLocal(v, point, true, false, false);
    else if (space == kParentSpace) object.GetTransform().ParentToLocal(v, point, true, false);
    return v;
}

// Turns a joint's name into the number the controller knows it by. Creating, changing and
// destroying a joint must therefore use the same spelling. An argument that gives no string yields
// key 0.
uint32_t ReadJointKey(lua_State* L, int index) {
    uint32_t length = 0;
    // ReadString also reports the length, which the hash takes, so the text is not measured a
    // second time.
    const char* name = ReadString(L, index, &length);
    return name ? CRC32::Compute(length, name) : 0;
}

// Leaves three numbers on the stack with z on top, so a handler ending with this call has to
// return 3 for Lua to see all of them.
void PushVector(lua_State* L, const Vector3& v) {
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    lua_pushnumber(L, v.z);
}

// Bodies ---------------------------------------------------------------------------------------------------

int GetBodyType(lua_State* L) {
    const DYNController* dyn = ReadDYN(L);
    // A missing controller and a controller without a body both give nil. Otherwise the number is
    // meant to be compared with kTypeSphere and kTypeBox, so those constants must stay in step
    // with the values of GetBodyKind.
    if (dyn && dyn->GetBodyKind() != DYNController::kBodyNone) lua_pushnumber(L, dyn->GetBodyKind());
    else lua_pushnil(L);
    return 1;
}

// The controller of the object at argument 1, made when missing; null for a bad handle.
DYNController* ReadOrCreateDYN(lua_State* L) {
    Object* object = ReadObject(L, 1);
    // A failed creation gives null as well, which the body makers report to the script as false.
    if (!object || !object->CreateDYNController()) return nullptr;
    return object->GetDYNController();
}

// Works on an object that has no controller yet, because ReadOrCreateDYN makes one. The pushed
// boolean says whether a controller was available to receive the radius at argument 2.
int CreateSphereBody(lua_State* L) {
    DYNController* dyn = ReadOrCreateDYN(L);
    if (dyn) dyn->CreateSphereBody(ReadFloat(L, 2));
    lua_pushboolean(L, dyn != nullptr);
    return 1;
}

// Same path as CreateSphereBody, with the three box sizes at arguments 2 to 4 in place of a
// radius.
int CreateBoxBody(lua_State* L) {
    DYNController* dyn = ReadOrCreateDYN(L);
    if (dyn) dyn->CreateBoxBody(ReadVector(L, 2));
    lua_pushboolean(L, dyn != nullptr);
    return 1;
}

// Uses ReadDYN, not ReadOrCreateDYN, so setting an offset does not attach a controller to an
// object that lacks one.
int SetOffset(lua_State* L) {
    if (DYNController* dyn = ReadDYN(L)) dyn->SetOffset(ReadVector(L, 2));
    return 0;
}

// Three values are pushed in either case. Without a controller they come from a
// default-constructed Vector3, so a script can still unpack x, y and z.
int GetOffset(lua_State* L) {
    const DYNController* dyn = ReadDYN(L);
    PushVector(L, dyn ? dyn->GetOffset() : Vector3());
    return 3;
}

// Settings of one number: a setter and a getter per member pair.
template <void (DYNController::*set)(float)> int SetNumber(lua_State* L) {
    // The setter is a template argument, so each instantiation is a plain function with the
    // signature Lua expects and can stand in the table. SetNumber<&D::SetMass> reads the mass at
    // argument 2 and passes it to SetMass.
    if (DYNController* dyn = ReadDYN(L)) (dyn->*set)(ReadFloat(L, 2));
    return 0;
}

// Pushes 0 when there is no controller, which a script cannot tell from a setting that really is
// 0.
template <float (DYNController::*get)() const> int GetNumber(lua_State* L) {
    const DYNController* dyn = ReadDYN(L);
    lua_pushnumber(L, dyn ? (dyn->*get)() : 0.0f);
    return 1;
}

// Spreads one coefficient over the three axes: a script value of 0.5 reaches the controller as
// (0.5, 0.5, 0.5). It shares the controller's setter with SetDampingEx, so the later of the two
// calls wins.
template <void (DYNController::*set)(const Vector3&)> int SetDamping(lua_State* L) {
    const float v = ReadFloat(L, 2);
    if (DYNController* dyn = ReadDYN(L)) (dyn->*set)(Vector3(v, v, v));
    return 0;
}

// Takes a separate coefficient for each axis from arguments 2 to 4 and feeds the same setter as
// SetDamping.
template <void (DYNController::*set)(const Vector3&)> int SetDampingEx(lua_State* L) {
    if (DYNController* dyn = ReadDYN(L)) (dyn->*set)(ReadVector(L, 2));
    return 0;
}

// Reads back a vector setting in three values. After SetDamping stored one coefficient for the
// three axes, the script still receives x, y and z rather than a single number.
template <const Vector3& (DYNController::*get)() const> int GetVector(lua_State* L) {
    const DYNController* dyn = ReadDYN(L);
    PushVector(L, dyn ? (dyn->*get)() : Vector3());
    return 3;
}

// Forces, impulses and velocities ------------------------------------------------------------------------

template <void (DYNController::*add)(const Vector3&)> int AddVector(lua_State* L) {
    // The object is needed for its transform and parent. Dereferencing it below is sound because
    // ReadDYN reads the same argument and gives a controller only when that object exists. The
    // velocity setters use this template too.
    Object* object = ReadObject(L, 1);
    if (DYNController* dyn = ReadDYN(L)) (dyn->*add)(ReadGlobalVector(L, *object));
    return 0;
}

// The counterpart of AddVector for reading: the controller's value is taken as global and
// converted to the space the script names. With no vector among its arguments, kSpace sits at 2
// instead of 5.
template <const Vector3& (DYNController::*get)() const> int GetVelocity(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    const DYNController* dyn = ReadDYN(L);
    // Leaves before object is used, since a missing controller may mean that the handle gave no
    // object at all.
    if (!dyn) {
        PushVector(L, Vector3());
        return 3;
    }
    // A copy, because the getter returns a const reference to the controller's vector and the
    // conversions below write into their argument.
    Vector3 v = (dyn->*get)();
    // Any value other than parent and local leaves the velocity global, the same fallback as in
    // ReadGlobalVector.
    const uint32_t space = ReadU32(L, 2);
    if (space == kParentSpace) object->GetTransform().GlobalToParent(v, false, true, false, false);
    else if (space == kLocalSpace) object->GetTransform().GlobalToLocal(v, false, true, false, false);
    PushVector(L, v);
    return 3;
}

// Needs no space argument, because turning a vector does not change its length: a velocity of (3,
// 4, 0) gives 5 whichever way the object faces.
int GetLinearSpeed(lua_State* L) {
    const DYNController* dyn = ReadDYN(L);
    lua_pushnumber(L, dyn ? dyn->GetLinearVelocity().Length() : 0.0f);
    return 1;
}

// Options, guard box and idling ------------------------------------------------------------------------

int SetGuardBox(lua_State* L) {
    // The lower corner comes from arguments 2 to 4 and the upper from 5 to 7. They are passed on
    // as given, with no swap here when a minimum exceeds its maximum.
    if (DYNController* dyn = ReadDYN(L)) dyn->SetGuardBox(ReadVector(L, 2), ReadVector(L, 5));
    return 0;
}

// One instantiation per option bit, with the new state at argument 2. setIdle is made from this as
// well, so a script can change the same option that IsIdle reads.
template <uint16_t option> int EnableOption(lua_State* L) {
    if (DYNController* dyn = ReadDYN(L)) dyn->SetOption(option, ReadBoolean(L, 2));
    return 0;
}

// An object without a controller counts as idle, so a script waiting for a body to come to rest
// does not wait on an object that has none.
int IsIdle(lua_State* L) {
    const DYNController* dyn = ReadDYN(L);
    lua_pushboolean(L, !dyn || dyn->HasOption(DYNController::kOptionIdle));
    return 1;
}

// The pushed number is the time elapsed since the last collision, not the moment it happened. No
// controller gives 0.
int GetLastCollisionTime(lua_State* L) {
    const DYNController* dyn = ReadDYN(L);
    lua_pushnumber(L, dyn ? dyn->GetTimeSinceLastCollision() : 0.0f);
    return 1;
}

// Joints ---------------------------------------------------------------------------------------------------

enum OtherRule { kOtherWithController, kOtherAny };

// Makes one of several joint kinds between the object at argument 1 and the one at 2, under the
// name at 3. The rule decides whether the other object must own a controller or is passed on as it
// is.
template <bool (DYNController::*create)(uint32_t, Object*), OtherRule rule> int CreateJoint(lua_State* L) {
    DYNController* dyn = ReadDYN(L);
    Object* other = ReadObject(L, 2);
    // With kOtherWithController, an other object that lacks a controller is treated like a bad
    // handle: the create method still runs and receives null.
    if (other && rule == kOtherWithController && !(other->GetFlags() & Object::kFlagHasDYNController)) other = nullptr;
    // Without a controller on the first object, the && stops before the name is read and the
    // script gets false. Otherwise it gets the create method's own answer.
    lua_pushboolean(L, dyn && (dyn->*create)(ReadJointKey(L, 3), other));
    return 1;
}

// Both ends must own controllers.
int CreateHinge2Joint(lua_State* L) {
    DYNController* dyn = ReadDYN(L);
    Object* other = ReadObject(L, 2);
    // Stricter than CreateJoint: a missing or controller-less other object ends in false here,
    // where the template would call the create method with null.
    const bool both = dyn && other && (other->GetFlags() & Object::kFlagHasDYNController);
    lua_pushboolean(L, both && dyn->CreateHinge2Joint(ReadJointKey(L, 3), other));
    return 1;
}

// The name is at argument 2, not at 3 as in the create calls, because no second object is passed.
int DestroyJoint(lua_State* L) {
    if (DYNController* dyn = ReadDYN(L)) dyn->DestroyJoint(ReadJointKey(L, 2));
    return 0;
}

// Sets an anchor or an axis, chosen by point. The arguments are the object, the joint name at 2,
// x, y, z at 3 to 5 and kSpace at 6; ReadJointVector brings the vector into the object's space.
template <void (DYNController::*set)(uint32_t, const Vector3&), bool point> int SetJointVector(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    if (DYNController* dyn = ReadDYN(L)) (dyn->*set)(ReadJointKey(L, 2), ReadJointVector(L, *object, point));
    return 0;
}

// A joint value at argument 3, times factor (degrees to radians where the script speaks degrees).
template <void (DYNController::*set)(uint32_t, float), int factor> int SetJointValue(lua_State* L) {
    // factor is a switch and not a multiplier: kDegrees (1) picks the conversion and kRaw (0)
    // leaves the number alone. A limit of 90 is stored as about 1.5708, while an ERP of 0.2 stays
    // 0.2.
    const float scale = factor ? kDegreesToRadians : 1.0f;
    if (DYNController* dyn = ReadDYN(L)) (dyn->*set)(ReadJointKey(L, 2), ReadFloat(L, 3) * scale);
    return 0;
}

// Returns no values and reads none of its arguments, so the call leaves the controller as it was.
int SetCenterOfGravityOffset(lua_State*) { return 0; }

using D = DYNController;
// Names for the factor argument of SetJointValue, so that a table row shows whether its number is
// an angle in degrees or passes unchanged.
constexpr int kDegrees = 1, kRaw = 0;

// Builds a full row with an empty help text and 1 in the last field. A handler with a comma in its
// template arguments must be wrapped in parentheses, or the preprocessor splits it into two macro
// arguments.
#define DYN_FLAGGED(name, handler, returns, arguments) \
    { name, ::EngineCore::ScriptPackage::Guarded<handler>, returns, arguments, "", 1 }

// In the order of the script API's list, which has the six flagged second names after setLinearSpeedLimit.
const ScriptAPIPackage::Function s_functions[] = {
    {"getBodyType", ScriptPackage::Guarded<GetBodyType>, "kType", "hObject",
     "Call this function to get the type of the rigid body attached to the object, and nil if none.", 0},
    {"createSphereBody", ScriptPackage::Guarded<CreateSphereBody>, "bOK", "hObject, nRadius",
     "Call this function to create a sphere rigid body, of the specified radius, and attach it to the object.", 0},
    {"createBoxBody", ScriptPackage::Guarded<CreateBoxBody>, "bOK", "hObject, nSx, nSy, nSz",
     "Call this function to create a box rigid body, of the specified size, and attach it to the object.", 0},
    SCRIPT_ENTRY("setOffset", SetOffset, "", "hObject, x, y, z"),
    SCRIPT_ENTRY("getOffset", GetOffset, "x, y, z", "hObject"),
    SCRIPT_ENTRY("setMass", SetNumber<&D::SetMass>, "", "hObject, nMass"),
    SCRIPT_ENTRY("getMass", GetNumber<&D::GetMass>, "nMass", "hObject"),
    SCRIPT_ENTRY("setFriction", SetNumber<&D::SetFriction>, "", "hObject, nCoef"),
    SCRIPT_ENTRY("getFriction", GetNumber<&D::GetFriction>, "nFriction", "hObject"),
    DYN_FLAGGED("setSoftness", SetNumber<&D::SetSoftness>, "", "hObject, nCoef"),
    DYN_FLAGGED("getSoftness", GetNumber<&D::GetSoftness>, "nSoftness", "hObject"),
    SCRIPT_ENTRY("setBounce", SetNumber<&D::SetBounce>, "", "hObject, nCoef"),
    SCRIPT_ENTRY("getBounce", GetNumber<&D::GetBounce>, "nBounce", "hObject"),
    SCRIPT_ENTRY("setBounceThreshold", SetNumber<&D::SetBounceThreshold>, "", "hObject, nThreshold"),
    SCRIPT_ENTRY("getBounceThreshold", GetNumber<&D::GetBounceThreshold>, "nThreshold", "hObject"),
    SCRIPT_ENTRY("setLinearDamping", SetDamping<&D::SetLinearDamping>, "", "hObject, nCoef"),
    SCRIPT_ENTRY("setLinearDampingEx", SetDampingEx<&D::SetLinearDamping>, "", "hObject, x, y, z"),
    SCRIPT_ENTRY("getLinearDamping", GetVector<&D::GetLinearDamping>, "x, y, z", "hObject"),
    SCRIPT_ENTRY("setAngularDamping", SetDamping<&D::SetAngularDamping>, "", "hObject, nCoef"),
    SCRIPT_ENTRY("setAngularDampingEx", SetDampingEx<&D::SetAngularDamping>, "", "hObject, x, y, z"),
    SCRIPT_ENTRY("getAngularDamping", GetVector<&D::GetAngularDamping>, "x, y, z", "hObject"),
    SCRIPT_ENTRY("addForce", AddVector<&D::AddForce>, "", "hObject, x, y, z, kSpace"),
    SCRIPT_ENTRY("addTorque", AddVector<&D::AddTorque>, "", "hObject, x, y, z, kSpace"),
    SCRIPT_ENTRY("addLinearImpulse", AddVector<&D::AddLinearImpulse>, "", "hObject, x, y, z, kSpace"),
    SCRIPT_ENTRY("addAngularImpulse", AddVector<&D::AddAngularImpulse>, "", "hObject, x, y, z, kSpace"),
    SCRIPT_ENTRY("getAngularVelocity", GetVelocity<&D::GetAngularVelocity>, "vx, vy, vz", "hObject, kSpace"),
    SCRIPT_ENTRY("setAngularVelocity", AddVector<&D::SetAngularVelocity>, "", "hObject, x, y, z, kSpace"),
    SCRIPT_ENTRY("getLinearVelocity", GetVelocity<&D::GetLinearVelocity>, "vx, vy, vz", "hObject, kSpace"),
    SCRIPT_ENTRY("setLinearVelocity", AddVector<&D::SetLinearVelocity>, "", "hObject, x, y, z, kSpace"),
    SCRIPT_ENTRY("getLinearSpeed", GetLinearSpeed, "nSpeed", "hObject"),
    SCRIPT_ENTRY("setLinearSpeedLimit", SetNumber<&D::SetLinearSpeedLimit>, "", "hObject, nLimit"),
    DYN_FLAGGED("setCenterOfGravityOffset", SetCenterOfGravityOffset, "", "hObject, x, y, z"),
    DYN_FLAGGED("getCenterOfGravityOffset", GetVector<&D::GetCenterOfGravityOffset>, "x, y, z", "hObject"),
    DYN_FLAGGED("addPonctualForce", AddVector<&D::AddLinearImpulse>, "", ""),
    DYN_FLAGGED("addConstantForce", AddVector<&D::AddForce>, "", ""),
    DYN_FLAGGED("addPonctualTorque", AddVector<&D::AddAngularImpulse>, "", ""),
    DYN_FLAGGED("addConstantTorque", AddVector<&D::AddTorque>, "", ""),
    SCRIPT_ENTRY("setGuardBox", SetGuardBox, "", "hObject, xmin, ymin, zmin, xmax, ymax, zmax"),
    SCRIPT_ENTRY("enableDynamics", EnableOption<D::kOptionDynamics>, "", "hObject, bEnable"),
    SCRIPT_ENTRY("enableCollisions", EnableOption<D::kOptionCollisions>, "", "hObject, bEnable"),
    SCRIPT_ENTRY("enableRotations", EnableOption<D::kOptionRotations>, "", "hObject, bEnable"),
    SCRIPT_ENTRY("enableGuardBox", EnableOption<D::kOptionGuardBox>, "", "hObject, bEnable"),
    SCRIPT_ENTRY("enableGravity", EnableOption<D::kOptionGravity>, "", "hObject, bEnable"),
    SCRIPT_ENTRY("enableAutoIdle", EnableOption<D::kOptionAutoIdle>, "", "hObject, bEnable"),
    SCRIPT_ENTRY("setAutoIdleLinearThreshold", SetNumber<&D::SetAutoIdleLinearThreshold>, "", "hObject, nThreshold"),
    SCRIPT_ENTRY("setAutoIdleAngularThreshold", SetNumber<&D::SetAutoIdleAngularThreshold>, "", "hObject, nThreshold"),
    SCRIPT_ENTRY("setAutoIdleTime", SetNumber<&D::SetAutoIdleTime>, "", "hObject, nTime"),
    SCRIPT_ENTRY("setIdle", EnableOption<D::kOptionIdle>, "", "hObject, bIdle"),
    SCRIPT_ENTRY("isIdle", IsIdle, "bIdle", "hObject"),
    SCRIPT_ENTRY("getLastCollisionTime", GetLastCollisionTime, "nTime", "hObject"),
    SCRIPT_ENTRY("createBallJoint", (CreateJoint<&D::CreateBallJoint, kOtherWithController>), "bOK",
              "hObject, hOtherObject, sJointName"),
    SCRIPT_ENTRY("createSliderJoint", (CreateJoint<&D::CreateSliderJoint, kOtherAny>), "bOK",
              "hObject, hOtherObject, sJointName"),
    SCRIPT_ENTRY("createHingeJoint", (CreateJoint<&D::CreateHingeJoint, kOtherAny>), "bOK",
              "hObject, hOtherObject, sJointName"),
    SCRIPT_ENTRY("createHinge2Joint", CreateHinge2Joint, "bOK", "hObject, hOtherObject, sJointName"),
    SCRIPT_ENTRY("createUniversalJoint", (CreateJoint<&D::CreateUniversalJoint, kOtherAny>), "bOK",
              "hObject, hOtherObject, sJointName"),
    SCRIPT_ENTRY("destroyJoint", DestroyJoint, "", "hObject, sJointName"),
    SCRIPT_ENTRY("setBallJointAnchor", (SetJointVector<&D::SetBallJointAnchor, true>), "", "hObject, sJointName, x, y, z, kSpace"),
    SCRIPT_ENTRY("setSliderJointAxis", (SetJointVector<&D::SetSliderJointAxis, false>), "", "hObject, sJointName, x, y, z, kSpace"),
    SCRIPT_ENTRY("setHingeJointAnchor", (SetJointVector<&D::SetHingeJointAnchor, true>), "", "hObject, sJointName, x, y, z, kSpace"),
    SCRIPT_ENTRY("setHingeJointAxis", (SetJointVector<&D::SetHingeJointAxis, false>), "", "hObject, sJointName, x, y, z, kSpace"),
    SCRIPT_ENTRY("setHingeJointAxisAngleLimitMin", (SetJointValue<&D::SetHingeJointAxisAngleLimitMin, kDegrees>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setHingeJointAxisAngleLimitMax", (SetJointValue<&D::SetHingeJointAxisAngleLimitMax, kDegrees>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setHingeJointAxisAngleLimitERP", (SetJointValue<&D::SetHingeJointAxisAngleLimitERP, kRaw>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setHingeJointAxisAngleLimitCFM", (SetJointValue<&D::SetHingeJointAxisAngleLimitCFM, kRaw>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setHinge2JointAnchor", (SetJointVector<&D::SetHinge2JointAnchor, true>), "", "hObject, sJointName, x, y, z, kSpace"),
    SCRIPT_ENTRY("setHinge2JointAxis1", (SetJointVector<&D::SetHinge2JointAxis1, false>), "", "hObject, sJointName, x, y, z, kSpace"),
    SCRIPT_ENTRY("setHinge2JointAxis2", (SetJointVector<&D::SetHinge2JointAxis2, false>), "", "hObject, sJointName, x, y, z, kSpace"),
    DYN_FLAGGED("setHinge2JointAxis1AngleMin", (SetJointValue<&D::SetHinge2JointAxis1AngleLimitMin, kDegrees>), "", "hObject, sJointName, nAngle"),
    DYN_FLAGGED("setHinge2JointAxis1AngleMax", (SetJointValue<&D::SetHinge2JointAxis1AngleLimitMax, kDegrees>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setHinge2JointAxis1AngleLimitMin", (SetJointValue<&D::SetHinge2JointAxis1AngleLimitMin, kDegrees>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setHinge2JointAxis1AngleLimitMax", (SetJointValue<&D::SetHinge2JointAxis1AngleLimitMax, kDegrees>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setHinge2JointAxis1AngleLimitERP", (SetJointValue<&D::SetHinge2JointAxis1AngleLimitERP, kRaw>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setHinge2JointAxis1AngleLimitCFM", (SetJointValue<&D::SetHinge2JointAxis1AngleLimitCFM, kRaw>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setHinge2JointAxis2MotorSpeedLimit", (SetJointValue<&D::SetHinge2JointAxis2MotorSpeedLimit, kDegrees>), "", "hObject, sJointName, nSpeed"),
    SCRIPT_ENTRY("setHinge2JointAxis2MotorAcceleration", (SetJointValue<&D::SetHinge2JointAxis2MotorAcceleration, kDegrees>), "", "hObject, sJointName, nPower"),
    SCRIPT_ENTRY("setHinge2JointAxis1SuspensionERP", (SetJointValue<&D::SetHinge2JointAxis1SuspensionERP, kRaw>), "", "hObject, sJointName, nValue"),
    SCRIPT_ENTRY("setHinge2JointAxis1SuspensionCFM", (SetJointValue<&D::SetHinge2JointAxis1SuspensionCFM, kRaw>), "", "hObject, sJointName, nValue"),
    SCRIPT_ENTRY("setUniversalJointAnchor", (SetJointVector<&D::SetUniversalJointAnchor, true>), "", "hObject, sJointName, x, y, z, kSpace"),
    SCRIPT_ENTRY("setUniversalJointAxis1", (SetJointVector<&D::SetUniversalJointAxis1, false>), "", "hObject, sJointName, x, y, z, kSpace"),
    SCRIPT_ENTRY("setUniversalJointAxis2", (SetJointVector<&D::SetUniversalJointAxis2, false>), "", "hObject, sJointName, x, y, z, kSpace"),
    SCRIPT_ENTRY("setUniversalJointAxis1AngleLimitMin", (SetJointValue<&D::SetUniversalJointAxis1AngleLimitMin, kDegrees>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setUniversalJointAxis1AngleLimitMax", (SetJointValue<&D::SetUniversalJointAxis1AngleLimitMax, kDegrees>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setUniversalJointAxis1AngleLimitERP", (SetJointValue<&D::SetUniversalJointAxis1AngleLimitERP, kRaw>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setUniversalJointAxis1AngleLimitCFM", (SetJointValue<&D::SetUniversalJointAxis1AngleLimitCFM, kRaw>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setUniversalJointAxis2AngleLimitMin", (SetJointValue<&D::SetUniversalJointAxis2AngleLimitMin, kDegrees>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setUniversalJointAxis2AngleLimitMax", (SetJointValue<&D::SetUniversalJointAxis2AngleLimitMax, kDegrees>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setUniversalJointAxis2AngleLimitERP", (SetJointValue<&D::SetUniversalJointAxis2AngleLimitERP, kRaw>), "", "hObject, sJointName, nAngle"),
    SCRIPT_ENTRY("setUniversalJointAxis2AngleLimitCFM", (SetJointValue<&D::SetUniversalJointAxis2AngleLimitCFM, kRaw>), "", "hObject, sJointName, nAngle"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// Has no closing null row, unlike s_functions, so the count given to the constructor is what
// bounds it.
const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kTypeSphere", 1),
    SCRIPT_NUMBER_CONSTANT("kTypeBox", 2),
};

}  // namespace

// 88 is the number of rows before the null row of s_functions and 2 the number of constants.
// Adding or removing a row means changing the matching count.
AIScriptAPI_Dynamics::AIScriptAPI_Dynamics() : ScriptPackage("dynamics", s_functions, 88, s_constants, 2) {}

// The package is built on the first call, and later calls return the same object; C++ runs the
// initialiser of a function-local static once.
AIScriptAPI_Dynamics& AIScriptAPI_Dynamics::GetInstance() {
    static AIScriptAPI_Dynamics instance;
    return instance;
}

}  // namespace EngineCore
