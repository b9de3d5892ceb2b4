#pragma once
// The navigation mesh of one scene: walkable points (nodes) on a grid of a given spacing, each with up to
// eight neighbours, grouped into connected regions, with a column index over the nodes sorted by x then z
// for nearest-node queries. It answers the navigation controllers and the navigation script package:
// nearest and random nodes, enabling nodes, and the shortest path between two nodes (A*).
//
// The scene makes one with itself, clears it on unload and destroys it with itself; the mesh is read from
// and written to the scene file's navigation chunk. Meshes stored by older versions are rebuilt from their
// node positions when read. Everything is allocated with memory tag 16. Main thread only: the state of a
// search lives in the nodes, so one search runs at a time.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

namespace EngineCore {

class File;
class Scene;

class SceneNavigationManager {
public:
    enum NodeFlag : uint16_t {
        kNodeBorder = 0x1,      ///< one of the four axis neighbours is missing
        kNodeOccupied = 0x100,  ///< a navigation controller stands on it or walks to it
        kNodeDisabled = 0x200,  ///< the path search never enters it
    };
    /// Neighbour slots: 0 (x, z - s), 1 (x, z + s), 2 (x + s, z), 3 (x - s, z), 4 (x + s, z - s),
    /// 5 (x + s, z + s), 6 (x - s, z - s), 7 (x - s, z + s); -1 for none.
    static constexpr uint32_t kNeighbourCount = 8;
    static constexpr uint32_t kNone = 0xFFFFFFFFu;
    /// Version byte of the chunks written.
    static constexpr uint8_t kChunkVersion = 6;

    struct Node {
        uint16_t flags = 0;
        uint8_t marker = 0;  ///< the open or closed marker of the search that last reached it
        int32_t region = -1;
        float f = 0.0f;
        float g = 0.0f;
        float h = 0.0f;
        int32_t parent = -1;  ///< predecessor on the best known path of the search (an index)
        Vector3 position;
        int32_t neighbours[kNeighbourCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
    };
    struct Column {
        float x = 0.0f;  ///< x of its first node
        uint32_t first = 0;
        uint32_t count = 0;
    };
    using Region = Array<uint32_t, MemoryTag::Navigation>;
    using Path = Array<uint32_t, 0>;

    /// An empty mesh of spacing 1, markers 2 and 3.
    SceneNavigationManager() = default;
    SceneNavigationManager(const SceneNavigationManager&) = delete;
    SceneNavigationManager& operator=(const SceneNavigationManager&) = delete;

    void SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    /// Empties nodes, columns, regions and the open list; markers back to 2 and 3.
    void Clear();

    /// Writes the mesh as a chunk of its own (version 6). True.
    bool Save(File& file) const;
    /// Reads the chunk at the cursor (the cursor ends after it). A chunk of version 5 or less is rebuilt;
    /// a stored mesh whose columns, neighbours or regions do not fit its nodes is logged and rebuilt; one
    /// whose node count does not fit the chunk is logged and left empty. False when no chunk opens.
    bool Load(File& file);
    /// Rebuilds neighbours, borders, columns and regions from the node positions (sorting the nodes and
    /// dropping the ones stacked too close below another), logging each phase.
    void Build();

    /// The node nearest to position by the column lookup; kNone without columns.
    uint32_t FindNearestNode(const Vector3& position) const;
    /// The node of region (kNone: any) nearest to position; kNone for an unknown or empty region.
    uint32_t FindNearestNodeInRegion(const Vector3& position, uint32_t region) const;
    /// A random node of region (kNone: any); kNone when there is none to pick.
    uint32_t GetRandomNode(uint32_t region) const;
    /// Sets (enable false) or clears flag 0x200 of every node inside the box, bounds included.
    void EnableNodesInBox(const Vector3& boxMin, const Vector3& boxMax, bool enable);
    /// A* from start to goal: true when a path was found, appended goal first and start last. A search from
    /// a node to itself is true and appends nothing; an unknown node gives false.
    bool FindPath(uint32_t start, uint32_t goal, Path& path);

    uint32_t GetNodeCount() const { return m_nodes.GetCount(); }
    /// Node i; requires i < GetNodeCount().
    Node& GetNode(uint32_t i) { return m_nodes[i]; }
    const Node& GetNode(uint32_t i) const { return m_nodes[i]; }
    /// Appends a node at position (no neighbours, no region; Build connects it). False when it cannot.
    bool AddNode(const Vector3& position);
    uint32_t GetColumnCount() const { return m_columns.GetCount(); }
    const Column& GetColumn(uint32_t i) const { return m_columns[i]; }
    uint32_t GetRegionCount() const { return m_regions.GetCount(); }
    const Region& GetRegion(uint32_t i) const { return m_regions[i]; }
    float GetSpacing() const { return m_spacing; }
    void SetSpacing(float spacing) { m_spacing = spacing; }
    uint8_t GetOpenMarker() const { return m_openMarker; }
    uint8_t GetClosedMarker() const { return m_closedMarker; }
    /// Sets or clears flag on node i; nothing for an index not below the node count.
    void SetNodeFlag(uint32_t i, uint16_t flag, bool on);

private:
    /// Reads the body of a chunk whose content ends at end; false (nothing kept) when a count or index does
    /// not fit, with a log line.
    bool LoadContent(File& file, uint8_t version, uint32_t end);
    bool LoadLookup(File& file, uint32_t end);
    void SortNodes(float tolerance);
    void CleanNodes(float tolerance);
    void ConnectNodes(float tolerance);
    void FindBorderNodes();
    void BuildColumns(float tolerance);
    void BuildRegions();
    void CheckIntegrity();
    void UpdateBorderFlag(Node& node);
    void PushOpen(uint32_t node);
    void DecreaseOpen(uint32_t node, float f);
    uint32_t PopOpen();

    Scene* m_scene = nullptr;
    Array<Node, MemoryTag::Navigation> m_nodes;
    Array<Column, MemoryTag::Navigation> m_columns;
    Array<Region, MemoryTag::Navigation> m_regions;
    float m_spacing = 1.0f;
    Array<uint32_t, MemoryTag::Navigation> m_open;  ///< the search's heap, kept between searches
    uint8_t m_openMarker = 2;
    uint8_t m_closedMarker = 3;
};

}  // namespace EngineCore
