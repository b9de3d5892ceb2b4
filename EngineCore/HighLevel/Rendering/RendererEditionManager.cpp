/*
 * Draws the editor's helpers over a rendered scene: meshes, selection highlights, transform
 * gizmos, queued primitives and screen overlays. The constructor builds numbered tables of meshes
 * and materials, and the drawing code refers to their entries by index. Draw remembers the scene
 * and camera, runs the helper steps, then flushes queue A and queue B and empties them together
 * with the shared text buffer. Whatever a helper step or a callback queues before that flush
 * therefore appears in the same frame. The 2-D steps bracket their work with Begin2D and End2D,
 * which preserve the camera's matrices.
 */
#include "EngineCore/HighLevel/Rendering/RendererEditionManager.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

// One observer serves every instance, since it is kept at file scope and not in the object.
RendererEditionManager::DrawObserver g_observer = nullptr;
void* g_observerUserData = nullptr;

// Passed as the filter to the selection getters of the scene's edition manager.
constexpr uint32_t kAnyObject = 0x7FFFFFFFu;
// Colours are written red, green, blue, alpha from the high byte down, so this is opaque black and
// not a transparent zero.
constexpr GFXColor kBlack = 0x000000FFu;

// The nine colours of the lit / glowing material pairs 0 to 17.
constexpr uint32_t kPairColors[9] = {0x800000FFu, 0x008000FFu, 0x000080FFu, 0x808000FFu, 0x008080FFu,
                                     0x804000FFu, 0x800080FFu, 0x808080FFu, 0x404040FFu};

// Text of the number kinds, formatted into a bounded buffer: "[%.2f,%.2f,%.2f]" of large floats runs past
// a hundred characters, and snprintf cuts it instead.
void FormatNumber(const RendererEditionManager::Primitive& p, char* out, size_t size) {
    // Values 1, 2 and 3 of a vector become "[1.00,2.00,3.00]". The default branch handles each
    // kind not listed, so a new number kind needs its own case unless it has three values.
    switch (p.kind) {
        case RendererEditionManager::kPrimitiveNumber:
            std::snprintf(out, size, "%.2f", static_cast<double>(p.values[0]));
            break;
        case RendererEditionManager::kPrimitiveInteger:
        case RendererEditionManager::kPrimitiveInteger2:
            std::snprintf(out, size, "%d", p.integer);
            break;
        case RendererEditionManager::kPrimitivePair:
            std::snprintf(out, size, "[%.2f,%.2f]", static_cast<double>(p.values[0]), static_cast<double>(p.values[1]));
            break;
        default:
            std::snprintf(out, size, "[%.2f,%.2f,%.2f]", static_cast<double>(p.values[0]),
                          static_cast<double>(p.values[1]), static_cast<double>(p.values[2]));
            break;
    }
}

// The object must not be null; callers test it first.
Vector3 GlobalTranslation(const Object* o) {
    Vector3 p;
    o->GetTransform().ComputeGlobalTranslation(p);
    return p;
}

// The up vector of a look-at along direction d: +Y, or +-Z when d is (nearly) +-Y.
Vector3 UpFor(const Vector3& d) {
    // Expects d at unit length. (0, 1, 0) is caught here and gives +Z, but (0, 5, 0) passes both
    // tests and would get +Y, parallel to d, which leaves a look-at without a usable side axis.
    if (std::fabs(d.x) <= 0.01f && std::fabs(d.z) <= 0.01f) {
        if (std::fabs(d.y - 1.0f) <= 0.01f) return Vector3(0, 0, 1);
        if (std::fabs(d.y + 1.0f) <= 0.01f) return Vector3(0, 0, -1);
    }
    return Vector3(0, 1, 0);
}

// Scales the first three elements of a row, so for rows 0 to 2 an axis is stretched while the
// translation in row 3 stays put. Row 2 with s = 4 multiplies m[8], m[9] and m[10]. A factor
// within a millionth of 1 is skipped.
void ScaleRow(Matrix44& m, int row, float s) {
    if (std::fabs(s - 1.0f) <= 1e-6f) return;
    for (int j = 0; j < 3; ++j) m.m[4 * row + j] *= s;
}

