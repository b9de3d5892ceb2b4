#pragma once
// MD5 message digest as RFC 1321 gives it. The script function "md5" hands out the lower-case hex form.

#include <cstdint>

namespace EngineCore {

class String;

class MD5 {
public:
    /// The running state of one digest: four state words, the message length in bits (low word first)
    /// and the block being filled.
    struct Context {
        uint32_t state[4];
        uint32_t bitCount[2];
        uint8_t buffer[64];
    };

    /// Starts a digest with the RFC's initial state.
    static void Init(Context& context);
    /// Feeds count bytes into the digest.
    static void Update(Context& context, const void* bytes, uint32_t count);
    /// Pads, writes the 16-byte digest and zeroes the context.
    static void Final(uint8_t digest[16], Context& context);
    /// The block transform: mixes one 64-byte block into the four state words.
    static void Transform(uint32_t state[4], const uint8_t block[64]);
    /// The digest of count bytes as 32 lower-case hex digits and a NUL.
    static void GetHexDigest(const void* bytes, uint32_t count, char hex[33]);
    /// The digest of the text's characters as 32 lower-case hex digits (an empty String digests the empty
    /// message).
    static String GetHexDigest(const String& text);
};

}  // namespace EngineCore
