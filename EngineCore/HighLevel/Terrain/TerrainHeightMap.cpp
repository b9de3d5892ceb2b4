/*
 * Keeps a height map as a savable resource: three words, two bytes and a counted list of floats in
 * a versioned file. Create hands out an empty instance, Load fills it, and Save writes the fields
 * in the order Load reads them, so the two must change together.
 */
#include "EngineCore/HighLevel/Terrain/TerrainHeightMap.h"

#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

bool TerrainHeightMap::Create(Resource*& out) {
    out = new TerrainHeightMap();
    if (!out) Log::Warning(0, "Not enougth memory to allocate height map.");
    return out != nullptr;
}

TerrainHeightMap::TerrainHeightMap() : Resource(kHeightMap) { SetFlags(kSavable); }

TerrainHeightMap::~TerrainHeightMap() { Values.RemoveAll(true); }

bool TerrainHeightMap::Load() {
    File file;
    uint8_t version = 0;
    if (!OpenForLoad(file, version, kVersion)) return false;
    uint16_t w0 = 0, w1 = 0, w2 = 0;
    uint8_t b0 = 0, b1 = 0;
    uint32_t count = 0;
    file >> w0 >> w1 >> w2 >> b0 >> b1 >> count;
    // A cursor at or past the end gives 0 instead of wrapping around.
    const uint32_t left = file.GetBuffer().GetDataSize() > file.GetCursor()
                              ? file.GetBuffer().GetDataSize() - file.GetCursor() : 0;
    // Dividing avoids the overflow that count * 4 could have; 10 bytes left allow 2 values.
    if (file.HasFailed() || count > left / 4) {
        Log::ErrorF(3, "Height map '%s': %u values do not fit the file", GetName().GetBuffer(), count);
        file.Close();
        return false;
    }
    if (!Values.Reserve(count)) {
        file.Close();
        return false;
    }
    // The members are set only after all checks, so a refused file leaves them unchanged.
    Word0 = w0;
    Word1 = w1;
    Word2 = w2;
    Byte0 = b0;
    Byte1 = b1;
    for (uint32_t i = 0; i < count; ++i) {
        float v = 0.0f;
        file >> v;
        Values.Add(v);
    }
    file.Close();
    ClearFlags(kModified);
    return true;
}

bool TerrainHeightMap::Save() {
    File file;
    if (!OpenForSave(file, kVersion)) return false;
    file << Word0 << Word1 << Word2 << Byte0 << Byte1 << Values.GetCount();
    for (uint32_t i = 0; i < Values.GetCount(); ++i) file << Values[i];
    // The modified flag stays set if closing the file fails.
    if (!file.Close()) return false;
    ClearFlags(kModified);
    return true;
}

}  // namespace EngineCore
