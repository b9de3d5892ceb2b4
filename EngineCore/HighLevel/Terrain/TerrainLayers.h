#pragma once
// The four kinds of terrain layers and the coverage masks they keep per chunk. Material, vegetation and
// height-map layers list the chunks they cover (MaskedChunks, file order) with one mask each (Masks, by
// chunk index); curve layers keep Catmull-Rom paths and the chunks they cross. Vegetation layers are drawn
// (billboards from a texture, or instances of an object model); the other layers' settings are stored and
// written back as read.

#include "EngineCore/LowLevel/Graphics/GFXDevice/VegetationQuad.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Curve3.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"

#include <cstdint>

namespace EngineCore {

class File;
class GFXTexture;
class ObjectModel;
class TerrainHeightMap;

/// A square byte mask of one layer on one chunk; side 0 stands for full coverage.
class TerrainMaskMap {
public:
    TerrainMaskMap() = default;
    TerrainMaskMap& operator=(const TerrainMaskMap& other) {
        Side = other.Side;
        Data = other.Data;
        return *this;
    }
    /// Nothing for the current side; otherwise s x s zero bytes. False when memory runs out.
    bool SetSize(uint8_t side);
    bool Load(File& file);
    /// An all-255 mask is emptied first (side 0), then written.
    void Save(File& file);

    uint8_t Side = 0;
    Array<uint8_t, MemoryTag::Terrain> Data;
};

/// The chunks a layer covers with their masks; both keep the same chunk indices.
struct TerrainMaskedChunks {
    Array<uint32_t, MemoryTag::Terrain> MaskedChunks;
    IntegerHashTable<TerrainMaskMap, MemoryTag::Terrain> Masks;

    /// Reads a mask list: a u16 count, then per entry a u16 chunk index and, with masks, a mask. A chunk
    /// index listed twice keeps its first mask. False when the list does not fit the data.
    bool Load(File& file, bool withMasks);
    void Save(File& file);
};

class TerrainMaterialLayer : public TerrainMaskedChunks {
public:
    TerrainMaterialLayer();
    ~TerrainMaterialLayer();
    bool Load(File& file, uint8_t version);
    void Save(File& file);

    uint8_t OptionByte1 = 0, OptionByte2 = 0, OptionByte3 = 0;
    String TextureNames[2];
    GFXTexture* Textures[2] = {nullptr, nullptr};
    GFXColor Color = 0xFFFFFFFFu;
    Vector2 FirstPair = Vector2(0, 0);
    Vector2 SecondPair = Vector2(1, 1);
    float Parameters[9];
    uint16_t Count16 = 0;
    String Label;
};

class TerrainVegetationLayer : public TerrainMaskedChunks {
public:
    static constexpr uint8_t kKindBillboards = 0, kKindModels = 1;
    static constexpr uint8_t kFlagHidden = 0x02, kFlagReflection = 0x04, kFlagRefraction = 0x08;

    /// One instance to draw this frame: its placement matrix (rows X axis x width, Y axis x height,
    /// Z axis x width, position) and its colour with the fade alpha.
    using VisibleInstance = VegetationQuad;

    TerrainVegetationLayer();
    ~TerrainVegetationLayer();
    bool Load(File& file, uint8_t version);
    void Save(File& file);
    void SetTexture(GFXTexture* texture);
    void SetModel(ObjectModel* model);

    uint8_t Kind = 0;
    uint8_t Flags = 0;
    GFXTexture* Texture = nullptr;
    ObjectModel* Model = nullptr;
    GFXColor Color = 0x808080FFu;
    Vector2 Size = Vector2(1, 1);
    float ViewDistance = 0.0f;
    float AlphaReference = 0.0f;
    float SwayAmplitude = 0.2f;
    float SwaySpeed = 1.0f;
    /// Parameters 1 to 12 in file order.
    float Parameters[12];
    uint32_t MaxVisibleInstances = 1000000;
    Array<VisibleInstance, 0> VisibleInstances;
};

class TerrainHeightMapLayer : public TerrainMaskedChunks {
public:
    TerrainHeightMapLayer();
    ~TerrainHeightMapLayer();
    void SetHeightMap(uint32_t slot, TerrainHeightMap* map);

    uint8_t OptionByte1 = 0, OptionByte2 = 0, OptionByte3 = 0;
    float Parameters[14];
    TerrainHeightMap* HeightMaps[2] = {nullptr, nullptr};
};

class TerrainCurveLayer {
public:
    TerrainCurveLayer() = default;
    ~TerrainCurveLayer();
    bool Load(File& file, uint8_t version);
    void Save(File& file);

    uint8_t OptionByte1 = 0, OptionByte2 = 0;
    String TextureNames[2];
    GFXTexture* Textures[2] = {nullptr, nullptr};
    GFXColor Color = 0xFFFFFFFFu;
    float Parameter1 = 0.0f;
    float Width = 2.0f;
    float Parameter2 = 8.0f;
    /// Curves by pointer: a curve is not copyable.
    Array<Curve3*, MemoryTag::Terrain> Curves;
    Array<uint32_t, MemoryTag::Terrain> ChunkList;
    String Label;
};

}  // namespace EngineCore
