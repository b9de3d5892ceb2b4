// The navigation mesh: the A* search with its costs, heap ties and search markers, the nearest-node
// lookups, random picks, node boxes, the build of old chunks (with its logged phases), the stored chunk
// at every version, and chunks whose counts and indices do not fit their nodes.

#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "support/LogCapture.h"
#include "../Object/ObjectTesting.h"

#include <string>
#include <vector>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

using Nav = SceneNavigationManager;

struct StoredNode {
    float x, y, z;
    std::vector<int32_t> neighbours;  // slots 0.. in order; missing slots are -1
    int32_t region = -1;
    uint16_t flags = 0;
};

// A navigation chunk of version v: nodes, then (v > 1) columns and (v > 5) regions as given.
Bytes Chunk(uint8_t v, float spacing, const std::vector<StoredNode>& nodes,
            const std::vector<std::vector<uint32_t>>& columns = {}, const std::vector<std::vector<uint32_t>>& regions = {}) {
    Bytes b;
    b.u8(v);
    if (v > 2) b.f32(spacing);
    b.u32(static_cast<uint32_t>(nodes.size()));
    for (const StoredNode& n : nodes) {
        b.u16(n.flags).f32(n.x).f32(n.y).f32(n.z);
        for (uint32_t k = 0; k < (v > 3 ? 8u : 4u); ++k)
            b.u32(static_cast<uint32_t>(k < n.neighbours.size() ? n.neighbours[k] : -1));
        if (v > 5) b.u32(static_cast<uint32_t>(n.region));
    }
    if (v > 1) {
        b.u32(static_cast<uint32_t>(columns.size()));
        for (const auto& c : columns) b.f32(static_cast<float>(c[0])).u32(c[1]).u32(c[2]);
    }
    if (v > 5) {
        b.u32(static_cast<uint32_t>(regions.size()));
        for (const auto& r : regions) {
            b.u32(static_cast<uint32_t>(r.size()));
            for (uint32_t i : r) b.u32(i);
        }
    }
    return Bytes().chunk(b);
}

class NavigationMeshTest : public ObjectTest {
protected:
    // A w x d grid of spacing s at height y, built.
    void Grid(Nav& nav, int w, int d, float s = 1.0f, float y = 0.0f) {
        nav.SetSpacing(s);
        for (int x = 0; x < w; ++x)
            for (int z = 0; z < d; ++z) ASSERT_TRUE(nav.AddNode(Vector3(x * s, y, z * s)));
        nav.Build();
    }
    uint32_t At(const Nav& nav, float x, float z) { return nav.FindNearestNode(Vector3(x, 0, z)); }
    void Load(Nav& nav, const Bytes& chunk) {
        File file;
        OpenBytes(file, chunk.s);
        EXPECT_TRUE(nav.Load(file));
        EXPECT_EQ(file.GetCursor(), chunk.s.size());
    }
    std::string Save(const Nav& nav) {
        return SaveBytes([&](File& file) { nav.Save(file); });
    }
    static std::vector<uint32_t> Path(Nav& nav, uint32_t from, uint32_t to, bool* found = nullptr) {
        Nav::Path path;
        const bool ok = nav.FindPath(from, to, path);
        if (found) *found = ok;
        return std::vector<uint32_t>(path.GetData(), path.GetData() + path.GetCount());
    }
};

