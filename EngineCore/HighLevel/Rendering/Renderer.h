#pragma once
// The main renderer, created by the kernel on first use once the graphics device is initialised. Each
// frame it first draws the reflectors' reflection and refraction maps (RendererReflectionManager), then
// the scene from its active camera: the camera set-up, the shadow maps (RendererShadowManager), the
// background and sky box, the ambient colour and fog, the terrain, the ocean, then the shapes the camera
// can see and the occlusion manager does not report hidden, sorted into opaque and transparent render
// items (small subsets sharing a material merged into one batch draw), each lit by at most 32 of the
// visible dynamic lights, the shadow receivers and the occlusion queries, then the shapes' curves, the sfx
// objects' polygon trails and particle emitters, the vegetation and the post effects. After the scene come
// the HUD pass (RendererHUDManager), the letterbox bars and the fade of the overlay record.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/HighLevel/Rendering/RendererHUDManager.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/HighLevel/Rendering/RendererOcclusionManager.h"
#include "EngineCore/HighLevel/Rendering/RendererReflectionManager.h"
#include "EngineCore/HighLevel/Rendering/RendererShadowManager.h"

namespace EngineCore {

class GFXCurve;
class GFXIndexBuffer;
class GFXMaterial;
class GFXMesh;
class GFXMeshInstance;
class GFXMeshSubset;
class GFXRenderMap;
class GFXRenderTarget;
class GFXRenderable;
class GFXVertexBuffer;
class HUDTree;
class MOVMovie;
class Object;
class RendererEditionManager;
class Scene;

/// Whether the finished frame gets a full-screen fade and letterbox bars. Nothing in the engine sets it:
/// the application (or a test) sets the fields through Renderer::GetOverlay.
struct RendererOverlay {
    /// 0 no fade; 1 the fade is drawn over the finished frame; any other value: nothing is drawn at all.
    uint32_t FadeMode = 0;
    /// 0 none; 1 bars at the top and bottom; 2 bars at the left and right; other values draw nothing.
    uint32_t LetterboxMode = 0;
    /// Red, green and blue of the fade (its alpha byte is not used).
    GFXColor FadeColor = 0u;
    /// 0..1, the alpha of the fade.
    float FadeOpacity = 0.0f;
};

class Renderer {
public:
    /// Told of every draw: the scene (null for none or for a movie), whether it was a full-screen movie.
    using DrawObserver = void (*)(Scene* scene, bool movie, void* userData);

    static constexpr uint32_t kMaxLights = 32;
    static constexpr uint32_t kBatchCapacity = 1024;
    static constexpr uint8_t kItemBatchable = 0x02;

    /// One drawable subset of a visible shape.
    struct RenderItem {
        uint8_t flags = 0;
        uint8_t vertexFormat = 0;
        uint16_t priority = 0;
        Object* object = nullptr;
        GFXMaterial* material = nullptr;
        GFXMeshInstance* renderable = nullptr;
        uint32_t subset = 0;
        float distance = 0.0f;
        float screenSize = 0.0f;
        float fade = 1.0f;
        /// The drawn trail or particle emitter of an effect item.
        GFXRenderable* effect = nullptr;
    };
    /// A curve of a visible shape.
    struct CurveItem {
        Object* object = nullptr;
        GFXCurve* curve = nullptr;
    };
    /// A light handed to the device for one draw (Range holds the inverse range of a point light).
    using LightRecord = GFXDevice::Light;

    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    /// Draws one frame of the scene (or of nothing) into the bound render target; false only when that
    /// target is missing or empty.
    bool Draw(Scene* scene, bool clear);
    /// Draws the movie's current frame over the whole target, keeping its aspect with black bars (only the
    /// black without a movie or a picture).
    void DrawFullScreenMovie(MOVMovie* movie);
    /// The letterbox bars of the overlay mode, in opaque black; true.
    bool DrawLetterbox();

    /// Renders each visible camera of the scene that holds a render map into that map's texture.
    void DrawRenderMapCameras(Scene* scene, GFXRenderTarget* target, bool clear);

