// The ocean's inverse Fourier transform: sizes, the checkerboard negation, agreement with a direct sum, and
// the normalisation whose scale only grows.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "EngineCore/LowLevel/Core/IFFTransform.h"

using EngineCore::IFFTransform;

TEST(IFFTransform, OnlyPowersOfTwoAreAccepted) {
    // Zero and a negative size are refused along with values that are not powers of two; 1 counts
    // as a power of two.
    for (int32_t n : {0, 3, 12, -4}) {
        IFFTransform t;
        EXPECT_FALSE(t.Create(n)) << n;
    }
    for (int32_t n : {1, 2, 64}) {
        IFFTransform t;
        EXPECT_TRUE(t.Create(n)) << n;
        EXPECT_EQ(t.GetSize(), n);
    }
    // Never given a size, so each later call has to report failure and not work on buffers that do
    // not exist.
    IFFTransform t;
    EXPECT_FALSE(t.SetInput(nullptr));
    EXPECT_FALSE(t.Compute());  // no outputs yet
    EXPECT_FALSE(t.Normalize(0.0f));
}

TEST(IFFTransform, AOneAtTheOriginGivesTheCheckerboard) {
    const int n = 8;
    // Each element takes two floats, real part then imaginary part, so index 0 is the real part at
    // the origin.
    std::vector<float> input(2 * n * n, 0.0f);
    input[0] = 1.0f;
    IFFTransform t;
    ASSERT_TRUE(t.Create(n));
    ASSERT_TRUE(t.SetInput(input.data()));
    ASSERT_TRUE(t.Compute());
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) EXPECT_FLOAT_EQ(t.GetOutput()[r * n + c], (r + c) % 2 == 0 ? -1.0f : 1.0f);
}

TEST(IFFTransform, MatchesTheDirectSumOfTheInverseTransform) {
    const int n = 16;
    std::vector<float> input(2 * n * n);
    for (int i = 0; i < 2 * n * n; ++i) input[i] = std::sin(0.37f * i) + 0.25f * std::cos(1.3f * i);
    IFFTransform t;
    ASSERT_TRUE(t.Create(n));
    ASSERT_TRUE(t.SetInput(input.data()));
    ASSERT_TRUE(t.Compute());
    const double pi = 3.14159265358979323846;
    for (int x = 0; x < n; ++x) {
        for (int y = 0; y < n; ++y) {
            // Adds all 256 terms for each output, with u paired with x and v with y, and does not
            // divide by the number of elements.
            std::complex<double> sum = 0.0;
            for (int u = 0; u < n; ++u)
                for (int v = 0; v < n; ++v)
                    sum += std::complex<double>(input[2 * (u * n + v)], input[2 * (u * n + v) + 1]) *
                           std::polar(1.0, 2.0 * pi * (u * x + v * y) / n);
            // The sign alternates on the real output alone; the imaginary output is compared
            // without it.
            const double sign = (x + y) % 2 == 0 ? -1.0 : 1.0;
            EXPECT_NEAR(t.GetOutput()[x * n + y], sign * sum.real(), 1e-3) << x << "," << y;
            EXPECT_NEAR(t.GetImaginaryOutput()[x * n + y], sum.imag(), 1e-3) << x << "," << y;
        }
    }
}

TEST(IFFTransform, NormalizeMapsIntoZeroToOneWithAScaleThatOnlyGrows) {
    const int n = 2;
    std::vector<float> input(2 * n * n, 0.0f);
    input[0] = 2.0f;  // every output has magnitude 2
    IFFTransform t;
    ASSERT_TRUE(t.Create(n));
    t.SetInput(input.data());
    t.Compute();
    // Zero lets the transform take its scale from the largest magnitude, 2 here. Each value x
    // becomes (x + s) / 2s, so -2 gives 0 and 2 gives 1.
    ASSERT_TRUE(t.Normalize(0.0f));
    EXPECT_NEAR(t.GetMaximum(), 2.0f, 1e-6);
    EXPECT_NEAR(t.GetOutput()[0], 0.0f, 1e-6);  // -2 -> (s - 2) / 2s
    EXPECT_NEAR(t.GetOutput()[1], 1.0f, 1e-6);
    // Compute reads the caller's array again without another SetInput, so the array must outlive
    // its use. With the scale still 2, -1 gives (2 - 1) / 4 = 0.25 and 1 gives 0.75.
    input[0] = 1.0f;  // smaller waves keep the larger scale
    t.Compute();
    t.Normalize(0.0f);
    EXPECT_NEAR(t.GetMaximum(), 2.0f, 1e-6);
    EXPECT_NEAR(t.GetOutput()[0], 0.25f, 1e-5);
    EXPECT_NEAR(t.GetOutput()[1], 0.75f, 1e-5);
    input[0] = 5.0f;  // a given scale is used as it is; values beyond it are clamped
    // Needed before each Normalize, which overwrites the output with the mapped values.
    t.Compute();
    // With scale 1 the values -5 and 5 would map to -2 and 3, so they are cut to exactly 0 and 1.
    t.Normalize(1.0f);
    EXPECT_EQ(t.GetOutput()[0], 0.0f);
    EXPECT_EQ(t.GetOutput()[1], 1.0f);
}
