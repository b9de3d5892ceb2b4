#pragma once
// One cell of the terrain's chunk grid: its world box, its scene object (shape and collider, the mesh and
// the collision shape of the chunk), its height field, three texture names (colour map, normal map, light
// map), the vegetation anchors standing on it per vegetation layer, and the set of material layers that
// have a mask on it.

#include "EngineCore/HighLevel/Terrain/TerrainChunkHeightField.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

#include <cstdint>

namespace EngineCore {

class File;
class Object;

class TerrainChunk {
public:
    /// One placed entity of a vegetation layer.
    struct EntityAnchor {
        Vector3 Position;      ///< offset from the chunk object's world position
        int8_t Axes[9] = {};   ///< X, Y and Z axes, 127 standing for 1
        GFXColor Color;        ///< tint; the alpha byte is the size scale (0 to 255)
        float DistanceSquared = 0.0f;
    };
    struct VegetationInfos {
        VegetationInfos& operator=(const VegetationInfos& other) {
            LastSortPosition = other.LastSortPosition;
            Anchors = other.Anchors;
            return *this;
        }
        Vector3 LastSortPosition = Vector3(0, 0, 0);
        Array<EntityAnchor, MemoryTag::Terrain> Anchors;
    };
    struct MaterialInfos {};

    /// Flags a read clears.
    static constexpr uint32_t kClearedOnLoad = 0x02 | 0x04 | 0x08 | 0x10;

    TerrainChunk() = default;
    ~TerrainChunk();
    TerrainChunk(const TerrainChunk&) = delete;
    TerrainChunk& operator=(const TerrainChunk&) = delete;

    /// The chunk record of the terrain block. False when the record is damaged.
    bool Load(File& file, uint8_t version);
    void Save(File& file);
    /// World position of the chunk's object ((0, 0, 0) without one).
    Vector3 GetObjectPosition() const;
    /// An object's world position: its global translation under a parent, else its translation.
    static Vector3 WorldPositionOf(const class Object* object);
    /// Re-sorts the anchors of Vegetation entry j from far to near when the camera moved enough.
    void SortAnchors(const Vector3& camera, uint32_t j);

    uint32_t Flags = 0;
    Vector3 BoundsMin = Vector3(0, 0, 0);
    Vector3 BoundsMax = Vector3(0, 0, 0);
    class Object* Object = nullptr;
    TerrainChunkHeightField HeightField;
    String TextureNames[3];
    IntegerHashTable<VegetationInfos, MemoryTag::Terrain> Vegetation;
    IntegerHashTable<MaterialInfos, MemoryTag::Terrain> Materials;
};

}  // namespace EngineCore
