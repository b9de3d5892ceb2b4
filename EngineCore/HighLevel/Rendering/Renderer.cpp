/*
 * Draws a frame for a scene: Draw() runs the offscreen passes, then the main view, HUD and
 * overlays. RenderScene() is the core, shared by the main view and the render-map cameras: it sets
 * up a camera, collects visible objects into lists, sorts their subsets into opaque and
 * transparent items, and draws those with sky, terrain, ocean, curves and effects. The passes
 * share member state (m_scene, m_frustum, m_cameraPosition, the item lists) and the device's
 * current matrices and switches, so their order matters. Small subsets with the same material can
 * be merged on the CPU into one batch.
 */
#include "EngineCore/HighLevel/Rendering/Renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/RendererEditionManager.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDeviceColors.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkinningData.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

// The observer is global, not a member, so one observer serves whatever Renderer instance draws.
Renderer::DrawObserver g_drawObserver = nullptr;
// Handed back unchanged on each call; whoever registers the observer must keep what this points to
// alive while the observer is set.
void* g_drawObserverUserData = nullptr;

constexpr int kCategoryRendering = 2;
// Matched against the device's Kind to choose the sort that groups opaque items by material.
constexpr uint32_t kDriverGLES = 2;
constexpr uint32_t kObjectFlagDistanceFade = 0x8;
// An object with this flag is neither offered as a query candidate nor dropped because of an
// occlusion result.
constexpr uint32_t kObjectFlagNoOcclusion = 0x800;
// An instance with this flag lays down depth early so that the occlusion queries of other objects
// have something to be hidden by.
constexpr uint32_t kInstanceOccluder = 0x1;
constexpr uint32_t kInstanceFacingBillboard = 0x2;
constexpr uint32_t kInstanceAxisBillboard = 0x10;
constexpr uint32_t kLightCastsShadows = 0x2;
// The steps an object collected or an item built counts in the work of a scene pass (LongWork), and an item
// drawn: a look every 64 objects, and every 16 draws, as the HUD's drawing looks every 16 components.
constexpr int32_t kStepsPerObjectCollected = LongWork::kStepsBetweenLooks / 64;
// Drawing an item counts four times the steps of collecting one, so a draw loop looks at the run's
// limits after fewer items.
constexpr int32_t kStepsPerItemDrawn = LongWork::kStepsBetweenLooks / 16;
// The smallest share of the view that a shadow caster must cover.
constexpr float kSceneMinCasterSize = 0.05f;
constexpr uint32_t kLightTypePoint = 1;

template <typename T> void Drop(T*& slot) { ReplaceReference(slot, nullptr); }

// The fade of the nearest of the object and its ancestors that fades with distance, else 1.
float FadeOf(const Object* object) {
    const Object* fader = object->GetDistanceFader();
    return fader ? fader->GetFadeFactor() : 1.0f;
}

// Objects of a model that its factory never registered are not drawn.
bool HasRegisteredModel(const Object* o) {
    // An object without a model passes; the test concerns just those that came from one.
    const ObjectModel* model = o->GetModel();
    return !model || model->IsLoaded();
}

// The tests that shapes and sfx objects pass before the frustum test, in this order: an entry of the
// table's type whose model (if any) is registered, visible, not left out of the reflection or refraction
// pass running, in a sector that can see the camera's, and not faded out.
struct CollectionTests {
    bool reflectionPass;
    bool refractionPass;
    // Null when the scene has no sector manager, and then the sector test is skipped.
    const SceneSectorManager* sectors;
    // Holds -1 when there are no sectors; it is read only together with a non-null sectors.
    int32_t cameraSector;

    // The null and type checks come first because the later tests dereference the object. The
    // flags of the pass are fixed when the struct is built, so one instance serves a whole
    // collection.
    bool Pass(const Object* o, uint32_t type) const {
        if (!o || !(o->GetTypeMask() & type) || !HasRegisteredModel(o) || !o->IsVisible()) return false;
        if (reflectionPass && !o->IsReflectable()) return false;
        if (refractionPass && !o->IsRefractable()) return false;
        if (sectors && !sectors->IsSectorVisibleFrom(o->GetSectorIndex(), cameraSector)) return false;
        // Written as "at least" so that a NaN fade fails too. A fade of 0 is rejected, while 0.01
        // still passes and makes the object transparent later.
        return FadeOf(o) >= 1e-6f;
    }
};

// Gives null for a null object, for one without shape attributes and for a shape without a mesh
// instance, so callers need a single check.
GFXMeshInstance* MeshInstanceOf(const Object* o) {
    auto* shape = o ? static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape)) : nullptr;
    return shape ? shape->GetMeshInstance() : nullptr;
}

// Whether the point lies outside the object's global box on at least one axis.
bool IsOutside(const Vector3& p, const Object* o) {
    const BoundingBox& b = o->GetBoundingBox();
    // The comparisons are strict: a point lying exactly on a face counts as inside.
    return p.x < b.min.x || p.x > b.max.x || p.y < b.min.y || p.y > b.max.y || p.z < b.min.z || p.z > b.max.z;
}

Vector3 GlobalPosition(const Object* o) {
    Vector3 p;
    o->GetTransform().ComputeGlobalTranslation(p);
    return p;
}

// -1, 0 or 1 for keys where a smaller value comes first; NaN counts as equal to anything.
int Ascending(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return 0;
    return a < b ? -1 : a > b ? 1 : 0;
}
// Compares instead of subtracting, since the difference of unsigned keys would wrap: for 1 and 2
// it gives -1, where 1u - 2u is a huge positive number.
template <typename T> int AscendingKey(T a, T b) { return a < b ? -1 : a > b ? 1 : 0; }
// Orders by address. That is a steady tie-break within a sort, but it says nothing about the order
// between two runs of the program. The casts to integers give unrelated pointers a usable order.
int AscendingPointer(const void* a, const void* b) {
    return AscendingKey(reinterpret_cast<uintptr_t>(a), reinterpret_cast<uintptr_t>(b));
}

// qsort hands over untyped pointers, so the lists passed to it must hold RenderItem elements.
const Renderer::RenderItem& Item(const void* p) { return *static_cast<const Renderer::RenderItem*>(p); }

// A missing texture counts as one without alpha, so it does not push a subset into the transparent
// list.
bool TextureHasAlpha(const GFXTexture* t) { return t && GFXDeviceColors::FormatHasAlpha(t->PixelFormat); }

// Reads one index of 2 bytes, or of 4 for any other IndexSize. There is no bounds check: the
// caller keeps i below IndexCount and makes sure that Data is set. The memcpy avoids assumptions
// about the alignment of Data.
uint32_t ReadIndex(const GFXIndexBuffer& b, uint32_t i) {
    if (b.IndexSize == 2) {
        uint16_t v;
        std::memcpy(&v, b.Data + static_cast<size_t>(i) * 2, 2);
        return v;
    }
    uint32_t v;
    std::memcpy(&v, b.Data + static_cast<size_t>(i) * 4, 4);
    return v;
}

}  // namespace

// Replaces the previous observer and its user data together; a null observer turns the
// notification off.
void Renderer::SetDrawObserver(DrawObserver observer, void* userData) {
    g_drawObserver = observer;
    g_drawObserverUserData = userData;
}

// Construction -------------------------------------------------------------------------------------------

Renderer::Renderer() {
    // Without a kernel the renderer is still built, but with a null device: Draw(),
    // DrawFullScreenMovie() and SetupCamera() test for that and return before they draw.
    Kernel* kernel = Kernel::GetInstance();
    m_device = kernel ? kernel->GetGraphicDevice() : nullptr;
    // Gives the frustum planes defined values until the first successful SetupCamera() replaces
    // them with the camera's.
    for (Plane& p : m_frustum.planes) p = Plane(0.0f, 1.0f, 0.0f, 0.0f);
    for (LightRecord& l : m_lights) {
        l.Type = 0;
        l.Color = 0u;
    }
    CreateHelperResources();
    // The edition manager exists only in kernel mode 0, the same mode that RenderScene() checks
    // before it draws edition helpers. In other modes the pointer must be expected to be null.
    if (kernel && kernel->GetMode() == 0) {
        Memory::Alloc(m_editionManager, true, __FILE__, __LINE__, MemoryTag::None);
        if (m_editionManager) m_editionManager->SetRenderer(this);
    }
    m_hudManager.SetRenderer(this);
    m_shadowManager.Init(this);
    m_occlusionManager.SetRenderer(this);
    m_reflectionManager.SetRenderer(this);
}

// The item lists hold plain pointers to scene objects, meshes and materials, so emptying them
// releases none of those. The references that the renderer does own are given up in
// ReleaseHelperResources().
Renderer::~Renderer() {
    ReleaseHelperResources();
    Memory::Free(m_editionManager, true);
    m_visibleShapes.RemoveAll(true);
    m_visibleLights.RemoveAll(true);
    m_lightFades.RemoveAll(true);
    m_opaqueItems.RemoveAll(true);
    m_transparentItems.RemoveAll(true);
    m_visibleSfx.RemoveAll(true);
    m_particleItems.RemoveAll(true);
    m_trailItems.RemoveAll(true);
    m_curveItems.RemoveAll(true);
}

// Creates just what is still missing, so another call fills gaps without replacing live resources.
// It returns false only when there is no resource factory. A resource that could not be made stays
// null and the result is still true, so users of the helpers test the pointers.
bool Renderer::CreateHelperResources() {
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel ? kernel->GetResourceFactory() : nullptr;
    if (!factory) return false;
    // Pointers to the member slots, so that one loop can both test and fill them.
    GFXMaterial** materials[] = {&m_defaultMaterial, &m_outlineMaterial, &m_colorMaterial,
                                 &m_spareMaterial0,  &m_skyBoxMaterial,  &m_spareMaterial1, &m_terrainMaterial,
                                 &m_oceanMaterial};
    for (GFXMaterial** m : materials)
        if (!*m) *m = static_cast<GFXMaterial*>(factory->CreateResource(Resource::kMaterial));
    // Colours are packed as red, green, blue, alpha from the highest byte down. 0xFF00FFFF is
    // therefore red 255, green 0, blue 255, alpha 255: an opaque magenta that marks subsets drawn
    // without a material of their own.
    if (m_defaultMaterial) m_defaultMaterial->Emissive = 0xFF00FFFFu;
    // Opaque black, the colour of the rim that DrawItem() adds for materials with the overlay pass
    // flag.
    if (m_outlineMaterial) m_outlineMaterial->Diffuse = 0x000000FFu;
    if (m_skyBoxMaterial) {
        GFXMaterial& m = *m_skyBoxMaterial;
        // A starting value: DrawSkyBox() overwrites the emissive colour with the scene's sky
        // colour before drawing. With the other colours black, the sky does not depend on lights.
        m.Emissive = 0x7F7F7FFFu;
        m.Ambient = m.Diffuse = m.Specular = 0x000000FFu;
        m.AddressingMode = 1;
        m.FilteringMode = 4;
        m.EffectMapBlendMode = 1;
        // The sky must not write depth, or it would hide what is drawn after it, and it must not
        // fade into fog. It is two-sided because the camera looks at the box from inside.
        m.Flags = (m.Flags & ~(GFXMaterial::kFlagDepthWrite | GFXMaterial::kFlagFog)) | GFXMaterial::kFlagTwoSided;
    }
    if (!m_skyBoxMesh) {
        m_skyBoxMesh = static_cast<GFXMesh*>(factory->CreateResource(Resource::kMesh));
        // One subset for each face lets DrawSkyBox() give each face its own texture and skip faces
        // that have none.
        if (m_skyBoxMesh) GFXMeshGenerator::GetInstance().CreateBoxWithFacePerSubset(m_skyBoxMesh, Vector3(10, 10, 10));
    }
    // A failed creation may still leave a buffer in the slot. It is released and nulled so that a
    // non-null pointer means a usable buffer, which is the test that BatchSubset() makes.
    if (!m_batchIndices && !GFXIndexBuffer::Create(2, 1, kBatchCapacity, m_batchIndices) && m_batchIndices) {
        m_batchIndices->Release();
        m_batchIndices = nullptr;
    }
    if (!m_batchVertices && !GFXVertexBuffer::Create(1, 1, kBatchCapacity, m_batchVertices) && m_batchVertices) {
        m_batchVertices->Release();
        m_batchVertices = nullptr;
    }
    // Both counts start at 0, which is what an empty batch looks like to BatchSubset().
    if (m_batchIndices) m_batchIndices->DrawCount = 0;
    if (m_batchVertices) m_batchVertices->DrawnVertexCount = 0;
    return true;
}