// The 2-D drawing overwrites the view and projection matrices: keep the camera's around it.
struct Saved2D {
    Matrix44 view, projection;
};
// The matrices are read before Begin2DDrawing can replace them, and also when it fails, so saved
// is filled either way and End2D may follow a false result.
bool Begin2D(GFXDevice* device, Saved2D& saved) {
    device->GetViewMatrix(saved.view);
    device->GetProjectionMatrix(saved.projection);
    return device->Begin2DDrawing();
}
// Restoring comes after End2DDrawing, so the camera's matrices are the last ones set and later 3-D
// helpers use them.
void End2D(GFXDevice* device, const Saved2D& saved) {
    device->End2DDrawing();
    device->SetViewMatrix(saved.view);
    device->SetProjectionMatrix(saved.projection);
}

}  // namespace

// Replaces the previous observer; null stops the events. The user data is handed back unchanged
// with each event.
void RendererEditionManager::SetDrawObserver(DrawObserver observer, void* userData) {
    g_observer = observer;
    g_observerUserData = userData;
}

// Does nothing without an observer. Callers pass 0xFFFFFFFF for a mesh, material or kind that does
// not apply. The event is a local, so an observer must copy what it wants to keep.
void RendererEditionManager::Notify(const char* step, uint32_t mesh, uint32_t material, uint32_t kind,
                                    GFXColor color) const {
    if (!g_observer) return;
    DrawEvent e;
    e.step = step;
    e.mesh = mesh;
    e.material = material;
    e.kind = kind;
    e.color = color;
    g_observer(e, g_observerUserData);
}

// Lifecycle ----------------------------------------------------------------------------------------------

RendererEditionManager::RendererEditionManager() { CreateHelperResources(); }

RendererEditionManager::~RendererEditionManager() {
    m_queueA.RemoveAll(true);
    m_queueB.RemoveAll(true);
    m_texts.RemoveAll(true);
    ReleaseHelperResources();
    m_callbacks.RemoveAll(true);
}

// Without a kernel or a resource factory nothing is created. The indices are a contract with the
// drawing code: DrawPrimitive uses mesh 5 for spheres, 8 for circles, 9 for lines, 10 for
// cylinders, 13 for boxes and 14 for box corners, so entries must not be reordered.
void RendererEditionManager::CreateHelperResources() {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    if (!factory) return;
    GFXMeshGenerator& g = GFXMeshGenerator::GetInstance();
    const Vector3 origin(0, 0, 0), unit(1, 1, 1), z(0, 0, 1);
    for (uint32_t i = 0; i < kMeshCount; ++i) {
        // The reference obtained here belongs to this object until ReleaseHelperResources gives it
        // up.
        auto* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(Resource::kMesh));
        m_meshes[i] = mesh;
        if (!mesh) continue;
        // Each call makes one more subset. Meshes 3, 6 and 7 have two, the shaft first and the
        // head second, and DrawMesh picks one by its subset argument.
        auto sub = [mesh]() { return mesh->CreateSubset(); };
        // Most shapes have unit size, so that the scale in the world matrix directly gives the
        // drawn size.
        switch (i) {
            case 0: case 2: case 13: g.CreateBox(sub(), unit, origin); break;
            case 1: g.CreateBuiltinModel(mesh); break;
            case 3:
                g.CreateCylinder(sub(), 0.05f, 0.7f, z, origin, 8, 2, true, true);
                g.CreateCone(sub(), 0.8f, 0.3f, z, Vector3(0, 0, 0.7f), 6, 1, true);
                break;
            case 4: g.CreateCone(sub(), 0.8f, 0.3f, Vector3(0, -1, 0), origin, 6, 1, true); break;
            case 5: g.CreateSphere(sub(), origin, 1.0f, 20); break;
            case 6:
                g.CreateCylinder(sub(), 0.05f, 0.8f, z, origin, 8, 2, true, true);
                g.CreateBox(sub(), Vector3(1.5f, 1.5f, 0.15f), Vector3(0, 0, 0.8f));
                break;
            case 7:
                g.CreateCylinder(sub(), 0.005f, 0.8f, z, origin, 8, 2, true, true);
                g.CreateSphere(sub(), Vector3(0, 0, 0.8f), 0.1f, 20);
                break;
            case 8: g.CreateCircle(sub(), 1.0f); break;
            case 9: g.CreateLine(sub(), 1.0f); break;
            // Modelled along z with radius and length 1: DrawPrimitive scales rows 0 and 1 by the
            // radius and row 2 by the length.
            case 10: g.CreateCylinder(sub(), 1.0f, 1.0f, z, origin, 8, 2, true, true); break;
            case 11: g.CreateDisc(sub(), 1.0f); break;
            case 12: g.CreateCone(sub(), 1.0f, 1.0f, z, origin, 6, 1, true); break;
            case 14: g.CreateBoxCorners(sub(), unit, origin); break;
            case 15: g.CreateCone(sub(), 1.0f, 1.0f, z, origin, 4, 1, false); break;
            default: break;
        }
    }
    for (uint32_t i = 0; i < kMaterialCount; ++i) {
        auto* m = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(Resource::kMaterial));
        m_materials[i] = m;
        // The primitive material is left as created, because DrawPrimitive sets its colours before
        // every use.
        if (!m || i == kPrimitiveMaterial) continue;
        // Even entries are lit and odd ones glow, two per colour. Entries 6 and 7 both take
        // kPairColors[3], 0x808000FF: 6 holds it in Diffuse and needs a light, 7 holds it in
        // Emissive over a black Diffuse and shows it without one. Entries from 18 on are black.
        const GFXColor colour = i < 18 ? GFXColor(kPairColors[i / 2]) : kBlack;
        const bool glows = i < 18 && (i & 1);
        m->Emissive = glows ? colour : kBlack;
        m->Diffuse = glows || i == 18 ? kBlack : colour;
        m->Specular = kBlack;
    }
}

