/*
 * Drives the particle emitters and polygon trails of an object's sfx block from scripts. A handler
 * resolves the object at argument 1 and, for a single item, the index at argument 2, then calls a
 * command on the instance or writes one of its public fields. Start, stop and pause come from four
 * templates, for one item or all of them, with the command as the template argument. Points are
 * stored in the object's local space, so the setters with a space argument convert first. A bad
 * handle or index does nothing.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Sfx.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

using ScriptArguments::ReadFloat;
using ScriptArguments::ReadU32;
using ScriptArguments::ReadVector3;

// Pi / 180: 90 degrees give about 1.5708 radians.
constexpr float kDegreesToRadians = 0.017453292f;

// Gives null for a bad handle and for an object without the sfx kind, so the handlers need a
// single test.
Object* ReadSfxObject(lua_State* L) {
    auto* object = static_cast<Object*>(ScriptPackage::ReadHandle(L, 1, Handle::kObject));
    return object && object->IsKindOf(Object::kTypeSfx) ? object : nullptr;
}

// The kind was tested in ReadSfxObject, which is what makes the cast to the sfx block valid.
ObjectSfxAttributes* ReadSfx(lua_State* L) {
    Object* object = ReadSfxObject(L);
    return object ? static_cast<ObjectSfxAttributes*>(object->GetAttributes(Object::kTypeSfx)) : nullptr;
}

// The emitter at argument 2 (null for a bad handle or index).
GFXParticleSystemInstance* ReadEmitter(lua_State* L) {
    ObjectSfxAttributes* sfx = ReadSfx(L);
    return sfx ? sfx->GetParticleSystemAt(ReadU32(L, 2)) : nullptr;
}

// The same lookup as ReadEmitter, but in the block's separate list of trails: index 0 here and
// index 0 there are different things.
GFXPolygonTrailInstance* ReadTrail(lua_State* L) {
    ObjectSfxAttributes* sfx = ReadSfx(L);
    return sfx ? sfx->GetPolygonTrailAt(ReadU32(L, 2)) : nullptr;
}

// The point at arguments 3 to 5 in the space of argument 6, brought into the object's local space.
Vector3 ReadLocalPoint(lua_State* L, const Object& object) {
    Vector3 p = ReadVector3(L, 3);
    const uint32_t space = ReadU32(L, 6);
    // A space that is neither global nor parent leaves the point as it is, so it counts as local.
    if (space == kGlobalSpace) object.GetTransform().GlobalToLocal(p, true, true, true, true);
    else if (space == kParentSpace) object.GetTransform().ParentToLocal(p, true, true, true);
    return p;
}

// Script Euler angles in degrees, negated, as a rotation.
Quaternion EulerRotation(const Vector3& degrees) {
    Quaternion q;
    // The sign is turned for each axis: 90 degrees on x become about -1.5708 radians.
    q.SetEulerAngles(-degrees.x * kDegreesToRadians, -degrees.y * kDegreesToRadians, -degrees.z * kDegreesToRadians);
    return q;
}

int GetParticleEmitterCount(lua_State* L) {
    ObjectSfxAttributes* sfx = ReadSfx(L);
    lua_pushnumber(L, sfx ? sfx->GetParticleSystemCount() : 0);
    return 1;
}

int GetTrailCount(lua_State* L) {
    ObjectSfxAttributes* sfx = ReadSfx(L);
    lua_pushnumber(L, sfx ? sfx->GetPolygonTrailCount() : 0);
    return 1;
}

// The command is a template argument, not a parameter, so that each instantiation keeps the plain
// handler signature that the function table needs.
template <void (GFXParticleSystemInstance::*Command)()> int EmitterAt(lua_State* L) {
    if (GFXParticleSystemInstance* emitter = ReadEmitter(L)) (emitter->*Command)();
    return 0;
}

// Runs the command on the emitters from index 0 up to the count; an object without emitters is
// left alone.
template <void (GFXParticleSystemInstance::*Command)()> int AllEmitters(lua_State* L) {
    if (ObjectSfxAttributes* sfx = ReadSfx(L))
        for (uint32_t i = 0; i < sfx->GetParticleSystemCount(); ++i) (sfx->GetParticleSystemAt(i)->*Command)();
    return 0;
}

// EmitterAt for trails; the two instance classes have separate member functions, hence the second
// template.
template <void (GFXPolygonTrailInstance::*Command)()> int TrailAt(lua_State* L) {
    if (GFXPolygonTrailInstance* trail = ReadTrail(L)) (trail->*Command)();
    return 0;
}

template <void (GFXPolygonTrailInstance::*Command)()> int AllTrails(lua_State* L) {
    if (ObjectSfxAttributes* sfx = ReadSfx(L))
        for (uint32_t i = 0; i < sfx->GetPolygonTrailCount(); ++i) (sfx->GetPolygonTrailAt(i)->*Command)();
    return 0;
}

int SetParticleEmitterTranslationAt(lua_State* L) {
    // ReadSfxObject can be dereferenced here because ReadEmitter has already found an emitter
    // through the same handle.
    if (GFXParticleSystemInstance* emitter = ReadEmitter(L)) emitter->Translation = ReadLocalPoint(L, *ReadSfxObject(L));
    return 0;
}

// Brings the rotation into local space by taking off what the object adds: for global space first
// the parent's rotation and then the object's own, for parent space the object's own alone, for
// local space nothing.
int SetParticleEmitterRotationAt(lua_State* L) {
    GFXParticleSystemInstance* emitter = ReadEmitter(L);
    if (!emitter) return 0;
    const Transform& t = ReadSfxObject(L)->GetTransform();
    Quaternion e = EulerRotation(ReadVector3(L, 3));
    const uint32_t space = ReadU32(L, 6);
    // Turns a global rotation into one relative to the parent. It is skipped when the object does
    // not inherit its parent's rotation, as the parent then adds nothing.
    if (space == kGlobalSpace && t.HasParent() && t.parent && (t.flags & Transform::kInheritRotation))
        t.parent->GlobalToLocal(e);
    // The quaternion with w negated is the inverse of a unit rotation, up to a sign that does not
    // change the rotation, so this removes the object's own turn. It has to follow the parent
    // step, which leaves `e` in parent space.
    if ((space == kGlobalSpace || space == kParentSpace) && (t.flags & Transform::kHasRotation))
        e = e * Quaternion(t.rotation.x, t.rotation.y, t.rotation.z, -t.rotation.w);
    emitter->Rotation = e;
    return 0;
}

int SetParticleEmitterUniformScaleAt(lua_State* L) {
    if (GFXParticleSystemInstance* emitter = ReadEmitter(L)) {
        const float scale = ReadFloat(L, 3);
        // Zero, negative and not-a-number values give 0, since the comparison fails for all of
        // them.
        emitter->UniformScaleFactor = scale > 0.0f ? scale : 0.0f;
    }
    return 0;
}

int SetParticleEmitterGenerationRateAt(lua_State* L) {
    if (GFXParticleSystemInstance* emitter = ReadEmitter(L))
        emitter->GenerationRateFactor = ScriptArguments::Clamp(ReadFloat(L, 3), 1.0f);
    return 0;
}

int SetParticleEmitterLifeTimeFactorAt(lua_State* L) {
    if (GFXParticleSystemInstance* emitter = ReadEmitter(L)) {
        const float factor = ReadFloat(L, 3);
        // Keeps the factor at 0.0001 or more, so it is never zero or negative; a not-a-number
        // value also ends there.
        emitter->LifeTimeFactor = factor > 0.0001f ? factor : 0.0001f;
    }
    return 0;
}

// The template argument picks the end of the trail: script anchor 0 writes AnchorA and anchor 1
// writes AnchorB. The point passes through the same space conversion as an emitter's translation.
template <Vector3 GFXPolygonTrailInstance::*Anchor> int SetTrailAnchorAt(lua_State* L) {
    if (GFXPolygonTrailInstance* trail = ReadTrail(L)) trail->*Anchor = ReadLocalPoint(L, *ReadSfxObject(L));
    return 0;
}

// Writes the same field as SetParticleEmitterTranslationAt, but without a space argument:
// arguments 3 to 5 are taken as local.
int SetParticleEmitterPositionAt(lua_State* L) {
    if (GFXParticleSystemInstance* emitter = ReadEmitter(L)) emitter->Translation = ReadVector3(L, 3);
    return 0;
}

// The local-space form of SetParticleEmitterRotationAt: the same angles and signs, with no
// rotation of the object or its parent taken off.
int SetParticleEmitterOrientationAt(lua_State* L) {
    if (GFXParticleSystemInstance* emitter = ReadEmitter(L)) emitter->Rotation = EulerRotation(ReadVector3(L, 3));
    return 0;
}

// A row with empty result and argument texts and 1 in its last field.
#define SFX_FLAGGED_ENTRY(name, handler) { name, ::EngineCore::ScriptPackage::Guarded<handler>, "", "", "", 1 }

// playParticleEmitterAt and startParticleEmitterAt share one instantiation, so a change to the
// start command reaches both names.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getParticleEmitterCount", GetParticleEmitterCount, "nCount", "hObject"),
    SCRIPT_ENTRY("startParticleEmitterAt", EmitterAt<&GFXParticleSystemInstance::Start>, "", "hObject, nIndex"),
    SCRIPT_ENTRY("startAllParticleEmitters", AllEmitters<&GFXParticleSystemInstance::Start>, "", "hObject"),
    SCRIPT_ENTRY("stopParticleEmitterAt", EmitterAt<&GFXParticleSystemInstance::Stop>, "", "hObject, nIndex"),
    SCRIPT_ENTRY("stopAllParticleEmitters", AllEmitters<&GFXParticleSystemInstance::Stop>, "", "hObject"),
    SCRIPT_ENTRY("pauseParticleEmitterAt", EmitterAt<&GFXParticleSystemInstance::Pause>, "", "hObject, nIndex"),
    SCRIPT_ENTRY("pauseAllParticleEmitters", AllEmitters<&GFXParticleSystemInstance::Pause>, "", "hObject"),
    SCRIPT_ENTRY("setParticleEmitterTranslationAt", SetParticleEmitterTranslationAt, "", "hObject, nIndex, x, y, z, kSpace"),
    SCRIPT_ENTRY("setParticleEmitterRotationAt", SetParticleEmitterRotationAt, "", "hObject, nIndex, x, y, z, kSpace"),
    SCRIPT_ENTRY("setParticleEmitterUniformScaleAt", SetParticleEmitterUniformScaleAt, "", "hObject, nIndex, nScale"),
    SCRIPT_ENTRY("setParticleEmitterGenerationRateAt", SetParticleEmitterGenerationRateAt, "", "hObject, nIndex, nRate"),
    SCRIPT_ENTRY("setParticleEmitterLifeTimeFactorAt", SetParticleEmitterLifeTimeFactorAt, "", "hObject, nIndex, nFactor"),
    SCRIPT_ENTRY("getTrailCount", GetTrailCount, "nCount", "hObject"),
    SCRIPT_ENTRY("setTrailAnchor0At", SetTrailAnchorAt<&GFXPolygonTrailInstance::AnchorA>, "", "hObject, nIndex, x, y, z, kSpace"),
    SCRIPT_ENTRY("setTrailAnchor1At", SetTrailAnchorAt<&GFXPolygonTrailInstance::AnchorB>, "", "hObject, nIndex, x, y, z, kSpace"),
    SCRIPT_ENTRY("startTrailAt", TrailAt<&GFXPolygonTrailInstance::Start>, "", "hObject, nIndex"),
    SCRIPT_ENTRY("pauseTrailAt", TrailAt<&GFXPolygonTrailInstance::Pause>, "", "hObject, nIndex"),
    SCRIPT_ENTRY("stopTrailAt", TrailAt<&GFXPolygonTrailInstance::Stop>, "", "hObject, nIndex"),
    SCRIPT_ENTRY("startAllTrails", AllTrails<&GFXPolygonTrailInstance::Start>, "", "hObject"),
    SCRIPT_ENTRY("pauseAllTrails", AllTrails<&GFXPolygonTrailInstance::Pause>, "", "hObject"),
    SCRIPT_ENTRY("stopAllTrails", AllTrails<&GFXPolygonTrailInstance::Stop>, "", "hObject"),
    SFX_FLAGGED_ENTRY("setParticleEmitterPositionAt", SetParticleEmitterPositionAt),
    SFX_FLAGGED_ENTRY("setParticleEmitterOrientationAt", SetParticleEmitterOrientationAt),
    SFX_FLAGGED_ENTRY("playParticleEmitterAt", EmitterAt<&GFXParticleSystemInstance::Start>),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// 24 counts the three flagged rows but not the closing null row; this package has no constants.
AIScriptAPI_Sfx::AIScriptAPI_Sfx() : ScriptPackage("sfx", s_functions, 24, nullptr, 0) {}

AIScriptAPI_Sfx& AIScriptAPI_Sfx::GetInstance() {
    static AIScriptAPI_Sfx instance;
    return instance;
}

}  // namespace EngineCore
