// Image routines: resampling, flips, rotations, layout conversion, DXT and PVRTC decoding, TGA and JPEG in
// memory (real libjpeg, and files made by ImageMagick), the file probes, and hostile input for every reader.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EngineCore/External/JPG/JPGMemoryWrapper.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "support/FileTesting.h"
#include "support/RepeatedScanJPEG.h"

using namespace EngineCore;
using Bytes = std::vector<uint8_t>;

namespace {

Bytes ReadData(const std::string& name) {
    std::ifstream in(std::string(PLAYER_TEST_DATA_DIR) + "/textures/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Pixel (x, y) of an RGB image, y counted from the first stored row.
std::vector<int> At(const Bytes& image, uint32_t width, uint32_t bpp, uint32_t x, uint32_t y) {
    const uint8_t* p = image.data() + (static_cast<size_t>(y) * width + x) * bpp;
    return std::vector<int>(p, p + bpp);
}

bool Near(const std::vector<int>& got, const std::vector<int>& want, int tolerance) {
    for (size_t i = 0; i < want.size(); ++i)
        if (got[i] < want[i] - tolerance || got[i] > want[i] + tolerance) return false;
    return true;
}

}  // namespace

// ---- Resampling, flips, rotations ----

TEST(ImageUtils, ExactHalvingAveragesBlocksWithTruncation) {
    const Bytes source = {1, 2, 9, 9,  //
                          3, 5, 9, 9,  //
                          0, 0, 4, 4,  //
                          0, 1, 4, 5};
    Bytes out(4, 0);
    ImageUtils::ResizeImage(4, 4, 1, source.data(), 2, 2, out.data());
    EXPECT_EQ(out, (Bytes{2, 9, 0, 4}));
}

TEST(ImageUtils, StretchingSamplesFourNeighboursAndClampsAtTheLastColumn) {
    const Bytes source = {0, 40, 80};
    Bytes out(6, 0);
    ImageUtils::ResizeImage(3, 1, 1, source.data(), 6, 1, out.data());
    EXPECT_EQ(out, (Bytes{20, 20, 60, 60, 80, 80}));
    // A row length longer than the width skips the padding of each source row.
    const Bytes padded = {10, 20, 99, 99, 30, 40, 99, 99};
    Bytes one(1, 0);
    ImageUtils::ResizeImage(2, 2, 1, padded.data(), 1, 1, one.data(), 4);
    EXPECT_EQ(one[0], (10 + 20 + 30 + 40) >> 2);
}

TEST(ImageUtils, FlipsAndQuarterTurns) {
    // 3 x 2, one byte per pixel: rows {1 2 3} {4 5 6}.
    const Bytes image = {1, 2, 3, 4, 5, 6};
    Bytes v = image;
    ASSERT_TRUE(ImageUtils::FlipImage(3, 2, 1, v.data(), true));
    EXPECT_EQ(v, (Bytes{4, 5, 6, 1, 2, 3}));
    Bytes h = image;
    ASSERT_TRUE(ImageUtils::FlipImage(3, 2, 1, h.data(), false));
    EXPECT_EQ(h, (Bytes{3, 2, 1, 6, 5, 4}));
    // The result is 2 wide and 3 high.
    Bytes a = image;
    ASSERT_TRUE(ImageUtils::RotateImage(3, 2, 1, a.data(), true));
    EXPECT_EQ(a, (Bytes{3, 6, 2, 5, 1, 4}));
    Bytes b = image;
    ASSERT_TRUE(ImageUtils::RotateImage(3, 2, 1, b.data(), false));
    EXPECT_EQ(b, (Bytes{4, 1, 5, 2, 6, 3}));
}

TEST(ImageUtils, FloorPowerOfTwo) {
    const uint32_t cases[][2] = {{0, 1}, {1, 1}, {2, 2}, {3, 2}, {64, 64}, {100, 64}, {300, 256}, {65535, 32768}};
    for (const auto& c : cases) EXPECT_EQ(ImageUtils::FloorPowerOfTwo(c[0]), c[1]) << c[0];
}

// ---- Layout conversion ----

TEST(ImageUtils, ConvertPixelFormatMovesChannelsAndFillsAlpha) {
    struct Case {
        uint32_t from, to;
        Bytes in, out;
    };
    const Case cases[] = {
        {1, 3, {10, 20, 30}, {10, 20, 30, 255}},
        {7, 3, {40, 10, 20, 30}, {10, 20, 30, 40}},
        {2, 1, {30, 20, 10}, {10, 20, 30}},
        {3, 9, {10, 20, 30, 40}, {40, 30, 20, 10}},
        {9, 1, {40, 30, 20, 10}, {10, 20, 30}},
        {1, 5, {10, 20, 30}, {30, 20, 10, 255}},
        {10, 8, {40, 30, 20, 10}, {40, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        Bytes out(c.out.size(), 0);
        ASSERT_TRUE(ImageUtils::ConvertPixelFormat(1, 1, c.in.data(), c.from, out.data(), c.to)) << c.from << "->" << c.to;
        EXPECT_EQ(out, c.out) << c.from << "->" << c.to;
    }
}

TEST(ImageUtils, ConvertPixelFormatInPlaceGrowsFromTheLastPixel) {
    Bytes buffer = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0};
    ASSERT_TRUE(ImageUtils::ConvertPixelFormat(3, 1, buffer.data(), 1, buffer.data(), 3));
    EXPECT_EQ(buffer, (Bytes{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}));
    ASSERT_TRUE(ImageUtils::ConvertPixelFormat(3, 1, buffer.data(), 3, buffer.data(), 2));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 9), (Bytes{3, 2, 1, 6, 5, 4, 9, 8, 7}));
}

TEST(ImageUtils, ConvertPixelFormatRefusesWhatItDoesNotKnow) {
    Bytes in(4, 1), out(4, 0);
    EXPECT_FALSE(ImageUtils::ConvertPixelFormat(1, 1, in.data(), 4, out.data(), 1));
    EXPECT_FALSE(ImageUtils::ConvertPixelFormat(1, 1, in.data(), 5, out.data(), 1));
    EXPECT_FALSE(ImageUtils::ConvertPixelFormat(1, 1, in.data(), 7, out.data(), 5));
    EXPECT_FALSE(ImageUtils::ConvertPixelFormat(1, 1, in.data(), 1, out.data(), 11));
    EXPECT_FALSE(ImageUtils::ConvertPixelFormat(0, 1, in.data(), 1, out.data(), 3));
    EXPECT_FALSE(ImageUtils::ConvertPixelFormat(1, 1, nullptr, 1, out.data(), 3));
    EXPECT_EQ(out, Bytes(4, 0));
}

// ---- DXT ----

namespace {

void PutU16(Bytes& b, size_t at, uint16_t v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

TEST(ImageUtils, DXT1ThreeAndFourColourBlocks) {
    // Block 0: c0 = c1 = pure red (three-colour rule): index 2 is red, index 3 black. Pixels in a row use
    // indices 0, 1, 2, 3.
    Bytes blocks(16, 0);
    PutU16(blocks, 0, 0xF800);
    PutU16(blocks, 2, 0xF800);
    PutU32(blocks, 4, 0xE4E4E4E4u);
    // Block 1: c0 white > c1 black: index 2 = 2/3 white, index 3 = 1/3.
    PutU16(blocks, 8, 0xFFFF);
    PutU16(blocks, 10, 0x0000);
    PutU32(blocks, 12, 0xE4E4E4E4u);
    Bytes out(8 * 4 * 3, 0);
    ASSERT_TRUE(ImageUtils::DecompressDXT1(8, 4, blocks.data(), out.data()));
    EXPECT_EQ(At(out, 8, 3, 0, 0), (std::vector<int>{248, 0, 0}));
    EXPECT_EQ(At(out, 8, 3, 2, 1), (std::vector<int>{248, 0, 0}));
    EXPECT_EQ(At(out, 8, 3, 3, 3), (std::vector<int>{0, 0, 0}));
    EXPECT_EQ(At(out, 8, 3, 4, 0), (std::vector<int>{248, 252, 248}));
    EXPECT_EQ(At(out, 8, 3, 6, 2), (std::vector<int>{(2 * 248 + 1) / 3, (2 * 252 + 1) / 3, (2 * 248 + 1) / 3}));
    EXPECT_EQ(At(out, 8, 3, 7, 0), (std::vector<int>{(248 + 1) / 3, (252 + 1) / 3, (248 + 1) / 3}));
    // A 2 x 2 level reads one block and writes only its pixels.
    Bytes small(2 * 2 * 3 + 3, 0xAB);
    ImageUtils::DecompressDXT1(2, 2, blocks.data(), small.data());
    EXPECT_EQ(At(small, 2, 3, 1, 1), (std::vector<int>{248, 0, 0}));
    EXPECT_EQ(small[12], 0xAB);
}

TEST(ImageUtils, DXT3AndDXT5Alpha) {
    Bytes dxt3(16, 0);
    PutU16(dxt3, 0, 0xF210);  // row 0: 0, 1, 2, 15
    PutU16(dxt3, 8, 0x001F);  // blue
    Bytes out(4 * 4 * 4, 0);
    ImageUtils::DecompressDXT3(4, 4, dxt3.data(), out.data());
    EXPECT_EQ(At(out, 4, 4, 0, 0), (std::vector<int>{0, 0, 248, 0}));
    EXPECT_EQ(At(out, 4, 4, 1, 0)[3], 17);
    EXPECT_EQ(At(out, 4, 4, 2, 0)[3], 34);
    EXPECT_EQ(At(out, 4, 4, 3, 0)[3], 255);

    // a0 = 0 <= a1 = 255: the six-value table with 0 and 255 at indices 6 and 7.
    Bytes dxt5(16, 0);
    dxt5[0] = 0;
    dxt5[1] = 255;
    // Row 0 indices 0, 1, 2, 3; row 1 indices 4, 5, 6, 7 (3 bits each, first 24-bit group).
    const uint32_t bits = 0 | 1 << 3 | 2 << 6 | 3 << 9 | 4 << 12 | 5 << 15 | 6 << 18 | 7u << 21;
    dxt5[2] = static_cast<uint8_t>(bits);
    dxt5[3] = static_cast<uint8_t>(bits >> 8);
    dxt5[4] = static_cast<uint8_t>(bits >> 16);
    PutU16(dxt5, 8, 0x07E0);  // green
    ImageUtils::DecompressDXT5(4, 4, dxt5.data(), out.data());
    const int expected[8] = {0, 255, (4 * 0 + 255 + 2) / 5, (2 * 255 + 2) / 5, (3 * 255 + 2) / 5, (4 * 255 + 2) / 5, 0, 255};
    for (uint32_t i = 0; i < 8; ++i) EXPECT_EQ(At(out, 4, 4, i % 4, i / 4)[3], expected[i]) << i;
    EXPECT_EQ(At(out, 4, 4, 0, 0)[1], 252);
    // a0 > a1: the eight-value table.
    dxt5[0] = 255;
    dxt5[1] = 0;
    ImageUtils::DecompressDXT5(4, 4, dxt5.data(), out.data());
    EXPECT_EQ(At(out, 4, 4, 2, 0)[3], (6 * 255 + 3) / 7);
    EXPECT_EQ(At(out, 4, 4, 3, 1)[3], (255 + 3) / 7);
}

// ---- PVRTC ----

namespace {

// An opaque colour word: A (5,5,4 bits) in bits 1-15, B (5,5,5) in bits 16-31, mode in bit 0.
uint32_t PVRColors(uint32_t ar, uint32_t ag, uint32_t ab4, uint32_t br, uint32_t bg, uint32_t bb, bool mode) {
    const uint32_t a = 0x8000u | ar << 10 | ag << 5 | ab4 << 1;
    const uint32_t b = 0x8000u | br << 10 | bg << 5 | bb;
    return (b << 16) | a | (mode ? 1u : 0u);
}

Bytes PVRLevel(uint32_t blocks, uint32_t modulation, uint32_t colors) {
    Bytes data(blocks * 8, 0);
    for (uint32_t i = 0; i < blocks; ++i) {
        PutU32(data, i * 8, modulation);
        PutU32(data, i * 8 + 4, colors);
    }
    return data;
}

}  // namespace

TEST(ImageUtils, PVRTCSolidBlocksDecodeToTheirColours) {
    // 4 bits: modulation 0 everywhere gives colour A, all ones (value 3) colour B.
    const uint32_t colors = PVRColors(31, 0, 0, 0, 0, 31, false);
    EXPECT_EQ(ImageUtils::GetPVRTCLevelBytes(8, 8, false), 32u);
    EXPECT_EQ(ImageUtils::GetPVRTCLevelBytes(2, 2, false), 32u);
    EXPECT_EQ(ImageUtils::GetPVRTCLevelBytes(16, 8, true), 32u);
    EXPECT_EQ(ImageUtils::GetPVRTCLevelBytes(32, 32, true), 256u);
    Bytes out(8 * 8 * 4, 0);
    Bytes a = PVRLevel(4, 0x00000000u, colors);
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(8, 8, a.data(), false, out.data()));
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(At(out, 8, 4, i % 8, i / 8), (std::vector<int>{255, 0, 0, 255})) << i;
    Bytes b = PVRLevel(4, 0xFFFFFFFFu, colors);
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(8, 8, b.data(), false, out.data()));
    EXPECT_EQ(At(out, 8, 4, 5, 6), (std::vector<int>{0, 0, 255, 255}));
    // Value 1 mixes 3/8 of B: between the two.
    Bytes mix = PVRLevel(4, 0x55555555u, colors);
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(8, 8, mix.data(), false, out.data()));
    EXPECT_TRUE(Near(At(out, 8, 4, 1, 1), {159, 0, 96, 255}, 2));
    // Punch-through mode: value 2 is half way with alpha 0.
    Bytes punch = PVRLevel(4, 0xAAAAAAAAu, PVRColors(31, 0, 0, 0, 0, 31, true));
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(8, 8, punch.data(), false, out.data()));
    EXPECT_EQ(At(out, 8, 4, 3, 3)[3], 0);
    // 2 bits, direct mode: one bit per pixel picks A or B. A 4 x 4 level reads the minimum 2 x 2 blocks.
    Bytes two = PVRLevel(4, 0x0000FFFFu, PVRColors(0, 31, 0, 31, 31, 31, false));
    Bytes small(4 * 4 * 4, 0);
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(4, 4, two.data(), true, small.data()));
    EXPECT_EQ(At(small, 4, 4, 0, 0), (std::vector<int>{255, 255, 255, 255}));  // rows 0-1 set
    EXPECT_EQ(At(small, 4, 4, 3, 2), (std::vector<int>{0, 255, 0, 255}));      // rows 2-3 clear
    EXPECT_FALSE(ImageUtils::DecompressPVRTC(6, 8, a.data(), false, out.data()));
    // 2 bits, interpolated mode: the checkerboard's stored values are all 3 (B); the pixels between them
    // take their neighbours' average, B too. Stored values 0 give A between A.
    Bytes interpolated = PVRLevel(4, 0xFFFFFFFFu, PVRColors(0, 31, 0, 31, 31, 31, true));
    Bytes wide(16 * 8 * 4, 0);
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(16, 8, interpolated.data(), true, wide.data()));
    for (uint32_t i = 0; i < 16 * 8; ++i) ASSERT_EQ(At(wide, 16, 4, i % 16, i / 16), (std::vector<int>{255, 255, 255, 255})) << i;
    interpolated = PVRLevel(4, 0, PVRColors(0, 31, 0, 31, 31, 31, true));
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(16, 8, interpolated.data(), true, wide.data()));
    EXPECT_EQ(At(wide, 16, 4, 1, 0), (std::vector<int>{0, 255, 0, 255}));
}

