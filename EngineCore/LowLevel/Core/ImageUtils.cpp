/*
 * Works on raw pixel buffers: resizing, flipping, rotating, reordering channels, unpacking DXT
 * blocks and reading or writing TGA images. The functions keep no state between calls, and the
 * caller supplies the destination, which has to be large enough because its size is not passed in.
 * Scratch copies are taken from the engine heap and given back before returning. The DXT decoders
 * share one block walker and differ in how they obtain alpha, while the TGA reader checks the
 * header first and then hands the pixel data to a separate decoder.
 */
#include "EngineCore/LowLevel/Core/ImageUtils.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"

#include <cstring>

#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {
namespace ImageUtils {

namespace {

uint8_t* AllocBytes(uint64_t bytes) {
    // The limit is tested before the size is narrowed to 32 bits, so an oversized request is
    // refused rather than cut down to a smaller block.
    if (bytes == 0 || bytes > Memory::kMaxBlockSize) return nullptr;
    return static_cast<uint8_t*>(Memory::TryAllocBlock(static_cast<uint32_t>(bytes), MemoryTag::Textures, __FILE__, __LINE__));
}

// bytes must be the count that was given to AllocBytes, as the heap is told the size again when
// the block goes back.
void FreeBytes(uint8_t* block, uint64_t bytes) {
    if (block) Memory::FreeBlock(block, static_cast<uint32_t>(bytes));
}

// Where each channel of a layout sits (-1: absent) and its pixel size.
struct Layout {
    // Byte offsets within one pixel. They are signed so that -1 can mark a missing alpha.
    int8_t r, g, b, a;
    uint8_t bytes;
};

bool GetLayout(uint32_t format, Layout& out) {
    switch (format) {
    case 1: out = {0, 1, 2, -1, 3}; return true;
    case 2: out = {2, 1, 0, -1, 3}; return true;
    // Paired format numbers share one layout, so converting 3 to 4 ends up as a plain copy in
    // ConvertPixelFormat.
    case 3: case 4: out = {0, 1, 2, 3, 4}; return true;
    case 5: case 6: out = {2, 1, 0, 3, 4}; return true;
    case 7: case 8: out = {1, 2, 3, 0, 4}; return true;
    case 9: case 10: out = {3, 2, 1, 0, 4}; return true;
    default: return false;
    }
}

// Formats 4, 5 and 6 are accepted as destinations but not as sources, not even for a copy to the
// same format. Sources 7 to 10 cannot go to 5 or 6.
bool IsSupportedPair(uint32_t source, uint32_t destination) {
    if (destination < 1 || destination > 10) return false;
    switch (source) {
    case 1: case 2: case 3: return true;
    case 7: case 8: case 9: case 10: return destination != 5 && destination != 6;
    default: return false;
    }
}

}  // namespace

uint32_t GetFileSize(std::FILE* file) {
    uint32_t size = 0;
    // A result of 0 stands for an empty file as well as for a failed measurement.
    return FileUtils::Measure(file, size) ? size : 0;
}

uint32_t ReadFileAt(void* destination, uint32_t elementSize, uint32_t count, std::FILE* file, uint32_t offset) {
    if (!file || !destination || elementSize == 0 || count == 0) return 0;
    if (std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) return 0;
    // Counts whole elements, not bytes, so a read that meets the end of the file returns less than
    // count. The file position stays where the read stopped.
    return static_cast<uint32_t>(std::fread(destination, elementSize, count, file));
}

uint32_t FloorPowerOfTwo(uint32_t side) {
    if (side == 0) return 1;
    // Comparing with side / 2 keeps p from overflowing: for the largest 32-bit side it stops at
    // 2^31. A side of 100 compares with 50, so 32 doubles to 64 and the loop ends.
    uint32_t p = 1;
    while (p <= side / 2) p <<= 1;
    return p;
}

// ---- Resampling, flips, rotations ----

void ResizeImage(uint32_t sourceWidth, uint32_t sourceHeight, uint32_t bytesPerPixel, const uint8_t* source,
                 uint32_t destinationWidth, uint32_t destinationHeight, uint8_t* destination,
                 uint32_t sourceRowLength) {
    if (!source || !destination || sourceWidth == 0 || sourceHeight == 0 || destinationWidth == 0 ||
        destinationHeight == 0 || bytesPerPixel == 0) {
        return;
    }
    // sourceRowLength is in pixels and counts only when it exceeds the width, so 0 means tightly
    // packed rows. The destination is written without padding.
    const uint64_t pitch = (sourceRowLength > sourceWidth ? sourceRowLength : sourceWidth) * uint64_t(bytesPerPixel);
    const uint32_t bpp = bytesPerPixel;
    auto at = [&](uint32_t x, uint32_t y) { return source + y * pitch + uint64_t(x) * bpp; };
    uint8_t* out = destination;
    // Exact halving in both directions averages separate 2 x 2 blocks using integers alone.
    // Halving in just one direction takes the general path below.
    if (sourceWidth == 2 * destinationWidth && sourceHeight == 2 * destinationHeight) {
        for (uint32_t y = 0; y < destinationHeight; ++y) {
            for (uint32_t x = 0; x < destinationWidth; ++x) {
                const uint8_t* p00 = at(2 * x, 2 * y);
                const uint8_t* p10 = p00 + bpp;
                const uint8_t* p01 = p00 + pitch;
                const uint8_t* p11 = p01 + bpp;
                // The bytes are summed as int, up to 1020, so nothing wraps; the shift rounds
                // down.
                for (uint32_t c = 0; c < bpp; ++c) *out++ = static_cast<uint8_t>((p00[c] + p10[c] + p01[c] + p11[c]) >> 2);
            }
        }
        return;
    }
    const float stepX = static_cast<float>(sourceWidth) / static_cast<float>(destinationWidth);
    const float stepY = static_cast<float>(sourceHeight) / static_cast<float>(destinationHeight);
    const float lastX = static_cast<float>(sourceWidth - 1);
    const float lastY = static_cast<float>(sourceHeight - 1);
    for (uint32_t y = 0; y < destinationHeight; ++y) {
        const float sy = static_cast<float>(y) * stepY;
        // Both sample rows are clamped to the last row, so the bottom edge averages a row with
        // itself instead of reading past the source.
        const uint32_t y0 = static_cast<uint32_t>(sy < lastY ? sy : lastY);
        const uint32_t y1 = static_cast<uint32_t>(sy + 1.0f < lastY ? sy + 1.0f : lastY);
        for (uint32_t x = 0; x < destinationWidth; ++x) {
            const float sx = static_cast<float>(x) * stepX;
            const uint32_t x0 = static_cast<uint32_t>(sx < lastX ? sx : lastX);
            // Shrinking 3 pixels to 2 gives a step of 1.5: for x = 1, sx is 1.5, x0 is 1, and x1
            // is 2.5 clamped to 2. The fraction chooses the pixels but does not weight them.
            const uint32_t x1 = static_cast<uint32_t>(sx + 1.0f < lastX ? sx + 1.0f : lastX);
            const uint8_t* a = at(x0, y0);
            const uint8_t* b = at(x1, y0);
            const uint8_t* c = at(x1, y1);
            const uint8_t* d = at(x0, y1);
            for (uint32_t k = 0; k < bpp; ++k) *out++ = static_cast<uint8_t>((a[k] + b[k] + c[k] + d[k]) >> 2);
        }
    }
}

// An empty image or null pointer counts as done. False means that the scratch copy for a vertical
// flip could not be had; the pixels are then unchanged.
bool FlipImage(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint8_t* pixels, bool vertical) {
    if (!pixels || width == 0 || height == 0 || bytesPerPixel == 0) return true;
    const uint64_t row = uint64_t(width) * bytesPerPixel;
    if (vertical) {
        const uint64_t total = row * height;
        uint8_t* copy = AllocBytes(total);
        if (!copy) return false;
        std::memcpy(copy, pixels, total);
        for (uint32_t i = 0; i < height; ++i) std::memcpy(pixels + i * row, copy + (height - 1 - i) * row, row);
        FreeBytes(copy, total);
        return true;
    }
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* line = pixels + y * row;
        // Swapping pairs up to half the width needs no scratch memory. With width 5, columns 0 and
        // 4 and then 1 and 3 trade places, and column 2 stays.
        for (uint32_t i = 0; i < width / 2; ++i) {
            uint8_t* a = line + uint64_t(i) * bytesPerPixel;
            uint8_t* b = line + uint64_t(width - 1 - i) * bytesPerPixel;
            for (uint32_t k = 0; k < bytesPerPixel; ++k) {
                const uint8_t t = a[k];
                a[k] = b[k];
                b[k] = t;
            }
        }
    }
    return true;
}

