// The chunk quadtree: construction from the chunk grid, the chunk-tree sub-block of the terrain block,
// levels and boxes, release, and the height and normal lookups.

#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainStream.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

#include <cmath>

namespace EngineCore {

namespace {

using TerrainStream::ToUnsigned;

// Deeper than any tree a 16-bit node count can make a quadtree of.
constexpr uint32_t kMaxDepth = 64;
// Bytes of a leaf record, the smallest node record.
constexpr uint32_t kMinNodeRecord = 12;


// Returns null when no object factory exists. Nodes may carry a null object, so the code that
// places, releases or files node objects tests for it first.
Object* NewNodeObject() {
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    return factory ? factory->CreateObject(Object::kTypeShape, 0) : nullptr;
}

// Places an inner node's object at the centre of its box in X and Z, at height 0, and refreshes it.
void PlaceNodeObject(Object* object, const Vector3& min, const Vector3& max) {
    if (!object) return;
    // A box from (0, z 200) to (100, z 300) puts the object at (50, 0, 250). The height of the box
    // plays no part.
    object->GetTransform().SetTranslation(Vector3((min.x + max.x) * 0.5f, 0.0f, (min.z + max.z) * 0.5f), kGlobalSpace);
    object->Update(true);
}

// Grows min and max in place. Callers start from the first child's box and not from a fresh node's
// zero box, which would pull the world origin into the result.
void Widen(Vector3& min, Vector3& max, const Vector3& otherMin, const Vector3& otherMax) {
    if (otherMin.x < min.x) min.x = otherMin.x;
    if (otherMin.y < min.y) min.y = otherMin.y;
    if (otherMin.z < min.z) min.z = otherMin.z;
    if (otherMax.x > max.x) max.x = otherMax.x;
    if (otherMax.y > max.y) max.y = otherMax.y;
    if (otherMax.z > max.z) max.z = otherMax.z;
}

}  // namespace

TerrainChunkTree::TerrainChunkTree() {
    for (Plane& plane : CameraFrustum.planes) plane = Plane(0, 1, 0, 0);
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    NodeMaterial = factory ? static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kMaterial)) : nullptr;
    if (NodeMaterial) {
        NodeMaterial->SetCastShadows(true);
        NodeMaterial->SetReceiveShadows(true);
        NodeMaterial->SetVertexColors(true);
        NodeMaterial->SetVertexColorMode(2);
    }
}

// Roots and VisibleNodes refer to nodes by index, so they are emptied before Clear deletes the
// nodes. Textures listed in VisibleNodes get no Release here; Clear releases the ones the nodes
// hold.
TerrainChunkTree::~TerrainChunkTree() {
    Roots.RemoveAll(true);
    VisibleNodes.RemoveAll(true);
    Clear();
    if (NodeMaterial) NodeMaterial->Release();
    NodeMaterial = nullptr;
}

// Gives back the one reference each node holds on its object and on each of its textures, then
// deletes the node. Roots is left as it is, so a caller that keeps the tree in use must empty it
// too, or its indices point at nothing.
void TerrainChunkTree::Clear() {
    for (uint32_t i = 0; i < Nodes.GetCount(); ++i) {
        Node* node = Nodes[i];
        if (node->Object) node->Object->Release();
        for (GFXTexture*& texture : node->Textures) {
            if (texture) texture->Release();
            texture = nullptr;
        }
        delete node;
    }
    Nodes.RemoveAll(true);
}

void TerrainChunkTree::CopyTerrainGrid() {
    BoundsMin = Terrain->BoundsMin;
    BoundsMax = Terrain->BoundsMax;
    ChunkCountX = Terrain->ChunkCountX;
    ChunkCountZ = Terrain->ChunkCountZ;
    // Taken from the X extent alone and used for both axes in LocateChunk, so chunks count as
    // square. Bounds 400 wide with 4 columns give a size of 100.
    ChunkSize = ChunkCountX ? ToUnsigned(std::fabs(BoundsMax.x - BoundsMin.x) / float(ChunkCountX)) : 0;
    LODSwitchThreshold = Terrain->LODSwitchThreshold;
}

