#include "EngineCore/LowLevel/Core/CRC32.h"

#include <zlib.h>

#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define PLAYER_CRC32_FOLDING 1
#endif

namespace EngineCore {

namespace {

#if PLAYER_CRC32_FOLDING

// The register after count bytes (a multiple of 16, at least 64) starting from reg, with the register
// kept uncomplemented: four lanes fold 64 bytes at a time by carry-less multiplication, fold into one
// lane, then a Barrett reduction gives the 32 bits. The constants are powers of x modulo the bit-reflected
// polynomial (x^(4*128+32), x^(4*128-32), x^(128+32), x^(128-32), x^64 mod P) and P with its Barrett
// quotient.
__attribute__((target("pclmul,sse4.1"))) uint32_t FoldBlocks(const uint8_t* bytes, size_t count, uint32_t reg) {
    alignas(16) static const uint64_t kFold4[2] = {0x0154442bd4ull, 0x01c6e41596ull};
    alignas(16) static const uint64_t kFold1[2] = {0x01751997d0ull, 0x00ccaa009eull};
    alignas(16) static const uint64_t kFold64[2] = {0x0163cd6124ull, 0};
    alignas(16) static const uint64_t kBarrett[2] = {0x01db710641ull, 0x01f7011641ull};

    __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 0x00));
    __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 0x10));
    __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 0x20));
    __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 0x30));
    x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(reg)));
    __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
    bytes += 64;
    count -= 64;

    while (count >= 64) {
        const __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
        const __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
        const __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
        const __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
        x1 = _mm_clmulepi64_si128(x1, k, 0x11);
        x2 = _mm_clmulepi64_si128(x2, k, 0x11);
        x3 = _mm_clmulepi64_si128(x3, k, 0x11);
        x4 = _mm_clmulepi64_si128(x4, k, 0x11);
        x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 0x00)));
        x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 0x10)));
        x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 0x20)));
        x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + 0x30)));
        bytes += 64;
        count -= 64;
    }

    // Four lanes into one, then the remaining 16-byte blocks.
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
    const __m128i lanes[3] = {x2, x3, x4};
    for (const __m128i& next : lanes) {
        const __m128i low = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11), next), low);
    }
    for (; count >= 16; bytes += 16, count -= 16) {
        const __m128i low = _mm_clmulepi64_si128(x1, k, 0x00);
        x1 = _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x1, k, 0x11),
                                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes))),
                           low);
    }

    // 128 bits to 64, then to 32 by Barrett reduction.
    const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
    __m128i x = _mm_clmulepi64_si128(x1, k, 0x10);
    x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x);
    k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
    x = _mm_srli_si128(x1, 4);
    x1 = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00), x);
    k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
    x = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
    x = _mm_clmulepi64_si128(_mm_and_si128(x, mask32), k, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, x), 1));
}

bool CanFold() {
    static const bool supported = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
    }();
    return supported;
}

#endif

}  // namespace

void CRC32::BuildTable() {}

uint32_t CRC32::Compute(uint32_t count, const void* bytes) {
    if (count == 0 || !bytes) return 0;
    const Bytef* p = static_cast<const Bytef*>(bytes);
    uLong crc = 0;
#if PLAYER_CRC32_FOLDING
    // Long runs fold 16 bytes at a time; zlib's crc32 (the same function) takes the rest.
    if (count >= 64 && CanFold()) {
        const uint32_t folded = count & ~15u;
        crc = ~FoldBlocks(p, folded, 0xFFFFFFFFu);
        p += folded;
        count -= folded;
        if (count == 0) return static_cast<uint32_t>(crc);
    }
#endif
    return static_cast<uint32_t>(crc32(crc, p, count));
}

uint32_t CRC32::Compute(const char* text) {
    if (!text) return 0;
    return Compute(static_cast<uint32_t>(std::strlen(text)), text);
}

}  // namespace EngineCore