// Leaves the slots null, so CreateHelperResources() can run again afterwards and build everything
// anew.
void Renderer::ReleaseHelperResources() {
    Drop(m_defaultMaterial);
    Drop(m_outlineMaterial);
    Drop(m_colorMaterial);
    Drop(m_spareMaterial0);
    Drop(m_skyBoxMaterial);
    Drop(m_spareMaterial1);
    Drop(m_terrainMaterial);
    Drop(m_oceanMaterial);
    Drop(m_skyBoxMesh);
    Drop(m_batchIndices);
    Drop(m_batchVertices);
    // The current batch pointers are aliases of the two batch buffers and hold no reference of
    // their own. They are just cleared here, since they would otherwise dangle.
    m_currentBatchVertices = nullptr;
    m_currentBatchIndices = nullptr;
}

// Frame --------------------------------------------------------------------------------------------------

bool Renderer::Draw(Scene* scene, bool clear) {
    // Order of a frame: refresh the scene, update the terrain, draw the offscreen images, then the
    // main frame with scene, HUD, letterbox and fade. The result is false only when there is no
    // usable target; a frame skipped by the overlay or by a failed BeginFrame() still returns
    // true.
    ++m_drawCount;
    // Told before the checks below, so the observer also hears of frames that end up drawing
    // nothing. The false marks a scene frame, as opposed to a full-screen movie.
    if (g_drawObserver) g_drawObserver(scene, false, g_drawObserverUserData);
    GFXRenderTarget* target = nullptr;
    // Sizes of zero are refused here because later steps divide by the target's width and height.
    if (!m_device || !m_device->GetRenderTarget(target) || !target || target->GetWidth() == 0 ||
        target->GetHeight() == 0) {
        // Each early exit of this method clears the HUD queue; otherwise entries queued for this
        // frame would still be there for the next one.
        m_hudManager.Clear();
        return false;
    }
    if (scene) scene->RefreshAllObjects();
    // These values steer the collection and the fog of a scene pass, so they start at zero before
    // the first offscreen pass.
    m_reflectionPass = m_refractionPass = m_fogPreset = m_heightFog = 0;
    m_fogHeight = 0.0f;
    // Set before SetupCamera() is called below, because that method and the passes after it read
    // the scene from this member and not from a parameter.
    m_scene = scene;
    // The terrain chooses and streams its nodes for the active camera's lens and frustum of this frame, also
    // under a HUD that covers the screen: the render-map and reflection passes draw these nodes.
    if (Terrain* terrain = scene ? scene->GetTerrain() : nullptr) {
        Object* camera = scene->GetActiveCamera();
        if (camera) SetupCamera(camera, nullptr);
        // Called with a null camera too when the scene has no active one.
        terrain->Update(camera);
    }
    // Mode 0 is no fade and mode 1 is a fade drawn over the image at the end; other values skip
    // the whole frame.
    if (m_overlay.FadeMode != 0 && m_overlay.FadeMode != 1) {
        // Nothing is drawn; what was queued for the frame is dropped with it.
        m_hudManager.Clear();
        return true;
    }
    const GFXColor clearColor = scene ? scene->GetSettings().backgroundColor : m_defaultClearColor;
    m_device->SetClearColor(clearColor);
    // The three offscreen steps come before BeginFrame() because the images they make can be used
    // by the main view, and because a render-map pass opens and closes a frame of its own.
    if (scene) DrawRenderMapCameras(scene, target, clear);
    m_hudManager.RenderOffscreenOutputs();
    m_reflectionManager.Render();
    // Cleared a second time: an offscreen pass can leave its own fog and pass settings, and with
    // m_fogPreset still set SetupFog() would skip the scene's fog. The clear colour is set again
    // for the same reason.
    m_reflectionPass = m_refractionPass = m_fogPreset = m_heightFog = 0;
    m_device->SetClearColor(clearColor);
    if (!m_device->BeginFrame(clear)) {
        m_hudManager.Clear();
        return true;
    }
    // A HUD that covers the screen saves the main scene pass, while the offscreen passes above
    // have already run and remain available to that HUD.
    if (scene && !m_hudManager.IsScreenCoveredByHUD()) {
        if (Object* camera = scene->GetActiveCamera()) {
            RenderScene(camera, nullptr);
        } else {
            Log::Error(kCategoryRendering, "Renderer::Draw ( ) failed : no active camera found");
        }
    }
    // What comes later lies on top: HUD over scene, bars over HUD, and the fade over all of them.
    m_hudManager.Render();
    if (m_overlay.LetterboxMode != 0) DrawLetterbox();
    if (m_overlay.FadeMode == 1) m_device->DrawFullScreenFade(m_overlay.FadeColor, m_overlay.FadeOpacity);
    m_device->EndFrame();
    return true;
}

// Draws two opaque black bars in coordinates that run from -1 to 1 on both axes. A mode other than
// 1 or 2 draws nothing.
bool Renderer::DrawLetterbox() {
    if (!m_device->Begin2DDrawing()) return true;
    GFXDevice::Shape2D bar;
    bar.Color = bar.Color2 = 0x000000FFu;
    if (m_overlay.LetterboxMode == 1) {
        // From 0.8 to 1.0 is 0.2 of a height of 2, so each bar takes a tenth of the screen and 80
        // percent stays visible between them.
        bar.Corner0 = Vector2(-1.0f, 0.8f), bar.Corner1 = Vector2(1.0f, 1.0f);
        m_device->DrawRectangle(bar);
        bar.Corner0 = Vector2(-1.0f, -1.0f), bar.Corner1 = Vector2(1.0f, -0.8f);
        m_device->DrawRectangle(bar);
    } else if (m_overlay.LetterboxMode == 2) {
        // The same proportions on the other axis: a bar at the left and one at the right, each a
        // tenth of the width.
        bar.Corner0 = Vector2(-1.0f, -1.0f), bar.Corner1 = Vector2(-0.8f, 1.0f);
        m_device->DrawRectangle(bar);
        bar.Corner0 = Vector2(0.8f, -1.0f), bar.Corner1 = Vector2(1.0f, 1.0f);
        m_device->DrawRectangle(bar);
    }
    m_device->End2DDrawing();
    return true;
}

void Renderer::DrawFullScreenMovie(MOVMovie* movie) {
    // Counts as a draw like Draw() does, and the observer gets a null scene and true. The method
    // does not open or close a device frame itself.
    ++m_drawCount;
    if (g_drawObserver) g_drawObserver(nullptr, true, g_drawObserverUserData);
    GFXRenderTarget* target = nullptr;
    if (!m_device || !m_device->GetRenderTarget(target) || !target) return;
    float saved[4];
    // The viewport is stored whole and put back at the end, so the movie fills the target whatever
    // part of it the scene uses.
    std::memcpy(saved, target->Viewport, sizeof(saved));
    target->Viewport[0] = target->Viewport[1] = 0.0f;
    target->Viewport[2] = target->Viewport[3] = 1.0f;
    if (m_device->Begin2DDrawing()) {
        m_device->SetColorWriteEnable(true);
        m_device->SetDepthTestAndWriteEnable(false, false);
        GFXDevice::Shape2D black;
        black.Color = black.Color2 = 0x000000FFu;
        // Drawn first over the default area of the shape; the bars around the movie are what stays
        // visible of this rectangle. With no movie or an empty texture the screen is simply black.
        m_device->DrawRectangle(black);
        GFXTexture* texture = movie ? movie->GetTexture() : nullptr;
        if (texture && texture->Width && texture->Height) {
            const float fw = movie->GetVideoWidth(), fh = movie->GetVideoHeight();
            const float tw = target->GetWidth(), th = target->GetHeight();
            // Gives 0 where the divisor is nearly 0. A video height of 0 thus gives aspect 0,
            // which leads to a frame of zero width instead of a division by zero.
            const auto ratio = [](float a, float b) { return std::fabs(b) < 1e-6f ? 0.0f : a / b; };
            const float movieAspect = ratio(fw, fh), targetAspect = ratio(tw, th);
            // The movie keeps its proportions: bars above and below, or left and right.
            GFXDevice::Shape2D frame;
            if (movieAspect > targetAspect) {
                // The movie is wider than the target, so its height shrinks. A movie of aspect 2.0
                // on a target of 1.6 gives 0.8: the picture spans y from -0.8 to 0.8 and the bars
                // take the rest.
                const float half = ratio(targetAspect, movieAspect);
                frame.Corner0.y = -half, frame.Corner1.y = half;
            } else if (movieAspect < targetAspect) {
                // The movie is narrower, so its width shrinks. Aspect 1.2 on a target of 1.6 gives
                // 0.75, and the picture spans x from -0.75 to 0.75. Equal aspects leave the
                // default corners.
                const float half = ratio(movieAspect, targetAspect);
                frame.Corner0.x = -half, frame.Corner1.x = half;
            }
            frame.Texture = texture;
            // The video may fill just a part of its texture. For 1280 by 720 in a texture of 2048
            // by 1024 the scale is 0.625 by about 0.703, which keeps the unused border off the
            // screen.
            frame.UVScale = Vector2(fw / texture->Width, fh / texture->Height);
            m_device->DrawRectangle(frame);
        }
        m_device->End2DDrawing();
    }
    std::memcpy(target->Viewport, saved, sizeof(saved));
}

// Render-map cameras -------------------------------------------------------------------------------------

void Renderer::DrawRenderMapCameras(Scene* scene, GFXRenderTarget* target, bool clear) {
    // Each visible camera with a render map is drawn through the same RenderScene() as the main
    // view; the map on the camera is what makes RenderScene() leave out main-view work such as
    // shadows and post effects.
    const Scene::ObjectSet& cameras = scene->GetFastAccessTable(Scene::kTableCameras);
    for (uint32_t i = 0; i < cameras.GetCount(); ++i) {
        Object* camera = cameras.GetAt(i);
        if (!camera || !(camera->GetTypeMask() & Object::kTypeCamera) || !camera->IsVisible()) continue;
        auto* attributes = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
        RenderMapPass pass;
        pass.map = attributes ? attributes->GetRenderMap() : nullptr;
        pass.target = target;
        // A failed begin has already undone its own work, so skipping is enough. After a
        // successful one EndRenderMapPass() must follow, also when the frame itself could not be
        // opened, because the viewport has been changed.
        if (!pass.map || !pass.map->GetTexture() || !BeginRenderMapPass(pass, false)) continue;
        if (BeginRenderMapFrame(pass, clear)) RenderScene(camera, nullptr);
        EndRenderMapPass(pass);
    }
}

// Prepares the target for drawing into pass.map, either directly or by drawing into the frame
// buffer and copying. The flags in the pass record what was opened, and EndRenderMapPass() undoes
// exactly that. desiredSize has effect only where the device supports rendering to textures;
// otherwise the map takes the target's size.
bool Renderer::BeginRenderMapPass(RenderMapPass& pass, bool desiredSize) {
    GFXRenderMap& map = *pass.map;
    GFXRenderTarget& target = *pass.target;
    pass.direct = pass.framed = false;
    if (map.GetTexture() && map.GetDepthTexture() && m_device->GetCaps().RenderToTextureSupport) {
        if (desiredSize) map.ResizeToDesiredSize();
        else map.Resize(target.GetWidth(), target.GetHeight());
        // Support does not mean success: if this fails, the pass goes on with the copying method.
        pass.direct = m_device->BeginRenderToTexture() != 0;
    } else {
        map.Resize(target.GetWidth(), target.GetHeight());
    }
    // Fetched anew because the map has just been resized. If it has no texture now, the
    // render-to-texture mode that was opened must be closed before leaving.
    const GFXTexture* texture = map.GetTexture();
    if (!texture) {
        if (pass.direct) m_device->EndRenderToTexture();
        return false;
    }
    // Only the scales at index 2 and 3 are changed by a pass, so only these two are saved.
    pass.savedScale[0] = target.Viewport[2];
    pass.savedScale[1] = target.Viewport[3];
    if (pass.direct) {
        // A texture is filled completely, even when the scene's view covers just a part of the
        // screen.
        target.Viewport[2] = target.Viewport[3] = 1.0f;
    } else {
        // This driver cannot render into a texture: the frame buffer's corner of the texture's size is drawn
        // and copied (scales clamp at 1 for a texture larger than the target).
        target.Viewport[2] = std::min(1.0f, static_cast<float>(texture->Width) / target.GetWidth());
        // A texture 384 high on a target 768 high gives 0.5, so the lower-scaled view holds as
        // many pixels as the texture. A height of 1024 would give 1.33 and is cut to 1.
        target.Viewport[3] = std::min(1.0f, static_cast<float>(texture->Height) / target.GetHeight());
    }
    return true;
}

bool Renderer::BeginRenderMapFrame(RenderMapPass& pass, bool clear) {
    pass.framed = m_device->BeginFrame(clear);
    // The flip is switched on for driver kinds 4 and 5 once the frame is open, and
    // EndRenderMapPass() switches it off, so it does not reach frames drawn to the screen.
    if (pass.framed) m_device->VerticalFlip = m_device->Kind == 4 || m_device->Kind == 5 ? 1 : 0;
    return pass.framed;
}

