/*
 * Lets scripts query and steer a player through a user handle: its scene, its identifier, events
 * to its AI models, its sound source and its main camera and object. Each function turns argument
 * 1 into a GamePlayer with ReadUser; when that gives null, setters and events do nothing and
 * getters push a neutral result. Events take the longest path: Event queues the name and extra
 * arguments in the MessageManager, then sends or posts them. The functions reach Lua through
 * s_functions, which the constructor hands to ScriptPackage.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_User.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// The message type passed with both sent and posted events; the receiving side has to use the same
// number.
constexpr uint8_t kUserEvent = 17;

// The cast is valid because ReadHandle is asked for the kUser kind only. Callers must test for
// null.
GamePlayer* ReadUser(lua_State* L) { return static_cast<GamePlayer*>(ScriptPackage::ReadHandle(L, 1, Handle::kUser)); }

// Scene ID 0 counts as being in no scene and is not looked up. That case, a missing game and an ID
// the game does not know all give an empty string, not nil.
int GetSceneName(lua_State* L) {
    const GamePlayer* user = ReadUser(L);
    const Game* game = ScriptPackage::GetGame();
    const Scene* scene = user && game && user->GetSceneID() != 0 ? game->GetSceneByID(user->GetSceneID()) : nullptr;
    if (scene) lua_pushlstring(L, scene->GetName().GetBuffer(), scene->GetName().GetLength());
    else lua_pushliteral(L, "");
    return 1;
}

// A user is local when its player is active; GetMainCamera and GetMainObject apply the same test.
int IsLocal(lua_State* L) {
    const GamePlayer* user = ReadUser(L);
    lua_pushboolean(L, user && user->IsActive());
    return 1;
}

// The identifier exactly, as an unsigned number.
int GetID(lua_State* L) {
    const GamePlayer* user = ReadUser(L);
    // A bad handle gives 0.
    lua_pushnumber(L, user ? user->GetID() : 0);
    return 1;
}

// The event named at nameIndex (after the model name and, when posted, the delay) to the AI model named
// by the argument before it, with the extra arguments after it.
int Event(lua_State* L, bool posted) {
    GamePlayer* user = ReadUser(L);
    MessageManager* messages = ScriptPackage::GetMessageManager();
    // Leaves before anything is queued, so no arguments are left behind for a later message.
    if (!user || !messages) return 0;
    // Sent: model at 2, event at 3, extras from 4. Posted: the delay takes 2, so model is at 3,
    // event at 4, extras from 5.
    const int modelIndex = posted ? 3 : 2;
    // The event name goes in first, ahead of the extras, and both must be queued before the send
    // or post below.
    messages->PushStringArgument(ScriptArguments::ReadString(L, modelIndex + 1));
    ScriptPackage::PushEventArguments(L, modelIndex + 2, *messages, ScriptPackage::kUserArguments);
    const ConstString model(ScriptArguments::ReadString(L, modelIndex));
    // The delay is read only for a posted event; in a sent one, argument 2 is the model name.
    if (posted) messages->PostMessage(user, model, kUserEvent, ScriptArguments::ReadFloat(L, 2));
    else messages->SendMessage(user, model, kUserEvent);
    return 0;
}

int SendEvent(lua_State* L) { return Event(L, false); }
int PostEvent(lua_State* L) { return Event(L, true); }

// A bad or nil object handle clears the sound source.
int SetLocalSoundSourceObject(lua_State* L) {
    // Argument 2 is looked at only when the user is valid, so a bad user handle changes nothing.
    if (GamePlayer* user = ReadUser(L))
        user->SetSoundSourceObject(static_cast<Object*>(ScriptPackage::ReadHandle(L, 2, Handle::kObject)));
    return 0;
}

// A bad user handle and a user without a sound source both pass null to PushNewHandle, so a script
// cannot tell them apart.
int GetLocalSoundSourceObject(lua_State* L) {
    const GamePlayer* user = ReadUser(L);
    ScriptPackage::PushNewHandle(L, Handle::kObject, user ? user->GetSoundSourceObject() : nullptr);
    return 1;
}

// The factor goes to the player as read, with no range check here.
int SetLocalSoundSourceRolloffFactor(lua_State* L) {
    if (GamePlayer* user = ReadUser(L)) user->SetSoundSourceRolloffFactor(ScriptArguments::ReadFloat(L, 2));
    return 0;
}

// The 0 for a bad handle looks the same as a factor that really is 0.
int GetLocalSoundSourceRolloffFactor(lua_State* L) {
    const GamePlayer* user = ReadUser(L);
    lua_pushnumber(L, user ? user->GetSoundSourceRolloffFactor() : 0.0f);
    return 1;
}

// As with the rolloff factor, the distance is passed on unchecked.
int SetLocalSoundSourceReferenceDistance(lua_State* L) {
    if (GamePlayer* user = ReadUser(L)) user->SetSoundSourceReferenceDistance(ScriptArguments::ReadFloat(L, 2));
    return 0;
}

int GetLocalSoundSourceReferenceDistance(lua_State* L) {
    const GamePlayer* user = ReadUser(L);
    lua_pushnumber(L, user ? user->GetSoundSourceReferenceDistance() : 0.0f);
    return 1;
}

// Only a local user hands out its main camera and main object.
int GetMainCamera(lua_State* L) {
    const GamePlayer* user = ReadUser(L);
    ScriptPackage::PushNewHandle(L, Handle::kObject, user && user->IsActive() ? user->GetMainCamera() : nullptr);
    return 1;
}

// For a user that is not local, the result is the same as for a local user without a main object.
int GetMainObject(lua_State* L) {
    const GamePlayer* user = ReadUser(L);
    ScriptPackage::PushNewHandle(L, Handle::kObject, user && user->IsActive() ? user->GetMainObject() : nullptr);
    return 1;
}


// The null row ends the table. The last two rows are written out by hand, with empty signature
// texts, and name Guarded themselves.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getSceneName", GetSceneName, "sName", "hUser"),
    SCRIPT_ENTRY("isLocal", IsLocal, "bLocal", "hUser"),
    SCRIPT_ENTRY("getID", GetID, "nID", "hUser"),
    SCRIPT_ENTRY("sendEvent", SendEvent, "", "hUser, sAIModel, sEvent, ..."),
    SCRIPT_ENTRY("postEvent", PostEvent, "", "hUser, nDelay, sAIModel, sEvent, ..."),
    SCRIPT_ENTRY("setLocalSoundSourceObject", SetLocalSoundSourceObject, "", "hUser, hObject"),
    SCRIPT_ENTRY("getLocalSoundSourceObject", GetLocalSoundSourceObject, "hObject", "hUser"),
    SCRIPT_ENTRY("setLocalSoundSourceRolloffFactor", SetLocalSoundSourceRolloffFactor, "", "hUser, nFactor"),
    SCRIPT_ENTRY("getLocalSoundSourceRolloffFactor", GetLocalSoundSourceRolloffFactor, "nFactor", "hUser"),
    SCRIPT_ENTRY("setLocalSoundSourceReferenceDistance", SetLocalSoundSourceReferenceDistance, "", "hUser, nDistance"),
    SCRIPT_ENTRY("getLocalSoundSourceReferenceDistance", GetLocalSoundSourceReferenceDistance, "nDistance", "hUser"),
    {"getMainCamera", ScriptPackage::Guarded<GetMainCamera>, "", "", "", 1},
    {"getMainObject", ScriptPackage::Guarded<GetMainObject>, "", "", "", 1},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};


}  // namespace

// 13 counts the rows without the closing null row; the package has no constants, hence the null
// table and 0.
AIScriptAPI_User::AIScriptAPI_User() : ScriptPackage("user", s_functions, 13, nullptr, 0) {}

// Built on the first call; later calls return the same object.
AIScriptAPI_User& AIScriptAPI_User::GetInstance() {
    static AIScriptAPI_User instance;
    return instance;
}

}  // namespace EngineCore
