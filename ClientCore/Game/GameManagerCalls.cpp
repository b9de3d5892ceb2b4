// The game manager's queued HUD calls and Lua commands: starts of HUD actions of the current player's HUD
// with arguments given as text, run in the game manager's frame.

#include "ClientCore/Game/GameManager.h"

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace ClientCore {

using namespace EngineCore;

namespace {

// Where the action of a queued request stands in the current player's HUD.
enum class Lookup { kNoTree, kMissing, kRunning, kReady };

// Finds the action of tag in the current player's HUD tree; a found action that is not running gets its
// call arguments cleared. The missing and running cases are logged.
Lookup FindAction(Game* game, const String& tag, HUDTree*& tree, HUDAction*& action) {
    // No player and no tree give the same answer, and action is then left as the caller set it, so
    // it may be used only after kReady.
    GamePlayer* player = game->GetCurrentPlayer();
    tree = player ? player->GetHUDTree() : nullptr;
    if (!tree) return Lookup::kNoTree;
    action = tree->GetActionFromTag(tag.GetBuffer());
    if (!action) {
        Log::ErrorF(0, "No Action found named %s", tag.GetBuffer());
        return Lookup::kMissing;
    }
    // A running action is reported before its arguments are touched, so the run in progress keeps
    // the ones it was started with.
    if (action->IsRunning()) {
        Log::ErrorF(0, "Action %s already running", tag.GetBuffer());
        return Lookup::kRunning;
    }
    action->ClearCallArguments();
    return Lookup::kReady;
}

// Converts text and pushes it as the action's next call argument.
void PushArgument(HUDAction* action, const String& text, bool quoted) {
    AIVariable value;
    GameManager::ConvertCallArgument(text, quoted, value);
    // ConvertCallArgument sets only a boolean, a number or a string, so the default case is the
    // string one.
    switch (value.GetType()) {
    case AIVariable::kTypeBoolean: action->PushCallArgumentBoolean(value.GetBooleanValue()); break;
    case AIVariable::kTypeNumber: action->PushCallArgumentNumber(value.GetNumberValue()); break;
    default: action->PushCallArgumentString(value.GetStringValue().GetBuffer()); break;
    }
}

}  // namespace

// With quoted set, a leading quote forces a string: the four characters "12" become the string 12
// through Mid(1, 2), where a bare 12 becomes a number. A lone quote gives an empty string.
void GameManager::ConvertCallArgument(const String& text, bool quoted, AIVariable& out) {
    const uint32_t length = text.GetLength();
    if (quoted && length > 0 && text[0] == '"') {
        out.SetStringValue(length >= 2 ? text.Mid(1, length - 2) : String(""));
        return;
    }
    bool boolean = false;
    float number = 0.0f;
    // The order decides the type: a text that both conversions accept becomes a boolean, and only
    // what both refuse stays a string.
    if (text.ToBoolean(&boolean)) out.SetBooleanValue(boolean);
    else if (text.ToFloat(&number)) out.SetNumberValue(number);
    else out.SetStringValue(text.IsEmpty() ? String("") : text);
}

// Requests run strictly in queue order, as many as possible in one call. False means only that
// there is no game; true is also returned while requests are still waiting.
bool GameManager::RunHUDCalls() {
    if (!m_game) return false;
    while (!m_hudCalls.IsEmpty()) {
        const HUDCall call = m_hudCalls[0];
        if (call.action.IsEmpty()) {
            m_hudCalls.RemoveAt(0);
            continue;
        }
        HUDTree* tree = nullptr;
        HUDAction* action = nullptr;
        const Lookup found = FindAction(m_game, call.action, tree, action);
        // The request stays at the head and is tried again on the next call; those behind it wait
        // too, even when their own actions are free.
        if (found == Lookup::kRunning) return true;
        if (found == Lookup::kMissing) {
            m_hudCalls.RemoveAt(0);
            continue;
        }
        String text;
        // Without a HUD tree nothing is started, yet the request is still logged, with an empty
        // text, and removed rather than kept for later.
        if (found == Lookup::kReady) {
            text = call.action;
            // Arguments past the fourth are dropped and the action still starts: a count of 6
            // pushes indexes 0 to 3.
            const int32_t count = call.argumentCount < 4 ? call.argumentCount : 4;
            for (int32_t i = 0; i < count; ++i) {
                PushArgument(action, call.arguments[i], true);
                // For an action show with arguments 1 and true, the logged text is "show : 1,
                // true".
                text += i == 0 ? " : " : ", ";
                text += call.arguments[i];
            }
            tree->CallAction(action);
        }
        Log::MessageF(0, "Lua call : %s ", text.GetBuffer());
        m_hudCalls.RemoveAt(0);
    }
    return true;
}

// Works through its queue as RunHUDCalls does, but the arguments arrive as one comma-separated
// text and are converted with quoted off, so quote marks stay part of the value.
bool GameManager::RunLuaCommands() {
    if (!m_game) return false;
    while (!m_luaCommands.IsEmpty()) {
        // A reference, since the argument loop consumes command.arguments in place. That happens
        // only after kReady, so a command kept for a running action still has its whole text when
        // retried. It must not be used once the entry is removed.
        LuaCommand& command = m_luaCommands[0];
        if (command.action.IsEmpty()) {
            m_luaCommands.RemoveAt(0);
            continue;
        }
        // Here too many arguments discard the whole command, before its action is even looked up.
        if (command.argumentCount > 4) {
            Log::Error(0, "too much LUA arguments (max = 4)");
            m_luaCommands.RemoveAt(0);
            continue;
        }
        HUDTree* tree = nullptr;
        HUDAction* action = nullptr;
        const Lookup found = FindAction(m_game, command.action, tree, action);
        if (found == Lookup::kRunning) return true;
        if (found == Lookup::kMissing) {
            m_luaCommands.RemoveAt(0);
            continue;
        }
        String text;
        if (found == Lookup::kReady) {
            text = command.action;
            if (command.argumentCount >= 1) {
                text += "(";
                // With a count of 3 and "1,true,abc", two passes cut off 1 and true, and the third
                // finds no comma and pushes abc; the text becomes "(1, true, abc)" after the
                // action's name. Spaces around a comma are not trimmed here.
                for (int32_t i = 0; i < command.argumentCount; ++i) {
                    const uint32_t comma = command.arguments.Find(",");
                    // The remainder is the last argument, so a text with fewer pieces than
                    // argumentCount pushes only those it has.
                    if (comma == String::kNotFound) {
                        PushArgument(action, command.arguments, false);
                        text += command.arguments;
                        break;
                    }
                    const String token = command.arguments.Left(comma);
                    text += token;
                    PushArgument(action, token, false);
                    command.arguments = command.arguments.Mid(comma + 1, String::kNotFound);
                    text += ", ";
                }
                text += ")";
            }
            // Started only after the last push, since the action takes its arguments from those
            // pushed since FindAction cleared them.
            tree->CallAction(action);
        }
        Log::MessageF(0, "Lua call : %s ", text.GetBuffer());
        m_luaCommands.RemoveAt(0);
    }
    return true;
}

}  // namespace ClientCore
