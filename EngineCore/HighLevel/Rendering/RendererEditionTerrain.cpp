// The edition helpers of terrain edition, scene sectors and the measuring tool, and the transform gizmos.
// Every chunk, layer and curve-point index comes from the editing state and is checked against the
// terrain before use.

#include <cmath>
#include <cstring>

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererEditionManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/HighLevel/Terrain/TerrainLayers.h"
#include "EngineCore/LowLevel/Core/Curve3.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace EngineCore {

namespace {

constexpr float kHalfPi = 1.5707963267948966f;
// The vertex format of the mask colour buffers. DrawMask writes four bytes at the start of each
// vertex, so the stride of this format must be at least 4.
constexpr uint8_t kColorVertexFormat = 3;

// The chunk object's mesh when it is a shape with one, else null.
GFXMesh* ChunkMesh(const TerrainChunk& chunk) {
    auto* shape = chunk.Object ? static_cast<ObjectShapeAttributes*>(chunk.Object->GetAttributes(Object::kTypeShape)) : nullptr;
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    return instance ? instance->GetMesh() : nullptr;
}

// The mesh vertex of mask sample (u, v) at the terrain's mesh resolution.
uint32_t MaskVertex(uint32_t u, uint32_t v, uint8_t resolution) {
    // Mask samples lie on a grid of 33 by 33, and coarser meshes keep every fourth or second one.
    // The last sample (32, 32) gives vertex 1088 at resolution 32, 80 at resolution 8 and 288
    // otherwise, the last vertex of each grid. Integer division sends several samples to one
    // vertex, for example (5, 9) to 19 at resolution 8.
    if (resolution == 32) return u + 33 * v;
    if (resolution == 8) return u / 4 + 9 * (v / 4);
    return u / 2 + 17 * (v / 2);
}

// Gives a horizontal vector at right angles to the direction from one point to the other. For a
// level direction its length is w: along +Z with w = 2 it is (2, 0, 0).
Vector3 SideOffset(const Vector3& from, const Vector3& to, float w) {
    Vector3 d = to - from;
    d.Normalize();
    return Vector3(w * d.z, 0.0f, -w * d.x);
}

}  // namespace