    /// A pass that draws into a render map: into its textures when the device renders into them, else into
    /// the lower-left part of the frame buffer at the map's size, copied into the map when the pass ends.
    struct RenderMapPass {
        GFXRenderMap* map = nullptr;
        GFXRenderTarget* target = nullptr;
        bool direct = false;  ///< drawing goes into the map's textures
        bool framed = false;  ///< the frame began
        float savedScale[2] = {1.0f, 1.0f};
    };
    /// Sizes the map (to its desired size when it will be drawn into directly and desiredSize is set, else
    /// to the target's size), begins drawing into its textures when the device can, and sets the target's
    /// view scales to the part the map covers; false, with the scales untouched, when the map has no colour
    /// texture.
    bool BeginRenderMapPass(RenderMapPass& pass, bool desiredSize);
    /// GFXDevice::BeginFrame and, when the frame begins, the offscreen-pass flag of the driver kinds that
    /// draw into textures upside down (4 and 5); whether it began.
    bool BeginRenderMapFrame(RenderMapPass& pass, bool clear);
    /// Clears the flag and ends the frame that began (copying the frame buffer into the map when not
    /// direct), ends drawing into the textures and restores the view scales.
    void EndRenderMapPass(RenderMapPass& pass);
    /// The scene as seen from camera; false when the camera cannot be set up.
    bool RenderScene(Object* camera, const float* clipPlane);
    bool SetupCamera(Object* camera, const float* clipPlane);
    bool SetupFog(Object* camera);
    /// The scene's background texture over the whole view (main views only); false without one.
    bool DrawBackground();
    bool DrawSkyBox(Object* camera);
    /// The visible shapes, sfx objects and lights of the camera; in main views it also offers the occlusion
    /// manager its candidates (occluders ask for queries) and fills the shadow manager's lists.
    bool CollectRenderItems(Object* camera, bool mainView);
    bool BuildRenderItems(Object* camera);
    /// The particle and trail items of the visible sfx objects, sorted.
    bool BuildEffectItems(Object* camera);
    /// The curves of the visible shapes, each with its object's matrix and fade.
    bool DrawCurves();
    /// Every trail item, then every particle item; nothing is touched without items.
    bool DrawParticlesAndTrails();
    /// Whether the subset's box, carried to global space, is in the view frustum; kept holds the box's global
    /// corners between frames (null: none kept).
    bool IsSubsetVisible(const GFXMeshSubset* subset, const Transform& transform, Transform::CornerCache* kept) const;
    bool IsObjectInFrustum(const Object* object) const;
    /// The opaque items, then the transparent ones; in a main view the occlusion queries run after the
    /// occluders (which sort first) and the shadow receivers after the opaque items.
    bool DrawSceneObjects(Object* camera, bool mainView);
    /// Two drawing entries of the edition mode's helpers that draw nothing: both answer false.
    static bool EditionDrawStubA(GFXDevice* device, float a, float b, bool flag);
    static bool EditionDrawStubB(GFXDevice* device, const Vector3* points, uint32_t count, uint32_t stride);
    /// Main views: empties the shadow manager's lists, gives it the scene's shadow distances and adds the
    /// terrain's visible nodes as receivers and casters when the terrain asks for it; always true.
    bool CollectShadowItems(Object* camera);
    /// The terrain pass: the chunk tree's visible nodes through the terrain material; always true.
    bool DrawTerrain(Object* camera, bool mainView);
    /// World matrix identity, colour writes on and the fog switches for the passes after the terrain.
    void RestorePassState();
    /// The vegetation pass: the last instances (up to each layer's limit) of every visible layer, as
    /// sprites of the layer's texture tinted by their colours or as the layer model's mesh; always true.
    bool DrawVegetation(Object* camera);
    /// The scene's ocean, translated to its centre, with its render maps, normal map and foam map; nothing
    /// during reflection and refraction passes or without an ocean. True.
    bool DrawOcean();
    /// Switches the target's post effects on or off from the scene and the camera and sets their
    /// parameters (all off without a scene).
    void ConfigurePostRenderEffects(Object* camera, GFXRenderTarget& target);
    void SetupBillboard(Object* camera, Object* object, GFXMeshInstance* instance);
    /// The device's bone matrices for a subset: for a skinned mesh with skinning data, the skinning matrix
    /// of each joint of the subset's joint map in map order (unresolved entries and joints the skinning
    /// data lacks left out); none otherwise.
    void UpdateSkinning(const GFXMesh* mesh, GFXMeshInstance* instance, const GFXMeshSubset* subset);
    /// Appends a subset to the open batch; false when the batch must be drawn now.
    bool BatchSubset(GFXVertexBuffer* vertices, GFXIndexBuffer* indices);
    bool SetupObjectLights(Object* object, const GFXMeshSubset* subset);
    bool SetupLightsForBox(const float box[6]);
    /// The edition helpers of the main view (kernel mode 0 only): RendererEditionManager::Draw with the
    /// current scene and camera when both the scene and the renderer have an edition manager; whether it drew.
    bool DrawEditionHelpers(Object* camera);
    /// One object with a flat colour (edition views).
    bool DrawObjectWithColor(Object* camera, Object* object, GFXColor color, bool firstPass, bool vertexColors,
                             bool colorAsDiffuse, bool halveSize, bool depthWrite, float depthBias,
                             GFXVertexBuffer* vertexColorBuffer);