TEST_F(NavigationMeshTest, ACornerToCornerPathCrossesTheCentreAtCost28) {
    Nav nav;
    Grid(nav, 3, 3);
    const uint32_t start = At(nav, 0, 0), centre = At(nav, 1, 1), goal = At(nav, 2, 2);
    EXPECT_EQ(Path(nav, start, goal), (std::vector<uint32_t>{goal, centre, start}));
    EXPECT_EQ(nav.GetNode(goal).g, 28.0f);
    EXPECT_EQ(nav.GetNode(goal).h, 0.0f);

    // A search from a node to itself finds it at once: nothing appended, the markers stay.
    bool found = false;
    EXPECT_TRUE(Path(nav, centre, centre, &found).empty());
    EXPECT_TRUE(found);
    EXPECT_EQ(nav.GetOpenMarker(), 4);
    EXPECT_EQ(nav.GetClosedMarker(), 5);

    // Straight steps cost 10: along an edge two of them.
    EXPECT_EQ(Path(nav, start, At(nav, 2, 0)).size(), 3u);
    EXPECT_EQ(nav.GetNode(At(nav, 2, 0)).g, 20.0f);

    // With every node around the goal disabled the search fails and leaves the path alone.
    nav.EnableNodesInBox(Vector3(1, -1, 1), Vector3(2, 1, 2), false);
    nav.SetNodeFlag(goal, Nav::kNodeDisabled, false);
    Nav::Path path;
    path.Add(77);
    EXPECT_FALSE(nav.FindPath(start, goal, path));
    ASSERT_EQ(path.GetCount(), 1u);
    EXPECT_EQ(path[0], 77u);
    // Unknown nodes are refused.
    EXPECT_FALSE(nav.FindPath(start, 9, path));
    EXPECT_FALSE(nav.FindPath(9, start, path));
}

TEST_F(NavigationMeshTest, OfTwoOpenNodesOfEqualCostTheLaterPushedIsTakenFirst) {
    // S (0,0) reaches G (1,1) through A (0,1) or B (1,0), both of f 20; no diagonal from S. B, pushed
    // second, rises to the top on the tie and opens G first.
    Nav nav;
    Load(nav, Chunk(6, 1.0f,
                    {{0, 0, 0, {-1, 1, 2}, 0}, {0, 0, 1, {0, -1, 3}, 0}, {1, 0, 0, {-1, 3, -1, 0}, 0},
                     {1, 0, 1, {2, -1, -1, 1}, 0}},
                    {{0, 0, 2}, {1, 2, 2}}, {{0, 1, 3, 2}}));
    ASSERT_EQ(nav.GetNodeCount(), 4u);
    EXPECT_EQ(Path(nav, 0, 3), (std::vector<uint32_t>{3, 2, 0}));
}

TEST_F(NavigationMeshTest, SearchMarkersRunInPairsAndWrapAfter253) {
    // Two islands: a row of three nodes and a pair far away.
    Nav nav;
    nav.SetSpacing(1.0f);
    for (float x : {0.0f, 1.0f, 2.0f, 10.0f, 11.0f}) ASSERT_TRUE(nav.AddNode(Vector3(x, 0, 0)));
    nav.Build();
    ASSERT_EQ(nav.GetRegionCount(), 2u);
    EXPECT_EQ(nav.GetOpenMarker(), 2);
    EXPECT_EQ(nav.GetClosedMarker(), 3);
    for (int search = 1; search <= 124; ++search) Path(nav, 3, 4);
    EXPECT_EQ(nav.GetClosedMarker(), 251);
    // The 125th search, in the row, uses (252, 253).
    EXPECT_EQ(Path(nav, 0, 2), (std::vector<uint32_t>{2, 1, 0}));
    EXPECT_EQ(nav.GetOpenMarker(), 252);
    EXPECT_EQ(nav.GetClosedMarker(), 253);
    EXPECT_EQ(nav.GetNode(0).marker, 253);
    EXPECT_EQ(nav.GetNode(2).marker, 252);
    // The 126th would close with 255: every marker is cleared and (2, 3) are used again.
    EXPECT_EQ(Path(nav, 3, 4), (std::vector<uint32_t>{4, 3}));
    EXPECT_EQ(nav.GetOpenMarker(), 2);
    EXPECT_EQ(nav.GetClosedMarker(), 3);
    for (uint32_t i : {0u, 1u, 2u}) EXPECT_EQ(nav.GetNode(i).marker, 0) << i;
    EXPECT_EQ(nav.GetNode(3).marker, 3);
    EXPECT_EQ(nav.GetNode(4).marker, 2);
    // The row is searched again correctly with the new markers.
    EXPECT_EQ(Path(nav, 2, 0), (std::vector<uint32_t>{0, 1, 2}));
}