// Width and height trade roles in the result, so the caller must swap its own dimensions
// afterwards. False leaves the pixels untouched.
bool RotateImage(uint32_t width, uint32_t height, uint32_t bytesPerPixel, uint8_t* pixels, bool direction) {
    if (!pixels || width == 0 || height == 0 || bytesPerPixel == 0) return true;
    const uint64_t total = uint64_t(width) * height * bytesPerPixel;
    uint8_t* copy = AllocBytes(total);
    if (!copy) return false;
    std::memcpy(copy, pixels, total);
    // The result has height pixels per row and width rows.
    for (uint32_t i = 0; i < width; ++i) {
        for (uint32_t j = 0; j < height; ++j) {
            // For the rows abc and def, direction false yields da, eb, fc, and direction true
            // yields cf, be, ad.
            const uint32_t sourceRow = direction ? j : height - 1 - j;
            const uint32_t sourceColumn = direction ? width - 1 - i : i;
            std::memcpy(pixels + (uint64_t(i) * height + j) * bytesPerPixel,
                        copy + (uint64_t(sourceRow) * width + sourceColumn) * bytesPerPixel, bytesPerPixel);
        }
    }
    FreeBytes(copy, total);
    return true;
}

bool ConvertPixelFormat(uint32_t width, uint32_t height, const uint8_t* source, uint32_t sourceFormat,
                        uint8_t* destination, uint32_t destinationFormat) {
    if (!source || !destination || width == 0 || height == 0) return false;
    if (!IsSupportedPair(sourceFormat, destinationFormat)) return false;
    Layout from, to;
    if (!GetLayout(sourceFormat, from) || !GetLayout(destinationFormat, to)) return false;
    const uint64_t count = uint64_t(width) * height;
    if (sourceFormat == destinationFormat || (from.r == to.r && from.g == to.g && from.b == to.b &&
                                              from.a == to.a && from.bytes == to.bytes)) {
        // memmove allows the two buffers to overlap.
        if (source != destination) std::memmove(destination, source, count * from.bytes);
        return true;
    }
    auto convert = [&](uint64_t i) {
        const uint8_t* s = source + i * from.bytes;
        // All channels are read before the first write, because in an in-place conversion d and s
        // can be the same pixel.
        const uint8_t r = s[from.r], g = s[from.g], b = s[from.b];
        // A source without alpha becomes fully opaque; a destination without alpha drops the
        // value.
        const uint8_t a = from.a >= 0 ? s[from.a] : 255;
        uint8_t* d = destination + i * to.bytes;
        d[to.r] = r;
        d[to.g] = g;
        d[to.b] = b;
        if (to.a >= 0) d[to.a] = a;
    };
    // Growing pixels run backwards so that an in-place conversion never overwrites unread source bytes.
    if (to.bytes > from.bytes) {
        for (uint64_t i = count; i-- > 0;) convert(i);
    } else {
        // When pixels shrink or keep their size, the write position never gets ahead of the read
        // position, so running forwards also works in place.
        for (uint64_t i = 0; i < count; ++i) convert(i);
    }
    return true;
}