    /// The subset's index buffer for a size on screen q: the last level of detail whose threshold q is
    /// below, walking the table in order, else the full buffer.
    static GFXIndexBuffer* SelectIndexBuffer(const GFXMeshSubset& subset, float q);
    /// The camera's level-of-detail scale: 1 / (2 tan a) of its view angle a.
    static float LODScale(const Object* camera);
    /// The size on screen of box seen from eye, 0 to 1: its diagonal over its centre's distance, times
    /// lodScale (LODScale); 0 when the eye is at the centre.
    static float ScreenSize(const BoundingBox& box, const Vector3& eye, float lodScale);
    /// Computes the subset's tangents when material samples a normal map and the subset has none.
    static void PrepareTangents(const GFXMaterial& material, GFXMeshSubset& subset);
    static int CompareBatchedItems(const void* a, const void* b);
    static int CompareOpaqueItems(const void* a, const void* b);
    static int CompareTransparentItems(const void* a, const void* b);
    /// Priority descending, then object ascending (particle and trail items).
    static int CompareEffectItems(const void* a, const void* b);

    RendererHUDManager& GetHUDManager() { return m_hudManager; }
    /// The edition helper drawing: made only when the kernel runs in mode 0, null in the player.
    RendererEditionManager* GetEditionManager() const { return m_editionManager; }
    /// How the edition views show the terrain and the ocean: 0 as the player does (always in the player),
    /// 1 and 2 the bare grey ground under a light that follows the camera (1 also marks the ocean's draws).
    void SetEditionDisplayMode(uint8_t mode) { m_editionDisplayMode = mode; }
    uint8_t GetEditionDisplayMode() const { return m_editionDisplayMode; }
    RendererOverlay& GetOverlay() { return m_overlay; }
    GFXDevice* GetDevice() const { return m_device; }
    RendererShadowManager& GetShadowManager() { return m_shadowManager; }
    RendererOcclusionManager& GetOcclusionManager() { return m_occlusionManager; }
    RendererReflectionManager& GetReflectionManager() { return m_reflectionManager; }
    const RendererShadowManager& GetShadowManager() const { return m_shadowManager; }
    uint32_t GetDrawCount() const { return m_drawCount; }
    uint32_t GetRenderMode() const { return m_renderMode; }
    Scene* GetCurrentScene() const { return m_scene; }
    const Array<RenderItem, 0>& GetOpaqueItems() const { return m_opaqueItems; }
    const Array<RenderItem, 0>& GetTransparentItems() const { return m_transparentItems; }
    const Array<Object*, 0>& GetVisibleLights() const { return m_visibleLights; }
    const Array<RenderItem, 0>& GetParticleItems() const { return m_particleItems; }
    const Array<RenderItem, 0>& GetTrailItems() const { return m_trailItems; }
    const Array<CurveItem, 0>& GetCurveItems() const { return m_curveItems; }
    uint32_t GetLightRecordCount() const { return m_lightCount; }
    const LightRecord& GetLightRecord(uint32_t i) const { return m_lights[i]; }
    GFXMaterial* GetDefaultMaterial() const { return m_defaultMaterial; }
    GFXMaterial* GetOutlineMaterial() const { return m_outlineMaterial; }
    GFXMesh* GetSkyBoxMesh() const { return m_skyBoxMesh; }
    GFXVertexBuffer* GetBatchVertexBuffer() const { return m_batchVertices; }
    GFXIndexBuffer* GetBatchIndexBuffer() const { return m_batchIndices; }

