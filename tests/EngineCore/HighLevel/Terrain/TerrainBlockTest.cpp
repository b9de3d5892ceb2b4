// The terrain block of the scene file: hand-built blocks of every version gate read as their fields say,
// a version-35 block reads back what was written, Save writes golden bytes (colours as bytes A, B, G, R),
// the quadtree and load messages, and damaged blocks fail without reading past their data.

#include "TerrainTesting.h"

#include <random>

using namespace TerrainTesting;

namespace {

const Bytes kColourABGR = Bytes().u8(0x44).u8(0x33).u8(0x22).u8(0x11);  // 0x11223344 as the File writes it

Bytes Colour(uint32_t rgba) { return Bytes().u32(rgba); }

Bytes Vec3(float x, float y, float z) { return Bytes().f32(x).f32(y).f32(z); }

/// A flat 2 x 2 height field at height h (8-bit encoding), normals (0, 127, 0) in form 1.
Bytes FlatField(float h) {
    Bytes b = Bytes().u8(1).u8(2).u8(1).u8(1).u8(0).f32(h).u16(4);
    for (int i = 0; i < 4; ++i) b.u8(0).u8(0).u8(0);
    return b;
}

/// A 2 x 2 grid of 10-unit chunks with one layer of each kind and a hand-made tree, each field present
/// only from the version that brought it.
std::string Block(uint8_t v, uint32_t flags = 0x20) {
    Bytes chunks;
    if (v >= 11) chunks.raw(Vec3(0, 0, 0).s).raw(Vec3(20, 1, 20).s);
    chunks.u16(4);
    if (v >= 11) chunks.u16(2).u16(2);
    if (v > 30) chunks.u8(16);
    if (v > 33) chunks.u16(512);
    for (uint32_t i = 0; i < 4; ++i) {
        const float x = float(i % 2) * 10, z = float(i / 2) * 10;
        chunks.u32(0xFFFFFFFFu).raw(Vec3(x + 5, 0, z + 5).s).raw(Vec3(x, 0, z).s).raw(Vec3(x + 10, 1, z + 10).s);
        chunks.raw(FlatField(float(i)).s).str("c" + std::to_string(i)).str("n" + std::to_string(i));
        if (v > 17) chunks.str("l" + std::to_string(i));
        if (i != 0) {
            chunks.u32(0);
            continue;
        }
        chunks.u32(1).u32(0).u32(1).raw(Vec3(1, 2, 3).s);
        for (int a = 0; a < 9; ++a) chunks.u8(a % 4 == 0 ? 127 : 0);
        if (v <= 29) chunks.u8(200);
        chunks.raw(kColourABGR.s);
    }
    Bytes heightMaps = Bytes().u16(1).u8(2).u8(3);
    if (v > 18) heightMaps.u8(1);
    heightMaps.f32(1.5f);
    if (v > 13) heightMaps.f32(2.5f);
    for (int p = 3; p <= 14; ++p) heightMaps.f32(float(p));
    if (v > 9) heightMaps.u8(0).u8(0);
    heightMaps.u16(1).u16(3);
    if (v > 12) heightMaps.u8(2).u8(1).u8(2).u8(3).u8(4);
    Bytes materials;
    if (v > 25) materials.raw(kColourABGR.s);
    if (v > 3) materials.raw(Colour(0x55667788).s).raw(Colour(0x99AABBCC).s).raw(Colour(0xDDEEFF00).s);
    materials.u16(1).u8(1);
    if (v > 5) materials.u8(3);
    materials.u8(2).str("a").str("b").f32(1).f32(2).f32(3).f32(4);
    if (v > 6) materials.f32(7).f32(8).f32(9);
    if (v > 7) materials.f32(10);
    if (v > 23) materials.f32(11).f32(12).f32(13).f32(14).f32(15);
    if (v > 24) materials.u16(77);
    if (v < 4) materials.u32(1).u32(2).u32(3);
    materials.u16(2).u16(0);
    if (v > 27) materials.u8(1).u8(9);
    materials.u16(2);
    if (v > 27) materials.u8(0);
    if (v > 14) materials.str("L");
    if (v > 15) materials.raw(Colour(0x01020304).s);
    Bytes vegetation = Bytes().u16(1).u8(2).u8(4).raw(Colour(0x0A0B0C0D).s).f32(2).f32(3).f32(50).f32(0.5f).f32(0.25f);
    if (v >= 2) vegetation.f32(0.125f).f32(0.0625f);
    if (v > 20) vegetation.f32(4).f32(5);
    if (v > 28) vegetation.f32(6).f32(7).f32(8).f32(9);
    if (v >= 3) {
        vegetation.f32(0.3f).f32(2);
        if (v > 19) vegetation.f32(10).f32(11);
    }
    if (v > 32) vegetation.f32(0.9f);
    vegetation.u16(1).u16(0);
    if (v > 26) vegetation.u8(0);
    Bytes block = Bytes().u8(v).chunk(chunks).chunk(heightMaps).chunk(materials).chunk(vegetation);
    if (v > 31) {
        Bytes curves = Bytes().u16(1).str("C").u8(1).u8(2).str("t1").str("t2").f32(0.5f).raw(kColourABGR.s);
        if (v > 34) curves.f32(3).f32(4);
        curves.u16(1).u8(0).u16(2).raw(Vec3(0, 0, 0).s).raw(Vec3(5, 0, 5).s).u16(2).u16(0).u16(1);
        block.chunk(curves);
    }
    if (v >= 12) {
        Bytes tree = Bytes().u16(1).u16(0).u16(5);
        tree.u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u32(0x5C).raw(Vec3(0, 0, 0).s).raw(Vec3(20, 1, 20).s).str("rc").str("rn");
        if (v > 17) tree.str("rl");
        tree.u32(1).u32(2).u32(3).u32(4);
        for (uint32_t chunk : {0u, 2u, 1u, 3u}) tree.u32(0).u32(chunk).u32(0x1C);
        block.chunk(tree);
    }
    if (v > 16) block.u32(flags);
    return block.s;
}

TEST_F(TerrainTest, EveryVersionGateReadsTheFieldsItCarries) {
    for (uint8_t v : {3, 10, 11, 12, 13, 17, 18, 19, 21, 22, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35}) {
        SCOPED_TRACE(int(v));
        Terrain t;
        ASSERT_TRUE(LoadBlock(t, Block(v)));
        ASSERT_EQ(t.Chunks.GetCount(), 4u);
        EXPECT_EQ(t.ChunkCountX, 2);
        EXPECT_EQ(t.ChunkCountZ, 2);
        EXPECT_EQ(t.BoundsMax, Vector3(20, 1, 20));
        EXPECT_EQ(t.MeshResolution, v > 30 ? 16 : 32);
        EXPECT_EQ(t.StoredSize, v > 33 ? 512 : 1024);
        // Chunks: flags lose 0x02 .. 0x10; the light-map name from 18; heights and positions as stored.
        EXPECT_EQ(t.Chunks[1].Flags, 0xFFFFFFE1u);
        EXPECT_EQ(t.Chunks[3].TextureNames[2], String(v > 17 ? "l3" : ""));
        EXPECT_FLOAT_EQ(t.Chunks[2].HeightField.GetSampleHeight(1, 1), 2.0f);
        EXPECT_EQ(t.Chunks[3].GetObjectPosition(), Vector3(15, 0, 15));
        // The anchor's size scale is its colour's alpha: a separate byte up to 29.
        ASSERT_TRUE(t.Chunks[0].Vegetation.Contains(0));
        const TerrainChunk::EntityAnchor& anchor = t.Chunks[0].Vegetation.Get(0)->Anchors[0];
        EXPECT_EQ(anchor.Color.Value, v <= 29 ? 0x112233C8u : 0x11223344u);
        EXPECT_EQ(anchor.Position, Vector3(1, 2, 3));
        EXPECT_EQ(anchor.Axes[4], 127);
        // Height-map layer.
        ASSERT_EQ(t.HeightMapLayers.GetCount(), 1u);
        const TerrainHeightMapLayer& hm = t.HeightMapLayers[0];
        EXPECT_EQ(hm.OptionByte1, v > 18 ? 1 : 0);
        EXPECT_EQ(hm.Parameters[1], v > 13 ? 2.5f : 0.5f);
        EXPECT_EQ(hm.Parameters[13], 14.0f);
        ASSERT_EQ(hm.MaskedChunks.GetCount(), 1u);
        EXPECT_EQ(hm.Masks.Get(3)->Side, v > 12 ? 2 : 0);
        // Colours and material layer.
        EXPECT_EQ(t.EmissiveColor.Value, v > 25 ? 0x11223344u : 0x000000FFu);
        EXPECT_EQ(t.AmbientColor.Value, v > 3 ? 0x55667788u : 0x404040FFu);
        EXPECT_EQ(t.SpecularColor.Value, v > 3 ? 0xDDEEFF00u : 0x000000FFu);
        ASSERT_EQ(t.MaterialLayers.GetCount(), 1u);
        const TerrainMaterialLayer& m = t.MaterialLayers[0];
        EXPECT_EQ(m.OptionByte3, v > 5 ? 3 : 0);
        EXPECT_EQ(m.OptionByte2, 2);
        EXPECT_EQ(m.SecondPair.y, 4.0f);
        EXPECT_EQ(m.Parameters[3], v > 7 ? 10.0f : 0.0f);
        EXPECT_EQ(m.Parameters[8], v > 23 ? 15.0f : 0.0f);
        EXPECT_EQ(m.Count16, v > 24 ? 77 : 0);
        EXPECT_EQ(m.Masks.Get(0)->Side, v > 27 ? 1 : 0);
        EXPECT_EQ(m.Label, String(v > 14 ? "L" : ""));
        EXPECT_EQ(m.Color.Value, v > 15 ? 0x01020304u : 0xFFFFFFFFu);
        EXPECT_TRUE(t.Chunks[0].Materials.Contains(0));
        EXPECT_TRUE(t.Chunks[2].Materials.Contains(0));
        EXPECT_FALSE(t.Chunks[1].Materials.Contains(0));
        // Vegetation layer (kind 2: no resource name).
        ASSERT_EQ(t.VegetationLayers.GetCount(), 1u);
        const TerrainVegetationLayer& veg = t.VegetationLayers[0];
        EXPECT_EQ(veg.Kind, 2);
        EXPECT_EQ(veg.Parameters[2], v >= 2 ? 0.0625f : 1.0f);
        EXPECT_EQ(veg.Parameters[4], v > 20 ? 5.0f : 0.0f);
        EXPECT_EQ(veg.Parameters[8], v > 28 ? 9.0f : 0.0f);
        EXPECT_EQ(veg.SwaySpeed, v >= 3 ? 2.0f : 1.0f);
        EXPECT_EQ(veg.Parameters[10], v > 19 ? 11.0f : 0.0f);
        EXPECT_EQ(veg.Parameters[11], v > 32 ? 0.9f : 0.7f);
        // Curve layers from 32; curves read as Catmull-Rom whatever their stored type.
        ASSERT_EQ(t.CurveLayers.GetCount(), v > 31 ? 1u : 0u);
        if (v > 31) {
            EXPECT_EQ(t.CurveLayers[0].Width, v > 34 ? 3.0f : 2.0f);
            EXPECT_EQ(t.CurveLayers[0].Color.Value, 0x11223344u);
            ASSERT_EQ(t.CurveLayers[0].Curves.GetCount(), 1u);
            EXPECT_EQ(t.CurveLayers[0].Curves[0]->GetType(), Curve3::kTypeCatmullRom);
            EXPECT_EQ(t.CurveLayers[0].Curves[0]->GetPoint(1), Vector3(5, 0, 5));
            EXPECT_EQ(t.CurveLayers[0].ChunkList.GetCount(), 2u);
        }
        // The tree: built before 12, read from 12 (flags lose 0x4, 0x8, 0x10 and gain 0x2).
        ASSERT_EQ(t.ChunkTree.GetNodeCount(), 5u);
        EXPECT_EQ(t.ChunkTree.LevelCount, 2);
        const TerrainChunkTree::Node* root = t.ChunkTree.GetNode(0);
        EXPECT_EQ(root->Chunk, TerrainChunkTree::kNone);
        EXPECT_EQ(t.ChunkTree.GetNode(2)->Chunk, 2u);
        if (v >= 12) {
            // Stored 0x5C: the failure bits go, then the root's missing textures fail again at the load,
            // and its mesh is built (0x2 cleared).
            EXPECT_EQ(root->Flags, 0x40u | 0x4u | 0x8u | (v > 17 ? 0x10u : 0u));
            EXPECT_EQ(root->TextureNames[0], String("rc"));
            EXPECT_EQ(root->TextureNames[2], String(v > 17 ? "rl" : ""));
            EXPECT_EQ(t.ChunkTree.GetNode(4)->TextureNames[2], String(v > 17 ? "l3" : ""));
            EXPECT_EQ(t.ChunkTree.GetNode(1)->Flags, 0x2u);
        }
        // Flags from 17; dynamic lights set up to 21.
        const uint32_t stored = v > 16 ? 0x20u : 0u;
        EXPECT_EQ(t.Flags, v <= 21 ? (stored | Terrain::kFlagDynamicLights) : stored);
    }
}

TEST_F(TerrainTest, AVersion35BlockReadsBackWhatWasWritten) {
    Terrain first;
    ASSERT_TRUE(LoadBlock(first, Block(35, 0x20 | 0x80)));
    const std::string saved = SaveBlock(first);
    Terrain second;
    ASSERT_TRUE(LoadBlock(second, saved));
    EXPECT_EQ(second.Chunks.GetCount(), 4u);
    EXPECT_EQ(second.ChunkCountX, 2);
    EXPECT_EQ(second.ChunkCountZ, 2);
    EXPECT_EQ(second.Flags, 0xA0u);
    EXPECT_EQ(second.EmissiveColor.Value, 0x11223344u);
    EXPECT_EQ(second.DiffuseColor.Value, 0x99AABBCCu);
    EXPECT_EQ(second.MaterialLayers[0].Label, String("L"));
    EXPECT_EQ(second.MaterialLayers[0].Masks.Get(0)->Data[0], 9);
    EXPECT_EQ(second.HeightMapLayers[0].Masks.Get(3)->Data[3], 4);
    EXPECT_EQ(second.VegetationLayers[0].Parameters[11], 0.9f);
    EXPECT_EQ(second.CurveLayers[0].Label, String("C"));
    EXPECT_EQ(second.Chunks[0].Vegetation.Get(0)->Anchors[0].Color.Value, 0x11223344u);
    EXPECT_EQ(second.ChunkTree.GetNode(0)->TextureNames[2], String("rl"));
    // A version-29 anchor is written back in the version-35 form: its scale in the colour's alpha byte.
    Terrain old;
    ASSERT_TRUE(LoadBlock(old, Block(29)));
    Terrain upgraded;
    ASSERT_TRUE(LoadBlock(upgraded, SaveBlock(old)));
    EXPECT_EQ(upgraded.Chunks[0].Vegetation.Get(0)->Anchors[0].Color.Value, 0x112233C8u);
}

TEST_F(TerrainTest, SaveOfAOneChunkTerrainMatchesGoldenBytes) {
    Terrain t;
    MakeGrid(t, 1, 1, 10.0f, 2, Flat(5.0f));
    t.EmissiveColor = t.AmbientColor = t.DiffuseColor = t.SpecularColor = 0x11223344u;
    t.Flags = 0x20;
    t.Chunks[0].TextureNames[0] = "grass";
    const std::string saved = SaveBlock(t);
    Bytes chunk = Bytes().u32(0).raw(Vec3(5, 0, 5).s).raw(Vec3(0, 5, 0).s).raw(Vec3(10, 5, 10).s);
    chunk.u8(1).u8(2).u8(1).u8(1).u8(0).f32(5.0f).u16(4);
    for (int i = 0; i < 4; ++i) chunk.u8(0).u8(0).u8(0);
    chunk.str("grass").str("").str("").u32(0);
    Bytes chunks = Bytes().raw(Vec3(0, 5, 0).s).raw(Vec3(10, 5, 10).s).u16(1).u16(1).u16(1).u8(32).u16(1024).raw(chunk.s);
    Bytes colours = Bytes().raw(kColourABGR.s).raw(kColourABGR.s).raw(kColourABGR.s).raw(kColourABGR.s).u16(0);
    // One root that is also the leaf of chunk 0 (its box and names come from the chunk).
    Bytes tree = Bytes().u16(1).u16(0).u16(1).u32(0xFFFFFFFFu).u32(0).u32(0x2);
    const std::string expected = Bytes()
                                     .u8(35)
                                     .chunk(chunks)
                                     .chunk(Bytes().u16(0))
                                     .chunk(colours)
                                     .chunk(Bytes().u16(0))
                                     .chunk(Bytes().u16(0))
                                     .chunk(tree)
                                     .u32(0x20)
                                     .s;
    EXPECT_EQ(saved, expected);
}

TEST_F(TerrainTest, AVersion10GridBuildsItsQuadtreeAndLogsTheLoad) {
    Bytes chunks = Bytes().u16(16);
    for (uint32_t i = 0; i < 16; ++i) {
        const float x = float(i % 4) * 10, z = float(i / 4) * 10;
        chunks.u32(0).raw(Vec3(x + 5, 0, z + 5).s).raw(Vec3(x, 0, z).s).raw(Vec3(x + 10, 1, z + 10).s);
        chunks.raw(FlatField(1).s).str("").str("").u32(0);
    }
    // A height-map layer of version 10 carries its references but no mask bytes.
    Bytes heightMaps = Bytes().u16(1).u8(0).u8(0).f32(1);
    for (int p = 0; p < 12; ++p) heightMaps.f32(0);
    heightMaps.u8(0).u8(0).u16(2).u16(5).u16(6);
    const std::string block = Bytes()
                                  .u8(10)
                                  .chunk(chunks)
                                  .chunk(heightMaps)
                                  .chunk(Bytes().raw(Colour(1).s).raw(Colour(2).s).raw(Colour(3).s).u16(0))
                                  .chunk(Bytes().u16(0))
                                  .s;
    Terrain t;
    ASSERT_TRUE(LoadBlock(t, block));
    EXPECT_EQ(t.ChunkCountX, 4);
    EXPECT_EQ(t.ChunkCountZ, 4);
    EXPECT_EQ(t.ChunkTree.GetNodeCount(), 21u);
    EXPECT_EQ(t.ChunkTree.LevelCount, 3);
    EXPECT_EQ(t.HeightMapLayers[0].MaskedChunks.GetCount(), 2u);
    EXPECT_EQ(t.HeightMapLayers[0].Masks.Get(6)->Side, 0);
    EXPECT_EQ(Count('M', 0, "Terrain quadtree built : 21 nodes (total depth : 3)"), 1u);
    EXPECT_EQ(Count('M', 3, "Terrain loaded (16 chunks, 21 nodes, 3 levels)"), 1u);
    std::vector<std::string> order;
    for (const auto& line : m_log.Lines())
        if (line.text.rfind("Terrain", 0) == 0) order.push_back(line.text);
    ASSERT_EQ(order.size(), 2u);
    EXPECT_EQ(order[0].substr(0, 16), "Terrain quadtree");
}

TEST_F(TerrainTest, QuadtreeShapesFollowTheGrid) {
    struct Case {
        uint32_t columns, rows;
        uint32_t nodes, roots, levels;
    };
    const Case cases[] = {{4, 4, 21, 1, 3}, {8, 4, 42, 2, 3}, {4, 8, 42, 2, 3}, {1, 1, 1, 1, 1}, {6, 4, 21, 1, 3},
                          // A side of 3 halves into a single row or column and a pair: the first child is a
                          // leaf, so the root's level is 1.
                          {3, 3, 17, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.columns) + " x " + std::to_string(c.rows));
        Terrain t;
        MakeGrid(t, c.columns, c.rows, 10.0f, 2, Flat(0));
        EXPECT_EQ(t.ChunkTree.GetNodeCount(), c.nodes);
        EXPECT_EQ(t.ChunkTree.Roots.GetCount(), c.roots);
        EXPECT_EQ(t.ChunkTree.LevelCount, c.levels);
        // Every leaf's chunk lies in the grid, and the second root starts where the first ends.
        for (uint32_t i = 0; i < t.ChunkTree.GetNodeCount(); ++i) {
            const TerrainChunkTree::Node* node = t.ChunkTree.GetNode(i);
            if (node->IsLeaf()) {
                EXPECT_LT(node->Chunk, t.Chunks.GetCount());
                EXPECT_EQ(node->Object, t.Chunks[node->Chunk].Object);
            }
        }
        if (c.roots == 2) {
            const TerrainChunkTree::Node* second = t.ChunkTree.GetNode(t.ChunkTree.Roots[1]);
            EXPECT_EQ(c.columns > c.rows ? second->BoundsMin.x : second->BoundsMin.z, 40.0f);
        }
    }
    // 6 x 4: columns 4 and 5 belong to no node.
    Terrain wide;
    MakeGrid(wide, 6, 4, 10.0f, 2, Flat(0));
    EXPECT_EQ(wide.ChunkTree.GetNode(0)->BoundsMax.x, 40.0f);
}