// Undoes a pass in reverse order: frame, render-to-texture mode, viewport scales. It works from
// the flags in the pass, so it also suits a pass whose frame never opened.
void Renderer::EndRenderMapPass(RenderMapPass& pass) {
    if (pass.framed) {
        m_device->VerticalFlip = 0;
        m_device->EndFrame();
        // The copy comes after EndFrame(), when the image is finished. A direct pass has drawn
        // into the texture already and needs none.
        if (!pass.direct) pass.target->CopyToTexture(pass.map->GetTexture());
    }
    if (pass.direct) m_device->EndRenderToTexture();
    pass.target->Viewport[2] = pass.savedScale[0];
    pass.target->Viewport[3] = pass.savedScale[1];
}

// Scene pass ---------------------------------------------------------------------------------------------

// Scripts can make any number of objects: a scene pass (what it collects, builds and draws) is work that meets
// the run's stop and its limits as it goes; once it must end, what is left is not drawn in this frame.
bool Renderer::RenderScene(Object* camera, const float* clipPlane) {
    // A false result means that nothing was drawn: SetupCamera() has found no camera attributes,
    // no device or no usable target. What follows depends on the frustum and camera position that
    // it stores.
    if (!SetupCamera(camera, clipPlane)) return false;
    // Lives until the end of the method, so the steps counted while collecting, building and
    // drawing belong to one piece of work.
    AIScriptWatchdog::Work work;
    // A camera that renders into a render map (a render-map camera, or the reflection passes' camera while
    // it holds a reflector's map) is not a main view.
    const auto* cameraAttributes = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    const bool mainView = !cameraAttributes || !cameraAttributes->GetRenderMap();
    if (mainView) {
        // Both calls must precede CollectRenderItems(): the first empties the shadow lists that
        // the collection adds to, and the second fetches the occlusion results that it asks for.
        CollectShadowItems(camera);
        m_occlusionManager.ReadResults();
    }
    CollectRenderItems(camera, mainView);
    if (mainView) {
        // Needs the casters and lights that have just been collected, and comes before the
        // background so that the view is drawn without interruption afterwards.
        m_shadowManager.RenderShadowMaps(camera);
        DrawBackground();
    }
    DrawSkyBox(camera);
    m_device->AmbientColor = m_scene ? m_scene->GetSettings().ambientColor : GFXColor(0x000000FFu);
    // Must run before FogInput is set below, because it is what decides m_heightFog.
    SetupFog(camera);
    m_device->SetWorldMatrix(Matrix44());
    m_device->SetColorWriteEnable(true);
    m_device->FogInput = m_heightFog;
    Kernel* kernel = Kernel::GetInstance();
    const bool editionView = mainView && kernel && kernel->GetMode() == 0;
    if (editionView && m_editionManager) m_editionManager->DrawPreTerrainHelper(m_scene);
    DrawTerrain(camera, mainView);
    // Called after the terrain and again after the ocean, so that the changes either makes to the
    // device do not carry into the next step.
    RestorePassState();
    DrawOcean();
    RestorePassState();
    // Opaque and transparent shapes are both finished here. Curves, particles and trails follow,
    // tested against the depth of what was drawn before.
    DrawSceneObjects(camera, mainView);
    DrawVegetation(camera);
    DrawCurves();
    DrawParticlesAndTrails();
    m_device->AmbientColor = 0u;
    GFXRenderTarget* target = nullptr;
    // Post effects work on the target's image as a whole, so they are kept to the main view and
    // come after the last scene drawing.
    if (mainView && m_device->GetRenderTarget(target) && target) {
        ConfigurePostRenderEffects(camera, *target);
        target->ApplyPostRenderEffects();
    }
    // The edition helpers lie over the finished image: no post effect tints them.
    if (editionView) {
        if (cameraAttributes) {
            // The matrices are set anew from the camera, so the helpers line up with the scene
            // even if the steps above changed them.
            m_device->SetViewMatrix(cameraAttributes->viewMatrix);
            m_device->SetProjectionMatrix(cameraAttributes->projectionMatrix);
        }
        DrawEditionHelpers(camera);
    }
    return true;
}

bool Renderer::DrawEditionHelpers(Object* camera) {
    // Two different managers are needed: the scene's own, which shows that the scene is being
    // edited, and the renderer's, which does the drawing.
    if (!m_scene || !m_scene->GetEditionManager() || !m_editionManager) return false;
    m_editionManager->Draw(m_scene, camera);
    return true;
}

// Makes the camera current: projection, view, frustum and position. On false the members m_frustum
// and m_cameraPosition keep their previous values, so callers must not go on to collect or draw. A
// null clipPlane means no extra clipping.
bool Renderer::SetupCamera(Object* camera, const float* clipPlane) {
    auto* attributes = camera ? static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera)) : nullptr;
    if (!attributes || !m_device) return false;
    // Done before the collection, which compares the sectors of objects with the camera's.
    if (SceneSectorManager* sectors = m_scene ? m_scene->GetSectorManager() : nullptr) sectors->UpdateObjectSector(camera);
    GFXRenderTarget* target = nullptr;
    if (!m_device->GetRenderTarget(target) || !target) {
        Log::Error(kCategoryRendering, "Renderer::SetupCamera ( ) failed");
        return false;
    }
    const float w = target->GetWidth(), h = target->GetHeight();
    const float sx = target->Viewport[2], sy = target->Viewport[3];
    // Width and horizontal scale are divisors in the next line, so zero or tiny values end the
    // setup here.
    if (w == 0.0f || h == 0.0f || sx < 0.001f) return false;
    // The ratio is height over width of the visible part, not the reverse. A target of 1024 by 768
    // with both scales 1 gives 0.75; with the horizontal scale 0.5 it gives 1.5.
    attributes->ComputeProjectionMatrix((sy * h) / (sx * w), static_cast<float>(m_device->ViewportRotation));
    m_device->SetViewMatrix(attributes->viewMatrix);
    // Driver kind 5 gets the plain projection even when a clip plane is given.
    if (!clipPlane || m_device->Kind == 5) {
        m_device->SetProjectionMatrix(attributes->projectionMatrix);
    } else {
        Matrix44 clip;
        // Builds the clip plane into the projection, so geometry on its far side is cut without a
        // separate device setting. The four floats are taken as the plane's coefficients in order.
        clip.SetObliqueClipping(attributes->viewProjectionMatrix, Plane(clipPlane[0], clipPlane[1], clipPlane[2], clipPlane[3]));
        // On driver kind 4 a negative w of the clip column is raised by 1 and its y negated.
        if (m_device->Kind == 4 && clip.m[14] < 0.0f) {
            clip.m[14] += 1.0f;
            clip.m[6] = -clip.m[6];
        }
        // The order of this product matters, as matrix multiplication does not commute; the
        // camera's own projection matrix stays unchanged and is what DrawSkyBox() uses.
        m_device->SetProjectionMatrix(clip * attributes->projectionMatrix);
    }
    // This is the camera's normal frustum. The clip plane does not narrow it, so objects behind
    // the plane are still collected and are cut only when drawn.
    m_frustum = attributes->frustum;
    m_cameraPosition = GlobalPosition(camera);
    return true;
}

bool Renderer::SetupFog(Object* camera) {
    // A nonzero m_fogPreset means that a pass has chosen its fog already, and then the scene's
    // settings must not overwrite it.
    if (m_fogPreset || !m_scene) return true;
    const SceneSettings& s = m_scene->GetSettings();
    auto* attributes = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    m_device->FogDensity = s.fogDensity;
    if (attributes) {
        // Fog runs over the camera's whole viewing range, from its nearest to its farthest
        // distance.
        m_device->FogStart = attributes->minViewDistance;
        m_device->FogEnd = attributes->maxViewDistance;
    }
    m_device->FogColor = s.fogColor;
    m_device->FogHeight = s.fogParameter;
    // Bit 0x2 selects fog by height. DrawItem() then decides for each subset, by its box and
    // m_fogHeight, whether fog applies.
    m_heightFog = (s.fogFlags & 0x2) ? 1 : 0;
    m_fogHeight = s.fogParameter;
    return true;
}

bool Renderer::DrawBackground() {
    const SceneSettings* settings = m_scene ? &m_scene->GetSettings() : nullptr;
    if (!settings || !settings->backgroundTexture) return false;
    Matrix44 view, projection;
    // Both matrices are kept and restored, since 2D drawing may replace them and the sky and scene
    // that follow need the camera's.
    m_device->GetViewMatrix(view);
    m_device->GetProjectionMatrix(projection);
    m_device->SetColorWriteEnable(true);
    // No depth is tested or written, so the picture lies behind whatever comes later.
    m_device->SetDepthTestAndWriteEnable(false, false);
    if (m_device->Begin2DDrawing()) {
        GFXDevice::Shape2D background;
        background.Color = background.Color2 = 0x808080FFu;
        background.Texture = settings->backgroundTexture;
        background.UVOffset = settings->backgroundUVOffset;
        background.UVScale = settings->backgroundUVScale;
        background.AddressingU = settings->backgroundAddressingModeU;
        background.AddressingV = settings->backgroundAddressingModeV;
        m_device->DrawRectangle(background);
        m_device->End2DDrawing();
    }
    m_device->SetViewMatrix(view);
    m_device->SetProjectionMatrix(projection);
    return true;
}

bool Renderer::DrawSkyBox(Object* camera) {
    if (!m_scene || !m_skyBoxMesh || !m_skyBoxMaterial) return false;
    const SceneSettings& s = m_scene->GetSettings();
    bool any = false;
    // One face texture is enough to go on; with none the device is left untouched.
    for (GFXTexture* t : s.skyBoxFaceMaps) any |= t != nullptr;
    if (!any) return false;
    auto* attributes = static_cast<ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    Matrix44 savedProjection;
    m_device->GetProjectionMatrix(savedProjection);
    // Uses the camera's plain projection, because a projection with a clip plane built in would
    // cut away part of the sky. The saved one is put back after the last face.
    if (attributes) m_device->SetProjectionMatrix(attributes->projectionMatrix);
    Matrix44 world;
    // The box is centred on the camera and not rotated: moving the camera does not bring the sky
    // nearer, while turning it shows other faces.
    world.Set(GlobalPosition(camera), Quaternion());
    m_device->SetWorldMatrix(world);
    m_skyBoxMaterial->Emissive = s.skyBoxColor;
    m_device->SetColorWriteEnable(true);
    m_device->SetDepthTestAndWriteEnable(false, false);
    // The sky has none of these streams, and buffers left from an earlier draw would otherwise
    // still be bound.
    m_device->SetVertexColorBuffer(nullptr);
    m_device->SetTangentBuffer(nullptr);
    m_device->SetLightMapUVBuffer(nullptr);
    m_device->SetLightMapTexture(nullptr);
    // Face i is drawn with subset i, and the second limit guards against a mesh with fewer subsets
    // than there are faces.
    for (uint32_t i = 0; i < SceneSettings::kFaceCount && i < m_skyBoxMesh->GetSubsetCount(); ++i) {
        if (!s.skyBoxFaceMaps[i]) continue;
        GFXMeshSubset* subset = m_skyBoxMesh->GetSubset(i);
        // The texture is put into the shared material before SetMaterial(), so each face is drawn
        // with its own image.
        m_skyBoxMaterial->SetEffectMap0Texture(s.skyBoxFaceMaps[i]);
        m_device->SetMaterial(m_skyBoxMaterial);
        m_device->SetPrimitiveType(subset->PrimitiveType);
        m_device->SetVertexBuffer(subset->VertexBuffer);
        m_device->SetIndexBuffer(subset->IndexBuffer);
        m_device->DrawPrimitives(false, false, 15, 1.0f, 0.0f, 1.0f);
    }
    // Takes the scene's last face texture out of the material, which lives as long as the renderer
    // and may outlast the scene.
    m_skyBoxMaterial->SetEffectMap0Texture(nullptr);
    m_device->SetProjectionMatrix(savedProjection);
    m_device->SetDepthTestAndWriteEnable(true, true);
    return true;
}

// Visibility ---------------------------------------------------------------------------------------------

bool Renderer::IsObjectInFrustum(const Object* object) const { return object && object->IsInFrustum(m_frustum); }

// Turns the subset's local box into eight global corners, puts an axis-aligned box around them and
// tests that against the frustum. For a rotated object this box is larger than the subset, so a
// subset slightly outside may be kept, but one in view is not lost.
bool Renderer::IsSubsetVisible(const GFXMeshSubset* subset, const Transform& transform,
                               Transform::CornerCache* kept) const {
    // The corners stay in the shape's cache while neither the object nor a parent moves.
    Transform::CornerCache local;
    // Without a cache from the caller the corners are computed into a local one and forgotten
    // afterwards.
    Transform::CornerCache& corners = kept ? *kept : local;
    transform.GetGlobalCorners(subset->BoundingBoxMin, subset->BoundingBoxMax, corners);
    // The limits start inverted at the largest float values, so the first corner replaces them on
    // each axis.
    Vector3 lo(3.4028235e38f, 3.4028235e38f, 3.4028235e38f), hi(-3.4028235e38f, -3.4028235e38f, -3.4028235e38f);
    for (const Vector3& p : corners.corners) {
        // fmin and fmax return the other operand when one is NaN, so a single bad corner does not
        // spoil the box.
        lo = Vector3(std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z));
        hi = Vector3(std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z));
    }
    // A box that merely touches or crosses the frustum counts as visible.
    return m_frustum.ClassifyBox(BoundingBox(lo, hi)) != Frustum::kOutside;
}

