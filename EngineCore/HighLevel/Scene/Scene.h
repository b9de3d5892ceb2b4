#pragma once
// A scene: one level of a game. It holds its objects by id (one reference each), per-kind tables of its
// objects for fast walks, object tags, the users present, the active camera, the environment and render
// settings, and the preload list. It runs the per-frame update of its objects and reads and writes its
// scene file.
//
// An object that leaves the scene leaves it at once (its scene, its tag and the scene's reference go), but
// its entries in the tables wait: all that left are dropped together, in one pass over each table, before
// the tables are next read or changed (every accessor and operation of the scene settles them first). So
// many objects leaving one after another (a queue of destructions, a reset) cost one pass, where each
// removal moved the tables after it.
//
// Reference counted; made and named only by the SceneFactory, which lists it while it exists.
// The scene owns its managers: the physics world (SceneDynamicsManager, stepped first in each update),
// the navigation mesh, the sectors with their visibility sets, the musics, the lightmaps, and in the
// edition mode (kernel mode 0) the edition manager, and its terrain when it has one (the terrain chunk).

#include "EngineCore/HighLevel/Scene/SceneSettings.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable64.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

#include <cstdint>

namespace EngineCore {

class File;
class GFXTexture;
class Object;
class Resource;
class SceneDynamicsManager;
class SceneEditionManager;
class SceneLightmapManager;
class SceneMusicManager;
class SceneNavigationManager;
class SceneSectorManager;
class Terrain;
class SceneOcean;
struct Ray3;
struct Vector2;
struct Vector3;

class Scene : public RefCounter {
public:
    enum Flag : uint32_t {
        kFlagLoaded = 0x2,
        kFlagNamed = 0x4,  ///< named by the scene factory
        kFlagModified = 0x8,
        kFlagPaused = 0x10,
    };
    /// Version byte of the scene files written.
    static constexpr uint8_t kFileVersion = 28;

    /// One table per attribute kind (type bits 0x1 .. 0x100), then the controller tables AI, animation,
    /// dynamics, navigation, sound. Each is the set of matching objects keyed by address.
    enum FastAccessTable : uint32_t {
        kTableCameras, kTableGroups, kTableLights, kTableSfx, kTableShapes, kTableSensors, kTableOccluders,
        kTableColliders, kTableReflectors, kTableAI, kTableAnim, kTableDynamics, kTableNavigation, kTableSound,
        kFastAccessTableCount
    };
    using ObjectTable = IntegerHashTable<Object*>;
    using ObjectSet = IntegerHashTable64<Object*>;

    /// An empty scene: no name, id 0, next object id 1, settings at their construction values, the
    /// kernel's header kind as flavour. Only the SceneFactory makes scenes.
    Scene();
    /// Clears the preload list, unloads, logs "Closed Scene" and leaves the scene factory's list.
    ~Scene() override;

    const String& GetName() const { return m_name; }
    uint32_t GetID() const { return m_id; }
    /// Name, id and flags are written by the scene factory when it names the scene.
    void SetNameAndID(const String& name, uint32_t id);
    uint32_t GetFlags() const { return m_flags; }
    void SetFlags(uint32_t flags, bool on) { m_flags = on ? (m_flags | flags) : (m_flags & ~flags); }
    bool IsLoaded() const { return (m_flags & kFlagLoaded) != 0; }
    void SetLoaded(bool loaded) { SetFlags(kFlagLoaded, loaded); }
    bool IsPaused() const { return (m_flags & kFlagPaused) != 0; }
    void SetPaused(bool paused) { SetFlags(kFlagPaused, paused); }
    /// 1 "RbP", 2 "RbI", other "RbX": the magic written to the scene file.
    uint8_t GetFlavour() const { return m_flavour; }
    void SetFlavour(uint8_t flavour) { m_flavour = flavour; }

