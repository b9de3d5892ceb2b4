// The terrain's per-camera update: the chunk tree's level of detail, then the vegetation lists. The chunks
// the camera sees are taken from far to near; every vegetation layer within its view distance lists its
// anchors there, far to near, each with its placement matrix and a colour whose alpha fades the instance
// out between half the squared view distance and the squared view distance.

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"

#include <algorithm>
#include <cmath>

namespace EngineCore {

namespace {

Vector3 WorldPosition(const Object* object) { return TerrainChunk::WorldPositionOf(object); }

// Radius the frustum test keeps around an instance; false when a model layer has no mesh to draw.
bool InstanceRadius(const TerrainVegetationLayer& layer, float& radius) {
    // Billboards take twice the length of the size vector: a Size of 3 x 4 gives 2 x 5 = 10.
    // Models take twice the mesh's own sphere radius, whatever the layer's Size.
    if (layer.Kind == TerrainVegetationLayer::kKindBillboards) {
        radius = 2.0f * std::sqrt(layer.Size.x * layer.Size.x + layer.Size.y * layer.Size.y);
        return true;
    }
    if (!layer.Model) return false;
    const Object* object = layer.Model->GetDefaultObject();
    // The kind is tested first because the cast below is valid only for shape attributes. A
    // missing link on the way to the mesh returns false, and the caller then skips the layer on
    // that chunk.
    if (!object || !object->IsKindOf(Object::kTypeShape)) return false;
    const auto* shape = static_cast<const ObjectShapeAttributes*>(object->GetAttributes(Object::kTypeShape));
    const GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    const GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh) return false;
    radius = 2.0f * mesh->SphereRadius;
    return true;
}

}  // namespace

void Terrain::Update(Object* camera) {
    if (!camera) return;
    ChunkTree.Update(camera);
    if (VegetationLayers.IsEmpty()) return;
    UpdateVegetation(camera);
}

