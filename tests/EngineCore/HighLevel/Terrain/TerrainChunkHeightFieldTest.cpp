// Chunk height fields: bilinear and nearest sampling, normals, rounding and the three height encodings
// chosen by the spread, the two normal forms, border-only normals and damaged stored fields.

#include "TerrainTesting.h"

using namespace TerrainTesting;

namespace {

class HeightFieldTest : public TerrainTest {
protected:
    std::string Save(TerrainChunkHeightField& field) {
        return SaveBytes([&](File& f) { field.Save(f); });
    }
    bool Load(TerrainChunkHeightField& field, const std::string& bytes) {
        File file;
        OpenBytes(file, bytes);
        return field.Load(file);
    }
    static void Fill(TerrainChunkHeightField& field, uint8_t n, const std::function<float(uint32_t, uint32_t)>& h) {
        ASSERT_TRUE(field.Resize(n));
        for (uint32_t ix = 0; ix < n; ++ix)
            for (uint32_t iz = 0; iz < n; ++iz) field.SetHeight(iz, ix, h(ix, iz));
    }
};

TEST_F(HeightFieldTest, AFieldWithoutSamplesAnswersNeutrally) {
    TerrainChunkHeightField field;
    EXPECT_EQ(field.GetHeight(0.5f, 0.5f), 0.0f);
    EXPECT_EQ(field.GetNormal(0.5f, 0.5f), Vector3(0, 1, 0));
    EXPECT_EQ(field.GetNearestNormal(0.5f, 0.5f), Vector3(0, 0, 0));
    field.SetHeight(0, 0, 3.0f);  // ignored
    EXPECT_EQ(field.GetSampleHeight(0, 0), 0.0f);
}

TEST_F(HeightFieldTest, SamplingIsBilinearAndTheHighCornerIsTheLastSample) {
    TerrainChunkHeightField field;
    // Height rises 1 a sample along X and 10 along Z: sample (ix, iz) at n * ix + iz.
    Fill(field, 3, [](uint32_t ix, uint32_t iz) { return float(ix) + 10.0f * iz; });
    EXPECT_FLOAT_EQ(field.GetSample(1 * 3 + 2).Height, 21.0f);
    EXPECT_FLOAT_EQ(field.GetHeight(0.0f, 0.0f), 0.0f);
    EXPECT_FLOAT_EQ(field.GetHeight(1.0f, 1.0f), 22.0f);
    EXPECT_FLOAT_EQ(field.GetHeight(0.25f, 0.75f), 1.5f + 5.0f);  // fz first, then fx
    EXPECT_FLOAT_EQ(field.GetNearestHeight(0.25f, 0.75f), 1.0f);  // truncated to the sample below
    EXPECT_FLOAT_EQ(field.GetHeight(0.0f, 2.0f), 2.0f);          // the index is capped at the last sample
}

TEST_F(HeightFieldTest, ComputedNormalsTiltAgainstTheSlope) {
    TerrainChunkHeightField field;
    Fill(field, 5, [](uint32_t, uint32_t) { return 2.0f; });
    field.ComputeNormals(false);
    // Level ground: straight up, to within the byte's truncation; corners too, from the pairs inside.
    for (uint32_t at : {2u, 0u}) {
        EXPECT_EQ(field.GetSampleNormal(at, at).x, 0.0f);
        EXPECT_NEAR(field.GetSampleNormal(at, at).y, 1.0f, 1.0f / 127);
        EXPECT_EQ(field.GetSampleNormal(at, at).z, 0.0f);
    }
    Fill(field, 5, [](uint32_t ix, uint32_t) { return float(ix); });
    field.ComputeNormals(false);
    const Vector3 alongX = field.GetSampleNormal(2, 2);
    EXPECT_LT(alongX.x, -0.5f);
    EXPECT_GT(alongX.y, 0.5f);
    EXPECT_NEAR(alongX.z, 0.0f, 0.01f);
    Fill(field, 5, [](uint32_t, uint32_t iz) { return float(iz); });
    field.ComputeNormals(false);
    EXPECT_LT(field.GetSampleNormal(2, 2).z, -0.5f);
}

TEST_F(HeightFieldTest, SaveRoundsHeightsToHundredthsInMemory) {
    TerrainChunkHeightField field;
    Fill(field, 2, [](uint32_t ix, uint32_t iz) { return ix == 0 && iz == 0 ? 10.004f : 10.006f; });
    Save(field);
    EXPECT_FLOAT_EQ(field.GetSampleHeight(0, 0), 10.00f);
    EXPECT_FLOAT_EQ(field.GetSampleHeight(1, 0), 10.01f);
}

TEST_F(HeightFieldTest, StoredHeightsKeepTheirHundredthThroughEverySaveAndLoad) {
    // Each row: four heights of a 2 x 2 field (the first the lowest); the stored steps above the lowest
    // must be the nearest ones, so a field saved, loaded and saved again writes the same bytes.
    struct Case {
        const char* name;
        float heights[4];
        uint8_t encoding;
    };
    const Case cases[] = {
        {"8-bit above 10", {10.00f, 10.07f, 10.29f, 10.57f}, 1},
        {"below 0", {-3.21f, -3.14f, -1.01f, -0.93f}, 2},  // spread measured up to just above 0
        {"8-bit at 250", {250.00f, 250.03f, 251.11f, 252.49f}, 1},
        {"16-bit", {0.00f, 0.07f, 123.45f, 321.99f}, 2},
        {"16-bit across 0", {-17.33f, -0.01f, 0.29f, 99.57f}, 2},
        {"16-bit at 1000", {1000.00f, 1000.07f, 1234.57f, 1555.55f}, 2},
    };
    for (const Case& c : cases) {
        TerrainChunkHeightField field;
        Fill(field, 2, [&](uint32_t ix, uint32_t iz) { return c.heights[2 * ix + iz]; });
        const std::string first = Save(field);
        EXPECT_EQ(field.StorageFlags & 3, c.encoding) << c.name;
        TerrainChunkHeightField once;
        ASSERT_TRUE(Load(once, first)) << c.name;
        float loaded[4];
        for (uint32_t i = 0; i < 4; ++i) {
            loaded[i] = once.GetSample(i).Height;
            EXPECT_NEAR(loaded[i], c.heights[i], 0.001f) << c.name << " sample " << i;
        }
        const std::string second = Save(once);
        EXPECT_EQ(second, first) << c.name;
        TerrainChunkHeightField twice;
        ASSERT_TRUE(Load(twice, second)) << c.name;
        for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(twice.GetSample(i).Height, loaded[i]) << c.name << " sample " << i;
    }
}

TEST_F(HeightFieldTest, TheEncodingFollowsTheSpread) {
    struct Case {
        const char* name;
        float low, high;
        uint8_t encoding;
        size_t bytes;  // of the whole stored field with four samples and their normals
    };
    const Case cases[] = {
        {"flat", 5.0f, 5.0f, 1, 5 + 4 + 2 + 4 * (1 + 2)},
        {"spread 2.54", 0.0f, 2.54f, 1, 5 + 4 + 2 + 4 * (1 + 2)},
        {"spread 2.55", 0.0f, 2.55f, 2, 5 + 4 + 2 + 4 * (2 + 2)},
        {"0 to 100", 0.0f, 100.0f, 2, 5 + 4 + 2 + 4 * (2 + 2)},
        {"spread 700", -300.0f, 400.0f, 0, 5 + 2 + 4 * (4 + 2)},
        // The highest height starts just above 0: a flat field below 0 measures its spread up to there.
        {"all at -5", -5.0f, -5.0f, 2, 5 + 4 + 2 + 4 * (2 + 2)},
    };
    for (const Case& c : cases) {
        TerrainChunkHeightField field;
        Fill(field, 2, [&](uint32_t ix, uint32_t) { return ix ? c.high : c.low; });
        const std::string bytes = Save(field);
        EXPECT_EQ(field.StorageFlags & 3, c.encoding) << c.name;
        EXPECT_EQ(bytes.size(), c.bytes) << c.name;
        TerrainChunkHeightField back;
        ASSERT_TRUE(Load(back, bytes)) << c.name;
        EXPECT_NEAR(back.GetSampleHeight(0, 0), c.low, 0.0101f) << c.name;
        EXPECT_NEAR(back.GetSampleHeight(0, 1), c.high, 0.0101f) << c.name;
        EXPECT_EQ(back.GetSample(0).Normal[1], 127) << c.name;
    }
}

TEST_F(HeightFieldTest, StoredFormsReadAsWritten) {
    // Form 0 (x, y, z normals) and form 1 (x, z; y rebuilt), 8-bit heights above a lowest of 2.
    const std::string form0 = Bytes().u8(0).u8(1).u8(3).u8(1).u8(9).f32(2.0f).u16(1).u8(150).u8(10).u8(20).u8(30).s;
    TerrainChunkHeightField a;
    ASSERT_TRUE(Load(a, form0));
    EXPECT_FLOAT_EQ(a.GetSampleHeight(0, 0), 3.5f);
    EXPECT_EQ(a.GetSample(0).Normal[0], 10);
    EXPECT_EQ(a.GetSample(0).Normal[1], 20);
    EXPECT_EQ(a.GetSample(0).Normal[2], 30);
    EXPECT_EQ(a.Spacing, 3);
    EXPECT_EQ(a.Reserved, 9);
    const std::string form1 = Bytes().u8(1).u8(1).u8(1).u8(1).u8(0).f32(0).u16(1).u8(0).u8(0).u8(0).s;
    TerrainChunkHeightField b;
    ASSERT_TRUE(Load(b, form1));
    EXPECT_EQ(b.GetSample(0).Normal[1], 127);
    // x and z whose squares pass 16129 give y 0.
    const std::string steep = Bytes().u8(1).u8(1).u8(1).u8(0).u8(0).u16(1).f32(7.5f).u8(127).u8(127).s;
    TerrainChunkHeightField c;
    ASSERT_TRUE(Load(c, steep));
    EXPECT_FLOAT_EQ(c.GetSampleHeight(0, 0), 7.5f);
    EXPECT_EQ(c.GetSample(0).Normal[1], 0);
    // A 16-bit field of 3.00 above -1 reads 2.
    const std::string wide = Bytes().u8(1).u8(1).u8(1).u8(2).u8(0).f32(-1.0f).u16(1).u16(300).u8(0).u8(0).s;
    TerrainChunkHeightField d;
    ASSERT_TRUE(Load(d, wide));
    EXPECT_NEAR(d.GetSampleHeight(0, 0), 2.0f, 1e-5f);
}

TEST_F(HeightFieldTest, BorderOnlyNormalsAreRebuiltInside) {
    TerrainChunkHeightField field;
    Fill(field, 4, [](uint32_t ix, uint32_t) { return float(ix) * 0.5f; });
    field.ComputeNormals(false);
    field.StorageFlags = TerrainChunkHeightField::kFlagBorderNormalsOnly | 0x40;
    const std::string bytes = Save(field);
    // 16 samples of one height byte each, only the 12 border ones with two normal bytes.
    EXPECT_EQ(bytes.size(), 5u + 4 + 2 + 16 + 12 * 2);
    TerrainChunkHeightField back;
    ASSERT_TRUE(Load(back, bytes));
    EXPECT_EQ(back.StorageFlags, TerrainChunkHeightField::kFlagBorderNormalsOnly | 0x40 | 1);
    for (uint32_t i = 0; i < 16; ++i) {
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(back.GetSample(i).Normal[k], field.GetSample(i).Normal[k], 1) << i << " " << k;
    }
}

TEST_F(HeightFieldTest, ASampleCountOtherThanTheSideSquaredIsRefused) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"count above n x n", Bytes().u8(1).u8(1).u8(1).u8(0).u8(0).u16(2).f32(1).u8(0).u8(0).f32(2).u8(0).u8(0).s},
        {"count below n x n", Bytes().u8(1).u8(2).u8(1).u8(0).u8(0).u16(1).f32(1).u8(0).u8(0).s},
        {"samples without a side", Bytes().u8(1).u8(0).u8(1).u8(0).u8(0).u16(1).f32(1).u8(0).u8(0).s},
        {"cut short", Bytes().u8(1).u8(2).u8(1).u8(0).u8(0).u16(4).f32(1).u8(0).u8(0).s},
        {"header only", Bytes().u8(1).u8(2).s},
    };
    for (const Case& c : cases) {
        TerrainChunkHeightField field;
        EXPECT_FALSE(Load(field, c.bytes)) << c.name;
        EXPECT_EQ(field.SampleCount, 0) << c.name;
        EXPECT_EQ(field.Samples.GetCount(), 0u) << c.name;
        EXPECT_EQ(field.GetHeight(0.5f, 0.5f), 0.0f) << c.name;
    }
}

}  // namespace