// ---- DXT ----

namespace {

// Assembled byte by byte, so the stored little-endian order is read alike on any host.
uint16_t ReadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t ReadU32(const uint8_t* p) {
    // The upper two bytes are widened to unsigned first; shifting a byte of 128 or more by 24 as
    // an int would reach the sign bit.
    return p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void Expand565(uint16_t c, uint8_t* out) {
    // The low bits stay zero rather than being filled from the high ones, so 0xFFFF expands to
    // 248, 252, 248 and not to full white.
    out[0] = static_cast<uint8_t>((c >> 11) << 3);
    out[1] = static_cast<uint8_t>(((c >> 5) & 63) << 2);
    out[2] = static_cast<uint8_t>((c & 31) << 3);
}

// The four colours of a colour block (R, G, B each).
void ColorTable(const uint8_t* block, bool allowThreeColor, uint8_t table[4][3]) {
    const uint16_t c0 = ReadU16(block);
    const uint16_t c1 = ReadU16(block + 2);
    Expand565(c0, table[0]);
    Expand565(c1, table[1]);
    for (int k = 0; k < 3; ++k) {
        // The order of the two raw 16-bit colours selects the mode. If c0 is greater, two blends
        // are made: channel values 248 and 0 give 165 and 83. Otherwise entry 2 is the midpoint
        // and entry 3 is black.
        if (!allowThreeColor || c0 > c1) {
            table[2][k] = static_cast<uint8_t>((2 * table[0][k] + table[1][k] + 1) / 3);
            table[3][k] = static_cast<uint8_t>((table[0][k] + 2 * table[1][k] + 1) / 3);
        } else {
            table[2][k] = static_cast<uint8_t>((table[0][k] + table[1][k]) >> 1);
            table[3][k] = 0;
        }
    }
}

// Decodes every block: colours from the block's colour part, alpha (when bytesPerPixel is 4) from alphaOf.
template <typename AlphaOf>
void DecodeBlocks(uint32_t width, uint32_t height, const uint8_t* blocks, uint8_t* destination, uint32_t blockBytes,
                  uint32_t bytesPerPixel, AlphaOf alphaOf) {
    // Rounded up, so a width of 5 takes two blocks. blocks must hold as many bytes as
    // GetDXTLevelBytes returns, since the length is not checked here.
    const uint32_t blocksX = (width + 3) / 4;
    const uint32_t blocksY = (height + 3) / 4;
    const uint8_t* block = blocks;
    for (uint32_t by = 0; by < blocksY; ++by) {
        for (uint32_t bx = 0; bx < blocksX; ++bx, block += blockBytes) {
            // The colour part is the last 8 bytes: the whole of an 8-byte block, or the half after
            // the alpha in a 16-byte one. The three-colour mode applies to 8-byte blocks only.
            const uint8_t* colorBlock = block + (blockBytes - 8);
            uint8_t table[4][3];
            ColorTable(colorBlock, blockBytes == 8, table);
            uint8_t alpha[16];
            if (bytesPerPixel == 4) alphaOf(block, alpha);
            const uint32_t indices = ReadU32(colorBlock + 4);
            for (uint32_t i = 0; i < 4; ++i) {
                for (uint32_t j = 0; j < 4; ++j) {
                    const uint32_t x = bx * 4 + j, y = by * 4 + i;
                    // Blocks on the right and bottom edges can reach beyond the image; those
                    // pixels are dropped.
                    if (x >= width || y >= height) continue;
                    uint8_t* out = destination + (uint64_t(y) * width + x) * bytesPerPixel;
                    // Two bits per pixel and one byte per row, lowest bits first: row 1, column 2
                    // uses bits 12 and 13.
                    const uint8_t* c = table[(indices >> (8 * i + 2 * j)) & 3];
                    out[0] = c[0];
                    out[1] = c[1];
                    out[2] = c[2];
                    if (bytesPerPixel == 4) out[3] = alpha[i * 4 + j];
                }
            }
        }
    }
}

}  // namespace

uint64_t GetDXTLevelBytes(uint32_t width, uint32_t height, bool sixteenByteBlocks) {
    // Partial blocks count in full: a 5 x 5 level has 2 x 2 blocks, which is 32 or 64 bytes, and a
    // 1 x 1 level still takes one block.
    return uint64_t((width + 3) / 4) * ((height + 3) / 4) * (sixteenByteBlocks ? 16 : 8);
}

bool DecompressDXT1(uint32_t width, uint32_t height, const uint8_t* blocks, uint8_t* destination) {
    if (!blocks || !destination) return true;
    // The output has 3 bytes per pixel, so the empty alpha callback is not called and the black
    // fourth colour carries no transparency.
    DecodeBlocks(width, height, blocks, destination, 8, 3, [](const uint8_t*, uint8_t*) {});
    return true;
}

bool DecompressDXT3(uint32_t width, uint32_t height, const uint8_t* blocks, uint8_t* destination) {
    if (!blocks || !destination) return true;
    DecodeBlocks(width, height, blocks, destination, 16, 4, [](const uint8_t* block, uint8_t* alpha) {
        for (uint32_t i = 0; i < 4; ++i) {
            const uint16_t row = ReadU16(block + 2 * i);
            for (uint32_t j = 0; j < 4; ++j) {
                const uint8_t a = static_cast<uint8_t>((row >> (4 * j)) & 15);
                // Repeating the four bits spreads 0..15 evenly over 0..255: 8 becomes 136 and 15
                // becomes 255.
                alpha[i * 4 + j] = static_cast<uint8_t>(a | (a << 4));
            }
        }
    });
    return true;
}

bool DecompressDXT5(uint32_t width, uint32_t height, const uint8_t* blocks, uint8_t* destination) {
    if (!blocks || !destination) return true;
    DecodeBlocks(width, height, blocks, destination, 16, 4, [](const uint8_t* block, uint8_t* alpha) {
        const uint32_t a0 = block[0], a1 = block[1];
        uint8_t table[8] = {static_cast<uint8_t>(a0), static_cast<uint8_t>(a1)};
        // With a0 greater, six blends fill the table: 200 and 60 give (6 * 200 + 60 + 3) / 7 = 180
        // as entry 2. Otherwise, equal values included, there are four blends plus fixed 0 and
        // 255.
        if (a0 > a1) {
            for (uint32_t k = 1; k <= 6; ++k) table[k + 1] = static_cast<uint8_t>(((7 - k) * a0 + k * a1 + 3) / 7);
        } else {
            for (uint32_t k = 1; k <= 4; ++k) table[k + 1] = static_cast<uint8_t>(((5 - k) * a0 + k * a1 + 2) / 5);
            table[6] = 0;
            table[7] = 255;
        }
        // The 48 index bits are read as two groups of 24, each holding eight 3-bit indices, which
        // cover two rows of the block.
        for (uint32_t half = 0; half < 2; ++half) {
            const uint8_t* p = block + 2 + 3 * half;
            const uint32_t bits = p[0] | (p[1] << 8) | (static_cast<uint32_t>(p[2]) << 16);
            for (uint32_t k = 0; k < 8; ++k) alpha[half * 8 + k] = table[(bits >> (3 * k)) & 7];
        }
    });
    return true;
}

// ---- TGA ----

bool WriteTGA(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const uint8_t* pixels, uint8_t* destination,
              uint32_t& byteCount, bool runLength, bool sourceOrder) {
    // destination needs 18 bytes plus the raw pixels. Run-length output can add one byte for each
    // started group of 128 pixels in a row, so up to 3 more per row at width 300.
    if (!pixels || !destination || (bytesPerPixel != 3 && bytesPerPixel != 4)) return false;
    uint8_t* h = destination;
    // The zeroed descriptor byte declares the bottom row first, and the rows are written in the
    // order given, so the first row of pixels becomes the bottom one. A zero ID length puts the
    // pixel data right at byte 18.
    std::memset(h, 0, 18);
    h[2] = runLength ? 10 : 2;
    h[12] = static_cast<uint8_t>(width);
    h[13] = static_cast<uint8_t>(width >> 8);
    h[14] = static_cast<uint8_t>(height);
    h[15] = static_cast<uint8_t>(height >> 8);
    h[16] = static_cast<uint8_t>(bytesPerPixel * 8);
    uint8_t* out = destination + 18;
    auto putPixel = [&](const uint8_t* p) {
        // TGA stores blue first. sourceOrder copies the bytes as they are, for pixels already in
        // that order; otherwise red and blue trade places.
        if (sourceOrder) {
            std::memcpy(out, p, bytesPerPixel);
        } else {
            out[0] = p[2];
            out[1] = p[1];
            out[2] = p[0];
            if (bytesPerPixel == 4) out[3] = p[3];
        }
        out += bytesPerPixel;
    };
    const uint64_t row = uint64_t(width) * bytesPerPixel;
    if (!runLength) {
        for (uint64_t i = 0; i < uint64_t(width) * height; ++i) putPixel(pixels + i * bytesPerPixel);
        byteCount = static_cast<uint32_t>(18 + row * height);
        return true;
    }
    if (width == 0 || height == 0) {
        byteCount = 18;
        return true;
    }
    // A row's runs, as wide as the image: a block that the heap refused fails the encoding, never a file of
    // its header alone.
    uint32_t* runs = nullptr;
    if (!Memory::TryAllocArray(runs, width, false, __FILE__, __LINE__, MemoryTag::None)) return false;
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t* line = pixels + y * row;
        // Length of the run of identical pixels starting at each position (at most 128).
        for (uint32_t x = 0; x < width; ++x) {
            uint32_t n = 1;
            // The width test comes first so that the comparison stays within the row. Runs
            // therefore end with their row, and 128 is the longest one a packet header can
            // express.
            while (x + n < width && n < 128 &&
                   std::memcmp(line + uint64_t(x) * bytesPerPixel, line + uint64_t(x + n) * bytesPerPixel, bytesPerPixel) == 0) {
                ++n;
            }
            runs[x] = n;
        }
        uint32_t x = 0;
        while (x < width) {
            // A repeat packet has the top bit set and holds the length less one: a run of 2 writes
            // 129, a run of 128 writes 255, followed by one pixel.
            if (runs[x] > 1) {
                *out++ = static_cast<uint8_t>(127 + runs[x]);
                putPixel(line + uint64_t(x) * bytesPerPixel);
                x += runs[x];
                continue;
            }
            // Gathers pixels up to the next run; n reaches at least 1 because runs[x] is 1 here. A
            // row AABCC becomes a repeat of A, a literal B and a repeat of C.
            uint32_t n = 0;
            while (x + n < width && runs[x + n] == 1 && n < 128) ++n;
            *out++ = static_cast<uint8_t>(n - 1);
            for (uint32_t k = 0; k < n; ++k) putPixel(line + uint64_t(x + k) * bytesPerPixel);
            x += n;
        }
    }
    Memory::FreeArray(runs, false);
    byteCount = static_cast<uint32_t>(out - destination);
    return true;
}

