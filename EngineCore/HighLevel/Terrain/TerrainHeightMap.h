#pragma once
// The height-map resource (type 23, "HeightMaps/" folder, extension "hmp"): a small header of three words
// and two bytes and a list of float values that terrain height-map layers refer to. Nothing in the player
// interprets the content; it is loaded and saved faithfully.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

namespace EngineCore {

class TerrainHeightMap : public Resource {
public:
    static constexpr uint8_t kVersion = 0;

    /// The factory's create operation; false ("Not enougth memory to allocate height map.") without memory.
    static bool Create(Resource*& out);
    TerrainHeightMap();
    ~TerrainHeightMap() override;

    /// Appends the file's values after the ones held. False when the file cannot be opened, or when its
    /// value count does not fit what the file holds (the map is then left as it was).
    bool Load() override;
    /// False, the modified flag kept, when the file cannot be opened or written out.
    [[nodiscard]] bool Save() override;

    uint16_t Word0 = 0;
    uint16_t Word1 = 0;
    uint16_t Word2 = 1;
    uint8_t Byte0 = 0;
    uint8_t Byte1 = 0;
    Array<float, MemoryTag::Terrain> Values;
};

}  // namespace EngineCore
