/*
 * Keeps a terrain's chunks and layers consistent with each other, and answers height, normal and
 * resource queries on them. A layer's index is also its key in the chunks' Materials or Vegetation
 * tables, so removing a layer rewrites those tables before the layer itself goes. Height and
 * normal queries test the bounds first and then sample the chunk tree. RecomputeBounds derives
 * these bounds from the chunks, along with ChunkCountX, by which StitchChunkSeams finds
 * neighbours; AddChunk does not call it.
 */
#include "EngineCore/HighLevel/Terrain/Terrain.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

#include <cmath>

namespace EngineCore {

namespace {

// Appends one layer constructed in place; false when the array cannot grow.
template <typename A> bool AddLayer(A& layers, uint32_t& index) {
    const uint32_t i = layers.AddEmpty(1, true);
    if (i == layers.kInvalidIndex) return false;
    index = i;
    return true;
}

bool FilterMatches(uint32_t filter, uint32_t kind) { return filter == Resource::kAnyType || filter == kind; }

void AddReference(Array<ResourceRef, 0>& references, uint32_t kind, const String& name, bool& added) {
    if (references.AddIfNotPresent(ResourceRef(static_cast<uint8_t>(kind), name))) added = true;
}

}  // namespace

// The chunks go first: with none left, the layer removals skip the chunk tables. Layers go from
// the last down, so no later layer has to be renumbered.
Terrain::~Terrain() {
    m_scene = nullptr;
    while (!Chunks.IsEmpty()) Chunks.RemoveLast();
    while (!MaterialLayers.IsEmpty()) RemoveMaterialLayer(MaterialLayers.GetCount() - 1);
    while (!VegetationLayers.IsEmpty()) RemoveVegetationLayer(VegetationLayers.GetCount() - 1);
    while (!HeightMapLayers.IsEmpty()) RemoveHeightMapLayer(HeightMapLayers.GetCount() - 1);
    StreamingURL = String();
    VisibleChunks.RemoveAll(true);
    ChunkTree.Clear();
    CurveLayers.RemoveAll(true);
}

// The chunk tree works with its own copy of the threshold, so both have to be set together.
void Terrain::SetLODSwitchThreshold(float threshold) {
    LODSwitchThreshold = threshold;
    ChunkTree.LODSwitchThreshold = threshold;
}

bool Terrain::Contains(float x, float z) const {
    // A terrain without chunks has nothing to sample, although its zero bounds hold (0, 0).
    return !Chunks.IsEmpty() && BoundsMin.x <= x && x <= BoundsMax.x && BoundsMin.z <= z && z <= BoundsMax.z;
}

bool Terrain::GetHeight(float x, float z, float& height) const {
    if (!Contains(x, z)) return false;
    height = ChunkTree.GetHeight(x, z, true);
    return true;
}

bool Terrain::GetNormal(float x, float z, Vector3& normal) const {
    if (!Contains(x, z)) return false;
    normal = ChunkTree.GetNormal(x, z, true);
    return true;
}

bool Terrain::GetHeightAndNormal(float x, float z, float& height, Vector3& normal) const {
    if (!Contains(x, z)) return false;
    height = ChunkTree.GetHeight(x, z, true);
    normal = ChunkTree.GetNormal(x, z, true);
    return true;
}

void Terrain::SetStreamingURL(const String& url) {
    StreamingURL = url;
    // An empty URL stays empty, while "maps" becomes "maps/".
    if (!StreamingURL.IsEmpty() && StreamingURL[StreamingURL.GetLength() - 1] != '/') StreamingURL += '/';
}

// Counts the grid while growing the box: a chunk that pushes out an X or Z side starts a new
// column or row. Four chunks 32 wide, starting at X 0, 32, 0, 32 and Z 0, 0, 32, 32, push each
// maximum out once, giving 2 by 2. Chunk order matters: a column is counted only if it lies
// outside the box gathered so far.
void Terrain::RecomputeBounds() {
    if (Chunks.IsEmpty()) {
        BoundsMin = BoundsMax = Vector3(0, 0, 0);
        ChunkCountX = ChunkCountZ = 0;
        return;
    }
    BoundsMin = Chunks[0].BoundsMin;
    BoundsMax = Chunks[0].BoundsMax;
    ChunkCountX = ChunkCountZ = 1;
    for (uint32_t i = 1; i < Chunks.GetCount(); ++i) {
        const Vector3& m = Chunks[i].BoundsMin;
        const Vector3& M = Chunks[i].BoundsMax;
        // Growth of up to 0.5 neither counts nor moves the side: after 32.0, a chunk ending at
        // 32.3 leaves 32.0.
        if (M.x > BoundsMax.x + 0.5f) {
            BoundsMax.x = M.x;
            ++ChunkCountX;
        }
        if (m.x < BoundsMin.x - 0.5f) {
            BoundsMin.x = m.x;
            ++ChunkCountX;
        }
        if (M.y > BoundsMax.y) BoundsMax.y = M.y;
        if (m.y < BoundsMin.y) BoundsMin.y = m.y;
        if (M.z > BoundsMax.z + 0.5f) {
            BoundsMax.z = M.z;
            ++ChunkCountZ;
        }
        if (m.z < BoundsMin.z - 0.5f) {
            BoundsMin.z = m.z;
            ++ChunkCountZ;
        }
    }
}

bool Terrain::AddChunk(uint32_t& index) {
    const uint32_t i = Chunks.AddEmpty(1, true);
    if (i == Chunks.kInvalidIndex) return false;
    TerrainChunk& chunk = Chunks[i];
    chunk.Flags = 0;
    chunk.BoundsMin = Vector3(-16, -16, -16);
    chunk.BoundsMax = Vector3(16, 16, 16);
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    // Without a factory the chunk is still added, with a null Object, which TerrainChunk's methods
    // check for. The chunk's destructor releases the object.
    chunk.Object = factory ? factory->CreateObject(Object::kTypeShape | Object::kTypeCollider, 0) : nullptr;
    index = i;
    return true;
}

bool Terrain::AddMaterialLayer(uint32_t& index) { return AddLayer(MaterialLayers, index); }
bool Terrain::AddVegetationLayer(uint32_t& index) { return AddLayer(VegetationLayers, index); }
bool Terrain::AddHeightMapLayer(uint32_t& index) { return AddLayer(HeightMapLayers, index); }
bool Terrain::AddCurveLayer(uint32_t& index) { return AddLayer(CurveLayers, index); }

// Layers behind the removed one move down by one, so their keys in the chunk tables move too.
// Removing layer 1 of 4 turns a chunk's keys 1, 2, 3 into 1, 2. Only chunks named in MaskedChunks
// are visited, so that list must name every chunk that holds the layer's key.
void Terrain::RemoveMaterialLayer(uint32_t index) {
    if (index >= MaterialLayers.GetCount()) return;
    const uint32_t chunkCount = Chunks.GetCount();
    const TerrainMaterialLayer& removed = MaterialLayers[index];
    for (uint32_t k = 0; k < removed.MaskedChunks.GetCount(); ++k)
        if (removed.MaskedChunks[k] < chunkCount) Chunks[removed.MaskedChunks[k]].Materials.Remove(index);
    // Going upwards, key j - 1 has already been freed by the step before; going downwards, it
    // could still belong to another layer.
    for (uint32_t j = index + 1; j < MaterialLayers.GetCount(); ++j) {
        const TerrainMaterialLayer& layer = MaterialLayers[j];
        for (uint32_t k = 0; k < layer.MaskedChunks.GetCount(); ++k) {
            const uint32_t c = layer.MaskedChunks[k];
            // A chunk listed twice no longer has key j the second time and is skipped.
            if (c >= chunkCount || !Chunks[c].Materials.Contains(j)) continue;
            Chunks[c].Materials.Remove(j);
            Chunks[c].Materials.AddEmpty(j - 1);
        }
    }
    // Done last, because the loops above use the old indices and a reference into this array.
    MaterialLayers.RemoveAt(index);
}

// Renumbers as RemoveMaterialLayer does, but an entry here carries anchors and a sort position, so
// its content moves along with the key.
void Terrain::RemoveVegetationLayer(uint32_t index) {
    if (index >= VegetationLayers.GetCount()) return;
    const uint32_t chunkCount = Chunks.GetCount();
    const TerrainVegetationLayer& removed = VegetationLayers[index];
    for (uint32_t k = 0; k < removed.MaskedChunks.GetCount(); ++k)
        if (removed.MaskedChunks[k] < chunkCount) Chunks[removed.MaskedChunks[k]].Vegetation.Remove(index);
    for (uint32_t j = index + 1; j < VegetationLayers.GetCount(); ++j) {
        const TerrainVegetationLayer& layer = VegetationLayers[j];
        for (uint32_t k = 0; k < layer.MaskedChunks.GetCount(); ++k) {
            const uint32_t c = layer.MaskedChunks[k];
            if (c >= chunkCount) continue;
            auto& table = Chunks[c].Vegetation;
            TerrainChunk::VegetationInfos* entry = table.Get(j);
            if (!entry) continue;
            // The content is copied out first, since removing key j ends the entry that the
            // pointer refers to.
            TerrainChunk::VegetationInfos moved;
            moved = *entry;
            table.Remove(j);
            if (table.AddEmpty(j - 1)) *table.Get(j - 1) = moved;
        }
    }
    VegetationLayers.RemoveAt(index);
}

// Chunks keep no table keyed by height map layer, so nothing needs renumbering.
void Terrain::RemoveHeightMapLayer(uint32_t index) {
    if (index >= HeightMapLayers.GetCount()) return;
    HeightMapLayers.RemoveAt(index);
}

// Chunks lie row by row along X, w to a row. With w = 4, chunk 5 has the X neighbours 4 and 6 and
// the Z neighbours 1 and 9, while chunk 3 has no next X neighbour because 4 starts a new row. A
// weld writes to both chunks, so the neighbours change as well.
void Terrain::StitchChunkSeams(uint32_t i) {
    const uint32_t count = Chunks.GetCount(), w = ChunkCountX;
    if (i >= count || w == 0) return;
    TerrainChunkHeightField& own = Chunks[i].HeightField;
    const uint32_t n = own.SampleCount;
    if (n == 0) return;
    const uint32_t last = n - 1;
    const bool nextX = i + 1 < count && (i + 1) % w != 0, previousX = i != 0 && i % w != 0;
    // The 64-bit sum keeps i + w from wrapping around.
    const bool nextZ = uint64_t(i) + w < count, previousZ = i >= w;
    // Sample indices are Z first, then X. Both old values are read before either is written, so
    // the two samples get the same result: heights 2.0 and 4.0 both become 3.0.
    auto weld = [&](uint32_t a, uint32_t b, uint32_t neighbour, uint32_t na, uint32_t nb) {
        TerrainChunkHeightField& other = Chunks[neighbour].HeightField;
        // Neighbours of another sample count have no matching sample: a seam weld needs one grid size.
        if (other.SampleCount != n) return;
        Vector3 sum = own.GetSampleNormal(a, b) + other.GetSampleNormal(na, nb);
        const float s = sum.SquaredLength() + 1e-10f;
        sum = s > 1e-10f ? sum * (1.0f / std::sqrt(s)) : Vector3(0, 0, 0);
        const float height = (own.GetSampleHeight(a, b) + other.GetSampleHeight(na, nb)) * 0.5f;
        own.SetNormal(a, b, sum);
        other.SetNormal(na, nb, sum);
        own.SetHeight(a, b, height);
        other.SetHeight(na, nb, height);
    };
    for (uint32_t a = 0; a <= last; ++a) {
        for (uint32_t b = 0; b <= last; ++b) {
            if (b == last && nextX) weld(a, last, i + 1, a, 0);
            if (b == 0 && previousX) weld(a, 0, i - 1, a, last);
            if (a == last && nextZ) weld(last, b, i + w, 0, b);
            if (a == 0 && previousZ) weld(0, b, i - w, last, b);
        }
    }
}

bool Terrain::SearchReferencedResources(uint32_t filter, Array<ResourceRef, 0>& references, bool onlyModified,
                                        bool skipLayers) const {
    bool added = false;
    // Only a loaded resource can be asked whether it is modified, so the textures known just by
    // name are left out under onlyModified.
    auto passes = [&](const Resource* r) { return !onlyModified || r->IsModified(); };
    for (uint32_t r = 0; r < ChunkTree.Roots.GetCount(); ++r) {
        const TerrainChunkTree::Node* node = ChunkTree.GetNode(ChunkTree.Roots[r]);
        if (!node) continue;
        for (GFXTexture* texture : node->Textures)
            if (texture && FilterMatches(filter, Resource::kTexture) && passes(texture))
                AddReference(references, Resource::kTexture, texture->GetName(), added);
    }
    if (!(Flags & kFlagNoNodeTexturesInSearch)) {
        for (uint32_t i = 0; i < ChunkTree.Nodes.GetCount(); ++i) {
            const TerrainChunkTree::Node* node = ChunkTree.Nodes[i];
            // Roots were covered above through their loaded textures; the other nodes are searched
            // by name.
            if (node->Parent == TerrainChunkTree::kNone) continue;
            for (const String& name : node->TextureNames)
                if (!name.IsEmpty() && FilterMatches(filter, Resource::kTexture) && !onlyModified)
                    AddReference(references, Resource::kTexture, name, added);
        }
    }
    // skipLayers leaves out the height map and material layers; vegetation layers are searched
    // either way.
    if (!skipLayers) {
        for (uint32_t i = 0; i < HeightMapLayers.GetCount(); ++i)
            for (const TerrainHeightMap* map : HeightMapLayers[i].HeightMaps)
                if (map && FilterMatches(filter, Resource::kHeightMap) && passes(map))
                    AddReference(references, Resource::kHeightMap, map->GetName(), added);
        for (uint32_t i = 0; i < MaterialLayers.GetCount(); ++i)
            for (const String& name : MaterialLayers[i].TextureNames)
                if (!name.IsEmpty() && FilterMatches(filter, Resource::kTexture) && !onlyModified)
                    AddReference(references, Resource::kTexture, name, added);
    }
    for (uint32_t i = 0; i < VegetationLayers.GetCount(); ++i) {
        const TerrainVegetationLayer& layer = VegetationLayers[i];
        if (layer.Kind == TerrainVegetationLayer::kKindBillboards) {
            if (layer.Texture && FilterMatches(filter, Resource::kTexture) && passes(layer.Texture))
                AddReference(references, Resource::kTexture, layer.Texture->GetName(), added);
        } else if (layer.Kind == TerrainVegetationLayer::kKindModels && layer.Model) {
            if (layer.Model->SearchReferencedResources(filter, references, onlyModified)) added = true;
        }
    }
    return added;
}

void Terrain::SetVegetationLayerMaxVisibleInstances(uint32_t layer, uint32_t count) {
    if (layer < VegetationLayers.GetCount()) VegetationLayers[layer].MaxVisibleInstances = count;
}

void Terrain::SetVegetationLayerVisible(uint32_t layer, bool visible) {
    if (layer >= VegetationLayers.GetCount()) return;
    uint8_t& flags = VegetationLayers[layer].Flags;
    // The bit operations yield int, hence the casts back to the flag byte; the other flags keep
    // their values.
    flags = visible ? static_cast<uint8_t>(flags & ~TerrainVegetationLayer::kFlagHidden)
                    : static_cast<uint8_t>(flags | TerrainVegetationLayer::kFlagHidden);
}

}  // namespace EngineCore