TEST(ImageUtils, PVRTCBlockColoursBlendAcrossBlockBorders) {
    // 8 x 8 at 4 bits: 2 x 2 blocks. The block at grid (0, 0) is red, the others black, all showing A.
    // Twiddled order puts grid (0, 0) first. Pixel (2, 2) sits on the red block's centre; pixel (0, 0) is
    // half way to the wrapped neighbours, so a quarter of the red remains.
    Bytes data = PVRLevel(4, 0, PVRColors(0, 0, 0, 0, 0, 0, false));
    PutU32(data, 4, PVRColors(31, 0, 0, 0, 0, 0, false));
    Bytes out(8 * 8 * 4, 0);
    ASSERT_TRUE(ImageUtils::DecompressPVRTC(8, 8, data.data(), false, out.data()));
    EXPECT_EQ(At(out, 8, 4, 2, 2)[0], 255);
    EXPECT_TRUE(Near(At(out, 8, 4, 0, 0), {64, 0, 0, 255}, 1));
    EXPECT_EQ(At(out, 8, 4, 6, 6)[0], 0);
}

// ---- TGA ----

TEST(ImageUtils, WriteTGARunLengthSplitsLongRunsAt128) {
    Bytes row(200 * 3);
    for (size_t i = 0; i < row.size(); i += 3) row[i] = 1, row[i + 1] = 2, row[i + 2] = 3;
    Bytes out(18 + 200 * 3 + 8, 0);
    uint32_t count = 0;
    ASSERT_TRUE(ImageUtils::WriteTGA(200, 1, 3, row.data(), out.data(), count, true, false));
    EXPECT_EQ(count, 18u + 4 + 4);
    EXPECT_EQ(out[2], 10);
    EXPECT_EQ(out[16], 24);
    EXPECT_EQ(Bytes(out.begin() + 18, out.begin() + 26), (Bytes{255, 3, 2, 1, 127 + 72, 3, 2, 1}));
    // Lone pixels merge into one raw packet; the source-order flag keeps the bytes as they are.
    const Bytes mixed = {1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 3, 3};
    ASSERT_TRUE(ImageUtils::WriteTGA(4, 1, 3, mixed.data(), out.data(), count, true, true));
    EXPECT_EQ(count, 18u + 1 + 6 + 1 + 3);
    EXPECT_EQ(Bytes(out.begin() + 18, out.begin() + 29), (Bytes{1, 1, 1, 1, 2, 2, 2, 129, 3, 3, 3}));
    EXPECT_FALSE(ImageUtils::WriteTGA(4, 1, 2, mixed.data(), out.data(), count, false, false));
}