// Pointers are cleared after the release, so a second call does not release them twice. Each
// non-null entry of m_resources also gives up one reference.
void RendererEditionManager::ReleaseHelperResources() {
    for (GFXMesh*& mesh : m_meshes)
        if (mesh) mesh->Release(), mesh = nullptr;
    for (GFXMaterial*& material : m_materials)
        if (material) material->Release(), material = nullptr;
    for (uint32_t i = 0; i < m_resources.GetCount(); ++i)
        if (m_resources[i]) m_resources[i]->Release();
    m_resources.RemoveAll(true);
}

// Depends on m_scene, which Draw sets; it is null when there is no scene or the scene has no
// edition manager.
SceneEditionManager* RendererEditionManager::Edition() const {
    return m_scene ? m_scene->GetEditionManager() : nullptr;
}

// Null while no renderer is attached, which the drawing methods treat as nothing to draw.
GFXDevice* RendererEditionManager::Device() const { return m_renderer ? m_renderer->GetDevice() : nullptr; }

// Queues -------------------------------------------------------------------------------------------------

bool RendererEditionManager::AddPrimitive(const Primitive& p, bool queueB) {
    // Queue A is drawn completely before queue B. The result is false when the queue could not
    // take the entry.
    Array<Primitive, 0>& queue = queueB ? m_queueB : m_queueA;
    return queue.Add(p) != Array<Primitive, 0>::kInvalidIndex;
}

// The characters go to the end of one shared buffer and the primitive keeps an offset, because a
// pointer would break when the buffer grows. Terminators are stored too: "ab" then "cde" get
// offsets 0 and 3 and fill 7 characters. Null text counts as empty.
bool RendererEditionManager::AddText(const char* text, const Vector2& position, float halfHeight, GFXColor color) {
    if (!text) text = "";
    const size_t length = std::strlen(text);
    const uint32_t offset = m_texts.GetCount();
    if (m_texts.AddEmpty(static_cast<uint32_t>(length + 1), false) == Array<char, 0>::kInvalidIndex) return false;
    std::memcpy(&m_texts[offset], text, length + 1);
    Primitive p;
    p.kind = kPrimitiveText;
    p.color = color;
    p.position = position;
    p.halfHeight = halfHeight;
    p.textOffset = offset;
    if (m_queueB.Add(p) != Array<Primitive, 0>::kInvalidIndex) return true;
    // The primitive was not queued, so its characters are taken back. They are the last ones in
    // the buffer, so the offsets of earlier texts stay valid.
    m_texts.RemoveAt(offset, static_cast<uint32_t>(length + 1));
    return false;
}

// Returns an empty string for other kinds or an offset past the buffer. The pointer lasts only
// until the text buffer next changes, so it should be used at once.
const char* RendererEditionManager::GetPrimitiveText(const Primitive& p) const {
    if (p.kind != kPrimitiveText || p.textOffset >= m_texts.GetCount()) return "";
    return &m_texts[p.textOffset];
}