// m_visibleLights and m_lightFades are parallel arrays: entry k of one belongs to entry k of the
// other. If the fade cannot be added, the light is taken out again so that the indices stay
// matched.
void Renderer::AddVisibleLight(Object* light, float fade) {
    if (m_visibleLights.Add(light) != Array<Object*, 0>::kInvalidIndex && m_lightFades.Add(fade) == Array<float, 0>::kInvalidIndex)
        m_visibleLights.RemoveLast();
}

bool Renderer::CollectShadowItems(Object* camera) {
    (void)camera;
    // Empties the lists and adds the terrain's nodes. Shapes and lights are added later by
    // CollectRenderItems(), so this must run first.
    m_shadowManager.GetCasters().RemoveAll(false);
    m_shadowManager.GetReceivers().RemoveAll(false);
    m_shadowManager.GetLights().RemoveAll(false);
    if (!m_scene) return true;
    const SceneSettings& s = m_scene->GetSettings();
    m_shadowManager.SetDistances(s.renderThresholds[SceneSettings::kDynamicShadowsMaxDistance],
                                 s.renderThresholds[SceneSettings::kDynamicShadowsFadeDistance], kSceneMinCasterSize);
    Terrain* terrain = m_scene->GetTerrain();
    if (!terrain || !(terrain->Flags & (Terrain::kFlagCastsShadows | Terrain::kFlagReceivesShadows))) return true;
    const SceneSectorManager* sectors = m_scene->GetSectorManager();
    const int32_t cameraSector = sectors ? sectors->FindSectorAt(m_cameraPosition) : -1;
    const TerrainChunkTree& tree = terrain->ChunkTree;
    // These are the nodes that Terrain::Update() chose in Draw(), not the whole tree.
    for (uint32_t i = 0; i < tree.VisibleNodes.GetCount(); ++i) {
        const TerrainChunkTree::Node* node = tree.GetNode(tree.VisibleNodes[i].Node);
        Object* o = node ? node->Object : nullptr;
        const GFXMeshInstance* instance = MeshInstanceOf(o);
        if (!instance || !instance->Mesh) continue;
        if ((terrain->Flags & Terrain::kFlagReceivesShadows) &&
            (!sectors || sectors->IsSectorVisibleFrom(o->GetSectorIndex(), cameraSector)) && IsObjectInFrustum(o))
            m_shadowManager.GetReceivers().Add(o);
        // Casters skip the sector and frustum tests that receivers pass above, since a node
        // outside the view can still throw its shadow into it.
        if (terrain->Flags & Terrain::kFlagCastsShadows) m_shadowManager.GetCasters().Add(o);
    }
    return true;
}

bool Renderer::CollectRenderItems(Object* camera, bool mainView) {
    // Fills the lists of visible shapes, effects and lights, and for a main view also the shadow
    // lists and occlusion candidates. Then it turns the lists into draw items. The lists are
    // emptied first, so without a scene the result is an empty pass and not the previous one.
    m_visibleShapes.RemoveAll(false);
    m_visibleSfx.RemoveAll(false);
    m_visibleLights.RemoveAll(false);
    m_lightFades.RemoveAll(false);
    if (m_scene) {
        const SceneSectorManager* sectors = m_scene->GetSectorManager();
        const int32_t cameraSector = sectors ? sectors->FindSectorAt(m_cameraPosition) : -1;
        // The same tests serve shapes and effects. The reflection and refraction flags come from
        // the members that Draw() resets around the offscreen passes.
        const CollectionTests tests{m_reflectionPass != 0, m_refractionPass != 0, sectors, cameraSector};
        if (mainView) {
            const Scene::ObjectSet& reflectors = m_scene->GetFastAccessTable(Scene::kTableReflectors);
            // When Step() returns false the run must end, and the loop stops with what it has
            // collected so far. The other loops over scene objects do the same.
            for (uint32_t i = 0; i < reflectors.GetCount() && LongWork::Step(kStepsPerObjectCollected); ++i) {
                Object* o = reflectors.GetAt(i);
                if (!o || !(o->GetTypeMask() & Object::kTypeReflector) || !HasRegisteredModel(o) || !o->IsVisible())
                    continue;
                if ((o->GetFlags() & kObjectFlagNoOcclusion) || !(FadeOf(o) >= 1e-6f)) continue;
                // An object whose box contains the camera is not queried: with the eye inside, the
                // drawn box says little about whether the object can be seen.
                if (IsObjectInFrustum(o) && IsOutside(m_cameraPosition, o)) m_occlusionManager.AddCandidate(o);
            }
        }
        const Scene::ObjectSet& shapes = m_scene->GetFastAccessTable(Scene::kTableShapes);
        for (uint32_t i = 0; i < shapes.GetCount() && LongWork::Step(kStepsPerObjectCollected); ++i) {
            Object* o = shapes.GetAt(i);
            if (!tests.Pass(o, Object::kTypeShape)) continue;
            GFXMeshInstance* instance = MeshInstanceOf(o);
            const bool queried = !(o->GetFlags() & kObjectFlagNoOcclusion);
            bool seen = IsObjectInFrustum(o);
            if (seen && mainView) {
                // An occluder in view asks for queries to be run; it is not added as a candidate
                // in this loop, since it is what the others are tested against.
                if (instance && (instance->InstanceFlags & kInstanceOccluder)) {
                    m_occlusionManager.RequestQueries();
                } else if (queried && IsOutside(m_cameraPosition, o)) {
                    // Added before the hidden test below, so an object that is hidden now goes on
                    // being queried and can come back once its box is seen again.
                    m_occlusionManager.AddCandidate(o);
                }
            }
            // The answer stems from queries issued in an earlier pass, as this pass issues its own
            // only while drawing. An object may therefore appear or vanish slightly late.
            if (seen && queried && m_occlusionManager.IsHidden(o)) seen = false;
            if (seen) m_visibleShapes.Add(o);
            // Casters are collected outside the view and behind occluders too.
            if (!mainView || !instance || !(instance->Opacity / 255.0f > 1e-6f)) continue;
            // Receivers must be seen, because a shadow on something out of view does not show. An
            // instance with opacity 0 was skipped above; opacity 1 gives about 0.004 and passes.
            if (seen && instance->ReceiveShadowsSubsetCount > 0) m_shadowManager.GetReceivers().Add(o);
            if (instance->CastShadowsSubsetCount > 0) m_shadowManager.GetCasters().Add(o);
        }
        const Scene::ObjectSet& sfx = m_scene->GetFastAccessTable(Scene::kTableSfx);
        for (uint32_t i = 0; i < sfx.GetCount() && LongWork::Step(kStepsPerObjectCollected); ++i) {
            Object* o = sfx.GetAt(i);
            if (!tests.Pass(o, Object::kTypeSfx) || !IsObjectInFrustum(o)) continue;
            const bool queried = !(o->GetFlags() & kObjectFlagNoOcclusion);
            // As with shapes, the candidate is added before the hidden test, so a hidden effect
            // can become visible again.
            if (mainView && queried && IsOutside(m_cameraPosition, o)) m_occlusionManager.AddCandidate(o);
            if (queried && m_occlusionManager.IsHidden(o)) continue;
            m_visibleSfx.Add(o);
        }
        const Scene::ObjectSet& lights = m_scene->GetFastAccessTable(Scene::kTableLights);
        for (uint32_t i = 0; i < lights.GetCount() && LongWork::Step(kStepsPerObjectCollected); ++i) {
            Object* o = lights.GetAt(i);
            // Lights have tests of their own: unlike shapes and effects they are not checked by
            // sector.
            if (!o || !(o->GetTypeMask() & Object::kTypeLight) || !HasRegisteredModel(o) || !o->IsVisible()) continue;
            const float fade = FadeOf(o);
            if (!(fade >= 1e-6f)) continue;
            auto* light = static_cast<ObjectLightAttributes*>(o->GetAttributes(Object::kTypeLight));
            const uint32_t needed = ObjectLightAttributes::kFlagDynamic | ObjectLightAttributes::kFlagActive;
            // Both bits must be set. Comparing with the mask, rather than testing for nonzero,
            // rejects a light that is dynamic but not active.
            if (!light || (light->flags & needed) != needed) continue;
            if (m_reflectionPass && !o->IsReflectable()) continue;
            if (m_refractionPass && !o->IsRefractable()) continue;
            // A directional light reaches everything from no particular place, so its object's
            // position must not exclude it.
            if (light->kind != ObjectLightAttributes::kKindDirectional && !IsObjectInFrustum(o)) continue;
            AddVisibleLight(o, fade);
            if (mainView && (light->flags & kLightCastsShadows)) m_shadowManager.GetLights().Add(o);
        }
    }
    // Runs after the visible lists are complete, because it reads them along with the camera
    // position stored by SetupCamera().
    BuildRenderItems(camera);
    return BuildEffectItems(camera);
}

GFXIndexBuffer* Renderer::SelectIndexBuffer(const GFXMeshSubset& subset, float q) {
    GFXIndexBuffer* ib = subset.IndexBuffer;
    if (subset.Flags & GFXMeshSubset::kFlagLODs)
        for (uint32_t k = 0; k < subset.LODs.GetCount() && q < subset.LODs[k].Value; ++k) ib = subset.LODs[k].Buffer;
    return ib;
}

// The factor that turns size over distance into a share of the view: 1 / (2 tan). A tangent of 1
// gives 0.5, which is also the result without a camera. A tangent near 0 gives 0 instead of
// dividing by it.
float Renderer::LODScale(const Object* camera) {
    const auto* lens = camera ? static_cast<const ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera)) : nullptr;
    const float tanA = lens ? std::tan(lens->fieldOfView) : 1.0f;
    return std::fabs(tanA) > 1e-6f ? 1.0f / (2.0f * tanA) : 0.0f;
}

// Tangents are computed on first need, and only for materials with a normal map. DrawItem() calls
// this before it reads the subset's tangent buffer, so the buffer is there for the same draw.
void Renderer::PrepareTangents(const GFXMaterial& material, GFXMeshSubset& subset) {
    if ((material.Flags & (GFXMaterial::kFlagNormalMapTexture | GFXMaterial::kFlagNormalMapTextureClip)) &&
        !(subset.Flags & GFXMeshSubset::kFlagTangents))
        subset.ComputeTangents();
}

// Diagonal of the box over its distance from the eye, times the factor from LODScale(), held
// between 0 and 1. A box of 3 by 4 by 0 has diagonal 5; seen from 10 away with factor 0.5 it gives
// 0.25. The levels of detail, specular and normal map limits are compared with this value.
float Renderer::ScreenSize(const BoundingBox& box, const Vector3& eye, float lodScale) {
    const float d = ((box.min + box.max) * 0.5f - eye).Length();
    const float size = d < 1e-6f ? 0.0f : (box.max - box.min).Length() / d * lodScale;
    return size < 0.0f ? 0.0f : size > 1.0f ? 1.0f : size;
}

