#pragma once
// The height data of one terrain chunk: a square grid of n x n samples, each a height and a normal packed
// as three signed bytes (x 127). Sample (ix, iz) lies at n * ix + iz, ix along world X, iz along world Z.
// Heights are sampled bilinearly for the terrain's queries and by nearest sample for node meshes.
//
// The stored form picks the narrowest height encoding the chunk's spread allows (8-bit or 16-bit steps of
// 0.01 above the lowest height, or float32), and may leave out the normals of inner samples (rebuilt from
// the heights on load). Saving rounds the heights in memory to 0.01.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

namespace EngineCore {

class File;

class TerrainChunkHeightField {
public:
    struct Sample {
        float Height = 0.0f;
        int8_t Normal[3] = {0, 0, 0};
    };
    /// Height encodings (bits 0-1 of the storage flags).
    static constexpr uint8_t kEncodingFloat = 0, kEncoding8 = 1, kEncoding16 = 2;
    /// Storage flag: only the border samples carry their normals in the file.
    static constexpr uint8_t kFlagBorderNormalsOnly = 0x08;
    /// Largest sample count per side a stored field may have (the sample count is a u16).
    static constexpr uint32_t kMaxSide = 255;

    TerrainChunkHeightField() = default;
    TerrainChunkHeightField(const TerrainChunkHeightField&) = delete;
    TerrainChunkHeightField& operator=(const TerrainChunkHeightField&) = delete;

    uint8_t GetSampleCount() const { return SampleCount; }
    /// Sets n x n samples of height 0 with the normal (0, 127, 0); false when memory runs out.
    bool Resize(uint8_t n);
    bool HasSamples() const { return SampleCount != 0 && Samples.GetCount() == uint32_t(SampleCount) * SampleCount; }

    /// Bilinear height at the fractions (fz, fx) of the chunk; 0 without samples.
    float GetHeight(float fz, float fx) const;
    /// Bilinear, renormalised normal; (0, 1, 0) without samples.
    Vector3 GetNormal(float fz, float fx) const;
    /// Nearest sample below the fractions: its height (0 without samples) and normal ((0, 0, 0) without).
    float GetNearestHeight(float fz, float fx) const;
    Vector3 GetNearestNormal(float fz, float fx) const;

    void SetHeight(uint32_t iz, uint32_t ix, float height);
    /// Each component x 127, truncated toward zero.
    void SetNormal(uint32_t iz, uint32_t ix, const Vector3& normal);
    float GetSampleHeight(uint32_t iz, uint32_t ix) const;
    /// The normal's bytes / 127; (0, 0, 0) without samples.
    Vector3 GetSampleNormal(uint32_t iz, uint32_t ix) const;
    const Sample& GetSample(uint32_t index) const { return Samples[index]; }

    /// Recomputes the normals from the heights: every sample, or only those off the border.
    void ComputeNormals(bool innerOnly);

    /// Rounds the heights to 0.01 in memory, chooses the encoding and writes the stored form.
    void Save(File& file);
    /// Reads the stored form. False (the field left empty) when the sample count is not n x n or the
    /// data ends early.
    bool Load(File& file);

    uint8_t SampleCount = 0;
    uint8_t Spacing = 1;
    uint8_t StorageFlags = 0;
    uint8_t Reserved = 0;
    Array<Sample, MemoryTag::Terrain> Samples;

private:
    void Weights(float fz, float fx, uint32_t& iz0, uint32_t& iz1, uint32_t& ix0, uint32_t& ix1, float& wz0,
                 float& wz1, float& wx0, float& wx1) const;
    uint32_t NearestIndex(float fz, float fx) const;
};

}  // namespace EngineCore
