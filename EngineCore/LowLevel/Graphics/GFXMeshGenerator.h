#pragma once
// Builds simple geometry into mesh subsets: boxes (one subset, or one subset per face wound to be seen
// from inside, as sky boxes are) and spheres. Vertices are of format 1 (position, normal, UV).

#include <cstdint>

#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

class GFXMesh;
class GFXMeshSubset;

class GFXMeshGenerator {
public:
    /// The process-wide generator (it holds no state).
    static GFXMeshGenerator& GetInstance();

    /// Six subsets, one face each of a box of size s centred on the origin, facing inwards; false when a
    /// subset or buffer cannot be made.
    bool CreateBoxWithFacePerSubset(GFXMesh* mesh, const Vector3& size);
    /// 36 vertices, two outward triangles per face, faces +Y, -Y, -X, +X, +Z, -Z.
    bool CreateBox(GFXMeshSubset* subset, const Vector3& size, const Vector3& centre);
    /// 6 n n vertices over n longitudes and n latitudes; normals point outwards.
    bool CreateSphere(GFXMeshSubset* subset, const Vector3& centre, float radius, uint8_t segments);
};

}  // namespace EngineCore
