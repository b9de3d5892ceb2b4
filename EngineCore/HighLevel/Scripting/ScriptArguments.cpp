#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/Handle.h"

#include <lua5.1/lua.h>

#include <cfloat>
#include <cmath>
#include <limits>

namespace EngineCore {
namespace ScriptArguments {

uint32_t ReadHandleNumber(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA) return 0;
    const uintptr_t value = reinterpret_cast<uintptr_t>(lua_touserdata(L, index));
    return value > 0xFFFFFFFFu ? 0 : static_cast<uint32_t>(value);
}

void* ReadHandle(const AIScriptHost& host, lua_State* L, int index, uint32_t kind) {
    const Handle* handle = host.FindHandle(ReadHandleNumber(L, index));
    if (!handle || (kind != Handle::kAny && handle->type != kind)) return nullptr;
    return handle->object;
}

float ReadFloat(lua_State* L, int index) {
    const double value = lua_tonumber(L, index);
    // A double outside the float range has no float to convert to: it reads as an infinity.
    if (value > FLT_MAX) return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX) return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

uint32_t ReadU32(lua_State* L, int index) {
    const double value = lua_tonumber(L, index);
    if (!(value > 0.0)) return 0;  // negatives and NaN
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

const char* ReadString(lua_State* L, int index, uint32_t* length) {
    size_t size = 0;
    const char* text = lua_isstring(L, index) ? lua_tolstring(L, index, &size) : nullptr;
    if (length) *length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    return text;
}

bool ReadBoolean(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

void PushHandle(lua_State* L, uint32_t number) {
    lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(number)));
}

}  // namespace ScriptArguments
}  // namespace EngineCore
