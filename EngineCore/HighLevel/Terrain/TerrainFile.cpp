// The terrain block of the scene file: version byte, then the sub-chunks of chunks, height-map layers,
// colours and material layers, vegetation layers, curve layers and the chunk tree, then the flags. Each
// field is read only from the version that introduced it. Colours are the File's packed colours (bytes
// A, B, G, R). Counts and indices read from the block are checked: a damaged block fails the load.

#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/HighLevel/Terrain/TerrainStream.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

// Smallest stored sizes, used to check counts against what is left.
constexpr uint32_t kMinChunkRecord = 4 + 36 + 7 + 8 + 4;
// The size in the oldest layout: two option bytes, the first parameter, the twelve parameters from
// index 2 on (48 bytes) and two bytes for the masked chunks. Fields added by later versions must
// stay out of this sum, or valid old files would be refused.
constexpr uint32_t kMinHeightMapLayer = 2 + 4 + 48 + 2;
constexpr uint32_t kMinMaterialLayer = 2 + 8 + 16 + 2;
constexpr uint32_t kMinVegetationLayer = 2 + 4 + 8 + 12 + 2;
constexpr uint32_t kMinCurveLayer = 4 + 2 + 8 + 8 + 4;

// A resource reference: a kind byte, then the name when the kind is not 0. Only height maps are held.
TerrainHeightMap* ReadHeightMapReference(File& file) {
    uint8_t kind = 0;
    file >> kind;
    if (kind == 0) return nullptr;
    String name;
    file >> name;
    if (file.HasFailed()) return nullptr;
    // The name has been read by now, so the cursor stands after the reference and the layer can
    // load on without this map.
    if (kind != Resource::kHeightMap) {
        Log::ErrorF(3, "Terrain height-map layer: resource '%s' of kind %u is no height map", name.GetBuffer(), kind);
        return nullptr;
    }
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    return factory ? static_cast<TerrainHeightMap*>(factory->GetResource(kind, name)) : nullptr;
}

// Mirrors ReadHeightMapReference: a missing map is a single 0 byte with no name after it.
void WriteHeightMapReference(File& file, const TerrainHeightMap* map) {
    if (!map) {
        file << uint8_t(0);
        return;
    }
    file << static_cast<uint8_t>(Resource::kHeightMap) << map->GetName();
}

// Opens a sub-chunk, runs read, closes it (the cursor ends after the sub-chunk whatever read did).
template <typename Read> bool InSubChunk(File& file, Read read) {
    // The failure state is checked together with the callback's result, so a callback may read
    // fields without testing each one. The sub-chunk is closed on failure too.
    file.BeginReadChunk();
    const bool ok = read() && !file.HasFailed();
    file.EndReadChunk();
    return ok;
}

}  // namespace

// Writing ----------------------------------------------------------------------------------------------

bool Terrain::Save(File& file) {
    // The order of the calls below is the file format and must match Load. A new field also needs
    // a higher version and a matching test in the reader.
    file << kVersion;
    SaveChunks(file);
    SaveHeightMapLayers(file);
    SaveMaterialLayers(file);
    SaveVegetationLayers(file);
    SaveCurveLayers(file);
    // The other Save methods open their own sub-chunk; the tree's is opened here, as Load does on
    // its side.
    file.BeginWriteChunk();
    ChunkTree.Save(file);
    file.EndWriteChunk();
    file << Flags;
    return true;
}

void Terrain::SaveChunks(File& file) {
    file.BeginWriteChunk();
    // The bounds go into the header and the seams into the chunk data, so both are brought up to
    // date before anything is written. The stitching has its own loop, so every seam is done
    // before the first chunk is saved.
    RecomputeBounds();
    for (uint32_t i = 0; i < Chunks.GetCount(); ++i) StitchChunkSeams(i);
    file << BoundsMin << BoundsMax << static_cast<uint16_t>(Chunks.GetCount()) << ChunkCountX << ChunkCountZ
         << MeshResolution << StoredSize;
    for (uint32_t i = 0; i < Chunks.GetCount(); ++i) {
        TerrainChunkHeightField& field = Chunks[i].HeightField;
        // The terrain's flag decides the storage form of every chunk, so the bit is set or cleared
        // on each one and an old setting cannot survive.
        if (Flags & kFlagBorderNormalsOnly) field.StorageFlags |= TerrainChunkHeightField::kFlagBorderNormalsOnly;
        else field.StorageFlags &= ~TerrainChunkHeightField::kFlagBorderNormalsOnly;
        Chunks[i].Save(file);
    }
    file.EndWriteChunk();
}

