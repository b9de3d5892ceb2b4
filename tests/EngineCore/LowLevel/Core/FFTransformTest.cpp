/*
 * Compares the float FFT with a plain double-precision DFT, then checks sample formats, refusals
 * and the memory it takes. Samples are packed into bytes and handed over through a cursor, which
 * Compute moves forward, so each further run starts from a fresh cursor. Create must come before
 * Compute and sets the largest sample count. The second argument of Compute picks between two
 * output layouts: magnitudes, or scaled real parts with the input kept in the upper half.
 */
#include "EngineCore/LowLevel/Core/FFTransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "EngineCore/LowLevel/Core/Memory.h"

using namespace EngineCore;

namespace {

// Writes each sample with its low byte first, so -2 becomes FE FF.
std::vector<uint8_t> Pcm16(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes(samples.size() * 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        bytes[2 * i] = static_cast<uint8_t>(samples[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>((static_cast<uint16_t>(samples[i]) >> 8) & 0xFF);
    }
    return bytes;
}

// The cursor points into bytes and doesn't own them, so the vector must outlive it. Tests change
// single fields afterwards to get other formats.
FFTransform::SampleCursor Mono16(const std::vector<uint8_t>& bytes) {
    FFTransform::SampleCursor c;
    c.data = bytes.data();
    c.size = static_cast<int32_t>(bytes.size());
    c.bytesPerSample = 2;
    return c;
}

std::vector<std::complex<double>> PlainDft(const std::vector<int16_t>& x) {
    const size_t n = x.size();
    std::vector<std::complex<double>> out(n);
    for (size_t k = 0; k < n; ++k) {
        std::complex<double> sum = 0;
        for (size_t j = 0; j < n; ++j) {
            // The angle repeats every n steps, so reducing k * j first changes nothing but keeps
            // it within one turn, where sine and cosine lose less precision. For n = 8, 3 * 5 = 15
            // becomes 7.
            const double a = 2.0 * M_PI * static_cast<double>(k * j % n) / static_cast<double>(n);
            sum += static_cast<double>(x[j]) * std::complex<double>(std::cos(a), -std::sin(a));
        }
        out[k] = sum;
    }
    return out;
}

}  // namespace

TEST(FFTransform, MatchesAPlainDftForEveryPowerOfTwo) {
    std::mt19937 gen(4242);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    FFTransform fft;
    // Created once at the largest size; the shorter transforms run within the same arrays.
    ASSERT_TRUE(fft.Create(7, 1024));
    for (uint32_t n = 2; n <= 1024; n *= 2) {
        std::vector<int16_t> x(n);
        // The peak is about 12000 + 32768 / 3 = 22922, which fits in 16 bits without clipping.
        for (uint32_t i = 0; i < n; ++i) {
            // A tone plus noise, so the spectrum has large and small bins.
            x[i] = static_cast<int16_t>(std::lround(12000.0 * std::sin(2 * M_PI * 5.0 * i / n) + sample(gen) / 3));
        }
        const std::vector<std::complex<double>> ref = PlainDft(x);
        // Rounding errors grow with the largest bin, so the tolerances below scale with it and not
        // with the bin under test.
        double largest = 0;
        for (const auto& v : ref) largest = std::fmax(largest, std::abs(v));
        const std::vector<uint8_t> bytes = Pcm16(x);

        FFTransform::SampleCursor cursor = Mono16(bytes);
        ASSERT_TRUE(fft.Compute(cursor, false)) << n;
        EXPECT_EQ(fft.GetSampleCount(), n);
        EXPECT_EQ(cursor.offset, 2 * n);
        for (uint32_t k = 0; k < n; ++k) {
            // Real and imaginary parts from float butterflies: close to the double transform.
            ASSERT_NEAR(fft.GetReal()[k], ref[k].real(), 2e-6 * largest + 1e-3) << n << " bin " << k;
            ASSERT_NEAR(fft.GetImaginary()[k], ref[k].imag(), 2e-6 * largest + 1e-3) << n << " bin " << k;
        }
        // For real input the upper half of the spectrum mirrors the lower, so n / 2 bins suffice
        // and are doubled to make up for it. Bin 0 has no mirror image and is not doubled here.
        for (uint32_t k = 0; k < n / 2; ++k) {
            // Magnitudes through the one-step reciprocal square root: within about 0.2%.
            const double expected = (k == 0 ? 1.0 : 2.0) * std::abs(ref[k]) / n;
            // The first term allows for the approximate root, the second for rounding in the
            // transform, and the last is a floor for bins near 0.
            ASSERT_NEAR(fft.GetOutput()[k], expected, 0.002 * expected + 2e-6 * largest / n + 1e-4)
                << n << " bin " << k;
        }

        cursor = Mono16(bytes);
        ASSERT_TRUE(fft.Compute(cursor, true)) << n;
        for (uint32_t k = 0; k < n / 2; ++k) {
            // With keepInput the output is the signed real part, doubled in bin 0 as well. No root
            // is involved, so the tolerance needs no relative term.
            ASSERT_NEAR(fft.GetOutput()[k], 2.0 * ref[k].real() / n, 4e-6 * largest / n + 1e-4) << n << " bin " << k;
        }
        // Exact equality holds because a float represents every 16-bit integer exactly.
        for (uint32_t k = n / 2; k < n; ++k) ASSERT_EQ(fft.GetOutput()[k], static_cast<float>(x[k])) << n;
    }
}

TEST(FFTransform, EightOnesWithKeepInput) {
    FFTransform fft;
    ASSERT_TRUE(fft.Create(0, 2048));
    const std::vector<uint8_t> bytes = Pcm16(std::vector<int16_t>(8, 1));
    FFTransform::SampleCursor cursor = Mono16(bytes);
    ASSERT_TRUE(fft.Compute(cursor, true));
    EXPECT_EQ(fft.GetReal()[0], 8.0f);
    // The sum is 8, so bin 0 is 2 * 8 / 8 = 2.
    EXPECT_EQ(fft.GetOutput()[0], 2.0f);
    for (int k = 1; k < 4; ++k) EXPECT_NEAR(fft.GetOutput()[k], 0.0f, 1e-6f) << k;
    for (int k = 4; k < 8; ++k) EXPECT_EQ(fft.GetOutput()[k], 1.0f) << k;  // the input kept in the upper half
    // Without keepInput bin 0 is |X0| / N, not doubled.
    cursor = Mono16(bytes);
    ASSERT_TRUE(fft.Compute(cursor, false));
    EXPECT_NEAR(fft.GetOutput()[0], 1.0f, 0.002f);
    EXPECT_LT(fft.GetOutput()[1], 1e-6f);
}

TEST(FFTransform, SampleFormats) {
    FFTransform fft;
    ASSERT_TRUE(fft.Create(0, 16));
    // 16-bit stereo, second channel: bytes 2-3 of each 4-byte frame, 4 bytes per sample.
    const std::vector<uint8_t> stereo = Pcm16({100, -1, 200, -2, 300, -3, 400, -4});
    FFTransform::SampleCursor cursor = Mono16(stereo);
    cursor.stereo = 1;
    cursor.channel = 1;
    ASSERT_TRUE(fft.Compute(cursor, true));
    // 16 bytes in frames of 4 make four samples. With keepInput the upper half of the output shows
    // the last two as they were read, which reveals the channel used.
    EXPECT_EQ(fft.GetSampleCount(), 4u);
    EXPECT_EQ(cursor.offset, 16u);
    EXPECT_EQ(fft.GetOutput()[2], -3.0f);
    EXPECT_EQ(fft.GetOutput()[3], -4.0f);
    // The first channel with any other selector.
    cursor = Mono16(stereo);
    cursor.stereo = 1;
    cursor.channel = 2;
    ASSERT_TRUE(fft.Compute(cursor, true));
    EXPECT_EQ(fft.GetOutput()[3], 400.0f);

    // Signed 8-bit.
    const std::vector<uint8_t> bytes8 = {0x01, 0xFF, 0x80, 0x7F};
    cursor = Mono16(bytes8);
    cursor.bytesPerSample = 1;
    ASSERT_TRUE(fft.Compute(cursor, true));
    // 0x80 is -128 only if the byte is read as signed; unsigned it would be 128.
    EXPECT_EQ(fft.GetOutput()[2], -128.0f);
    EXPECT_EQ(fft.GetOutput()[3], 127.0f);
    // Bin 0 is the plain sum of the samples, so it covers the first two, which the output doesn't
    // keep.
    EXPECT_EQ(fft.GetReal()[0], 1.0f - 1.0f - 128.0f + 127.0f);

    // Any other width reads -1 for every sample (nothing is read from the data).
    cursor = Mono16(bytes8);
    cursor.bytesPerSample = 4;
    ASSERT_TRUE(fft.Compute(cursor, true));
    // 4 bytes at a width of 4 make one sample, and a transform of length 1 is the sample itself.
    EXPECT_EQ(fft.GetSampleCount(), 1u);
    EXPECT_EQ(fft.GetReal()[0], -1.0f);
    EXPECT_EQ(cursor.offset, 4u);
}

TEST(FFTransform, RefusalsLeaveTheArraysAlone) {
    FFTransform fft;
    const std::vector<uint8_t> bytes = Pcm16(std::vector<int16_t>(32, 5));
    FFTransform::SampleCursor cursor = Mono16(bytes);
    EXPECT_FALSE(fft.Compute(cursor, true));  // not created
    ASSERT_TRUE(fft.Create(3, 16));
    EXPECT_EQ(fft.GetOwnerValue(), 3u);

    const std::vector<uint8_t> small = Pcm16({1, 2, 3, 4});
    cursor = Mono16(small);
    ASSERT_TRUE(fft.Compute(cursor, true));
    // A copy of the last good output, for checking that later calls leave it untouched.
    std::vector<float> before(fft.GetOutput(), fft.GetOutput() + 4);

    struct Case { const char* name; FFTransform::SampleCursor cursor; };
    Case cases[] = {
        {"larger than the capacity", Mono16(bytes)},
        {"not a power of two", Mono16(bytes)},
        {"read offset past the samples", Mono16(small)},
        {"second channel of mono data", Mono16(small)},
    };
    // 6 bytes are three samples, not a power of two. The next case starts at byte 2 and needs 8
    // bytes of the 8 in all, so it would read past the end.
    cases[1].cursor.size = 6;
    cases[2].cursor.offset = 2;
    cases[3].cursor.channel = 1;
    for (Case& c : cases) {
        EXPECT_FALSE(fft.Compute(c.cursor, true)) << c.name;
        EXPECT_EQ(std::memcmp(before.data(), fft.GetOutput(), 4 * sizeof(float)), 0) << c.name;
        EXPECT_EQ(fft.GetSampleCount(), 4u) << c.name;
    }

    // No data, or a zero width: no samples at all, and only N is written.
    FFTransform::SampleCursor none;
    // Going by size alone this would be 32 samples, above the capacity of 16. With data left unset
    // the count is 0 and the call succeeds.
    none.size = 64;
    none.bytesPerSample = 2;
    EXPECT_TRUE(fft.Compute(none, true));
    EXPECT_EQ(fft.GetSampleCount(), 0u);
    EXPECT_EQ(std::memcmp(before.data(), fft.GetOutput(), 4 * sizeof(float)), 0);
    cursor = Mono16(small);
    cursor.bytesPerSample = 0;
    EXPECT_TRUE(fft.Compute(cursor, true));
    EXPECT_EQ(fft.GetSampleCount(), 0u);
}

TEST(FFTransform, ArraysComeFromTheAllocator) {
    // Checks compare with this starting figure, since other memory may already be in use.
    const uint32_t before = Memory::GetAllocatedBytes();
    {
        FFTransform fft;
        ASSERT_TRUE(fft.Create(0, 2048));
        // Three arrays of 2048 floats, each with 4 bytes on top: 3 * 8196 = 24588.
        EXPECT_EQ(Memory::GetAllocatedBytes(), before + 3 * (2048 * 4 + 4));
        EXPECT_EQ(Memory::GetArrayCount(fft.GetOutput()), 2048u);
        ASSERT_TRUE(fft.Create(0, 16));  // the earlier arrays go back first
        EXPECT_EQ(Memory::GetAllocatedBytes(), before + 3 * (16 * 4 + 4));
        fft.Destroy();
        EXPECT_EQ(fft.GetOutput(), nullptr);
        EXPECT_EQ(Memory::GetAllocatedBytes(), before);
        // A capacity of 0 is accepted and leaves the object without arrays.
        ASSERT_TRUE(fft.Create(0, 0));
        EXPECT_EQ(fft.GetReal(), nullptr);
        // Leaves arrays in place at the end of the scope, so that the destructor has something to
        // release.
        ASSERT_TRUE(fft.Create(0, 8));
    }
    EXPECT_EQ(Memory::GetAllocatedBytes(), before);  // the destructor gives them back
}
