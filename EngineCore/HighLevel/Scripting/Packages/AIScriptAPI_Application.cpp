/*
 * Answers the Lua calls of the `application` package. A script's call reaches a handler through
 * the function table, and the handler reads its arguments from the Lua stack, acts on the game,
 * the current user or the kernel, pushes its results and returns how many it pushed. The handlers
 * keep no state of their own: they fetch the game or user anew on each call and, where there is
 * none, do nothing or push a neutral value. Option calls and the viewport size go to the kernel
 * instead of the game. The constructor hands the two tables to the base class together with their
 * row counts, so a table and its count must change together.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Application.h"

#include "EngineCore/External/LUA/LUALongCall.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// Log channel that the messages, warnings and errors of this package are written to.
constexpr int kScripting = 5;
// Status reported for a variable that does not exist. It is 1 and not 0, because 0 is the script's
// kStatusReady; it must stay equal to kStatusNone in the constant table.
constexpr uint16_t kStatusNone = 1;
// Game::AddScene's mode for a scene named by path: loaded through the scene factory and listed.
constexpr uint32_t kAddedSceneMode = 3;

// Every name, path, tag and URL argument of the handlers below is read through here, so they share
// one treatment of arguments that are not text.
ConstString ReadText(lua_State* L, int index) { return ConstString(ScriptArguments::ReadString(L, index)); }

// Null is a normal result that every caller has to check before it uses the game.
Game* CurrentGame() { return ScriptPackage::GetGame(); }

// Null both without a game and when the game has no current player, so callers need only one
// check.
GamePlayer* CurrentUser() {
    Game* game = CurrentGame();
    return game ? game->GetCurrentPlayer() : nullptr;
}

// Null without a game or when the current user has no scene, for instance after a failed
// setCurrentUserScene.
Scene* CurrentUserScene() {
    Game* game = CurrentGame();
    return game ? game->GetCurrentPlayerScene() : nullptr;
}

// Width and height of a script's screenshot request: unsigned, cut to 16 bits.
uint16_t ReadSide(lua_State* L, int index) { return static_cast<uint16_t>(ScriptArguments::ReadU32(L, index) & 0xFFFFu); }

// ---- game and users ----

int GetName(lua_State* L) {
    // Without a game the script gets an empty string rather than nil, so it can join the result to
    // other text without a check.
    Game* game = CurrentGame();
    if (game) ScriptPackage::PushString(L, game->GetName());
    else lua_pushliteral(L, "");
    return 1;
}

// Gives scripts one form of path whatever the game stores: backslashes become slashes first, and
// only then is the end trimmed, so that a trailing backslash goes too. For example "packs\demo\"
// becomes "packs/demo/" and then "packs/demo".
int GetPackDirectory(lua_State* L) {
    Game* game = CurrentGame();
    if (!game) {
        lua_pushliteral(L, "");
        return 1;
    }
    // The text is built inside the callback on a copy of the directory, so the game's own string
    // keeps its form.
    ScriptPackage::PushMadeString(L, [game] {
        String directory(game->GetPackDirectory());
        directory.Replace('\\', '/');
        directory.TrimRight("/");
        return directory;
    });
    return 1;
}

// Gives the upper bound for getUserAt, whose indices run from 0 to this count minus 1.
int GetUserCount(lua_State* L) {
    Game* game = CurrentGame();
    lua_pushnumber(L, game ? game->GetPlayerCount() : 0);
    return 1;
}

// Looks a user up by position, while getUser takes an ID.
int GetUserAt(lua_State* L) {
    Game* game = CurrentGame();
    const uint32_t index = ScriptArguments::ReadU32(L, 1);
    // The game is tested before the index, since the count is read from it. With 2 users, indices
    // 0 and 1 reach GetPlayerAt, and index 2 gives a null user.
    GamePlayer* user = game && index < game->GetPlayerCount() ? game->GetPlayerAt(index) : nullptr;
    ScriptPackage::PushNewHandle(L, Handle::kUser, user);
    return 1;
}

// The argument is a user ID, not a position, so it is not compared with the user count; the lookup
// is left to the game.
int GetUser(lua_State* L) {
    Game* game = CurrentGame();
    ScriptPackage::PushNewHandle(L, Handle::kUser, game ? game->GetPlayer(ScriptArguments::ReadU32(L, 1)) : nullptr);
    return 1;
}

int GetCurrentUser(lua_State* L) {
    ScriptPackage::PushNewHandle(L, Handle::kUser, CurrentUser());
    return 1;
}

// ---- scenes ----

int GetCurrentUserScene(lua_State* L) {
    ScriptPackage::PushNewHandle(L, Handle::kScene, CurrentUserScene());
    return 1;
}

// Pushes nil when there is no scene, so a script can tell that case from a scene whose name is
// empty. getName and getPackDirectory push an empty string instead.
int GetCurrentUserSceneName(lua_State* L) {
    if (const Scene* scene = CurrentUserScene()) ScriptPackage::PushString(L, scene->GetName());
    else lua_pushnil(L);
    return 1;
}

// The scene a script names: a name with a '/' is first added to the game's scenes; then the game's entry
// under the CRC-32 of the name.
Scene* FindScene(Game& game, const String& name) {
    // Adding has to come before the lookup, because the lookup finds only scenes that the game
    // already lists. A plain name skips this step and must be listed beforehand.
    if (name.Contains('/')) game.AddScene(name, kAddedSceneMode);
    // Scenes are keyed by the CRC-32 of their name, so the text must match the listed name
    // exactly. Callers handle a null result for a name without an entry.
    return game.GetSceneByID(CRC32::Compute(name.GetBuffer()));
}

// Switches the current user to another scene in a fixed order: ask whether a switch is accepted,
// find the scene, queue the old one for unloading, load the new one if needed, then enter it. The
// script gets true once the scene is entered or if it was current already, and false after a
// refusal or a failed load.
int SetCurrentUserScene(lua_State* L) {
    Game* game = CurrentGame();
    if (!game) {
        lua_pushboolean(L, false);
        return 1;
    }
    const ConstString name(ReadText(L, 1));
    // Asked for by a handler that a switch (or a reset) runs: refused before anything is queued or loaded.
    if (!game->AcceptsUserSceneSwitch(name.GetBuffer())) {
        lua_pushboolean(L, false);
        return 1;
    }
    // For a name with a '/' this may add a scene to the game, which is why the refusal above has
    // to come first.
    Scene* scene = FindScene(*game, name);
    // Taken before the switch, since the old scene's ID is needed below to queue it for unloading.
    Scene* current = game->GetCurrentPlayerScene();
    // Asking for the scene the user is already in must stop here; going on would queue that same
    // scene for unloading and then enter it.
    if (scene == current) {
        lua_pushboolean(L, true);
        return 1;
    }
    Log::MessageF(kScripting, "Changing current user scene to : '%s'", name.GetBuffer());
    // The old scene is queued before the new one is loaded. If the load then fails, the user does
    // not fall back to the old scene but is left without one.
    if (current) game->AddSceneToUnload(current->GetID());
    // A scene that another user keeps loaded is entered as it is.
    if (scene && (scene->IsLoaded() || scene->Load())) {
        game->SetCurrentUserScene(scene);
        // The streaming URL is used only when the script passes exactly two arguments and the new
        // scene has a terrain; otherwise the terrain's URL is left alone.
        if (lua_gettop(L) == 2 && scene->GetTerrain()) scene->GetTerrain()->SetStreamingURL(String(ReadText(L, 2)));
        lua_pushboolean(L, true);
        return 1;
    }
    // Reached when the name has no scene or its load failed. Clearing the current scene keeps the
    // user from staying in one that is already queued for unloading.
    game->SetCurrentUserScene(nullptr);
    lua_pushboolean(L, false);
    return 1;
}

// Searches only the current user's scene; the tag is not read when there is no scene.
int GetCurrentUserSceneTaggedObject(lua_State* L) {
    const Scene* scene = CurrentUserScene();
    ScriptPackage::PushNewHandle(L, Handle::kObject, scene ? scene->GetTaggedObject(ReadText(L, 1)) : nullptr);
    return 1;
}

// Prepares a scene for a later setCurrentUserScene. The name is resolved by FindScene, so a name
// with a '/' is added to the game's scenes even when the preload does not start.
int StartCurrentUserScenePreloading(lua_State* L) {
    Game* game = CurrentGame();
    const ConstString name(ReadText(L, 1));
    Scene* scene = game ? FindScene(*game, name) : nullptr;
    bool started = false;
    // The current scene needs no preload, so the call counts as a success without asking the game
    // and without a log line.
    if (scene && scene == game->GetCurrentPlayerScene()) {
        started = true;
    } else if (scene && game->StartCurrentUserScenePreloading(scene)) {
        Log::MessageF(kScripting, "Preloading current user scene : '%s'", name.GetBuffer());
        started = true;
    }
    lua_pushboolean(L, started);
    return 1;
}

// The value -1 means that there is no game; any other value is the game's own preloading status.
int GetCurrentUserScenePreloadingStatus(lua_State* L) {
    Game* game = CurrentGame();
    lua_pushnumber(L, game ? game->GetCurrentUserScenePreloadingStatus() : -1.0f);
    return 1;
}

// ---- overlay movies, kept models and resources ----

int PlayOverlayExternalMovie(lua_State* L) {
    Game* game = CurrentGame();
    lua_pushboolean(L, game && game->PlayOverlayExternalMovie(ReadText(L, 1)));
    return 1;
}

int PlayOverlayMovie(lua_State* L) {
    Game* game = CurrentGame();
    lua_pushboolean(L, game && game->PlayOverlayMovie(ReadText(L, 1)));
    return 1;
}

// Announces bOK but pushes nothing.
int StopOverlayMovie(lua_State*) {
    if (Game* game = CurrentGame()) game->StopOverlayMovie();
    return 0;
}

// The game's overlay movie name serves as the playing flag: an empty name means that no movie is
// playing.
int IsOverlayMoviePlaying(lua_State* L) {
    Game* game = CurrentGame();
    lua_pushboolean(L, game && !game->GetOverlayMovieName().IsEmpty());
    return 1;
}

// The second argument turns the hold on or off, so the same call also releases a model.
int ForceModelToStayLoaded(lua_State* L) {
    if (Game* game = CurrentGame()) game->ForceModelToStayLoaded(ReadText(L, 1), ScriptArguments::ReadBoolean(L, 2));
    return 0;
}

// The script passes name, type and flag, while the game takes the type first, which is why
// argument 2 is read ahead of argument 1. The type is one of the kResourceType constants below and
// is passed on unchecked.
int ForceResourceToStayLoaded(lua_State* L) {
    if (Game* game = CurrentGame())
        game->ForceResourceToStayLoaded(ScriptArguments::ReadU32(L, 2), ReadText(L, 1), ScriptArguments::ReadBoolean(L, 3));
    return 0;
}

// ---- cameras and main object ----

int GetCurrentUserMainCamera(lua_State* L) {
    const GamePlayer* user = CurrentUser();
    ScriptPackage::PushNewHandle(L, Handle::kObject, user ? user->GetMainCamera() : nullptr);
    return 1;
}

int GetCurrentUserActiveCamera(lua_State* L) {
    const GamePlayer* user = CurrentUser();
    ScriptPackage::PushNewHandle(L, Handle::kObject, user ? user->GetActiveCamera() : nullptr);
    return 1;
}

// Ignores the call, without a log line, when there is no user, the handle gives no object or the
// object is no camera.
int SetCurrentUserActiveCamera(lua_State* L) {
    Object* camera = static_cast<Object*>(ScriptPackage::ReadHandle(L, 1, Handle::kObject));
    GamePlayer* user = CurrentUser();
    // The type mask is tested bit by bit because an object can be of several types at once; having
    // the camera bit is enough.
    if (user && camera && (camera->GetTypeMask() & Object::kTypeCamera) != 0) user->SetActiveCamera(camera);
    return 0;
}

// Clears the user's chosen camera by setting null, which setCurrentUserActiveCamera never does, as
// it skips a null camera.
int ResetCurrentUserActiveCamera(lua_State*) {
    if (GamePlayer* user = CurrentUser()) user->SetActiveCamera(nullptr);
    return 0;
}

int GetCurrentUserMainObject(lua_State* L) {
    const GamePlayer* user = CurrentUser();
    ScriptPackage::PushNewHandle(L, Handle::kObject, user ? user->GetMainObject() : nullptr);
    return 1;
}

// ---- viewport ----

// The bound render target's relative viewport size and the pixel size of its surface (its pbuffer when it
// has one, else its window); false without a bound target.
bool GetViewport(float& relativeWidth, float& relativeHeight, uint32_t& pixelWidth, uint32_t& pixelHeight) {
    // The four outputs are written only on success, after the device and its bound target have
    // been checked. On false they keep the zeros that the callers gave them.
    const GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    GFXRenderTarget* target = nullptr;
    if (!device || !device->GetRenderTarget(target) || !target) return false;
    relativeWidth = target->Viewport[2];
    relativeHeight = target->Viewport[3];
    pixelWidth = target->PBuffer ? target->PBuffer->Context.Width : target->GetWidth();
    pixelHeight = target->PBuffer ? target->PBuffer->Context.Height : target->GetHeight();
    return true;
}

// Computes width over height of the visible part in pixels. A viewport of full width and half
// height on an 800 by 600 surface gives 800 / 300, about 2.67.
int GetCurrentUserViewportAspectRatio(lua_State* L) {
    float relativeWidth = 0.0f, relativeHeight = 0.0f;
    uint32_t width = 0, height = 0;
    // Stays 1 when there is no target, a side of the surface is 0 or the viewport has no height,
    // so the division below never meets a zero.
    float ratio = 1.0f;
    if (GetViewport(relativeWidth, relativeHeight, width, height) && width != 0 && height != 0 && relativeHeight > 0.0f)
        ratio = (relativeWidth * static_cast<float>(width)) / (relativeHeight * static_cast<float>(height));
    lua_pushnumber(L, ratio);
    return 1;
}

// The result is in pixels but not rounded: a relative width of 0.5 on a surface 801 pixels wide
// gives 400.5. It is 0 without a bound target, as is the height below.
int GetCurrentUserViewportWidth(lua_State* L) {
    float relativeWidth = 0.0f, relativeHeight = 0.0f;
    uint32_t width = 0, height = 0;
    const bool bound = GetViewport(relativeWidth, relativeHeight, width, height);
    lua_pushnumber(L, bound ? relativeWidth * static_cast<float>(width) : 0.0f);
    return 1;
}

int GetCurrentUserViewportHeight(lua_State* L) {
    float relativeWidth = 0.0f, relativeHeight = 0.0f;
    uint32_t width = 0, height = 0;
    const bool bound = GetViewport(relativeWidth, relativeHeight, width, height);
    lua_pushnumber(L, bound ? relativeHeight * static_cast<float>(height) : 0.0f);
    return 1;
}

// ---- frame timing, restart, quit ----

int GetLastFrameTime(lua_State* L) {
    Game* game = CurrentGame();
    lua_pushnumber(L, game ? game->GetLastFrameTime() : 0.0f);
    return 1;
}

int GetAverageFrameTime(lua_State* L) {
    Game* game = CurrentGame();
    lua_pushnumber(L, game ? game->GetAverageFrameTime() : 0.0f);
    return 1;
}

// Hands the number to the game as it is; neither this setter nor the one for the maximum compares
// the two limits with each other.
int SetMinFrameTime(lua_State* L) {
    if (Game* game = CurrentGame()) game->SetMinFrameTime(ScriptArguments::ReadFloat(L, 1));
    return 0;
}

int SetMaxFrameTime(lua_State* L) {
    if (Game* game = CurrentGame()) game->SetMaxFrameTime(ScriptArguments::ReadFloat(L, 1));
    return 0;
}

int GetTotalFrameTime(lua_State* L) {
    Game* game = CurrentGame();
    lua_pushnumber(L, game ? game->GetTotalFrameTime() : 0.0f);
    return 1;
}

// Despite its name this does not have to go back to zero: the total is set to the script's number,
// so an argument of 5 makes getTotalFrameTime continue from 5.
int ResetTotalFrameTime(lua_State* L) {
    if (Game* game = CurrentGame()) game->SetTotalFrameTime(ScriptArguments::ReadFloat(L, 1));
    return 0;
}

// Only places a request with the game, as quit does; without a game both do nothing.
int Restart(lua_State*) {
    if (Game* game = CurrentGame()) game->RequestRestart();
    return 0;
}

int Quit(lua_State*) {
    if (Game* game = CurrentGame()) game->RequestQuit();
    return 0;
}

// ---- options ----

// The kernel keeps one byte per option number of its table; a number beyond it is refused here.
bool ReadOption(lua_State* L, uint32_t& option, const char* function) {
    // The number is stored in the output before it is checked, so a caller may use it only when
    // the result is true.
    option = ScriptArguments::ReadU32(L, 1);
    if (option < Kernel::kOptionCount) return true;
    Log::WarningF(kScripting, "application.%s : invalid option number %u", function, option);
    return false;
}

// Writes only after ReadOption has accepted the number. The value itself is passed to the kernel
// unchecked.
int SetOption(lua_State* L) {
    uint32_t option = 0;
    if (ReadOption(L, option, "setOption")) Kernel::GetInstance()->SetOption(option, ScriptArguments::ReadU32(L, 2));
    return 0;
}

int GetOption(lua_State* L) {
    uint32_t option = 0;
    // A refused option number gives 0, which an accepted option may hold as well; only the warning
    // in the log tells the two apart.
    lua_pushnumber(L, ReadOption(L, option, "getOption") ? Kernel::GetInstance()->GetOption(option) : 0);
    return 1;
}

// ---- environment ----

int GetCurrentUserEnvironmentVariableCount(lua_State* L) {
    const GamePlayer* user = CurrentUser();
    lua_pushnumber(L, user ? user->GetEnvironmentVariableCount() : 0);
    return 1;
}

// Indices run from 0 to the count minus 1. An index beyond that gives an empty string, not nil.
int GetCurrentUserEnvironmentVariableNameAt(lua_State* L) {
    const GamePlayer* user = CurrentUser();
    const uint32_t index = ScriptArguments::ReadU32(L, 1);
    if (user && index < user->GetEnvironmentVariableCount())
        ScriptPackage::PushString(L, user->GetEnvironmentVariableNameAt(index));
    else lua_pushliteral(L, "");
    return 1;
}

// Stores a number, string or boolean under a name, with the stored type taken from the Lua value.
// Without a user, or when no variable can be had, the call ends silently.
int SetCurrentUserEnvironmentVariable(lua_State* L) {
    GamePlayer* user = CurrentUser();
    AIVariable* variable = user ? user->FindOrAddEnvironmentVariable(ReadText(L, 1)) : nullptr;
    if (!variable) return 0;
    // lua_type reports the actual type without conversion, so the string "12" is stored as text
    // and not as the number 12. Nil and tables end in the error branch, so nil cannot be used to
    // remove a variable; unsetCurrentUserEnvironmentVariable does that.
    switch (lua_type(L, 2)) {
    case LUA_TNUMBER: variable->SetNumberValue(ScriptArguments::ReadFloat(L, 2)); break;
    case LUA_TSTRING: {
        // A value that cannot be kept leaves the variable as it was.
        size_t length = 0;
        // The length is taken from Lua rather than counted up to a zero byte, since a Lua string
        // may contain zero bytes.
        const char* text = lua_tolstring(L, 2, &length);
        String value;
        // The length is tested first, so the cast to 32 bits cannot cut it down. The copy goes
        // into a local string, and the variable is touched only once that copy is complete.
        const bool copied = length <= 0xFFFFFFF0u && value.TryAppendCharacters(static_cast<uint32_t>(length), text);
        if (!copied || !variable->SetStringValue(value))
            ScriptPackage::TellTextNotKept("application.setCurrentUserEnvironmentVariable", length);
        break;
    }
    case LUA_TBOOLEAN: variable->SetBooleanValue(lua_toboolean(L, 2) != 0); break;
    default: Log::Error(kScripting, "application.setCurrentUserEnvironmentVariable : invalid variable type."); break;
    }
    return 0;
}

// Only numbers, strings and booleans are handed to the script. A missing variable is treated as
// nil, and a variable of another type gives nil too.
int GetCurrentUserEnvironmentVariable(lua_State* L) {
    GamePlayer* user = CurrentUser();
    const AIVariable* variable = user ? user->GetEnvironmentVariable(ReadText(L, 1)) : nullptr;
    const uint8_t type = variable ? variable->GetType() : uint8_t{AIVariable::kTypeNil};
    if (type == AIVariable::kTypeNumber || type == AIVariable::kTypeString || type == AIVariable::kTypeBoolean)
        ScriptPackage::PushValue(L, *variable);
    else lua_pushnil(L);
    return 1;
}

int UnsetCurrentUserEnvironmentVariable(lua_State* L) {
    if (GamePlayer* user = CurrentUser()) user->RemoveEnvironmentVariable(ReadText(L, 1));
    return 0;
}

int ClearCurrentUserEnvironment(lua_State*) {
    if (GamePlayer* user = CurrentUser()) user->ClearEnvironment();
    return 0;
}

// The saves and loads of an environment write, compress, read and parse up to 16 MiB of text: they look in on
// the stop as they go (LUALongCall), and one that a stop ends saves or loads nothing.
int SaveCurrentUserEnvironment(lua_State* L) {
    Game* game = CurrentGame();
    bool saved = false;
    if (game) {
        // The inner block bounds the life of `turns`: it covers the save alone and is gone before
        // the result is pushed.
        LUALongCall::Turns turns(L);
        saved = game->SaveCurrentUserEnvironment();
    }
    lua_pushboolean(L, saved);
    return 1;
}

// Sets the name on the user only; nothing is saved or loaded by this call.
int SetCurrentUserEnvironmentName(lua_State* L) {
    if (GamePlayer* user = CurrentUser()) user->SetEnvironmentName(ReadText(L, 1));
    return 0;
}

int LoadCurrentUserEnvironment(lua_State* L) {
    Game* game = CurrentGame();
    // The name is read before the long call starts, so `turns` covers only the load.
    const ConstString name(ReadText(L, 1));
    bool loaded = false;
    if (game) {
        LUALongCall::Turns turns(L);
        loaded = game->LoadCurrentUserEnvironment(name);
    }
    lua_pushboolean(L, loaded);
    return 1;
}

// The status is kept in the variable's custom flags. An unknown name gives kStatusNone, 1, so a
// script can ask about a variable before it exists.
int GetCurrentUserEnvironmentVariableStatus(lua_State* L) {
    GamePlayer* user = CurrentUser();
    const AIVariable* variable = user ? user->GetEnvironmentVariable(ReadText(L, 1)) : nullptr;
    lua_pushnumber(L, variable ? variable->GetCustomFlags().GetBits() : kStatusNone);
    return 1;
}

// The two single-variable forms give the script no result: the variables' statuses tell how they went
// (none, 1, after a failure).
int SaveCurrentUserEnvironmentVariable(lua_State* L) {
    const ConstString variable(ReadText(L, 1));
    if (Game* game = CurrentGame()) {
        LUALongCall::Turns turns(L);
        (void)game->SaveCurrentUserEnvironmentVariable(variable);
    }
    return 0;
}

int LoadCurrentUserEnvironmentVariable(lua_State* L) {
    const ConstString variable(ReadText(L, 1));
    if (Game* game = CurrentGame()) {
        LUALongCall::Turns turns(L);
        (void)game->LoadCurrentUserEnvironmentVariable(variable);
    }
    return 0;
}

// The URL and its changed flag are set together; setting one without the other would leave the
// game with a new URL that is not marked as new. The flag is raised even when the URL equals the
// old one.
int SetCurrentUserEnvironmentURL(lua_State* L) {
    if (Game* game = CurrentGame()) {
        game->SetEnvironmentURL(ReadText(L, 1));
        game->SetEnvironmentURLChanged(true);
    }
    return 0;
}

int GetCurrentUserEnvironmentURL(lua_State* L) {
    Game* game = CurrentGame();
    if (game) ScriptPackage::PushString(L, game->GetEnvironmentURL());
    else lua_pushliteral(L, "");
    return 1;
}

// ---- screenshots ----

int SaveCurrentUserViewportToTexture(lua_State* L) {
    // Shares SaveScreenshot with saveCurrentUserScreen; the flag true selects the texture form and
    // false the screen form. Each side keeps only its low 16 bits, so a requested width of 65537
    // arrives as 1.
    Game* game = CurrentGame();
    lua_pushboolean(L, game && game->SaveScreenshot(ReadText(L, 1), true, ReadSide(L, 2), ReadSide(L, 3)));
    return 1;
}

// The interface gives the script no result: whether the screenshot was written is not passed on.
int SaveCurrentUserScreen(lua_State* L) {
    if (Game* game = CurrentGame())
        (void)game->SaveScreenshot(ReadText(L, 1), false, ReadSide(L, 2), ReadSide(L, 3));
    return 0;
}

// Entries that the interface documents as not for general use.
#define SCRIPT_HIDDEN_ENTRY(name, handler) {name, ::EngineCore::ScriptPackage::Guarded<handler>, "", "", "", 1}

// Each row ties a script name to its handler, followed by the texts for its results and arguments.
// The null row ends the table and is not part of the 53 given to the constructor. Two names lead
// to UnsetCurrentUserEnvironmentVariable, so a change to that handler affects both.
const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getName", GetName, "sName", ""),
    SCRIPT_ENTRY("getPackDirectory", GetPackDirectory, "sDirectory", ""),
    SCRIPT_ENTRY("getUserCount", GetUserCount, "nCount", ""),
    SCRIPT_ENTRY("getUserAt", GetUserAt, "hUser", "nIndex"),
    SCRIPT_ENTRY("getUser", GetUser, "hUser", "nID"),
    SCRIPT_ENTRY("getCurrentUser", GetCurrentUser, "hUser", ""),
    SCRIPT_ENTRY("getCurrentUserScene", GetCurrentUserScene, "hScene", ""),
    SCRIPT_ENTRY("getCurrentUserSceneName", GetCurrentUserSceneName, "sName", ""),
    SCRIPT_ENTRY("setCurrentUserScene", SetCurrentUserScene, "bOK", "sName, sStreamingURL"),
    SCRIPT_ENTRY("getCurrentUserSceneTaggedObject", GetCurrentUserSceneTaggedObject, "hObject", "sObjectTag"),
    SCRIPT_ENTRY("playOverlayExternalMovie", PlayOverlayExternalMovie, "bOK", "sPath"),
    SCRIPT_ENTRY("playOverlayMovie", PlayOverlayMovie, "bOK", "sName"),
    SCRIPT_ENTRY("stopOverlayMovie", StopOverlayMovie, "bOK", ""),
    SCRIPT_ENTRY("isOverlayMoviePlaying", IsOverlayMoviePlaying, "bYes", ""),
    SCRIPT_ENTRY("startCurrentUserScenePreloading", StartCurrentUserScenePreloading, "bOK", "sName"),
    SCRIPT_ENTRY("getCurrentUserScenePreloadingStatus", GetCurrentUserScenePreloadingStatus, "nStatus", ""),
    SCRIPT_ENTRY("forceModelToStayLoaded", ForceModelToStayLoaded, "", "sModelName, bForce"),
    SCRIPT_ENTRY("forceResourceToStayLoaded", ForceResourceToStayLoaded, "", "sResourceName, kResourceType, bForce"),
    SCRIPT_ENTRY("getCurrentUserMainCamera", GetCurrentUserMainCamera, "hObject", ""),
    SCRIPT_ENTRY("getCurrentUserActiveCamera", GetCurrentUserActiveCamera, "hObject", ""),
    SCRIPT_ENTRY("setCurrentUserActiveCamera", SetCurrentUserActiveCamera, "", "hCamera"),
    SCRIPT_ENTRY("resetCurrentUserActiveCamera", ResetCurrentUserActiveCamera, "", ""),
    SCRIPT_ENTRY("getCurrentUserViewportAspectRatio", GetCurrentUserViewportAspectRatio, "nValue", ""),
    SCRIPT_ENTRY("getCurrentUserViewportWidth", GetCurrentUserViewportWidth, "nValue", ""),
    SCRIPT_ENTRY("getCurrentUserViewportHeight", GetCurrentUserViewportHeight, "nValue", ""),
    SCRIPT_ENTRY("getLastFrameTime", GetLastFrameTime, "nTime", ""),
    SCRIPT_ENTRY("getAverageFrameTime", GetAverageFrameTime, "nTime", ""),
    SCRIPT_ENTRY("setMinFrameTime", SetMinFrameTime, "", "nTime"),
    SCRIPT_ENTRY("setMaxFrameTime", SetMaxFrameTime, "", "nTime"),
    SCRIPT_ENTRY("getTotalFrameTime", GetTotalFrameTime, "nTime", ""),
    SCRIPT_ENTRY("resetTotalFrameTime", ResetTotalFrameTime, "", "nInitialTime"),
    SCRIPT_ENTRY("setOption", SetOption, "", "kOption, nValue"),
    SCRIPT_ENTRY("getOption", GetOption, "nValue", "kOption"),
    SCRIPT_ENTRY("restart", Restart, "", ""),
    SCRIPT_ENTRY("quit", Quit, "", ""),
    SCRIPT_HIDDEN_ENTRY("getCurrentUserMainObject", GetCurrentUserMainObject),
    SCRIPT_ENTRY("saveCurrentUserViewportToTexture", SaveCurrentUserViewportToTexture, "bOK",
                 "sTextureName, nWidth, nHeight"),
    SCRIPT_ENTRY("getCurrentUserEnvironmentVariableCount", GetCurrentUserEnvironmentVariableCount, "nCount", ""),
    SCRIPT_ENTRY("getCurrentUserEnvironmentVariableNameAt", GetCurrentUserEnvironmentVariableNameAt, "sName", "nIndex"),
    SCRIPT_ENTRY("setCurrentUserEnvironmentVariable", SetCurrentUserEnvironmentVariable, "", "sName, Value"),
    SCRIPT_ENTRY("getCurrentUserEnvironmentVariable", GetCurrentUserEnvironmentVariable, "vValue", "sName"),
    SCRIPT_ENTRY("unsetCurrentUserEnvironmentVariable", UnsetCurrentUserEnvironmentVariable, "", "sName"),
    SCRIPT_ENTRY("clearCurrentUserEnvironment", ClearCurrentUserEnvironment, "", ""),
    SCRIPT_ENTRY("saveCurrentUserEnvironment", SaveCurrentUserEnvironment, "bOK", ""),
    SCRIPT_ENTRY("setCurrentUserEnvironmentName", SetCurrentUserEnvironmentName, "", "sName"),
    SCRIPT_ENTRY("loadCurrentUserEnvironment", LoadCurrentUserEnvironment, "bOK", "sName"),
    SCRIPT_HIDDEN_ENTRY("saveCurrentUserScreen", SaveCurrentUserScreen),
    SCRIPT_ENTRY("getCurrentUserEnvironmentVariableStatus", GetCurrentUserEnvironmentVariableStatus, "nStatus", "sName"),
    SCRIPT_ENTRY("saveCurrentUserEnvironmentVariable", SaveCurrentUserEnvironmentVariable, "", "sName"),
    SCRIPT_ENTRY("loadCurrentUserEnvironmentVariable", LoadCurrentUserEnvironmentVariable, "", "sName"),
    SCRIPT_ENTRY("setCurrentUserEnvironmentURL", SetCurrentUserEnvironmentURL, "", "sURL"),
    SCRIPT_ENTRY("getCurrentUserEnvironmentURL", GetCurrentUserEnvironmentURL, "sURL", ""),
    SCRIPT_HIDDEN_ENTRY("removeCurrentUserEnvironmentVariable", UnsetCurrentUserEnvironmentVariable),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef SCRIPT_HIDDEN_ENTRY

// The kOption values are the indices that setOption and getOption pass to the kernel, so they have
// gaps and must stay below Kernel::kOptionCount. The kResourceType values go to
// forceResourceToStayLoaded, and the kStatus values are what
// getCurrentUserEnvironmentVariableStatus is compared with.
const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kOptionFullscreen", 0),
    SCRIPT_NUMBER_CONSTANT("kOptionTexturesQuality", 1),
    SCRIPT_NUMBER_CONSTANT("kOptionDynamicShadowsQuality", 2),
    SCRIPT_NUMBER_CONSTANT("kOptionSwapInterval", 4),
    SCRIPT_NUMBER_CONSTANT("kOptionTerrainsQuality", 9),
    SCRIPT_NUMBER_CONSTANT("kOptionNetworkStreams", 10),
    SCRIPT_NUMBER_CONSTANT("kOptionShadersQuality", 11),
    SCRIPT_NUMBER_CONSTANT("kOptionViewportRotation", 12),
    SCRIPT_NUMBER_CONSTANT("kOptionAutomaticVirtualKeyboard", 13),
    SCRIPT_NUMBER_CONSTANT("kResourceTypeFont", 4),
    SCRIPT_NUMBER_CONSTANT("kResourceTypeHUD", 19),
    SCRIPT_NUMBER_CONSTANT("kResourceTypeMaterial", 3),
    SCRIPT_NUMBER_CONSTANT("kResourceTypeMesh", 2),
    SCRIPT_NUMBER_CONSTANT("kResourceTypeParticle", 14),
    SCRIPT_NUMBER_CONSTANT("kResourceTypeTexture", 1),
    SCRIPT_NUMBER_CONSTANT("kResourceTypeTextureClip", 17),
    SCRIPT_NUMBER_CONSTANT("kResourceTypeTrail", 20),
    SCRIPT_NUMBER_CONSTANT("kStatusSaving", 3),
    SCRIPT_NUMBER_CONSTANT("kStatusLoading", 2),
    SCRIPT_NUMBER_CONSTANT("kStatusReady", 0),
    SCRIPT_NUMBER_CONSTANT("kStatusNone", 1),
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// The counts 53 and 21 leave out the null rows that end the tables. Adding or removing a row means
// changing the matching number here.
AIScriptAPI_Application::AIScriptAPI_Application() : ScriptPackage("application", s_functions, 53, s_constants, 21) {}

// The instance is built on the first call, and C++ guarantees that this happens once even if
// threads call at the same time.
AIScriptAPI_Application& AIScriptAPI_Application::GetInstance() {
    static AIScriptAPI_Application instance;
    return instance;
}

}  // namespace EngineCore