TEST(ImageUtils, TGARoundTripsBottomRowFirst) {
    for (uint32_t bpp : {3u, 4u}) {
        for (bool rle : {false, true}) {
            Bytes image(5 * 3 * bpp);
            for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i / (bpp * 2));
            Bytes file(18 + 3 * (5 * bpp + 1) + 16, 0);
            uint32_t count = 0;
            ASSERT_TRUE(ImageUtils::WriteTGA(5, 3, bpp, image.data(), file.data(), count, rle, false));
            uint32_t w = 0, h = 0, b = 0;
            ASSERT_TRUE(ImageUtils::GetTGAInfo(file.data(), count, w, h, b));
            EXPECT_EQ(w, 5u);
            EXPECT_EQ(h, 3u);
            EXPECT_EQ(b, bpp);
            Bytes back(image.size(), 0);
            ASSERT_TRUE(ImageUtils::DecodeTGA(file.data(), count, 5, 3, back.data()));
            EXPECT_EQ(back, image) << bpp << rle;
            EXPECT_FALSE(ImageUtils::DecodeTGA(file.data(), count, 4, 3, back.data()));
        }
    }
}

TEST(ImageUtils, DecodeTGAFollowsTheDescriptorAndRunsAcrossRows) {
    // 2 x 2, 24 bits, one run of 3 blue pixels crossing the first row, then one raw red pixel; the top
    // row is stored first (bit 0x20).
    Bytes file(18, 0);
    file[2] = 10;
    file[12] = 2;
    file[14] = 2;
    file[16] = 24;
    file[17] = 0x20;
    const Bytes packets = {0x82, 255, 0, 0, 0x00, 0, 0, 255};
    file.insert(file.end(), packets.begin(), packets.end());
    Bytes out(12, 0);
    ASSERT_TRUE(ImageUtils::DecodeTGA(file.data(), static_cast<uint32_t>(file.size()), 2, 2, out.data()));
    // Bottom row first: stored row 1 (blue, red) comes first.
    EXPECT_EQ(out, (Bytes{0, 0, 255, 255, 0, 0, 0, 0, 255, 0, 0, 255}));
    file[17] = 0;
    ASSERT_TRUE(ImageUtils::DecodeTGA(file.data(), static_cast<uint32_t>(file.size()), 2, 2, out.data()));
    EXPECT_EQ(out, (Bytes{0, 0, 255, 0, 0, 255, 0, 0, 255, 255, 0, 0}));
}