bool DecodeTGAPixels(uint8_t imageType, uint32_t width, uint32_t height, uint8_t pixelDepth, uint8_t descriptor,
                     const uint8_t* data, uint32_t size, uint8_t* destination) {
    // Type 2 is read as raw pixels and any other type as run-length packets. When the data runs
    // out the result is false, with the pixels decoded so far already in destination.
    if (!destination || (pixelDepth != 24 && pixelDepth != 32)) return false;
    if (width == 0 || height == 0) return true;
    const uint32_t bpp = pixelDepth == 32 ? 4 : 3;
    const bool topFirst = (descriptor & 0x20) != 0;
    const uint64_t rowBytes = uint64_t(width) * bpp;
    const uint64_t pixels = uint64_t(width) * height;
    uint64_t read = 0;
    auto target = [&](uint64_t index) {
        // Stored pixel index -> output position (bottom row first).
        const uint64_t stored = index / width;
        // In a top-first image of height 3, stored row 0 goes to output row 2.
        const uint64_t row = topFirst ? height - 1 - stored : stored;
        return destination + row * rowBytes + (index % width) * bpp;
    };
    auto putPixel = [&](uint8_t* out, const uint8_t* p) {
        out[0] = p[2];
        out[1] = p[1];
        out[2] = p[0];
        if (bpp == 4) out[3] = p[3];
    };
    if (imageType == 2) {
        if (!data || uint64_t(size) < pixels * bpp) return false;
        for (uint64_t i = 0; i < pixels; ++i) putPixel(target(i), data + i * bpp);
        return true;
    }
    uint64_t i = 0;
    while (i < pixels) {
        if (!data || read >= size) return false;
        const uint8_t header = data[read++];
        uint64_t count = (header & 0x7Fu) + 1u;
        // Cuts a packet that claims more pixels than remain, so nothing is written past the end of
        // destination.
        if (count > pixels - i) count = pixels - i;
        if (header & 0x80) {
            // read never passes size, because it advances only after a check, so this difference
            // cannot wrap.
            if (size - read < bpp) return false;
            // Positions come from the running pixel index, so a packet may continue from one row
            // into the next.
            for (uint64_t k = 0; k < count; ++k) putPixel(target(i + k), data + read);
            read += bpp;
        } else {
            if (uint64_t(size - read) < count * bpp) return false;
            for (uint64_t k = 0; k < count; ++k) putPixel(target(i + k), data + read + k * bpp);
            read += count * bpp;
        }
        i += count;
    }
    return true;
}