// The new node goes to the end of Nodes, so callers read its index as GetCount() - 1 straight
// after the call, before another node is added.
TerrainChunkTree::Node* TerrainChunkTree::NewNode() {
    Node* node = new Node();
    if (!node) return nullptr;
    if (Nodes.Add(node) == Nodes.kInvalidIndex) {
        // A node that did not get into Nodes would be out of Clear's reach, so it is deleted here.
        delete node;
        return nullptr;
    }
    return node;
}

// Cuts the grid into square blocks along its longer side and makes each block one root. With 8
// columns and 4 rows, m is 4 and k is 2: the first root covers columns 0 to 3, the second columns
// 4 to 7, both over rows 0 to 3.
bool TerrainChunkTree::Build(class Terrain* terrain) {
    Terrain = terrain;
    if (!terrain || terrain->Chunks.IsEmpty()) return false;
    CopyTerrainGrid();
    const uint32_t chunkCount = terrain->Chunks.GetCount();
    // Leaves index the chunk array by row and column: the grid must lie within it.
    if (ChunkCountX == 0 || ChunkCountZ == 0 || uint64_t(ChunkCountX) * ChunkCountZ > chunkCount) {
        Log::ErrorF(3, "Terrain quadtree: a %u x %u grid does not fit %u chunks", ChunkCountX, ChunkCountZ, chunkCount);
        return false;
    }
    const bool alongX = ChunkCountX >= ChunkCountZ;
    const uint32_t m = alongX ? ChunkCountZ : ChunkCountX;
    const uint32_t k = (alongX ? ChunkCountX : ChunkCountZ) / m;
    for (uint32_t i = 0; i < k; ++i) {
        Node* root = NewNode();
        if (!root) continue;
        const uint32_t index = Nodes.GetCount() - 1;
        if (Roots.Add(index) == Roots.kInvalidIndex) continue;
        if (alongX) BuildNode(index, 0, m, m * i, m * i + m);
        else BuildNode(index, m * i, m * i + m, 0, m);
    }
    ComputeLevels();
    Log::MessageF(0, "Terrain quadtree built : %d nodes (total depth : %d)", static_cast<int>(Nodes.GetCount()),
                  static_cast<int>(LevelCount));
    return true;
}

// Fills the node at index for a range of rows and columns, begin included and end excluded. Ranges
// wider than one chunk are halved on both axes and handed to four children; boxes are then merged
// on the way back up.
bool TerrainChunkTree::BuildNode(uint32_t index, uint32_t rowBegin, uint32_t rowEnd, uint32_t columnBegin,
                                 uint32_t columnEnd) {
    Node* node = Nodes[index];
    if (rowBegin + 1 >= rowEnd && columnBegin + 1 >= columnEnd) {
        // Chunks lie row by row: row 2, column 3 in a grid 8 columns wide is chunk 19.
        node->Chunk = rowBegin * ChunkCountX + columnBegin;
        TerrainChunk& chunk = Terrain->Chunks[node->Chunk];
        node->Object = chunk.Object;
        // The leaf shares the chunk's object and takes its own reference, which Clear releases.
        if (node->Object) node->Object->AddRef();
        node->BoundsMin = chunk.BoundsMin;
        node->BoundsMax = chunk.BoundsMax;
        node->TextureNames[0] = chunk.TextureNames[0];
        node->TextureNames[1] = chunk.TextureNames[1];
        return true;
    }
    const uint32_t midRow = rowBegin + (rowEnd - rowBegin) / 2;
    const uint32_t midColumn = columnBegin + (columnEnd - columnBegin) / 2;
    node->Object = NewNodeObject();
    uint32_t children[4];
    // All four children are added before any of them is filled, so siblings have consecutive
    // indices. In a first root over 4 x 4 chunks, the root is 0, its children are 1 to 4, and the
    // children of node 1 are 5 to 8.
    for (uint32_t c = 0; c < 4; ++c) {
        Node* child = NewNode();
        if (!child) return false;
        children[c] = Nodes.GetCount() - 1;
        child->Parent = index;
        Nodes[index]->Children[c] = children[c];
    }
    // Child order is low row and low column, high row and low column, low row and high column,
    // then high row and high column.
    BuildNode(children[0], rowBegin, midRow, columnBegin, midColumn);
    BuildNode(children[1], midRow, rowEnd, columnBegin, midColumn);
    BuildNode(children[2], rowBegin, midRow, midColumn, columnEnd);
    BuildNode(children[3], midRow, rowEnd, midColumn, columnEnd);
    node = Nodes[index];
    // The children's boxes are only known once the recursion above has returned, so the merge and
    // the placing of the object must come after it.
    node->BoundsMin = Nodes[children[0]]->BoundsMin;
    node->BoundsMax = Nodes[children[0]]->BoundsMax;
    for (uint32_t c = 1; c < 4; ++c) Widen(node->BoundsMin, node->BoundsMax, Nodes[children[c]]->BoundsMin, Nodes[children[c]]->BoundsMax);
    PlaceNodeObject(node->Object, node->BoundsMin, node->BoundsMax);
    return true;
}