TEST(ImageUtils, HostileTGADataNeverReadsPastItsEnd) {
    Bytes image(8 * 8 * 4);
    for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
    Bytes file(18 + 8 * (8 * 4 + 1) + 16, 0);
    uint32_t count = 0;
    ASSERT_TRUE(ImageUtils::WriteTGA(8, 8, 4, image.data(), file.data(), count, true, false));
    Bytes out(image.size());
    for (uint32_t cut = 0; cut < count; ++cut) {
        // An exact-size copy, so the sanitizer sees any read past the end.
        Bytes truncated(file.begin(), file.begin() + cut);
        EXPECT_FALSE(ImageUtils::DecodeTGA(truncated.data(), cut, 8, 8, out.data())) << cut;
    }
    Bytes noise = FileTesting::Pattern(300, 7);
    noise[12] = 8, noise[13] = 0, noise[14] = 8, noise[15] = 0, noise[16] = 32;
    for (uint8_t type : {2, 10, 9, 0}) {
        noise[2] = type;
        ImageUtils::DecodeTGA(noise.data(), static_cast<uint32_t>(noise.size()), 8, 8, out.data());
    }
    EXPECT_FALSE(ImageUtils::DecodeTGA(nullptr, 10, 8, 8, out.data()));
    EXPECT_FALSE(ImageUtils::DecodeTGA(file.data(), 0, 8, 8, out.data()));
    uint32_t w, h, b;
    EXPECT_FALSE(ImageUtils::GetTGAInfo(file.data(), 17, w, h, b));
}