void RendererEditionManager::AddTerrainSelectionHelpers(Scene* scene) {
    SceneEditionManager* e = scene ? scene->GetEditionManager() : nullptr;
    Terrain* terrain = scene ? scene->GetTerrain() : nullptr;
    GFXDevice* device = Device();
    if (!e || !terrain || !device) return;
    Notify("terrain selection");
    const uint32_t chunkCount = terrain->Chunks.GetCount();
    for (uint32_t i = 0; i < e->GetSelectedTerrainChunkCount(); ++i) {
        const uint32_t c = e->GetSelectedTerrainChunkAt(i);
        // The selection may name a chunk the terrain does not have; such an index is skipped here
        // and again in the mask loop.
        if (c >= chunkCount) continue;
        Primitive p;
        p.kind = kPrimitiveBoxCorners;
        p.color = 0x218851FFu;
        p.start = terrain->Chunks[c].BoundsMin;
        p.end = terrain->Chunks[c].BoundsMax;
        AddPrimitive(p);
    }

    const SceneEditionManager::ViewState& view = e->GetViewState();
    // The masks of the selected material layers are shown with tool 4 alone. They are drawn at
    // once with the device, so the state is set here, while the boxes and curves go in as
    // primitives.
    if (view.terrainTool == 4) {
        device->SetColorWriteEnable(true);
        device->SetDepthTestAndWriteEnable(true, false);
        device->BoneMatrices.RemoveAll(false);
        device->ClearLights();
        // Counts the masks drawn over all layers and chunks together. It is not reset per layer,
        // so no two masks in one call share a vertex buffer.
        uint32_t slot = 0;
        for (uint32_t l = 0; l < view.selectedMaterialLayers.GetCount(); ++l) {
            const uint32_t layerIndex = view.selectedMaterialLayers[l];
            if (layerIndex >= terrain->MaterialLayers.GetCount()) continue;
            const TerrainMaterialLayer& layer = terrain->MaterialLayers[layerIndex];
            for (uint32_t i = 0; i < e->GetSelectedTerrainChunkCount(); ++i) {
                const uint32_t c = e->GetSelectedTerrainChunkAt(i);
                if (c >= chunkCount) continue;
                GFXMesh* mesh = ChunkMesh(terrain->Chunks[c]);
                GFXMeshSubset* subset = mesh ? mesh->GetSubset(0) : nullptr;
                uint32_t maskIndex;
                // A chunk the layer has no mask for is passed over. The slot moves on only when a
                // mask is drawn, which keeps the used slots without gaps.
                if (!subset || !subset->VertexBuffer || !layer.Masks.SearchIndex(c, maskIndex)) continue;
                const TerrainMaskMap& mask = layer.Masks.GetAt(maskIndex);
                DrawMask(terrain, terrain->Chunks[c], *subset, mask, slot++);
            }
        }
    }

    // Returning here also leaves out the item spheres at the end, which belong to the display of
    // curve layers.
    if (view.selectedCurveLayers.GetCount() == 0) return;
    for (uint32_t l = 0; l < view.selectedCurveLayers.GetCount(); ++l) {
        const uint32_t layerIndex = view.selectedCurveLayers[l];
        if (layerIndex >= terrain->CurveLayers.GetCount()) continue;
        const TerrainCurveLayer& layer = terrain->CurveLayers[layerIndex];
        for (uint32_t k = 0; k < layer.Curves.GetCount(); ++k)
            if (layer.Curves[k]) AddCurveHelpers(*layer.Curves[k], layer.Width);
    }
    for (uint32_t i = 0; i < e->GetSelectedTerrainItemCount(); ++i) {
        Vector3 point;
        // An item whose position cannot be found gets no sphere.
        if (e->GetTerrainItemPosition(e->GetSelectedTerrainItemAt(i), point)) AddSphere(point, 0.2f, 0x800000FFu);
    }
}

// Turns one mask into a buffer of vertex colours, then has the renderer draw the chunk's object
// with it. The caller must have checked the subset's vertex buffer, which is read at once.
void RendererEditionManager::DrawMask(Terrain* terrain, const TerrainChunk& chunk, const GFXMeshSubset& subset,
                                      const TerrainMaskMap& mask, uint32_t slot) {
    const uint32_t vertexCount = subset.VertexBuffer->GetVertexCount();
    // Fills the array with empty entries until the slot exists, and gives up on this mask if the
    // array cannot grow.
    while (m_resources.GetCount() <= slot)
        if (m_resources.Add(nullptr) == Array<RefCounter*, 0>::kInvalidIndex) return;
    auto* buffer = static_cast<GFXVertexBuffer*>(m_resources[slot]);
    // The buffer is made on first use and kept in its slot, so later calls refill it instead of
    // creating a new one.
    if (!buffer) {
        if (!GFXVertexBuffer::Create(kColorVertexFormat, 1, vertexCount, buffer) || !buffer) return;
        m_resources[slot] = buffer;
    }
    if (!buffer->Lock(2, 0, 0, 0) || !buffer->GetLockedData()) return;
    uint8_t* data = buffer->GetLockedData();
    // A reused buffer keeps the size it was created with, so the writes below are limited by its
    // own count and not by vertexCount.
    const uint32_t count = buffer->GetVertexCount();
    const uint32_t stride = buffer->GetStride();
    // Vertices that no sample reaches must read as zero instead of keeping colours from the mask
    // drawn with this buffer before.
    std::memset(data, 0, static_cast<size_t>(count) * stride);
    // The side comes from the file: a vertex index at or past the buffer's count is skipped.
    const uint32_t n = mask.Side;
    // A side of 0 means the mask has no samples and covers the whole chunk at 255. The loops then
    // run over the mesh's own vertices, 17 per side at resolution 16.
    const uint32_t side = n ? n : terrain->MeshResolution + 1u;
    for (uint32_t v = 0; v < side; ++v) {
        for (uint32_t u = 0; u < side; ++u) {
            uint8_t c = 255;
            if (n) {
                const uint32_t at = v * n + u;
                // Samples missing at the end of the data count as 0, that is, not covered.
                c = at < mask.Data.GetCount() ? mask.Data[at] : 0;
            }
            // Without samples, u and v are already mesh vertices and need no conversion; otherwise
            // MaskVertex maps the sample to its vertex.
            const uint32_t vertex = n ? MaskVertex(u, v, terrain->MeshResolution) : v * side + u;
            if (vertex >= count) continue;
            // The same halved value goes into all four bytes, so full coverage of 255 becomes 127
            // and the overlay stays partly transparent.
            std::memset(data + static_cast<size_t>(vertex) * stride, c / 2, 4);
        }
    }
    buffer->Unlock();
    Notify("layer mask", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0x000000C0u);
    if (m_renderer)
        m_renderer->DrawObjectWithColor(m_scene->GetActiveCamera(), chunk.Object, 0x000000C0u, false, true, false, false,
                                        false, 1.0f, buffer);
}