bool RendererEditionManager::AddLine(const Vector3& a, const Vector3& b, GFXColor color) {
    Primitive p;
    p.kind = kPrimitiveLine;
    p.color = color;
    p.start = a;
    p.end = b;
    return AddPrimitive(p);
}

bool RendererEditionManager::AddSphere(const Vector3& centre, float radius, GFXColor color) {
    Primitive p;
    p.kind = kPrimitiveSphere;
    p.color = color;
    p.start = centre;
    p.radius = radius;
    return AddPrimitive(p);
}

// Draw ---------------------------------------------------------------------------------------------------

bool RendererEditionManager::Draw(Scene* scene, Object* camera) {
    // Must be set before Edition is called, which looks the edition manager up through m_scene.
    m_scene = scene;
    m_camera = camera;
    SceneEditionManager* e = Edition();
    GFXDevice* device = Device();
    // Leaving here keeps the queued primitives and texts, which then wait for a later Draw that
    // gets past this test.
    if (!e || !device) return true;
    e->UpdateGizmoSize();

    // Resets the colour, depth, override, bone and fog state that earlier passes may have left, so
    // the helpers do not inherit it.
    device->SetColorWriteEnable(true);
    device->SetDepthTestAndWriteEnable(true, true);
    device->Overrides[GFXDevice::kOverrideOpacity] = {0.0f, 0.0f};
    device->Overrides[GFXDevice::kOverrideAlphaReference] = {0.0f, 0.0f};
    device->BoneMatrices.RemoveAll(false);
    device->FogInput = 0;

    DrawColliderHelpers(camera, scene);
    DrawReflectorHelpers(camera, scene);
    DrawNavigationHelpers(scene);
    AddTerrainSelectionHelpers(scene);
    DrawCameraHelpers(scene);
    DrawPlainObjectHelpers(scene);
    DrawLightHelpers(scene);
    DrawSensorHelpers(scene);
    DrawGroupHelpers(scene);
    DrawOccluderHelpers(scene);
    DrawSfxHelpers(scene);

    const uint32_t flags = e->GetDisplayFlags();
    const Object* last = e->GetLastSelected(kAnyObject, false);
    for (Object* s = e->GetFirstSelected(kAnyObject, false); s; s = e->GetNextSelected(kAnyObject, false, s)) {
        if (s->IsKindOf(Object::kTypeShape) && m_renderer) {
            // Greying wins over everything, then the last selected object gets its own colour and
            // the others white. With A, B and C selected in that order, C is drawn in 0x218851FF
            // and A and B in white.
            const GFXColor colour = e->GetViewState().selectionGreyed ? GFXColor(0x444444FFu)
                                    : s == last                       ? GFXColor(0x218851FFu)
                                                                      : GFXColor(0xFFFFFFFFu);
            Notify("selected shape", 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, colour);
            // Depth writes are off, so this flat copy of the shape does not hide helpers drawn
            // after it.
            m_renderer->DrawObjectWithColor(camera, s, colour, true, false, false, false, false, 3.0f, nullptr);
        }
        if (flags & kHelperBoundingVolumes) {
            DrawBoundingSphere(s);
            AddBoundingBoxLines(s);
        }
        if (flags & (kHelperSkeletonBones | kHelperSkeletonJoints)) DrawSkeletonHelper(s);
        AddDynamicsHelpers(s);
    }

    // Callbacks run before the queues are flushed, so primitives they add show in this frame. The
    // count is read again on each turn, so a callback appended during the loop is called too.
    for (uint32_t i = 0; i < m_callbacks.GetCount(); ++i)
        if (m_callbacks[i].function) m_callbacks[i].function(this, m_callbacks[i].userValue);

    if (flags & kHelperSectors) DrawSectorHelpers(scene);
    if (flags & kHelperTagLabels) AddTagLabels(scene);

    // Mode 13 shows a gizmo for the selected terrain items and modes 0 to 9 one for the selected
    // object; in the remaining modes there is none.
    const uint32_t mode = e->GetEditionWord();
    if (mode == 13) {
        if (scene->GetTerrain() && e->GetSelectedTerrainItemCount() != 0) {
            // The picture is kept while the other buffers are cleared, so the scene already drawn
            // cannot hide the gizmo.
            device->Clear(false, true, true);
            e->UpdateGizmoSize();
            // Terrain items can only be moved, along unrotated axes and with all three enabled.
            if (e->GetGizmoMode() == 1)
                DrawMoveGizmo(e->GetLastSelectedTerrainItemPosition(), Quaternion(), e->GetGizmoSize(),
                              e->GetGizmoAxis(), true, true, true);
        }
    } else if (mode <= 9) {
        Object* target = e->GetLastSelected(kAnyObject, false);
        // The active camera gets no gizmo, since it would sit at the eye itself.
        if (target && target != scene->GetActiveCamera()) {
            device->Clear(false, true, true);
            e->UpdateGizmoSize();
            const Vector3 position = GlobalTranslation(target);
            Quaternion rotation;
            target->GetTransform().ComputeGlobalRotation(rotation);
            const float size = e->GetGizmoSize();
            const uint8_t axis = e->GetGizmoAxis();
            const bool x = e->CanTransformAxis(1), y = e->CanTransformAxis(2), z = e->CanTransformAxis(3);
            switch (e->GetGizmoMode()) {
                case 1: {
                    // Only moving can switch between the object's axes and the world's; rotating
                    // and scaling below take the object's rotation in either setting.
                    const Quaternion moveRotation = e->GetViewState().gizmoLocal ? rotation : Quaternion();
                    if (e->GetGizmoSecondMode() == 1)
                        DrawPlanarMoveGizmo(position, moveRotation, size, axis, x, y, z);
                    else
                        DrawMoveGizmo(position, moveRotation, size, axis, x, y, z);
                    break;
                }
                case 2: DrawRotateGizmo(position, rotation, size, axis, x, y, z); break;
                case 3: DrawScaleGizmo(position, rotation, size, axis, x, y, z); break;
                default: break;
            }
        }
    }

    // These steps have to stay ahead of the flush for anything they queue to appear in this frame.
    AddMeasureHelpers(scene);
    AddTerrainToolHelpers(scene);

    for (uint32_t i = 0; i < m_queueA.GetCount(); ++i) {
        Notify("queue A", 0xFFFFFFFFu, kPrimitiveMaterial, m_queueA[i].kind, m_queueA[i].color);
        DrawPrimitive(m_queueA[i]);
    }
    for (uint32_t i = 0; i < m_queueB.GetCount(); ++i) {
        Notify("queue B", 0xFFFFFFFFu, kPrimitiveMaterial, m_queueB[i].kind, m_queueB[i].color);
        DrawPrimitive(m_queueB[i]);
    }
    // All three are emptied together, because text primitives in the queues hold offsets into
    // m_texts.
    m_queueA.RemoveAll(false);
    m_queueB.RemoveAll(false);
    m_texts.RemoveAll(false);

    // Drawn after the queues, so these overlays lie on top of the primitives.
    DrawSelectionRectangle(scene);
    DrawInfoText(scene);
    DrawAxisTripod(scene);
    return true;
}