TEST_F(NavigationMeshTest, ASearchOverDamagedNeighboursEnds) {
    Nav nav;
    Grid(nav, 3, 3);
    // Neighbours pointing outside the mesh, at the node itself and back and forth.
    nav.GetNode(0).neighbours[1] = 1000;
    nav.GetNode(4).neighbours[0] = 4;
    nav.GetNode(1).neighbours[6] = 1;
    bool found = false;
    const std::vector<uint32_t> path = Path(nav, 0, 8, &found);
    EXPECT_TRUE(found);
    EXPECT_EQ(path.front(), 8u);
    EXPECT_EQ(path.back(), 0u);
    nav.GetNode(8).flags |= Nav::kNodeDisabled;
    EXPECT_TRUE(Path(nav, 0, 8, &found).empty());
    EXPECT_FALSE(found);
}

TEST_F(NavigationMeshTest, TheNearestNodeComesFromTheColumnsThenZThenHeight) {
    Nav nav;
    EXPECT_EQ(nav.FindNearestNode(Vector3(0, 0, 0)), Nav::kNone);
    Grid(nav, 3, 3, 2.0f);  // x and z at 0, 2, 4
    const struct {
        float x, y, z;
        float nodeX, nodeZ;
    } cases[] = {
        {-5, 0, 0, 0, 0},     // before the first column
        {0.9f, 0, 0, 0, 0},   // closer to column 0
        {1.0f, 0, 0, 2, 0},   // equally close: the second column
        {9.0f, 0, 0, 4, 0},   // past the last column
        {2, 0, -3, 2, 0},     // before the first node of the run
        {2, 0, 7, 2, 4},      // after the last
        {2, 0, 3.0f, 2, 2},   // equally close in z: the lower node
        {2, 0, 3.1f, 2, 4},   // closer to the upper
        {4, 0, 1.2f, 4, 2},
    };
    for (const auto& c : cases) {
        const uint32_t node = nav.FindNearestNode(Vector3(c.x, c.y, c.z));
        ASSERT_LT(node, nav.GetNodeCount());
        EXPECT_EQ(nav.GetNode(node).position.x, c.nodeX) << c.x << " " << c.z;
        EXPECT_EQ(nav.GetNode(node).position.z, c.nodeZ) << c.x << " " << c.z;
    }

    // Stacked floors on one grid point: the one nearest in height (sorted upper first).
    Nav floors;
    for (float y : {0.0f, 4.0f, 8.0f}) ASSERT_TRUE(floors.AddNode(Vector3(0, y, 0)));
    floors.Build();
    ASSERT_EQ(floors.GetNodeCount(), 3u);
    EXPECT_EQ(floors.GetNode(0).position.y, 8.0f);
    EXPECT_EQ(floors.GetNode(floors.FindNearestNode(Vector3(0, 3.5f, 0))).position.y, 4.0f);
    EXPECT_EQ(floors.GetNode(floors.FindNearestNode(Vector3(0, -9, 0))).position.y, 0.0f);
    EXPECT_EQ(floors.GetNode(floors.FindNearestNode(Vector3(0, 6, 0))).position.y, 8.0f);  // a tie: the earlier
}

TEST_F(NavigationMeshTest, RegionQueriesAndRandomPicks) {
    Nav nav;
    nav.SetSpacing(1.0f);
    for (float x : {0.0f, 1.0f, 5.0f, 9.0f, 10.0f}) ASSERT_TRUE(nav.AddNode(Vector3(x, 0, 0)));
    nav.Build();
    ASSERT_EQ(nav.GetRegionCount(), 3u);
    const uint32_t lone = At(nav, 5, 0);
    const uint32_t region = static_cast<uint32_t>(nav.GetNode(lone).region);
    EXPECT_EQ(nav.GetRandomNode(region), lone);
    // A pair: always the first, as the random number stays below 1.
    const uint32_t pair = static_cast<uint32_t>(nav.GetNode(At(nav, 9, 0)).region);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(nav.GetRandomNode(pair), nav.GetRegion(pair)[0]);
    EXPECT_EQ(nav.GetRandomNode(7), Nav::kNone);
    for (int i = 0; i < 20; ++i) EXPECT_LT(nav.GetRandomNode(Nav::kNone), nav.GetNodeCount() - 1);

    EXPECT_EQ(nav.FindNearestNodeInRegion(Vector3(100, 0, 0), pair), At(nav, 10, 0));
    EXPECT_EQ(nav.FindNearestNodeInRegion(Vector3(100, 0, 0), region), lone);
    EXPECT_EQ(nav.FindNearestNodeInRegion(Vector3(0.2f, 0, 0), Nav::kNone), At(nav, 0, 0));
    EXPECT_EQ(nav.FindNearestNodeInRegion(Vector3(0, 0, 0), 3), Nav::kNone);

    Nav empty;
    EXPECT_EQ(empty.GetRandomNode(Nav::kNone), Nav::kNone);
    EXPECT_EQ(empty.FindNearestNodeInRegion(Vector3(), Nav::kNone), Nav::kNone);
}

