/*
 * Reads and writes the terrain layers and their per-chunk masks as packed binary fields. A layer's
 * Load takes the version of the data and reads a field only if that version has it, so a field
 * absent from older data keeps its initial value. Save takes no version and writes the newest
 * layout, so the two must change together. Stored counts are tested against the bytes left before
 * room is made for them. A failed Load returns false with what was read so far still in place.
 * Texture, model and height-map slots hold counted references that the destructors give back.
 */
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"
#include "EngineCore/HighLevel/Terrain/TerrainStream.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

void ReadFloats(File& file, float* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) file >> values[i];
}

void WriteFloats(File& file, const float* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) file << values[i];
}

// Takes the pointer by reference so that the slot itself becomes null; a second call on the same
// slot then does nothing, and the reference is given back once.
template <typename T> void ReleaseSlot(T*& slot) {
    if (slot) slot->Release();
    slot = nullptr;
}

}  // namespace

// Masks ------------------------------------------------------------------------------------------------

bool TerrainMaskMap::SetSize(uint8_t side) {
    // An unchanged side keeps the old bytes and does not zero them. Load can live with that
    // because it overwrites the whole array next.
    if (side == Side) return true;
    Data.RemoveAll(true);
    Side = 0;
    const uint32_t n = uint32_t(side) * side;
    // Side stays 0 until the bytes exist, so a refused allocation leaves a valid empty mask. Side
    // 16 asks for 256 bytes, the largest side, 255, for 65025.
    if (n && Data.AddEmpty(n, true) == Data.kInvalidIndex) {
        Data.RemoveAll(true);
        return false;
    }
    for (uint32_t i = 0; i < n; ++i) Data[i] = 0;
    Side = side;
    return true;
}

bool TerrainMaskMap::Load(File& file) {
    uint8_t side = 0;
    file >> side;
    // The size test comes first: side 64 needs 4096 more bytes in the data, or the load stops
    // before the present mask is touched.
    if (!TerrainStream::CountFits(file, uint32_t(side) * side, 1) || !SetSize(side)) return false;
    if (side) file.ReadData(Data.GetData(), 1, Data.GetCount());
    return !file.HasFailed();
}

void TerrainMaskMap::Save(File& file) {
    // Saving can change the mask in memory. A 4 x 4 mask of sixteen 255 bytes shrinks to the
    // single side byte 0, where it would otherwise take 17 bytes.
    if (Side != 0) {
        bool full = true;
        for (uint32_t i = 0; i < Data.GetCount() && full; ++i) full = Data[i] == 255;
        if (full) {
            Side = 0;
            Data.RemoveAll(true);
        }
    }
    file << Side;
    if (Side) file.WriteData(Data.GetData(), 1, Data.GetCount());
}

bool TerrainMaskedChunks::Load(File& file, bool withMasks) {
    uint16_t count = 0;
    file >> count;
    // The smallest entry is the two-byte chunk index plus, with masks, one side byte: a count of
    // 100 needs at least 300 bytes left, or 200 without masks.
    if (!TerrainStream::CountFits(file, count, withMasks ? 3 : 2)) {
        Log::ErrorF(3, "Terrain layer: bad mask count %u", count);
        return false;
    }
    MaskedChunks.Reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint16_t chunk = 0;
        file >> chunk;
        // A repeated chunk index still has its mask bytes in the data. They are read into this
        // throwaway mask so that the next entry starts at the right place.
        TerrainMaskMap scratch;
        const bool known = Masks.Contains(chunk);
        if (!known) {
            MaskedChunks.Add(chunk);
            Masks.AddEmpty(chunk);
        }
        if (withMasks) {
            TerrainMaskMap* mask = known ? &scratch : Masks.Get(chunk);
            if (!mask || !mask->Load(file)) return false;
        }
        if (file.HasFailed()) return false;
    }
    return true;
}

void TerrainMaskedChunks::Save(File& file) {
    file << static_cast<uint16_t>(MaskedChunks.GetCount());
    for (uint32_t i = 0; i < MaskedChunks.GetCount(); ++i) {
        file << static_cast<uint16_t>(MaskedChunks[i]);
        TerrainMaskMap* mask = Masks.Get(MaskedChunks[i]);
        if (mask) {
            mask->Save(file);
        } else {
            // A listed chunk without a table entry still needs its side byte, since Load expects
            // one per index; 0 reads back as full coverage.
            file << uint8_t(0);
        }
    }
}

// Material layers --------------------------------------------------------------------------------------