// Levels count upward from the leaves, which are 0. A node takes its first child's level plus one,
// but all four children are visited because each visit also stores that child's own level. Over 4
// x 4 chunks the root gets 2.
uint8_t TerrainChunkTree::ComputeNodeLevel(uint32_t index, uint32_t depth) {
    Node* node = Nodes[index];
    if (node->IsLeaf() || depth >= kMaxDepth) {
        node->Level = 0;
        return 0;
    }
    uint8_t first = 0;
    for (uint32_t c = 0; c < 4; ++c) {
        const uint8_t level = ComputeNodeLevel(node->Children[c], depth + 1);
        if (c == 0) first = level;
    }
    node->Level = static_cast<uint8_t>(first + 1);
    return node->Level;
}

void TerrainChunkTree::ComputeLevels() {
    for (uint32_t r = 0; r < Roots.GetCount(); ++r) ComputeNodeLevel(Roots[r], 0);
    // The leaf level is counted as well, so a first root at level 2 gives 3 levels.
    LevelCount = Roots.IsEmpty() ? 0 : static_cast<uint8_t>(Nodes[Roots[0]]->Level + 1);
}

// Works bottom up: the children are refreshed first, then merged. A leaf's box is used as it
// stands, so a changed chunk box has to be copied into its leaf before this runs.
void TerrainChunkTree::ComputeNodeBoundingBox(uint32_t index, uint32_t depth) {
    Node* node = Nodes[index];
    if (node->IsLeaf() || depth >= kMaxDepth) return;
    for (uint32_t c = 0; c < 4; ++c) ComputeNodeBoundingBox(node->Children[c], depth + 1);
    node->BoundsMin = Nodes[node->Children[0]]->BoundsMin;
    node->BoundsMax = Nodes[node->Children[0]]->BoundsMax;
    for (uint32_t c = 1; c < 4; ++c)
        Widen(node->BoundsMin, node->BoundsMax, Nodes[node->Children[c]]->BoundsMin, Nodes[node->Children[c]]->BoundsMax);
}

// Works in two passes. The first proves that parent, child and chunk indices are in range, which
// lets the second follow the links without further range tests.
bool TerrainChunkTree::CheckLoadedTree() const {
    const uint32_t count = Nodes.GetCount();
    const uint32_t chunks = Terrain->Chunks.GetCount();
    for (uint32_t i = 0; i < count; ++i) {
        const Node* node = Nodes[i];
        if (node->Parent != kNone && node->Parent >= count) return false;
        if (node->IsLeaf()) {
            // Loading leaves a leaf with a bad chunk index without object or box; this test is
            // what then rejects the tree.
            if (node->Chunk >= chunks) return false;
            continue;
        }
        for (uint32_t child : node->Children)
            if (child >= count || Nodes[child]->Parent != i) return false;
    }
    // Every node is reached once from the roots: no shared child, no cycle.
    Array<uint8_t, 0> seen;
    if (count && seen.AddEmpty(count, true) == seen.kInvalidIndex) return false;
    for (uint32_t i = 0; i < count; ++i) seen[i] = 0;
    Array<uint32_t, 0> stack;
    for (uint32_t r = 0; r < Roots.GetCount(); ++r) {
        if (Roots[r] >= count || Nodes[Roots[r]]->Parent != kNone) return false;
        stack.Add(Roots[r]);
    }
    while (!stack.IsEmpty()) {
        const uint32_t i = stack.GetLast();
        stack.RemoveLast();
        // Catches what the parent links cannot show, such as a node listing the same child twice,
        // as in {5, 5, 6, 7}, or a root listed twice.
        if (seen[i]) return false;
        seen[i] = 1;
        if (!Nodes[i]->IsLeaf())
            for (uint32_t child : Nodes[i]->Children) stack.Add(child);
    }
    return true;
}