// Makes one item for each visible subset and puts it into the opaque or the transparent list, then
// sorts both. What an item holds is a snapshot: distance, size and fade are computed once here and
// reused while drawing.
bool Renderer::BuildRenderItems(Object* camera) {
    m_opaqueItems.RemoveAll(false);
    m_transparentItems.RemoveAll(false);
    m_curveItems.RemoveAll(false);
    const float projectionFactor = LODScale(camera);
    // On such devices an instance has a combined vertex buffer, which takes the place of the
    // subset's shared one. DrawItem() makes the same choice.
    const bool combined = m_device && m_device->GetCaps().InstanceBufferSupport;
    for (uint32_t k = 0; k < m_visibleShapes.GetCount() && LongWork::Step(kStepsPerObjectCollected); ++k) {
        Object* o = m_visibleShapes[k];
        auto* shape = static_cast<ObjectShapeAttributes*>(o->GetAttributes(Object::kTypeShape));
        // Curves are collected before the mesh check, so a shape that has only curves is drawn
        // too.
        for (uint32_t c = 0; shape && c < shape->GetCurveCount(); ++c) {
            CurveItem item;
            item.object = o;
            item.curve = shape->GetCurveAt(c);
            m_curveItems.Add(item);
        }
        GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
        GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
        if (!mesh) continue;
        const BoundingSphere& sphere = o->GetBoundingSphere();
        // Squared distance gives the same order as the real one and saves the root. It is measured
        // to the sphere of the whole object, so the subsets of one object share it.
        const float distance = (sphere.centre - m_cameraPosition).SquaredLength();
        // Also taken for the object as a whole, which keeps its subsets at matching detail.
        const float size = ScreenSize(o->GetBoundingBox(), m_cameraPosition, projectionFactor);
        const float fade = FadeOf(o);
        for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) {
            GFXMeshSubset* subset = mesh->GetSubset(i);
            GFXMaterial* material = instance->GetSubsetMaterial(i);
            const GFXMeshInstance::SubsetMaterialOverride* record =
                (instance->StateFlags & GFXMeshInstance::kStateOverrides) ? instance->FindSubsetMaterialOverride(i) : nullptr;
            GFXVertexBuffer* vb = combined ? instance->GetSubsetVertexBuffer(i) : subset->VertexBuffer;
            // Skips subsets with nothing to draw, and does so before the vertex buffer is read
            // below.
            if (!vb || vb->VertexCount == 0) continue;
            // Skinned instances are not tested by subset, because bones can move vertices out of
            // the box stored for the rest pose. Others use the corner cache of their shape.
            if (!(instance->StateFlags & GFXMeshInstance::kStateSkinningData) &&
                !IsSubsetVisible(subset, o->GetTransform(), shape->GetSubsetCornerCache(i)))
                continue;
            if (!material) material = m_defaultMaterial;
            if (!material) continue;
            const uint32_t f = material->Flags;
            const bool lightMapped = (instance->StateFlags & GFXMeshInstance::kStateLightMap) &&
                                     (instance->StateFlags & GFXMeshInstance::kStateLightMapUVs) &&
                                     instance->GetSubsetLightMapUVs(i);
            // A batch is drawn with one material and one set of device states, and its vertices
            // are copied on the CPU. Hence just small subsets of vertex format 1 qualify, without
            // lighting, vertex colours, light maps, overrides, skinning or distance fade.
            const bool batchable = vb->VertexCount < m_batchVertexLimit && vb->Format == 1 &&
                                   !(f & (GFXMaterial::kFlagDynamicLighting | GFXMaterial::kFlagVertexColors)) &&
                                   !lightMapped &&
                                   !(instance->StateFlags & (GFXMeshInstance::kStateOverrides | GFXMeshInstance::kStateSkinningData)) &&
                                   fade >= 1.0f;
            // An instance opacity of 255 with a fade of 0.5 gives 0.5, so an object that fades
            // moves to the transparent list for as long as it does.
            bool transparent = instance->Opacity / 255.0f * fade < 1.0f || material->Opacity != 255 ||
                               (f & (GFXMaterial::kFlagAdditive | GFXMaterial::kFlagForceBlending));
            // The alpha channel of the first map matters only while nothing else has made the
            // subset transparent and neither bit of 0x30000000 is set in the material.
            if (!transparent && (f & GFXMaterial::kEffectMap0Kinds) && (f & 0x30000000u) == 0)
                transparent = TextureHasAlpha(material->GetEffectMap0Texture());
            // An override can add transparency but not remove it, since this block is skipped once
            // the subset counts as transparent. For a texture clip the first texture stands for
            // the rest.
            if (!transparent && record) {
                if (record->EffectMap0Kind == GFXMeshInstance::kMapTexture)
                    transparent = TextureHasAlpha(static_cast<GFXTexture*>(record->EffectMap0));
                else if (record->EffectMap0Kind == GFXMeshInstance::kMapTextureClip)
                    transparent = TextureHasAlpha(static_cast<GFXTextureClip*>(record->EffectMap0)->GetTexture(0));
                // A factor of 0 means that the override's opacity has no weight, so a low opacity
                // alone does not count.
                if (record->OpacityFactor > 0.0f && record->Opacity < 1.0f) transparent = true;
            }
            RenderItem item;
            item.flags = batchable ? kItemBatchable : 0;
            item.vertexFormat = vb->Format;
            // The value 256 brings opaque occluders to the front of the list, provided that
            // material priorities stay below it. DrawSceneObjects() relies on that when it times
            // the occlusion queries.
            item.priority = (!transparent && (instance->InstanceFlags & kInstanceOccluder)) ? 256 : material->SortPriority;
            item.object = o;
            item.material = material;
            item.renderable = instance;
            item.subset = i;
            item.distance = distance;
            item.screenSize = size;
            item.fade = fade;
            (transparent ? m_transparentItems : m_opaqueItems).Add(item);
        }
    }
    // The empty list is skipped so that qsort gets no null pointer. The OpenGL ES driver gets the
    // order that puts equal materials next to each other for batching; others get near before far.
    if (m_opaqueItems.GetCount())
        std::qsort(m_opaqueItems.GetData(), m_opaqueItems.GetCount(), sizeof(RenderItem),
                   m_device && m_device->Kind == kDriverGLES ? CompareBatchedItems : CompareOpaqueItems);
    // Transparent items keep their far-to-near order on each driver, because blending depends on
    // it.
    if (m_transparentItems.GetCount())
        std::qsort(m_transparentItems.GetData(), m_transparentItems.GetCount(), sizeof(RenderItem), CompareTransparentItems);
    return true;
}

bool Renderer::BuildEffectItems(Object* camera) {
    (void)camera;
    // Fills the particle and trail lists from the visible effects. Items here carry no mesh
    // instance or material; the effect pointer is untyped, and the list an item sits in tells what
    // it points to.
    m_particleItems.RemoveAll(false);
    m_trailItems.RemoveAll(false);
    for (uint32_t k = 0; k < m_visibleSfx.GetCount() && LongWork::Step(kStepsPerObjectCollected); ++k) {
        Object* o = m_visibleSfx[k];
        auto* sfx = static_cast<ObjectSfxAttributes*>(o->GetAttributes(Object::kTypeSfx));
        if (!sfx) continue;
        const float fade = FadeOf(o);
        for (uint32_t i = 0; i < sfx->GetParticleSystemCount(); ++i) {
            GFXParticleSystemInstance* emitter = sfx->GetParticleSystemAt(i);
            // Emitters that have no live particles or no system yet are left out, so drawing can
            // use the system without a check.
            if (emitter->GetParticleCount() == 0 || !emitter->GetParticleSystem()) continue;
            RenderItem item;
            item.priority = emitter->GetParticleSystem()->DrawingOrder;
            item.object = o;
            item.effect = emitter;
            item.fade = fade;
            m_particleItems.Add(item);
        }
        for (uint32_t i = 0; i < sfx->GetPolygonTrailCount(); ++i) {
            GFXPolygonTrailInstance* trail = sfx->GetPolygonTrailAt(i);
            if (trail->GetCount() == 0) continue;
            RenderItem item;
            // Trails share one priority, so among themselves they are ordered by the address of
            // their object alone.
            item.priority = 127;
            item.object = o;
            item.effect = trail;
            item.fade = fade;
            m_trailItems.Add(item);
        }
    }
    if (m_particleItems.GetCount())
        std::qsort(m_particleItems.GetData(), m_particleItems.GetCount(), sizeof(RenderItem), CompareEffectItems);
    if (m_trailItems.GetCount())
        std::qsort(m_trailItems.GetData(), m_trailItems.GetCount(), sizeof(RenderItem), CompareEffectItems);
    return true;
}

// The higher priority comes first, then effects of one object stay together. Two effects of the
// same object with equal priority compare as equal, and qsort promises no order for those.
int Renderer::CompareEffectItems(const void* pa, const void* pb) {
    const RenderItem &a = Item(pa), &b = Item(pb);
    // The operands are swapped to sort downwards: for priorities 10 and 5 the call is
    // AscendingKey(5, 10), which gives -1 and puts the 10 first.
    if (int c = AscendingKey(b.priority, a.priority)) return c;
    return AscendingPointer(a.object, b.object);
}

// Material comes before distance here, because DrawItem() merges an item only with the one
// directly after it. The price is that near-to-far order holds just within a material.
int Renderer::CompareBatchedItems(const void* pa, const void* pb) {
    const RenderItem &a = Item(pa), &b = Item(pb);
    if (int c = AscendingKey(b.priority, a.priority)) return c;
    if (int c = AscendingPointer(a.material, b.material)) return c;
    if (int c = Ascending(a.distance, b.distance)) return c;
    if (int c = AscendingPointer(a.object, b.object)) return c;
    // Object and subset together identify an item, so two different items do not tie on this last
    // key.
    return AscendingKey(a.subset, b.subset);
}

// Near items come first: they fill the depth buffer early, and the depth test can then reject
// covered pixels of farther ones.
int Renderer::CompareOpaqueItems(const void* pa, const void* pb) {
    const RenderItem &a = Item(pa), &b = Item(pb);
    if (int c = AscendingKey(b.priority, a.priority)) return c;
    if (int c = Ascending(a.distance, b.distance)) return c;
    if (int c = AscendingPointer(a.object, b.object)) return c;
    return AscendingKey(a.subset, b.subset);
}

int Renderer::CompareTransparentItems(const void* pa, const void* pb) {
    const RenderItem &a = Item(pa), &b = Item(pb);
    if (int c = AscendingKey(b.priority, a.priority)) return c;
    // Swapped operands again: the farther item comes first, so nearer surfaces blend over what
    // lies behind them. Priority still outranks distance.
    if (int c = Ascending(b.distance, a.distance)) return c;
    if (int c = AscendingPointer(a.object, b.object)) return c;
    return AscendingKey(a.subset, b.subset);
}

// Object drawing -----------------------------------------------------------------------------------------

void Renderer::IssueOcclusionQueries() {
    // The query boxes count only the pixels that pass the depth test of what is drawn so far.
    m_device->SetColorWriteEnable(false);
    // Boxes are tested against depth but write neither colour nor depth, so they leave no trace in
    // the image. Both are switched on again afterwards, since this runs in the middle of the
    // opaque items.
    m_device->SetDepthTestAndWriteEnable(true, false);
    m_occlusionManager.IssueQueries();
    m_device->SetColorWriteEnable(true);
    m_device->SetDepthTestAndWriteEnable(true, true);
}

bool Renderer::DrawSceneObjects(Object* camera, bool mainView) {
    // Order: occluders, occlusion queries, other opaque items, shadows on them, then transparent
    // items. At the end the device is set back, so that later passes do not inherit the state of
    // the last item.
    m_device->SetColorWriteEnable(true);
    m_device->SetDepthTestAndWriteEnable(true, true);
    // Occluders sort first: the queries run against their depth, before the first other opaque item.
    bool queried = false;
    for (uint32_t i = 0; i < m_opaqueItems.GetCount() && LongWork::Step(kStepsPerItemDrawn); ++i) {
        const GFXMeshInstance* instance = m_opaqueItems[i].renderable;
        if (mainView && !queried && !(instance && (instance->InstanceFlags & kInstanceOccluder))) {
            IssueOcclusionQueries();
            queried = true;
        }
        DrawItem(m_opaqueItems, i, camera, false);
    }
    // An item with no fitting successor draws the open batch itself, so normally nothing is
    // pending here. If the loop was stopped early, the rest of the batch is dropped, not drawn.
    CloseBatch();
    if (mainView) {
        // Reached when the list is empty or holds occluders alone; the candidates still need their
        // queries for a later pass.
        if (!queried) IssueOcclusionQueries();
        // Shadows fall on the opaque scene only.
        m_shadowManager.RenderShadowReceivers(camera);
    }
    m_device->SetColorWriteEnable(true);
    // Transparent items are hidden by opaque ones but do not hide each other. DrawItem() turns
    // depth writing on for materials that ask for it.
    m_device->SetDepthTestAndWriteEnable(true, false);
    for (uint32_t i = 0; i < m_transparentItems.GetCount() && LongWork::Step(kStepsPerItemDrawn); ++i)
        DrawItem(m_transparentItems, i, camera, true);
    CloseBatch();
    m_device->ReleaseDrawInputs();
    m_device->AmbientColor = 0x000000FFu;
    // The last item's overrides would otherwise tint and shift the vegetation, curves and whatever
    // else uses the device next. A colour of 0 and default pairs stand for no override.
    m_device->OverrideEmissive = m_device->OverrideAmbient = m_device->OverrideDiffuse = m_device->OverrideSpecular = 0u;
    for (GFXDevice::OverridePair& o : m_device->Overrides) o = GFXDevice::OverridePair();
    for (GFXDevice::MapUVTransform& t : m_device->EffectMapUVTransform) t = GFXDevice::MapUVTransform();
    for (uint8_t& used : m_device->EffectMapUVTransformUsed) used = 0;
    m_device->OptionByte0 = m_device->GetCaps().FragmentProgramSupport;
    m_device->SetDepthTestAndWriteEnable(true, true);
    return true;
}

// Curves, particles and trails -----------------------------------------------------------------------------