TerrainMaterialLayer::TerrainMaterialLayer() {
    static const float kDefaults[9] = {0, 1, 0, 0, -10000, 10000, 0, 0, 0};
    for (int i = 0; i < 9; ++i) Parameters[i] = kDefaults[i];
}

TerrainMaterialLayer::~TerrainMaterialLayer() {
    ReleaseSlot(Textures[0]);
    ReleaseSlot(Textures[1]);
}

bool TerrainMaterialLayer::Load(File& file, uint8_t v) {
    file >> OptionByte1;
    if (v > 5) file >> OptionByte3;
    file >> OptionByte2 >> TextureNames[0] >> TextureNames[1] >> FirstPair >> SecondPair;
    if (v > 6) ReadFloats(file, Parameters, 3);
    if (v > 7) file >> Parameters[3];
    if (v > 23) ReadFloats(file, Parameters + 4, 5);
    if (v > 24) file >> Count16;
    // Data below version 4 holds three more 32-bit words here. They are read and dropped, as the
    // mask list would otherwise be read from the wrong position.
    if (v < 4) {
        uint32_t obsolete[3];
        file >> obsolete[0] >> obsolete[1] >> obsolete[2];
    }
    if (!TerrainMaskedChunks::Load(file, v > 27)) return false;
    if (v > 14) file >> Label;
    if (v > 15) file >> Color;
    return !file.HasFailed();
}

void TerrainMaterialLayer::Save(File& file) {
    file << OptionByte1 << OptionByte3 << OptionByte2 << TextureNames[0] << TextureNames[1] << FirstPair
         << SecondPair;
    WriteFloats(file, Parameters, 9);
    file << Count16;
    TerrainMaskedChunks::Save(file);
    file << Label << Color;
}

// Vegetation layers ------------------------------------------------------------------------------------

TerrainVegetationLayer::TerrainVegetationLayer() {
    static const float kDefaults[12] = {0.5f, 0, 1, 0, 0, -10000, 10000, 0, 0, 0, 0, 0.7f};
    for (int i = 0; i < 12; ++i) Parameters[i] = kDefaults[i];
}

TerrainVegetationLayer::~TerrainVegetationLayer() {
    ReleaseSlot(Texture);
    ReleaseSlot(Model);
}

void TerrainVegetationLayer::SetTexture(GFXTexture* texture) {
    // The new reference is taken before the old one is released, so passing the texture already
    // held cannot drop its last reference. Null just empties the slot.
    if (texture) texture->AddRef();
    ReleaseSlot(Texture);
    Texture = texture;
}

void TerrainVegetationLayer::SetModel(ObjectModel* model) {
    if (model) model->AddRef();
    ReleaseSlot(Model);
    Model = model;
}

bool TerrainVegetationLayer::Load(File& file, uint8_t v) {
    file >> Kind >> Flags >> Color >> Size >> ViewDistance >> AlphaReference >> Parameters[0];
    if (v >= 2) ReadFloats(file, Parameters + 1, 2);
    if (v > 20) ReadFloats(file, Parameters + 3, 2);
    if (v > 28) ReadFloats(file, Parameters + 5, 4);
    if (v >= 3) {
        file >> SwayAmplitude >> SwaySpeed;
        if (v > 19) ReadFloats(file, Parameters + 9, 2);
    }
    if (v > 32) file >> Parameters[11];
    // The name is in the data only for these two kinds, and Save writes it under the same
    // condition. An empty name leaves the present texture or model alone.
    if (Kind == kKindBillboards || Kind == kKindModels) {
        String name;
        file >> name;
        Kernel* kernel = Kernel::GetInstance();
        if (!name.IsEmpty() && !file.HasFailed()) {
            const String full = kernel->GetCurrentPack() + name;
            if (Kind == kKindBillboards) {
                ResourceFactory* factory = kernel->GetResourceFactory();
                Resource* texture = factory ? factory->GetResource(Resource::kTexture, full) : nullptr;
                ReleaseSlot(Texture);
                // Stored without AddRef, yet the destructor releases it: the layer counts on
                // owning the reference it gets from the factory.
                Texture = static_cast<GFXTexture*>(texture);
            } else {
                ObjectModelFactory* factory = kernel->GetObjectModelFactory();
                ObjectModel* model = factory ? factory->GetObjectModel(full) : nullptr;
                ReleaseSlot(Model);
                Model = model;
            }
        }
    }
    if (!TerrainMaskedChunks::Load(file, v > 26)) return false;
    return !file.HasFailed();
}