void Terrain::SaveHeightMapLayers(File& file) {
    file.BeginWriteChunk();
    file << static_cast<uint16_t>(HeightMapLayers.GetCount());
    for (uint32_t i = 0; i < HeightMapLayers.GetCount(); ++i) {
        TerrainHeightMapLayer& layer = HeightMapLayers[i];
        // The order 2, 3, 1 is the stored order: the last byte exists only from version 19 on and
        // was placed after the other two.
        file << layer.OptionByte2 << layer.OptionByte3 << layer.OptionByte1;
        for (float p : layer.Parameters) file << p;
        WriteHeightMapReference(file, layer.HeightMaps[0]);
        WriteHeightMapReference(file, layer.HeightMaps[1]);
        // The qualified name calls the base class part alone, which writes the masked chunks.
        layer.TerrainMaskedChunks::Save(file);
    }
    file.EndWriteChunk();
}

void Terrain::SaveMaterialLayers(File& file) {
    file.BeginWriteChunk();
    file << EmissiveColor << AmbientColor << DiffuseColor << SpecularColor
         << static_cast<uint16_t>(MaterialLayers.GetCount());
    for (uint32_t i = 0; i < MaterialLayers.GetCount(); ++i) MaterialLayers[i].Save(file);
    file.EndWriteChunk();
}

void Terrain::SaveVegetationLayers(File& file) {
    file.BeginWriteChunk();
    file << static_cast<uint16_t>(VegetationLayers.GetCount());
    for (uint32_t i = 0; i < VegetationLayers.GetCount(); ++i) VegetationLayers[i].Save(file);
    file.EndWriteChunk();
}

void Terrain::SaveCurveLayers(File& file) {
    file.BeginWriteChunk();
    file << static_cast<uint16_t>(CurveLayers.GetCount());
    for (uint32_t i = 0; i < CurveLayers.GetCount(); ++i) CurveLayers[i].Save(file);
    file.EndWriteChunk();
}

// Reading ----------------------------------------------------------------------------------------------

bool Terrain::Load(File& file) {
    uint8_t v = 0;
    file >> v;
    if (file.HasFailed()) return false;
    // The chunks have to come first, because the material and vegetation layers enter themselves
    // into the chunks they cover. A failure at any stage returns at once and leaves what was
    // loaded so far in place.
    if (!InSubChunk(file, [&] { return LoadChunks(file, v); })) return false;
    if (!InSubChunk(file, [&] { return LoadHeightMapLayers(file, v); })) return false;
    if (!InSubChunk(file, [&] { return LoadMaterialLayers(file, v); })) return false;
    if (!InSubChunk(file, [&] { return LoadVegetationLayers(file, v); })) return false;
    // Files up to version 31 have no curve sub-chunk at all, so none may be opened for them.
    if (v > 31 && !InSubChunk(file, [&] { return LoadCurveLayers(file, v); })) return false;
    RecomputeBounds();
    // Files up to version 11 hold no tree, so it is built from the chunks just loaded.
    if (v <= 11) {
        ChunkTree.Build(this);
    } else if (!InSubChunk(file, [&] { return ChunkTree.Load(file, v, this); })) {
        return false;
    }
    // The flags are read before the light bit is added, or the read would wipe it out. A version
    // 18 file gets its stored flags plus the bit, a version 12 file the flags already set plus the
    // bit.
    if (v > 16) file >> Flags;
    if (v <= 21) Flags |= kFlagDynamicLights;
    if (file.HasFailed()) return false;
    Log::MessageF(3, "Terrain loaded (%d chunks, %d nodes, %d levels)", static_cast<int>(Chunks.GetCount()),
                  static_cast<int>(ChunkTree.GetNodeCount()), static_cast<int>(ChunkTree.LevelCount));
    return true;
}

