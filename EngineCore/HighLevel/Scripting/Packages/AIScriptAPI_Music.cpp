/*
 * Gives scripts control of a scene's music. A Lua call enters through a Guarded wrapper, its
 * handler turns the scene handle at argument 1 into that scene's SceneMusicManager, and the
 * manager does the work; the handlers keep no state of their own. With a bad handle the commands
 * do nothing, while the functions that return a value still push one. The handler table reaches
 * the ScriptPackage base when the single package object is built.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Music.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// The music manager of the scene handle at argument 1; null for a bad handle.
SceneMusicManager* ReadMusics(lua_State* L) {
    Scene* scene = static_cast<Scene*>(ScriptPackage::ReadHandle(L, 1, Handle::kScene));
    return scene ? scene->GetMusicManager() : nullptr;
}

// A negative index reads as 0: the first music.
int Play(lua_State* L) {
    if (SceneMusicManager* musics = ReadMusics(L))
        musics->Play(ScriptArguments::ReadU32(L, 2), ScriptArguments::ReadFloat(L, 3));
    return 0;
}

int Pause(lua_State* L) {
    if (ScriptPackage::ReadHandle(L, 1, Handle::kScene)) Log::Error(5, "music.pause : not yet implemented");
    return 0;
}

int Stop(lua_State* L) {
    // Stopping is a Play with index 0xFFFFFFFF, which selects no music, so the current one fades
    // out over the time in argument 2.
    if (SceneMusicManager* musics = ReadMusics(L)) musics->Play(0xFFFFFFFFu, ScriptArguments::ReadFloat(L, 2));
    return 0;
}

int SetVolume(lua_State* L) {
    if (SceneMusicManager* musics = ReadMusics(L))
        musics->SetVolume(ScriptArguments::ReadFloat(L, 2), ScriptArguments::ReadFloat(L, 3));
    return 0;
}

int GetPlaybackProgress(lua_State* L) {
    const SceneMusicManager* musics = ReadMusics(L);
    float progress = 0.0f;
    if (musics) {
        const float length = musics->GetCurrentMusicLength();
        // A length within 1e-6 of zero would spoil the division, so it gives 0. Otherwise a
        // position of 30 in a length of 120 gives 0.25.
        const float p = length > -1e-6f && length < 1e-6f ? 0.0f : musics->GetCurrentMusicPosition() / length;
        // Keeps the result between 0 and 1: 1.2 becomes 1 and -0.1 becomes 0. A NaN fails the
        // first comparison and also ends as 0.
        progress = p > 0.0f ? (p < 1.0f ? p : 1.0f) : 0.0f;
    }
    lua_pushnumber(L, progress);
    return 1;
}

// Plays a music resource by name; an empty name fades to silence. True unless the handle is bad or the
// music cannot be loaded.
int PlayAdditional(lua_State* L) {
    SceneMusicManager* musics = ReadMusics(L);
    if (!musics) {
        lua_pushboolean(L, 0);
        return 1;
    }
    // Read before the name is tested, because both the fade to silence and the normal start use
    // it.
    const float fadeTime = ScriptArguments::ReadFloat(L, 3);
    uint32_t length = 0;
    const char* name = ScriptArguments::ReadString(L, 2, &length);
    if (!name || length == 0) {
        musics->Play(0xFFFFFFFFu, fadeTime);
        lua_pushboolean(L, 1);
        return 1;
    }
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    // A missing factory is handled like a music that cannot be loaded: the script gets false and
    // the current music plays on.
    Resource* music = factory ? factory->GetResource(Resource::kMusic, ConstString(name)) : nullptr;
    if (!music) {
        lua_pushboolean(L, 0);
        return 1;
    }
    musics->PlayMusic(static_cast<SNDMusic*>(music), fadeTime);
    // Gives back the reference that GetResource handed out. It must follow PlayMusic, which still
    // needs the resource; without it each call would leave one reference behind.
    music->Release();
    lua_pushboolean(L, 1);
    return 1;
}

int EnableSpectrumAnalyzer(lua_State* L) {
    if (SceneMusicManager* musics = ReadMusics(L)) musics->EnableSpectrumAnalyzer(ScriptArguments::ReadBoolean(L, 2));
    return 0;
}

// There is no spectrum analyser: always 0.
int GetSpectrumLevel(lua_State* L) {
    lua_pushnumber(L, 0.0);
    return 1;
}

// Unlike SCRIPT_ENTRY, this form also takes a description and a flag value. The handler is a
// template argument of Guarded, so it must be a function known at compile time.
#define MUSIC_ENTRY(name, handler, returns, arguments, description, flags) \
    { name, ScriptPackage::Guarded<handler>, returns, arguments, description, flags }

// The names here are what scripts call. The null row ends the table and is not part of the count
// given to the constructor.
const ScriptAPIPackage::Function s_functions[] = {
    MUSIC_ENTRY("play", Play, "", "hScene, nMusicIndex, nFadeTime",
                "Call this function to play the music linked to the scene, which index is specified.\n"
                "Only one music can be played at a time.", 0),
    MUSIC_ENTRY("pause", Pause, "", "hScene, nFadeTime", "Call this function to pause the currently playing music.", 1),
    MUSIC_ENTRY("stop", Stop, "", "hScene, nFadeTime", "Call this function to stop the currently playing music.", 0),
    MUSIC_ENTRY("setVolume", SetVolume, "", "hScene, nVolume, nFadeTime",
                "Call this function to set the playback volume of the currently playing music.", 0),
    MUSIC_ENTRY("getPlaybackProgress", GetPlaybackProgress, "nValue", "hScene",
                "Call this function to get the playback progress of the currently playing music. The value is "
                "between 0 and 1.", 0),
    MUSIC_ENTRY("playAdditional", PlayAdditional, "bOK", "hScene, nMusicName, nFadeTime",
                "Call this function to play the music that is not linked to the scene.\n"
                "Only one music can be played at a time.", 0),
    MUSIC_ENTRY("enableSpectrumAnalyzer", EnableSpectrumAnalyzer, "", "hScene, bEnable",
                "Call this function to enable the spectrum analyzer for music playback.", 1),
    MUSIC_ENTRY("getSpectrumLevel", GetSpectrumLevel, "nValue", "hScene, nFrequency",
                "Call this function to enable the spectrum analyzer magnitude, given a frequency value.", 1),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef MUSIC_ENTRY

}  // namespace

// The 8 is the number of real rows in s_functions and must change with the table. The package has
// no constants, hence the null table and the 0.
AIScriptAPI_Music::AIScriptAPI_Music() : ScriptPackage("music", s_functions, 8, nullptr, 0) {}

AIScriptAPI_Music& AIScriptAPI_Music::GetInstance() {
    static AIScriptAPI_Music instance;
    return instance;
}

}  // namespace EngineCore
