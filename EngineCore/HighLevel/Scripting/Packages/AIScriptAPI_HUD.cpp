/*
 * Serves the HUD calls of Lua scripts: building a tree of components, actions and timers,
 * recording and running actions, and handling cursor, focus and modal mode. Handles to users and
 * HUD objects are checked against the current game's players and trees, so stale ones read as
 * null. Some calls use the tree of the active user named at argument 1, while others ignore that
 * argument and use the current user's tree. An action's commands are recorded in the order begin,
 * push arguments, end. Script positions run from 0 to 100, tree positions from -1 to 1.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_HUD.h"

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/HUD/HUDTimer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_HUDHandlers.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <lua5.1/lua.h>

namespace EngineCore {
namespace HUDScript {

namespace {

constexpr int kScripting = 5;

// The object behind p while one of the current game's trees holds it (is names the tree's test); the
// test looks at the address only, so a stale or foreign pointer is never read.
template <typename T>
T* FindLive(void* p, bool (HUDTree::*is)(const T*) const) {
    // Without a running game there are no trees to ask, so every HUD handle reads as null.
    Game* game = ScriptPackage::GetGame();
    if (!p || !game) return nullptr;
    // The cast changes the pointer's type for the comparison and reads no memory. T follows from
    // the test passed as is, so the handle kind used by the caller has to match that test.
    T* object = static_cast<T*>(p);
    // Searches the trees of all players, not just the current user's, so a handle to another
    // user's component still resolves. A player or tree that is null is passed over.
    for (uint32_t i = 0; i < game->GetPlayerCount(); ++i) {
        const HUDTree* tree = game->GetPlayerAt(i) ? game->GetPlayerAt(i)->GetHUDTree() : nullptr;
        if (tree && (tree->*is)(object)) return object;
    }
    return nullptr;
}

// The user of the handle at index while the current game still has it.
GamePlayer* ReadUser(lua_State* L, int index) {
    // The pointer from the handle is compared and not dereferenced. What the caller gets is the
    // game's own pointer to the player, so a user who has left the game gives null.
    void* p = ScriptPackage::ReadHandle(L, index, Handle::kUser);
    Game* game = ScriptPackage::GetGame();
    if (!p || !game) return nullptr;
    for (uint32_t i = 0; i < game->GetPlayerCount(); ++i) {
        if (game->GetPlayerAt(i) == p) return game->GetPlayerAt(i);
    }
    return nullptr;
}

// The object token of a handle of any kind: objects, users, components, actions and timers have one;
// every other kind, and a handle that names nothing, gives 0.
uint32_t HandleToken(lua_State* L, int index) {
    AIScriptHost* host = ScriptPackage::GetHost();
    // The handle is looked up directly because its kind is not known yet; the other readers here
    // ask ReadHandle for one expected kind. Without a host no handle can be found, and the token
    // is 0.
    const Handle* handle = host ? host->FindHandle(ScriptArguments::ReadHandleNumber(L, index)) : nullptr;
    if (!handle || !handle->object) return 0;
    switch (handle->type) {
    case Handle::kObject: return static_cast<Object*>(handle->object)->GetToken();
    case Handle::kUser: {
        // Resolved again through ReadUser, so that a user who is no longer in the game gives 0 and
        // is not dereferenced. The component, action and timer cases do the same with their own
        // readers.
        GamePlayer* user = ReadUser(L, index);
        return user ? user->GetToken() : 0;
    }
    case Handle::kHUDComponent: {
        HUDElement* e = ReadComponent(L, index);
        return e ? e->GetToken() : 0;
    }
    case Handle::kHUDAction: {
        HUDAction* a = ReadAction(L, index);
        return a ? a->GetToken() : 0;
    }
    case Handle::kHUDTimer: {
        HUDTimer* t = ReadTimer(L, index);
        return t ? t->GetToken() : 0;
    }
    default: return 0;
    }
}

// A tag for log lines: the text, or "" when there is none.
const char* TagText(const char* tag) { return tag ? tag : ""; }

// The action tagged by argument 2 in the current user's tree; logs "not found" for none.
HUDAction* FindTaggedAction(lua_State* L, HUDTree*& tree) {
    // The tree is handed back through the reference as well, because callers need it to start or
    // stop the action. It is set before any return, and whenever an action is returned the tree is
    // not null.
    tree = CurrentTree();
    if (!tree) return nullptr;
    const char* tag = ReadText(L, 2);
    HUDAction* action = tree->GetActionFromTag(tag);
    // The tag may be null, and passing null for %s is undefined, hence TagText. A missing tree
    // returned earlier without a log line, so this warning means that the tree exists but has no
    // such action.
    if (!action) Log::WarningF(kScripting, "HUD Action '%s' not found", TagText(tag));
    return action;
}

// Maps script coordinates from 0..100 to the tree's -1..1: 0 gives -1, 50 gives 0 and 75 gives 75
// * 0.02 - 1 = 0.5. Values outside 0..100 are not clamped, so 150 gives 2. GetCursorPosition
// applies the inverse.
Vector2 ReadHUDPoint(lua_State* L, int first) {
    return Vector2(ScriptArguments::ReadFloat(L, first) * 0.02f - 1.0f,
                   ScriptArguments::ReadFloat(L, first + 1) * 0.02f - 1.0f);
}

}  // namespace

// ---- shared argument rules ----

HUDTree* CurrentTree() {
    // The tree of the game's current player, or null when the game, the player or the tree is
    // missing. Unlike UserTree, it does not ask whether the player is active.
    Game* game = ScriptPackage::GetGame();
    GamePlayer* user = game ? game->GetCurrentPlayer() : nullptr;
    return user ? user->GetHUDTree() : nullptr;
}

// The tree of the user whose handle is at index. It is null for a bad handle, for a user no longer
// in the game and for an inactive user, so callers cover those cases with one test.
HUDTree* UserTree(lua_State* L, int index) {
    GamePlayer* user = ReadUser(L, index);
    return user && user->IsActive() ? user->GetHUDTree() : nullptr;
}

// Gives the component only while some player's tree still holds it. Handlers may therefore use a
// non-null result directly, and a handle kept after its component was destroyed reads as null.
HUDElement* ReadComponent(lua_State* L, int index) {
    return FindLive(ScriptPackage::ReadHandle(L, index, Handle::kHUDComponent), &HUDTree::IsElement);
}

// The same live check as ReadComponent, made with the tree's test for actions.
HUDAction* ReadAction(lua_State* L, int index) {
    return FindLive(ScriptPackage::ReadHandle(L, index, Handle::kHUDAction), &HUDTree::IsAction);
}

// The same live check as ReadComponent, made with the tree's test for timers.
HUDTimer* ReadTimer(lua_State* L, int index) {
    return FindLive(ScriptPackage::ReadHandle(L, index, Handle::kHUDTimer), &HUDTree::IsTimer);
}

// Keeps the low eight bits and does not clamp: 255 stays 255, 256 becomes 0 and 300 becomes 44.
// Colour channels, cursor shapes and command kinds go through here.
uint8_t ReadByte(lua_State* L, int index) { return static_cast<uint8_t>(ScriptArguments::ReadU32(L, index) & 0xFFu); }

// Packs four arguments in a row with red in the top byte and alpha in the lowest. The channels
// 255, 128, 0, 255 give 0xFF8000FF.
uint32_t ReadColor(lua_State* L, int first) {
    // Each byte is widened to uint32_t before its shift. Left as it was, it would be promoted to
    // int, and a red of 128 or more shifted by 24 would reach the sign bit.
    return (uint32_t(ReadByte(L, first)) << 24) | (uint32_t(ReadByte(L, first + 1)) << 16) |
           (uint32_t(ReadByte(L, first + 2)) << 8) | ReadByte(L, first + 3);
}

// The result may be null, so code that needs a real name tests it or calls IsEmptyText first.
const char* ReadText(lua_State* L, int index) { return ScriptArguments::ReadString(L, index); }

// Treats a missing string and a string of no characters alike, which lets a caller refuse both
// before it tries to load anything.
bool IsEmptyText(lua_State* L, int index) {
    const char* text = ReadText(L, index);
    return !text || !*text;
}

// Finds a resource of the given type by the name at index, or gives null. A caller that receives
// one must call Release on it when done, as the handlers here do.
Resource* LoadResource(uint32_t type, lua_State* L, int index) {
    // Textures follow the running model's folder; templates, fonts, banks and maps are named from the root.
    return ScriptPackage::GetNamedResource(type, ReadText(L, index), type == Resource::kTexture);
}

// Pushes one value and returns 1, so a handler can end with it and report the right number of
// results to Lua.
int PushBoolean(lua_State* L, bool value) {
    lua_pushboolean(L, value);
    return 1;
}

// ---- tree functions ----

int CheckValidity(lua_State* L) {
    // False covers a user without a usable tree as well as a tree that fails its own check.
    const HUDTree* tree = UserTree(L, 1);
    return PushBoolean(L, tree && tree->CheckValidity());
}

// Argument 1 must name an active user with a tree, but it is used just for that test: the instance
// is created in the current user's tree. False is pushed when a condition fails, when the template
// does not load or when the tree refuses.
int NewTemplateInstance(lua_State* L) {
    HUDTree* tree = CurrentTree();
    bool done = false;
    if (UserTree(L, 1) && tree && !IsEmptyText(L, 2)) {
        // The tag is read before the template is held: reading a number may raise Lua's memory error.
        const char* tag = ReadText(L, 3);
        // Loading comes after the tree and name checks, so a call that cannot succeed does not
        // fetch a resource.
        if (Resource* hudTemplate = LoadResource(Resource::kHUDTemplate, L, 2)) {
            done = tree->CreateTemplateInstance(static_cast<HUDTemplate*>(hudTemplate), tag);
            // Runs whether or not the instance was made, so the reference taken by LoadResource is
            // given back on both outcomes.
            hudTemplate->Release();
        }
    }
    return PushBoolean(L, done);
}

// Works on the tree of the user at argument 1, where NewTemplateInstance creates in the current
// user's tree. The two meet when that user is the current one.
int DestroyTemplateInstance(lua_State* L) {
    if (HUDTree* tree = UserTree(L, 1)) tree->DestroyTemplateInstance(ReadText(L, 2));
    return 0;
}

// Creates the component in the current user's tree; the handle at argument 1 is not read. The kind
// at argument 2 is one of the kComponentType constants.
int NewComponent(lua_State* L) {
    HUDTree* tree = CurrentTree();
    // The tag counts only when a third argument is given at all.
    const char* tag = lua_gettop(L) > 2 ? ReadText(L, 3) : nullptr;
    // The kind is narrowed to a byte, so numbers above 255 wrap: 257 would ask for kind 1. Without
    // a tree nothing is created and the handle below is made for null.
    HUDElement* element =
        tree ? tree->CreateElement(static_cast<uint8_t>(ScriptArguments::ReadU32(L, 2)), tag) : nullptr;
    ScriptPackage::PushNewHandle(L, Handle::kHUDComponent, element);
    return 1;
}

// Creates an empty action in the current user's tree. It is filled afterwards through
// BeginActionCommand, the push calls and EndActionCommand.
int NewAction(lua_State* L) {
    HUDTree* tree = CurrentTree();
    // The tag counts only with exactly two arguments.
    const char* tag = lua_gettop(L) == 2 ? ReadText(L, 2) : nullptr;
    ScriptPackage::PushNewHandle(L, Handle::kHUDAction, tree ? tree->CreateAction(tag) : nullptr);
    return 1;
}

// Timers made by scripts get no tag. The period and the action are set afterwards with
// SetTimerTickTime and SetTimerOnTickAction.
int NewTimer(lua_State* L) {
    HUDTree* tree = CurrentTree();
    ScriptPackage::PushNewHandle(L, Handle::kHUDTimer, tree ? tree->CreateTimer(nullptr) : nullptr);
    return 1;
}

// The handle goes through the live check first, so a component that is already gone reaches
// DestroyElement as null and not as a dangling pointer. Without a current tree the call does
// nothing.
int DestroyComponent(lua_State* L) {
    if (HUDTree* tree = CurrentTree()) tree->DestroyElement(ReadComponent(L, 1));
    return 0;
}

// As in DestroyComponent, a stale handle arrives as null. Later uses of a destroyed action's
// handle fail the live check in the same way.
int DestroyAction(lua_State* L) {
    if (HUDTree* tree = CurrentTree()) tree->DestroyAction(ReadAction(L, 1));
    return 0;
}

// Resolves the timer with the same live check, then leaves its removal to the current user's tree.
int DestroyTimer(lua_State* L) {
    if (HUDTree* tree = CurrentTree()) tree->DestroyTimer(ReadTimer(L, 1));
    return 0;
}

namespace {

// The count method is a template argument, so the three count handlers share the argument rule and
// differ just in what they count.
template <uint32_t (HUDTree::*count)() const>
int PushCount(lua_State* L) {
    // A user without a usable tree gives nil, which a script can tell from 0, the count of an
    // empty tree.
    if (const HUDTree* tree = UserTree(L, 1)) lua_pushnumber(L, (tree->*count)());
    else lua_pushnil(L);
    return 1;
}

// Shared body of the three calls that fetch by index. count and at must belong to the same
// collection, because the bound checked with one protects the access made with the other.
template <typename T, uint32_t (HUDTree::*count)() const, T* (HUDTree::*at)(uint32_t) const>
int PushAt(lua_State* L, uint32_t kind) {
    const HUDTree* tree = UserTree(L, 1);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    // Indexes start at 0: with a count of 3, indexes 0 to 2 name an entry and 3 gives null. The
    // tree test comes first in the &&, so count is not called on a null tree.
    ScriptPackage::PushNewHandle(L, kind, tree && index < (tree->*count)() ? (tree->*at)(index) : nullptr);
    return 1;
}

}  // namespace

// These three wrappers exist because the function table needs plain functions with Lua's
// signature; each picks the count method for one kind of HUD object.
int GetComponentCount(lua_State* L) { return PushCount<&HUDTree::GetElementCount>(L); }
int GetActionCount(lua_State* L) { return PushCount<&HUDTree::GetActionCount>(L); }
int GetTimerCount(lua_State* L) { return PushCount<&HUDTree::GetTimerCount>(L); }

// Pairs the element count with the element getter and labels the handle as a component. That kind
// must match the type, since ReadComponent asks for it when the script passes the handle back.
int GetComponentAt(lua_State* L) {
    return PushAt<HUDElement, &HUDTree::GetElementCount, &HUDTree::GetElementAt>(L, Handle::kHUDComponent);
}

// The action variant of the same lookup, whose handles are later resolved by ReadAction.
int GetActionAt(lua_State* L) {
    return PushAt<HUDAction, &HUDTree::GetActionCount, &HUDTree::GetActionAt>(L, Handle::kHUDAction);
}

// The timer variant of the same lookup, whose handles are later resolved by ReadTimer.
int GetTimerAt(lua_State* L) {
    return PushAt<HUDTimer, &HUDTree::GetTimerCount, &HUDTree::GetTimerAt>(L, Handle::kHUDTimer);
}

// Takes the action at argument 2 and sets it on the current user's tree. A stale or wrong handle
// leaves the earlier initial action in place instead of clearing it.
int SetInitialAction(lua_State* L) {
    HUDTree* tree = CurrentTree();
    if (HUDAction* action = ReadAction(L, 2)) {
        if (tree) tree->SetInitialAction(action);
    }
    return 0;
}

// Loads the font named at argument 2 and hands it to the current user's tree. A name that does not
// load leaves the default font unchanged.
int SetDefaultFont(lua_State* L) {
    if (Resource* font = LoadResource(Resource::kFont, L, 2)) {
        if (HUDTree* tree = CurrentTree()) tree->SetDefaultFont(static_cast<GFXFont*>(font));
        // Gives back this function's own reference, even when there was no tree to take the font.
        // A tree that keeps the font has to hold a reference of its own.
        font->Release();
    }
    return 0;
}

// Reads red, green, blue and alpha from arguments 2 to 5. The pushed boolean says whether there
// was a current tree to receive the colour.
int SetDefaultTextShadowColor(lua_State* L) {
    HUDTree* tree = CurrentTree();
    if (tree) tree->SetDefaultTextShadowColor(ReadColor(L, 2));
    return PushBoolean(L, tree != nullptr);
}

// Looks a component up by the tag at argument 2 in the current user's tree; the user handle at
// argument 1 is not consulted. Each call asks for a new handle, even for a component fetched
// before.
int GetComponent(lua_State* L) {
    const HUDTree* tree = CurrentTree();
    ScriptPackage::PushNewHandle(L, Handle::kHUDComponent, tree ? tree->GetElementFromTag(ReadText(L, 2)) : nullptr);
    return 1;
}

// Finds an action by tag and, unlike FindTaggedAction, logs nothing when there is none, so a
// script can use it to probe for a tag.
int GetAction(lua_State* L) {
    const HUDTree* tree = CurrentTree();
    ScriptPackage::PushNewHandle(L, Handle::kHUDAction, tree ? tree->GetActionFromTag(ReadText(L, 2)) : nullptr);
    return 1;
}

// Follows the same steps as SetDefaultFont: load, hand to the current tree if there is one, then
// release the local reference in either case.
int SetSoundBank(lua_State* L) {
    if (Resource* bank = LoadResource(Resource::kSoundBank, L, 2)) {
        if (HUDTree* tree = CurrentTree()) tree->SetSoundBank(static_cast<SoundBank*>(bank));
        bank->Release();
    }
    return 0;
}

// Goes through the component's own tree rather than the current user's, so focus can be set on a
// component of another player. The script gets false for a stale handle, a component without a
// tree or a refusal by the tree.
int SetFocus(lua_State* L) {
    HUDElement* element = ReadComponent(L, 1);
    return PushBoolean(L, element && element->Tree && element->Tree->SetFocusedElement(element));
}

// Uses the tree of the user at argument 1, as the other cursor calls do, so an inactive user's
// cursor is left alone.
int SetCursorVisible(lua_State* L) {
    if (HUDTree* tree = UserTree(L, 1)) tree->SetCursorVisible(ScriptArguments::ReadBoolean(L, 2));
    return 0;
}

// The position is given in 0..100 at arguments 2 and 3 and converted by ReadHUDPoint, so 50, 50
// puts the cursor at the tree's (0, 0).
int SetCursorPosition(lua_State* L) {
    if (HUDTree* tree = UserTree(L, 1)) tree->SetCursorPosition(ReadHUDPoint(L, 2));
    return 0;
}

// The inverse of ReadHUDPoint: a tree position of 0.5 gives 50 + 50 * 0.5 = 75, the number a
// script would pass to SetCursorPosition for the same place.
int GetCursorPosition(lua_State* L) {
    const HUDTree* tree = UserTree(L, 1);
    // Without a usable tree the position falls back to (0, 0), so the script receives 50, 50, the
    // middle, and not an error or nil.
    const Vector2 position = tree ? tree->GetCursorPosition() : Vector2(0.0f, 0.0f);
    lua_pushnumber(L, 50.0f + 50.0f * position.x);
    lua_pushnumber(L, 50.0f + 50.0f * position.y);
    return 2;
}

// The shape is one of the kCursorShape constants, cut to a byte by ReadByte before it reaches the
// tree.
int ForceCursorShape(lua_State* L) {
    if (HUDTree* tree = UserTree(L, 1)) tree->ForceCursorShape(ReadByte(L, 2));
    return 0;
}

// ---- action commands and timers ----

int BeginActionCommand(lua_State* L) {
    // Opens a command of the kind at argument 2 on the action. Its arguments follow through the
    // two push calls, and EndActionCommand closes it. True means that the handle named a live
    // action.
    HUDAction* action = ReadAction(L, 1);
    if (action) action->BeginCommand(ReadByte(L, 2));
    return PushBoolean(L, action != nullptr);
}

// Adds one fixed value to the action's open command, stored under a kind taken from its Lua type.
// False is pushed just for a handle that names no live action.
int PushActionCommandArgument(lua_State* L) {
    HUDAction* action = ReadAction(L, 1);
    if (!action) return PushBoolean(L, false);
    HUDAction::CommandValue value;
    // Starts as the handle kind, so the light userdata and default branches need not set it; the
    // boolean, number and string branches replace it.
    uint8_t kind = HUDAction::kValueHandle;
    // lua_type reports the type the value really has, so the string "5" is stored as text and the
    // number 5 as a number. lua_isnumber would accept both.
    switch (lua_type(L, 2)) {
    case LUA_TBOOLEAN:
        kind = HUDAction::kValueBoolean;
        value.Boolean = lua_toboolean(L, 2) != 0;
        break;
    case LUA_TNUMBER:
        kind = HUDAction::kValueNumber;
        value.Number = ScriptArguments::ReadFloat(L, 2);
        break;
    case LUA_TSTRING:
        kind = HUDAction::kValueString;
        // This points into Lua's own string, which is guaranteed to last while the argument is on
        // the stack. Text needed after this call has to be copied.
        value.Text = lua_tostring(L, 2);
        break;
    // Handles reach scripts as light userdata. The command stores the token of the thing behind
    // the handle and not the handle itself; a handle that resolves to nothing gives token 0.
    case LUA_TLIGHTUSERDATA: value.Token = HandleToken(L, 2); break;
    default: break;  // nil, tables, functions: an object argument of none
    }
    // A refused argument (no open command) is logged by the action; the script still hears true.
    action->PushCommandArgument(kind, value);
    return PushBoolean(L, true);
}

// Adds a placeholder, one of the kRuntimeValue constants, instead of a fixed value. It takes its
// place among the arguments in the order pushed, next to those from PushActionCommandArgument.
int PushActionCommandRuntimeArgument(lua_State* L) {
    HUDAction* action = ReadAction(L, 1);
    if (action) action->PushCommandRuntimeArgument(ReadByte(L, 2));
    return PushBoolean(L, action != nullptr);
}

// Closes the command opened by BeginActionCommand, so it comes after the last argument has been
// pushed. A handle to no live action is ignored, and the script gets no result.
int EndActionCommand(lua_State* L) {
    if (HUDAction* action = ReadAction(L, 1)) {
        action->EndCommand();
        // Called after EndCommand, so the action is told about the command once it is closed.
        action->OnCommandEnded();
    }
    return 0;
}

// Both handles must be live. If either is not, the timer keeps the action it had and the script
// gets false, so this call cannot be used to detach an action.
int SetTimerOnTickAction(lua_State* L) {
    HUDTimer* timer = ReadTimer(L, 1);
    HUDAction* action = ReadAction(L, 2);
    if (timer && action) timer->Action = action;
    return PushBoolean(L, timer && action);
}

// Stores the number at argument 2 as the timer's period with no range check here. The boolean
// reports whether the timer was found, not whether the period is sensible.
int SetTimerTickTime(lua_State* L) {
    HUDTimer* timer = ReadTimer(L, 1);
    if (timer) timer->Period = ScriptArguments::ReadFloat(L, 2);
    return PushBoolean(L, timer != nullptr);
}

// Finds the action by its tag in the current user's tree, replaces its call arguments with the
// script's arguments from the third on and calls it. callAction(hUser, "open", 5, true) pushes the
// number 5 and then the boolean true.
int CallAction(lua_State* L) {
    HUDTree* tree = nullptr;
    HUDAction* action = FindTaggedAction(L, tree);
    // A running action is left alone apart from the warning: its call arguments are neither
    // cleared nor replaced, so commands still to run do not see values from a second call.
    if (action && action->IsRunning()) {
        Log::WarningF(kScripting, "HUD Action '%s' already running", TagText(ReadText(L, 2)));
    } else if (action) {
        // Drops what an earlier call left behind; otherwise the new arguments would be added to
        // the old ones.
        action->ClearCallArguments();
        // The index of the last argument. With just the user and the tag it is 2, so the loop
        // starting at 3 does not run and the action is called without arguments.
        const int top = lua_gettop(L);
        for (int i = 3; i <= top; ++i) {
            switch (lua_type(L, i)) {
            case LUA_TNUMBER: action->PushCallArgumentNumber(ScriptArguments::ReadFloat(L, i)); break;
            case LUA_TSTRING: action->PushCallArgumentString(lua_tostring(L, i)); break;
            case LUA_TBOOLEAN: action->PushCallArgumentBoolean(lua_toboolean(L, i) != 0); break;
            // Nil, tables, functions and handles end up here and are left out after the warning.
            // The loop goes on, so callAction(hUser, "open", 5, nil, "x") pushes just 5 and "x".
            default: Log::Warning(kScripting, "Argument error : contact Halvard"); break;
            }
        }
        // The tree needs no test of its own, because FindTaggedAction returns an action only from
        // a tree it has found.
        tree->CallAction(action);
    }
    // The same false is pushed on every path, so it does not tell the script whether the action
    // was called; the function table lists no return value for this entry.
    return PushBoolean(L, false);
}

// Stops the tagged action in the current user's tree if it is running. An action that is not
// running is passed over silently, while an unknown tag is logged by FindTaggedAction.
int StopAction(lua_State* L) {
    HUDTree* tree = nullptr;
    HUDAction* action = FindTaggedAction(L, tree);
    if (action && action->IsRunning()) tree->StopAction(action);
    return 0;
}

// False means either that the action is not running or that it was not found. An unknown tag also
// writes a warning each time, so polling one fills the log.
int IsActionRunning(lua_State* L) {
    HUDTree* tree = nullptr;
    const HUDAction* action = FindTaggedAction(L, tree);
    return PushBoolean(L, action && action->IsRunning());
}

// ---- cursor, focus, modal mode, hit test, default click actions ----

int GetUnderCursorComponent(lua_State* L) {
    // Reads the tree of the user at argument 1. A tree with nothing under the cursor and a missing
    // tree both lead to a handle made for null.
    const HUDTree* tree = UserTree(L, 1);
    ScriptPackage::PushNewHandle(L, Handle::kHUDComponent, tree ? tree->GetUnderCursorElement() : nullptr);
    return 1;
}

// The same pattern for the focused component: a null from the tree and an unusable user look alike
// to the script.
int GetFocusedComponent(lua_State* L) {
    const HUDTree* tree = UserTree(L, 1);
    ScriptPackage::PushNewHandle(L, Handle::kHUDComponent, tree ? tree->GetFocusedElement() : nullptr);
    return 1;
}

// Needs both a current tree and a live component, and passes on the tree's own answer. The
// component is looked up among all players, while the mode is entered on the current user's tree.
int EnterModalMode(lua_State* L) {
    HUDTree* tree = CurrentTree();
    HUDElement* element = ReadComponent(L, 1);
    return PushBoolean(L, tree && element && tree->EnterModalMode(element));
}

// Takes the component as EnterModalMode does, so the script has to name the one that is leaving
// modal mode. A stale handle changes nothing, and no result is pushed.
int LeaveModalMode(lua_State* L) {
    HUDTree* tree = CurrentTree();
    if (HUDElement* element = ReadComponent(L, 1)) {
        if (tree) tree->LeaveModalMode(element);
    }
    return 0;
}

// Hit test at a point given in 0..100 at arguments 2 and 3: 25, 50 is tested at (-0.5, 0) in the
// tree of the user at argument 1.
int GetComponentAtPoint(lua_State* L) {
    const HUDTree* tree = UserTree(L, 1);
    ScriptPackage::PushNewHandle(L, Handle::kHUDComponent, tree ? tree->GetElementAtPoint(ReadHUDPoint(L, 2)) : nullptr);
    return 1;
}

// Sets the action at argument 2 as the current tree's default for a click. A handle to no live
// action keeps the earlier default, so the call cannot clear it.
int SetDefaultOnClickAction(lua_State* L) {
    HUDTree* tree = CurrentTree();
    if (HUDAction* action = ReadAction(L, 2)) {
        if (tree) tree->SetDefaultOnClickAction(action);
    }
    return 0;
}

// The same rules as SetDefaultOnClickAction, applied to the tree's separate clicked action;
// setting one leaves the other to its own call.
int SetDefaultOnClickedAction(lua_State* L) {
    HUDTree* tree = CurrentTree();
    if (HUDAction* action = ReadAction(L, 2)) {
        if (tree) tree->SetDefaultOnClickedAction(action);
    }
    return 0;
}

// Backs the entries of the function table that accept a call without acting on it, so scripts that
// use those names find a function and not nil.
int DoNothing(lua_State*) { return 0; }

}  // namespace HUDScript

namespace {

using namespace HUDScript;

// Each row ties a script name to a handler and describes its results and arguments; a null row
// ends the table. Several names share one handler: SetText serves labels, check boxes and buttons,
// and SetFont also serves edit boxes and lists. SetSecondAction stands behind an edit box's
// changed, a check box's unchecked and a button's clicked action. A change to a shared handler
// therefore reaches each component kind that lists it.
const ScriptAPIPackage::Function s_functions[] = {
    // The tree.
    SCRIPT_ENTRY("checkValidity", CheckValidity, "bOK", "hUser"),
    SCRIPT_ENTRY("newTemplateInstance", NewTemplateInstance, "bOK", "hUser, sTemplate, sPrefix"),
    SCRIPT_ENTRY("destroyTemplateInstance", DestroyTemplateInstance, "", "hUser, sPrefix"),
    SCRIPT_ENTRY("newComponent", NewComponent, "", "hUser, kType, sOptionalTag"),
    SCRIPT_ENTRY("newAction", NewAction, "", "hUser, sOptionalTag"),
    SCRIPT_ENTRY("newTimer", NewTimer, "", "hUser"),
    SCRIPT_ENTRY("destroyComponent", DestroyComponent, "", "hComponent"),
    SCRIPT_ENTRY("destroyAction", DestroyAction, "", "hComponent"),
    SCRIPT_ENTRY("destroyTimer", DestroyTimer, "", "hComponent"),
    SCRIPT_ENTRY("getComponentCount", GetComponentCount, "nCount", "hUser"),
    SCRIPT_ENTRY("getActionCount", GetActionCount, "nCount", "hUser"),
    SCRIPT_ENTRY("getTimerCount", GetTimerCount, "nCount", "hUser"),
    SCRIPT_ENTRY("getComponentAt", GetComponentAt, "hComponent", "hUser, nIndex"),
    SCRIPT_ENTRY("getActionAt", GetActionAt, "hAction", "hUser, nIndex"),
    SCRIPT_ENTRY("getTimerAt", GetTimerAt, "hTimer", "hUser, nIndex"),
    SCRIPT_ENTRY("setInitialAction", SetInitialAction, "", "hUser, hAction"),
    SCRIPT_ENTRY("setDefaultFont", SetDefaultFont, "", "hUser, sFont"),
    SCRIPT_ENTRY("setDefaultTextShadowColor", SetDefaultTextShadowColor, "", "hUser, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("getComponent", GetComponent, "hComponent", "hUser, sTag"),
    SCRIPT_ENTRY("getAction", GetAction, "hAction", "hUser, sTag"),
    SCRIPT_ENTRY("setSoundBank", SetSoundBank, "", "hUser, sSoundBank"),
    SCRIPT_ENTRY("setFocus", SetFocus, "bOK", "hComponent"),
    SCRIPT_ENTRY("setCursorVisible", SetCursorVisible, "", "hUser, bVisible"),
    SCRIPT_ENTRY("setCursorPosition", SetCursorPosition, "", "hUser, nPosX, nPosY"),
    SCRIPT_ENTRY("getCursorPosition", GetCursorPosition, "nPosX, nPosY", "hUser"),
    SCRIPT_ENTRY("forceCursorShape", ForceCursorShape, "", "hUser, kCursorShape"),
    // Common component properties.
    SCRIPT_ENTRY("getComponentType", GetComponentType, "kType", "hComponent"),
    SCRIPT_ENTRY("getComponentZOrder", GetComponentZOrder, "nZOrder", "hComponent"),
    SCRIPT_ENTRY("setComponentContainer", SetComponentContainer, "", "hComponent, hContainer"),
    SCRIPT_ENTRY("getComponentContainer", GetComponentContainer, "hContainer", "hComponent"),
    SCRIPT_ENTRY("setComponentOrigin", SetComponentOrigin, "", "hComponent, kOrigin"),
    SCRIPT_ENTRY("setComponentOffscreenOutput", SetComponentOffscreenOutput, "", "hComponent, sRenderMap"),
    SCRIPT_ENTRY("setComponentPosition", SetComponentPosition, "", "hComponent, nPosX, nPosY"),
    SCRIPT_ENTRY("setComponentSize", SetComponentSize, "", "hComponent, nSizeX, nSizeY"),
    SCRIPT_ENTRY("setComponentRotation", SetComponentRotation, "", "hComponent, nAngle"),
    SCRIPT_ENTRY("setComponentOpacity", SetComponentOpacity, "", "hComponent, nOpacity"),
    SCRIPT_ENTRY("setComponentVisible", SetComponentVisible, "", "hComponent, bVisible"),
    SCRIPT_ENTRY("setComponentActive", SetComponentActive, "", "hComponent, bActive"),
    SCRIPT_ENTRY("setComponentBackgroundImage", SetComponentBackgroundImage, "", "hComponent, sImageName"),
    SCRIPT_ENTRY("setComponentBackgroundColor", SetComponentBackgroundColor, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setComponentForegroundColor", SetComponentForegroundColor, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setComponentBorderColor", SetComponentBorderColor, "", "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setComponentFillMode", SetComponentFillMode, "", "hComponent, kFillMode"),
    SCRIPT_ENTRY("setComponentBlendMode", SetComponentBlendMode, "", "hComponent, kBlendMode"),
    SCRIPT_ENTRY("setComponentShapeType", SetComponentShapeType, "", "hComponent, kShapeType"),
    SCRIPT_ENTRY("setComponentShapeRoundRectangleCornerRadius", SetComponentShapeRoundRectangleCornerRadius, "",
                 "hComponent, nRadius"),
    SCRIPT_ENTRY("setComponentOpacityWaveModifier", SetComponentOpacityWaveModifier, "",
                 "hComponent, kWaveType, nWaveBase, nWaveAmplitude, nWavePhase, nWaveFrequency"),
    SCRIPT_ENTRY("setComponentZOrder", SetComponentZOrder, "", "hComponent, nZOrder"),
    SCRIPT_ENTRY("setComponentAspectInvariant", SetComponentAspectInvariant, "", "hComponent, bInvariant"),
    SCRIPT_ENTRY("setComponentIgnoredByMouse", SetComponentIgnoredByMouse, "", "hComponent, bIgnored"),
    SCRIPT_ENTRY("addComponentEventHandler", AddComponentEventHandler, "", "hComponent, kEventType, hAction"),
    SCRIPT_ENTRY("getComponentScreenSpaceCenter", GetComponentScreenSpaceCenter, "x, y", "hComponent"),
    SCRIPT_ENTRY("getComponentScreenSpaceBottomLeftCorner", GetComponentScreenSpaceBottomLeftCorner, "x, y",
                 "hComponent"),
    SCRIPT_ENTRY("getComponentScreenSpaceTopLeftCorner", GetComponentScreenSpaceTopLeftCorner, "x, y", "hComponent"),
    SCRIPT_ENTRY("getComponentScreenSpaceBottomRightCorner", GetComponentScreenSpaceBottomRightCorner, "x, y",
                 "hComponent"),
    SCRIPT_ENTRY("getComponentScreenSpaceTopRightCorner", GetComponentScreenSpaceTopRightCorner, "x, y", "hComponent"),
    SCRIPT_ENTRY("matchComponentScreenSpaceCenter", MatchComponentScreenSpaceCenter, "",
                 "hComponent, hOtherComponent"),
    SCRIPT_ENTRY("matchComponentScreenSpaceBottomLeftCorner", MatchComponentScreenSpaceBottomLeftCorner, "",
                 "hComponent, hOtherComponent"),
    SCRIPT_ENTRY("matchComponentScreenSpaceTopLeftCorner", MatchComponentScreenSpaceTopLeftCorner, "",
                 "hComponent, hOtherComponent"),
    SCRIPT_ENTRY("matchComponentScreenSpaceBottomRightCorner", MatchComponentScreenSpaceBottomRightCorner, "",
                 "hComponent, hOtherComponent"),
    SCRIPT_ENTRY("matchComponentScreenSpaceTopRightCorner", MatchComponentScreenSpaceTopRightCorner, "",
                 "hComponent, hOtherComponent"),
    SCRIPT_ENTRY("setComponentBackgroundImageUVOffset", SetComponentBackgroundImageUVOffset, "",
                 "hComponent, nOffsetU, nOffsetV"),
    SCRIPT_ENTRY("setComponentBackgroundImageUVScale", SetComponentBackgroundImageUVScale, "",
                 "hComponent, nScaleU, nScaleV"),
    SCRIPT_ENTRY("setComponentBackgroundImageAddressingMode", SetComponentBackgroundImageAddressingMode, "",
                 "hComponent, kAddressingModeU, kAddressingModeV"),
    SCRIPT_ENTRY("isComponentVisible", IsComponentVisible, "bVisible", "hComponent"),
    SCRIPT_ENTRY("isComponentActive", IsComponentActive, "bActive", "hComponent"),
    SCRIPT_ENTRY("getComponentTag", GetComponentTag, "sTag", "hComponent"),
    // Labels.
    SCRIPT_ENTRY("setLabelText", SetText, "", "hComponent, sText"),
    SCRIPT_ENTRY("setLabelTextHeight", SetTextHeight, "", "hComponent, nTextHeight"),
    SCRIPT_ENTRY("setLabelTextLetterSpacing", SetTextLetterSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setLabelTextLineSpacing", SetTextLineSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setLabelTextAlignment", SetTextAlignment, "", "hComponent, kHAlignment, kVAlignment"),
    SCRIPT_ENTRY("setLabelTextCase", SetTextCase, "", "hComponent, kCase"),
    {"setLabelIcon", ScriptPackage::Guarded<SetLabelIcon>, "", "hComponent, sIconName", "", 1},
    SCRIPT_ENTRY("setLabelFont", SetFont, "", "hComponent, sFontName"),
    SCRIPT_ENTRY("enableLabelTextAntialiasing", EnableTextAntialiasing, "", "hComponent, bEnable"),
    // Edit boxes.
    SCRIPT_ENTRY("setEditText", SetEditText, "", "hComponent, sText"),
    SCRIPT_ENTRY("getEditText", GetEditText, "sText", "hComponent"),
    SCRIPT_ENTRY("setEditTextHeight", SetTextHeight, "", "hComponent, nHeight"),
    SCRIPT_ENTRY("setEditTextLetterSpacing", SetTextLetterSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setEditTextLineSpacing", SetTextLineSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setEditTextAlignment", SetTextAlignment, "", "hComponent, kHAlignment, kVAlignment"),
    SCRIPT_ENTRY("setEditTextCase", SetTextCase, "", "hComponent, kCase"),
    SCRIPT_ENTRY("setEditTextMaxLength", SetEditTextMaxLength, "", "hComponent, nLength"),
    SCRIPT_ENTRY("setEditFont", SetFont, "", "hComponent, sFontName"),
    SCRIPT_ENTRY("setEditOnChangedAction", SetSecondAction, "", "hComponent, hAction"),
    SCRIPT_ENTRY("setEditSecure", SetEditSecure, "", "hComponent, bSecure"),
    SCRIPT_ENTRY("enableEditTextAntialiasing", EnableTextAntialiasing, "", "hComponent, bEnable"),
    // Check boxes.
    SCRIPT_ENTRY("setCheckText", SetText, "", "hComponent, sText"),
    SCRIPT_ENTRY("setCheckTextHeight", SetTextHeight, "", "hComponent, nTextHeight"),
    SCRIPT_ENTRY("setCheckTextLetterSpacing", SetTextLetterSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setCheckTextLineSpacing", SetTextLineSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setCheckTextAlignment", SetTextAlignment, "", "hComponent, kHAlignment, kVAlignment"),
    SCRIPT_ENTRY("setCheckTextCase", SetTextCase, "", "hComponent, kCase"),
    SCRIPT_ENTRY("setCheckIcons", SetCheckIcons, "", "hComponent, sCheckedIconName, sUncheckedIconName"),
    SCRIPT_ENTRY("setCheckFont", SetFont, "", "hComponent, sFontName"),
    SCRIPT_ENTRY("setCheckOnCheckedAction", SetFirstAction, "", "hComponent, hAction"),
    SCRIPT_ENTRY("setCheckOnUncheckedAction", SetSecondAction, "", "hComponent, hAction"),
    SCRIPT_ENTRY("getCheckState", GetCheckState, "bChecked", "hComponent"),
    SCRIPT_ENTRY("setCheckState", SetCheckState, "", "hComponent, bChecked"),
    // Buttons.
    SCRIPT_ENTRY("setButtonText", SetText, "", "hComponent, sText"),
    SCRIPT_ENTRY("setButtonTextHeight", SetTextHeight, "", "hComponent, nTextHeight"),
    SCRIPT_ENTRY("setButtonTextLetterSpacing", SetTextLetterSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setButtonTextLineSpacing", SetTextLineSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setButtonTextAlignment", SetTextAlignment, "", "hComponent, kHAlignment, kVAlignment"),
    SCRIPT_ENTRY("setButtonTextCase", SetTextCase, "", "hComponent, kCase"),
    SCRIPT_ENTRY("setButtonFont", SetFont, "", "hComponent, sFontName"),
    SCRIPT_ENTRY("setButtonOnClickAction", SetFirstAction, "", "hComponent, hAction"),
    SCRIPT_ENTRY("setButtonOnClickedAction", SetSecondAction, "", "hComponent, hAction"),
    SCRIPT_ENTRY("enableButtonTextAntialiasing", EnableTextAntialiasing, "", "hComponent, bEnable"),
    // Movies, render maps, pixel maps, progress bars.
    SCRIPT_ENTRY("setMovieClip", SetMovieClip, "", "hComponent, sMovieName"),
    SCRIPT_ENTRY("setMovieExternalClip", SetMovieExternalClip, "", "hComponent, sMoviePath"),
    {"setMovieOnStopAction", ScriptPackage::Guarded<SetMovieOnStopAction>, "", "hComponent, hAction", "", 1},
    SCRIPT_ENTRY("getMovieBufferingProgress", GetMovieBufferingProgress, "nProgress", "hComponent"),
    SCRIPT_ENTRY("getMoviePlaybackProgress", GetMoviePlaybackProgress, "nProgress", "hComponent"),
    SCRIPT_ENTRY("getMoviePlaybackCursor", GetMoviePlaybackCursor, "nCursor", "hComponent"),
    SCRIPT_ENTRY("setMovieTransparentColor", SetMovieTransparentColor, "",
                 "hComponent, nRed, nGreen, nBlue, nTolerance"),
    SCRIPT_ENTRY("playMovie", PlayMovie, "", "hComponent"),
    SCRIPT_ENTRY("pauseMovie", PauseMovie, "", "hComponent"),
    SCRIPT_ENTRY("stopMovie", StopMovie, "", "hComponent"),
    SCRIPT_ENTRY("setRenderMap", SetRenderMap, "", "hComponent, sRenderMap"),
    SCRIPT_ENTRY("setPixelMap", SetPixelMap, "", "hComponent, sPixelMap"),
    SCRIPT_ENTRY("getPixelMap", GetPixelMap, "hPixelMap", "hComponent"),
    SCRIPT_ENTRY("setProgressValue", SetProgressValue, "", "hComponent, nValue"),
    SCRIPT_ENTRY("setProgressType", SetProgressType, "", "hComponent, kType"),
    // Lists.
    SCRIPT_ENTRY("getListItemCount", GetListItemCount, "nCount", "hComponent"),
    SCRIPT_ENTRY("addListItem", AddListItem, "nIndex", "hComponent, sText"),
    SCRIPT_ENTRY("removeListItemAt", RemoveListItemAt, "", "hComponent, nItem"),
    SCRIPT_ENTRY("selectListItemAt", SelectListItemAt, "", "hComponent, nItem, bSelect"),
    SCRIPT_ENTRY("removeListAllItems", RemoveListAllItems, "", "hComponent"),
    SCRIPT_ENTRY("selectListAllItems", SelectListAllItems, "", "hComponent, bSelect"),
    SCRIPT_ENTRY("getListItemTextAt", GetListItemTextAt, "sText", "hComponent, nItem, nColumn"),
    {"getListItemIconAt", ScriptPackage::Guarded<GetListItemIconAt>, "sIcon", "hComponent, nItem, nColumn", "", 1},
    SCRIPT_ENTRY("setListItemTextAt", SetListItemTextAt, "", "hComponent, nItem, nColumn, sText"),
    SCRIPT_ENTRY("setListItemIconAt", SetListItemIconAt, "", "hComponent, nItem, nColumn, sIcon"),
    SCRIPT_ENTRY("setListItemsHeight", SetListItemsHeight, "", "hComponent, nHeight"),
    SCRIPT_ENTRY("setListItemsBackgroundImage", SetListItemsBackgroundImage, "", "hComponent, sImage"),
    SCRIPT_ENTRY("setListItemsBackgroundColor", SetListItemsBackgroundColor, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setListItemsBackgroundColorOdd", SetListItemsBackgroundColorOdd, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setListItemsBackgroundColorEven", SetListItemsBackgroundColorEven, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setListItemsBackgroundImageSelected", SetListItemsBackgroundImageSelected, "", "hComponent, sImage"),
    SCRIPT_ENTRY("setListItemsBackgroundColorSelected", SetListItemsBackgroundColorSelected, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setListItemsForegroundColorSelected", SetListItemsForegroundColorSelected, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setListTextLeftMargin", SetListTextLeftMargin, "", "hComponent, nMargin"),
    SCRIPT_ENTRY("setListTextRightMargin", SetListTextRightMargin, "", "hComponent, nMargin"),
    SCRIPT_ENTRY("setListTextHeight", SetListTextHeight, "", "hComponent, nHeight"),
    SCRIPT_ENTRY("setListTextLetterSpacing", SetListTextLetterSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setListTextLineSpacing", SetListTextLineSpacing, "", "hComponent, nSpacing"),
    SCRIPT_ENTRY("setListTextFont", SetFont, "", "hComponent, sFont"),
    SCRIPT_ENTRY("setListTextCase", SetListTextCase, "", "hComponent, kCase"),
    SCRIPT_ENTRY("enableListTextAntialiasing", EnableTextAntialiasing, "", "hComponent, bEnable"),
    {"setListIconsHeight", ScriptPackage::Guarded<SetListIconsHeight>, "", "hComponent, nHeight", "", 1},
    SCRIPT_ENTRY("getListColumnCount", GetListColumnCount, "nCount", "hComponent"),
    SCRIPT_ENTRY("addListColumn", AddListColumn, "nIndex", "hComponent"),
    {"removeListColumnAt", ScriptPackage::Guarded<RemoveListColumnAt>, "", "hComponent, nColumn", "", 1},
    SCRIPT_ENTRY("setListColumnTextAlignmentAt", SetListColumnTextAlignmentAt, "",
                 "hComponent, nColumn, kHAlignment, kVAlignment"),
    SCRIPT_ENTRY("setListColumnWidthAt", SetListColumnWidthAt, "", "hComponent, nColumn, nWidth"),
    SCRIPT_ENTRY("enableListSelection", EnableListSelection, "", "hComponent, bEnable"),
    SCRIPT_ENTRY("enableListSingleSelection", EnableListSingleSelection, "", "hComponent, bEnable"),
    SCRIPT_ENTRY("enableListSingleSelectionToggling", EnableListSingleSelectionToggling, "", "hComponent, bEnable"),
    SCRIPT_ENTRY("enableListSmoothScrolling", EnableListSmoothScrolling, "", "hComponent, bEnable"),
    SCRIPT_ENTRY("enableListMouseWheelHandling", EnableListMouseWheelHandling, "", "hComponent, bEnable"),
    SCRIPT_ENTRY("getListSelectedItemCount", GetListSelectedItemCount, "nCount", "hComponent"),
    SCRIPT_ENTRY("getListSelectedItemAt", GetListSelectedItemAt, "nItem", "hComponent, nIndex"),
    SCRIPT_ENTRY("getListVerticalScrollPos", GetListVerticalScrollPos, "nValue", "hComponent"),
    SCRIPT_ENTRY("setListVerticalScrollPos", SetListVerticalScrollPos, "", "hComponent, nValue"),
    SCRIPT_ENTRY("setListVerticalScrollBarWidth", SetListVerticalScrollBarWidth, "", "hComponent, nWidth"),
    SCRIPT_ENTRY("setListVerticalScrollBarArrowHeight", SetListVerticalScrollBarArrowHeight, "",
                 "hComponent, nHeight"),
    SCRIPT_ENTRY("setListScrollBarBackgroundColor", SetListScrollBarBackgroundColor, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setListScrollBarForegroundColor", SetListScrollBarForegroundColor, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setListScrollBarArrowColor", SetListScrollBarArrowColor, "",
                 "hComponent, nRed, nGreen, nBlue, nAlpha"),
    SCRIPT_ENTRY("setListScrollBarBackgroundImages", SetListScrollBarBackgroundImages, "",
                 "hComponent, sTop, sMiddle, sBottom"),
    SCRIPT_ENTRY("setListScrollBarForegroundImages", SetListScrollBarForegroundImages, "",
                 "hComponent, sTop, sMiddle, sBottom"),
    SCRIPT_ENTRY("setListScrollBarArrowImages", SetListScrollBarArrowImages, "", "hComponent, sTop, sBottom"),
    SCRIPT_ENTRY("setListOnSelectionChangedAction", SetListOnSelectionChangedAction, "", "hComponent, hAction"),
    // Sliders.
    SCRIPT_ENTRY("setSliderType", SetSliderType, "", "hComponent, kType"),
    SCRIPT_ENTRY("setSliderRange", SetSliderRange, "", "hComponent, nRangeMin, nRangeMax"),
    SCRIPT_ENTRY("getSliderRange", GetSliderRange, "nRangeMin, nRangeMax", "hComponent"),
    SCRIPT_ENTRY("setSliderValue", SetSliderValue, "", "hComponent, nValue"),
    SCRIPT_ENTRY("getSliderValue", GetSliderValue, "nValue", "hComponent"),
    // Action commands and timers.
    SCRIPT_ENTRY("beginActionCommand", BeginActionCommand, "", "hAction, kCommandType"),
    SCRIPT_ENTRY("pushActionCommandArgument", PushActionCommandArgument, "", "hAction, vArgument"),
    SCRIPT_ENTRY("pushActionCommandRuntimeArgument", PushActionCommandRuntimeArgument, "",
                 "hAction, kRuntimeArgument"),
    SCRIPT_ENTRY("endActionCommand", EndActionCommand, "", "hAction"),
    SCRIPT_ENTRY("setTimerOnTickAction", SetTimerOnTickAction, "", "hTimer, hAction"),
    SCRIPT_ENTRY("setTimerTickTime", SetTimerTickTime, "", "hTimer, nTime"),
    // Action calls.
    SCRIPT_ENTRY("callAction", CallAction, "", "hUser, sActionTag, ..."),
    SCRIPT_ENTRY("stopAction", StopAction, "", "hUser, sActionTag"),
    SCRIPT_ENTRY("isActionRunning", IsActionRunning, "bRunning", "hUser, sActionTag"),
    // Cursor, focus, modal mode, hit test.
    SCRIPT_ENTRY("getUnderCursorComponent", GetUnderCursorComponent, "hComponent", "hUser"),
    SCRIPT_ENTRY("getFocusedComponent", GetFocusedComponent, "hComponent", "hUser"),
    SCRIPT_ENTRY("enterModalMode", EnterModalMode, "bOK", "hComponent"),
    SCRIPT_ENTRY("leaveModalMode", LeaveModalMode, "", "hComponent"),
    SCRIPT_ENTRY("getComponentAtPoint", GetComponentAtPoint, "hComponent", "hUser, nPointX, nPointY"),
    {"setDefaultOnClickAction", ScriptPackage::Guarded<SetDefaultOnClickAction>, "", "", "Deprecated", 1},
    {"setDefaultOnClickedAction", ScriptPackage::Guarded<SetDefaultOnClickedAction>, "", "", "Deprecated", 1},
    // Entries that accept their arguments and have no effect.
    {"setDefaultOnKeyUpAction", ScriptPackage::Guarded<DoNothing>, "", "", "", 1},
    {"setDefaultOnKeyDownAction", ScriptPackage::Guarded<DoNothing>, "", "", "", 1},
    {"setDefaultHilightedBackgroundColor", ScriptPackage::Guarded<DoNothing>, "", "hUser, nRed, nGreen, nBlue, nAlpha",
     "", 1},
    {"setDefaultHilightedForegroundColor", ScriptPackage::Guarded<DoNothing>, "", "hUser, nRed, nGreen, nBlue, nAlpha",
     "", 1},
    {"setDefaultHilightedBorderColor", ScriptPackage::Guarded<DoNothing>, "", "hUser, nRed, nGreen, nBlue, nAlpha", "",
     1},
    {"setDefaultFocusedBackgroundColor", ScriptPackage::Guarded<DoNothing>, "", "hUser, nRed, nGreen, nBlue, nAlpha",
     "", 1},
    {"setDefaultFocusedForegroundColor", ScriptPackage::Guarded<DoNothing>, "", "hUser, nRed, nGreen, nBlue, nAlpha",
     "", 1},
    {"setDefaultFocusedBorderColor", ScriptPackage::Guarded<DoNothing>, "", "hUser, nRed, nGreen, nBlue, nAlpha", "", 1},
    {"setDefaultClickedBackgroundColor", ScriptPackage::Guarded<DoNothing>, "", "hUser, nRed, nGreen, nBlue, nAlpha",
     "", 1},
    {"setDefaultClickedForegroundColor", ScriptPackage::Guarded<DoNothing>, "", "hUser, nRed, nGreen, nBlue, nAlpha",
     "", 1},
    {"setDefaultClickedBorderColor", ScriptPackage::Guarded<DoNothing>, "", "hUser, nRed, nGreen, nBlue, nAlpha", "", 1},
    {"setComponentPositionUnits", ScriptPackage::Guarded<DoNothing>, "", "", "", 1},
    {"setComponentSizeUnits", ScriptPackage::Guarded<DoNothing>, "", "", "", 1},
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

// Names that scripts use in place of numbers. Some are second names for one value: three send
// commands share 3 and two share 23. Similar names are not interchangeable, as kKeyUp is 0 but
// kEventTypeKeyUp is 1. Component kinds, command kinds, runtime values and cursor shapes are cut
// to a byte by the handlers above, so a new value there must fit in 0 to 255.
const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kComponentTypeContainer", 1),
    SCRIPT_NUMBER_CONSTANT("kComponentTypeButton", 2),
    SCRIPT_NUMBER_CONSTANT("kComponentTypeList", 3),
    SCRIPT_NUMBER_CONSTANT("kComponentTypeLabel", 4),
    SCRIPT_NUMBER_CONSTANT("kComponentTypePicture", 5),
    SCRIPT_NUMBER_CONSTANT("kComponentTypeEdit", 6),
    SCRIPT_NUMBER_CONSTANT("kComponentTypeMovie", 7),
    SCRIPT_NUMBER_CONSTANT("kComponentTypeProgress", 8),
    SCRIPT_NUMBER_CONSTANT("kComponentTypeSlider", 11),
    SCRIPT_NUMBER_CONSTANT("kComponentTypeRenderMap", 12),
    SCRIPT_NUMBER_CONSTANT("kComponentTypePixelMap", 14),
    SCRIPT_NUMBER_CONSTANT("kComponentTypeCheck", 15),
    SCRIPT_NUMBER_CONSTANT("kAddressingModeClamp", 1),
    SCRIPT_NUMBER_CONSTANT("kAddressingModeRepeat", 0),
    SCRIPT_NUMBER_CONSTANT("kEventTypeKeyUp", 1),
    SCRIPT_NUMBER_CONSTANT("kEventTypeKeyDown", 2),
    SCRIPT_NUMBER_CONSTANT("kEventTypeKeyRight", 3),
    SCRIPT_NUMBER_CONSTANT("kEventTypeKeyLeft", 4),
    SCRIPT_NUMBER_CONSTANT("kEventTypeMouseEnter", 5),
    SCRIPT_NUMBER_CONSTANT("kEventTypeMouseLeave", 6),
    SCRIPT_NUMBER_CONSTANT("kEventTypeGainFocus", 7),
    SCRIPT_NUMBER_CONSTANT("kEventTypeLooseFocus", 8),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetViewMode", 1),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeCallAction", 2),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSendMetaEvent", 3),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSendMetaEventToObject", 3),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSendEventToObject", 3),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetVisible", 4),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetActive", 5),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetFocus", 6),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetPosition", 7),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetSize", 8),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetOpacity", 9),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeInterpolatePosition", 10),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeInterpolateSize", 11),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeInterpolateOpacity", 12),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSleep", 13),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetCursorVisible", 14),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeStartTimer", 15),
    SCRIPT_NUMBER_CONSTANT("kCommandTypePauseTimer", 16),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeStopTimer", 17),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetCursorPosition", 18),
    SCRIPT_NUMBER_CONSTANT("kCommandTypePlayMovie", 19),
    SCRIPT_NUMBER_CONSTANT("kCommandTypePauseMovie", 20),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeStopMovie", 21),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeInterpolateProgressValue", 22),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSendMetaEventToUser", 23),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSendEventToUser", 23),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeStopAction", 24),
    SCRIPT_NUMBER_CONSTANT("kCommandTypePlaySound", 25),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetBackgroundColor", 26),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetForegroundColor", 27),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetBorderColor", 28),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetLabelText", 29),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetBackgroundImage", 30),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeInterpolateBackgroundColor", 31),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeInterpolateForegroundColor", 32),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeInterpolateBorderColor", 33),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetButtonText", 34),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetEditText", 35),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeEnterModalMode", 36),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeLeaveModalMode", 37),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetCheckText", 38),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetCheckState", 39),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeMatchScreenSpaceCenter", 40),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeMatchScreenSpaceBottomLeftCorner", 41),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeMatchScreenSpaceTopLeftCorner", 42),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeMatchScreenSpaceBottomRightCorner", 43),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeMatchScreenSpaceTopRightCorner", 44),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeInterpolateWidth", 45),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeInterpolateHeight", 46),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetWidth", 47),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeSetHeight", 48),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeMatchScreenSpaceWidth", 49),
    SCRIPT_NUMBER_CONSTANT("kCommandTypeMatchScreenSpaceHeight", 50),
    SCRIPT_NUMBER_CONSTANT("kCommandType_CopyEditTextToRegister", 51),
    SCRIPT_NUMBER_CONSTANT("kCommandType_CopyTagToRegister", 52),
    SCRIPT_NUMBER_CONSTANT("kCommandType_CopyCheckStateToRegister", 53),
    SCRIPT_NUMBER_CONSTANT("kCommandType_CopyListItemTextToRegister", 54),
    SCRIPT_NUMBER_CONSTANT("kCommandType_CopyListLastSelectedItemToRegister", 55),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeLinear", 1),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypePower2", 2),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypePower3", 3),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypePower4", 4),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeRoot2", 5),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeRoot3", 6),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeRoot4", 7),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeSpring1", 8),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeSpring2", 9),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeSpring3", 10),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeSpring4", 11),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeSpring5", 12),
    SCRIPT_NUMBER_CONSTANT("kInterpolatorTypeSpring6", 13),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueLastClickedZoneObject", 1),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueLastClickedZoneID", 2),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueLastClickedScreenPointX", 3),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueLastClickedScreenPointY", 4),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueCurrentUserMainObject", 5),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueCurrentUserMainCamera", 6),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueCallArgument0", 7),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueCallArgument1", 8),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueCallArgument2", 9),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueCallArgument3", 10),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueCurrentCursorScreenPointX", 11),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueCurrentCursorScreenPointY", 12),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueCurrentUser", 13),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueRegister0", 14),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueRegister1", 15),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueRegister2", 16),
    SCRIPT_NUMBER_CONSTANT("kRuntimeValueRegister3", 17),
    SCRIPT_NUMBER_CONSTANT("kFillModeSolid", 0),
    SCRIPT_NUMBER_CONSTANT("kFillModeHorizontalGradient", 1),
    SCRIPT_NUMBER_CONSTANT("kFillModeVerticalGradient", 2),
    SCRIPT_NUMBER_CONSTANT("kBlendModeDefault", 0),
    SCRIPT_NUMBER_CONSTANT("kBlendModeModulate", 1),
    SCRIPT_NUMBER_CONSTANT("kBlendModeAdd", 2),
    SCRIPT_NUMBER_CONSTANT("kShapeTypeRectangle", 0),
    SCRIPT_NUMBER_CONSTANT("kShapeTypeRoundRectangle", 1),
    SCRIPT_NUMBER_CONSTANT("kShapeTypeEllipsoid", 2),
    SCRIPT_NUMBER_CONSTANT("kUnitTypePercents", 0),
    SCRIPT_NUMBER_CONSTANT("kUnitTypePixels", 1),
    SCRIPT_NUMBER_CONSTANT("kKeyUp", 0),
    SCRIPT_NUMBER_CONSTANT("kKeyDown", 1),
    SCRIPT_NUMBER_CONSTANT("kKeyRight", 2),
    SCRIPT_NUMBER_CONSTANT("kKeyLeft", 3),
    SCRIPT_NUMBER_CONSTANT("kAlignCenter", 0),
    SCRIPT_NUMBER_CONSTANT("kAlignLeft", 1),
    SCRIPT_NUMBER_CONSTANT("kAlignRight", 2),
    SCRIPT_NUMBER_CONSTANT("kAlignJustify", 3),
    SCRIPT_NUMBER_CONSTANT("kAlignTop", 4),
    SCRIPT_NUMBER_CONSTANT("kCaseVariable", 0),
    SCRIPT_NUMBER_CONSTANT("kCaseFixed", 1),
    SCRIPT_NUMBER_CONSTANT("kOriginCenter", 0),
    SCRIPT_NUMBER_CONSTANT("kOriginLeft", 1),
    SCRIPT_NUMBER_CONSTANT("kOriginRight", 2),
    SCRIPT_NUMBER_CONSTANT("kOriginTop", 3),
    SCRIPT_NUMBER_CONSTANT("kOriginBottom", 4),
    SCRIPT_NUMBER_CONSTANT("kOriginTopLeft", 5),
    SCRIPT_NUMBER_CONSTANT("kOriginTopRight", 6),
    SCRIPT_NUMBER_CONSTANT("kOriginBottomLeft", 7),
    SCRIPT_NUMBER_CONSTANT("kOriginBottomRight", 8),
    SCRIPT_NUMBER_CONSTANT("kProgressTypeLeftToRight", 0),
    SCRIPT_NUMBER_CONSTANT("kProgressTypeRightToLeft", 1),
    SCRIPT_NUMBER_CONSTANT("kProgressTypeBottomToTop", 2),
    SCRIPT_NUMBER_CONSTANT("kProgressTypeTopToBottom", 3),
    SCRIPT_NUMBER_CONSTANT("kSliderTypeLeftToRight", 0),
    SCRIPT_NUMBER_CONSTANT("kSliderTypeRightToLeft", 1),
    SCRIPT_NUMBER_CONSTANT("kSliderTypeBottomToTop", 2),
    SCRIPT_NUMBER_CONSTANT("kSliderTypeTopToBottom", 3),
    SCRIPT_NUMBER_CONSTANT("kWaveTypeConstant", 0),
    SCRIPT_NUMBER_CONSTANT("kWaveTypeSinus", 1),
    SCRIPT_NUMBER_CONSTANT("kWaveTypeTriangle", 2),
    SCRIPT_NUMBER_CONSTANT("kWaveTypeSquare", 3),
    SCRIPT_NUMBER_CONSTANT("kWaveTypeSawtooth", 4),
    SCRIPT_NUMBER_CONSTANT("kWaveTypeSawtoothInv", 5),
    SCRIPT_NUMBER_CONSTANT("kWaveTypeSinusNoise", 6),
    SCRIPT_NUMBER_CONSTANT("kCursorShapeNone", 1),
    SCRIPT_NUMBER_CONSTANT("kCursorShapeDefault", 0),
    SCRIPT_NUMBER_CONSTANT("kCursorShapeHandPointing", 2),
    SCRIPT_NUMBER_CONSTANT("kCursorShapeWaiting", 6),
    SCRIPT_NUMBER_CONSTANT("kCursorShapeCross", 5),
    SCRIPT_NUMBER_CONSTANT("kCursorShapeIBeam", 7),
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// 209 and 162 count the rows before the null row of each table. An added or removed row needs the
// matching number changed, since the counts are written by hand and not taken from the arrays.
AIScriptAPI_HUD::AIScriptAPI_HUD() : ScriptPackage("hud", s_functions, 209, s_constants, 162) {}

// Builds the package on the first call and returns the same object from then on. C++ initialises a
// function-local static once, even when several threads arrive together.
AIScriptAPI_HUD& AIScriptAPI_HUD::GetInstance() {
    static AIScriptAPI_HUD instance;
    return instance;
}

}  // namespace EngineCore