// ---- JPEG ----

TEST(ImageUtils, JPEGRoundTripKeepsColoursAndTheBottomRowFirst) {
    // 16 x 16, bottom half (first rows) red, top half blue.
    Bytes image(16 * 16 * 3, 0);
    for (uint32_t y = 0; y < 16; ++y)
        for (uint32_t x = 0; x < 16; ++x) image[(y * 16 + x) * 3 + (y < 8 ? 0 : 2)] = 255;
    Bytes jpeg(16 * 16 * 3 + 1024);
    uint32_t size = static_cast<uint32_t>(jpeg.size());
    ASSERT_TRUE(ImageUtils::CompressJPEG(16, 16, 3, image.data(), jpeg.data(), size, 90));
    ASSERT_GT(size, 100u);
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(ImageUtils::ReadJPEGHeader(jpeg.data(), size, w, h));
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 16u);
    Bytes back(image.size(), 0);
    ASSERT_TRUE(ImageUtils::DecompressJPEG(jpeg.data(), size, 16, 16, back.data()));
    EXPECT_TRUE(Near(At(back, 16, 3, 3, 2), {255, 0, 0}, 12));
    EXPECT_TRUE(Near(At(back, 16, 3, 12, 13), {0, 0, 255}, 12));
    // Resampled into another size.
    Bytes half(8 * 8 * 3, 0);
    ASSERT_TRUE(ImageUtils::DecompressJPEG(jpeg.data(), size, 8, 8, half.data()));
    EXPECT_TRUE(Near(At(half, 8, 3, 1, 1), {255, 0, 0}, 12));
    EXPECT_TRUE(Near(At(half, 8, 3, 6, 6), {0, 0, 255}, 12));
}