void RendererEditionManager::AddCurveHelpers(const Curve3& curve, float w) {
    const uint32_t p = curve.GetPointCount();
    if (p >= 2) {
        // Eight steps for each span between points: 4 points give 24 steps. Fewer than two points
        // have no span, and p - 1 would wrap round for an empty curve, hence the test above.
        const uint32_t s = 8 * (p - 1);
        for (uint32_t i = 1; i <= s; ++i) {
            const Vector3 a = curve.Evaluate(static_cast<float>(i - 1) / s), b = curve.Evaluate(static_cast<float>(i) / s);
            const Vector3 sideA = SideOffset(a, b, w);
            // The far side uses the offset that the next step will use for its near side, so the
            // two borders of the strip join without gaps. The last step has no successor and
            // reuses its own.
            const Vector3 sideB = i < s ? SideOffset(b, curve.Evaluate(static_cast<float>(i + 1) / s), w) : sideA;
            AddLine(a - sideA, a + sideA, 0x8080807Fu);
            AddLine(a - sideA, b - sideB, 0x808022FFu);
            AddLine(a + sideA, b + sideB, 0x808022FFu);
        }
        // Straight lines between the points, beside the evaluated curve that the next loop draws
        // down the middle of the strip.
        for (uint32_t i = 1; i < p; ++i) AddLine(curve.GetPoint(i - 1), curve.GetPoint(i), 0x802280FFu);
        for (uint32_t i = 1; i <= s; ++i)
            AddLine(curve.Evaluate(static_cast<float>(i - 1) / s), curve.Evaluate(static_cast<float>(i) / s), 0x228080FFu);
    }
    // Outside the test on p, so a curve with a single point still shows that point.
    for (uint32_t i = 0; i < p; ++i) AddSphere(curve.GetPoint(i), 0.05f, 0x8022807Fu);
}

void RendererEditionManager::AddTerrainToolHelpers(Scene* scene) {
    SceneEditionManager* e = scene ? scene->GetEditionManager() : nullptr;
    if (!e) return;
    const SceneEditionManager::ViewState& view = e->GetViewState();
    if (view.terrainTool == 1) {
        AddSphere(view.brushPosition, view.brushRadius, 0x80802244u);
        Primitive circle;
        circle.kind = kPrimitiveCircle;
        circle.color = 0x808022FFu;
        circle.start = view.brushPosition;
        circle.normal = view.brushNormal;
        // The circle's plane is given by its normal, which is brought to unit length because the
        // radius is passed separately.
        circle.normal.Normalize();
        circle.radius = view.brushRadius;
        AddPrimitive(circle);
    } else if (view.terrainTool >= 2 && view.terrainTool <= 4) {
        for (const Array<Vector3>& loop : view.pathPoints) {
            const uint32_t n = loop.GetCount();
            // A loop needs three points to enclose anything. The modulo below joins the last point
            // back to the first: with n = 4, point 3 is joined to point 0.
            if (n <= 2) continue;
            for (uint32_t i = 0; i < n; ++i) AddLine(loop[i], loop[(i + 1) % n], 0x808022FFu);
        }
    }
}