// Replaces the device's lights with one white directional light that follows the active camera,
// shining forward, left and down from it. For an unrotated camera the sum is (-0.5, -0.5, -1),
// normalised to about (-0.41, -0.41, -0.82). Near-zero lengths give a zero vector instead of a
// division by zero.
void RendererEditionManager::SetupHelperLight() {
    GFXDevice* device = Device();
    if (!m_scene || !device) return;
    device->ClearLights();
    Vector3 x, y, z;
    if (const Object* camera = m_scene->GetActiveCamera()) {
        const Transform& t = camera->GetTransform();
        t.ComputeGlobalXAxis(x);
        t.ComputeGlobalYAxis(y);
        t.ComputeGlobalZAxis(z);
    }
    const float zz = z.x * z.x + z.y * z.y + z.z * z.z;
    z = zz <= 1e-10f ? Vector3(0, 0, 0) : z * (1.0f / std::sqrt(zz));
    Vector3 d = z * -1.0f - x * 0.5f - y * 0.5f;
    const float dd = d.x * d.x + d.y * d.y + d.z * d.z;
    d = dd <= 1e-10f ? Vector3(0, 0, 0) : d * (1.0f / std::sqrt(dd));
    m_helperLight.Type = GFXDevice::Light::kTypeDirectional;
    m_helperLight.Vector = d;
    m_helperLight.Color = 0xFFFFFFFFu;
    // The device keeps a pointer to the light, so it has to be a member and not a local.
    device->AddLight(&m_helperLight);
    device->AmbientColor = kBlack;
}