    /// Installs the process-wide draw observer (tests record the frames drawn); null removes it.
    static void SetDrawObserver(DrawObserver observer, void* userData);

private:
    // The reflection passes set the pass flags and fog values of the scene pass they run.
    friend class RendererReflectionManager;

    bool CreateHelperResources();
    void ReleaseHelperResources();
    void AddVisibleLight(Object* light, float fade);
    // Draws item i of list (opaque or transparent), batching with the next item when it can.
    void DrawItem(Array<RenderItem, 0>& list, uint32_t i, Object* camera, bool transparent);
    void CloseBatch();
    // Issues the occlusion manager's queries with colour and depth writes off.
    void IssueOcclusionQueries();
    bool AddLightRecord(const Object* light, float fade);

    GFXDevice* m_device = nullptr;
    Scene* m_scene = nullptr;
    RendererEditionManager* m_editionManager = nullptr;
    RendererOverlay m_overlay;
    RendererHUDManager m_hudManager;
    RendererShadowManager m_shadowManager;
    RendererOcclusionManager m_occlusionManager;
    RendererReflectionManager m_reflectionManager;
    Frustum m_frustum;
    GFXMaterial* m_defaultMaterial = nullptr;
    GFXMaterial* m_outlineMaterial = nullptr;
    GFXMaterial* m_colorMaterial = nullptr;
    GFXMaterial* m_spareMaterial0 = nullptr;
    GFXMesh* m_skyBoxMesh = nullptr;
    GFXMaterial* m_skyBoxMaterial = nullptr;
    GFXMaterial* m_spareMaterial1 = nullptr;
    GFXMaterial* m_terrainMaterial = nullptr;
    GFXMaterial* m_oceanMaterial = nullptr;
    Array<Object*, 0> m_visibleShapes;
    Array<Object*, 0> m_visibleLights;
    Array<float, 0> m_lightFades;
    Array<RenderItem, 0> m_opaqueItems;
    Array<RenderItem, 0> m_transparentItems;
    Array<Object*, 0> m_visibleSfx;
    Array<RenderItem, 0> m_particleItems;
    Array<RenderItem, 0> m_trailItems;
    Array<CurveItem, 0> m_curveItems;
    GFXIndexBuffer* m_batchIndices = nullptr;
    GFXVertexBuffer* m_batchVertices = nullptr;
    GFXVertexBuffer* m_currentBatchVertices = nullptr;
    GFXIndexBuffer* m_currentBatchIndices = nullptr;
    uint32_t m_batchVertexLimit = 16;
    uint32_t m_batchIndexLimit = 16;
    uint32_t m_renderMode = 0;
    LightRecord m_lights[kMaxLights];
    uint32_t m_lightCount = 0;
    GFXColor m_defaultClearColor = 0x000000FFu;
    uint8_t m_batching = 0;
    bool m_batchRefused = false;
    uint8_t m_reflectionPass = 0;
    uint8_t m_refractionPass = 0;
    uint8_t m_fogPreset = 0;
    uint8_t m_heightFog = 0;
    float m_fogHeight = 0.0f;
    uint8_t m_editionDisplayMode = 0;
    // The terrain's light in the edition display modes 1 and 2 (the device keeps a pointer to it).
    LightRecord m_editionLight;
    Vector3 m_cameraPosition;
    uint32_t m_drawCount = 0;
};

}  // namespace EngineCore
