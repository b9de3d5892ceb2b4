#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Group.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// The group block of the object handle at argument 1; null for a bad handle and an object without one.
const ObjectGroupAttributes* ReadGroup(lua_State* L) {
    const Object* object = static_cast<const Object*>(ScriptPackage::ReadHandle(L, 1, Handle::kObject));
    return object && object->IsKindOf(Object::kTypeGroup) ? object->GetGroupAttributes() : nullptr;
}

int GetSubObjectCount(lua_State* L) {
    const ObjectGroupAttributes* group = ReadGroup(L);
    lua_pushnumber(L, group ? group->GetChildCount() : 0);
    return 1;
}

// Every call makes a new handle, even for the same child.
int GetSubObjectAt(lua_State* L) {
    const ObjectGroupAttributes* group = ReadGroup(L);
    const uint32_t index = ScriptArguments::ReadU32(L, 2);
    ScriptPackage::PushNewHandle(L, Handle::kObject,
                                 group && index < group->GetChildCount() ? group->GetChildAt(index) : nullptr);
    return 1;
}

const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getSubObjectCount", GetSubObjectCount, "nCount", "hObject"),
    SCRIPT_ENTRY("getSubObjectAt", GetSubObjectAt, "hObject", "hObject, nIndex"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

AIScriptAPI_Group::AIScriptAPI_Group() : ScriptPackage("group", s_functions, 2, nullptr, 0) {}

AIScriptAPI_Group& AIScriptAPI_Group::GetInstance() {
    static AIScriptAPI_Group instance;
    return instance;
}

}  // namespace EngineCore
