#pragma once
// The tables of marching cubes, which turns the cells of a sampled scalar field into triangles: the cube's
// eight corners, its twelve edges and, for each of the 256 patterns of corners inside the surface, the
// triangles that cut the cell. They are the common public tables; the particle surfaces polygonise with them.

#include <cstdint>

namespace EngineCore {

namespace GFXMarchingCubes {

/// The offsets (x, y, z) of corners 0 to 7 from the cell's first corner.
extern const uint8_t kCornerOffsets[8][3];
/// The two corners that edges 0 to 11 join.
extern const uint8_t kEdgeCorners[12][2];
/// For each pattern (bit n set: corner n inside), up to five triangles as triples of edges, then -1. Seen
/// from the side the inside corners are on, each triangle turns counter-clockwise.
extern const int8_t kTriangles[256][16];

}  // namespace GFXMarchingCubes

}  // namespace EngineCore