void RendererEditionManager::AddMeasureHelpers(Scene* scene) {
    SceneEditionManager* e = scene ? scene->GetEditionManager() : nullptr;
    if (!e || e->GetViewState().segmentShown != 1) return;
    const Vector3& a = e->GetViewState().segmentStart;
    const Vector3& b = e->GetViewState().segmentEnd;
    AddLine(a, b, 0x808022FFu);
    Primitive length;
    length.kind = kPrimitiveNumber;
    length.color = 0x808022FFu;
    // The measured distance is shown as a number: from (0, 0, 0) to (3, 4, 0) it is 5. Its
    // position on the screen is fixed and does not follow the segment.
    length.values[0] = (b - a).Length();
    length.position = Vector2(0.0f, -0.75f);
    length.halfHeight = 0.05f;
    AddPrimitive(length, true);
}

void RendererEditionManager::DrawSectorHelpers(Scene* scene) {
    SceneEditionManager* e = scene ? scene->GetEditionManager() : nullptr;
    SceneSectorManager* sectors = scene ? scene->GetSectorManager() : nullptr;
    GFXDevice* device = Device();
    GFXMaterial* material = m_materials[3];
    if (!e || !sectors || !device || !material || !(e->GetDisplayFlags() & kHelperSectors)) return;
    Notify("sectors");
    device->SetColorWriteEnable(true);
    device->SetDepthTestAndWriteEnable(true, false);
    // A fifth of full opacity. Two-sided drawing keeps the walls visible from inside a sector, and
    // without depth writes one box does not hide the boxes behind it.
    material->Opacity = 51;
    material->SetTwoSided(true);
    material->SetDepthWrite(false);
    device->FogInput = 0;
    device->ClearLights();
    device->BoneMatrices.RemoveAll(false);
    auto drawBox = [&](const SceneSectorManager::Sector& s) {
        Matrix44 world;
        // Mesh 13 is scaled by the full extent round the middle of the box. Sector boxes are not
        // rotated.
        world.Set((s.boxMin + s.boxMax) * 0.5f, Quaternion(), s.boxMax - s.boxMin);
        DrawMesh(13, 0, 3, world);
    };
    const Terrain* terrain = scene->GetTerrain();
    // With chunks selected, just the sectors that hold them are drawn; otherwise all sectors at
    // the ends of the tree are.
    if (e->GetSelectedTerrainChunkCount() != 0) {
        for (uint32_t i = 0; i < e->GetSelectedTerrainChunkCount(); ++i) {
            const uint32_t c = e->GetSelectedTerrainChunkAt(i);
            if (!terrain || c >= terrain->Chunks.GetCount() || !terrain->Chunks[c].Object) continue;
            const int32_t sector = terrain->Chunks[c].Object->GetSectorIndex();
            // The index is signed and may be negative for an object in no sector, so it is tested
            // before the cast to unsigned.
            if (sector >= 0 && static_cast<uint32_t>(sector) < sectors->GetSectorCount()) drawBox(sectors->GetSectorAt(sector));
        }
    } else {
        // A firstChild of -1 marks a sector without children. Drawing the parents too would lay
        // their boxes over those of their children.
        for (uint32_t i = 0; i < sectors->GetSectorCount(); ++i)
            if (sectors->GetSectorAt(i).firstChild == -1) drawBox(sectors->GetSectorAt(i));
    }
    // Material 3 also serves the group and navigation helpers, so all three settings have to be
    // put back.
    material->Opacity = 255;
    material->SetTwoSided(false);
    material->SetDepthWrite(true);
}

// Gizmos -------------------------------------------------------------------------------------------------

