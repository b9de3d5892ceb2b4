/*
 * Lets Lua scripts drive and query an object's animation controller. Each handler resolves the
 * object handle at argument 1 to a controller, then either calls a controller method with the
 * remaining arguments or pushes one value read from a layer or clip. Nothing here raises a Lua
 * error itself: without a controller the setters do nothing and the getters push 0 or false. The
 * handlers keep no state of their own, and the tables near the end bind them to their script
 * names.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Animation.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

using Layer = AnimController::Layer;
using ScriptArguments::ReadFloat;
using ScriptArguments::ReadU32;

// The animation controller of the object handle at argument 1; null for a bad handle and an object
// without one.
AnimController* ReadController(lua_State* L) {
    // The flag is tested before the pointer is fetched, so an object without the flag yields null
    // whatever GetAnimController would return.
    const Object* object = static_cast<const Object*>(ScriptPackage::ReadHandle(L, 1, Handle::kObject));
    return object && (object->GetFlags() & Object::kFlagHasAnimController) ? object->GetAnimController() : nullptr;
}

// A layer number keeps the low 8 bits of its integer (257 is layer 1).
uint8_t ReadLayer(lua_State* L, int index) { return static_cast<uint8_t>(ReadU32(L, index)); }

// The layer at argument 2; null for a bad handle and for layers 8 to 255, which the controller lacks.
const Layer* ReadLayerOf(lua_State* L) {
    const AnimController* controller = ReadController(L);
    const uint8_t layer = ReadLayer(L, 2);
    // The range test has to come before GetLayer, which returns a reference and so cannot answer
    // with null. Layer 257 wraps to 1 and is found, while 264 wraps to 8 and gives null.
    return controller && layer < AnimController::kLayerCount ? &controller->GetLayer(layer) : nullptr;
}

// The controller method is a template argument, so each setter becomes a separate plain function
// that the table can hold. The layer is cut to 8 bits but not compared with kLayerCount here.
template <void (AnimController::*set)(uint8_t, uint32_t)>
int SetInteger(lua_State* L) {
    if (AnimController* controller = ReadController(L)) (controller->*set)(ReadLayer(L, 2), ReadU32(L, 3));
    return 0;
}

// The same pattern for float setters; the value is passed on without clamping.
template <void (AnimController::*set)(uint8_t, float)>
int SetFloat(lua_State* L) {
    if (AnimController* controller = ReadController(L)) (controller->*set)(ReadLayer(L, 2), ReadFloat(L, 3));
    return 0;
}

// The mode keeps the low 8 bits of its number.
int SetPlaybackMode(lua_State* L) {
    // A mode of 258 arrives as 2, the looping mode. Numbers 5 to 255 are passed on too, although
    // the constants name only 0 to 4.
    if (AnimController* controller = ReadController(L))
        controller->SetPlaybackMode(ReadLayer(L, 2), ReadU32(L, 3) & 0xFFu);
    return 0;
}

// Integer fields pass through float, so they are exact only up to 16777216; key frame 16777217
// would read back as 16777216. A script cannot tell a stored 0 from a missing layer.
template <typename T, T Layer::*field>
int GetField(lua_State* L) {
    const Layer* layer = ReadLayerOf(L);
    lua_pushnumber(L, layer ? static_cast<float>(layer->*field) : 0.0f);
    return 1;
}

// Argument 2 is the layer that changes and argument 3 the one it copies from. Only the source is
// range-checked, because its cursor is read here. The cursor is passed once and unscaled, so the
// layers are not linked afterwards.
int MatchPlaybackCursor(lua_State* L) {
    AnimController* controller = ReadController(L);
    const uint8_t other = ReadLayer(L, 3);
    if (controller && other < AnimController::kLayerCount)
        controller->SetPlaybackCursor(ReadLayer(L, 2), controller->GetLayer(other).cursor);
    return 0;
}

int SetPlaybackIgnoreNotAnimatedChannels(lua_State* L) {
    if (AnimController* controller = ReadController(L))
        controller->SetPlaybackIgnoreNotAnimatedChannels(ReadLayer(L, 2), ScriptArguments::ReadBoolean(L, 3));
    return 0;
}

int GetPlaybackIgnoreNotAnimatedChannels(lua_State* L) {
    const Layer* layer = ReadLayerOf(L);
    // The && turns the masked flag into a plain true or false, and a missing layer reads as false.
    lua_pushboolean(L, layer && (layer->flags & AnimController::kLayerIgnoreNotAnimated));
    return 1;
}

// A missing name is the empty name.
int SetObjectChannel(lua_State* L) {
    if (AnimController* controller = ReadController(L)) {
        const char* name = ScriptArguments::ReadString(L, 2);
        controller->SetObjectChannel(ConstString(name ? name : ""));
    }
    return 0;
}

// The clip index keeps its low 8 bits.
template <uint32_t (AnimClip::*keyFrame)() const>
int GetClipKeyFrame(lua_State* L) {
    // Controller, bank and clip may each be missing, and any gap ends in 0, which is also what a
    // clip starting at key frame 0 reports as its minimum. Index 258 asks for clip 2 here, whereas
    // changeClip passes its clip index on uncut.
    const AnimController* controller = ReadController(L);
    const AnimBank* bank = controller ? controller->GetBank() : nullptr;
    const AnimClip* clip = bank ? bank->GetClip(ReadU32(L, 2) & 0xFFu) : nullptr;
    lua_pushnumber(L, clip ? static_cast<float>((clip->*keyFrame)()) : 0.0f);
    return 1;
}

// These numbers are what setPlaybackMode passes on, so changing one changes what existing scripts
// ask for.
const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kPlaybackModeOnce", 0),
    SCRIPT_NUMBER_CONSTANT("kPlaybackModeOnceReversed", 1),
    SCRIPT_NUMBER_CONSTANT("kPlaybackModeLoop", 2),
    SCRIPT_NUMBER_CONSTANT("kPlaybackModeLoopReversed", 3),
    SCRIPT_NUMBER_CONSTANT("kPlaybackModeLoopMirrored", 4),
    {nullptr, 0, 0, nullptr},
};

using A = AnimController;

// The GetField entries sit in extra parentheses because the preprocessor would otherwise split the
// macro arguments at the comma between the template arguments.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("changeClip", SetInteger<&A::ChangeClip>, "", "hObject, nBlendLayer, nClipIndex"),
    SCRIPT_ENTRY("setPlaybackSpeed", SetFloat<&A::SetPlaybackSpeed>, "", "hObject, nBlendLayer, nSpeed"),
    SCRIPT_ENTRY("getPlaybackSpeed", (GetField<float, &Layer::speed>), "nSpeed", "hObject, nBlendLayer"),
    SCRIPT_ENTRY("setPlaybackLevel", SetFloat<&A::SetPlaybackLevel>, "", "hObject, nBlendLayer, nLevel"),
    SCRIPT_ENTRY("getPlaybackLevel", (GetField<float, &Layer::level>), "nLevel", "hObject, nBlendLayer"),
    SCRIPT_ENTRY("setPlaybackKeyFrameBegin", SetInteger<&A::SetPlaybackKeyFrameBegin>, "",
                 "hObject, nBlendLayer, nKeyFrame"),
    SCRIPT_ENTRY("getPlaybackKeyFrameBegin", (GetField<uint32_t, &Layer::firstKeyFrame>), "nKeyFrame",
                 "hObject, nBlendLayer"),
    SCRIPT_ENTRY("setPlaybackKeyFrameEnd", SetInteger<&A::SetPlaybackKeyFrameEnd>, "", "hObject, nBlendLayer, nKeyFrame"),
    SCRIPT_ENTRY("getPlaybackKeyFrameEnd", (GetField<uint32_t, &Layer::lastKeyFrame>), "nKeyFrame",
                 "hObject, nBlendLayer"),
    SCRIPT_ENTRY("setPlaybackMode", SetPlaybackMode, "", "hObject, nBlendLayer, kMode"),
    SCRIPT_ENTRY("getPlaybackMode", (GetField<uint32_t, &Layer::mode>), "kMode", "hObject, nBlendLayer"),
    SCRIPT_ENTRY("setPlaybackCursor", SetFloat<&A::SetPlaybackCursor>, "", "hObject, nBlendLayer, nCursor"),
    SCRIPT_ENTRY("getPlaybackCursor", (GetField<float, &Layer::cursor>), "nValue", "hObject, nBlendLayer"),
    SCRIPT_ENTRY("matchPlaybackCursor", MatchPlaybackCursor, "", "hObject, nBlendLayer, nOtherBlendLayer"),
    SCRIPT_ENTRY("setSkeletonScale", SetFloat<&A::SetSkeletonScale>, "", "hObject, nBlendLayer, nScale"),
    SCRIPT_ENTRY("setObjectChannel", SetObjectChannel, "", "hObject, sChannel"),
    SCRIPT_ENTRY("getClipKeyFrameRangeMin", GetClipKeyFrame<&AnimClip::GetFirstKeyFrame>, "nKeyFrame",
                 "hObject, nClipIndex"),
    SCRIPT_ENTRY("getClipKeyFrameRangeMax", GetClipKeyFrame<&AnimClip::GetLastKeyFrame>, "nKeyFrame",
                 "hObject, nClipIndex"),
    SCRIPT_ENTRY("setPlaybackIgnoreNotAnimatedChannels", SetPlaybackIgnoreNotAnimatedChannels, "",
                 "hObject, nBlendLayer, bIgnore"),
    SCRIPT_ENTRY("getPlaybackIgnoreNotAnimatedChannels", GetPlaybackIgnoreNotAnimatedChannels, "bIgnore",
                 "hObject, nBlendLayer"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// The counts, 20 functions and 5 constants, leave out the closing null rows and must change
// together with the tables.
AIScriptAPI_Animation::AIScriptAPI_Animation() : ScriptPackage("animation", s_functions, 20, s_constants, 5) {}

// The package is built on the first call, and later calls return the same object.
AIScriptAPI_Animation& AIScriptAPI_Animation::GetInstance() {
    static AIScriptAPI_Animation instance;
    return instance;
}

}  // namespace EngineCore
