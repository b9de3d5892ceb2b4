#pragma once
// Loads Lua 5.0 byte code on Lua 5.1: the chunk is read and checked (LUA50Chunk), and each of its functions
// becomes the equivalent Lua 5.1 function, written as a Lua 5.1 binary chunk in the running Lua's own layout.
// Only that chunk, made here from checked prototypes, is ever handed to lua_load; any other binary, Lua 5.1
// byte code included, is refused.
//
// Instructions whose meaning changed are rewritten: numeric loops get 5.1's FORPREP (with a type guard
// before the FORLOOP when the counter, limit or step may stop being numbers), generic loops call their
// iterator explicitly, 5.0's TEST becomes TEST or TESTSET, list stores are re-batched (a store of an open
// call's results past item 1 goes through a small helper function), constants reached through operands are
// moved below 5.1's limit of 256, and vararg functions get 5.1's 5.0-compatible `arg` table.

#include <cstdint>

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
};

}  // namespace EngineCore