TEST(ImageUtils, CompressJPEGFailsCleanlyWhenTheStreamDoesNotFit) {
    Bytes image = FileTesting::Pattern(32 * 32 * 3, 3);
    // A guard zone after the capacity shows any write past it.
    Bytes jpeg(100 + 64, 0xCD);
    uint32_t size = 100;
    EXPECT_FALSE(ImageUtils::CompressJPEG(32, 32, 3, image.data(), jpeg.data(), size, 90));
    for (size_t i = 100; i < jpeg.size(); ++i) ASSERT_EQ(jpeg[i], 0xCD) << i;
    size = 100;
    EXPECT_FALSE(ImageUtils::CompressJPEG(32, 32, 4, image.data(), jpeg.data(), size, 90));
    EXPECT_FALSE(ImageUtils::CompressJPEG(32, 32, 3, nullptr, jpeg.data(), size, 90));
}

TEST(ImageUtils, JPEGFilesMadeByImageMagick) {
    const Bytes quad = ReadData("quad300x200.jpg");
    ASSERT_FALSE(quad.empty());
    uint32_t w = 0, h = 0;
    ASSERT_TRUE(ImageUtils::ReadJPEGHeader(quad.data(), static_cast<uint32_t>(quad.size()), w, h));
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 200u);
    Bytes out(256 * 128 * 3, 0);
    ASSERT_TRUE(ImageUtils::DecompressJPEG(quad.data(), static_cast<uint32_t>(quad.size()), 256, 128, out.data()));
    EXPECT_TRUE(Near(At(out, 256, 3, 128, 10), {0, 0, 255}, 16));    // bottom: blue
    EXPECT_TRUE(Near(At(out, 256, 3, 40, 110), {255, 0, 0}, 16));   // top left: red
    EXPECT_TRUE(Near(At(out, 256, 3, 220, 110), {0, 255, 0}, 16));  // top right: lime

    // A grayscale JPEG comes out as equal R, G and B, black at the top (the last row).
    const Bytes gray = ReadData("gray16.jpg");
    Bytes g(16 * 16 * 3, 0);
    ASSERT_TRUE(ImageUtils::DecompressJPEG(gray.data(), static_cast<uint32_t>(gray.size()), 16, 16, g.data()));
    const std::vector<int> top = At(g, 16, 3, 8, 15), bottom = At(g, 16, 3, 8, 0);
    EXPECT_EQ(top[0], top[1]);
    EXPECT_EQ(top[1], top[2]);
    EXPECT_LT(top[0], 40);
    EXPECT_GT(bottom[0], 215);
}

// A progressive JPEG that sends one band again and again costs a pass over the whole image per repeat: past
// ImageUtils::kMaxJPEGScans scans it is not decoded (it would hold a decoder for minutes). A decode asked to
// stop from another thread ends as a failure too, and says why.
TEST(ImageUtils, AJPEGOfMoreScansThanTheLimitOrAStoppedDecodeIsNotDecoded) {
    const std::atomic<bool> stopped{true};
    struct Case {
        const char* name;
        uint32_t scans;
        const std::atomic<bool>* stop;
        ImageUtils::JPEGFailure why;
    } cases[] = {
        {"as many scans as the limit", ImageUtils::kMaxJPEGScans, nullptr, ImageUtils::JPEGFailure::kNone},
        {"one scan more", ImageUtils::kMaxJPEGScans + 1, nullptr, ImageUtils::JPEGFailure::kTooManyScans},
        {"twenty thousand scans", 20000, nullptr, ImageUtils::JPEGFailure::kTooManyScans},
        {"a decode asked to stop", 2, &stopped, ImageUtils::JPEGFailure::kStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes jpeg = TestSupport::RepeatedScanJPEG(64, 32, c.scans);
        Bytes out(64 * 32 * 3, 0);
        ImageUtils::JPEGFailure why = ImageUtils::JPEGFailure::kUnreadable;
        EXPECT_EQ(ImageUtils::DecompressJPEG(jpeg.data(), static_cast<uint32_t>(jpeg.size()), 64, 32, out.data(),
                                             c.stop, &why),
                  c.why == ImageUtils::JPEGFailure::kNone);
        EXPECT_EQ(why, c.why);
        if (c.why == ImageUtils::JPEGFailure::kNone) {
            EXPECT_TRUE(Near(At(out, 64, 3, 10, 10), {128, 128, 128}, 2));
        }
    }
}

TEST(ImageUtils, HostileJPEGDataFailsOrDecodesWithinItsBuffer) {
    const Bytes quad = ReadData("quad300x200.jpg");
    ASSERT_FALSE(quad.empty());
    Bytes out(64 * 32 * 3, 0);
    for (size_t cut = 0; cut < quad.size(); cut += 37) {
        Bytes truncated(quad.begin(), quad.begin() + cut);
        uint32_t w = 0, h = 0;
        ImageUtils::ReadJPEGHeader(truncated.data(), static_cast<uint32_t>(cut), w, h);
        ImageUtils::DecompressJPEG(truncated.data(), static_cast<uint32_t>(cut), 64, 32, out.data());
    }
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        Bytes noise = FileTesting::Pattern(512, seed);
        noise[0] = 0xFF;
        noise[1] = 0xD8;
        uint32_t w = 0, h = 0;
        ImageUtils::ReadJPEGHeader(noise.data(), 512, w, h);
        EXPECT_FALSE(ImageUtils::DecompressJPEG(noise.data(), 512, 64, 32, out.data()));
    }
    // Bytes flipped inside the entropy-coded data still decode into the buffer, or fail.
    Bytes damaged = quad;
    for (size_t i = 600; i < damaged.size(); i += 50) damaged[i] ^= 0x5A;
    ImageUtils::DecompressJPEG(damaged.data(), static_cast<uint32_t>(damaged.size()), 64, 32, out.data());
    uint32_t w = 0, h = 0;
    EXPECT_FALSE(ImageUtils::ReadJPEGHeader(nullptr, 10, w, h));
    EXPECT_FALSE(ImageUtils::DecompressJPEG(quad.data(), 0, 64, 32, out.data()));
}