    // Objects ---------------------------------------------------------------------------------------
    /// Adds object with a new scene id unless its id has the run-time bit (then it keeps it).
    bool AddObject(Object* object);
    /// Adds object (and a group's children) under a new id or its own; false for id 0 or a taken id.
    bool AddObject(Object* object, bool newID);
    /// Takes object (and a group's children) out of the scene, dropping its tag and the scene's reference.
    bool RemoveObject(Object* object);
    /// Unlinks every object (after the particle thread is idle), drops the tags and the active camera.
    void RemoveAllObjects();
    /// The object of that id, or null.
    Object* GetObjectByID(uint32_t id) const;
    uint32_t GetObjectCount() const { return Settled().m_objects.GetCount(); }
    const ObjectTable& GetObjects() const { return Settled().m_objects; }
    uint32_t GetNextObjectID() const { return m_nextObjectID; }
    /// One past the largest id (compared unsigned), 1 for an empty scene.
    void RecomputeNextObjectID();
    /// Puts object into (or out of) each per-kind table by its type mask and controller flags.
    void UpdateObjectFastAccessCache(Object* object);
    void RemoveObjectFromFastAccessCache(Object* object);
    void ClearObjectFastAccessCache();
    const ObjectSet& GetFastAccessTable(uint32_t table) const { return Settled().m_fastAccess[table]; }
    /// Whether the table may hold objects, without settling it: for another thread (the particle updater),
    /// which must change nothing. Objects that left and wait to be dropped count.
    bool MayHoldObjectsIn(uint32_t table) const { return !m_fastAccess[table].IsEmpty(); }
    bool HasObjectOfType(uint32_t type) const;
    /// Objects of type that a save writes (not flagged 0x4, no run-time id, not attached to a parent).
    uint32_t CountSavedObjects(uint32_t type) const;
    /// Objects of type flagged 0x4 or with a run-time id.
    uint32_t CountUnsavedObjects(uint32_t type) const;
    /// Each active object loses its active bit and is told so (its onDeactivate handlers run), in the order
    /// of the objects the scene held when it began; one that has left the scene meanwhile is passed.
    void DeactivateAllObjects();

    // Active camera ---------------------------------------------------------------------------------
    Object* GetActiveCamera() const { return m_activeCamera; }
    /// Holds one reference on the new camera, releases the old one, snaps the distance fades.
    void SetActiveCamera(Object* camera);

    // Tags ------------------------------------------------------------------------------------------
    bool SetObjectTag(const String& tag, uint32_t objectID);
    void RemoveTag(const String& tag);
    void RemoveAllTags();
    uint32_t GetTagCount() const { return Settled().m_taggedObjects.GetCount(); }
    const String& GetTagAt(uint32_t index) const { return Settled().m_taggedObjects.GetKeyAt(index); }
    Object* GetTaggedObjectAt(uint32_t index) const { return Settled().m_taggedObjects.GetAt(index); }
    /// The object of tag, or null.
    Object* GetTaggedObject(const String& tag) const;
    /// The tag of object, or null.
    const String* GetObjectTag(const Object* object) const;

    // Users present ---------------------------------------------------------------------------------
    void AddUserID(uint32_t id);
    void RemoveUserID(uint32_t id);
    void RemoveAllUserIDs() { m_users.RemoveAll(true); }
    bool HasUserID(uint32_t id) const { return m_users.Contains(id); }
    uint32_t GetUserIDCount() const { return m_users.GetCount(); }
    uint32_t GetUserIDAt(uint32_t index) const { return m_users.GetAt(index); }

