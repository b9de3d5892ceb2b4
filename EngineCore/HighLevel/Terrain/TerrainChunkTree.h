#pragma once
// The quadtree over a terrain's chunk grid. Leaves stand for one chunk each and draw the chunk's own
// object; inner nodes cover four children and own a shape object with a coarser mesh generated from the
// heights. Each camera update picks the nodes to draw by their size on screen, builds the meshes of the
// chosen nodes when they are out of date and streams their textures (colour, normal and light maps),
// lending a node the textures of its nearest complete ancestor meanwhile.
//
// The tree also answers the height and normal of a world point from the chunk under it. Main thread,
// except the height and normal queries, which the particle thread may run while nothing is loaded, saved
// or destroyed.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

namespace EngineCore {

class File;
class GFXMaterial;
class GFXTexture;
class Object;
class Terrain;

class TerrainChunkTree {
public:
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    /// Node flags.
    static constexpr uint32_t kFlagGeometryDirty = 0x2;
    static constexpr uint32_t kFlagColorMapFailed = 0x4, kFlagNormalMapFailed = 0x8, kFlagLightMapFailed = 0x10;
    static constexpr uint32_t kFailureFlags = 0x4 | 0x8 | 0x10;

    struct Node {
        uint32_t Parent = kNone;
        uint32_t Children[4] = {kNone, kNone, kNone, kNone};
        uint32_t Chunk = kNone;  ///< a leaf's chunk; kNone for an inner node
        uint32_t Flags = kFlagGeometryDirty;
        Vector3 BoundsMin = Vector3(0, 0, 0), BoundsMax = Vector3(0, 0, 0);
        uint8_t Level = 0;
        class Object* Object = nullptr;
        String TextureNames[3];
        GFXTexture* Textures[3] = {nullptr, nullptr, nullptr};

        bool IsLeaf() const { return Chunk != kNone; }
    };
    struct VisibleNode {
        uint32_t Node = 0;
        float DistanceSquared = 0.0f;
        uint8_t InFrustum = 0;
        GFXTexture* Textures[3] = {nullptr, nullptr, nullptr};
        Vector2 TextureOffset = Vector2(0, 0);
        Vector2 TextureScale = Vector2(1, 1);
    };

    /// Empty; makes the shared node material.
    TerrainChunkTree();
    ~TerrainChunkTree();
    TerrainChunkTree(const TerrainChunkTree&) = delete;
    TerrainChunkTree& operator=(const TerrainChunkTree&) = delete;

    /// Builds the tree from the terrain's chunk grid; false (nothing built) without a terrain, chunks or
    /// grid counts.
    bool Build(Terrain* terrain);
    /// Reads the chunk-tree sub-block. False, with the tree left empty, when a node index, a leaf's chunk
    /// or the shape of the tree read is not sound.
    bool Load(File& file, uint8_t blockVersion, Terrain* terrain);
    bool Save(File& file);
    /// Releases every node (objects, textures, names).
    void Clear();

    /// Files every node's object under the scene sector that holds the node's box (after a scene load).
    void UpdateObjectSectors();
    /// The per-camera step: level of detail, geometry, texture streaming.
    void Update(Object* camera);

    /// Height and normal under (x, z): bilinear with interpolate, else the nearest sample below.
    float GetHeight(float x, float z, bool interpolate) const;
    Vector3 GetNormal(float x, float z, bool interpolate) const;

    /// Builds and installs the node's mesh; clears the dirty flag in every case.
    bool BuildNodeGeometry(uint32_t node);
    void InvalidateNodeGeometry(uint32_t node);
    void ReleaseSubtree(uint32_t node);
    /// Loads the node's missing textures from the source that applies; true when a load completed.
    bool LoadNodeTextures(uint32_t node);
    uint32_t ResolveNodeTextures(uint32_t entry);
    void ReleaseUnusedTextures();
    /// Whether the node keeps textures of its own under the current quality.
    bool HoldsTextures(uint32_t node) const;
    bool IsNodeComplete(uint32_t node) const;

    uint32_t GetNodeCount() const { return Nodes.GetCount(); }
    Node* GetNode(uint32_t i) const { return i < Nodes.GetCount() ? Nodes[i] : nullptr; }

    class Terrain* Terrain = nullptr;
    Vector3 BoundsMin = Vector3(0, 0, 0), BoundsMax = Vector3(0, 0, 0);
    uint32_t ChunkCountX = 0, ChunkCountZ = 0;
    uint32_t ChunkSize = 0;
    Array<uint32_t, 0> Roots;
    Array<Node*, 0> Nodes;
    Array<VisibleNode, 0> VisibleNodes;
    uint32_t TextureLoadInterval = 1;
    uint32_t FramesSinceTextureLoad = 0;
    Vector3 CameraPosition = Vector3(0, 0, 0);
    Frustum CameraFrustum;
    float TextureStatus = 1.0f;
    float LODSwitchThreshold = 0.5f;
    String PendingDownload;
    GFXMaterial* NodeMaterial = nullptr;
    uint8_t TerrainsQuality = 0;
    uint8_t LevelCount = 0;

private:
    /// Copies bounds, counts, chunk size and threshold from the terrain.
    void CopyTerrainGrid();
    Node* NewNode();
    bool BuildNode(uint32_t node, uint32_t rowBegin, uint32_t rowEnd, uint32_t columnBegin, uint32_t columnEnd);
    uint8_t ComputeNodeLevel(uint32_t node, uint32_t depth);
    void ComputeNodeBoundingBox(uint32_t node, uint32_t depth);
    /// The chunk under (x, z) and the fractions within it; false without a usable chunk.
    bool LocateChunk(float x, float z, uint32_t& chunk, float& fx, float& fz) const;
    bool SelectNodes(uint32_t node, float sizeFactor, uint32_t depth);
    void AddVisibleNode(uint32_t node);
    void ComputeLevels();
    /// Checks the shape of a loaded tree: indices in range, children linked back to their parent, no cycle.
    bool CheckLoadedTree() const;
};

}  // namespace EngineCore