// Draws one subset of a helper mesh with the lights and depth state the caller has set. An unknown
// mesh or subset draws nothing and sends no event.
void RendererEditionManager::DrawMesh(uint32_t mesh, uint32_t subset, uint32_t material, const Matrix44& world) {
    GFXDevice* device = Device();
    GFXMeshSubset* s = mesh < kMeshCount && m_meshes[mesh] ? m_meshes[mesh]->GetSubset(subset) : nullptr;
    if (!device || !s) return;
    Notify("mesh", mesh, material);
    // An index past the table leaves the device's current material in place, so a caller can set
    // its own beforehand.
    if (material < kMaterialCount) device->SetMaterial(m_materials[material]);
    device->SetWorldMatrix(world);
    device->SetPrimitiveType(s->PrimitiveType);
    device->SetVertexBuffer(s->VertexBuffer);
    device->SetIndexBuffer(s->IndexBuffer);
    // Clears any colour buffer left by an earlier draw, which would not belong to this mesh.
    device->SetVertexColorBuffer(nullptr);
    device->DrawPrimitives(false, false, 0xF, 1.0f, 0.0f, 1.0f);
}

// Primitives ---------------------------------------------------------------------------------------------

void RendererEditionManager::DrawPrimitive(const Primitive& p) {
    // All primitives share one material that is recoloured for each draw, so they have to be drawn
    // one at a time, immediately.
    GFXDevice* device = Device();
    GFXMaterial* material = m_materials[kPrimitiveMaterial];
    if (!device || !material) return;
    device->BoneMatrices.RemoveAll(false);
    device->ClearLights();
    device->SetMaterial(material);
    device->SetColorWriteEnable(true);
    // Primitives are hidden by nearer geometry but do not hide one another; lines also drop the
    // test below and show through everything.
    device->SetDepthTestAndWriteEnable(true, false);
    // There are no lights here, so the colour has to come from Emissive. Its alpha becomes the
    // opacity: 0xFF000080 draws red at 128 of 255.
    material->Emissive = p.color;
    material->Ambient = material->Diffuse = material->Specular = kBlack;
    material->Opacity = p.color.GetA8();

    Matrix44 world;
    // kMeshCount means no mesh to draw. The 2-D and text kinds leave it so and skip the mesh draw
    // at the end.
    uint32_t mesh = kMeshCount;
    switch (p.kind) {
        case kPrimitiveLine: {
            device->SetDepthTestAndWriteEnable(false, false);
            // An object takes precedence over the stored point and its position is read now, so
            // the line follows it. The object must still exist when the queue is drawn.
            const Vector3 a = p.startObject ? GlobalTranslation(p.startObject) : p.start;
            const Vector3 b = p.endObject ? GlobalTranslation(p.endObject) : p.end;
            // Coinciding ends leave the mesh unset, so nothing is drawn.
            if (a.x == b.x && a.y == b.y && a.z == b.z) break;
            // Scaling each axis by its part of b - a and moving by a carries (1, 1, 1) onto b:
            // with a = (1, 2, 3) and b = (4, 2, 5) the diagonal is (3, 0, 2) and the far end lands
            // on (4, 2, 5).
            world.m[0] = b.x - a.x;
            world.m[5] = b.y - a.y;
            world.m[10] = b.z - a.z;
            world.m[12] = a.x, world.m[13] = a.y, world.m[14] = a.z;
            mesh = 9;
            break;
        }
        case kPrimitiveCircle: {
            const Vector3 c = p.startObject ? GlobalTranslation(p.startObject) : p.start;
            // The normal is passed to UpFor as it is, so whoever queues a circle should give it
            // unit length.
            world.SetLookAt(c, c + p.normal, UpFor(p.normal));
            for (int row = 0; row < 3; ++row) ScaleRow(world, row, p.radius);
            mesh = 8;
            break;
        }
        case kPrimitiveSphere: {
            const Vector3 c = p.startObject ? GlobalTranslation(p.startObject) : p.start;
            world.Set(c, Quaternion(), p.radius);
            mesh = 5;
            break;
        }
        case kPrimitiveCylinder: {
            const Vector3 a = p.startObject ? GlobalTranslation(p.startObject) : p.start;
            const Vector3 b = p.endObject ? GlobalTranslation(p.endObject) : p.end;
            Vector3 d = b - a;
            const float length = d.Length();
            // The normalised direction serves only to choose the up vector, while the length is
            // kept for the scale. From (0, 0, 0) to (0, 4, 0) with radius 0.5, up is +Z and the
            // rows are scaled by 0.5, 0.5 and 4.
            if (length > 0.0f) d = d * (1.0f / length);
            world.SetLookAt(a, b, UpFor(d));
            ScaleRow(world, 0, p.radius);
            ScaleRow(world, 1, p.radius);
            ScaleRow(world, 2, length);
            mesh = 10;
            break;
        }
        case kPrimitiveBox:
        case kPrimitiveBoxCorners:
            // Start and end are opposite corners. (1, 0, 0) and (3, 2, 4) give the centre (2, 1,
            // 2) and the scale (2, 2, 4).
            world.Set((p.start + p.end) * 0.5f, Quaternion(), p.end - p.start);
            mesh = p.kind == kPrimitiveBox ? 13 : 14;
            break;
        case kPrimitiveScreenRectangle: {
            Saved2D saved;
            if (Begin2D(device, saved)) {
                GFXDevice::Shape2D shape;
                shape.Corner0 = p.screenStart;
                shape.Corner1 = p.screenEnd;
                shape.Color = shape.Color2 = p.color;
                device->DrawRectangle(shape);
            }
            // Called even when Begin2D failed, so the camera's matrices are put back in both
            // cases.
            End2D(device, saved);
            break;
        }
        case kPrimitiveText:
            DrawPrimitiveText(p, GetPrimitiveText(p));
            break;
        case kPrimitiveNumber:
        case kPrimitiveInteger:
        case kPrimitiveInteger2:
        case kPrimitivePair:
        case kPrimitiveVector: {
            char text[64];
            FormatNumber(p, text, sizeof(text));
            DrawPrimitiveText(p, text);
            break;
        }
        default:
            break;
    }
    if (mesh < kMeshCount) {
        GFXMeshSubset* s = m_meshes[mesh] ? m_meshes[mesh]->GetSubset(0) : nullptr;
        if (s) {
            device->SetMaterial(material);
            device->SetWorldMatrix(world);
            device->SetPrimitiveType(s->PrimitiveType);
            device->SetVertexBuffer(s->VertexBuffer);
            device->SetIndexBuffer(s->IndexBuffer);
            device->SetVertexColorBuffer(nullptr);
            device->DrawPrimitives(false, false, 0xF, 1.0f, 0.0f, 1.0f);
        }
    }
    // Puts the shared material back to opaque after a translucent primitive.
    material->Opacity = 255;
}