bool GetTGAInfo(const uint8_t* image, uint32_t size, uint32_t& width, uint32_t& height, uint32_t& bytesPerPixel) {
    // The header takes 18 bytes; with fewer, the three outputs are left untouched.
    if (!image || size < 18) return false;
    width = ReadU16(image + 12);
    height = ReadU16(image + 14);
    bytesPerPixel = image[16] >> 3;
    return true;
}

bool DecodeTGA(const uint8_t* image, uint32_t size, uint32_t expectedWidth, uint32_t expectedHeight,
               uint8_t* destination) {
    uint32_t width = 0, height = 0, bpp = 0;
    if (!destination || !GetTGAInfo(image, size, width, height, bpp)) return false;
    // The caller sized destination for the expected dimensions, so a header that disagrees is
    // refused before any pixel is written.
    if (width != expectedWidth || height != expectedHeight) return false;
    // Byte 0 is the length of the ID field that sits between the header and the pixels: a length
    // of 10 starts the data at byte 28.
    const uint32_t start = 18u + image[0];
    if (start > size) return false;
    // Only pixel depths of 24 and 32 get through; the decoder tests the raw depth byte itself.
    return DecodeTGAPixels(image[2], width, height, image[16], image[17], image + start, size - start, destination);
}

}  // namespace ImageUtils
}  // namespace EngineCore
