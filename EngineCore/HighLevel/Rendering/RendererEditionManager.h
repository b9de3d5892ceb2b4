#pragma once
// The edition-mode helper drawing: made by the Renderer only when the kernel runs in mode 0 (edition) and
// owned by it. After the main camera pass of each frame it draws, from the scene's SceneEditionManager,
// helpers for the objects with no geometry of their own (cameras, lights, sensors, effects, groups,
// occluders, plain objects, colliders, reflectors), highlights of the selected objects (shapes again in a
// flat colour, bounding volumes, skeletons, physics bodies and joints), navigation paths, tag labels, the
// terrain edition helpers, sector boxes, a transform gizmo, the selection rectangle, the information text
// and an axis tripod.
//
// Solid helpers are drawn at once with shared unit meshes and a world matrix per draw; wire shapes and
// texts are queued as Primitive records in queue A (or queue B, drawn after all of A) and drawn near the
// end of Draw, which empties both queues. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

namespace EngineCore {

class Curve3;
class GFXMaterial;
class GFXMesh;
class GFXMeshSubset;
class Matrix44;
class Object;
class RefCounter;
class Renderer;
class Scene;
class SceneEditionManager;
class Terrain;
class TerrainChunk;
class TerrainMaskMap;

class RendererEditionManager {
public:
    static constexpr uint32_t kMeshCount = 16;
    static constexpr uint32_t kMaterialCount = 20;
    /// The material whose colours DrawPrimitive sets for each primitive.
    static constexpr uint32_t kPrimitiveMaterial = 19;

    // Helper-flag bits (SceneEditionManager::GetDisplayFlags).
    static constexpr uint32_t kHelperPlainObjects = 0x1, kHelperCameras = 0x2, kHelperGroups = 0x4,
                              kHelperLights = 0x8, kHelperSfx = 0x10, kHelperSensors = 0x40,
                              kHelperOccluders = 0x80, kHelperColliders = 0x100, kHelperReflectors = 0x200,
                              kHelperNavigation = 0x1000, kHelperSkeletonBones = 0x2000,
                              kHelperSkeletonJoints = 0x4000, kHelperBoundingVolumes = 0x8000,
                              kHelperPreTerrain = 0x20000, kHelperPreTerrainOption = 0x40000,
                              kHelperSectors = 0x80000, kHelperTagLabels = 0x100000, kHelperAxisTripod = 0x200000;

    enum PrimitiveKind : uint32_t {
        kPrimitiveLine = 0,
        kPrimitiveNone = 1,
        kPrimitiveCircle = 2,
        kPrimitiveSphere = 3,
        kPrimitiveCylinder = 4,
        kPrimitiveBox = 5,
        kPrimitiveBoxCorners = 6,
        kPrimitiveScreenRectangle = 7,
        kPrimitiveText = 8,
        kPrimitiveNumber = 9,
        kPrimitiveInteger = 10,
        kPrimitiveInteger2 = 11,
        kPrimitivePair = 12,
        kPrimitiveVector = 13,
    };

    /// One queued helper shape, stored by value. Which fields a kind reads:
    /// line: start, end, startObject, endObject; circle: startObject (centre), start (centre), normal,
    /// radius; sphere: startObject (centre), start (centre), radius; cylinder: start, end, startObject,
    /// endObject, radius; box and box corners: start and end (two opposite corners); screen rectangle:
    /// screenStart, screenEnd; texts: position and halfHeight, with text (kind 8, a copy held by the
    /// manager until the queues are emptied), values[0] (9), integer (10, 11), values[0..1] (12) or
    /// values[0..2] (13). A non-null object replaces its point by the object's global translation when the
    /// primitive is drawn. Kinds 1 and above 13 draw nothing.
    struct Primitive {
        uint32_t kind = kPrimitiveNone;
        GFXColor color;
        Vector3 start;
        Vector3 end;
        const Object* startObject = nullptr;
        const Object* endObject = nullptr;
        Vector3 normal;
        float radius = 0.0f;
        Vector2 screenStart;
        Vector2 screenEnd;
        Vector2 position;
        float halfHeight = 0.0f;
        float values[3] = {0.0f, 0.0f, 0.0f};
        int32_t integer = 0;
        /// Offset of a text primitive's characters in the manager's text store.
        uint32_t textOffset = 0;
    };