// Leaves copy their object, box and texture names from the terrain's chunks, so the chunks must be
// loaded before this call. Child indices may point to nodes further on in the file, so the links
// are checked only after the last record is read.
bool TerrainChunkTree::Load(File& file, uint8_t blockVersion, class Terrain* terrain) {
    Terrain = terrain;
    if (!terrain) return false;
    CopyTerrainGrid();
    uint16_t rootCount = 0;
    file >> rootCount;
    if (!TerrainStream::CountFits(file, rootCount, 2)) {
        Log::ErrorF(3, "Terrain quadtree: bad root count %u", rootCount);
        return false;
    }
    for (uint32_t r = 0; r < rootCount; ++r) {
        uint16_t root = 0;
        file >> root;
        Roots.Add(root);
    }
    uint16_t nodeCount = 0;
    file >> nodeCount;
    if (!TerrainStream::CountFits(file, nodeCount, kMinNodeRecord)) {
        Log::ErrorF(3, "Terrain quadtree: bad node count %u", nodeCount);
        Roots.RemoveAll(true);
        return false;
    }
    bool ok = true;
    for (uint32_t i = 0; i < nodeCount && ok; ++i) {
        Node* node = NewNode();
        if (!node) {
            ok = false;
            break;
        }
        // These three 32-bit fields are the 12 bytes of kMinNodeRecord, and a leaf's record ends
        // with them.
        file >> node->Parent >> node->Chunk >> node->Flags;
        // Failure marks saved with the node are dropped, and the geometry is marked dirty because
        // the record holds no mesh. Stored flags of 0x0C become 0x02.
        node->Flags = (node->Flags & ~kFailureFlags) | kFlagGeometryDirty;
        if (!node->IsLeaf()) {
            file >> node->BoundsMin >> node->BoundsMax >> node->TextureNames[0] >> node->TextureNames[1];
            // Blocks up to version 17 hold two names per inner node. Save writes three, so its
            // output must be stored under a version above 17.
            if (blockVersion > 17) file >> node->TextureNames[2];
            for (uint32_t& child : node->Children) file >> child;
            node->Object = NewNodeObject();
            PlaceNodeObject(node->Object, node->BoundsMin, node->BoundsMax);
        } else if (node->Chunk < terrain->Chunks.GetCount()) {
            TerrainChunk& chunk = terrain->Chunks[node->Chunk];
            node->Object = chunk.Object;
            if (node->Object) node->Object->AddRef();
            node->BoundsMin = chunk.BoundsMin;
            node->BoundsMax = chunk.BoundsMax;
            for (uint32_t t = 0; t < 3; ++t) node->TextureNames[t] = chunk.TextureNames[t];
        }
        if (file.HasFailed()) ok = false;
    }
    if (!ok || !CheckLoadedTree()) {
        Log::Error(3, "Terrain quadtree: the stored tree is damaged");
        // Roots is emptied along with the nodes so that no index outlives the node it names.
        Roots.RemoveAll(true);
        Clear();
        LevelCount = 0;
        return false;
    }
    ComputeLevels();
    // Only the roots get a mesh and textures here; the nodes below them keep their dirty flag.
    for (uint32_t r = 0; r < Roots.GetCount(); ++r) {
        BuildNodeGeometry(Roots[r]);
        LoadNodeTextures(Roots[r]);
    }
    return true;
}

void TerrainChunkTree::UpdateObjectSectors() {
    const Scene* scene = Terrain ? Terrain->GetScene() : nullptr;
    const SceneSectorManager* sectors = scene ? scene->GetSectorManager() : nullptr;
    if (!sectors) return;
    for (uint32_t i = 0; i < Nodes.GetCount(); ++i) {
        const Node* node = Nodes[i];
        if (!node->Object) continue;
        const BoundingBox box(node->BoundsMin, node->BoundsMax);
        sectors->UpdateObjectSector(node->Object, &box);
    }
}