// libjpeg's working memory: its back end is ours, so every pool is a counted engine block (tag 23).
namespace {

// Watches the engine allocator during one call: the allocations it makes, the peak of what libjpeg
// holds, and, when refuseFrom is not 0, refuses every allocation from that one on.
struct AllocationWatch {
    static std::atomic<uint32_t> allocations;
    static std::atomic<uint32_t> peakHeld;
    static std::atomic<uint32_t> refuseFrom;
    static bool Note(uint32_t) {
        const uint32_t n = allocations.fetch_add(1) + 1;
        const uint32_t held = JPGMemoryWrapper::GetHeldBytes();
        if (held > peakHeld.load()) peakHeld.store(held);
        return refuseFrom.load() == 0 || n < refuseFrom.load();
    }
    explicit AllocationWatch(uint32_t refuse = 0) {
        allocations = 0;
        peakHeld = JPGMemoryWrapper::GetHeldBytes();
        refuseFrom = refuse;
        Memory::SetAllocHook(&Note);
    }
    ~AllocationWatch() { Memory::SetAllocHook(nullptr); }
};
std::atomic<uint32_t> AllocationWatch::allocations{0};
std::atomic<uint32_t> AllocationWatch::peakHeld{0};
std::atomic<uint32_t> AllocationWatch::refuseFrom{0};

struct JPEGCall {
    const char* name;
    bool (*run)(const Bytes& jpeg);
};

const JPEGCall kJPEGCalls[] = {
    {"compression 64 x 64",
     [](const Bytes&) {
         const Bytes image = FileTesting::Pattern(64 * 64 * 3, 7);
         Bytes out(64 * 64 * 3 + 1024);
         uint32_t size = static_cast<uint32_t>(out.size());
         return ImageUtils::CompressJPEG(64, 64, 3, image.data(), out.data(), size, 90);
     }},
    {"decompression at the image's size",
     [](const Bytes& jpeg) {
         Bytes out(300 * 200 * 3);
         return ImageUtils::DecompressJPEG(jpeg.data(), static_cast<uint32_t>(jpeg.size()), 300, 200, out.data());
     }},
    {"decompression resampled",
     [](const Bytes& jpeg) {
         Bytes out(64 * 32 * 3);
         return ImageUtils::DecompressJPEG(jpeg.data(), static_cast<uint32_t>(jpeg.size()), 64, 32, out.data());
     }},
    {"header",
     [](const Bytes& jpeg) {
         uint32_t w = 0, h = 0;
         return ImageUtils::ReadJPEGHeader(jpeg.data(), static_cast<uint32_t>(jpeg.size()), w, h);
     }},
};

}  // namespace

TEST(ImageUtils, JPEGWorkingMemoryComesFromTheEngineAllocatorAndGoesBack) {
    const Bytes quad = ReadData("quad300x200.jpg");  // made by ImageMagick
    ASSERT_FALSE(quad.empty());
    for (const JPEGCall& call : kJPEGCalls) {
        const uint32_t bytesBefore = Memory::GetAllocatedBytes();
        const uint32_t heldBefore = JPGMemoryWrapper::GetHeldBytes();
        const uint32_t hookedBefore = JPGMemoryWrapper::GetAllocationCount();
        uint32_t engineAllocations = 0, peakHeld = 0;
        {
            AllocationWatch watch;
            ASSERT_TRUE(call.run(quad)) << call.name;
            engineAllocations = AllocationWatch::allocations;
            peakHeld = AllocationWatch::peakHeld;
        }
        const uint32_t hooked = JPGMemoryWrapper::GetAllocationCount() - hookedBefore;
        // None counted means libjpeg kept its own malloc: linked statically, or our symbols hidden.
        EXPECT_GT(hooked, 0u) << call.name << ": libjpeg's allocations did not reach the engine allocator";
        EXPECT_GE(engineAllocations, hooked) << call.name;
        EXPECT_GT(peakHeld, heldBefore) << call.name;
        EXPECT_EQ(JPGMemoryWrapper::GetHeldBytes(), heldBefore) << call.name;
        EXPECT_EQ(Memory::GetAllocatedBytes(), bytesBefore) << call.name;
    }
}