void Terrain::UpdateVegetation(Object* camera) {
    // Emptied before the camera's attributes are looked at, so the early return below leaves no
    // instances of an earlier update in the lists.
    for (uint32_t l = 0; l < VegetationLayers.GetCount(); ++l) VegetationLayers[l].VisibleInstances.RemoveAll(false);
    const Vector3 c = WorldPosition(camera);
    const auto* lens = static_cast<const ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    if (!lens) return;
    const Frustum& frustum = lens->frustum;
    const SceneSectorManager* sectors = m_scene ? m_scene->GetSectorManager() : nullptr;
    const int32_t cameraSector = sectors ? sectors->FindSectorAt(c) : -1;
    VisibleChunks.RemoveAll(false);
    for (uint32_t i = 0; i < Chunks.GetCount(); ++i) {
        const TerrainChunk& chunk = Chunks[i];
        const int32_t sector = chunk.Object ? chunk.Object->GetSectorIndex() : -1;
        // Without a sector manager this test is skipped and the frustum alone decides. A chunk
        // without an object is asked about as sector -1.
        if (sectors && !sectors->IsSectorVisibleFrom(sector, cameraSector)) continue;
        const uint32_t k = frustum.ClassifyBox(BoundingBox(chunk.BoundsMin, chunk.BoundsMax));
        if (k == Frustum::kOutside) continue;
        const Vector3 p = chunk.GetObjectPosition();
        // Flag 2 marks a box wholly inside the frustum, whose instances skip the plane tests
        // later.
        VisibleChunks.Add(VisibleChunk{(p - c).SquaredLength(), k == Frustum::kInside ? 2u : 0u, i});
    }
    // The comparison is strict because std::sort requires it; squared lengths order the chunks
    // just as lengths would.
    std::sort(VisibleChunks.GetData(), VisibleChunks.GetData() + VisibleChunks.GetCount(),
              [](const VisibleChunk& a, const VisibleChunk& b) { return a.DistanceSquared > b.DistanceSquared; });
    for (uint32_t v = 0; v < VisibleChunks.GetCount(); ++v) {
        TerrainChunk& chunk = Chunks[VisibleChunks[v].Chunk];
        const Vector3 p = chunk.GetObjectPosition();
        const bool inside = VisibleChunks[v].FrustumFlag == 2;
        for (uint32_t j = 0; j < chunk.Vegetation.GetCount(); ++j) {
            const uint32_t key = chunk.Vegetation.GetKeyAt(j);
            if (key >= VegetationLayers.GetCount()) continue;
            TerrainVegetationLayer& layer = VegetationLayers[key];
            // With ViewDistance 100, d2 is 10000 and h is 5000, so fading starts at about 70.7
            // units and ends at 100. The factor g is 1/h, or 0 when h is too near zero to divide
            // by.
            const float d = layer.ViewDistance, d2 = d * d, h = 0.5f * d2;
            const float g = std::fabs(h) >= 0.000001f ? 1.0f / h : 0.0f;
            // An estimate of the nearest distance, used to pass over a whole chunk before its
            // anchors are sorted. At 120 units with a box diagonal of 60 it gives 90, still within
            // a ViewDistance of 100.
            float dChunk = (c - p).Length() - 0.5f * (chunk.BoundsMax - chunk.BoundsMin).Length();
            if (dChunk < 0.0f) dChunk = 0.0f;
            float radius = 0.0f;
            if (!InstanceRadius(layer, radius)) continue;
            if (dChunk > d) continue;
            chunk.SortAnchors(c, j);
            const auto& anchors = chunk.Vegetation.GetAt(j).Anchors;
            for (uint32_t a = 0; a < anchors.GetCount(); ++a) {
                const TerrainChunk::EntityAnchor& anchor = anchors[a];
                const Vector3 w = p + anchor.Position;
                const float dist2 = (c - w).SquaredLength();
                if (dist2 > d2) continue;
                if (!inside) {
                    // An instance is dropped only when its sphere lies wholly behind some plane;
                    // one that merely crosses a plane stays.
                    bool outside = false;
                    for (const Plane& plane : frustum.planes)
                        if (plane.a * w.x + plane.b * w.y + plane.c * w.z + plane.d < -radius) outside = true;
                    if (outside) continue;
                }
                uint32_t alpha = 255;
                if (dist2 > h) {
                    // Falls linearly with the squared distance: for h 5000, a dist2 of 7500 gives
                    // 0.5 x 255 = 127.5, cut to 127, and 10000 gives 0.
                    const float f = (1.0f + g * (h - dist2)) * 255.0f;
                    alpha = f > 0.0f ? (f >= 255.0f ? 255u : static_cast<uint32_t>(f)) : 0u;
                }
                // The anchor colour's alpha serves as a size factor here, not as opacity: 255
                // gives 1/127, and 51 a fifth of that. The fade alpha replaces it only in the
                // instance's copy of the colour.
                const float scale = float(anchor.Color.GetA8()) / 255.0f / 127.0f;
                const float width = scale * layer.Size.x, height = scale * layer.Size.y;
                TerrainVegetationLayer::VisibleInstance instance;
                const float rowScale[3] = {width, height, width};
                for (int row = 0; row < 3; ++row) {
                    // Matrix rows are four floats apart, axis rows three: row 2 fills elements 8
                    // to 10 from Axes 6 to 8, times width.
                    for (int col = 0; col < 3; ++col) instance.Matrix[row * 4 + col] = anchor.Axes[row * 3 + col] * rowScale[row];
                    instance.Matrix[row * 4 + 3] = 0.0f;
                }
                instance.Matrix[12] = w.x;
                instance.Matrix[13] = w.y;
                instance.Matrix[14] = w.z;
                instance.Matrix[15] = 1.0f;
                GFXColor color = anchor.Color;
                color.SetA8(static_cast<uint8_t>(alpha));
                instance.Color = color.Value;
                layer.VisibleInstances.Add(instance);
            }
        }
    }
}

}  // namespace EngineCore
