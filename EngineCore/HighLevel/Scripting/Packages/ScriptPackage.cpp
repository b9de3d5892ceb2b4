/*
 * Serves the entry lookups of the script packages from their tables and carries values between Lua
 * and the engine in both directions. The handle work starts from the current game, asked of the
 * kernel on each call: its host makes and resolves the handles, and without a host they read as
 * null and push as nil. A text made for one call goes through a holder before Lua copies it, so
 * that an error raised by Lua cannot strand it. Texts and resource names that the heap refuses are
 * logged here, and the caller learns of them by a false or null result.
 */
#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <lua5.1/lua.h>

#include <cstring>

namespace EngineCore {

namespace {

// Static, so that the pointer handed out for an index out of range stays valid and can be read
// without a null test.
const ScriptAPIPackage::Function kNoFunction = {nullptr, nullptr, nullptr, nullptr, nullptr, 0};
const ScriptAPIPackage::Constant kNoConstant = {nullptr, 0, 0, nullptr};

constexpr int kScripting = 5;

}  // namespace

// A null table gets the count 0 whatever the caller passed, so the index tests below never let it
// be read.
ScriptPackage::ScriptPackage(const char* name, const Function* functions, uint32_t functionCount,
                             const Constant* constants, uint32_t constantCount)
    : m_name(name),
      m_functions(functions),
      m_constants(constants),
      m_functionCount(functions ? functionCount : 0),
      m_constantCount(constants ? constantCount : 0) {}

// With a count of 33, index 32 gives the last entry and 33 the empty one; a closing all-zero entry
// in the table is not counted.
const ScriptAPIPackage::Function* ScriptPackage::GetFunctionAt(uint32_t index) const {
    return index < m_functionCount ? &m_functions[index] : &kNoFunction;
}

const ScriptAPIPackage::Constant* ScriptPackage::GetConstantAt(uint32_t index) const {
    return index < m_constantCount ? &m_constants[index] : &kNoConstant;
}

Game* ScriptPackage::GetGame() { return Kernel::GetInstance()->GetCurrentGame(); }

MessageManager* ScriptPackage::GetMessageManager() {
    Game* game = GetGame();
    return game ? game->GetMessageManager() : nullptr;
}

AIScriptHost* ScriptPackage::GetHost() {
    Game* game = GetGame();
    return game ? game->GetScriptHost() : nullptr;
}

void* ScriptPackage::ReadHandle(lua_State* L, int index, uint32_t kind) {
    AIScriptHost* host = GetHost();
    return host ? ScriptArguments::ReadHandle(*host, L, index, kind) : nullptr;
}

void ScriptPackage::PushNewHandle(lua_State* L, uint32_t kind, void* object) {
    // Only kObject promises that the pointer is an Object; the cast would be wrong for any other
    // kind.
    if (kind == Handle::kObject && object && static_cast<const Object*>(object)->IsGone()) object = nullptr;
    AIScriptHost* host = object ? GetHost() : nullptr;
    const uint32_t number = host ? host->CreateHandle(kind, object) : AIScriptHost::kInvalidHandle;
    if (number == AIScriptHost::kInvalidHandle) lua_pushnil(L);
    else ScriptArguments::PushHandle(L, number);
}

void ScriptPackage::PushString(lua_State* L, const String& text) {
    lua_pushlstring(L, text.GetBuffer(), text.GetLength());
}

namespace {

// The holder of a text being pushed when no game's host runs (the close of a state): freed at the next push.
String s_heldWithoutHost;

// Must choose by the same test as HoldForPush, or PushHeld would look for the text where it was
// not put.
String& Holder() {
    AIScriptHost* host = ScriptPackage::GetHost();
    return host ? host->GetHandedText() : s_heldWithoutHost;
}

}  // namespace

void ScriptPackage::HoldForPush(String& text) {
    if (AIScriptHost* host = GetHost()) {
        host->HoldHandedText(text);
        return;
    }
    // Frees what an interrupted push left behind; the swap then hands the caller the empty text,
    // so its String owns nothing when Lua is entered.
    s_heldWithoutHost.Empty();
    s_heldWithoutHost.Swap(text);
}

void ScriptPackage::PushHeld(lua_State* L) {
    String& held = Holder();
    PushString(L, held);
    // Skipped when Lua raises its memory error in the push: the text then stays with the holder,
    // which still owns it.
    held.Empty();
}

void ScriptPackage::PushValue(lua_State* L, const AIVariable& value) {
    switch (value.GetType()) {
    case AIVariable::kTypeNumber: lua_pushnumber(L, value.GetNumberValue()); break;
    // The variable owns this text, so it needs no holder while Lua copies it.
    case AIVariable::kTypeString:
        lua_pushlstring(L, value.GetStringValue().GetBuffer(), value.GetStringValue().GetLength());
        break;
    case AIVariable::kTypeBoolean: lua_pushboolean(L, value.GetBooleanValue()); break;
    case AIVariable::kTypeObject: PushNewHandle(L, Handle::kObject, value.GetObjectValue()); break;
    default: lua_pushnil(L); break;
    }
}

bool ScriptPackage::StoreValue(lua_State* L, int index, AIVariable& value, const char* function) {
    // Goes by the actual type, not by what Lua could convert: the string "12" is stored as a
    // string.
    switch (lua_type(L, index)) {
    case LUA_TBOOLEAN:
        value.SetBooleanValue(lua_toboolean(L, index) != 0);
        break;
    case LUA_TNUMBER:
        value.SetNumberValue(ScriptArguments::ReadFloat(L, index));
        break;
    case LUA_TSTRING: {
        const ConstString text(lua_tostring(L, index));
        if (value.SetStringValue(text)) break;
        TellTextNotKept(function, text.GetLength());
        return false;
    }
    case LUA_TLIGHTUSERDATA:
        // A handle that does not resolve still returns true; false is kept for a string that could
        // not be copied.
        if (const Object* object = static_cast<const Object*>(ReadHandle(L, index, Handle::kObject)))
            value.SetObjectValue(object);
        break;
    default: value.SetObjectIDs(0, 0); break;
    }
    return true;
}

bool ScriptPackage::KeepText(String& target, const char* text, const char* function) {
    const size_t length = text ? std::strlen(text) : 0;
    // The length is tested before it is narrowed: 0x100000005 bytes would otherwise become 5 and
    // pass as a complete copy.
    if (length < 0xFFFFFFF0u && target.TryAssign(text, static_cast<uint32_t>(length))) return true;
    TellTextNotKept(function, length);
    return false;
}

void ScriptPackage::TellTextNotKept(const char* function, size_t length) {
    Log::NumberedErrorF(kScripting, "%u more texts could not be kept, not shown",
                        "%s : not enough memory to keep a text of %zu bytes", function, length);
}

bool ScriptPackage::MakeResourceName(const char* name, bool qualified, String& out) {
    // Building the String returns no failure, so the watch must stand before it and be asked after
    // it. On false, out may hold a shortened name.
    const Memory::RefusalWatch watch;
    out = qualified ? QualifiedResourceName(name) : String(name);
    if (!watch.Refused()) return true;
    Log::ErrorF(kScripting, "not enough memory to name the resource '%.64s'", name ? name : "");
    return false;
}

Resource* ScriptPackage::GetNamedResource(uint32_t type, const char* name, bool qualified) {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    String resourceName;
    // The null test comes first, so no null name reaches the building of the name. A null name or
    // an absent factory gives null without a log line here.
    if (!name || !factory || !MakeResourceName(name, qualified, resourceName)) return nullptr;
    return factory->GetResource(type, resourceName);
}

// With the model folders "a" and "b", the name "c" gives "a/b/c"; with no handler's model current
// it stays "c".
String ScriptPackage::QualifiedResourceName(const char* name) {
    String qualified;
    const AIModelInstance* current = AIModelInstance::GetCurrent();
    if (const AIModel* model = current ? current->GetModel() : nullptr) {
        const Array<String>& path = model->GetPath();
        for (uint32_t i = 0; i < path.GetCount(); ++i) {
            qualified += path[i];
            qualified += '/';
        }
    }
    qualified += name;
    return qualified;
}

void ScriptPackage::PushEventArguments(lua_State* L, int first, MessageManager& messages, EventArgumentRule rule,
                                       const char* prefix) {
    void (*complainF)(int, const char*, ...) = rule == kUserArguments ? Log::ErrorF : Log::WarningF;
    // The prefix and text are passed as arguments, so a percent sign in them is not read as a
    // format.
    auto complain = [&](int category, const char* text) { complainF(category, "%s%s", prefix, text); };
    const int top = lua_gettop(L);
    for (int i = first; i <= top; ++i) {
        switch (lua_type(L, i)) {
        case LUA_TNIL: messages.PushObjectArgument(nullptr); break;
        case LUA_TBOOLEAN: messages.PushBooleanArgument(lua_toboolean(L, i) != 0); break;
        case LUA_TLIGHTUSERDATA:
            if (Object* object = static_cast<Object*>(ReadHandle(L, i, Handle::kObject))) {
                messages.PushObjectArgument(object);
            } else {
                complain(kScripting, "Unsupported handle argument type : only use object handles");
                // The null keeps later arguments in place: for 1, a bad handle, 2, this rule
                // appends three arguments, while the others append two and the 2 moves up to
                // second.
                if (rule == kAIArguments) messages.PushObjectArgument(nullptr);
            }
            break;
        case LUA_TNUMBER: messages.PushNumberArgument(ScriptArguments::ReadFloat(L, i)); break;
        case LUA_TSTRING: messages.PushStringArgument(lua_tostring(L, i)); break;
        // Tables, functions and the like append nothing under any rule, so the arguments after
        // them move up by one.
        default: complain(kScripting, "Unsupported argument : please contact support (because it should be)"); break;
        }
    }
}

}  // namespace EngineCore
