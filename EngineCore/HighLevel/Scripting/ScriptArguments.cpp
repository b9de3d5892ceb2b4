/*
 * Converts between Lua stack values and the engine's handles, numbers, texts, vectors and colours.
 * A handle travels as a light userdata whose pointer value is its number, which ReadHandle looks
 * up in the host. Vectors and colours take three neighbouring stack slots, each read through
 * ReadFloat. The numeric readers test the range before they cast, because C++ leaves an
 * out-of-range conversion from floating point undefined.
 */
#include "EngineCore/HighLevel/Scripting/ScriptArguments.h"

#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/Handle.h"

#include <lua5.1/lua.h>

#include <cfloat>
#include <cstdint>
#include <cmath>
#include <limits>

namespace EngineCore {
namespace ScriptArguments {

uint32_t ReadHandleNumber(lua_State* L, int index) {
    if (lua_type(L, index) != LUA_TLIGHTUSERDATA) return 0;
    const uintptr_t value = reinterpret_cast<uintptr_t>(lua_touserdata(L, index));
    // Plain truncation could name a different entry: 0x100000005 would become handle 5. Such a
    // value becomes 0 instead.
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
    // NaN fails both comparisons above and stays NaN here; WrappedChannel and Clamp turn it into 0
    // themselves.
    return static_cast<float>(value);
}

uint32_t ReadU32(lua_State* L, int index) {
    const double value = lua_tonumber(L, index);
    if (!(value > 0.0)) return 0;  // negatives and NaN
    // The cast below is reached only with values that fit: 3.9 gives 3, while 5000000000 stops
    // here.
    if (value >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<uint32_t>(value);
}

int32_t ReadI32(lua_State* L, int index) {
    const double value = lua_tonumber(L, index);
    // NaN would fail both range tests below and reach the cast, so it is caught first.
    if (value != value) return 0;  // NaN
    if (value <= -2147483648.0) return INT32_MIN;
    if (value >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(value);
}

const char* ReadString(lua_State* L, int index, uint32_t* length) {
    size_t size = 0;
    // lua_isstring also accepts numbers, and lua_tolstring then replaces the number in its stack
    // slot by its text. Do not use this on a key during a lua_next traversal.
    const char* text = lua_isstring(L, index) ? lua_tolstring(L, index, &size) : nullptr;
    if (length) *length = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
    return text;
}

bool ReadBoolean(lua_State* L, int index) { return lua_toboolean(L, index) != 0; }

void PushHandle(lua_State* L, uint32_t number) {
    lua_pushlightuserdata(L, reinterpret_cast<void*>(static_cast<uintptr_t>(number)));
}

Vector3 ReadVector3(lua_State* L, int index) {
    return Vector3(ReadFloat(L, index), ReadFloat(L, index + 1), ReadFloat(L, index + 2));
}

void PushVector3(lua_State* L, const Vector3& v) {
    lua_pushnumber(L, v.x);
    lua_pushnumber(L, v.y);
    lua_pushnumber(L, v.z);
}

namespace {

// The float channel times 255 as an unsigned integer, reduced to its low 8 bits.
uint32_t WrappedChannel(float value) {
    const float scaled = value * 255.0f;
    if (!(scaled > 0.0f)) return 0;
    // As a float this limit rounds to 4294967296, so every smaller value fits the cast below.
    // Larger ones, infinity included, give a full channel instead of wrapping.
    if (scaled >= 4294967295.0f) return 0xFFu;
    // A channel of 2.0 scales to 510, whose low 8 bits are 254.
    return static_cast<uint32_t>(scaled) & 0xFFu;
}

}  // namespace

uint32_t ReadWrappedColour(lua_State* L, int index) {
    // Red 1, green 0.5 and blue 0 become 255, 127 and 0, packed as 0xFF7F00FF; alpha is always
    // full.
    return WrappedChannel(ReadFloat(L, index)) << 24 | WrappedChannel(ReadFloat(L, index + 1)) << 16 |
           WrappedChannel(ReadFloat(L, index + 2)) << 8 | 0xFFu;
}

void PushColour(lua_State* L, uint32_t colour) {
    constexpr float kByteToUnit = 0.003921569f;
    // The lowest byte, alpha, is not pushed: 0xFF7F00FF gives about 1, 0.498 and 0.
    lua_pushnumber(L, static_cast<float>((colour >> 24) & 0xFFu) * kByteToUnit);
    lua_pushnumber(L, static_cast<float>((colour >> 16) & 0xFFu) * kByteToUnit);
    lua_pushnumber(L, static_cast<float>((colour >> 8) & 0xFFu) * kByteToUnit);
}

float Clamp(float value, float max) {
    // Written as a negated test so that NaN, which fails every comparison, also ends as 0.
    if (!(value > 0.0f)) return 0.0f;
    return value >= max ? max : value;
}

}  // namespace ScriptArguments
}  // namespace EngineCore
