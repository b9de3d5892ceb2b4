#pragma once
// Lua 5.0's conversions of a number argument to a C integer, as its libraries make them on a PC (x86-64):
// a plain C cast (`luaL_checkint` is `(int)luaL_checknumber`), where Lua 5.1's go through a 64-bit integer
// and wrap modulo 2^32. So `string.rep(s, 1e10)` is "" there, not 1,410,065,408 copies. The handset (ARM)
// saturates instead; the game's state follows the PC, as the Lua 5.0 that the differential test runs does.

#include <cstdint>

struct lua_State;

namespace EngineCore {
namespace LUA50Integers {

/// (int)value on a PC: truncated toward zero; a value whose truncation an int cannot hold, an infinity or
/// NaN gives INT_MIN (-2147483648), a negative count.
int32_t ToInt(double value);
/// (unsigned int)value on a PC, which converts through a 64-bit integer: the truncation modulo 2^32; 0
/// past the 64-bit range and for NaN.
uint32_t ToUnsigned(double value);

/// Replaces the argument at index, when it is a number or a numeric string, by ToInt (ToUnsigned) of it,
/// so that a Lua 5.1 library function reading it through a 64-bit integer sees the integer Lua 5.0 saw.
/// Anything else (an absent argument too) stays as it is, for that function to refuse.
void ConvertToInt(lua_State* L, int index);
void ConvertToUnsigned(lua_State* L, int index);

}  // namespace LUA50Integers
}  // namespace EngineCore