    // Life cycle and frame --------------------------------------------------------------------------
    /// Empties the scene (objects, camera, users, tags, settings to their unload values, flags 0) and
    /// keeps its name, id and flavour. True.
    bool Unload();
    /// The frame step: activation, the objects' frames, the camera. The objects it visits are those the
    /// scene held when the step began, each while it is still in the scene (handlers may move objects).
    void Update(float frameTime);
    /// Brings every transform and bound up to date; the objects whose bounds were made again (moved, or marked)
    /// are listed in the refreshed objects (each object's sector follows its bounds whenever they are made).
    void RefreshAllObjects();
    const Array<Object*>& GetRefreshedObjects() const { return Settled().m_refreshedObjects; }
    /// Active sensors collected by the last update.
    const Array<Object*>& GetActiveSensors() const { return Settled().m_activeSensors; }
    /// Puts every object back to its start state.
    void Reinitialize();
    /// Moves the distance fade of every distance-clipped drawable object to its end state.
    void SnapDistanceFades();

    /// The physics world (null when it could not be made).
    SceneDynamicsManager* GetDynamicsManager() const { return m_dynamicsManager; }
    /// The scene's musics (null when it could not be made).
    SceneMusicManager* GetMusicManager() const { return m_musicManager; }
    SceneSectorManager* GetSectorManager() const { return m_sectorManager; }
    SceneLightmapManager* GetLightmapManager() const { return m_lightmapManager; }
    /// Only in the edition mode (kernel mode 0); null in the player.
    SceneEditionManager* GetEditionManager() const { return m_editionManager; }
    /// The navigation mesh (null when it could not be made).
    SceneNavigationManager* GetNavigationManager() const { return m_navigationManager; }

    // Terrain ---------------------------------------------------------------------------------------
    /// The scene's terrain, or null.
    Terrain* GetTerrain() const { return m_terrain; }
    /// Destroys the terrain the scene has and gives it a new, empty one (null when memory runs out).
    Terrain* CreateTerrain();
    void DestroyTerrain();

    // Sensors ---------------------------------------------------------------------------------------
    /// Tests the active sensor entries (collision mode 2) of this frame's active sensors pairwise and
    /// queues "onSensorCollision" (own id, other object, other id) for the AI of both objects of every
    /// overlapping entry pair. Sorts the active sensors by distance from the origin.
    void ProcessSensorCollisions();
    /// The nearest active sensor entry (collision mode 2) of an active sensor object that segment hits:
    /// the object, the squared distance from the segment's start, the entry's id. False (null, the largest
    /// float, 0) when none.
    bool GetFirstHitSensor(const Ray3& segment, Object*& object, float& squaredDistance, uint8_t& id) const;
    /// The same among the entries whose id is id.
    bool GetFirstHitSensorWithID(const Ray3& segment, Object*& object, float& squaredDistance, uint8_t id) const;
    /// The same among the entries whose id lies in minID .. maxID (both included).
    bool GetFirstHitSensorWithIDInRange(const Ray3& segment, Object*& object, float& squaredDistance, uint8_t& id,
                                        uint8_t minID, uint8_t maxID) const;

