#pragma once
// The one set of helpers through which every script function reads its arguments and hands out handles.
// None of them raises a Lua error of its own, and none trusts a value's type: a value of the wrong type reads
// as the neutral value. Only ReadString may allocate (a number converts to text in place): it may raise Lua's
// memory error then, so a script function reads its texts before it makes anything of its own that a Lua error
// would leave behind (a String, a Buffer). No script's finalizer runs inside a script function (see
// AIBaseLibrary), so what a function has read of the engine stays as it was while it runs.

#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

struct lua_State;

namespace EngineCore {

class AIScriptHost;

namespace ScriptArguments {

/// The handle number of argument index: the value of a light userdata; 0 (no handle) for any other
/// value and for a value above 0xFFFFFFFF.
uint32_t ReadHandleNumber(lua_State* L, int index);
/// The object of the handle at argument index in host's current handle table, or null when the number
/// names no entry, the entry's object has been destroyed, or the entry is of another kind than kind
/// (Handle::kAny takes every kind).
void* ReadHandle(const AIScriptHost& host, lua_State* L, int index, uint32_t kind);
/// The number at argument index narrowed to float (beyond the float range: an infinity); 0 for a value
/// that is not a number or a numeric string.
float ReadFloat(lua_State* L, int index);
/// The number at argument index truncated toward zero and saturated to 0 .. 0xFFFFFFFF; NaN gives 0.
uint32_t ReadU32(lua_State* L, int index);
/// The number at argument index truncated toward zero and saturated to the signed 32-bit range; NaN gives 0.
int32_t ReadI32(lua_State* L, int index);
/// The text at argument index (a number converts to text, which may raise Lua's memory error); null for nil,
/// absent and other types. length (when not null) receives the byte count, 0 with a null text.
const char* ReadString(lua_State* L, int index, uint32_t* length = nullptr);
/// Lua truth: nil, false and absent are false, everything else true.
bool ReadBoolean(lua_State* L, int index);

/// Pushes handle number as a light userdata.
void PushHandle(lua_State* L, uint32_t number);

/// The three numbers at index, index + 1 and index + 2 as ReadFloat reads them.
Vector3 ReadVector3(lua_State* L, int index);
/// Pushes x, y and z (three results).
void PushVector3(lua_State* L, const Vector3& v);
/// A script colour (red, green, blue from 0 to 1 at index .. index + 2) as the packed 0xRRGGBBFF: each
/// channel times 255, truncated toward zero (negatives and NaN give 0) and cut to its low 8 bits, so
/// values above 1 wrap (1.5 gives 126).
uint32_t ReadWrappedColour(lua_State* L, int index);
/// Pushes the red, green and blue bytes of a packed 0xRRGGBBAA colour divided by 255 (three results).
void PushColour(lua_State* L, uint32_t colour);
/// value clamped to 0 .. max: above 0 and below max unchanged, max or more gives max, anything else
/// (0, negative, NaN) 0.
float Clamp(float value, float max);

}  // namespace ScriptArguments
}  // namespace EngineCore
