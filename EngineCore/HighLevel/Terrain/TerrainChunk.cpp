/*
 * Reads and writes one chunk's record in the terrain block and keeps its vegetation anchors
 * ordered for a camera. Load takes the fields in the order Save writes them, with branches for
 * older versions, and gives up on a count that fails its check against the file. Anchor positions
 * are offsets from the chunk object's world position, which SortAnchors adds back before measuring
 * distances.
 */
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Terrain/TerrainStream.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <algorithm>
#include <cmath>

namespace EngineCore {

namespace {

// Bytes of one stored anchor: position, nine axis bytes, the colour (and the scale byte up to version 29).
uint32_t AnchorSize(uint8_t version) { return 12 + 9 + 4 + (version <= 29 ? 1 : 0); }

}  // namespace

TerrainChunk::~TerrainChunk() {
    if (Object) Object->Release();
    Object = nullptr;
}

Vector3 TerrainChunk::WorldPositionOf(const EngineCore::Object* object) {
    if (!object) return Vector3(0, 0, 0);
    const Transform& t = object->GetTransform();
    if (!t.HasParent()) return t.translation;
    Vector3 p;
    t.ComputeGlobalTranslation(p);
    return p;
}

Vector3 TerrainChunk::GetObjectPosition() const { return WorldPositionOf(Object); }

bool TerrainChunk::Load(File& file, uint8_t version) {
    Vector3 position;
    file >> Flags >> position >> BoundsMin >> BoundsMax;
    Flags &= ~kClearedOnLoad;
    // The position is read even without an object, so that the fields after it stay in step.
    if (Object) {
        Object->GetTransform().SetTranslation(position, kGlobalSpace);
        Object->GetTransform().ComputeGlobalMatrix();
    }
    if (!HeightField.Load(file)) {
        Log::Error(3, "Terrain chunk: bad height field");
        return false;
    }
    file >> TextureNames[0] >> TextureNames[1];
    if (version > 17) file >> TextureNames[2];
    uint32_t entries = 0;
    file >> entries;
    // An entry takes at least 8 bytes: its layer key and its anchor count.
    if (!TerrainStream::CountFits(file, entries, 8)) {
        Log::ErrorF(3, "Terrain chunk: bad vegetation entry count %u", entries);
        return false;
    }
    for (uint32_t e = 0; e < entries; ++e) {
        uint32_t layer = 0, count = 0;
        file >> layer >> count;
        if (!TerrainStream::CountFits(file, count, AnchorSize(version))) {
            Log::ErrorF(3, "Terrain chunk: bad anchor count %u", count);
            return false;
        }
        if (!Vegetation.Contains(layer) && !Vegetation.AddEmpty(layer)) return false;
        Array<EntityAnchor, MemoryTag::Terrain>& anchors = Vegetation.Get(layer)->Anchors;
        if (!anchors.Reserve(count)) return false;
        for (uint32_t a = 0; a < count; ++a) {
            EntityAnchor& anchor = anchors[anchors.AddEmpty(1, true)];
            file >> anchor.Position;
            for (int8_t& axis : anchor.Axes) {
                char c = 0;
                file >> c;
                axis = static_cast<int8_t>(c);
            }
            uint8_t scale = 0;
            // Up to version 29 the size scale is a byte of its own before the colour. It replaces
            // the alpha read with the colour, so SetA8 has to come after that read.
            if (version <= 29) file >> scale;
            file >> anchor.Color;
            if (version <= 29) anchor.Color.SetA8(scale);
        }
    }
    return !file.HasFailed();
}

// Writes the form Load expects above version 29: three texture names and no separate scale byte.
// The height field rounds its heights in memory while saving, so this changes the chunk.
void TerrainChunk::Save(File& file) {
    Kernel::GetInstance()->CallLongTaskCallback();
    file << Flags << WorldPositionOf(Object) << BoundsMin << BoundsMax;
    HeightField.Save(file);
    file << TextureNames[0] << TextureNames[1] << TextureNames[2] << Vegetation.GetCount();
    for (uint32_t e = 0; e < Vegetation.GetCount(); ++e) {
        const Array<EntityAnchor, MemoryTag::Terrain>& anchors = Vegetation.GetAt(e).Anchors;
        file << Vegetation.GetKeyAt(e) << anchors.GetCount();
        for (uint32_t a = 0; a < anchors.GetCount(); ++a) {
            const EntityAnchor& anchor = anchors[a];
            file << anchor.Position;
            for (int8_t axis : anchor.Axes) file << static_cast<char>(axis);
            file << anchor.Color;
        }
    }
}

// j is a position in the table, not a layer key. The old order is kept while the camera's
// horizontal shift since the last sort is small enough.
void TerrainChunk::SortAnchors(const Vector3& c, uint32_t j) {
    if (!Object || j >= Vegetation.GetCount()) return;
    const Vector3 p = GetObjectPosition();
    VegetationInfos& entry = Vegetation.GetAt(j);
    const Vector3 q = entry.LastSortPosition;
    // A camera at the exact origin equals the initial LastSortPosition and would pass for unmoved
    // on an entry that was never sorted, so it skips the tests and sorts.
    if (!(c.x == 0.0f && c.y == 0.0f && c.z == 0.0f)) {
        const float ex = BoundsMin.x - BoundsMax.x, ez = BoundsMin.z - BoundsMax.z;
        const float r2 = ex * ex + ez * ez;
        const float m2 = (c.x - q.x) * (c.x - q.x) + (c.z - q.z) * (c.z - q.z);
        // The chunk's own height stands where the camera's would: kept as the sort has always measured.
        const float dc2 = (c.x - p.x) * (c.x - p.x) + p.y * p.y + (c.z - p.z) * (c.z - p.z);
        // Within one box diagonal of the chunk, any horizontal shift above 0.01 sorts again.
        if (dc2 < r2) {
            if (m2 <= 0.0001f) return;
        } else {
            auto direction = [](float x, float z) {
                const float l = x * x + z * z + 1e-10f;
                const float k = l > 1e-10f ? 1.0f / std::sqrt(l) : 0.0f;
                return Vector2(x * k, z * k);
            };
            const Vector2 u = direction(c.x - p.x, c.z - p.z), v = direction(q.x - p.x, q.z - p.z);
            // Farther away, the order stays while the direction turned by less than about 26
            // degrees and the shift is at most one diagonal. For a 32 by 32 box at the origin r2
            // is 2048: from (100, 0) to (100, 40) gives a dot product of 0.93 and m2 = 1600, so
            // nothing is sorted; at (100, 46) m2 is 2116 and it sorts.
            if (u.x * v.x + u.y * v.y >= 0.9f && m2 <= r2) return;
        }
    }
    Array<EntityAnchor, MemoryTag::Terrain>& anchors = entry.Anchors;
    for (uint32_t a = 0; a < anchors.GetCount(); ++a)
        anchors[a].DistanceSquared = (c - (p + anchors[a].Position)).SquaredLength();
    std::sort(anchors.GetData(), anchors.GetData() + anchors.GetCount(),
              [](const EntityAnchor& x, const EntityAnchor& y) { return x.DistanceSquared > y.DistanceSquared; });
    // Stored only after a sort, so that small shifts add up until they pass a limit.
    entry.LastSortPosition = c;
}

}  // namespace EngineCore
