#include "EngineCore/External/LUA/LUA50Integers.h"

#include <lua5.1/lua.h>

namespace EngineCore {
namespace LUA50Integers {

// x86-64's conversions (cvttsd2si) answer their "integer indefinite" value, the lowest integer of the
// width, for what the width cannot hold; the comparisons below are false for NaN too.
int32_t ToInt(double value) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return -2147483647 - 1;
    return static_cast<int32_t>(value);
}

uint32_t ToUnsigned(double value) {
    if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return 0;
    return static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(value)));
}

void ConvertToInt(lua_State* L, int index) {
    if (!lua_isnumber(L, index)) return;
    lua_pushnumber(L, ToInt(lua_tonumber(L, index)));
    lua_replace(L, index);
}

void ConvertToUnsigned(lua_State* L, int index) {
    if (!lua_isnumber(L, index)) return;
    lua_pushnumber(L, ToUnsigned(lua_tonumber(L, index)));
    lua_replace(L, index);
}

}  // namespace LUA50Integers
}  // namespace EngineCore
