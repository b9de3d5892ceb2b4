#pragma once
// The optional height-field ground of a scene (at most one per scene): its chunk grid, four kinds of
// layers, the four colours of the terrain material, the world bounds and grid counts, the flag word, the
// level-of-detail threshold, the chunk quadtree and the per-camera vegetation lists. It is read and written
// as the terrain block of the scene file; the renderer updates it once per frame with the active camera and
// draws its visible nodes and vegetation; scripts and particles ask it for heights and normals.

#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

#include <cstdint>

namespace EngineCore {

class File;
class Object;
class Scene;

class Terrain {
public:
    /// Version byte of the terrain blocks written.
    static constexpr uint8_t kVersion = 35;
    enum Flag : uint32_t {
        kFlagLightMaps = 0x02,
        kFlagReceivesShadows = 0x04,
        kFlagCastsShadows = 0x08,
        kFlagDynamicLights = 0x10,
        kFlagCollision = 0x20,  ///< the chunks get static collision geoms
        kFlagBorderNormalsOnly = 0x40,
        kFlagNoNodeTexturesInSearch = 0x80,
    };
    struct VisibleChunk {
        float DistanceSquared;
        uint32_t FrustumFlag;
        uint32_t Chunk;
    };

    Terrain() = default;
    ~Terrain();
    Terrain(const Terrain&) = delete;
    Terrain& operator=(const Terrain&) = delete;

    void SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }

    /// Share of the visible nodes whose textures are complete.
    float GetStatus() const { return ChunkTree.TextureStatus; }
    void SetLODSwitchThreshold(float threshold);
    /// False (out values untouched) outside the bounds (inclusive) or without chunks.
    bool GetHeight(float x, float z, float& height) const;
    bool GetNormal(float x, float z, Vector3& normal) const;
    bool GetHeightAndNormal(float x, float z, float& height, Vector3& normal) const;
    /// Assigns the base and ends a non-empty one with '/'.
    void SetStreamingURL(const String& url);
    void RecomputeBounds();
    /// The per-camera update: the chunk tree's level of detail, then the vegetation lists.
    void Update(Object* camera);

    /// Writes the terrain block (version 35): welds the chunk seams and rounds the heights first.
    bool Save(File& file);
    /// Reads a terrain block into this freshly constructed terrain. False when the block is damaged.
    bool Load(File& file);

    /// Adds a reference (kind, name) per resource referred to; true when one was added.
    bool SearchReferencedResources(uint32_t filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool skipLayers) const;

    /// A new chunk with the box (-16 .. 16) and a new shape-and-collider object; false when none can be made.
    bool AddChunk(uint32_t& index);
    bool AddMaterialLayer(uint32_t& index);
    bool AddVegetationLayer(uint32_t& index);
    bool AddHeightMapLayer(uint32_t& index);
    bool AddCurveLayer(uint32_t& index);
    void RemoveMaterialLayer(uint32_t index);
    void RemoveVegetationLayer(uint32_t index);
    void RemoveHeightMapLayer(uint32_t index);
    /// Welds chunk index's border samples with its neighbours'.
    void StitchChunkSeams(uint32_t index);

    /// What the scene's sectorization reads of this terrain (its box, grid and chunk boxes).
    const SceneSectorManager::TerrainOutline& GetSectorOutline() const { return m_sectorOutline; }
    /// Files every chunk-tree node's object under the scene sector that holds the node's box.
    void UpdateObjectSectors() { ChunkTree.UpdateObjectSectors(); }

    void SetVegetationLayerMaxVisibleInstances(uint32_t layer, uint32_t count);
    void SetVegetationLayerVisible(uint32_t layer, bool visible);

    Array<TerrainChunk, MemoryTag::Terrain> Chunks;
    Array<TerrainHeightMapLayer, MemoryTag::Terrain> HeightMapLayers;
    Array<TerrainVegetationLayer, MemoryTag::Terrain> VegetationLayers;
    Array<TerrainCurveLayer, MemoryTag::Terrain> CurveLayers;
    Array<TerrainMaterialLayer, MemoryTag::Terrain> MaterialLayers;
    GFXColor EmissiveColor = 0x000000FFu;
    GFXColor AmbientColor = 0x404040FFu;
    GFXColor DiffuseColor = 0x808080FFu;
    GFXColor SpecularColor = 0x000000FFu;
    Vector3 BoundsMin = Vector3(0, 0, 0), BoundsMax = Vector3(0, 0, 0);
    uint16_t ChunkCountX = 0, ChunkCountZ = 0;
    uint8_t MeshResolution = 32;
    uint16_t StoredSize = 1024;
    uint32_t Flags = 0;
    float LODSwitchThreshold = 0.5f;
    TerrainChunkTree ChunkTree;
    Array<VisibleChunk, MemoryTag::Terrain> VisibleChunks;
    String StreamingURL;

private:
    bool LoadChunks(File& file, uint8_t v);
    bool LoadHeightMapLayers(File& file, uint8_t v);
    bool LoadMaterialLayers(File& file, uint8_t v);
    bool LoadVegetationLayers(File& file, uint8_t v);
    bool LoadCurveLayers(File& file, uint8_t v);
    void SaveChunks(File& file);
    void SaveHeightMapLayers(File& file);
    void SaveMaterialLayers(File& file);
    void SaveVegetationLayers(File& file);
    void SaveCurveLayers(File& file);
    void UpdateVegetation(Object* camera);
    /// Whether (x, z) lies within the bounds (inclusive) of a terrain that has chunks.
    bool Contains(float x, float z) const;

    class SectorOutline : public SceneSectorManager::TerrainOutline {
    public:
        explicit SectorOutline(const Terrain& terrain) : m_terrain(terrain) {}
        BoundingBox GetBox() const override { return BoundingBox(m_terrain.BoundsMin, m_terrain.BoundsMax); }
        uint32_t GetChunkCountX() const override { return m_terrain.ChunkCountX; }
        uint32_t GetChunkCount() const override { return m_terrain.Chunks.GetCount(); }
        BoundingBox GetChunkBox(uint32_t chunk) const override {
            return BoundingBox(m_terrain.Chunks[chunk].BoundsMin, m_terrain.Chunks[chunk].BoundsMax);
        }

    private:
        const Terrain& m_terrain;
    };

    Scene* m_scene = nullptr;
    SectorOutline m_sectorOutline{*this};
};

}  // namespace EngineCore