    /// An extension point drawn after the selection highlights: function(manager, user value).
    struct DrawCallback {
        void (*function)(RendererEditionManager* manager, uintptr_t userValue) = nullptr;
        uintptr_t userValue = 0;
    };

    /// What the drawing does, told in order to an observer (tests): each pass and step by name, each
    /// helper mesh draw with its mesh and material numbers, each queued primitive drawn (queue, kind,
    /// colour) and each selected shape drawn again (its colour).
    struct DrawEvent {
        const char* step = "";
        uint32_t mesh = 0xFFFFFFFFu;
        uint32_t material = 0xFFFFFFFFu;
        uint32_t kind = 0xFFFFFFFFu;
        GFXColor color;
    };
    using DrawObserver = void (*)(const DrawEvent& event, void* userData);

    /// Empty lists, no renderer or scene; builds the helper meshes and materials.
    RendererEditionManager();
    /// Empties both queues, releases the helper resources and the mask buffers, frees the callbacks.
    ~RendererEditionManager();
    RendererEditionManager(const RendererEditionManager&) = delete;
    RendererEditionManager& operator=(const RendererEditionManager&) = delete;

    void SetRenderer(Renderer* renderer) { m_renderer = renderer; }
    Scene* GetScene() const { return m_scene; }

    /// Draws every helper of the scene seen from camera, in the fixed order; true.
    bool Draw(Scene* scene, Object* camera);
    /// Draws one primitive at once (unlit, through the primitive material).
    void DrawPrimitive(const Primitive& p);
    /// One directional white light along the active camera's view, turned down and left; no ambient.
    void SetupHelperLight();

    /// Appends to queue A (or B); false when the queue cannot grow (the primitive is dropped). Texts of
    /// kind 8 go through AddText, which copies their characters.
    bool AddPrimitive(const Primitive& p, bool queueB = false);
    bool AddLine(const Vector3& a, const Vector3& b, GFXColor color);
    bool AddSphere(const Vector3& centre, float radius, GFXColor color);
    /// A text primitive of kind 8 at a screen position, in queue B; the characters are copied into the
    /// manager's text store, so the record stays valid until the queue is drawn whatever the caller frees.
    bool AddText(const char* text, const Vector2& position, float halfHeight, GFXColor color);
    uint32_t GetQueueCount(bool queueB) const { return queueB ? m_queueB.GetCount() : m_queueA.GetCount(); }
    const Primitive& GetQueued(bool queueB, uint32_t i) const { return queueB ? m_queueB[i] : m_queueA[i]; }
    /// The characters of a queued text primitive.
    const char* GetPrimitiveText(const Primitive& p) const;

    /// Adds an extension-point callback; false when the list cannot grow.
    bool AddDrawCallback(const DrawCallback& callback) { return m_callbacks.Add(callback) != Array<DrawCallback>::kInvalidIndex; }

    GFXMesh* GetHelperMesh(uint32_t i) const { return i < kMeshCount ? m_meshes[i] : nullptr; }
    GFXMaterial* GetHelperMaterial(uint32_t i) const { return i < kMaterialCount ? m_materials[i] : nullptr; }
    uint32_t GetMaskBufferCount() const { return m_resources.GetCount(); }
    /// The vertex-colour buffer of mask drawing slot i (a GFXVertexBuffer), or null.
    RefCounter* GetMaskBuffer(uint32_t i) const { return i < m_resources.GetCount() ? m_resources[i] : nullptr; }
    const GFXDevice::Light& GetHelperLight() const { return m_helperLight; }

    /// Installs the process-wide observer; null removes it.
    static void SetDrawObserver(DrawObserver observer, void* userData);

    // Screen overlays (after both queues).
    void DrawSelectionRectangle(Scene* scene);
    void DrawInfoText(Scene* scene);
    void DrawAxisTripod(Scene* scene);