void RendererEditionManager::DrawGizmo(uint32_t mesh, const Vector3& position, const Quaternion& rotation,
                                       uint8_t active, const bool enabled[3], bool skipY, const Vector3& armScale) {
    // Draws up to three arms from one mesh, whose subset 0 is the shaft and subset 1 the head.
    // Active is 0 to 4: 1 to 3 name an axis and 4 means all of them.
    GFXDevice* device = Device();
    if (!device) return;
    SetupHelperLight();
    device->BoneMatrices.RemoveAll(false);
    device->SetColorWriteEnable(true);
    // Unlike the object passes, gizmos write depth, so that their arms hide one another correctly.
    device->SetDepthTestAndWriteEnable(true, true);
    device->FogInput = 0;
    // A colour buffer left bound by an earlier draw would otherwise tint the gizmo.
    device->SetVertexColorBuffer(nullptr);
    Quaternion axisTurns[3];
    axisTurns[0].SetAxisAngle(Vector3(0, -1, 0), kHalfPi);
    axisTurns[1].SetAxisAngle(Vector3(1, 0, 0), kHalfPi);
    for (uint32_t axis = 0; axis < 3; ++axis) {
        if (axis == 1 && skipY) continue;
        // The mesh as it is serves axis 2; the other two need a quarter turn, which is combined
        // with the gizmo's own rotation.
        const Quaternion arm = axis == 2 ? rotation : axisTurns[axis] * rotation;
        Matrix44 world;
        world.Set(position, arm, armScale);
        uint32_t head = 16;
        // Enabled heads use materials 0, 2 and 4, or 6 while active. For axis 1, active = 0 gives
        // 2, while active = 2 or 4 gives 6. A disabled axis keeps 16 even when active is 4.
        if (enabled[axis]) head = active == axis + 1 || active == 4 ? 6 : axis * 2;
        Notify("gizmo shaft", mesh, 17);
        DrawMesh(mesh, 0, 17, world);
        Notify("gizmo head", mesh, head);
        DrawMesh(mesh, 1, head, world);
    }
}

void RendererEditionManager::DrawMoveGizmo(const Vector3& position, const Quaternion& rotation, float size,
                                           uint8_t active, bool x, bool y, bool z) {
    const bool enabled[3] = {x, y, z};
    // The arms are ten times as long as they are thick: size 2 gives (0.2, 0.2, 2).
    DrawGizmo(3, position, rotation, active, enabled, false, Vector3(size * 0.1f, size * 0.1f, size));
}

void RendererEditionManager::DrawPlanarMoveGizmo(const Vector3& position, const Quaternion& rotation, float size,
                                                 uint8_t active, bool x, bool y, bool z) {
    (void)y;
    // The Y entry is just a filler, since skipY leaves out that whole arm, shaft included.
    const bool enabled[3] = {x, false, z};
    DrawGizmo(3, position, rotation, active, enabled, true, Vector3(size * 0.1f, size * 0.1f, size));
}

void RendererEditionManager::DrawRotateGizmo(const Vector3& position, const Quaternion& rotation, float size,
                                             uint8_t active, bool x, bool y, bool z) {
    const bool enabled[3] = {x, y, z};
    // Scaled alike on all axes, because thinning it as the arms are thinned would distort the
    // shape of the rotation mesh.
    DrawGizmo(7, position, rotation, active, enabled, false, Vector3(size, size, size));
}

void RendererEditionManager::DrawScaleGizmo(const Vector3& position, const Quaternion& rotation, float size,
                                            uint8_t active, bool x, bool y, bool z) {
    const bool enabled[3] = {x, y, z};
    DrawGizmo(6, position, rotation, active, enabled, false, Vector3(size * 0.1f, size * 0.1f, size));
    Matrix44 world;
    // A little wider than the arms, which are 0.1 of the size thick, so the cube covers the point
    // where they meet. It is drawn last and uses the light and device state that DrawGizmo has
    // set.
    world.Set(position, rotation, size * 0.15f);
    Notify("gizmo centre", 13, 16);
    DrawMesh(13, 0, 16, world);
}

}  // namespace EngineCore