TEST_F(TerrainTest, DamagedBlocksFailWithoutReadingPastTheirData) {
    const std::string good = Block(35);
    struct Case {
        const char* name;
        std::string bytes;
    };
    std::vector<Case> cases = {
        {"empty", ""},
        {"version only", std::string(1, char(35))},
        {"cut in the chunks", good.substr(0, 60)},
        {"cut in the tree", good.substr(0, good.size() - 20)},
    };
    // A tree whose child points past the node count, a leaf of a missing chunk, a child claimed twice.
    auto tree = [](uint32_t child1, uint32_t chunk, uint32_t child2) {
        Bytes t = Bytes().u16(1).u16(0).u16(5);
        t.u32(0xFFFFFFFFu).u32(0xFFFFFFFFu).u32(0).raw(Vec3(0, 0, 0).s).raw(Vec3(20, 1, 20).s).str("").str("").str("");
        t.u32(1).u32(child1).u32(child2).u32(4);
        for (uint32_t c : {0u, chunk, 1u, 3u}) t.u32(0).u32(c).u32(0);
        return t;
    };
    const std::string head = Block(35).substr(0, Block(35).size() - 4);
    auto withTree = [&](const Bytes& t) {
        // Replace the stored tree chunk (the last chunk before the flags) of a version-35 block.
        std::string b = good;
        uint32_t treeSize = 0;
        const size_t end = b.size() - 4;
        // The tree chunk is the last one: find it by its stored size.
        for (size_t at = 0; at + 4 <= end; ++at) {
            std::memcpy(&treeSize, &b[at], 4);
            if (at + 4 + treeSize == end) {
                b = b.substr(0, at) + Bytes().chunk(t).s + b.substr(end);
                break;
            }
        }
        return b;
    };
    (void)head;
    cases.push_back({"child past the nodes", withTree(tree(9, 2, 3))});
    cases.push_back({"leaf of a missing chunk", withTree(tree(2, 7, 3))});
    cases.push_back({"child claimed twice", withTree(tree(2, 2, 2))});
    cases.push_back({"huge chunk count", Bytes().u8(35).chunk(Bytes().raw(Vec3(0, 0, 0).s).raw(Vec3(1, 1, 1).s).u16(60000)).s});
    cases.push_back({"huge layer count", Bytes().u8(35).chunk(Bytes().raw(Vec3(0, 0, 0).s).raw(Vec3(1, 1, 1).s).u16(0).u16(0).u16(0).u8(32).u16(0))
                                               .chunk(Bytes().u16(40000)).s});
    for (const Case& c : cases) {
        Terrain t;
        EXPECT_FALSE(LoadBlock(t, c.bytes)) << c.name;
    }
    // The well-formed tree of the same block loads.
    Terrain t;
    EXPECT_TRUE(LoadBlock(t, withTree(tree(2, 2, 3)))) << "the unchanged tree";
    // Random bytes after a good version byte never crash.
    std::mt19937 random(7);
    for (int round = 0; round < 40; ++round) {
        std::string bytes = good;
        for (int k = 0; k < 6; ++k) bytes[random() % bytes.size()] = static_cast<char>(random());
        Terrain fuzzed;
        LoadBlock(fuzzed, bytes);
        float h = 0;
        fuzzed.GetHeight(5, 5, h);
    }
}

}  // namespace
