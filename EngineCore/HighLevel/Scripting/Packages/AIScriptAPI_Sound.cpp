/*
 * Binds the script functions of the `sound` package to an object's sound controller. A call
 * arrives with the object handle as argument 1; the handler resolves it to a controller, reads its
 * remaining arguments from the Lua stack and forwards them. With no controller, commands do
 * nothing and queries still push a default result, so scripts need not test the object first. The
 * handlers keep no state of their own between calls. The table near the end ties script names to
 * handlers, and the package's single instance hands that table to its base class.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Sound.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// The sound controller of the object handle at argument 1; null for a bad handle and for an object
// without one.
SoundController* ReadController(lua_State* L) {
    const Object* object = static_cast<const Object*>(ScriptPackage::ReadHandle(L, 1, Handle::kObject));
    // The flag is tested before the controller is fetched, and a null object stops the test before
    // its flags are read.
    return object && (object->GetFlags() & Object::kFlagHasSoundController) ? object->GetSoundController() : nullptr;
}

// Sound indices are argument 2. The spatialisation handlers don't use this: they act on the whole
// controller, and their argument 2 is the setting itself.
uint32_t ReadIndex(lua_State* L) { return ScriptArguments::ReadU32(L, 2); }

int Play(lua_State* L) {
    // Arguments 2 to 5 are read only once a controller is found; otherwise the call ends without
    // looking at them.
    if (SoundController* sounds = ReadController(L))
        sounds->PlaySound(ReadIndex(L), ScriptArguments::ReadFloat(L, 3), ScriptArguments::ReadBoolean(L, 4),
                          ScriptArguments::ReadFloat(L, 5));
    return 0;
}

int Pause(lua_State* L) {
    if (SoundController* sounds = ReadController(L)) sounds->PauseSound(ReadIndex(L));
    return 0;
}

int Resume(lua_State* L) {
    if (SoundController* sounds = ReadController(L)) sounds->ResumeSound(ReadIndex(L));
    return 0;
}

int Stop(lua_State* L) {
    if (SoundController* sounds = ReadController(L)) sounds->StopSound(ReadIndex(L));
    return 0;
}

int SetVolume(lua_State* L) {
    if (SoundController* sounds = ReadController(L)) sounds->SetVolume(ReadIndex(L), ScriptArguments::ReadFloat(L, 3));
    return 0;
}

int SetPitch(lua_State* L) {
    if (SoundController* sounds = ReadController(L)) sounds->SetPitch(ReadIndex(L), ScriptArguments::ReadFloat(L, 3));
    return 0;
}

int IsPlaying(lua_State* L) {
    const SoundController* sounds = ReadController(L);
    // The && keeps a null controller from being used and makes the answer false, so one boolean is
    // pushed in either case, matching the return of 1.
    lua_pushboolean(L, sounds && sounds->IsPlaying(ReadIndex(L)));
    return 1;
}

int IsPaused(lua_State* L) {
    const SoundController* sounds = ReadController(L);
    lua_pushboolean(L, sounds && sounds->IsPaused(ReadIndex(L)));
    return 1;
}

int GetPlaybackProgress(lua_State* L) {
    const SoundController* sounds = ReadController(L);
    // 0 is also the answer for an object without a controller.
    lua_pushnumber(L, sounds ? sounds->GetPlaybackProgress(ReadIndex(L)) : 0.0f);
    return 1;
}

int SetPlaybackProgress(lua_State* L) {
    if (SoundController* sounds = ReadController(L))
        sounds->SetPlaybackProgress(ReadIndex(L), ScriptArguments::ReadFloat(L, 3));
    return 0;
}

// The resource name of the bank's sound at the index; "" when there is none.
int GetName(lua_State* L) {
    const SoundController* sounds = ReadController(L);
    // Each step passes null on to the next, so a missing controller, bank or sound ends in the one
    // test below. The name comes from the bank, so the sound need not be playing.
    const SoundBank* bank = sounds ? sounds->GetSoundBank() : nullptr;
    const SNDSound* sound = bank ? bank->GetSound(ReadIndex(L)) : nullptr;
    if (sound) ScriptPackage::PushString(L, sound->GetName());
    else lua_pushliteral(L, "");
    return 1;
}

int EnableSpatialization(lua_State* L) {
    if (SoundController* sounds = ReadController(L)) sounds->EnableSpatialization(ScriptArguments::ReadBoolean(L, 2));
    return 0;
}

int SetSpatializationRolloffFactor(lua_State* L) {
    if (SoundController* sounds = ReadController(L)) sounds->SetRolloffFactor(ScriptArguments::ReadFloat(L, 2));
    return 0;
}

int SetSpatializationReferenceDistance(lua_State* L) {
    if (SoundController* sounds = ReadController(L)) sounds->SetReferenceDistance(ScriptArguments::ReadFloat(L, 2));
    return 0;
}

// Full volume, no looping, priority 1.
int PlaySound(lua_State* L) {
    // playSound(h, 2) acts as play(h, 2, 1, false, 1); further arguments are ignored.
    if (SoundController* sounds = ReadController(L)) sounds->PlaySound(ReadIndex(L), 1.0f, false, 1.0f);
    return 0;
}


// One row per script function, closed by a row of nulls. The argument lists must follow the stack
// positions that the handlers read.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("play", Play, "", "hObject, nSoundIndex, nVolume, bLoop, nPriority"),
    SCRIPT_ENTRY("pause", Pause, "", "hObject, nSoundIndex"),
    SCRIPT_ENTRY("resume", Resume, "", "hObject, nSoundIndex"),
    SCRIPT_ENTRY("stop", Stop, "", "hObject, nSoundIndex"),
    SCRIPT_ENTRY("setVolume", SetVolume, "", "hObject, nSoundIndex, nVolume"),
    SCRIPT_ENTRY("setPitch", SetPitch, "", "hObject, nSoundIndex, nPitch"),
    SCRIPT_ENTRY("isPlaying", IsPlaying, "bPlaying", "hObject, nSoundIndex"),
    SCRIPT_ENTRY("isPaused", IsPaused, "bPaused", "hObject, nSoundIndex"),
    SCRIPT_ENTRY("getPlaybackProgress", GetPlaybackProgress, "nValue", "hObject, nSoundIndex"),
    SCRIPT_ENTRY("setPlaybackProgress", SetPlaybackProgress, "", "hObject, nSoundIndex, nValue"),
    SCRIPT_ENTRY("getName", GetName, "sName", "hObject, nSoundIndex"),
    SCRIPT_ENTRY("enableSpatialization", EnableSpatialization, "", "hObject, bEnable"),
    SCRIPT_ENTRY("setSpatializationRolloffFactor", SetSpatializationRolloffFactor, "", "hObject, nFactor"),
    SCRIPT_ENTRY("setSpatializationReferenceDistance", SetSpatializationReferenceDistance, "", "hObject, nDistance"),
    {"playSound", ScriptPackage::Guarded<PlaySound>, "", "hObject, nSoundIndex", "Deprecated...", 1},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

// 15 counts the rows by hand without the closing null row, so it must change whenever a function
// is added or removed.
AIScriptAPI_Sound::AIScriptAPI_Sound() : ScriptPackage("sound", s_functions, 15, nullptr, 0) {}

AIScriptAPI_Sound& AIScriptAPI_Sound::GetInstance() {
    // Built on the first call, and the same object is returned from then on.
    static AIScriptAPI_Sound instance;
    return instance;
}

}  // namespace EngineCore
