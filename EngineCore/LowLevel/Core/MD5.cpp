/*
 * Computes MD5 digests, either piecewise or in one call that gives hex text. Init must come first,
 * then Update as often as needed, then Final. Update gathers bytes in the context's buffer and
 * passes each full 64-byte block to Transform, which folds it into the four state words; Final
 * feeds its padding and length through the same Update.
 */
#include "EngineCore/LowLevel/Core/MD5.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstring>

namespace EngineCore {

namespace {

// n must be 1 to 31, since shifting a 32-bit value by 32 is undefined; the shifts in kShift run
// from 4 to 23.
inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The sine-derived constants: floor(abs(sin(i + 1)) * 2^32).
constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Shift amounts of the four rounds, four per round.
constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

void MD5::Init(Context& context) {
    context.state[0] = 0x67452301u;
    context.state[1] = 0xefcdab89u;
    context.state[2] = 0x98badcfeu;
    context.state[3] = 0x10325476u;
    context.bitCount[0] = 0;
    context.bitCount[1] = 0;
    std::memset(context.buffer, 0, sizeof(context.buffer));
}

void MD5::Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLittle32(block + 4 * i);

    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        uint32_t f;
        int k;
        switch (round) {
            case 0: f = (b & c) | (~b & d); k = step; break;
            // From here on k visits the sixteen words in another order in each round: steps 16, 17
            // and 18 read words 1, 6 and 11.
            case 1: f = (b & d) | (c & ~d); k = (1 + 5 * step) % 16; break;
            case 2: f = b ^ c ^ d; k = (5 + 3 * step) % 16; break;
            default: f = c ^ (b | ~d); k = (7 * step) % 16; break;
        }
        const uint32_t rotated = RotateLeft(a + f + x[k] + kSine[step], kShift[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = b + rotated;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    std::memset(x, 0, sizeof(x));
}

void MD5::Update(Context& context, const void* bytes, uint32_t count) {
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    // The bytes already waiting in the buffer, taken from the bit count: after 70 bytes, 560 bits,
    // this is 6.
    uint32_t index = (context.bitCount[0] >> 3) & 0x3F;

    const uint32_t bitsLow = count << 3;
    context.bitCount[0] += bitsLow;
    // A sum smaller than what was added has wrapped, so it carries into the high word. The next
    // line adds the three bits that count << 3 drops: 2^29 bytes add 0 to the low word and 1 to
    // the high one.
    if (context.bitCount[0] < bitsLow) ++context.bitCount[1];
    context.bitCount[1] += count >> 29;

    const uint32_t room = 64 - index;
    uint32_t i = 0;
    // With 60 bytes waiting and 100 coming, 4 complete the buffered block, 64 are transformed
    // straight from the input, and the last 32 stay in the buffer for the next call.
    if (count >= room) {
        std::memcpy(context.buffer + index, input, room);
        Transform(context.state, context.buffer);
        for (i = room; i + 63 < count; i += 64) Transform(context.state, input + i);
        index = 0;
    }
    if (count > i) std::memcpy(context.buffer + index, input + i, count - i);
}

void MD5::Final(uint8_t digest[16], Context& context) {
    uint8_t length[8];
    // The length is saved before padding, because the Update calls below advance bitCount too.
    WriteLittle32(length, context.bitCount[0]);
    WriteLittle32(length + 4, context.bitCount[1]);

    // One 0x80 byte, then zeros up to 56 bytes modulo 64, then the bit count.
    static const uint8_t kPadding[64] = {0x80};
    const uint32_t index = (context.bitCount[0] >> 3) & 0x3F;
    // Leaves exactly 8 bytes of the block for the length. An index of 55 takes 1 byte of padding;
    // 56 takes 64, running into a further block, since at least the 0x80 byte must fit.
    const uint32_t padLength = index < 56 ? 56 - index : 120 - index;
    Update(context, kPadding, padLength);
    Update(context, length, 8);

    for (int i = 0; i < 4; ++i) WriteLittle32(digest + 4 * i, context.state[i]);
    std::memset(&context, 0, sizeof(context));
}

void MD5::GetHexDigest(const void* bytes, uint32_t count, char hex[33]) {
    static const char kDigits[] = "0123456789abcdef";
    Context context;
    Init(context);
    // bytes may be null when count is 0; the digest is then that of the padding alone.
    if (count) Update(context, bytes, count);
    uint8_t digest[16];
    Final(digest, context);
    for (int i = 0; i < 16; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    hex[32] = '\0';
}

String MD5::GetHexDigest(const String& text) {
    char hex[33];
    GetHexDigest(text.GetBuffer(), text.GetLength(), hex);
    return String(hex);
}

}  // namespace EngineCore
