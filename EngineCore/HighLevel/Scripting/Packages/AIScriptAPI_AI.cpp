#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_AI.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIRunningStack.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/HighLevel/XML/XMLDoc.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <lua5.1/lua.h>

#include <cstring>

namespace EngineCore {

namespace {

// Message kinds: events and state changes to an object or to a user.
constexpr uint8_t kObjectEvent = 1;
constexpr uint8_t kObjectStateChange = 2;
constexpr uint8_t kUserEvent = 17;
constexpr uint8_t kUserStateChange = 18;

// Pushes nil and text and raises text as the Lua error. Callers keep no local with a destructor alive.
int RaiseError(lua_State* L, const char* text) {
    lua_pushnil(L);
    lua_pushstring(L, text);
    return lua_error(L);
}

// The variable named by argument 1 in the running instance, or null when the model has none of that name.
AIVariable* FindVariable(AIModelInstance& instance, lua_State* L) {
    const char* name = ScriptArguments::ReadString(L, 1);
    uint32_t index = 0;
    const ConstString key(name && name[0] ? name : nullptr);
    if (!instance.GetModel() || !instance.GetModel()->FindVariable(key, index)) return nullptr;
    return index < instance.GetVariables().GetCount() ? &instance.GetVariables()[index] : nullptr;
}

// A table, hashtable or document that could not be copied whole into a variable, which keeps what it held.
void TellValueNotCopied() { Log::Error(5, "ai.set : not enough memory to copy the value"); }

// Copies source into target whole, or leaves target as it was (false): built aside, then exchanged.
bool CopyWhole(AIVariableHashTable& target, const AIVariableHashTable& source) {
    const Memory::RefusalWatch watch;
    AIVariableHashTable copy;
    if (!copy.Copy(source) || watch.Refused()) return false;
    target.Swap(copy);
    return true;
}

// Writes argument 2 into variable when its Lua type matches the variable's type; pushes the value.
void WriteAndPush(lua_State* L, AIVariable& variable, bool write) {
    const int type = lua_type(L, 2);
    switch (variable.GetType()) {
    case AIVariable::kTypeNumber:
        if (write && lua_isnumber(L, 2)) variable.SetNumberValue(ScriptArguments::ReadFloat(L, 2));
        lua_pushnumber(L, variable.GetNumberValue());
        return;
    case AIVariable::kTypeString:
        if (write && lua_isstring(L, 2)) {
            const char* text = ScriptArguments::ReadString(L, 2);
            if (!variable.SetStringValue(ConstString(text))) ScriptPackage::TellTextNotKept("ai.set", std::strlen(text));
        }
        ScriptPackage::PushString(L, variable.GetStringValue());
        return;
    case AIVariable::kTypeBoolean:
        if (write && type == LUA_TBOOLEAN) variable.SetBooleanValue(lua_toboolean(L, 2) != 0);
        lua_pushboolean(L, variable.GetBooleanValue());
        return;
    case AIVariable::kTypeTable:
        if (write && type == LUA_TLIGHTUSERDATA) {
            const auto* source = static_cast<const AIVariableArray*>(ScriptPackage::ReadHandle(L, 2, Handle::kAITable));
            if (source && !variable.SetTableValue(source)) TellValueNotCopied();
        }
        ScriptPackage::PushNewHandle(L, Handle::kAITable, variable.GetTableValue());
        return;
    case AIVariable::kTypeObject:
        if (write && type == LUA_TLIGHTUSERDATA) {
            if (const Object* object = static_cast<const Object*>(ScriptPackage::ReadHandle(L, 2, Handle::kObject)))
                variable.SetObjectValue(object);
        } else if (write && type == LUA_TNIL) {
            variable.SetObjectIDs(0, 0);
        }
        ScriptPackage::PushNewHandle(L, Handle::kObject, variable.GetObjectValue());
        return;
    case AIVariable::kTypeHashTable:
        if (write && type == LUA_TLIGHTUSERDATA && variable.GetHashTableValue()) {
            const auto* source =
                static_cast<const AIVariableHashTable*>(ScriptPackage::ReadHandle(L, 2, Handle::kAIHashTable));
            if (source && !CopyWhole(*variable.GetHashTableValue(), *source)) TellValueNotCopied();
        }
        ScriptPackage::PushNewHandle(L, Handle::kAIHashTable, variable.GetHashTableValue());
        return;
    case AIVariable::kTypeXML:
        if (write && type == LUA_TLIGHTUSERDATA && variable.GetXMLValue()) {
            const auto* source = static_cast<const XMLDoc*>(ScriptPackage::ReadHandle(L, 2, Handle::kXMLDocument));
            if (source && !variable.GetXMLValue()->Copy(source)) TellValueNotCopied();
        }
        ScriptPackage::PushNewHandle(L, Handle::kXMLDocument, variable.GetXMLValue());
        return;
    default: lua_pushnil(L); return;
    }
}

// Reads, and with exactly two arguments of the matching type writes, a variable of the running instance.
int Set(lua_State* L) {
    AIModelInstance* instance = AIRunningStack::GetTop();
    if (!instance) return RaiseError(L, "Invalid ai reference");
    AIVariable* variable = FindVariable(*instance, L);
    if (!variable) return RaiseError(L, "Invalid attribute name");
    WriteAndPush(L, *variable, lua_gettop(L) == 2);
    return 1;
}

int GetLinkedObject(lua_State* L) {
    const AIModelInstance* instance = AIRunningStack::GetTop();
    ScriptPackage::PushNewHandle(L, Handle::kObject, instance ? instance->GetLinkedObject() : nullptr);
    return 1;
}

int GetLinkedUser(lua_State* L) {
    const AIModelInstance* instance = AIRunningStack::GetTop();
    ScriptPackage::PushNewHandle(L, Handle::kUser, instance ? instance->GetLinkedUser() : nullptr);
    return 1;
}

// Sends (delay null) or posts the pending message to the instance's linked object, else its linked user.
void Deliver(MessageManager& messages, const AIModelInstance& instance, uint8_t objectKind, uint8_t userKind,
             const float* delay) {
    const String& model = instance.GetModel()->GetShortName();
    if (Object* object = instance.GetLinkedObject()) {
        if (delay) messages.PostMessage(object, model, objectKind, *delay);
        else messages.SendMessage(object, model, objectKind);
    } else if (GamePlayer* user = instance.GetLinkedUser()) {
        if (delay) messages.PostMessage(user, model, userKind, *delay);
        else messages.SendMessage(user, model, userKind);
    }
}

// The running instance with a model and a target, and the current game's messages; false when either
// is missing.
bool Prepare(AIModelInstance*& instance, MessageManager*& messages) {
    messages = ScriptPackage::GetMessageManager();
    instance = AIRunningStack::GetTop();
    return messages && instance && instance->GetModel() &&
           (instance->GetLinkedObject() || instance->GetLinkedUser());
}

// The message: the name at nameIndex, the extra arguments after it; posted with the delay at argument 1
// when posted.
int Message(lua_State* L, bool posted, bool event) {
    AIModelInstance* instance = nullptr;
    MessageManager* messages = nullptr;
    if (!Prepare(instance, messages)) return 0;
    const int nameIndex = posted ? 2 : 1;
    messages->PushStringArgument(ScriptArguments::ReadString(L, nameIndex));
    if (event) ScriptPackage::PushEventArguments(L, nameIndex + 1, *messages, ScriptPackage::kAIArguments);
    const float delay = posted ? ScriptArguments::ReadFloat(L, 1) : 0.0f;
    Deliver(*messages, *instance, event ? kObjectEvent : kObjectStateChange, event ? kUserEvent : kUserStateChange,
            posted ? &delay : nullptr);
    return 0;
}

int ChangeState(lua_State* L) { return Message(L, false, false); }
int PostStateChange(lua_State* L) { return Message(L, true, false); }
int SendEvent(lua_State* L) { return Message(L, false, true); }
int PostEvent(lua_State* L) { return Message(L, true, true); }

#define AI_ENTRY(name, handler) { name, ScriptPackage::Guarded<handler>, "", "", "", 1 }

const ScriptAPIPackage::Function s_functions[] = {
    AI_ENTRY("set", Set),
    AI_ENTRY("setBaseVariable", Set),
    AI_ENTRY("getLinkedObject", GetLinkedObject),
    AI_ENTRY("getLinkedUser", GetLinkedUser),
    AI_ENTRY("changeState", ChangeState),
    AI_ENTRY("sendStateChange", ChangeState),
    AI_ENTRY("postStateChange", PostStateChange),
    AI_ENTRY("sendEvent", SendEvent),
    AI_ENTRY("postEvent", PostEvent),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

#undef AI_ENTRY

}  // namespace

AIScriptAPI_AI::AIScriptAPI_AI() : ScriptPackage("ai", s_functions, 9, nullptr, 0) {}

AIScriptAPI_AI& AIScriptAPI_AI::GetInstance() {
    static AIScriptAPI_AI instance;
    return instance;
}

}  // namespace EngineCore