TEST_F(NavigationMeshTest, NodesInABoxBoundsIncluded) {
    Nav nav;
    Grid(nav, 3, 3);
    nav.EnableNodesInBox(Vector3(1, 0, 0), Vector3(2, 0, 1), false);
    int disabled = 0;
    for (uint32_t i = 0; i < nav.GetNodeCount(); ++i) {
        const Vector3& p = nav.GetNode(i).position;
        const bool inside = p.x >= 1 && p.z <= 1;
        EXPECT_EQ((nav.GetNode(i).flags & Nav::kNodeDisabled) != 0, inside) << i;
        disabled += inside;
    }
    EXPECT_EQ(disabled, 4);
    nav.EnableNodesInBox(Vector3(-1, -1, -1), Vector3(5, 5, 5), true);
    for (uint32_t i = 0; i < nav.GetNodeCount(); ++i) EXPECT_EQ(nav.GetNode(i).flags & Nav::kNodeDisabled, 0);
}

TEST_F(NavigationMeshTest, TheBuildConnectsBordersColumnsAndRegionsDepthFirst) {
    Nav nav;
    TestSupport::LogCapture log;
    Grid(nav, 3, 3);
    // Sorted by x then z: index x * 3 + z.
    for (uint32_t i = 0; i < 9; ++i) {
        EXPECT_EQ(nav.GetNode(i).position.x, static_cast<float>(i / 3)) << i;
        EXPECT_EQ(nav.GetNode(i).position.z, static_cast<float>(i % 3)) << i;
    }
    const Nav::Node& centre = nav.GetNode(4);
    EXPECT_EQ(std::vector<int32_t>(centre.neighbours, centre.neighbours + 8),
              (std::vector<int32_t>{3, 5, 7, 1, 6, 8, 0, 2}));
    EXPECT_EQ(centre.flags & Nav::kNodeBorder, 0);
    EXPECT_EQ(nav.GetNode(0).flags & Nav::kNodeBorder, Nav::kNodeBorder);
    ASSERT_EQ(nav.GetColumnCount(), 3u);
    EXPECT_EQ(nav.GetColumn(2).first, 6u);
    EXPECT_EQ(nav.GetColumn(2).count, 3u);
    ASSERT_EQ(nav.GetRegionCount(), 1u);
    const Nav::Region& region = nav.GetRegion(0);
    EXPECT_EQ(std::vector<uint32_t>(region.GetData(), region.GetData() + region.GetCount()),
              (std::vector<uint32_t>{0, 1, 2, 5, 4, 3, 6, 7, 8}));

    // Seven phases, each begun and ended in category 1, then the summary.
    const std::vector<std::string> expected = {
        "Navigation mesh : sorting nodes...",          "Navigation mesh : sorted nodes in 0s",
        "Navigation mesh : cleaning nodes...",         "Navigation mesh : cleaned nodes in 0s",
        "Navigation mesh : connecting nodes...",       "Navigation mesh : connected nodes in 0s",
        "Navigation mesh : finding border nodes...",   "Navigation mesh : found border nodes in 0s",
        "Navigation mesh : building lookup table...",  "Navigation mesh : built lookup table in 0s",
        "Navigation mesh : building clusters table...", "Navigation mesh : built clusters table in 0s",
        "Navigation mesh : checking integrity...",     "Navigation mesh : checked integrity in 0s",
        "Navigation mesh updated : 9 nodes (0Ko+0Ko)"};
    std::vector<std::string> lines;
    for (const auto& line : log.Lines()) {
        EXPECT_EQ(line.category, 1) << line.text;
        lines.push_back(line.text);
    }
    EXPECT_EQ(lines, expected);
}

