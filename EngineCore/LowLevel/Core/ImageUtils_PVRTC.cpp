// Software decoding of PVRTC (version 1, 2 and 4 bits per pixel) for drivers without the PowerVR texture
// compression extension. A PVRTC level is two low-resolution colour images A and B, one colour of each per
// 64-bit block, and one modulation value per pixel. Each pixel mixes the bilinear upscale of A and B (the
// block colours sit at the block centres, the texture wraps) by its modulation weight out of 8.
//
// Block word (little-endian 64 bits): the low 32 bits hold the modulation data, the high 32 bits the
// colours: bit 0 the modulation mode, bits 1 to 15 colour A (bit 15 opaque), bits 16 to 31 colour B (bit
// 31 opaque). Blocks are stored in twiddled (Morton) order of their block coordinates.

#include "EngineCore/LowLevel/Core/ImageUtils.h"

#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {
namespace ImageUtils {

namespace {

bool IsPowerOfTwo(uint32_t v) { return v != 0 && (v & (v - 1)) == 0; }

// Twiddled index of block (x, y) in a grid of w x h blocks (powers of two): the bits of y and x interleave
// from bit 0 (y first) up to the smaller side; the larger coordinate's remaining bits follow.
uint32_t TwiddleIndex(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint32_t smaller = w < h ? w : h;
    uint32_t index = 0;
    uint32_t bit = 1;
    uint32_t shift = 0;
    while (bit < smaller) {
        if (y & bit) index |= 1u << (2 * shift);
        if (x & bit) index |= 2u << (2 * shift);
        bit <<= 1;
        ++shift;
    }
    const uint32_t rest = (x > y ? x : y) >> shift;
    return index | (rest << (2 * shift));
}

// A block colour as 5-bit R, G, B and 4-bit alpha.
struct Color5 {
    int32_t r, g, b, a;
};

int32_t Expand4To5(uint32_t v) { return static_cast<int32_t>((v << 1) | (v >> 3)); }
int32_t Expand3To5(uint32_t v) { return static_cast<int32_t>((v << 2) | (v >> 1)); }

Color5 ColorA(uint32_t word) {
    const uint32_t c = word & 0xFFFFu;
    if (c & 0x8000u) {
        return Color5{static_cast<int32_t>((c >> 10) & 31), static_cast<int32_t>((c >> 5) & 31),
                      Expand4To5((c >> 1) & 15), 15};
    }
    return Color5{Expand4To5((c >> 8) & 15), Expand4To5((c >> 4) & 15), Expand3To5((c >> 1) & 7),
                  static_cast<int32_t>(((c >> 12) & 7) << 1)};
}

Color5 ColorB(uint32_t word) {
    const uint32_t c = word >> 16;
    if (c & 0x8000u) {
        return Color5{static_cast<int32_t>((c >> 10) & 31), static_cast<int32_t>((c >> 5) & 31),
                      static_cast<int32_t>(c & 31), 15};
    }
    return Color5{Expand4To5((c >> 8) & 15), Expand4To5((c >> 4) & 15), Expand4To5(c & 15),
                  static_cast<int32_t>(((c >> 12) & 7) << 1)};
}

uint32_t ReadU32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

uint8_t To8(int32_t sum, int32_t max) {
    // sum runs from 0 to max: scale to 0..255 with rounding.
    return static_cast<uint8_t>((sum * 255 + max / 2) / max);
}

const int32_t kWeights[4] = {0, 3, 5, 8};
constexpr int32_t kUnknown = -1;
constexpr int32_t kPunchThrough = 16;  // weight 4 with alpha forced to 0

}  // namespace

uint64_t GetPVRTCLevelBytes(uint32_t width, uint32_t height, bool twoBitsPerPixel) {
    uint64_t blocksX = twoBitsPerPixel ? width / 8 : width / 4;
    uint64_t blocksY = height / 4;
    if (blocksX < 2) blocksX = 2;
    if (blocksY < 2) blocksY = 2;
    return blocksX * blocksY * 8;
}

bool DecompressPVRTC(uint32_t width, uint32_t height, const uint8_t* data, bool twoBitsPerPixel,
                     uint8_t* destination) {
    if (!data || !destination || !IsPowerOfTwo(width) || !IsPowerOfTwo(height)) return false;
    const uint32_t blockW = twoBitsPerPixel ? 8 : 4;
    const uint32_t blockH = 4;
    uint32_t blocksX = width / blockW;
    uint32_t blocksY = height / blockH;
    if (blocksX < 2) blocksX = 2;
    if (blocksY < 2) blocksY = 2;
    // The decoded area covers whole blocks; the level is its bottom-left corner.
    const uint32_t fullW = blocksX * blockW;
    const uint32_t fullH = blocksY * blockH;
    const uint64_t pixels = static_cast<uint64_t>(fullW) * fullH;
    if (pixels > 0x10000000u) return false;
    int32_t* weights = nullptr;
    if (!Memory::TryAllocArray(weights, static_cast<uint32_t>(pixels), false, __FILE__, __LINE__, MemoryTag::Textures) ||
        !weights) {
        return false;
    }

    // Pass 1: the modulation weight of every pixel that its block stores.
    for (uint32_t by = 0; by < blocksY; ++by) {
        for (uint32_t bx = 0; bx < blocksX; ++bx) {
            const uint8_t* block = data + static_cast<uint64_t>(TwiddleIndex(bx, by, blocksX, blocksY)) * 8;
            const uint32_t modulation = ReadU32(block);
            const bool mode = (ReadU32(block + 4) & 1) != 0;
            for (uint32_t y = 0; y < blockH; ++y) {
                for (uint32_t x = 0; x < blockW; ++x) {
                    int32_t w = kUnknown;
                    if (!twoBitsPerPixel) {
                        const uint32_t v = (modulation >> (2 * (y * 4 + x))) & 3;
                        w = !mode ? kWeights[v] : (v == 0 ? 0 : v == 3 ? 8 : v == 2 ? kPunchThrough : 4);
                    } else if (!mode) {
                        w = ((modulation >> (y * 8 + x)) & 1) ? 8 : 0;
                    } else if (((x + y) & 1) == 0) {
                        // Interpolated mode: the even pixels of the checkerboard hold 2-bit values.
                        const uint32_t slot = (y * 8 + x) / 2;
                        w = kWeights[(modulation >> (2 * slot)) & 3];
                    }
                    weights[(by * blockH + y) * fullW + bx * blockW + x] = w;
                }
            }
        }
    }
    // Pass 2: pixels between stored ones take the rounded average of their four neighbours (wrapping).
    for (uint32_t y = 0; y < fullH; ++y) {
        for (uint32_t x = 0; x < fullW; ++x) {
            int32_t& w = weights[y * fullW + x];
            if (w != kUnknown) continue;
            const int32_t n[4] = {weights[y * fullW + (x + fullW - 1) % fullW], weights[y * fullW + (x + 1) % fullW],
                                  weights[((y + fullH - 1) % fullH) * fullW + x], weights[((y + 1) % fullH) * fullW + x]};
            int32_t sum = 0;
            for (int32_t v : n) sum += v == kPunchThrough ? 4 : v;
            w = (sum + 2) / 4;
        }
    }
    // Pass 3: the colours.
    const int32_t halfW = static_cast<int32_t>(blockW / 2);
    const int32_t halfH = static_cast<int32_t>(blockH / 2);
    const int32_t total = static_cast<int32_t>(blockW * blockH);  // sum of the bilinear weights
    for (uint32_t y = 0; y < height; ++y) {
        // Rows of the two block rows that surround the pixel, and the weight of the second.
        const int32_t py = static_cast<int32_t>(y) - halfH;
        const int32_t by0 = py < 0 ? -1 : py / static_cast<int32_t>(blockH);
        const int32_t fy = py - by0 * static_cast<int32_t>(blockH);
        const uint32_t rows[2] = {static_cast<uint32_t>(by0 + static_cast<int32_t>(blocksY)) % blocksY,
                                  static_cast<uint32_t>(by0 + 1) % blocksY};
        for (uint32_t x = 0; x < width; ++x) {
            const int32_t px = static_cast<int32_t>(x) - halfW;
            const int32_t bx0 = px < 0 ? -1 : px / static_cast<int32_t>(blockW);
            const int32_t fx = px - bx0 * static_cast<int32_t>(blockW);
            const uint32_t cols[2] = {static_cast<uint32_t>(bx0 + static_cast<int32_t>(blocksX)) % blocksX,
                                      static_cast<uint32_t>(bx0 + 1) % blocksX};
            const int32_t wx[2] = {static_cast<int32_t>(blockW) - fx, fx};
            const int32_t wy[2] = {static_cast<int32_t>(blockH) - fy, fy};
            Color5 sumA{0, 0, 0, 0}, sumB{0, 0, 0, 0};
            for (int j = 0; j < 2; ++j) {
                for (int i = 0; i < 2; ++i) {
                    const uint8_t* block = data + static_cast<uint64_t>(TwiddleIndex(cols[i], rows[j], blocksX, blocksY)) * 8;
                    const uint32_t word = ReadU32(block + 4);
                    const int32_t f = wx[i] * wy[j];
                    const Color5 a = ColorA(word), b = ColorB(word);
                    sumA.r += a.r * f, sumA.g += a.g * f, sumA.b += a.b * f, sumA.a += a.a * f;
                    sumB.r += b.r * f, sumB.g += b.g * f, sumB.b += b.b * f, sumB.a += b.a * f;
                }
            }
            const uint8_t ca[4] = {To8(sumA.r, 31 * total), To8(sumA.g, 31 * total), To8(sumA.b, 31 * total),
                                   To8(sumA.a, 15 * total)};
            const uint8_t cb[4] = {To8(sumB.r, 31 * total), To8(sumB.g, 31 * total), To8(sumB.b, 31 * total),
                                   To8(sumB.a, 15 * total)};
            const int32_t stored = weights[y * fullW + x];
            const int32_t m = stored == kPunchThrough ? 4 : stored;
            uint8_t* out = destination + (static_cast<uint64_t>(y) * width + x) * 4;
            for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((ca[c] * (8 - m) + cb[c] * m + 4) / 8);
            if (stored == kPunchThrough) out[3] = 0;
        }
    }
    Memory::FreeArray(weights, false);
    return true;
}

}  // namespace ImageUtils
}  // namespace EngineCore
