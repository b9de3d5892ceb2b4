#pragma once
// The one set of helpers through which every script function reads its arguments and hands out handles.
// None of them raises a Lua error, and none trusts a value's type: a value of the wrong type reads as the
// neutral value. Only ReadString may allocate (a number converts to text in place).

#include <cstdint>

struct lua_State;

namespace EngineCore {

class AIScriptHost;

namespace ScriptArguments {

/// The handle number of argument index: the value of a light userdata; 0 (no handle) for any other
/// value and for a value above 0xFFFFFFFF.
uint32_t ReadHandleNumber(lua_State* L, int index);
/// The object of the handle at argument index in host's current handle table, or null when the number
/// names no entry, or the entry is of another kind than kind (Handle::kAny takes every kind).
void* ReadHandle(const AIScriptHost& host, lua_State* L, int index, uint32_t kind);
/// The number at argument index narrowed to float (beyond the float range: an infinity); 0 for a value
/// that is not a number or a numeric string.
float ReadFloat(lua_State* L, int index);
/// The number at argument index truncated toward zero and saturated to 0 .. 0xFFFFFFFF; NaN gives 0.
uint32_t ReadU32(lua_State* L, int index);
/// The text at argument index (a number converts to text); null for nil, absent and other types.
/// length (when not null) receives the byte count, 0 with a null text.
const char* ReadString(lua_State* L, int index, uint32_t* length = nullptr);
/// Lua truth: nil, false and absent are false, everything else true.
bool ReadBoolean(lua_State* L, int index);

/// Pushes handle number as a light userdata.
void PushHandle(lua_State* L, uint32_t number);

}  // namespace ScriptArguments
}  // namespace EngineCore