TEST(ImageUtils, ARefusedJPEGAllocationFailsTheCallAndLeavesNothingBehind) {
    const Bytes quad = ReadData("quad300x200.jpg");
    ASSERT_FALSE(quad.empty());
    for (const JPEGCall& call : kJPEGCalls) {
        // Refuse the first allocation, then the second, ... until the call no longer needs to allocate.
        uint32_t failures = 0;
        for (uint32_t refuse = 1; refuse <= 64; ++refuse) {
            const uint32_t bytesBefore = Memory::GetAllocatedBytes();
            const uint32_t heldBefore = JPGMemoryWrapper::GetHeldBytes();
            bool done = false;
            uint32_t allocations = 0;
            {
                AllocationWatch watch(refuse);
                done = call.run(quad);
                allocations = AllocationWatch::allocations;
            }
            EXPECT_EQ(JPGMemoryWrapper::GetHeldBytes(), heldBefore) << call.name << " refusing #" << refuse;
            EXPECT_EQ(Memory::GetAllocatedBytes(), bytesBefore) << call.name << " refusing #" << refuse;
            if (allocations < refuse) {
                EXPECT_TRUE(done) << call.name << " refusing #" << refuse;
                break;
            }
            EXPECT_FALSE(done) << call.name << " refusing #" << refuse;
            ++failures;
        }
        EXPECT_GT(failures, 0u) << call.name;
    }
}

TEST(ImageUtils, JPEGBlocksAreCountedAlignedAndSized) {
    const uint32_t before = Memory::GetAllocatedBytes();
    EXPECT_EQ(JPGMemoryWrapper::Alloc(0), nullptr);
    EXPECT_EQ(JPGMemoryWrapper::Alloc(size_t(1) << 40), nullptr);
    void* block = JPGMemoryWrapper::Alloc(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 16, 0u);
    EXPECT_EQ(Memory::GetArrayCount(block), 100u);
    EXPECT_EQ(Memory::GetAllocatedBytes() - before, 104u);
    JPGMemoryWrapper::Free(block);
    JPGMemoryWrapper::Free(nullptr);
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);
}

// ---- File probes ----

TEST(ImageUtils, FileProbesReadTheSizeOfEachKind) {
    FileTesting::TempFolder dir;
    FileTesting::KernelScope kernel(dir.Path());
    FileTesting::LogRecorder log;
    const std::string data = std::string(PLAYER_TEST_DATA_DIR) + "/textures/";
    uint32_t w = 0, h = 0, bpp = 0;
    ASSERT_TRUE(ImageUtils::GetTGAFileInfo(String((data + "rb_raw32.tga").c_str()), w, h, bpp));
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 32u);
    EXPECT_EQ(bpp, 4u);
    ASSERT_TRUE(ImageUtils::GetDDSFileInfo(String((data + "rb_dxt1.dds").c_str()), w, h));
    EXPECT_EQ(w, 16u);
    EXPECT_EQ(h, 32u);
    ASSERT_TRUE(ImageUtils::GetJPGFileInfo(String((data + "quad300x200.jpg").c_str()), w, h));
    EXPECT_EQ(w, 300u);
    EXPECT_EQ(h, 200u);

    FileTesting::WriteBytes(dir / "empty.dds", {});
    const std::string empty = dir / "empty.dds";
    EXPECT_FALSE(ImageUtils::GetDDSFileInfo(String(empty.c_str()), w, h));
    EXPECT_EQ(log.Count('E', 3, "Null size image file : '" + empty + "'"), 1u);
    EXPECT_FALSE(ImageUtils::GetDDZFileInfo(String((data + "rb_dxt1.dds").c_str()), w, h));
    EXPECT_EQ(log.Count('E', 3, "The file \"" + data + "rb_dxt1.dds\" doesn't appear to be a valid .ddz file !"), 1u);
    // A header cut short reads nothing.
    FileTesting::WriteBytes(dir / "short.dds", FileTesting::Bytes("DDS \x7c"));
    EXPECT_FALSE(ImageUtils::GetDDSFileInfo(String((dir / "short.dds").c_str()), w, h));
    EXPECT_FALSE(ImageUtils::GetJPGFileInfo(String((dir / "missing.jpg").c_str()), w, h));
}
