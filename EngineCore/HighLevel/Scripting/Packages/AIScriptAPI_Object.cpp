/*
 * Exposes scene objects to scripts: hierarchy, transforms, visibility, events and AI models. Each
 * handler reads the object from the handle at argument 1, reads the rest by fixed stack position,
 * and works on the object's Transform, group attributes or AIController. Spaces and types arrive
 * as plain numbers that must agree with the constants table. A bad handle makes a command do
 * nothing and a query push a default, so the number of returned values does not change. Rotations
 * come in as degrees and are turned into quaternions by two builders that are passed to the
 * rotation handlers as template arguments.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Object.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <lua5.1/lua.h>

#include <cfloat>
#include <cmath>

namespace EngineCore {

namespace {

using ScriptArguments::PushVector3;
using ScriptArguments::ReadFloat;
using ScriptArguments::ReadU32;
using ScriptArguments::ReadVector3;

// Pi / 180, and below it the inverse, 180 / pi.
constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
// The message kind that Event passes to both SendMessage and PostMessage.
constexpr uint8_t kObjectEvent = 1;
// The five controller flags, by kControllerType 1 .. 5.
constexpr uint32_t kControllerFlags[] = {Object::kFlagHasAIController, Object::kFlagHasAnimController,
                                         Object::kFlagHasDYNController, Object::kFlagHasNAVController,
                                         Object::kFlagHasSoundController};

// Null for a bad handle, which the handlers test before they touch the object.
Object* ReadObject(lua_State* L, int index) {
    return static_cast<Object*>(ScriptPackage::ReadHandle(L, index, Handle::kObject));
}

// Any number reads as a space: 0 global, 1 parent, every other value local.
Space ReadSpace(lua_State* L, int index) { return static_cast<Space>(ReadU32(L, index)); }

// Reads a blend factor with an upper limit of 1, so a partial move stops at its target. The lookAt
// pair reads its factor raw instead.
float ReadFactor(lua_State* L, int index) { return ScriptArguments::Clamp(ReadFloat(L, index), 1.0f); }

// Script Euler angles in degrees, negated, as a rotation.
Quaternion EulerRotation(const Vector3& degrees) {
    Quaternion q;
    // The sign change is undone by GetRotation, which multiplies by -kRadiansToDegrees. An angle
    // of 90 is stored as about -1.5708 radians and read back as 90; a change to one side needs the
    // same change in the other.
    q.SetEulerAngles(-degrees.x * kDegreesToRadians, -degrees.y * kDegreesToRadians, -degrees.z * kDegreesToRadians);
    return q;
}

// These angles keep their sign, unlike those of EulerRotation: 90 becomes about +1.5708 radians.
// The two builders share one signature so that either can be the template argument of SetRotation,
// Rotate and RotateTo.
Quaternion YawPitchRollRotation(const Vector3& degrees) {
    Quaternion q;
    q.SetYawPitchRoll(degrees.x * kDegreesToRadians, degrees.y * kDegreesToRadians, degrees.z * kDegreesToRadians);
    return q;
}

// Without a parent the stored translation is already global, so the computation is needed only for
// a transform that has one.
Vector3 GlobalTranslation(const Transform& transform) {
    Vector3 out = transform.translation;
    if (transform.HasParent()) transform.ComputeGlobalTranslation(out);
    return out;
}

// Same rule as GlobalTranslation: the stored rotation is the answer unless there is a parent.
Quaternion GlobalRotation(const Transform& transform) {
    Quaternion out = transform.rotation;
    if (transform.HasParent()) transform.ComputeGlobalRotation(out);
    return out;
}

// Spherical blend from q0 to q1 by t, along the shorter arc, not normalised.
Quaternion Blend(const Quaternion& q0, Quaternion q1, float t) {
    // The dot product of two unit quaternions is the cosine of the angle between them, which the
    // steps below use.
    float c = q0.x * q1.x + q0.y * q1.y + q0.z * q1.z + q0.w * q1.w;
    if (c < 0.0f) {
        // A quaternion and its negative describe the same rotation. Flipping q1 when the cosine is
        // negative, say -0.8 to 0.8, picks the shorter way round.
        q1 = Quaternion(-q1.x, -q1.y, -q1.z, -q1.w);
        c = -c;
    }
    // Plain linear weights, kept when the two rotations almost coincide. There sin(theta) is close
    // to 0 and the division below would be unstable.
    float a = 1.0f - t;
    float b = t;
    // This test also keeps a cosine that rounding has pushed just above 1 away from acos, which
    // would return NaN.
    if (1.0f - c > 1e-6f) {
        const float theta = std::acos(c);
        const float s = std::sin(theta);
        // For a cosine of 0.5 theta is 60 degrees; with t = 0.5 both weights are sin(30) /
        // sin(60), about 0.577, and the result keeps unit length.
        a = std::sin((1.0f - t) * theta) / s;
        b = std::sin(t * theta) / s;
    }
    return Quaternion(a * q0.x + b * q1.x, a * q0.y + b * q1.y, a * q0.z + b * q1.z, a * q0.w + b * q1.w);
}

// Identity and hierarchy --------------------------------------------------------------------------------

int GetHashCode(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    // The hash code is the object's ID, with 0 for a bad handle.
    lua_pushnumber(L, object ? object->GetID() : 0);
    return 1;
}

int IsEqualTo(lua_State* L) {
    // Compares the objects behind the handles, so two separate handles to one object are equal.
    // Two handles that both read as null compare equal too.
    lua_pushboolean(L, ReadObject(L, 1) == ReadObject(L, 2));
    return 1;
}

int IsKindOf(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    const uint32_t type = ReadU32(L, 2);
    bool yes = false;
    if (object) {
        // Type 0 is kTypeDummy and has no bit to test, so it asks for an empty type mask: an
        // object that is a group (2) answers false. kTypeAll accepts any valid object, dummies
        // included, and the other values go to the mask test.
        if (type == 0) yes = object->GetTypeMask() == 0;
        else if (type == Object::kTypeAll) yes = true;
        else yes = object->IsKindOf(type);
    }
    lua_pushboolean(L, yes);
    return 1;
}

int HasController(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    const uint32_t type = ReadU32(L, 2);
    bool yes = false;
    // The upper limit protects the array access below; a type above 5 gives false.
    if (object && type <= 5) {
        uint32_t flags = 0;
        // Type 0 is kControllerTypeAny: the five flags are joined, and one match is enough.
        if (type == 0) {
            for (uint32_t flag : kControllerFlags) flags |= flag;
        } else {
            // Types count from 1 and the array from 0, so kControllerTypeNavigation, 4, reads
            // entry 3.
            flags = kControllerFlags[type - 1];
        }
        yes = (object->GetFlags() & flags) != 0;
    }
    lua_pushboolean(L, yes);
    return 1;
}

int GetScene(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    ScriptPackage::PushNewHandle(L, Handle::kScene, object ? object->GetScene() : nullptr);
    return 1;
}

// The attached flag decides, not the parent pointer: without the flag the object counts as having
// no parent. GetParent, SetParent and IsVisible share this rule.
Object* AttachedParent(const Object* object) {
    return object && (object->GetFlags() & Object::kFlagAttachedToParent) ? object->GetParent() : nullptr;
}

int GetParent(lua_State* L) {
    ScriptPackage::PushNewHandle(L, Handle::kObject, AttachedParent(ReadObject(L, 1)));
    return 1;
}

// Detaches from the current parent (which loses its group kind with its last child), then attaches to the
// new one; a parent that is the object or one of its descendants leaves the object detached.
int SetParent(lua_State* L) {
    Object* object = ReadObject(L, 1);
    if (!object) return 0;
    Object* parent = ReadObject(L, 2);
    // The same choice is passed to both the removal and the attachment, so the two steps treat the
    // object's transform alike.
    const bool keepGlobal = ScriptArguments::ReadBoolean(L, 3);
    if (Object* old = AttachedParent(object)) {
        // Holds the old parent while its child and perhaps its group attributes are removed, so it
        // cannot be destroyed halfway through these calls.
        old->AddRef();
        if (ObjectGroupAttributes* group = old->GetGroupAttributes()) {
            group->RemoveChild(object, keepGlobal);
            // Has to follow RemoveChild, since the count must no longer include this object.
            if (group->GetChildCount() == 0) old->RemoveAttributes(Object::kTypeGroup);
        }
        old->Release();
    }
    // With no new parent the work ends here, so a script can pass nil to detach an object.
    if (!parent) return 0;
    // An object can have children only through group attributes, so a parent that is not yet a
    // group becomes one first. The attributes are still checked for null afterwards.
    if (!parent->IsKindOf(Object::kTypeGroup)) parent->AddAttributes(Object::kTypeGroup);
    if (ObjectGroupAttributes* group = parent->GetGroupAttributes()) group->AddChild(object, keepGlobal);
    return 0;
}

int GetModelName(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    const ObjectModel* model = object ? object->GetModel() : nullptr;
    // A missing model and a model with no name both give an empty string, so the script gets text
    // in each case.
    if (model && !model->GetName().IsEmpty()) ScriptPackage::PushString(L, model->GetName());
    else lua_pushliteral(L, "");
    return 1;
}

// Transforms ---------------------------------------------------------------------------------------------

int GetTranslation(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    PushVector3(L, object ? object->GetTransform().GetTranslation(ReadSpace(L, 2)) : Vector3());
    return 3;
}

int GetRotation(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    Vector3 angles;
    if (object) {
        object->GetTransform().GetRotation(ReadSpace(L, 2)).GetEulerAngles(angles);
        // Converts to degrees and reverses the sign, the inverse of EulerRotation, so the result
        // can be passed back to setRotation.
        angles *= -kRadiansToDegrees;
    }
    PushVector3(L, angles);
    return 3;
}

int GetScale(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    // The transform's own scale, with no space argument. A bad handle gives 1, 1, 1, the neutral
    // scale.
    PushVector3(L, object ? object->GetTransform().scale : Vector3(1.0f, 1.0f, 1.0f));
    return 3;
}

int GetDirection(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    Vector3 direction;
    if (object) {
        direction = object->GetTransform().GetZAxis(ReadSpace(L, 2));
        // The tiny addend and the test together skip the division for a Z axis of zero length,
        // which stays zero.
        const float length = direction.SquaredLength() + 1e-10f;
        if (length > 1e-10f) direction *= 1.0f / std::sqrt(length);
        // Forward is the negative Z axis. A Z axis of (0, 0, 2) is first scaled to (0, 0, 1) and
        // returned as (0, 0, -1).
        direction = -direction;
    }
    PushVector3(L, direction);
    return 3;
}

// One handler body serves getXAxis, getYAxis and getZAxis; the table picks the Transform member at
// compile time. The axis is returned as the transform gives it, so getZAxis points opposite to
// getDirection.
template <Vector3 (Transform::*axis)(Space) const>
int GetAxis(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    PushVector3(L, object ? (object->GetTransform().*axis)(ReadSpace(L, 2)) : Vector3());
    return 3;
}

int ResetTranslation(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) object->GetTransform().SetTranslation(Vector3(), ReadSpace(L, 2));
    return 0;
}

int MatchTranslation(lua_State* L) {
    Object* object = ReadObject(L, 1);
    const Object* other = ReadObject(L, 2);
    if (!object || !other) return 0;
    const Space space = ReadSpace(L, 3);
    // Reads and writes in the same space. In global space the two objects end at the same place;
    // in parent space the numbers are relative to each object's own parent.
    object->GetTransform().SetTranslation(other->GetTransform().GetTranslation(space), space);
    return 0;
}

int SetTranslation(lua_State* L) {
    // The vector takes arguments 2 to 4, which puts the space at 5; Translate, SetRotation and
    // Rotate use the same layout.
    if (Object* object = ReadObject(L, 1)) object->GetTransform().SetTranslation(ReadVector3(L, 2), ReadSpace(L, 5));
    return 0;
}

int Translate(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) object->GetTransform().Translate(ReadVector3(L, 2), ReadSpace(L, 5));
    return 0;
}

// Part of the way from the global translation to the target, set in the given space.
int TranslateTo(lua_State* L) {
    Object* object = ReadObject(L, 1);
    if (!object) return 0;
    const float t = ReadFactor(L, 6);
    const Vector3 current = GlobalTranslation(object->GetTransform());
    // Moves by a share of the remaining difference: with a factor of 0.25, a coordinate going from
    // 10 to 20 becomes 12.5.
    object->GetTransform().SetTranslation(current + (ReadVector3(L, 2) - current) * t, ReadSpace(L, 5));
    return 0;
}

int ResetRotation(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) object->GetTransform().SetRotation(Quaternion(), ReadSpace(L, 2));
    return 0;
}

int MatchRotation(lua_State* L) {
    Object* object = ReadObject(L, 1);
    const Object* other = ReadObject(L, 2);
    if (!object || !other) return 0;
    const Space space = ReadSpace(L, 3);
    // Goes through the space-aware getter and setter, as MatchTranslation does, so both sides use
    // the same frame.
    object->GetTransform().SetRotation(other->GetTransform().GetRotation(space), space);
    return 0;
}

// The template argument chooses how the three angles are read: EulerRotation for setRotation,
// YawPitchRollRotation for setRotationYPR. SetRotation replaces the orientation, while Rotate
// below applies a turn to the present one.
template <Quaternion (*build)(const Vector3&)>
int SetRotation(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) object->GetTransform().SetRotation(build(ReadVector3(L, 2)), ReadSpace(L, 5));
    return 0;
}

template <Quaternion (*build)(const Vector3&)>
int Rotate(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) object->GetTransform().Rotate(build(ReadVector3(L, 2)), ReadSpace(L, 5));
    return 0;
}

// Part of the way from the global rotation to the target, set in the given space.
template <Quaternion (*build)(const Vector3&)>
int RotateTo(lua_State* L) {
    Object* object = ReadObject(L, 1);
    if (!object) return 0;
    const Quaternion target = build(ReadVector3(L, 2));
    const float t = ReadFactor(L, 6);
    // A factor of 0 gives the present global rotation and 1 gives the target, up to the sign that
    // Blend may change, which does not alter the rotation.
    object->GetTransform().SetRotation(Blend(GlobalRotation(object->GetTransform()), target, t), ReadSpace(L, 5));
    return 0;
}

// rotateAroundTo does the same: its factor is not read.
int RotateAround(lua_State* L) {
    if (Object* object = ReadObject(L, 1))
        object->GetTransform().RotateAround(ReadVector3(L, 2), EulerRotation(ReadVector3(L, 5)), ReadSpace(L, 8));
    return 0;
}

// The target is taken to global space first; the factor is not clamped (LookAt blends below 1).
void LookAt(Object* object, Vector3 target, const Vector3& up, Space space, float factor) {
    Transform& transform = object->GetTransform();
    // A parent-space target is converted by the parent's transform. Without a parent, parent space
    // is global space, so the target is left as it is.
    if (space == kParentSpace) {
        if (transform.HasParent() && transform.parent) transform.parent->LocalToGlobal(target, true, true, true, true);
    } else if (space != kGlobalSpace) {
        transform.LocalToGlobal(target, true, true, true, true);
    }
    transform.LookAt(target, up, factor);
}

int LookAtPoint(lua_State* L) {
    if (Object* object = ReadObject(L, 1))
        LookAt(object, ReadVector3(L, 2), Vector3(0.0f, 1.0f, 0.0f), ReadSpace(L, 5), ReadFloat(L, 6));
    return 0;
}

int LookAtWithUp(lua_State* L) {
    if (Object* object = ReadObject(L, 1))
        LookAt(object, ReadVector3(L, 2), ReadVector3(L, 5), ReadSpace(L, 8), ReadFloat(L, 9));
    return 0;
}

// Writes the scale field directly, so the transform has to be told through MarkDirty; without it,
// results worked out from the old scale could stay in use.
void StoreScale(Object* object, const Vector3& scale) {
    Transform& transform = object->GetTransform();
    transform.scale = scale;
    transform.MarkDirty(Transform::kHasScale);
}

int SetUniformScale(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) {
        const float s = ReadFloat(L, 2);
        StoreScale(object, Vector3(s, s, s));
    }
    return 0;
}

int SetScale(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) StoreScale(object, ReadVector3(L, 2));
    return 0;
}

int GetDistanceToObject(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    const Object* other = ReadObject(L, 2);
    // Nil and not 0, because 0 is a real distance between two objects at the same place.
    if (!object || !other) {
        lua_pushnil(L);
        return 1;
    }
    // Both positions are taken in global space, so the distance is right for objects with
    // different parents.
    lua_pushnumber(L, (GlobalTranslation(object->GetTransform()) - GlobalTranslation(other->GetTransform())).Length());
    return 1;
}

// The stored radius is half the box's diagonal; scripts get half of that again.
int GetBoundingSphereRadius(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    lua_pushnumber(L, object ? object->GetBoundingSphere().radius * 0.5f : 0.0f);
    return 1;
}

int GetBoundingSphereCenter(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    PushVector3(L, object ? object->GetBoundingSphere().centre : Vector3());
    return 3;
}

int GetBoundingBoxMin(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    // For a bad handle the minimum is FLT_MAX, and getBoundingBoxMax gives -FLT_MAX. Together they
    // form an inverted, empty box, which a script can recognise by min being greater than max.
    PushVector3(L, object ? object->GetBoundingBox().min : Vector3(FLT_MAX, FLT_MAX, FLT_MAX));
    return 3;
}

int GetBoundingBoxMax(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    PushVector3(L, object ? object->GetBoundingBox().max : Vector3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    return 3;
}

// A point moves, turns, scales and shears; a vector only turns and shears.
template <bool point>
int TransformValue(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    Vector3 v = ReadVector3(L, 2);
    if (object) {
        const Transform& transform = object->GetTransform();
        // The spaces are compared as raw numbers here, not through ReadSpace. Equal spaces, or a
        // number above 2, match no branch and leave the vector unchanged.
        const uint32_t source = ReadU32(L, 5);
        const uint32_t destination = ReadU32(L, 6);
        if (source == kGlobalSpace && destination == kParentSpace) {
            transform.GlobalToParent(v, point, true, point, true);
        } else if (source == kGlobalSpace && destination == kLocalSpace) {
            transform.GlobalToLocal(v, point, true, point, true);
        } else if (source == kParentSpace && destination == kGlobalSpace) {
            // Parent to global is the parent's own local-to-global conversion. With no parent the
            // two spaces are the same, so nothing is done.
            if (transform.HasParent() && transform.parent) transform.parent->LocalToGlobal(v, point, true, point, true);
        } else if (source == kParentSpace && destination == kLocalSpace) {
            transform.ParentToLocal(v, point, true, point);
        } else if (source == kLocalSpace && destination == kGlobalSpace) {
            transform.LocalToGlobal(v, point, true, point, true);
        } else if (source == kLocalSpace && destination == kParentSpace) {
            transform.LocalToParent(v, point, true, point, true);
        }
    }
    PushVector3(L, v);
    return 3;
}

// Arguments: start at 2-4, 5 ignored, end at 6-8, space 9, factor 10.
int InterpolateTranslation(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) {
        const Vector3 start = ReadVector3(L, 2);
        // With a start of 0, an end of 8 and a factor of 0.5, the coordinate is set to 4. The
        // object's present position plays no part.
        object->GetTransform().SetTranslation(start + (ReadVector3(L, 6) - start) * ReadFactor(L, 10), ReadSpace(L, 9));
    }
    return 0;
}

int InterpolateRotation(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) {
        // Same argument layout as InterpolateTranslation, with Euler angles in place of positions;
        // the blend takes the shorter arc.
        const Quaternion start = EulerRotation(ReadVector3(L, 2));
        const Quaternion end = EulerRotation(ReadVector3(L, 6));
        object->GetTransform().SetRotation(Blend(start, end, ReadFactor(L, 10)), ReadSpace(L, 9));
    }
    return 0;
}

// Distance clipping, visibility, events -----------------------------------------------------------------

int EnableDistanceClipping(lua_State* L) {
    if (Object* object = ReadObject(L, 1))
        object->SetFlags(Object::kFlagDistanceClipping, ScriptArguments::ReadBoolean(L, 2));
    return 0;
}

int SetDistanceClippingThresholds(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) object->SetFadeDistances(ReadFloat(L, 2), ReadFloat(L, 3));
    return 0;
}

int SetDistanceClippingFadeTime(lua_State* L) {
    if (Object* object = ReadObject(L, 1)) object->SetFadeTime(ReadFloat(L, 2));
    return 0;
}

// The event named at modelIndex + 1 for the object's AI model named at modelIndex, with the arguments
// after it. A model or event name that is no text (nil, a table...) names no handler: the event is dropped.
int Event(lua_State* L, bool posted) {
    Object* object = ReadObject(L, 1);
    MessageManager* messages = ScriptPackage::GetMessageManager();
    // A posted event has its delay at argument 2, which moves the rest by one: sendEvent reads
    // model 2, event 3 and parameters from 4, postEvent model 3, event 4 and parameters from 5.
    const int modelIndex = posted ? 3 : 2;
    // The checks come before anything is pushed, so a dropped event leaves no arguments in the
    // message manager for the next one. In Lua, lua_isstring accepts numbers as well as strings.
    if (!object || !messages || !lua_isstring(L, modelIndex) || !lua_isstring(L, modelIndex + 1)) return 0;
    // The event name must be pushed first, then the script's parameters, and the message is sent
    // or posted last, once its arguments are in place.
    messages->PushStringArgument(ScriptArguments::ReadString(L, modelIndex + 1));
    ScriptPackage::PushEventArguments(L, modelIndex + 2, *messages, ScriptPackage::kObjectArguments,
                                      posted ? "" : "object.sendEvent ( ) : ");
    const ConstString model(ScriptArguments::ReadString(L, modelIndex));
    // PostMessage also takes the delay from argument 2; SendMessage has none.
    if (posted) messages->PostMessage(object, model, kObjectEvent, ReadFloat(L, 2));
    else messages->SendMessage(object, model, kObjectEvent);
    return 0;
}

int SendEvent(lua_State* L) { return Event(L, false); }
int PostEvent(lua_State* L) { return Event(L, true); }

int IsActive(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    lua_pushboolean(L, object && object->IsActive());
    return 1;
}

int SetVisible(lua_State* L) {
    // Changes this object's own flag only. IsVisible may still answer false because of the parent.
    if (Object* object = ReadObject(L, 1)) object->SetFlags(Object::kFlagVisible, ScriptArguments::ReadBoolean(L, 2));
    return 0;
}

int IsVisible(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    bool visible = false;
    // An object is visible when its own flag is set and the parent it is attached to, if there is
    // one, is visible too. A hidden parent therefore hides a child whose flag is still set.
    if (object && (object->GetFlags() & Object::kFlagVisible)) {
        const Object* parent = AttachedParent(object);
        visible = parent ? parent->IsVisible() : true;
    }
    lua_pushboolean(L, visible);
    return 1;
}

// AI models ----------------------------------------------------------------------------------------------

AIController* ReadAIController(lua_State* L) {
    const Object* object = ReadObject(L, 1);
    // Null for a bad handle and for an object without an AI controller; the readers below accept
    // that and give 0, false, nil or an empty string.
    return object && (object->GetFlags() & Object::kFlagHasAIController) ? object->GetAIController() : nullptr;
}

int AddAIModel(lua_State* L) {
    Object* object = ReadObject(L, 1);
    // Creates the controller only when the flag says there is none, then checks that it can really
    // be fetched. If any of this fails the script gets false.
    if (!object || (!(object->GetFlags() & Object::kFlagHasAIController) && !object->CreateAIController()) ||
        !object->GetAIController()) {
        lua_pushboolean(L, false);
        return 1;
    }
    // Loaded after the controller exists, so when the model cannot be found the object keeps a
    // controller that was created for it.
    Resource* model = ScriptPackage::GetNamedResource(Resource::kAIModel, ScriptArguments::ReadString(L, 2), true);
    if (!model) {
        lua_pushboolean(L, false);
        return 1;
    }
    object->GetAIController()->AddModel(static_cast<AIModel*>(model));
    // Gives back the reference from GetNamedResource, once the controller has been handed the
    // model.
    model->Release();
    lua_pushboolean(L, true);
    return 1;
}

int RemoveAIModel(lua_State* L) {
    AIController* controller = ReadAIController(L);
    const char* name = ScriptArguments::ReadString(L, 2);
    if (!controller || !name) return 0;
    for (uint32_t i = 0; i < controller->GetInstanceCount(); ++i) {
        const AIModelInstance* instance = controller->GetInstanceAt(i);
        // Compares with the model's full name, whereas hasAIModel and getAIVariable go through
        // FindInstance and its short name. A model in a folder is thus removed by a different
        // string than the one that finds it there.
        if (instance && instance->GetModel() && instance->GetModel()->GetName() == ConstString(name)) {
            controller->RemoveModelAt(i);
            // Stops at the first match; removing an entry changes the list that the loop is
            // walking.
            break;
        }
    }
    return 0;
}

int GetAIModelCount(lua_State* L) {
    const AIController* controller = ReadAIController(L);
    lua_pushnumber(L, controller ? controller->GetInstanceCount() : 0);
    return 1;
}

int GetAIModelNameAt(lua_State* L) {
    const AIController* controller = ReadAIController(L);
    const uint32_t index = ReadU32(L, 2);
    const AIModelInstance* instance =
        controller && index < controller->GetInstanceCount() ? controller->GetInstanceAt(index) : nullptr;
    if (instance && instance->GetModel() && !instance->GetModel()->GetName().IsEmpty())
        ScriptPackage::PushString(L, instance->GetModel()->GetName());
    else lua_pushliteral(L, "");
    return 1;
}

// The first instance whose model name (without folders) is name.
AIModelInstance* FindInstance(const AIController* controller, const char* name) {
    // Accepts a null controller or name, so callers can pass what they read without testing it. An
    // instance that is returned has a model, and GetAIVariable relies on that.
    if (!controller || !name) return nullptr;
    for (uint32_t i = 0; i < controller->GetInstanceCount(); ++i) {
        AIModelInstance* instance = controller->GetInstanceAt(i);
        if (instance && instance->GetModel() && instance->GetModel()->GetShortName() == ConstString(name))
            return instance;
    }
    return nullptr;
}

int HasAIModel(lua_State* L) {
    lua_pushboolean(L, FindInstance(ReadAIController(L), ScriptArguments::ReadString(L, 2)) != nullptr);
    return 1;
}

int GetAIVariable(lua_State* L) {
    AIModelInstance* instance = FindInstance(ReadAIController(L), ScriptArguments::ReadString(L, 2));
    const char* name = ScriptArguments::ReadString(L, 3);
    uint32_t index = 0;
    // The model knows the variable names and gives an index, which is then used on the instance,
    // where the values are. The index is checked against the instance's own count before it is
    // used.
    if (!instance || !name || !instance->GetModel()->FindVariable(ConstString(name), index) ||
        index >= instance->GetVariableCount()) {
        lua_pushnil(L);
        return 1;
    }
    const AIVariable& value = instance->GetVariable(index);
    // Tables, hash tables and XML documents are pushed as handles, so scripts reach them through
    // the packages for those types. Other values go through PushValue.
    switch (value.GetType()) {
    case AIVariable::kTypeTable: ScriptPackage::PushNewHandle(L, Handle::kAITable, value.GetTableValue()); break;
    case AIVariable::kTypeHashTable:
        ScriptPackage::PushNewHandle(L, Handle::kAIHashTable, value.GetHashTableValue());
        break;
    case AIVariable::kTypeXML: ScriptPackage::PushNewHandle(L, Handle::kXMLDocument, value.GetXMLValue()); break;
    default: ScriptPackage::PushValue(L, value); break;
    }
    return 1;
}

// The space numbers are those ReadSpace expects, and the type numbers are single bits matched
// against an object's type mask, except kTypeDummy. Controller types 1 to 5 follow the order of
// kControllerFlags, so reordering that array would change what scripts ask for.
const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kGlobalSpace", 0),
    SCRIPT_NUMBER_CONSTANT("kParentSpace", 1),
    SCRIPT_NUMBER_CONSTANT("kLocalSpace", 2),
    SCRIPT_NUMBER_CONSTANT("kTypeDummy", 0),
    SCRIPT_NUMBER_CONSTANT("kTypeCamera", 1),
    SCRIPT_NUMBER_CONSTANT("kTypeGroup", 2),
    SCRIPT_NUMBER_CONSTANT("kTypeLight", 4),
    SCRIPT_NUMBER_CONSTANT("kTypeSfx", 8),
    SCRIPT_NUMBER_CONSTANT("kTypeShape", 16),
    SCRIPT_NUMBER_CONSTANT("kTypeSensor", 32),
    SCRIPT_NUMBER_CONSTANT("kTypeOccluder", 64),
    SCRIPT_NUMBER_CONSTANT("kTypeCollider", 128),
    SCRIPT_NUMBER_CONSTANT("kTypeReflector", 256),
    SCRIPT_NUMBER_CONSTANT("kControllerTypeAny", 0),
    SCRIPT_NUMBER_CONSTANT("kControllerTypeAI", 1),
    SCRIPT_NUMBER_CONSTANT("kControllerTypeAnimation", 2),
    SCRIPT_NUMBER_CONSTANT("kControllerTypeDynamics", 3),
    SCRIPT_NUMBER_CONSTANT("kControllerTypeNavigation", 4),
    SCRIPT_NUMBER_CONSTANT("kControllerTypeSound", 5),
    {nullptr, 0, 0, nullptr},
};

// Keeps an old function callable but lists no return values or arguments for it, only the note
// that it is deprecated.
#define DEPRECATED_ENTRY(name, handler) { name, ScriptPackage::Guarded<handler>, "", "", "Deprecated : do not use", 1 }

// Template handlers appear once for each variant. The rotateAroundTo row is written out because it
// needs a flag value of its own while it shares the handler of rotateAround.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getHashCode", GetHashCode, "nHashCode", "hObject"),
    SCRIPT_ENTRY("isEqualTo", IsEqualTo, "bYes", "hObject, hOtherObject"),
    SCRIPT_ENTRY("isKindOf", IsKindOf, "bYes", "hObject, kType"),
    SCRIPT_ENTRY("hasController", HasController, "bYes", "hObject, kControllerType"),
    SCRIPT_ENTRY("getScene", GetScene, "hScene", "hObject"),
    SCRIPT_ENTRY("getParent", GetParent, "hObject", "hObject"),
    SCRIPT_ENTRY("setParent", SetParent, "", "hObject, hParent, bKeepGlobalTransform"),
    SCRIPT_ENTRY("getModelName", GetModelName, "sName", "hObject"),
    SCRIPT_ENTRY("enableDistanceClipping", EnableDistanceClipping, "", "hObject, bEnable"),
    SCRIPT_ENTRY("setDistanceClippingThresholds", SetDistanceClippingThresholds, "", "hObject, nInDistance, nOutDistance"),
    SCRIPT_ENTRY("setDistanceClippingFadeTime", SetDistanceClippingFadeTime, "", "hObject, nTime"),
    SCRIPT_ENTRY("sendEvent", SendEvent, "", "hObject, sAIModelName, sEventName, ..."),
    SCRIPT_ENTRY("postEvent", PostEvent, "", "hObject, nDelay, sAIModelName, sEventName, ..."),
    SCRIPT_ENTRY("getTranslation", GetTranslation, "x, y, z", "hObject, kSpace"),
    SCRIPT_ENTRY("getRotation", GetRotation, "x, y, z", "hObject, kSpace"),
    SCRIPT_ENTRY("getScale", GetScale, "x, y, z", "hObject"),
    SCRIPT_ENTRY("getDirection", GetDirection, "x, y, z", "hObject, kSpace"),
    SCRIPT_ENTRY("getXAxis", GetAxis<&Transform::GetXAxis>, "x, y, z", "hObject, kSpace"),
    SCRIPT_ENTRY("getYAxis", GetAxis<&Transform::GetYAxis>, "x, y, z", "hObject, kSpace"),
    SCRIPT_ENTRY("getZAxis", GetAxis<&Transform::GetZAxis>, "x, y, z", "hObject, kSpace"),
    SCRIPT_ENTRY("resetTranslation", ResetTranslation, "", "hObject, kSpace"),
    SCRIPT_ENTRY("matchTranslation", MatchTranslation, "", "hObject, hOtherObject, kSpace"),
    SCRIPT_ENTRY("setTranslation", SetTranslation, "", "hObject, nTx, nTy, nTz, kSpace"),
    SCRIPT_ENTRY("translate", Translate, "", "hObject, nTx, nTy, nTz, kSpace"),
    SCRIPT_ENTRY("translateTo", TranslateTo, "", "hObject, nTx, nTy, nTz, kSpace, nFactor"),
    SCRIPT_ENTRY("resetRotation", ResetRotation, "", "hObject, kSpace"),
    SCRIPT_ENTRY("matchRotation", MatchRotation, "", "hObject, hOtherObject, kSpace"),
    SCRIPT_ENTRY("setRotation", SetRotation<EulerRotation>, "", "hObject, nRx, nRy, nRz, kSpace"),
    SCRIPT_ENTRY("setRotationYPR", SetRotation<YawPitchRollRotation>, "", "hObject, nYaw, nPitch, nRoll, kSpace"),
    SCRIPT_ENTRY("rotate", Rotate<EulerRotation>, "", "hObject, nRx, nRy, nRz, kSpace"),
    SCRIPT_ENTRY("rotateYPR", Rotate<YawPitchRollRotation>, "", "hObject, nYaw, nPitch, nRoll, kSpace"),
    SCRIPT_ENTRY("rotateTo", RotateTo<EulerRotation>, "", "hObject, nRx, nRy, nRz, kSpace, nFactor"),
    SCRIPT_ENTRY("rotateToYPR", RotateTo<YawPitchRollRotation>, "", "hObject, nYaw, nPitch, nRoll, kSpace, nFactor"),
    SCRIPT_ENTRY("rotateAround", RotateAround, "", "hObject, nPx, nPy, nPz, nRx, nRy, nRz, kSpace"),
    {"rotateAroundTo", ScriptPackage::Guarded<RotateAround>, "", "hObject, nPx, nPy, nPz, nRx, nRy, nRz, kSpace, nFactor",
     "", 1},
    SCRIPT_ENTRY("lookAt", LookAtPoint, "", "hObject, nPx, nPy, nPz, kSpace, nFactor"),
    SCRIPT_ENTRY("lookAtWithUp", LookAtWithUp, "", "hObject, nPx, nPy, nPz, nUx, nUy, nUz, kSpace, nFactor"),
    SCRIPT_ENTRY("setUniformScale", SetUniformScale, "", "hObject, nScale"),
    SCRIPT_ENTRY("setScale", SetScale, "", "hObject, nSx, nSy, nSz"),
    SCRIPT_ENTRY("isActive", IsActive, "bActive", "hObject"),
    SCRIPT_ENTRY("setVisible", SetVisible, "", "hObject, bVisible"),
    SCRIPT_ENTRY("isVisible", IsVisible, "bVisible", "hObject"),
    SCRIPT_ENTRY("getDistanceToObject", GetDistanceToObject, "nDistance", "hObject, hOtherObject"),
    SCRIPT_ENTRY("getBoundingSphereRadius", GetBoundingSphereRadius, "nRadius", "hObject"),
    SCRIPT_ENTRY("getBoundingSphereCenter", GetBoundingSphereCenter, "x, y, z", "hObject"),
    SCRIPT_ENTRY("getBoundingBoxMin", GetBoundingBoxMin, "x, y, z", "hObject"),
    SCRIPT_ENTRY("getBoundingBoxMax", GetBoundingBoxMax, "x, y, z", "hObject"),
    SCRIPT_ENTRY("addAIModel", AddAIModel, "bOK", "hObject, sAIModel"),
    SCRIPT_ENTRY("removeAIModel", RemoveAIModel, "", "hObject, sAIModel"),
    SCRIPT_ENTRY("getAIModelCount", GetAIModelCount, "nCount", "hObject"),
    SCRIPT_ENTRY("getAIModelNameAt", GetAIModelNameAt, "sName", "hObject, nIndex"),
    SCRIPT_ENTRY("hasAIModel", HasAIModel, "bYes", "hObject, sAIModel"),
    SCRIPT_ENTRY("getAIVariable", GetAIVariable, "vValue", "hObject, sAIModel, sVariable"),
    SCRIPT_ENTRY("transformVector", TransformValue<false>, "x, y, z", "hObject, nVx, nVy, nVz, kSrcSpace, kDstSpace"),
    SCRIPT_ENTRY("transformPoint", TransformValue<true>, "x, y, z", "hObject, nPx, nPy, nPz, kSrcSpace, kDstSpace"),
    DEPRECATED_ENTRY("interpolateTranslation", InterpolateTranslation),
    DEPRECATED_ENTRY("interpolateRotation", InterpolateRotation),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef DEPRECATED_ENTRY

}  // namespace

// 57 functions and 19 constants, counted without the null rows; both numbers must follow any
// change to the tables.
AIScriptAPI_Object::AIScriptAPI_Object() : ScriptPackage("object", s_functions, 57, s_constants, 19) {}

AIScriptAPI_Object& AIScriptAPI_Object::GetInstance() {
    // Created on the first call and shared by later ones, so the tables are registered with one
    // package object.
    static AIScriptAPI_Object instance;
    return instance;
}

}  // namespace EngineCore
