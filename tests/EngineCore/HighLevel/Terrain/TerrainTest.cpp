// The terrain object: bounds and grid counts, the inclusive height and normal queries, seams welded at
// save, the streaming base, masks, layer removal with the chunks' tables renumbered, the referenced
// resources and the vegetation-layer setters.

#include "TerrainTesting.h"

#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

using namespace TerrainTesting;

namespace {

// The grid helper adds chunks row by row with X running fastest, and the counts come from chunks
// that push the maximum bounds outward in that order. Chunk order is therefore part of what is
// tested, not just chunk positions.
TEST_F(TerrainTest, BoundsCountColumnsAndRowsThatPushThemOutward) {
    Terrain grid;
    MakeGrid(grid, 3, 2, 10.0f, 2, Flat(0), false);
    EXPECT_EQ(grid.ChunkCountX, 3);
    EXPECT_EQ(grid.ChunkCountZ, 2);
    EXPECT_EQ(grid.BoundsMin, Vector3(0, 0, 0));
    EXPECT_EQ(grid.BoundsMax, Vector3(30, 0, 20));
    // The same row in the column order 0, 2, 1: the middle chunk no longer pushes the bounds.
    Terrain shuffled;
    MakeGrid(shuffled, 3, 1, 10.0f, 2, Flat(0), false);
    std::swap(shuffled.Chunks[1].BoundsMin, shuffled.Chunks[2].BoundsMin);
    std::swap(shuffled.Chunks[1].BoundsMax, shuffled.Chunks[2].BoundsMax);
    shuffled.RecomputeBounds();
    // The maximum X goes to 10, then to 30, and stays at 30 for the chunk spanning 10 to 20, so
    // two columns are counted for three chunks.
    EXPECT_EQ(shuffled.ChunkCountX, 2);
    Terrain empty;
    empty.RecomputeBounds();
    EXPECT_EQ(empty.ChunkCountX, 0);
    float h = 7;
    EXPECT_FALSE(empty.GetHeight(0, 0, h));  // zero bounds hold (0, 0), but there is nothing to sample
    EXPECT_EQ(h, 7.0f);
}

TEST_F(TerrainTest, QueriesAreInclusiveOnEverySide) {
    Terrain t;
    // The heights form a plane, so interpolating between samples 5 units apart must give back the
    // formula itself: at (12.5, 7.5) that is 6.25 + 7.5 = 13.75.
    MakeGrid(t, 2, 2, 10.0f, 3, [](float x, float z) { return x * 0.5f + z; });
    struct Case {
        float x, z;
        bool inside;
    };
    const Case cases[] = {{20, 10, true},   {20.0001f, 10, false}, {0, 0, true},    {-0.0001f, 5, false},
                          {5, -0.0001f, false}, {5, 20, true},       {20, 20, true}, {12.5f, 7.5f, true}};
    for (const Case& c : cases) {
        // The starting values double as markers: a query outside the bounds must return false and
        // leave both outputs as they were.
        float h = -1;
        Vector3 n(9, 9, 9);
        EXPECT_EQ(t.GetHeight(c.x, c.z, h), c.inside) << c.x << ", " << c.z;
        EXPECT_EQ(t.GetNormal(c.x, c.z, n), c.inside) << c.x << ", " << c.z;
        if (c.inside) {
            EXPECT_NEAR(h, c.x * 0.5f + c.z, 1e-4f) << c.x << ", " << c.z;
        } else {
            EXPECT_EQ(h, -1.0f);
            EXPECT_EQ(n, Vector3(9, 9, 9));
        }
    }
    float h = 0;
    Vector3 n;
    ASSERT_TRUE(t.GetHeightAndNormal(20, 20, h, n));  // the high corner: the last sample of the last chunk
    EXPECT_FLOAT_EQ(h, 30.0f);
}

TEST_F(TerrainTest, DegenerateGridsNeverDivideByZeroOrIndexPastTheChunks) {
    // Chunks narrower than one unit: a chunk size of 0.
    Terrain narrow;
    MakeGrid(narrow, 4, 1, 0.5f, 2, Flat(3));
    float h = -1;
    EXPECT_TRUE(narrow.GetHeight(0.25f, 0.25f, h));
    // The point is in bounds, so the query succeeds, but with a chunk size of 0 it answers height
    // 0 instead of the sampled 3. The starting -1 shows that the 0 was written by the query.
    EXPECT_EQ(h, 0.0f);
    // Two chunks on a diagonal count as a 2 x 2 grid of four: no tree, and lookups stay in the array.
    Terrain diagonal;
    MakeGrid(diagonal, 2, 2, 10.0f, 2, Flat(1), false);
    // Removes the two middle chunks, leaving those at (0, 0) and (10, 10). Each of them pushes the
    // bounds along both axes, hence two columns and two rows from an array of two.
    diagonal.Chunks.RemoveAt(1, 2);
    diagonal.RecomputeBounds();
    EXPECT_EQ(diagonal.ChunkCountX, 2);
    EXPECT_EQ(diagonal.ChunkCountZ, 2);
    EXPECT_FALSE(diagonal.ChunkTree.Build(&diagonal));
    EXPECT_EQ(diagonal.ChunkTree.GetNodeCount(), 0u);
    // The tree is pointed at its terrain by hand, because the grid was made without building it
    // and the build just above failed.
    diagonal.ChunkTree.Terrain = &diagonal;
    EXPECT_TRUE(diagonal.GetHeight(15, 15, h));  // row 1, column 1: chunk 3 of two
    EXPECT_EQ(h, 0.0f);
    EXPECT_TRUE(diagonal.GetHeight(5, 5, h));
    // The same grid still answers from real samples where the computed index exists: (5, 5) falls
    // in row 0, column 0, which is chunk 0.
    EXPECT_EQ(h, 1.0f);
}

TEST_F(TerrainTest, SaveWeldsTheSeamsBetweenNeighbours) {
    Terrain t;
    MakeGrid(t, 2, 1, 10.0f, 3, [](float x, float) { return x < 10.0f ? 1.0f : 3.0f; });
    for (uint32_t iz = 0; iz < 3; ++iz) {
        // At x = 10 the height function already gives 3, so the first chunk's last column is set
        // to 1 by hand; otherwise both sides of the edge would agree and the weld would change no
        // height.
        t.Chunks[0].HeightField.SetHeight(iz, 2, 1.0f);
        t.Chunks[0].HeightField.SetNormal(iz, 2, Vector3(0, 1, 0));
        t.Chunks[1].HeightField.SetNormal(iz, 0, Vector3(1, 0, 0));
    }
    // The first chunk's last column and the second's first are the shared edge: 1.0 and 3.0.
    ASSERT_EQ(t.Chunks[0].HeightField.GetSampleHeight(1, 2), 1.0f);
    ASSERT_EQ(t.Chunks[1].HeightField.GetSampleHeight(1, 0), 3.0f);
    // Saving modifies the terrain itself: the welded heights and normals are read back from the
    // chunks in memory, not from the written bytes.
    SaveBlock(t);
    for (uint32_t iz = 0; iz < 3; ++iz) {
        // Samples are stored column by column, at ix * n + iz. With n = 3 the last column starts
        // at 2 * 3 and the first at 0, so the pair compared here is the same point seen from both
        // chunks.
        for (const TerrainChunkHeightField::Sample* s : {&t.Chunks[0].HeightField.GetSample(2 * 3 + iz), &t.Chunks[1].HeightField.GetSample(iz)}) {
            EXPECT_FLOAT_EQ(s->Height, 2.0f);
            // The normals (0, 1, 0) and (1, 0, 0) average to (0.7071, 0.7071, 0) at unit length,
            // and 0.7071 * 127 = 89.8 is cut to 89.
            EXPECT_EQ(s->Normal[0], 89);
            EXPECT_EQ(s->Normal[1], 89);
            EXPECT_EQ(s->Normal[2], 0);
        }
    }
    EXPECT_FLOAT_EQ(t.Chunks[0].HeightField.GetSampleHeight(1, 0), 1.0f);  // the far edge is no seam
    // A chunk in the first column has no previous neighbour along X, even though chunk i - 1 exists.
    Terrain rows;
    MakeGrid(rows, 1, 2, 10.0f, 2, [](float, float z) { return z < 10.0f ? 0.0f : 0.0f; });
    // Both samples lie in the chunk's first column, but just the first is on the row shared with
    // chunk 0, whose heights are 0. There 4 and 0 weld to 2, while a mistaken weld along X would
    // turn the 6 into 3.
    rows.Chunks[1].HeightField.SetHeight(0, 0, 4.0f);
    rows.Chunks[1].HeightField.SetHeight(1, 0, 6.0f);
    SaveBlock(rows);
    EXPECT_FLOAT_EQ(rows.Chunks[1].HeightField.GetSampleHeight(0, 0), 2.0f);  // welded along Z with chunk 0
    EXPECT_FLOAT_EQ(rows.Chunks[1].HeightField.GetSampleHeight(1, 0), 6.0f);  // not welded along X
    // A single chunk welds nothing.
    Terrain one;
    MakeGrid(one, 1, 1, 10.0f, 2, [](float x, float) { return x; });
    SaveBlock(one);
    EXPECT_FLOAT_EQ(one.Chunks[0].HeightField.GetSampleHeight(0, 1), 10.0f);
}

TEST_F(TerrainTest, TheStreamingBaseEndsWithASlash) {
    Terrain t;
    // A missing slash is appended, an existing one is not doubled, and an empty base stays empty
    // instead of becoming a lone slash.
    for (auto [in, out] : std::vector<std::pair<const char*, const char*>>{{"a", "a/"}, {"a/", "a/"}, {"", ""}}) {
        t.SetStreamingURL(String(in));
        EXPECT_EQ(t.StreamingURL, String(out)) << in;
    }
    t.SetLODSwitchThreshold(0.25f);
    // The terrain keeps the threshold in its chunk tree, so that is where the setter's effect
    // shows.
    EXPECT_EQ(t.ChunkTree.LODSwitchThreshold, 0.25f);
}

TEST_F(TerrainTest, MasksOfFullCoverageAreWrittenEmpty) {
    TerrainMaskMap mask;
    ASSERT_TRUE(mask.SetSize(4));
    for (uint32_t i = 0; i < 16; ++i) mask.Data[i] = 255;
    mask.Data[5] = 254;
    // One byte for the side and 4 x 4 coverage bytes: a single 254 is enough for the whole mask to
    // be written.
    EXPECT_EQ(SaveBytes([&](File& f) { mask.Save(f); }).size(), 17u);
    mask.SetSize(4);  // same side: bytes kept
    EXPECT_EQ(mask.Data[5], 254);
    mask.Data[5] = 255;
    // With all 16 bytes at 255 the output shrinks to a zero side byte. Saving also empties the
    // mask in memory, as the next two checks show, so code that edits it afterwards must set a
    // size again.
    EXPECT_EQ(SaveBytes([&](File& f) { mask.Save(f); }), std::string(1, '\0'));
    EXPECT_EQ(mask.Side, 0);
    EXPECT_EQ(mask.Data.GetCount(), 0u);
    mask.SetSize(2);
    // A mask sized anew after being emptied starts at coverage 0, not at the full coverage it
    // stood for before.
    EXPECT_EQ(mask.Data[3], 0);
}

TEST_F(TerrainTest, RemovingALayerRenumbersTheChunksTables) {
    Terrain t;
    MakeGrid(t, 2, 1, 10.0f, 2, Flat(0), false);
    for (int i = 0; i < 3; ++i) {
        uint32_t index = 0;
        ASSERT_TRUE(t.AddMaterialLayer(index));
        ASSERT_TRUE(t.AddVegetationLayer(index));
    }
    // Chunk 0 has material layers {0, 2}, chunk 1 {1, 2}; vegetation alike, with anchors.
    const uint32_t owners[3][2] = {{1, 0}, {0, 1}, {1, 1}};
    for (uint32_t layer = 0; layer < 3; ++layer) {
        for (uint32_t c = 0; c < 2; ++c) {
            if (!owners[layer][c]) continue;
            // The link is kept on both sides: the layer lists its chunks and the chunk files an
            // entry under the layer's index. Removing a layer has to keep the two in step.
            t.MaterialLayers[layer].MaskedChunks.Add(c);
            t.MaterialLayers[layer].Masks.AddEmpty(c);
            t.Chunks[c].Materials.AddEmpty(layer);
            t.VegetationLayers[layer].MaskedChunks.Add(c);
            t.VegetationLayers[layer].Masks.AddEmpty(c);
            t.Chunks[c].Vegetation.AddEmpty(layer);
            // The anchor count, layer + 1, marks which layer an entry came from, so a renumbered
            // entry can still be recognised.
            t.Chunks[c].Vegetation.Get(layer)->Anchors.AddEmpty(layer + 1, true);
        }
    }
    t.RemoveMaterialLayer(0);
    t.RemoveVegetationLayer(0);
    ASSERT_EQ(t.Chunks[0].Materials.GetCount(), 1u);
    // Key 2 has become 1. In chunk 1, the keys {1, 2} have become {0, 1}.
    EXPECT_EQ(t.Chunks[0].Materials.GetKeyAt(0), 1u);
    ASSERT_EQ(t.Chunks[1].Materials.GetCount(), 2u);
    EXPECT_EQ(t.Chunks[1].Materials.GetKeyAt(0), 0u);
    EXPECT_EQ(t.Chunks[1].Materials.GetKeyAt(1), 1u);
    ASSERT_EQ(t.Chunks[0].Vegetation.GetCount(), 1u);
    EXPECT_EQ(t.Chunks[0].Vegetation.Get(1)->Anchors.GetCount(), 3u);  // the old layer 2's anchors
    EXPECT_EQ(t.Chunks[1].Vegetation.Get(0)->Anchors.GetCount(), 2u);
    EXPECT_EQ(t.MaterialLayers.GetCount(), 2u);
    t.RemoveVegetationLayer(5);  // past the end: nothing
    EXPECT_EQ(t.VegetationLayers.GetCount(), 2u);
}

TEST_F(TerrainTest, VegetationSettersIgnoreIndicesPastTheLayers) {
    Terrain t;
    uint32_t index = 0;
    ASSERT_TRUE(t.AddVegetationLayer(index));
    t.SetVegetationLayerVisible(0, false);
    EXPECT_EQ(t.VegetationLayers[0].Flags, TerrainVegetationLayer::kFlagHidden);
    // Index 1 is one past the single layer. Showing it must not clear the hidden flag of layer 0,
    // which is why the flag is set first.
    t.SetVegetationLayerVisible(1, true);
    EXPECT_EQ(t.VegetationLayers[0].Flags, TerrainVegetationLayer::kFlagHidden);
    t.SetVegetationLayerVisible(0, true);
    EXPECT_EQ(t.VegetationLayers[0].Flags, 0);
    t.SetVegetationLayerMaxVisibleInstances(0, 3);
    t.SetVegetationLayerMaxVisibleInstances(1, 9);
    EXPECT_EQ(t.VegetationLayers[0].MaxVisibleInstances, 3u);
}

TEST_F(TerrainTest, ReferencedResourcesFollowTheFilterAndTheFlags) {
    ResourceFactory& factory = *Kernel::GetInstance()->GetResourceFactory();
    auto* map = static_cast<TerrainHeightMap*>(factory.CreateNamedResource(Resource::kHeightMap, String("Hills"), true));
    ASSERT_NE(map, nullptr);
    Terrain t;
    MakeGrid(t, 2, 2, 10.0f, 2, Flat(0));
    t.ChunkTree.GetNode(1)->TextureNames[0] = "leafColour";
    uint32_t index = 0;
    ASSERT_TRUE(t.AddHeightMapLayer(index));
    t.HeightMapLayers[0].SetHeightMap(1, map);
    ASSERT_TRUE(t.AddMaterialLayer(index));
    t.MaterialLayers[0].TextureNames[1] = "rock";
    // Lists each reference as type:name in the order found, so the comparisons also fix that
    // order: node textures, height map layers, then material layers.
    auto names = [&](uint32_t filter, bool skipLayers) {
        Array<ResourceRef, 0> refs;
        t.SearchReferencedResources(filter, refs, false, skipLayers);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < refs.GetCount(); ++i)
            out.push_back(std::to_string(refs[i].GetType()) + ":" + refs[i].GetName().GetBuffer());
        return out;
    };
    EXPECT_EQ(names(Resource::kAnyType, false), (std::vector<std::string>{"1:leafColour", "23:Hills", "1:rock"}));
    EXPECT_EQ(names(Resource::kHeightMap, false), (std::vector<std::string>{"23:Hills"}));
    // Skipping layers drops both the height map and the material texture; what the tree nodes name
    // remains.
    EXPECT_EQ(names(Resource::kAnyType, true), (std::vector<std::string>{"1:leafColour"}));
    t.Flags |= Terrain::kFlagNoNodeTexturesInSearch;
    // The flag silences node textures alone: the texture filter still finds the one named by the
    // material layer.
    EXPECT_EQ(names(Resource::kTexture, false), (std::vector<std::string>{"1:rock"}));
    map->Release();
}

}  // namespace