    // Environment and render settings ---------------------------------------------------------------
    SceneSettings& GetSettings() { return m_settings; }
    const SceneSettings& GetSettings() const { return m_settings; }
    void SetBloomIntensity(float v);
    void SetBloomThreshold(float v);
    void SetBloomColoring(float v);
    void SetBloomMotionBlurFactor(float v);
    void SetColorLevelsFactor(float v);
    void SetColorLevelsRed(float v);
    void SetColorLevelsGreen(float v);
    void SetColorLevelsBlue(float v);
    void SetColorSaturationFactor(float v);
    void SetColorSaturationRed(float v);
    void SetColorSaturationGreen(float v);
    void SetColorSaturationBlue(float v);
    void SetMonochromeFilterFactor(float v);
    void SetMonochromeFilterRed(float v);
    void SetMonochromeFilterGreen(float v);
    void SetMonochromeFilterBlue(float v);
    /// Texture slots hold one reference each; setting the stored pointer again does nothing.
    void SetBackgroundTexture(GFXTexture* texture);
    void SetSkyBoxFaceMap(uint32_t face, GFXTexture* texture);
    void SetSkyBoxRightMap(GFXTexture* t) { SetSkyBoxFaceMap(SceneSettings::kFaceRight, t); }
    void SetSkyBoxLeftMap(GFXTexture* t) { SetSkyBoxFaceMap(SceneSettings::kFaceLeft, t); }
    void SetSkyBoxTopMap(GFXTexture* t) { SetSkyBoxFaceMap(SceneSettings::kFaceTop, t); }
    void SetSkyBoxBottomMap(GFXTexture* t) { SetSkyBoxFaceMap(SceneSettings::kFaceBottom, t); }
    void SetSkyBoxBackMap(GFXTexture* t) { SetSkyBoxFaceMap(SceneSettings::kFaceBack, t); }
    void SetSkyBoxFrontMap(GFXTexture* t) { SetSkyBoxFaceMap(SceneSettings::kFaceFront, t); }
    void SetBackgroundTextureUVOffset(const Vector2& v);
    void SetBackgroundTextureUVScale(const Vector2& v);
    void SetBackgroundTextureAddressingModeU(uint8_t mode) { m_settings.backgroundAddressingModeU = mode; }
    void SetBackgroundTextureAddressingModeV(uint8_t mode) { m_settings.backgroundAddressingModeV = mode; }
    void SetSkyBoxColor(GFXColor color) { m_settings.skyBoxColor = color; }

    // Ocean (SceneOcean.cpp) -------------------------------------------------------------------------
    /// Replaces any ocean; whether the new one's surface exists.
    bool CreateOcean(uint16_t gridSize, float unitSize, float wavesTiling);
    void DestroyOcean();
    /// Animates the ocean (called by Update while the scene is not paused).
    void UpdateOcean(float frameTime);
    float GetOceanHeight(float x, float z) const;
    Vector3 GetOceanNormal(float x, float z) const;
    void SetOceanFoamMap(GFXTexture* texture);
    /// The ocean block (null only when it could not be allocated).
    SceneOcean* GetOcean() const { return m_ocean; }
    void CreateOceanBlock();
    void FreeOceanBlock();

    // Scene file ------------------------------------------------------------------------------------
    /// Reads the scene file of the scene's name; true when already loaded.
    bool Load();
    /// Writes the scene file (version 28).
    [[nodiscard]] bool Save();
    bool LoadHeader(File& file, uint8_t& version);
    bool LoadContent(File& file, uint8_t version);
    [[nodiscard]] bool SaveContent(File& file);
    /// Objects whose stored id differs from their key: repaired (repair) or reported. False when one was
    /// left wrong.
    bool CheckIntegrity(bool repair);
    /// Resources referenced by the objects of type and the settings' textures (kind 1).
    bool SearchReferencedResources(uint32_t type, uint32_t kind, Array<ResourceRef, 0>& references,
                                   bool modifiedOnly, bool skipTerrain) const;
    /// Path the scene file is read from / written to.
    String GetLoadPath() const;
    String GetSavePath() const;

    // Preloading ------------------------------------------------------------------------------------
    bool StartPreloading();
    /// Loads the last pending resource; the progress.
    float PreloadStep();
    float GetPreloadingStatus() const;
    void ClearPreloadList();
    uint32_t GetPreloadPendingCount() const { return m_preloadList.GetCount(); }


private:
    // The scene's objects when a walk that runs their handlers begins (its frame, the deactivation of a
    // switch), each pinned until the walk ends: what the handlers do to the scene changes neither which
    // objects the walk visits nor their memory. Walks nest (a switch asked for by a handler of the scene's
    // frame deactivates the same scene), each owning the end of m_walkedObjects that it added.
    class ObjectWalk {
    public:
        explicit ObjectWalk(Scene& scene);
        ~ObjectWalk();
        ObjectWalk(const ObjectWalk&) = delete;
        ObjectWalk& operator=(const ObjectWalk&) = delete;
        uint32_t GetCount() const { return m_end - m_first; }
        /// The object at index while it is still in the scene; null once it has left it.
        Object* GetAt(uint32_t index) const;