bool Renderer::DrawCurves() {
    // If the device refuses curve drawing the method leaves without calling the matching end. That
    // is no error for the caller, and the result is true either way.
    if (m_curveItems.IsEmpty() || !m_device->BeginCurveDrawing()) return true;
    for (uint32_t i = 0; i < m_curveItems.GetCount() && LongWork::Step(kStepsPerItemDrawn); ++i) {
        const Transform& t = m_curveItems[i].object->GetTransform();
        // Curve points are in the object's own space, so each object's matrix is set before its
        // curve; the stored inverse is passed along.
        m_device->SetWorldMatrix(t.globalMatrix, &t.inverseGlobalMatrix);
        m_device->DrawCurve(m_curveItems[i].curve, 0, FadeOf(m_curveItems[i].object));
    }
    m_device->EndCurveDrawing();
    return true;
}

bool Renderer::DrawParticlesAndTrails() {
    if (m_trailItems.IsEmpty() && m_particleItems.IsEmpty()) return true;
    m_device->SetColorWriteEnable(true);
    // Effects are hidden by the scene but write no depth, so overlapping particles and trails do
    // not cut each other out.
    m_device->SetDepthTestAndWriteEnable(true, false);
    // Fog, material and lights may still be set from the shapes, and effects are drawn without
    // them.
    m_device->FogInput = 0;
    m_device->SetMaterial(nullptr);
    m_device->ClearLights();
    if (!m_trailItems.IsEmpty() && m_device->BeginPolygonTrailDrawing()) {
        // One identity matrix serves the whole loop, so the trail points must already be in global
        // space.
        m_device->SetWorldMatrix(Matrix44());
        for (uint32_t i = 0; i < m_trailItems.GetCount() && LongWork::Step(kStepsPerItemDrawn); ++i) {
            auto* trail = static_cast<GFXPolygonTrailInstance*>(m_trailItems[i].effect);
            trail->UpdateLastRenderTime();
            m_device->DrawPolygonTrail(trail, m_trailItems[i].fade);
        }
        m_device->EndPolygonTrailDrawing();
    }
    if (!m_particleItems.IsEmpty() && m_device->BeginParticleDrawing()) {
        for (uint32_t i = 0; i < m_particleItems.GetCount() && LongWork::Step(kStepsPerItemDrawn); ++i) {
            const RenderItem& item = m_particleItems[i];
            // This cast is valid because BuildEffectItems() puts nothing but particle emitters
            // into this list, just as the trail list holds nothing but trails.
            auto* emitter = static_cast<GFXParticleSystemInstance*>(item.effect);
            const GFXParticleSystem* system = emitter->GetParticleSystem();
            emitter->UpdateLastRenderTime();
            const uint32_t flags = system->Flags;
            // Local particles follow their object and need its matrix; others stay where they were
            // emitted. The matrix is set in both cases, since the previous item may have left its
            // own.
            if (flags & GFXParticleSystem::kFlagLocalSpace) {
                const Transform& t = item.object->GetTransform();
                m_device->SetWorldMatrix(t.globalMatrix, &t.inverseGlobalMatrix);
            } else {
                m_device->SetWorldMatrix(Matrix44());
            }
            // The last argument tells whether particles rotate: a speed of 1 gives about 0.004 and
            // counts, while 0 does not.
            m_device->DrawParticles(emitter->GetParticles(), emitter->GetParticleCount(), system->GetTexture(),
                                    (flags & GFXParticleSystem::kFlagAdditive) ? 1 : 0,
                                    (flags & GFXParticleSystem::kFlagLocalSpace) ? 1 : 0, item.fade,
                                    (flags & GFXParticleSystem::kFlagFlat) ? 1 : 0,
                                    system->RotationSpeed / 255.0f > 1e-6f ? 1 : 0);
        }
        m_device->EndParticleDrawing();
    }
    m_device->SetWorldMatrix(Matrix44());
    return true;
}

// Sets the world matrix for an item: the object's own, or one that turns it towards the camera.
// DrawItem() calls it before batching, because BatchSubset() reads this matrix from the device.
void Renderer::SetupBillboard(Object* camera, Object* object, GFXMeshInstance* instance) {
    const Transform& t = object->GetTransform();
    const uint32_t kind = instance ? instance->InstanceFlags & (kInstanceFacingBillboard | kInstanceAxisBillboard) : 0;
    if (!kind || !camera) {
        m_device->SetWorldMatrix(t.globalMatrix, &t.inverseGlobalMatrix);
        return;
    }
    // The rows are rebuilt from the object's position and scale alone; its rotation gives at most its Y axis.
    Vector3 scale = t.scale;
    const Object* parent = object->GetParent();
    // Replacing the matrix loses what the object inherits, so the parent's scale is multiplied in
    // by hand when the object is attached and set to inherit scale.
    if (parent && (object->GetFlags() & Object::kFlagAttachedToParent) && (t.flags & Transform::kInheritScale))
        scale = scale * parent->GetTransform().ComputeGlobalScale();
    const Vector3 position = GlobalPosition(object), eye = GlobalPosition(camera);
    Vector3 up;
    Matrix44 world;
    // If both billboard bits are set, facing wins. It takes the camera's up direction, so the
    // object tilts with the view, while the upright kind keeps the object's own Y axis.
    if (kind & kInstanceFacingBillboard) {
        camera->GetTransform().ComputeGlobalYAxis(up);
        world.SetFacingBillboard(position, eye, up, scale);
    } else {
        t.ComputeGlobalYAxis(up);
        world.SetUprightBillboard(position, eye, up, scale);
    }
    m_device->SetWorldMatrix(world);
}

void Renderer::UpdateSkinning(const GFXMesh* mesh, GFXMeshInstance* instance, const GFXMeshSubset* subset) {
    // Emptied first, so an unskinned subset drawn after a skinned one does not use the other's
    // bones.
    m_device->BoneMatrices.RemoveAll(false);
    GFXSkinningData* skinning = instance->GetSkinningData();
    if (!(mesh->Flags & GFXMesh::kFlagSkinned) || !(instance->StateFlags & GFXMeshInstance::kStateSkinningData) ||
        !skinning || !(subset->Flags & GFXMeshSubset::kFlagJointMap))
        return;
    skinning->SetState(GFXSkinningData::kStateFrozen);
    const uint32_t joints = skinning->GetJointCount();
    // Follows the subset's joint map, which lists the joints that this subset uses, and stops at
    // the largest number a subset may have.
    for (uint32_t k = 0; k < subset->JointMap.GetCount() && k < GFXMeshSubset::kMaxJoints; ++k) {
        const uint8_t index = subset->JointMap[k].JointIndex;
        // Entries that name no joint, or one past the instance's joint count, are skipped, so
        // Joints is not read outside its range.
        if (index == GFXSkeleton::kNoJoint || index >= joints) continue;
        // The list keeps addresses and not copies, so the skinning data must stay in place until
        // the subset has been drawn.
        m_device->BoneMatrices.Add(&skinning->Joints[index].SkinningMatrix);
    }
    skinning->Update();
}

// Resets the batch without drawing it. Whoever wants the collected vertices on screen must draw
// them first, as DrawItem() does. The buffers themselves are kept for the next batch.
void Renderer::CloseBatch() {
    if (m_batchVertices) m_batchVertices->DrawnVertexCount = 0;
    if (m_batchIndices) m_batchIndices->DrawCount = 0;
    m_currentBatchVertices = nullptr;
    m_currentBatchIndices = nullptr;
    m_batching = 0;
}

// Appends a subset to the batch, with its vertices moved to global space. True means appended with
// room for more. False has two meanings that the caller tells apart by m_batchRefused: when set,
// the subset did not fit and was not added; otherwise an open batch holds it but is nearly full.
bool Renderer::BatchSubset(GFXVertexBuffer* vertices, GFXIndexBuffer* indices) {
    if (!vertices || !vertices->Data) return false;
    if (!m_currentBatchVertices) {
        if (!m_batchVertices || vertices->Format != 1) return false;
        m_currentBatchVertices = m_batchVertices;
        // The first subset decides whether the batch uses indices, and that holds until the batch
        // is closed.
        m_currentBatchIndices = indices ? m_batchIndices : nullptr;
        m_batchVertices->DrawnVertexCount = 0;
        if (m_batchIndices) m_batchIndices->DrawCount = 0;
    }
    GFXVertexBuffer& batch = *m_currentBatchVertices;
    const uint32_t base = batch.DrawnVertexCount;
    const uint32_t usedIndices = m_currentBatchIndices ? m_currentBatchIndices->DrawCount : 0;
    // An indexed subset that joins a batch without indices has its vertices written out one by one
    // in index order.
    const bool expand = indices && !m_currentBatchIndices;
    // A quad with 4 vertices and 6 indices adds 4 vertices and 6 indices to an indexed batch, but
    // 6 vertices to one without indices. A subset without indices that joins an indexed batch gets
    // one index for each vertex.
    const uint32_t addVertices = expand ? indices->IndexCount : vertices->VertexCount;
    const uint32_t addIndices = m_currentBatchIndices ? (indices ? indices->IndexCount : vertices->VertexCount) : 0;
    // Nothing is appended past the batch buffers: the caller draws the batch and then this subset alone.
    if (static_cast<uint64_t>(base) + addVertices > batch.VertexCount ||
        (m_currentBatchIndices && static_cast<uint64_t>(usedIndices) + addIndices > m_currentBatchIndices->IndexCount)) {
        // The sums above are made in 64 bits, so a large count cannot wrap round and seem to fit.
        m_batchRefused = true;
        return false;
    }
    if (m_currentBatchIndices && addIndices && m_currentBatchIndices->Lock(2, usedIndices, addIndices, 0)) {
        GFXIndexBuffer& out = *m_currentBatchIndices;
        for (uint32_t i = 0; i < addIndices; ++i) {
            // Indices count from the subset's own first vertex and must be shifted to its place in
            // the batch: with 100 vertices already there, index 3 becomes 103.
            uint32_t v = base + (indices && indices->Data ? ReadIndex(*indices, i) : i);
            if (out.IndexSize == 2) {
                // A 16-bit index reaches vertices 0 to 65535, so the batch capacity must not
                // exceed that while indices are 2 bytes.
                const uint16_t s = static_cast<uint16_t>(v);
                std::memcpy(out.LockedData + static_cast<size_t>(i) * 2, &s, 2);
            } else {
                std::memcpy(out.LockedData + static_cast<size_t>(i) * 4, &v, 4);
            }
        }
        out.Unlock();
        out.DrawCount = usedIndices + addIndices;
    }
    // The matrix that SetupBillboard() has just set. It is applied to the vertices here, which is
    // why DrawItem() draws a batch with an identity matrix.
    const Matrix44& m = m_device->WorldMatrix;
    // An exact comparison is enough: it picks out pure translation, where normals stay as they are
    // and positions need just an addition.
    const bool identity3 = m.m[0] == 1 && m.m[1] == 0 && m.m[2] == 0 && m.m[4] == 0 && m.m[5] == 1 && m.m[6] == 0 &&
                           m.m[8] == 0 && m.m[9] == 0 && m.m[10] == 1;
    // The determinant of the upper 3 by 3 part, the change in volume. A uniform scale of 2 gives
    // 8, and normals must then be brought back to unit length.
    const float det = m.m[0] * (m.m[5] * m.m[10] - m.m[6] * m.m[9]) - m.m[1] * (m.m[4] * m.m[10] - m.m[6] * m.m[8]) +
                      m.m[2] * (m.m[4] * m.m[9] - m.m[5] * m.m[8]);
    const float w = std::fabs(m.m[15]) < 1e-6f ? 0.0f : 1.0f / m.m[15];
    if (addVertices && batch.Lock(2, base, addVertices, 0)) {
        for (uint32_t k = 0; k < addVertices; ++k) {
            // When expanding, vertex k of the batch comes from the place that index k names;
            // otherwise vertices are copied in order.
            const uint32_t from = expand ? ReadIndex(*indices, k) : k;
            // An index beyond the subset's vertices is skipped, so nothing is read past the source
            // buffer.
            if (from >= vertices->VertexCount) continue;
            const uint8_t* src = vertices->Data + static_cast<size_t>(from) * vertices->Stride;
            uint8_t* dst = batch.LockedData + static_cast<size_t>(k) * batch.Stride;
            // Vertex format 1 is read as eight floats: position, normal and two more values that
            // pass through unchanged. This is why batching insists on that format.
            float v[8];
            std::memcpy(v, src, sizeof(v));
            Vector3 p(v[0], v[1], v[2]), n(v[3], v[4], v[5]);
            if (identity3) {
                p += Vector3(m.m[12], m.m[13], m.m[14]) * w;
            } else {
                p = m.TransformAffinePoint(p);
                n = m.TransformVector(n);
                if (std::fabs(det - 1.0f) >= 1e-6f) {
                    // The small constant avoids a division by zero: a normal of zero length stays
                    // zero.
                    const float l = n.SquaredLength() + 1e-10f;
                    n = l > 1e-10f ? n * (1.0f / std::sqrt(l)) : Vector3(0, 0, 0);
                }
            }
            const float out[8] = {p.x, p.y, p.z, n.x, n.y, n.z, v[6], v[7]};
            std::memcpy(dst, out, sizeof(out));
        }
        batch.Unlock();
    }
    batch.DrawnVertexCount = base + addVertices;
    // Asks for room for eight more subsets of the largest batchable size. With a limit of 100 and
    // a capacity of 4000, the batch is declared full once it holds 3200 vertices, since 3200 + 800
    // is no longer below 4000.
    const bool roomForVertices = batch.DrawnVertexCount + 8 * m_batchVertexLimit < batch.VertexCount;
    const bool roomForIndices = !m_currentBatchIndices ||
                                m_currentBatchIndices->DrawCount + 8 * m_batchIndexLimit < m_currentBatchIndices->IndexCount;
    return roomForVertices && roomForIndices;
}

