/*
 * Lets scripts read and change the light block of an object. A call starts from the handle at
 * argument 1, which ReadLight turns into a pointer to that block or null. The getters then push a
 * fallback for null and the setters do nothing, so a bad handle raises no error here. Writes go
 * straight into the object's own attributes, with no copy kept in between.
 */
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Light.h"

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include <lua5.1/lua.h>

namespace EngineCore {

namespace {

// The light block of the object handle at argument 1; null for a bad handle and an object without one.
ObjectLightAttributes* ReadLight(lua_State* L) {
    // The type test must come before the cast: GetAttributes gives an untyped block that is a
    // light block only for an object of the light kind.
    const Object* object = static_cast<const Object*>(ScriptPackage::ReadHandle(L, 1, Handle::kObject));
    return object && object->IsKindOf(Object::kTypeLight)
               ? static_cast<ObjectLightAttributes*>(object->GetAttributes(Object::kTypeLight))
               : nullptr;
}

int GetType(lua_State* L) {
    const ObjectLightAttributes* light = ReadLight(L);
    if (light) lua_pushnumber(L, light->kind);
    else lua_pushnil(L);
    return 1;
}

template <uint32_t flag>
int HasFlag(lua_State* L) {
    const ObjectLightAttributes* light = ReadLight(L);
    // A script gets false both for a clear flag and for an object without a light; getType, which
    // gives nil for the latter, tells them apart.
    lua_pushboolean(L, light && (light->flags & flag));
    return 1;
}

int SetActive(lua_State* L) {
    if (ObjectLightAttributes* light = ReadLight(L)) {
        // Only the active bit changes, so the dynamic flag and other bits in the same word
        // survive.
        if (ScriptArguments::ReadBoolean(L, 2)) light->flags |= ObjectLightAttributes::kFlagActive;
        else light->flags &= ~static_cast<uint32_t>(ObjectLightAttributes::kFlagActive);
    }
    return 0;
}

// Channels above 1 wrap (1.2 gives 50).
int SetColor(lua_State* L) {
    if (ObjectLightAttributes* light = ReadLight(L)) light->colour = ScriptArguments::ReadWrappedColour(L, 2);
    return 0;
}

int GetColor(lua_State* L) {
    const ObjectLightAttributes* light = ReadLight(L);
    // Without a light the packed value 0 is used, so the script still receives three results.
    ScriptArguments::PushColour(L, light ? light->colour.Value : 0u);
    return 3;
}

const ScriptAPIPackage::Constant s_constants[] = {
    SCRIPT_NUMBER_CONSTANT("kTypePoint", 1),
    SCRIPT_NUMBER_CONSTANT("kTypeDirectional", 2),
    {nullptr, 0, 0, nullptr},
};

const ScriptAPIPackage::Function s_functions[] = {
    SCRIPT_ENTRY("getType", GetType, "kType", "hObject"),
    SCRIPT_ENTRY("isDynamic", HasFlag<ObjectLightAttributes::kFlagDynamic>, "bYes", "hObject"),
    SCRIPT_ENTRY("isActive", HasFlag<ObjectLightAttributes::kFlagActive>, "bYes", "hObject"),
    SCRIPT_ENTRY("setActive", SetActive, "", "hObject, bActive"),
    SCRIPT_ENTRY("setColor", SetColor, "", "hObject, nRed, nGreen, nBlue"),
    SCRIPT_ENTRY("getColor", GetColor, "r, g, b", "hObject"),
    {nullptr, nullptr, nullptr, nullptr, nullptr, 0},
};

}  // namespace

// The counts 6 and 2 leave out the closing null rows and must change together with the tables.
AIScriptAPI_Light::AIScriptAPI_Light() : ScriptPackage("light", s_functions, 6, s_constants, 2) {}

AIScriptAPI_Light& AIScriptAPI_Light::GetInstance() {
    static AIScriptAPI_Light instance;
    return instance;
}

}  // namespace EngineCore