TEST_F(NavigationMeshTest, ALongChainMakesOneRegionWithoutDeepRecursion) {
    // A diagonal chain: every node is a column of its own and the neighbour of the next.
    constexpr uint32_t kCount = 30000;
    Nav nav;
    for (uint32_t i = 0; i < kCount; ++i) ASSERT_TRUE(nav.AddNode(Vector3(float(i), 0, float(i))));
    nav.Build();
    ASSERT_EQ(nav.GetRegionCount(), 1u);
    EXPECT_EQ(nav.GetRegion(0).GetCount(), kCount);
    EXPECT_EQ(nav.GetRegion(0)[kCount - 1], kCount - 1);
    EXPECT_EQ(Path(nav, 0, kCount - 1).size(), kCount);
}

TEST_F(NavigationMeshTest, OldChunksAreRebuiltAndStackedNodesCleaned) {
    const struct {
        const char* name;
        uint8_t version;
        float gap;
        uint32_t kept;
    } cases[] = {
        {"version 5, 1 spacing apart", 5, 1.0f, 1},
        {"version 5, 2 spacings apart", 5, 2.0f, 2},
        {"version 3, 1 spacing apart", 3, 1.0f, 1},
        {"version 2 (spacing 1)", 2, 1.5f, 1},
        {"version 1 (no columns)", 1, 2.0f, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Nav nav;
        // The stored neighbours of old chunks are not used.
        Load(nav, Chunk(c.version, 1.0f,
                        {{0, 0, 0, {5, 5, 5, 5}}, {0, c.gap, 0, {9, 9}}, {1, c.gap, 0, {}}},
                        {{0, 0, 9}}));
        ASSERT_EQ(nav.GetNodeCount(), c.kept + 1);
        EXPECT_EQ(nav.GetNode(0).position.y, c.gap);  // the upper one first
        EXPECT_EQ(nav.GetNode(0).neighbours[2], static_cast<int32_t>(c.kept));
        EXPECT_EQ(nav.GetColumnCount(), 2u);
        EXPECT_EQ(nav.GetRegionCount(), c.kept);  // the lower node of two stands alone
        // Saved again at version 6 with what the build made.
        const std::string saved = Save(nav);
        ASSERT_GT(saved.size(), 5u);
        EXPECT_EQ(static_cast<uint8_t>(saved[4]), 6);
        Nav again;
        Load(again, Bytes().raw(saved));
        EXPECT_EQ(Save(again), saved);
    }
}

TEST_F(NavigationMeshTest, AVersion6ChunkLoadsWithoutRebuildAndRoundTrips) {
    Nav built;
    Grid(built, 3, 2, 0.5f, 1.0f);
    built.SetNodeFlag(2, Nav::kNodeDisabled | Nav::kNodeOccupied, true);
    const std::string saved = Save(built);
    // version, spacing, 6 entries of 50 bytes, 3 columns, 1 region of 6 indices.
    EXPECT_EQ(saved.size(), 4u + 1 + 4 + 4 + 6 * 50 + 4 + 3 * 12 + 4 + 4 + 6 * 4);
    Bytes expectedHead;
    expectedHead.u32(static_cast<uint32_t>(saved.size() - 4)).u8(6).f32(0.5f).u32(6).u16(1).f32(0).f32(1).f32(0);
    EXPECT_EQ(saved.substr(0, expectedHead.s.size()), expectedHead.s);

    Nav loaded;
    TestSupport::LogCapture log;
    Load(loaded, Bytes().raw(saved));
    EXPECT_TRUE(log.Lines().empty());  // no rebuild
    EXPECT_EQ(loaded.GetSpacing(), 0.5f);
    EXPECT_EQ(loaded.GetNode(2).flags, Nav::kNodeDisabled | Nav::kNodeOccupied | Nav::kNodeBorder);
    EXPECT_EQ(Save(loaded), saved);

    // An empty chunk holds no mesh; the mesh is saved at version 6 all the same.
    Nav none;
    Load(none, Bytes().u32(0));
    EXPECT_EQ(none.GetNodeCount(), 0u);
    Bytes empty;
    empty.u32(17).u8(6).f32(1).u32(0).u32(0).u32(0);
    EXPECT_EQ(Save(none), empty.s);
}

TEST_F(NavigationMeshTest, CountsAndIndicesThatDoNotFitAreRefused) {
    const std::vector<StoredNode> two = {{0, 0, 0, {-1, 1}, 0}, {0, 0, 1, {0}, 0}};
    const auto columns = std::vector<std::vector<uint32_t>>{{0, 0, 2}};
    const auto regions = std::vector<std::vector<uint32_t>>{{0, 1}};
    const struct {
        const char* name;
        Bytes chunk;
        uint32_t nodes;     // after the load
        const char* error;  // the log line
    } cases[] = {
        {"a node count past the chunk", Bytes().chunk(Bytes().u8(6).f32(1).u32(0x10000000).u32(0)), 0,
         "Navigation mesh : bad node count 268435456"},
        {"an old node count past the chunk", Bytes().chunk(Bytes().u8(4).f32(1).u32(3).raw(std::string(46, '\0'))), 0,
         "Navigation mesh : bad node count 3"},
        {"a neighbour past the nodes", Chunk(6, 1, {{0, 0, 0, {-1, 7}, 0}, {0, 0, 1, {0}, 0}}, columns, regions), 2,
         "Navigation mesh : bad neighbours, rebuilding the mesh from its nodes"},
        {"a negative neighbour", Chunk(6, 1, {{0, 0, 0, {-1, -5}, 0}, {0, 0, 1, {0}, 0}}, columns, regions), 2,
         "Navigation mesh : bad neighbours, rebuilding the mesh from its nodes"},
        {"a column past the nodes", Chunk(6, 1, two, {{0, 1, 2}}, regions), 2,
         "Navigation mesh : bad columns, rebuilding the mesh from its nodes"},
        {"an empty column", Chunk(6, 1, two, {{0, 2, 0}}, regions), 2,
         "Navigation mesh : bad columns, rebuilding the mesh from its nodes"},
        {"a region list past the nodes", Chunk(6, 1, two, columns, {{0, 2}}), 2,
         "Navigation mesh : bad region lists, rebuilding the mesh from its nodes"},
        {"a node region past the regions", Chunk(6, 1, {{0, 0, 0, {-1, 1}, 3}, {0, 0, 1, {0}, 0}}, columns, regions), 2,
         "Navigation mesh : bad node regions, rebuilding the mesh from its nodes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Nav nav;
        TestSupport::LogCapture log;
        Load(nav, c.chunk);
        EXPECT_EQ(nav.GetNodeCount(), c.nodes);
        EXPECT_EQ(log.Count('E', c.error), 1u);
        if (c.nodes == 2) {
            // Rebuilt: both nodes connected in one region, the column index whole.
            EXPECT_EQ(nav.GetRegionCount(), 1u);
            EXPECT_EQ(nav.GetColumnCount(), 1u);
            EXPECT_EQ(nav.GetNode(0).neighbours[1], 1);
        }
    }
    // Counts that run past the chunk after one valid node.
    const struct {
        Bytes tail;
        const char* what;
    } tails[] = {
        {Bytes().u32(0x7FFFFFFF), "column count"},
        {Bytes().u32(0).u32(0x7FFFFFFF), "region count"},
        {Bytes().u32(0).u32(1).u32(0x7FFFFFFF), "region lists"},
        {Bytes().u32(0).u32(1).u32(3).u32(0), "region lists"},
    };
    for (const auto& t : tails) {
        SCOPED_TRACE(t.what);
        Bytes body;
        body.u8(6).f32(1).u32(1).u16(0).f32(0).f32(0).f32(0);
        for (int k = 0; k < 8; ++k) body.u32(0xFFFFFFFF);
        body.u32(0).raw(t.tail.s);
        Nav nav;
        TestSupport::LogCapture log;
        Load(nav, Bytes().chunk(body));
        EXPECT_EQ(log.Count('E', std::string("Navigation mesh : bad ") + t.what + ", rebuilding the mesh from its nodes"), 1u);
        EXPECT_EQ(nav.GetNodeCount(), 1u);
        EXPECT_EQ(nav.GetRegionCount(), 1u);
        EXPECT_EQ(nav.GetColumnCount(), 1u);
    }
}

}  // namespace
