#pragma once
// A scene's sectors: a binary tree of axis-aligned boxes (index 0 is the root; a sector has two children
// or none, the children at consecutive indices after their parent). It answers which sector holds a point
// (the camera's) and which is the deepest sector that wholly holds a box (every object's, kept in the
// object), and whether two sectors lie on one line of ancestry (sensors are tested pairwise only then).
//
// A sector may carry a visibility set (SceneSectorPVS): one bit per sector of the scene, least
// significant bit first, telling whether this sector can be seen from that one. The renderer skips an
// object whose sector cannot be seen from the camera's. Sets come only from the scene file; a scene of 7
// sectors or fewer has none.
//
// The tree arrives with the scene file; a scene without a usable tree is sectorized: the box around its
// terrain or its shapes is halved recursively along its longest axis (only across the ground when there
// is a terrain, whose chunk tops then give the height splits) down to a minimum sector size.
//
// Main thread only.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdint>

namespace EngineCore {

class File;
class Object;
class Scene;

/// A visibility set: ceil(n / 8) bytes for a scene of n sectors (none for 7 sectors or fewer).
class SceneSectorPVS {
public:
    /// Frees any previous set; false (and empty) for 7 sectors or fewer or when the bytes cannot be had;
    /// otherwise every sector is visible.
    bool Create(uint32_t sectorCount);
    void Free();
    bool IsEmpty() const { return m_bytes == nullptr; }
    uint32_t GetSize() const { return m_size; }
    uint8_t* GetBytes() const { return m_bytes; }
    /// Bit sector (least significant first); true past the set.
    bool IsVisibleFrom(uint32_t sector) const {
        return sector / 8 >= m_size || (m_bytes[sector / 8] & (1u << (sector % 8))) != 0;
    }
    /// Bytes of a set for sectorCount sectors.
    static uint32_t SizeFor(uint32_t sectorCount) { return sectorCount / 8 + (sectorCount % 8 != 0); }

private:
    uint8_t* m_bytes = nullptr;
    uint32_t m_size = 0;
};

class SceneSectorManager {
public:
    struct Sector {
        int32_t parent = -1;
        int32_t firstChild = -1;   ///< the part at or above the split
        int32_t secondChild = -1;  ///< the part at or below the split
        uint8_t splitAxis = 0;     ///< 1 X, 2 Y, 3 Z; 0 when not split
        float splitPosition = 0.0f;
        Vector3 boxMin;
        Vector3 boxMax;
        SceneSectorPVS pvs;
    };
    /// What sectorization needs of the scene's terrain: its box, its chunks along X and each chunk's box.
    class TerrainOutline {
    public:
        virtual ~TerrainOutline() = default;
        virtual BoundingBox GetBox() const = 0;
        virtual uint32_t GetChunkCountX() const = 0;
        virtual uint32_t GetChunkCount() const = 0;
        virtual BoundingBox GetChunkBox(uint32_t chunk) const = 0;
    };
    /// Deepest tree sectorization builds, whatever depth a file asks for (2^17 - 1 sectors at most).
    static constexpr uint32_t kMaxSectorizeDepth = 16;

    SceneSectorManager() = default;
    ~SceneSectorManager();
    SceneSectorManager(const SceneSectorManager&) = delete;
    SceneSectorManager& operator=(const SceneSectorManager&) = delete;

    void SetScene(Scene* scene) { m_scene = scene; }
    /// The scene's terrain (null: none); it must outlive its use here.
    void SetTerrain(const TerrainOutline* terrain) { m_terrain = terrain; }
    const TerrainOutline* GetTerrain() const { return m_terrain; }
    /// Frees every set and the tree; the depth and minimum size stay.
    void Reset();

    uint32_t GetSectorCount() const { return m_sectors.GetCount(); }
    const Sector& GetSectorAt(uint32_t index) const { return m_sectors[index]; }
    uint32_t GetMaxDepth() const { return m_maxDepth; }
    void SetMaxDepth(uint32_t depth) { m_maxDepth = depth; }
    const Vector3& GetMinSectorSize() const { return m_minSectorSize; }

    /// The deepest sector whose box holds the point (first child first); -1 outside the root or without
    /// sectors.
    int32_t FindSectorAt(const Vector3& point) const;
    /// Stores in the object the deepest sector that holds the box (the object's global box when null),
    /// within 1e-6; -1 outside the root. Without sectors the object keeps its index.
    void UpdateObjectSector(Object* object, const BoundingBox* box = nullptr) const;
    /// Whether a and b are one sector, or one is an ancestor of the other; -1 is related to every sector.
    bool AreSectorsRelated(int32_t a, int32_t b) const;
    /// Whether an object in sector may be seen from sector from (-1 on either side, or no set: yes).
    bool IsSectorVisibleFrom(int32_t sector, int32_t from) const;
    /// Builds a new tree over the scene; false without a scene or when the tree cannot be held.
    bool Sectorize();

    /// The sectors chunk; the tree is written only when the scene has a terrain.
    bool Save(File& file) const;
    bool Load(File& file);

private:
    int32_t FindChildSectorAt(const Vector3& point) const;
    int32_t FindChildSectorContaining(const BoundingBox& box) const;
    BoundingBox ComputeSceneBox() const;
    uint8_t ChooseSplitAxis(uint32_t sector, bool horizontalOnly) const;
    bool FindTerrainTopInBox(const BoundingBox& box, float& top) const;
    bool Subdivide(uint32_t sector, uint32_t depth);
    /// Whether the loaded tree's links all point inside it, parents before and children after.
    bool IsTreeSound() const;

    Scene* m_scene = nullptr;
    const TerrainOutline* m_terrain = nullptr;
    Array<Sector, MemoryTag::Sectoring> m_sectors;
    uint32_t m_maxDepth = 10;
    Vector3 m_minSectorSize = Vector3(16.0f, 16.0f, 16.0f);
};

}  // namespace EngineCore
