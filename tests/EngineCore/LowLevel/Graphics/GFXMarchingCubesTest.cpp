// The marching-cubes tables, checked over all 256 corner patterns: each row cuts exactly the edges whose
// corners differ, its triangles close into a surface whose open edges lie on the cube's faces, they turn
// one way round, every face is cut as its own four corners say (so neighbouring cells meet without
// cracks), and the rows are those of the common public table.

#include <map>
#include <set>
#include <utility>
#include <vector>

#include "EngineCore/LowLevel/Graphics/GFXMarchingCubes.h"

#include <gtest/gtest.h>

using namespace EngineCore::GFXMarchingCubes;

namespace {

// The faces of the cube, each as its four corners in turn.
const int kFaces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4}, {3, 2, 6, 7}, {0, 3, 7, 4}, {1, 2, 6, 5}};

bool Inside(int pattern, int corner) { return (pattern >> corner) & 1; }

int EdgeBetween(int a, int b) {
    for (int e = 0; e < 12; ++e)
        if ((kEdgeCorners[e][0] == a && kEdgeCorners[e][1] == b) || (kEdgeCorners[e][0] == b && kEdgeCorners[e][1] == a))
            return e;
    ADD_FAILURE() << "corners " << a << " and " << b << " share no edge";
    return 0;
}