    // Object helpers: one pass per kind, each switched on by its helper flag.
    void DrawColliderHelpers(Object* camera, Scene* scene);
    void DrawReflectorHelpers(Object* camera, Scene* scene);
    void DrawCameraHelpers(Scene* scene);
    void DrawPlainObjectHelpers(Scene* scene);
    void DrawLightHelpers(Scene* scene);
    void DrawSensorHelpers(Scene* scene);
    void DrawGroupHelpers(Scene* scene);
    void DrawOccluderHelpers(Scene* scene);
    void DrawSfxHelpers(Scene* scene);
    /// The paths of the objects with a navigation controller (the mesh's nodes are not drawn).
    void DrawNavigationHelpers(Scene* scene);
    /// Five lines per pair of consecutive path nodes along their Catmull-Rom curve in x and z.
    void AddNavigationPath(Object* object);
    /// The pre-terrain helper step, called by the renderer before its terrain pass.
    void DrawPreTerrainHelper(Scene* scene);
    // Selected objects.
    void DrawBoundingSphere(Object* object);
    void AddBoundingBoxLines(Object* object);
    void DrawSkeletonHelper(Object* object);
    void AddDynamicsHelpers(Object* object);
    void AddTagLabels(Scene* scene);
    /// fraction x 2 tan(field of view) x the distance from the camera to the point.
    static float GetConstantScreenSize(const Object* camera, const Vector3& point, float fraction);

    // Terrain helpers.
    void AddTerrainSelectionHelpers(Scene* scene);
    void DrawSectorHelpers(Scene* scene);
    void AddMeasureHelpers(Scene* scene);
    void AddTerrainToolHelpers(Scene* scene);

    // Gizmos: position, rotation, size, active axis (1 X, 2 Y, 3 Z, 4 all), X, Y and Z enabled.
    void DrawMoveGizmo(const Vector3& position, const Quaternion& rotation, float size, uint8_t active, bool x,
                       bool y, bool z);
    void DrawPlanarMoveGizmo(const Vector3& position, const Quaternion& rotation, float size, uint8_t active,
                             bool x, bool y, bool z);
    void DrawRotateGizmo(const Vector3& position, const Quaternion& rotation, float size, uint8_t active, bool x,
                         bool y, bool z);
    void DrawScaleGizmo(const Vector3& position, const Quaternion& rotation, float size, uint8_t active, bool x,
                        bool y, bool z);

private:
    void CreateHelperResources();
    void ReleaseHelperResources();
    /// The scene's edition manager, or null.
    SceneEditionManager* Edition() const;
    GFXDevice* Device() const;
    void Notify(const char* step, uint32_t mesh = 0xFFFFFFFFu, uint32_t material = 0xFFFFFFFFu,
                uint32_t kind = 0xFFFFFFFFu, GFXColor color = GFXColor()) const;
    /// Binds a helper material and draws the mesh's subset with the given world matrix.
    void DrawMesh(uint32_t mesh, uint32_t subset, uint32_t material, const Matrix44& world);
    /// Common start of an object pass: false when it does not run.
    bool BeginPass(Scene* scene, uint32_t flag, const char* name);
    /// Whether a pass keeps object: visible, in the frustum, and not the active camera (unless allowed).
    bool KeepObject(Scene* scene, Object* object, bool allowActiveCamera) const;
    /// Draws mesh 8 three times at one point: turned about -Y, about X, and as it is.
    void DrawThreeRings(const Vector3& centre, float scale, uint32_t material);
    void AddBoxLines(const Vector3 corners[8], GFXColor color);
    void DrawGizmo(uint32_t mesh, const Vector3& position, const Quaternion& rotation, uint8_t active,
                   const bool enabled[3], bool skipY, const Vector3& armScale);
    void SetOpacityBySelection(uint32_t material, const Object* object);
    /// Fills drawing slot's vertex-colour buffer from the mask and draws the chunk with it.
    void DrawMask(Terrain* terrain, const TerrainChunk& chunk, const GFXMeshSubset& subset, const TerrainMaskMap& mask,
                  uint32_t slot);
    /// The band, control polygon, sampled line and control points of one curve of a curve layer.
    void AddCurveHelpers(const Curve3& curve, float width);
    void DrawPrimitiveText(const Primitive& p, const char* text);

    Renderer* m_renderer = nullptr;
    Scene* m_scene = nullptr;
    Object* m_camera = nullptr;
    GFXMesh* m_meshes[kMeshCount] = {};
    GFXMaterial* m_materials[kMaterialCount] = {};
    /// The vertex-colour buffers of the mask display, one per drawing slot.
    Array<RefCounter*, 0> m_resources;
    Array<Primitive, 0> m_queueA;
    Array<Primitive, 0> m_queueB;
    /// Characters of the queued text primitives, each NUL-terminated; emptied with the queues.
    Array<char, 0> m_texts;
    GFXDevice::Light m_helperLight;
    Array<DrawCallback, 0> m_callbacks;
};

}  // namespace EngineCore