void RendererEditionManager::DrawPrimitiveText(const Primitive& p, const char* text) {
    GFXDevice* device = Device();
    Saved2D saved;
    if (Begin2D(device, saved)) {
        GFXDevice::Text2D t;
        // The box is centred on the position, 2 wide and twice halfHeight high: position (0.2,
        // 0.5) with halfHeight 0.05 spans (-0.8, 0.45) to (1.2, 0.55).
        t.Corner0 = Vector2(p.position.x - 1.0f, p.position.y - p.halfHeight);
        t.Corner1 = Vector2(p.position.x + 1.0f, p.position.y + p.halfHeight);
        t.Text = text;
        t.Color = t.Color2 = p.color;
        t.Height = 1.0f;
        t.LetterSpacing = 0.0f;
        t.LineSpacing = 0.05f;
        device->DrawText(t);
    }
    End2D(device, saved);
}

// Screen overlays ----------------------------------------------------------------------------------------

void RendererEditionManager::DrawSelectionRectangle(Scene* scene) {
    SceneEditionManager* e = scene ? scene->GetEditionManager() : nullptr;
    GFXDevice* device = Device();
    if (!e || !device || e->GetViewState().rectangleShown != 1) return;
    Saved2D saved;
    Begin2D(device, saved);
    GFXDevice::Shape2D shape;
    shape.Corner0 = e->GetViewState().rectangleStart;
    shape.Corner1 = e->GetViewState().rectangleEnd;
    // The translucent fill goes first and the nearly opaque light frame second, on the same
    // corners, so the fill does not tint the frame.
    shape.Color = shape.Color2 = 0x22222244u;
    device->DrawRectangle(shape);
    shape.Filled = false;
    shape.Color = shape.Color2 = 0xCCCCCCFFu;
    device->DrawRectangle(shape);
    End2D(device, saved);
}