struct Point {
    double x, y, z;
};
Point operator-(const Point& a, const Point& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const Point& a, const Point& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Point Cross(const Point& a, const Point& b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Point Corner(int c) { return {double(kCornerOffsets[c][0]), double(kCornerOffsets[c][1]), double(kCornerOffsets[c][2])}; }
Point MidEdge(int e) {
    const Point a = Corner(kEdgeCorners[e][0]), b = Corner(kEdgeCorners[e][1]);
    return {(a.x + b.x) / 2, (a.y + b.y) / 2, (a.z + b.z) / 2};
}

using Triangle = std::vector<int>;

std::vector<Triangle> RowOf(int pattern) {
    std::vector<Triangle> triangles;
    int i = 0;
    while (i < 16 && kTriangles[pattern][i] >= 0) {
        if (i + 3 > 15) {
            ADD_FAILURE() << "pattern " << pattern << ": no room for -1 after a triangle";
            break;
        }
        triangles.push_back({kTriangles[pattern][i], kTriangles[pattern][i + 1], kTriangles[pattern][i + 2]});
        i += 3;
    }
    EXPECT_LT(i, 16) << "pattern " << pattern << " has no end";
    if (i < 16) {
        EXPECT_EQ(kTriangles[pattern][i], -1) << "pattern " << pattern << ": a triangle cut short";
    }
    return triangles;
}

}  // namespace

TEST(GFXMarchingCubes, TheCubesCornersAndEdgesAreTheUsualOnes) {
    for (int e = 0; e < 12; ++e) {
        const Point d = Corner(kEdgeCorners[e][1]) - Corner(kEdgeCorners[e][0]);
        EXPECT_DOUBLE_EQ(Dot(d, d), 1.0) << "edge " << e << " joins neighbouring corners";
    }
    // Edges 0-3 go round the bottom face, 4-7 round the top one, 8-11 upright from corner n to n + 4.
    for (int e = 0; e < 4; ++e) {
        EXPECT_EQ(kEdgeCorners[e][0], e);
        EXPECT_EQ(kEdgeCorners[e][1], (e + 1) % 4);
        EXPECT_EQ(kEdgeCorners[e + 4][0], e + 4);
        EXPECT_EQ(kEdgeCorners[e + 4][1], (e + 1) % 4 + 4);
        EXPECT_EQ(kEdgeCorners[e + 8][0], e);
        EXPECT_EQ(kEdgeCorners[e + 8][1], e + 4);
    }
}

TEST(GFXMarchingCubes, EveryRowCutsExactlyTheEdgesWhoseCornersDiffer) {
    for (int pattern = 0; pattern < 256; ++pattern) {
        std::set<int> cut, used;
        for (int e = 0; e < 12; ++e)
            if (Inside(pattern, kEdgeCorners[e][0]) != Inside(pattern, kEdgeCorners[e][1])) cut.insert(e);
        const std::vector<Triangle> row = RowOf(pattern);
        EXPECT_LE(row.size(), 5u) << pattern;
        for (const Triangle& t : row) {
            EXPECT_TRUE(t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) << "pattern " << pattern << ": a flat triangle";
            used.insert(t.begin(), t.end());
        }
        EXPECT_EQ(used, cut) << "pattern " << pattern;
    }
}

TEST(GFXMarchingCubes, EveryRowIsOneWayRoundAndClosedAgainstTheFaces) {
    for (int pattern = 0; pattern < 256; ++pattern) {
        const std::vector<Triangle> row = RowOf(pattern);
        std::map<std::pair<int, int>, int> sides;  // directed sides of the triangles
        for (const Triangle& t : row) {
            for (int k = 0; k < 3; ++k) ++sides[{t[k], t[(k + 1) % 3]}];
            // The triangle faces the inside corners of the edges it cuts.
            const Point normal = Cross(MidEdge(t[1]) - MidEdge(t[0]), MidEdge(t[2]) - MidEdge(t[0]));
            double towardInside = 0.0;
            for (int e : t) {
                const int inside = Inside(pattern, kEdgeCorners[e][0]) ? kEdgeCorners[e][0] : kEdgeCorners[e][1];
                towardInside += Dot(normal, Corner(inside) - MidEdge(e));
            }
            EXPECT_GT(towardInside, 0.0) << "pattern " << pattern << ": triangle " << t[0] << " " << t[1] << " " << t[2];
        }
        // Inner sides are shared by two triangles running opposite ways; the open sides lie on the faces
        // and join into loops through every cut edge.
        std::map<int, int> starts, ends;
        for (const auto& side : sides) {
            EXPECT_EQ(side.second, 1) << "pattern " << pattern << ": side " << side.first.first << "-" << side.first.second << " twice";
            if (sides.count({side.first.second, side.first.first})) continue;
            ++starts[side.first.first];
            ++ends[side.first.second];
            bool onFace = false;
            for (const auto& face : kFaces) {
                int on = 0;
                for (int c : face)
                    for (int e : {side.first.first, side.first.second}) on += kEdgeCorners[e][0] == c || kEdgeCorners[e][1] == c;
                onFace |= on == 4;
            }
            EXPECT_TRUE(onFace) << "pattern " << pattern << ": open side " << side.first.first << "-" << side.first.second;
        }
        for (const auto& start : starts) {
            EXPECT_EQ(start.second, 1) << pattern;
            EXPECT_EQ(ends[start.first], 1) << pattern;
        }
        EXPECT_EQ(starts.size(), ends.size()) << pattern;
    }
}

TEST(GFXMarchingCubes, EachFaceIsCutAsItsOwnCornersSaySoNeighboursMeet) {
    // On a face, each run of inside corners is cut off by one segment from the edge where the run begins to
    // the edge where it ends; two inside corners across a diagonal stay apart. The cell on the other side
    // of the face sees the same four corners and so cuts the face the same way.
    int ambiguous = 0;
    for (int pattern = 0; pattern < 256; ++pattern) {
        std::set<std::set<int>> sides;
        for (const Triangle& t : RowOf(pattern))
            for (int k = 0; k < 3; ++k) sides.insert({t[k], t[(k + 1) % 3]});
        for (const auto& face : kFaces) {
            int insideCorners = 0;
            for (int c : face) insideCorners += Inside(pattern, c);
            ambiguous += insideCorners == 2 && Inside(pattern, face[0]) == Inside(pattern, face[2]);
            for (int start = 0; start < 4; ++start) {
                const int before = face[(start + 3) % 4];
                if (!Inside(pattern, face[start]) || Inside(pattern, before)) continue;
                int end = start;
                while (Inside(pattern, face[(end + 1) % 4])) end = (end + 1) % 4;
                const std::set<int> segment = {EdgeBetween(before, face[start]), EdgeBetween(face[end], face[(end + 1) % 4])};
                EXPECT_TRUE(sides.count(segment)) << "pattern " << pattern << ": face from corner " << face[0];
            }
        }
    }
    EXPECT_EQ(ambiguous, 192);  // every pattern with a face of two corners across a diagonal was checked
}

TEST(GFXMarchingCubes, RowsAreThoseOfTheCommonPublicTable) {
    // The rows most easily split otherwise: pentagons, hexagons and bands through ambiguous faces.
    const struct {
        int pattern;
        std::vector<int> row;
    } cases[] = {
        {1, {0, 8, 3}},
        {5, {0, 8, 3, 1, 2, 10}},
        {7, {2, 8, 3, 2, 10, 8, 10, 9, 8}},
        {15, {9, 8, 10, 10, 8, 11}},
        {23, {2, 10, 9, 2, 9, 7, 2, 7, 3, 7, 9, 4}},
        {30, {4, 7, 8, 9, 0, 11, 9, 11, 10, 11, 0, 3}},
        {61, {5, 7, 0, 5, 0, 9, 7, 11, 0, 1, 0, 10, 11, 10, 0}},
        {105, {0, 8, 2, 2, 8, 11, 4, 9, 10, 4, 10, 6}},
        {126, {7, 8, 0, 7, 0, 6, 3, 11, 0, 11, 6, 0}},
        {150, {4, 11, 8, 4, 6, 11, 0, 2, 9, 2, 10, 9}},
        {190, {0, 3, 8, 5, 6, 10}},
        {250, {2, 3, 8, 2, 8, 10, 0, 1, 8, 1, 10, 8}},
        {254, {0, 3, 8}},
    };
    for (const auto& c : cases) {
        std::vector<int> row;
        for (const Triangle& t : RowOf(c.pattern)) row.insert(row.end(), t.begin(), t.end());
        EXPECT_EQ(row, c.row) << "pattern " << c.pattern;
    }
    EXPECT_TRUE(RowOf(0).empty());
    EXPECT_TRUE(RowOf(255).empty());
}
