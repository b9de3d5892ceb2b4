#pragma once
// Builds simple geometry into mesh subsets: boxes (one subset, or one subset per face wound to be seen
// from inside, as sky boxes are), box corners, lines, circles, discs, spheres, cylinders, cones and a fixed marker model. Vertices
// are of format 1 (position, normal, UV); triangle shapes get computed normals and come out indexed and welded.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

class GFXMesh;
class GFXMeshSubset;

class GFXMeshGenerator {
public:
    /// The process-wide generator (it holds no state).
    static GFXMeshGenerator& GetInstance();

    /// Adds one subset holding the fixed marker model: 370 triangles over 193 distinct points.
    bool CreateBuiltinModel(GFXMesh* mesh);
    /// Six subsets, one face each of a box of size s centred on the origin, facing inwards; false when a
    /// subset or buffer cannot be made.
    bool CreateBoxWithFacePerSubset(GFXMesh* mesh, const Vector3& size);
    /// 36 vertices, two outward triangles per face, faces +Y, -Y, -X, +X, +Z, -Z.
    bool CreateBox(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre);
    /// 6 n n vertices over n longitudes and n latitudes; normals point outwards.
    bool CreateSphere(GFXMeshSubset* subset, const Vector3& centre, float radius, uint8_t segments);
    /// A line list of 24 segments marking the eight corners of a box, each a quarter of the size long.
    bool CreateBoxCorners(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre);
    /// A line list of one segment from (0, 0, 0) to (1, 1, 1); the float is not used.
    bool CreateLine(GFXMeshSubset* subset, float unused);
    /// A closed line strip of 33 vertices around the origin in the XY plane.
    bool CreateCircle(GFXMeshSubset* subset, float radius);
    /// 32 triangles around the origin in the XY plane, facing +Z.
    bool CreateDisc(GFXMeshSubset* subset, float radius);
    /// A tube from base along axis (normalised) over length, with optional caps at either end.
    bool CreateCylinder(GFXMeshSubset* subset, float radius, float length, const Vector3& axis, const Vector3& base,
                        uint8_t slices, uint8_t stacks, bool baseCap, bool endCap);
    /// A cone whose apex lies length along axis from base, with an optional cap over its base.
    bool CreateCone(GFXMeshSubset* subset, float radius, float length, const Vector3& axis, const Vector3& base,
                    uint8_t slices, uint8_t stacks, bool baseCap);
};

}  // namespace EngineCore