// Draws an item or adds it to the open batch. It needs the list and the index, not just the item,
// because the decision rests on the item that follows. Device state is set for matrix, bones,
// lights, fog and overrides before the draw, in part also for an item that ends up in a batch.
void Renderer::DrawItem(Array<RenderItem, 0>& list, uint32_t i, Object* camera, bool transparent) {
    const RenderItem item = list[i];
    GFXMeshInstance* instance = item.renderable;
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    GFXMeshSubset* subset = mesh ? mesh->GetSubset(item.subset) : nullptr;
    GFXMaterial* material = item.material;
    if (!subset || !material) return;
    instance->UpdateLastRenderTime();
    SetupBillboard(camera, item.object, instance);
    UpdateSkinning(mesh, instance, subset);
    m_device->ClearLights();
    // The device's lights were cleared just before, so an item without dynamic lighting gets none
    // left over from the previous one.
    if (material->Flags & GFXMaterial::kFlagDynamicLighting) SetupObjectLights(item.object, subset);
    const bool fog = (material->Flags & GFXMaterial::kFlagFog) != 0;
    // With height fog a subset is fogged only if its box starts below the fog height; with
    // ordinary fog the material's flag alone decides.
    if (m_heightFog) {
        const bool on = fog && subset->BoundingBoxMin.y < m_fogHeight;
        m_device->FogInput = on ? 1 : 0;
        m_device->HeightFog = on ? 1 : 0;
    } else {
        m_device->FogInput = fog ? 1 : 0;
        m_device->HeightFog = 0;
    }
    PrepareTangents(*material, *subset);

    const bool combined = m_device->GetCaps().InstanceBufferSupport != 0;
    GFXVertexBuffer* vb = combined ? instance->GetSubsetVertexBuffer(item.subset) : subset->VertexBuffer;
    // The size stored in the item picks the level of detail, so the same index buffer serves the
    // batch and the single draw.
    GFXIndexBuffer* ib = SelectIndexBuffer(*subset, item.screenSize);
    // An extra stream is used only if the instance's flag announces it; otherwise null tells the
    // device that there is none.
    GFXVertexBuffer* colours =
        (instance->StateFlags & GFXMeshInstance::kStateVertexColors) ? instance->GetSubsetVertexColors(item.subset) : nullptr;
    GFXVertexBuffer* tangents = subset->TangentBuffer;
    GFXVertexBuffer* lightMapUVs =
        (instance->StateFlags & GFXMeshInstance::kStateLightMapUVs) ? instance->GetSubsetLightMapUVs(item.subset) : nullptr;
    GFXTexture* lightMap = (instance->StateFlags & GFXMeshInstance::kStateLightMap) ? instance->LightMapTexture : nullptr;
    // A combined buffer holds the extra streams as well, so each stream that is present points to
    // the same buffer, and a null stream stays null.
    if (combined) {
        if (colours) colours = vb;
        if (tangents) tangents = vb;
        if (lightMapUVs) lightMapUVs = vb;
    }

    // Batching, with the batching state as it was before this item.
    const bool wasBatching = m_batching != 0;
    const RenderItem* next = i + 1 < list.GetCount() ? &list[i + 1] : nullptr;
    bool drawBatch = false, drawOwnAfterBatch = false;
    m_batchRefused = false;
    // An item joins the batch if its successor can follow it there. Take A, B and C of one
    // material: A opens the batch and returns, B is added and returns, and C, having no successor,
    // is added below and draws all three at once. Transparent items must also match in opacity,
    // because a batch is drawn with a single value.
    if (next && (item.flags & kItemBatchable) && (next->flags & kItemBatchable) && next->material == material &&
        next->vertexFormat == item.vertexFormat && (!transparent || next->renderable->Opacity == instance->Opacity)) {
        m_batching = BatchSubset(vb, ib) ? 1 : 0;
        if (m_batching) return;
        // Here the batch is nearly full or could not take this item. It is drawn now if one is
        // open; if none could be opened, the item is drawn alone.
        drawBatch = m_currentBatchVertices != nullptr;
    } else if (wasBatching) {
        // The previous item stayed in the batch because this one fits it, so this one is the last
        // of the run.
        BatchSubset(vb, ib);
        drawBatch = m_currentBatchVertices != nullptr;
        m_batching = 0;
    } else {
        m_batching = 0;
    }
    // The refused subset is not part of the batch and must be drawn separately, after it.
    drawOwnAfterBatch = drawBatch && m_batchRefused;

    const GFXMeshInstance::SubsetMaterialOverride* record =
        (instance->StateFlags & GFXMeshInstance::kStateOverrides) ? instance->FindSubsetMaterialOverride(item.subset) : nullptr;
    const SceneSettings* settings = m_scene ? &m_scene->GetSettings() : nullptr;
    // Specular fades out with the screen size.
    GFXColor specular = record ? record->Specular : GFXColor(0u);
    if (settings) {
        // Below the minimum size the highlight is gone, above the fade size it is untouched, and e
        // says how much is taken away in between. With limits 0.1 and 0.3, a size of 0.2 gives a
        // ratio of 0.5 and e = 0.5.
        const float minimum = settings->renderThresholds[SceneSettings::kSpecularLightingMinScreenSize];
        const float fadeSize = settings->renderThresholds[SceneSettings::kSpecularLightingFadeScreenSize];
        if (item.screenSize <= fadeSize) {
            float e = 1.0f;
            if (item.screenSize >= minimum) {
                const float ratio = std::fabs(fadeSize - minimum) < 1e-6f ? 0.0f : (item.screenSize - minimum) / (fadeSize - minimum);
                e = ratio < 1.0f ? 1.0f - ratio : 0.0f;
            }
            // Alpha in the override colour shows that there is an override. Its mix with the
            // material's colour is then dimmed directly: with e = 0.5 a channel of 200 becomes
            // 100.
            if (specular.GetA8()) {
                const GFXColor mixed = GFXDeviceColors::Mix(material->Specular, specular);
                auto scale = [e](uint32_t c) { return static_cast<uint32_t>(static_cast<float>(c) * (1.0f - e)) & 0xFF; };
                specular = GFXColor((scale(mixed.GetR8()) << 24) | (scale(mixed.GetG8()) << 16) | (scale(mixed.GetB8()) << 8) | 0xFF);
            } else {
                // Without an override, black is used as one and its alpha carries the strength of
                // the fade: e = 0.5 gives 127.
                specular = GFXColor(static_cast<uint32_t>(e * 255.0f) & 0xFF);
            }
        }
    }
    // A colour of 0 has alpha 0, which stands for no override, so the material's own colours stay
    // in force.
    m_device->OverrideEmissive = record ? record->Emissive : GFXColor(0u);
    m_device->OverrideAmbient = record ? record->Ambient : GFXColor(0u);
    m_device->OverrideDiffuse = record ? record->Diffuse : GFXColor(0u);
    m_device->OverrideSpecular = specular;
    m_device->SetEffectMap0Override(record ? record->EffectMap0 : nullptr, record ? record->EffectMap0Kind : 0);
    m_device->SetEffectMap1Override(record ? record->EffectMap1 : nullptr, record ? record->EffectMap1Kind : 0);
    // Each pair is a value and its weight. The neutral pair has weight 0; writing it also wipes
    // the values of the previous item.
    m_device->Overrides[GFXDevice::kOverrideEffectIntensity] = {record ? record->EffectIntensity : 1.0f, record ? record->EffectIntensityFactor : 0.0f};
    m_device->Overrides[GFXDevice::kOverrideOpacity] = {record ? record->Opacity : 1.0f, record ? record->OpacityFactor : 0.0f};
    m_device->Overrides[GFXDevice::kOverrideAlphaReference] = {record ? record->OpacityThreshold : 1.0f,
                                                               record ? record->OpacityThresholdFactor : 0.0f};
    GFXDevice::MapUVTransform uv0, uv1;
    if (record) {
        uv0 = {record->EffectMap0UVOffset, record->EffectMap0UVScale, record->EffectMap0UVRotation};
        uv1 = {record->EffectMap1UVOffset, record->EffectMap1UVScale, record->EffectMap1UVRotation};
    }
    m_device->EffectMapUVTransform[0] = uv0;
    m_device->EffectMapUVTransform[1] = uv1;
    // Slots 0 to 2 are offset, scale and rotation of the first map, and 3 to 5 those of the
    // second. Scales are always marked as used, the others only when they differ from zero.
    m_device->EffectMapUVTransformUsed[0] = uv0.Offset.x != 0.0f || uv0.Offset.y != 0.0f;
    m_device->EffectMapUVTransformUsed[1] = 1;
    m_device->EffectMapUVTransformUsed[2] = uv0.Rotation.z != 0.0f || uv0.Rotation.x != 0.0f || uv0.Rotation.y != 0.0f;
    m_device->EffectMapUVTransformUsed[3] = uv1.Offset.x != 0.0f || uv1.Offset.y != 0.0f;
    m_device->EffectMapUVTransformUsed[4] = 1;
    m_device->EffectMapUVTransformUsed[5] = uv1.Rotation.z != 0.0f || uv1.Rotation.x != 0.0f || uv1.Rotation.y != 0.0f;
    // Normal maps fade out, and per-pixel lighting stops, as the object gets small on screen.
    float normalMapFade = 0.0f;
    bool perPixel = false;
    if (settings) {
        const float minimum = settings->renderThresholds[SceneSettings::kNormalMappingMinScreenSize];
        const float fadeSize = settings->renderThresholds[SceneSettings::kNormalMappingFadeScreenSize];
        // Without a tangent buffer no normal map can be used, so dropping the buffer is how small
        // objects lose it.
        if (!tangents || item.screenSize < minimum) {
            tangents = nullptr;
        } else if (item.screenSize <= fadeSize) {
            // The fade is 1 at the minimum size and 0 at the fade size. With limits 0.1 and 0.3, a
            // size of 0.15 gives 1 - 0.25 = 0.75. Equal limits would divide by zero and give 1
            // instead.
            normalMapFade = std::fabs(fadeSize - minimum) < 1e-6f ? 1.0f
                                                                  : 1.0f - (item.screenSize - minimum) / (fadeSize - minimum);
        }
        perPixel = item.screenSize > settings->renderThresholds[SceneSettings::kPerPixelLightingMinScreenSize];
    }
    m_device->Overrides[GFXDevice::kOverrideNormalMapFade] = {0.0f, normalMapFade};
    // Both are needed: an object that is large enough on screen and a device with fragment
    // programs.
    m_device->OptionByte0 = perPixel && m_device->GetCaps().FragmentProgramSupport ? 1 : 0;

    // Shared by the batch and the single draw, which differ in buffers and streams alone.
    // Material, opacity and overrides are those of the current item in both cases.
    auto draw = [&](GFXVertexBuffer* v, GFXIndexBuffer* x, GFXVertexBuffer* c, GFXVertexBuffer* t, GFXVertexBuffer* l,
                    GFXTexture* lm, uint32_t primitive) {
        m_device->SetPrimitiveType(primitive);
        m_device->SetVertexBuffer(v);
        m_device->SetIndexBuffer(x);
        m_device->SetVertexColorBuffer(c);
        m_device->SetTangentBuffer(t);
        m_device->SetLightMapUVBuffer(l);
        m_device->SetLightMapTexture(lm);
        m_device->SetMaterial(material);
        const float instanceOpacity = instance->Opacity / 255.0f;
        // Leaving the fade out for opaque items loses nothing: an instance opacity and fade whose
        // product is below 1 has already put the item into the transparent list.
        const float opacity = transparent ? item.fade * instanceOpacity : instanceOpacity;
        if (!transparent) {
            m_device->DrawPrimitives(false, false, 15, opacity, material->DepthBias, 1.0f);
        } else {
            const bool writesDepth = (material->Flags & GFXMaterial::kFlagDepthWrite) != 0;
            // Very small draws of fewer than 8 vertices skip the extra depth pass, as do devices
            // that report they do not want it.
            if (writesDepth && !m_device->GetCaps().NoTranslucentDepthPrepass && v && v->DrawnVertexCount >= 8) {
                // Depth alone first (a batch counts the vertices it holds): the colour draw then shows only
                // the surface nearest the camera.
                m_device->SetColorWriteEnable(false);
                m_device->SetDepthTestAndWriteEnable(true, true);
                m_device->DrawPrimitives(false, false, 15, opacity, material->DepthBias, 1.0f);
                m_device->SetColorWriteEnable(true);
                // Depth is complete after the first pass, so the colour pass tests against it
                // without writing again.
                m_device->SetDepthTestAndWriteEnable(true, false);
            } else {
                m_device->SetColorWriteEnable(true);
                m_device->SetDepthTestAndWriteEnable(true, writesDepth);
            }
            m_device->DrawPrimitives(false, false, 15, opacity, material->DepthBias, 1.0f);
        }
        if ((material->Flags & GFXMaterial::kFlagOverlayPass) && m_outlineMaterial) {
            // The outline: the back faces again as wide lines in the outline material, pushed behind the
            // faces, so only a rim around the silhouette shows. The OpenGL ES driver draws no wireframe and
            // refuses the draw.
            m_device->SetMaterial(m_outlineMaterial);
            m_device->SetDepthTestAndWriteEnable(true, false);
            m_device->DrawPrimitives(true, true, 15, opacity, -1.0f, 4.0f);
            // Puts back the state that the opaque loop expects. The transparent loop wants depth
            // writing off, so nothing needs restoring there.
            if (!transparent) m_device->SetDepthTestAndWriteEnable(true, true);
        }
    };
    if (drawBatch) {
        // The batch's vertices are global already; the object's matrix would move them a second
        // time.
        m_device->SetWorldMatrix(Matrix44());
        // The extra streams are null because items with vertex colours or light maps are not
        // batchable.
        draw(m_currentBatchVertices, m_currentBatchIndices, nullptr, nullptr, nullptr, nullptr, 0);
        // Closed before the refused item is drawn, so the next item starts a fresh batch.
        CloseBatch();
        if (!drawOwnAfterBatch) return;
        // The identity matrix set for the batch must give way to the object's own before the
        // object is drawn alone.
        SetupBillboard(camera, item.object, instance);
    }
    draw(vb, ib, colours, tangents, lightMapUVs, lightMap, subset->PrimitiveType);
}

