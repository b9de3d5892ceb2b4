#pragma once
// Loads Lua 5.0 byte code on Lua 5.1: the chunk is read and checked (LUA50Chunk), and each of its functions
// becomes the equivalent Lua 5.1 function, written as a Lua 5.1 binary chunk in the running Lua's own layout.
// Only that chunk, made here from checked prototypes, is ever handed to lua_load; any other binary, Lua 5.1
// byte code included, is refused.
//
// Instructions whose meaning changed are rewritten: numeric loops get 5.1's FORPREP (with a type guard
// before the FORLOOP when the counter, limit or step may stop being numbers), generic loops call their
// iterator explicitly (a table in the iterator's place is prepared by a C function of ours that the
// functions reach through a hidden upvalue, as 5.0's virtual machine did it itself), 5.0's TEST becomes TEST
// or TESTSET, list stores are re-batched (a store of an open call's results past item 1 goes through a small
// helper function), constants reached through operands are moved below 5.1's limit of 256 (the others are
// loaded into a register that is free at that instruction), and vararg functions get 5.1's 5.0-compatible
// `arg` table. A translation needs no more registers than the 5.0 function had, except where no register
// is free for such a constant.

#include <cstddef>
#include <cstdint>

struct lua_State;

namespace EngineCore {

class Buffer;
class String;

class LUA50Translator {
public:
    /// Whether size bytes at bytes start as byte code does (Lua decides by the first byte alone).
    static bool IsBinaryChunk(const void* bytes, uint32_t size) {
        return size > 0 && static_cast<const uint8_t*>(bytes)[0] == 0x1B;
    }
    /// Translates the Lua 5.0 chunk in size bytes at bytes into out (replaced). False, with out empty and a
    /// one-line reason, when they are not Lua 5.0 byte code, fail a check, or cannot be expressed in 5.1.
    static bool Translate(const uint8_t* bytes, uint32_t size, Buffer& out, String& reason);
    /// Loads a translation that Translate made, as luaL_loadbuffer does (lua_load's status; the function or
    /// the message on top of L's stack), and gives the function the loop preparation that its generic loops
    /// reach. Allocates: call it in a protected call.
    static int Load(lua_State* L, const void* translation, size_t size, const char* chunkName);
    /// How many upvalues the Lua function at index has as Lua 5.0 sees it: the loop preparation that a
    /// translated function may carry after its own is not one of them.
    static int CountUpvalues(lua_State* L, int index);
};

}  // namespace EngineCore