void TerrainVegetationLayer::Save(File& file) {
    file << Kind << Flags << Color << Size << ViewDistance << AlphaReference << Parameters[0];
    WriteFloats(file, Parameters + 1, 8);
    file << SwayAmplitude << SwaySpeed << Parameters[9] << Parameters[10] << Parameters[11];
    // An unset slot writes an empty name, which keeps the fields after it in place.
    if (Kind == kKindBillboards) file << (Texture ? Texture->GetName() : String());
    else if (Kind == kKindModels) file << (Model ? Model->GetName() : String());
    TerrainMaskedChunks::Save(file);
}

// Height-map layers ------------------------------------------------------------------------------------

TerrainHeightMapLayer::TerrainHeightMapLayer() {
    static const float kDefaults[14] = {1.0f, 0.5f, 1.17549435e-38f, 3.40282347e38f, 1.17549435e-38f,
                                        3.40282347e38f, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 14; ++i) Parameters[i] = kDefaults[i];
}

TerrainHeightMapLayer::~TerrainHeightMapLayer() {
    ReleaseSlot(HeightMaps[0]);
    ReleaseSlot(HeightMaps[1]);
}

void TerrainHeightMapLayer::SetHeightMap(uint32_t slot, TerrainHeightMap* map) {
    if (slot > 1) return;
    if (map) map->AddRef();
    ReleaseSlot(HeightMaps[slot]);
    HeightMaps[slot] = map;
}

// Curve layers -----------------------------------------------------------------------------------------

TerrainCurveLayer::~TerrainCurveLayer() {
    ReleaseSlot(Textures[0]);
    ReleaseSlot(Textures[1]);
    for (uint32_t i = 0; i < Curves.GetCount(); ++i) delete Curves[i];
    Curves.RemoveAll(true);
}

bool TerrainCurveLayer::Load(File& file, uint8_t v) {
    file >> Label >> OptionByte1 >> OptionByte2 >> TextureNames[0] >> TextureNames[1] >> Parameter1 >> Color;
    // Up to version 34, Width stays 2 and Parameter2 stays 8 from their initialisers.
    if (v > 34) file >> Width >> Parameter2;
    uint16_t curves = 0;
    file >> curves;
    if (!TerrainStream::CountFits(file, curves, 3)) {
        Log::ErrorF(3, "Terrain curve layer: bad curve count %u", curves);
        return false;
    }
    for (uint32_t c = 0; c < curves; ++c) {
        uint8_t type = 0;
        uint16_t points = 0;
        file >> type >> points;
        if (!TerrainStream::CountFits(file, points, 12)) {
            Log::ErrorF(3, "Terrain curve layer: bad point count %u", points);
            return false;
        }
        Curve3* curve = new Curve3();
        // Once added, the curve belongs to the list, and a later failure leaves it to the
        // destructor; one that could not be added is deleted at once.
        if (!curve || Curves.Add(curve) == Curves.kInvalidIndex) {
            delete curve;
            return false;
        }
        // The stored type is read only to move the cursor on; each loaded curve becomes
        // Catmull-Rom.
        curve->SetType(Curve3::kTypeCatmullRom);
        for (uint32_t p = 0; p < points; ++p) {
            Vector3 point;
            file >> point;
            curve->AddPoint(point);
        }
    }
    uint16_t chunks = 0;
    file >> chunks;
    if (!TerrainStream::CountFits(file, chunks, 2)) {
        Log::ErrorF(3, "Terrain curve layer: bad chunk count %u", chunks);
        return false;
    }
    ChunkList.Reserve(chunks);
    for (uint32_t i = 0; i < chunks; ++i) {
        uint16_t chunk = 0;
        file >> chunk;
        ChunkList.Add(chunk);
    }
    return !file.HasFailed();
}

void TerrainCurveLayer::Save(File& file) {
    file << Label << OptionByte1 << OptionByte2 << TextureNames[0] << TextureNames[1] << Parameter1 << Color << Width
         << Parameter2 << static_cast<uint16_t>(Curves.GetCount());
    for (uint32_t c = 0; c < Curves.GetCount(); ++c) {
        const Curve3* curve = Curves[c];
        file << curve->GetType() << static_cast<uint16_t>(curve->GetPointCount());
        for (uint32_t p = 0; p < curve->GetPointCount(); ++p) file << curve->GetPoint(p);
    }
    file << static_cast<uint16_t>(ChunkList.GetCount());
    for (uint32_t i = 0; i < ChunkList.GetCount(); ++i) file << static_cast<uint16_t>(ChunkList[i]);
}

}  // namespace EngineCore