// Refreshes the inner boxes first, since they are written out, while a leaf's box is not. Nodes
// are written in array order and Load appends them in the same order, so the stored indices stay
// valid.
bool TerrainChunkTree::Save(File& file) {
    for (uint32_t r = 0; r < Roots.GetCount(); ++r) ComputeNodeBoundingBox(Roots[r], 0);
    file << static_cast<uint16_t>(Roots.GetCount());
    for (uint32_t r = 0; r < Roots.GetCount(); ++r) file << static_cast<uint16_t>(Roots[r]);
    file << static_cast<uint16_t>(Nodes.GetCount());
    for (uint32_t i = 0; i < Nodes.GetCount(); ++i) {
        const Node* node = Nodes[i];
        // The order of fields here must match the reads in Load, including the early end of a
        // leaf's record.
        file << node->Parent << node->Chunk << node->Flags;
        if (node->IsLeaf()) continue;
        file << node->BoundsMin << node->BoundsMax << node->TextureNames[0] << node->TextureNames[1]
             << node->TextureNames[2];
        for (uint32_t child : node->Children) file << child;
    }
    return true;
}

bool TerrainChunkTree::LocateChunk(float x, float z, uint32_t& chunk, float& fx, float& fz) const {
    // A chunk size of 0 (chunks narrower than one unit) or an empty grid has nothing to divide by.
    if (!Terrain || ChunkCountX == 0 || ChunkCountZ == 0 || ChunkSize == 0) return false;
    const float width = std::fabs(BoundsMax.x - BoundsMin.x), depth = std::fabs(BoundsMax.z - BoundsMin.z);
    // Written as a negation so that a NaN extent is refused too, as well as a zero one.
    if (!(width > 0.0f) || !(depth > 0.0f)) return false;
    uint32_t column = ToUnsigned((x - BoundsMin.x) / width * float(ChunkCountX));
    uint32_t row = ToUnsigned((z - BoundsMin.z) / depth * float(ChunkCountZ));
    // A point on the far edge would fall one past the last column. With bounds 0 to 100 and 4
    // columns, x = 100 gives column 4, which becomes 3, and fx is then (100 - 75) / 25 = 1.
    if (column > ChunkCountX - 1) column = ChunkCountX - 1;
    if (row > ChunkCountZ - 1) row = ChunkCountZ - 1;
    const uint64_t index = uint64_t(row) * ChunkCountX + column;
    if (index >= Terrain->Chunks.GetCount()) return false;
    chunk = static_cast<uint32_t>(index);
    const float size = float(ChunkSize);
    // The fraction is measured from the chunk's low edge: with the same bounds, x = 30 lies in
    // column 1 and gives fx = (30 - 25) / 25 = 0.2.
    fx = ((x - BoundsMin.x) - float(column) * size) / size;
    fz = ((z - BoundsMin.z) - float(row) * size) / size;
    return true;
}

float TerrainChunkTree::GetHeight(float x, float z, bool interpolate) const {
    uint32_t chunk = 0;
    float fx = 0.0f, fz = 0.0f;
    if (!LocateChunk(x, z, chunk, fx, fz)) return 0.0f;
    const TerrainChunkHeightField& field = Terrain->Chunks[chunk].HeightField;
    // The height field takes the Z fraction first, the reverse of the x, z order used here.
    return interpolate ? field.GetHeight(fz, fx) : field.GetNearestHeight(fz, fx);
}

Vector3 TerrainChunkTree::GetNormal(float x, float z, bool interpolate) const {
    uint32_t chunk = 0;
    float fx = 0.0f, fz = 0.0f;
    // The fallbacks match what the height field returns without samples: straight up for the
    // bilinear lookup, a zero vector for the nearest one. Callers of the latter must not assume
    // unit length.
    if (!LocateChunk(x, z, chunk, fx, fz)) return interpolate ? Vector3(0, 1, 0) : Vector3(0, 0, 0);
    const TerrainChunkHeightField& field = Terrain->Chunks[chunk].HeightField;
    return interpolate ? field.GetNormal(fz, fx) : field.GetNearestNormal(fz, fx);
}

}  // namespace EngineCore
