#pragma once
// Helpers of the terrain tests: terrains built in memory as regular grids of chunks, and a fixture with
// the kernel up.

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "../Object/ObjectTesting.h"

#include <functional>

namespace TerrainTesting {

using namespace EngineCore;
using ObjectTesting::Bytes;

using HeightFunction = std::function<float(float x, float z)>;

/// columns x rows chunks of size units from the origin, n samples a side, heights h(x, z); chunk objects
/// stand at the chunks' centres at height 0. Bounds are recomputed; the tree is built when asked.
inline void MakeGrid(Terrain& terrain, uint32_t columns, uint32_t rows, float size, uint8_t n,
                     const HeightFunction& h, bool build = true) {
    for (uint32_t row = 0; row < rows; ++row) {
        for (uint32_t column = 0; column < columns; ++column) {
            uint32_t index = 0;
            ASSERT_TRUE(terrain.AddChunk(index));
            TerrainChunk& chunk = terrain.Chunks[index];
            const float x0 = column * size, z0 = row * size;
            float low = 1e30f, high = -1e30f;
            ASSERT_TRUE(chunk.HeightField.Resize(n));
            for (uint32_t ix = 0; ix < n; ++ix) {
                for (uint32_t iz = 0; iz < n; ++iz) {
                    const float x = x0 + (n > 1 ? size * ix / (n - 1) : 0), z = z0 + (n > 1 ? size * iz / (n - 1) : 0);
                    const float y = h(x, z);
                    chunk.HeightField.SetHeight(iz, ix, y);
                    low = std::min(low, y);
                    high = std::max(high, y);
                }
            }
            if (n == 0) low = high = 0;
            chunk.BoundsMin = Vector3(x0, low, z0);
            chunk.BoundsMax = Vector3(x0 + size, high, z0 + size);
            chunk.Object->GetTransform().SetTranslation(Vector3(x0 + size / 2, 0, z0 + size / 2), kGlobalSpace);
            chunk.Object->Update(true);
        }
    }
    terrain.RecomputeBounds();
    if (build) terrain.ChunkTree.Build(&terrain);
}

inline HeightFunction Flat(float y) {
    return [y](float, float) { return y; };
}

// Nine sectors over a 100-unit chunk: 0 -> (1, 2) split along Z at 110, then copies 1 -> (3, 4),
// 2 -> (5, 6), 3 -> (7, 8). The chunk lies in sector 7, a camera beyond z = 110 in sector 5. Sector 7's
// visibility set is given by its two bytes.
inline std::string NineSectors(uint8_t sevenSeesLow) {
    TestSupport::Bytes b;
    b.u32(10).f32(16).f32(16).f32(16).u32(9);
    const int32_t links[9][3] = {{-1, 1, 2}, {0, 3, 4}, {0, 5, 6}, {1, 7, 8}, {1, -1, -1},
                                 {2, -1, -1}, {2, -1, -1}, {3, -1, -1}, {3, -1, -1}};
    for (int i = 0; i < 9; ++i) {
        for (int32_t link : links[i]) b.u32(static_cast<uint32_t>(link));
        b.u8(i == 0 ? 3 : 0).f32(i == 0 ? 110.0f : 0.0f);
        if (i == 7)
            b.u32(2).u8(sevenSeesLow).u8(0xFF);
        else
            b.u32(0);
        const bool low = i == 1 || i == 3 || i == 4 || i == 7 || i == 8;
        const bool high = i == 2 || i == 5 || i == 6;
        b.f32(-1000).f32(-1000).f32(high ? 110.0f : -1000.0f);
        b.f32(1000).f32(1000).f32(low ? 110.0f : 1000.0f);
    }
    return b.s;
}

class TerrainTest : public ObjectTesting::ObjectTest {
protected:
    /// Writes what the terrain saves and returns the bytes.
    std::string SaveBlock(Terrain& terrain) {
        return SaveBytes([&](File& f) { terrain.Save(f); });
    }
    /// Reads bytes into terrain; the result of Load.
    bool LoadBlock(Terrain& terrain, const std::string& bytes) {
        File file;
        OpenBytes(file, bytes);
        return terrain.Load(file);
    }
    size_t Count(char level, int category, const std::string& text) const { return m_log.Count(level, category, text); }
};

}  // namespace TerrainTesting