// Lights -------------------------------------------------------------------------------------------------

bool Renderer::AddLightRecord(const Object* o, float fade) {
    // False means that the table is full, and the callers then stop looking for lights. The device
    // gets the address of the entry in m_lights, so entries must not change until the draw that
    // uses them is done.
    if (m_lightCount >= kMaxLights) return false;
    const auto* light = static_cast<const ObjectLightAttributes*>(o->GetAttributes(Object::kTypeLight));
    LightRecord& r = m_lights[m_lightCount];
    // Applies the distance fade to a colour channel and holds the result between 0 and 1 before
    // packing, so a fade above 1 cannot spill into the neighbouring channel.
    auto channel = [fade](uint32_t c) {
        float v = c / 255.0f * fade;
        v = v > 1.0f ? 1.0f : v < 0.0f ? 0.0f : v;
        return static_cast<uint32_t>(v * 255.0f) & 0xFF;
    };
    const GFXColor c = light->colour;
    r.Color = GFXColor((channel(c.GetR8()) << 24) | (channel(c.GetG8()) << 16) | (channel(c.GetB8()) << 8) | channel(c.GetA8()));
    if (light->kind == ObjectLightAttributes::kKindDirectional) {
        r.Type = GFXDevice::Light::kTypeDirectional;
        Vector3 z;
        o->GetTransform().ComputeGlobalZAxis(z);
        const float l = z.Length();
        // The object's Z axis reversed and brought to length 1. An axis of zero length gives a
        // zero vector, not a division by zero.
        r.Vector = l > 1e-6f ? z * (-1.0f / l) : Vector3(0, 0, 0);
    } else {
        r.Type = kLightTypePoint;
        r.Vector = GlobalPosition(o);
        const float range = light->GetGlobalRange();
        // The reciprocal is stored: a range of 4 becomes 0.25. A range near 0 is stored as 0.
        r.Range = range < 1e-6f ? 0.0f : 1.0f / range;
    }
    m_device->AddLight(&r);
    ++m_lightCount;
    return true;
}

// Picks from the visible lights those that reach the object and hands them to the device. The
// order is that of the visible list, so when more than kMaxLights apply, the later ones are left
// out. The caller clears the device's lights first.
bool Renderer::SetupObjectLights(Object* object, const GFXMeshSubset* subset) {
    m_lightCount = 0;
    for (uint32_t k = 0; k < m_visibleLights.GetCount(); ++k) {
        const Object* o = m_visibleLights[k];
        const float fade = m_lightFades[k];
        const auto* light = static_cast<const ObjectLightAttributes*>(o->GetAttributes(Object::kTypeLight));
        if (!light) continue;
        const GFXColor c = light->colour;
        // Skips lights too dim to matter: with a fade of 0.005 a channel of 100 gives 0.5, which
        // is less than one step of 255. One channel of at least 1 is enough to keep the light.
        if (!(c.GetR8() * fade >= 1.0f || c.GetG8() * fade >= 1.0f || c.GetB8() * fade >= 1.0f)) continue;
        if (light->flags & ObjectLightAttributes::kFlagNotForObjects) continue;
        const bool attached = o->GetParent() && (o->GetFlags() & Object::kFlagAttachedToParent);
        // The light shines on just the object it is attached to, and not at all if it is
        // unattached.
        if (light->flags & ObjectLightAttributes::kFlagParentOnly) {
            if (!attached || o->GetParent() != object) continue;
        } else if (light->flags & ObjectLightAttributes::kFlagBelowParentOnly) {
            bool below = false;
            // Climbs from the object's parent upwards, looking for the light's parent. The search
            // starts above the object, so the light's parent itself is not lit, only what hangs
            // below it.
            for (const Object* a = object ? object->GetParent() : nullptr; attached && a && !below; a = a->GetParent())
                below = a == o->GetParent();
            if (!below) continue;
        }
        if (light->kind != ObjectLightAttributes::kKindDirectional) {
            const Vector3 position = GlobalPosition(o);
            const BoundingSphere& sphere = object->GetBoundingSphere();
            const float d = (position - sphere.centre).Length(), r = sphere.radius, range = light->GetGlobalRange();
            // The sphere test comes first because it is cheap. With range 5 and radius 2, a light
            // 8 away is too far, as 8 exceeds 7.
            if (d > range + r) continue;
            // A light whose range covers the sphere's centre is accepted at once. The finer test
            // is for those that reach the sphere's rim alone, where the subset may still lie out
            // of range.
            if (d > range && subset) {
                Vector3 lo = subset->BoundingBoxMin, hi = subset->BoundingBoxMax;
                const Transform& t = object->GetTransform();
                // The box's two extreme corners are moved to global space and then measured along
                // the object's own axes, so the box keeps its rotation in this test.
                t.LocalToGlobal(lo, true, true, true, true);
                t.LocalToGlobal(hi, true, true, true, true);
                Vector3 axes[3];
                t.ComputeGlobalXAxis(axes[0]);
                t.ComputeGlobalYAxis(axes[1]);
                t.ComputeGlobalZAxis(axes[2]);
                bool outside = false;
                for (Vector3& a : axes) {
                    const float l = a.Length();
                    if (l > 1e-6f) a = a * (1.0f / l);
                    // How far the light lies beyond the upper face along this axis. With the face
                    // at 4, the light at 10 and a range of 5, the gap of 6 puts it out of reach.
                    // One such axis is enough.
                    if (a.DotProduct(position) - a.DotProduct(hi) > range) outside = true;
                    // The same measure for the opposite face, with the axis turned round.
                    const Vector3 n = -a;
                    if (n.DotProduct(position) - n.DotProduct(lo) > range) outside = true;
                }
                if (outside) continue;
            }
        }
        if (!AddLightRecord(o, fade)) break;
    }
    return true;
}

// The counterpart of SetupObjectLights() for a global axis-aligned box, given as the three minimum
// and then the three maximum coordinates. It has no object to compare with, so lights tied to a
// parent are not told apart here. As there, clearing the device's lights is left to the caller.
bool Renderer::SetupLightsForBox(const float box[6]) {
    m_lightCount = 0;
    for (uint32_t k = 0; k < m_visibleLights.GetCount(); ++k) {
        const Object* o = m_visibleLights[k];
        const float fade = m_lightFades[k];
        const auto* light = static_cast<const ObjectLightAttributes*>(o->GetAttributes(Object::kTypeLight));
        if (!light) continue;
        const GFXColor c = light->colour;
        if (!(c.GetR8() * fade >= 1.0f || c.GetG8() * fade >= 1.0f || c.GetB8() * fade >= 1.0f)) continue;
        if (light->flags & ObjectLightAttributes::kFlagNotForTerrain) continue;
        if (light->kind != ObjectLightAttributes::kKindDirectional) {
            const Vector3 p = GlobalPosition(o);
            const float q[3] = {p.x, p.y, p.z};
            float squared = 0.0f;
            for (int a = 0; a < 3; ++a) {
                // Adds up the squared distance to the nearest point of the box; an axis on which
                // the light lies between the faces adds 0. For a box from 0 to 10 in x and a light
                // at x = 13 level with it, the sum is 9.
                const float below = box[a] - q[a], above = q[a] - box[3 + a];
                const float d = below > 0.0f ? below : above > 0.0f ? above : 0.0f;
                squared += d * d;
            }
            const float range = light->GetGlobalRange();
            // Comparing squares saves the root. A sum of 9 is in reach for a range of 3 but not
            // for one of 2.
            if (squared > range * range) continue;
        }
        if (!AddLightRecord(o, fade)) break;
    }
    return true;
}

// Draws the whole mesh of an object in one flat material, ignoring its own materials. An object
// without a mesh is no error and gives true. The colour goes out as emissive, independent of
// lights, or as diffuse if colorAsDiffuse is set.
bool Renderer::DrawObjectWithColor(Object* camera, Object* object, GFXColor color, bool firstPass, bool vertexColors,
                                   bool colorAsDiffuse, bool halveSize, bool depthWrite, float depthBias,
                                   GFXVertexBuffer* vertexColorBuffer) {
    auto* shape = object ? static_cast<ObjectShapeAttributes*>(object->GetAttributes(Object::kTypeShape)) : nullptr;
    GFXMeshInstance* instance = shape ? shape->GetMeshInstance() : nullptr;
    GFXMesh* mesh = instance ? instance->GetMesh() : nullptr;
    if (!mesh || !m_colorMaterial) return true;
    const Transform& t = object->GetTransform();
    m_device->SetWorldMatrix(t.globalMatrix, &t.inverseGlobalMatrix);
    // Without a camera the position from the last SetupCamera() is used, together with the default
    // factor of LODScale().
    const Vector3 eye = camera ? GlobalPosition(camera) : m_cameraPosition;
    float size = ScreenSize(object->GetBoundingBox(), eye, LODScale(camera));
    // Half the size selects a coarser level of detail where the mesh has one.
    if (halveSize) size *= 0.5f;
    // This one material is shared by all calls, so each property that the method depends on is
    // written anew before it is set on the device.
    GFXMaterial& m = *m_colorMaterial;
    m.Emissive = colorAsDiffuse ? GFXColor(0x000000FFu) : color;
    m.Ambient = 0x808080FFu;
    m.Diffuse = colorAsDiffuse ? color : GFXColor(0x000000FFu);
    m.Specular = 0x000000FFu;
    m.SetDepthWrite(depthWrite);
    m.Opacity = color.GetA8();
    m.SetVertexColors(vertexColors);
    m.SetVertexColorMode(1);
    m_device->SetMaterial(&m);
    for (uint32_t i = 0; i < mesh->GetSubsetCount(); ++i) {
        GFXMeshSubset* subset = mesh->GetSubset(i);
        // Bones depend on the subset, so they are refreshed for each one, as in DrawItem().
        UpdateSkinning(mesh, instance, subset);
        m_device->SetPrimitiveType(subset->PrimitiveType);
        m_device->SetVertexBuffer(subset->VertexBuffer);
        m_device->SetIndexBuffer(SelectIndexBuffer(*subset, size));
        // A buffer given by the caller replaces the instance's own colours and is used for each
        // subset of the mesh, so it has to fit them.
        GFXVertexBuffer* colours = vertexColorBuffer ? vertexColorBuffer : instance->GetSubsetVertexColors(i);
        m_device->SetVertexColorBuffer(vertexColors ? colours : nullptr);
        // Tangents and light maps of an earlier draw must not stay bound while the flat material
        // is used.
        m_device->SetTangentBuffer(nullptr);
        m_device->SetLightMapUVBuffer(nullptr);
        m_device->SetLightMapTexture(nullptr);
        // A first pass is a wireframe, which the OpenGL ES driver refuses to draw.
        m_device->DrawPrimitives(firstPass, false, 15, instance->Opacity / 255.0f, depthBias, 1.0f);
    }
    instance->UpdateLastRenderTime();
    // Vertex colours are switched off again so that the shared material is not left reading a
    // colour stream.
    m.SetVertexColors(false);
    return true;
}

}  // namespace EngineCore