bool Terrain::LoadChunks(File& file, uint8_t v) {
    // For older files the bounds are computed from the chunks at the end of this method.
    if (v >= 11) file >> BoundsMin >> BoundsMax;
    uint16_t n = 0;
    file >> n;
    if (v >= 11) file >> ChunkCountX >> ChunkCountZ;
    if (v > 30) file >> MeshResolution;
    if (v > 33) file >> StoredSize;
    // The count is compared with the bytes left before any memory is reserved, so a damaged count
    // fails here and not in a huge allocation. The layer loaders below do the same.
    if (!TerrainStream::CountFits(file, n, kMinChunkRecord) || !Chunks.Reserve(n)) {
        Log::ErrorF(3, "Terrain: bad chunk count %u", n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t index = 0;
        if (!AddChunk(index) || !Chunks[index].Load(file, v)) return false;
    }
    // All chunks share one sample count: the seams and the lookups rely on it.
    for (uint32_t i = 1; i < Chunks.GetCount(); ++i) {
        // Comparing each chunk with the first is enough, and a terrain with no chunk or a single
        // one passes.
        if (Chunks[i].HeightField.SampleCount != Chunks[0].HeightField.SampleCount) {
            Log::Error(3, "Terrain: chunks of different sample counts");
            return false;
        }
    }
    if (v < 11) RecomputeBounds();
    return true;
}

bool Terrain::LoadHeightMapLayers(File& file, uint8_t v) {
    uint16_t n = 0;
    file >> n;
    if (!TerrainStream::CountFits(file, n, kMinHeightMapLayer) || !HeightMapLayers.Reserve(n)) {
        Log::ErrorF(3, "Terrain: bad height-map layer count %u", n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t index = 0;
        if (!AddHeightMapLayer(index)) return false;
        TerrainHeightMapLayer& layer = HeightMapLayers[index];
        file >> layer.OptionByte2 >> layer.OptionByte3;
        if (v > 18) file >> layer.OptionByte1;
        file >> layer.Parameters[0];
        // In older files the second parameter is absent and keeps the value the new layer started
        // with, while the parameters after it are always stored.
        if (v > 13) file >> layer.Parameters[1];
        for (uint32_t p = 2; p < 14; ++p) file >> layer.Parameters[p];
        if (v > 9) {
            for (TerrainHeightMap*& slot : layer.HeightMaps) {
                // The new map is fetched before the old one is released, so a resource that is
                // both old and new is not freed in between. The slot takes over the reference and
                // may become null.
                TerrainHeightMap* map = ReadHeightMapReference(file);
                if (slot) slot->Release();
                slot = map;
            }
        }
        if (!layer.TerrainMaskedChunks::Load(file, v > 12)) return false;
    }
    return true;
}

bool Terrain::LoadMaterialLayers(File& file, uint8_t v) {
    if (v > 25) file >> EmissiveColor;
    if (v > 3) file >> AmbientColor >> DiffuseColor >> SpecularColor;
    uint16_t n = 0;
    file >> n;
    if (!TerrainStream::CountFits(file, n, kMinMaterialLayer) || !MaterialLayers.Reserve(n)) {
        Log::ErrorF(3, "Terrain: bad material layer count %u", n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t index = 0;
        if (!AddMaterialLayer(index) || !MaterialLayers[index].Load(file, v)) return false;
        const TerrainMaterialLayer& layer = MaterialLayers[index];
        // Enters the layer into each chunk it covers. Chunk indices beyond the loaded chunks are
        // passed over without failing the load.
        for (uint32_t k = 0; k < layer.MaskedChunks.GetCount(); ++k)
            if (layer.MaskedChunks[k] < Chunks.GetCount()) Chunks[layer.MaskedChunks[k]].Materials.AddEmpty(index);
    }
    return true;
}

bool Terrain::LoadVegetationLayers(File& file, uint8_t v) {
    uint16_t n = 0;
    file >> n;
    if (!TerrainStream::CountFits(file, n, kMinVegetationLayer) || !VegetationLayers.Reserve(n)) {
        Log::ErrorF(3, "Terrain: bad vegetation layer count %u", n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t index = 0;
        if (!AddVegetationLayer(index) || !VegetationLayers[index].Load(file, v)) return false;
        const TerrainVegetationLayer& layer = VegetationLayers[index];
        for (uint32_t k = 0; k < layer.MaskedChunks.GetCount(); ++k) {
            const uint32_t c = layer.MaskedChunks[k];
            // The chunk may already have an entry for this layer, which must not be replaced by an
            // empty one.
            if (c < Chunks.GetCount() && !Chunks[c].Vegetation.Contains(index)) Chunks[c].Vegetation.AddEmpty(index);
        }
    }
    // The per-camera step indexes the layers by the chunks' vegetation keys: drop keys of missing layers.
    for (uint32_t c = 0; c < Chunks.GetCount(); ++c) {
        auto& table = Chunks[c].Vegetation;
        // Testing the last key alone works because the table keeps its keys in ascending order.
        // With two layers and keys 0, 1 and 5, key 5 is removed and the loop stops at 1.
        while (!table.IsEmpty() && table.GetKeyAt(table.GetCount() - 1) >= VegetationLayers.GetCount()) {
            Log::ErrorF(3, "Terrain chunk %u: vegetation of missing layer %u dropped", c,
                        table.GetKeyAt(table.GetCount() - 1));
            table.RemoveAt(table.GetCount() - 1);
        }
    }
    return true;
}

bool Terrain::LoadCurveLayers(File& file, uint8_t v) {
    uint16_t n = 0;
    file >> n;
    if (!TerrainStream::CountFits(file, n, kMinCurveLayer) || !CurveLayers.Reserve(n)) {
        Log::ErrorF(3, "Terrain: bad curve layer count %u", n);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t index = 0;
        // One layer that cannot be added or read fails the whole terrain, since the position of
        // the next layer would be unknown.
        if (!AddCurveLayer(index) || !CurveLayers[index].Load(file, v)) return false;
    }
    return true;
}

}  // namespace EngineCore