    private:
        Scene& m_scene;
        uint32_t m_first;
        uint32_t m_end;
    };
    /// Forgets object in the lists of the last frame (active sensors, refreshed objects) as it leaves.
    void ForgetFrameEntries(const Object* object);
    /// AddObject's entries of one object; false for id 0 or a taken id.
    bool JoinTables(Object* object, bool newID);
    /// RemoveObject's entries of one object, before its descendants leave (waits: its entries wait for the
    /// next settle); false when it is not in the scene.
    bool LeaveTables(Object* object, bool& waits);
    /// The end of one object's leaving, after its descendants'.
    void FinishLeaving(Object* object, bool waits);
    /// Drops the entries of the objects that left from every table, in one pass each (nothing when none
    /// left): what every reader and every change of the tables does first.
    void Settle() {
        if (!m_leaving.IsEmpty()) DropLeftObjects();
    }
    /// The scene, settled; settling changes no object and nothing a reader sees, so the const readers settle
    /// too (a scene is never a const object).
    const Scene& Settled() const {
        const_cast<Scene*>(this)->Settle();
        return *this;
    }
    void DropLeftObjects();

    /// The directory part of the name with its final '/', "" without one.
    String GetNameDirectory() const;
    bool LoadObjects(File& file);
    bool LoadObjectBlock(File& file);
    /// Reads a chunk holding one object into a fresh object from the factory; null for an empty chunk.
    Object* LoadObjectChunk(File& file);
    /// Writes the objects saved with the scene, a chunk each; false when one of them could not be saved.
    [[nodiscard]] bool SaveObjects(File& file);
    void LoadSettings(File& file, uint8_t version);
    void SaveSettingsHead(File& file);
    void SaveSettingsTail(File& file);
    /// Looks the texture up in the current pack and stores it in slot; logs error on failure.
    void LoadTextureSlot(const String& name, GFXTexture*& slot, const char* error);
    /// Global position of the active camera.
    void GetCameraPosition(Vector3& out) const;
    void RefreshRootOf(Object* object);
    /// The terrain chunk: a terrain block, or empty for a scene without terrain.
    void LoadTerrainChunk(File& file);
    void SaveTerrainChunk(File& file);

    String m_name;
    uint32_t m_id = 0;
    uint32_t m_nextObjectID = 1;
    Object* m_activeCamera = nullptr;
    ObjectTable m_objects;
    StringHashTable<Object*> m_taggedObjects;
    IntegerHashTable64<String> m_objectTags;
    Array<Object*> m_refreshedObjects;
    Array<Object*> m_activeSensors;
    Array<Object*> m_walkedObjects;
    // The objects that left since the tables were last settled (their m_objects entries hold null, and a tag
    // entry of theirs holds null), and the number of settles so far (a walk over m_objects that lets objects
    // go looks again from the start after one).
    Array<Object*> m_leaving;
    uint32_t m_settles = 0;
    IntegerHashTable<uint32_t> m_users;
    ObjectSet m_fastAccess[kFastAccessTableCount];
    SceneSettings m_settings;
    uint32_t m_flags = 0;
    uint8_t m_flavour = 3;
    Array<ResourceRef> m_preloadList;
    Array<Resource*> m_preloadedResources;
    SceneDynamicsManager* m_dynamicsManager = nullptr;
    SceneMusicManager* m_musicManager = nullptr;
    SceneSectorManager* m_sectorManager = nullptr;
    SceneLightmapManager* m_lightmapManager = nullptr;
    SceneEditionManager* m_editionManager = nullptr;
    Terrain* m_terrain = nullptr;
    SceneNavigationManager* m_navigationManager = nullptr;
    SceneOcean* m_ocean = nullptr;
};

}  // namespace EngineCore