void RendererEditionManager::DrawInfoText(Scene* scene) {
    SceneEditionManager* e = scene ? scene->GetEditionManager() : nullptr;
    GFXDevice* device = Device();
    if (!e || !device || e->GetViewState().infoText.IsEmpty()) return;
    Saved2D saved;
    Begin2D(device, saved);
    GFXDevice::Shape2D box;
    box.Corner0 = Vector2(-0.75f, -0.8f);
    box.Corner1 = Vector2(0.75f, -0.6f);
    box.CornerRadius = 0.05f;
    box.Color = box.Color2 = 0x00000080u;
    device->DrawRoundRectangle(box);
    box.Filled = false;
    box.Color = box.Color2 = 0xCCCCCCFFu;
    device->DrawRoundRectangle(box);
    GFXDevice::Text2D t;
    // The text box shares the panel's height but is 0.15 narrower on each side, which keeps the
    // text off the rounded border.
    t.Corner0 = Vector2(-0.6f, -0.8f);
    t.Corner1 = Vector2(0.6f, -0.6f);
    t.Text = e->GetViewState().infoText.GetBuffer();
    t.Color = t.Color2 = 0xFFFFFFFFu;
    t.Height = 0.45f;
    t.LetterSpacing = 0.05f;
    t.LineSpacing = 0.05f;
    device->DrawText(t);
    End2D(device, saved);
}

void RendererEditionManager::DrawAxisTripod(Scene* scene) {
    SceneEditionManager* e = scene ? scene->GetEditionManager() : nullptr;
    GFXDevice* device = Device();
    Object* camera = scene ? scene->GetActiveCamera() : nullptr;
    if (!e || !device || !camera || !(e->GetDisplayFlags() & kHelperAxisTripod)) return;
    auto* attributes = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    if (!attributes) return;
    Vector3 z;
    camera->GetTransform().ComputeGlobalZAxis(z);
    z.Normalize();
    // The camera looks along -z, so this point lies 35 units ahead of it. The fixed distance keeps
    // the tripod the same size on screen wherever the camera goes.
    const Vector3 p = GlobalTranslation(camera) - z * 35.0f;
    // Entry 0 is the origin, 1 to 3 are the axis ends and 4 to 6 the letter positions, half a unit
    // beyond the ends. The offsets follow the world axes, so the tripod turns as the camera does.
    const Vector3 points[7] = {p, p + Vector3(1, 0, 0), p + Vector3(0, 1, 0), p + Vector3(0, 0, 1),
                               p + Vector3(1.5f, 0, 0), p + Vector3(0, 1.5f, 0), p + Vector3(0, 0, 1.5f)};
    Vector2 screen[7];
    for (int i = 0; i < 7; ++i) {
        const Vector3 s = attributes->viewProjectionMatrix.TransformPoint(points[i]);
        // The origin projects to the middle of the view, and the shift moves the whole tripod
        // towards a corner, with its origin near (-0.9, -0.9).
        screen[i] = Vector2(s.x - 0.9f, s.y - 0.9f);
    }
    Saved2D saved;
    if (!Begin2D(device, saved)) {
        End2D(device, saved);
        return;
    }
    static constexpr uint32_t kAxisColors[3] = {0xFF0000FFu, 0x00FF00FFu, 0x0000FFFFu};
    static constexpr const char* kLetters[3] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) device->DrawLine(screen[0], screen[1 + i], 0.0f, kAxisColors[i], kAxisColors[i], 0);
    for (int i = 0; i < 3; ++i) {
        GFXDevice::Text2D t;
        // Each letter is centred in a square of side 0.05 around its projected point.
        t.Corner0 = Vector2(screen[4 + i].x - 0.025f, screen[4 + i].y - 0.025f);
        t.Corner1 = Vector2(screen[4 + i].x + 0.025f, screen[4 + i].y + 0.025f);
        t.Text = kLetters[i];
        t.Color = t.Color2 = kAxisColors[i];
        t.Height = 1.0f;
        t.LineSpacing = 0.05f;
        device->DrawText(t);
    }
    End2D(device, saved);
}

}  // namespace EngineCore
