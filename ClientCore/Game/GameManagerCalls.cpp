// The game manager's queued HUD calls and Lua commands: starts of HUD actions of the current player's HUD
// with arguments given as text, run in the game manager's frame.

#include "ClientCore/Game/GameManager.h"

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace ClientCore {

using namespace EngineCore;

namespace {

// The action registered under tag in the tree. This HUD keeps no actions yet, so no tag names one and
// every call is dropped with its log line.
bool FindAction(HUDTree*, const String&) { return false; }

// What a call does once its action is found: the action's arguments are the converted values.
enum class Outcome { kDropped, kWaiting, kRun };

Outcome StartAction(Game* game, const String& tag) {
    GamePlayer* player = game->GetCurrentPlayer();
    HUDTree* tree = player ? player->GetHUDTree() : nullptr;
    if (!tree) return Outcome::kDropped;
    if (!FindAction(tree, tag)) {
        Log::ErrorF(0, "No Action found named %s", tag.GetBuffer());
        return Outcome::kDropped;
    }
    return Outcome::kRun;
}

}  // namespace

void GameManager::ConvertCallArgument(const String& text, bool quoted, AIVariable& out) {
    const uint32_t length = text.GetLength();
    if (quoted && length > 0 && text[0] == '"') {
        out.SetStringValue(length >= 2 ? text.Mid(1, length - 2) : String(""));
        return;
    }
    bool boolean = false;
    float number = 0.0f;
    if (text.ToBoolean(&boolean)) out.SetBooleanValue(boolean);
    else if (text.ToFloat(&number)) out.SetNumberValue(number);
    else out.SetStringValue(text.IsEmpty() ? String("") : text);
}

bool GameManager::RunHUDCalls() {
    if (!m_game) return false;
    while (!m_hudCalls.IsEmpty()) {
        const HUDCall& call = m_hudCalls[0];
        String text;
        if (!call.action.IsEmpty()) {
            const Outcome outcome = StartAction(m_game, call.action);
            if (outcome == Outcome::kWaiting) return true;
            if (outcome == Outcome::kRun) {
                text = call.action;
                const int32_t count = call.argumentCount < 4 ? call.argumentCount : 4;
                for (int32_t i = 0; i < count; ++i) {
                    AIVariable value;
                    ConvertCallArgument(call.arguments[i], true, value);
                    text += i == 0 ? " : " : ", ";
                    text += call.arguments[i];
                }
            }
            Log::MessageF(0, "Lua call : %s ", text.GetBuffer());
        }
        m_hudCalls.RemoveAt(0);
    }
    return true;
}

bool GameManager::RunLuaCommands() {
    if (!m_game) return false;
    while (!m_luaCommands.IsEmpty()) {
        LuaCommand& command = m_luaCommands[0];
        if (command.action.IsEmpty()) {
            m_luaCommands.RemoveAt(0);
            continue;
        }
        if (command.argumentCount > 4) {
            Log::Error(0, "too much LUA arguments (max = 4)");
            m_luaCommands.RemoveAt(0);
            continue;
        }
        String text;
        const Outcome outcome = StartAction(m_game, command.action);
        if (outcome == Outcome::kWaiting) return true;
        if (outcome == Outcome::kRun) {
            text = command.action;
            if (command.argumentCount >= 1) {
                text += "(";
                for (int32_t i = 0; i < command.argumentCount; ++i) {
                    AIVariable value;
                    const uint32_t comma = command.arguments.Find(",");
                    if (comma == String::kNotFound) {
                        ConvertCallArgument(command.arguments, false, value);
                        text += command.arguments;
                        break;
                    }
                    const String token = command.arguments.Left(comma);
                    text += token;
                    ConvertCallArgument(token, false, value);
                    command.arguments = command.arguments.Mid(comma + 1, String::kNotFound);
                    text += ", ";
                }
                text += ")";
            }
        }
        Log::MessageF(0, "Lua call : %s ", text.GetBuffer());
        m_luaCommands.RemoveAt(0);
    }
    return true;
}

}  // namespace ClientCore
