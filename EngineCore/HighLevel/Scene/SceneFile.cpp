// The scene file ("scn"): header, settings blocks, objects, camera, tags, the managers' chunks and the
// edition chunk; preloading of the resources listed at the head of the body. Colours are stored as the
// bytes R, G, B, A.
//
// The managers read and write their own chunks (the navigation mesh included), and the terrain chunk holds
// the terrain block (SceneTerrain.cpp).

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstring>

namespace EngineCore {

namespace {

constexpr uint32_t kNoCamera = 0xFFFFFFFFu;
// Bytes a stored object chunk, tag and resource entry take at the least (sizes, counts, empty strings).
constexpr uint32_t kMinObjectEntry = 4;
// An empty string takes its 4-byte length, so a tag needs 4 + 4 bytes with its ID, and a resource
// entry 1 + 4 with its kind byte.
constexpr uint32_t kMinTagEntry = 8;
constexpr uint32_t kMinResourceEntry = 5;
constexpr uint32_t kSaveReserve = 0x4000000;

// Sky box faces in the order the file stores them: left, bottom, front, right, top, back.
constexpr uint32_t kStoredFaceOrder[SceneSettings::kFaceCount] = {
    SceneSettings::kFaceLeft,  SceneSettings::kFaceBottom, SceneSettings::kFaceFront,
    SceneSettings::kFaceRight, SceneSettings::kFaceTop,    SceneSettings::kFaceBack};

// Made at each call: a static String would hold engine memory past the kernel's shutdown.
String RootDirectory() {
    SceneFactory* factory = Kernel::GetInstance()->GetSceneFactory();
    return factory ? factory->GetRootDirectory() : String("Scenes/");
}

// Bytes left between the cursor and the end of the data.
uint32_t Remaining(const File& file) {
    const uint32_t size = file.GetBuffer().GetDataSize();
    // A cursor at or past the end gives 0; the plain unsigned subtraction would wrap to a huge
    // count of bytes left.
    return file.GetCursor() < size ? size - file.GetCursor() : 0;
}

// Whether a stored count can be true given the bytes left (each entry takes at least minEntry bytes).
bool CountFits(const File& file, uint32_t count, uint32_t minEntry) {
    // With 100 bytes left and 8 bytes per entry, 12 entries pass and 13 do not. Dividing avoids
    // overflow: count * minEntry would wrap to 0 for a count of 0x40000000 and 4 bytes, and the
    // bad count would pass.
    return !file.HasFailed() && count <= Remaining(file) / minEntry;
}

void ReadFloats(File& file, float* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) file >> values[i];
}

void WriteFloats(File& file, const float* values, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) file << values[i];
}

// A four-float effect chunk (colour levels, saturation, monochrome).
void ReadEffectChunk(File& file, float* values) {
    // An empty chunk leaves the four values as they were. EndReadChunk has to follow each
    // BeginReadChunk that succeeded, whether or not the content was read.
    if (!file.BeginReadChunk()) return;
    if (file.GetCurrentChunkSize() != 0) ReadFloats(file, values, 4);
    file.EndReadChunk();
}

void WriteEffectChunk(File& file, const float* values) {
    if (!file.BeginWriteChunk()) return;
    WriteFloats(file, values, 4);
    file.EndWriteChunk();
}

void ReadColorChunk(File& file, GFXColor& color) {
    if (!file.BeginReadChunk()) return;
    if (file.GetCurrentChunkSize() != 0) file.ReadColorRGBA(color);
    file.EndReadChunk();
}

void WriteColorChunk(File& file, const GFXColor& color) {
    if (!file.BeginWriteChunk()) return;
    file.WriteColorRGBA(color);
    file.EndWriteChunk();
}

void SkipChunk(File& file) {
    // Closing a chunk without reading it is what passes over it: EndReadChunk leaves the cursor
    // behind the chunk however little was consumed. The version tests and missing managers rely on
    // this.
    if (file.BeginReadChunk()) file.EndReadChunk();
}

// A manager's chunk: read by the manager when it exists and the chunk is not empty.
template <typename Manager> void ReadManagerChunk(File& file, Manager* manager) {
    if (!file.BeginReadChunk()) return;
    if (manager && file.GetCurrentChunkSize() != 0) manager->Load(file);
    file.EndReadChunk();
}

// A manager's chunk, empty without the manager.
template <typename Manager> void WriteManagerChunk(File& file, Manager* manager) {
    // The chunk is written even without a manager, because the reader finds chunks by their order
    // alone. Leaving one out would hand the next manager's data to the wrong reader.
    if (!file.BeginWriteChunk()) return;
    if (manager) manager->Save(file);
    file.EndWriteChunk();
}

}  // namespace

// Paths --------------------------------------------------------------------------------------------------

String Scene::GetNameDirectory() const {
    // "Game/Town" gives "Game/", with the slash kept so that a path or resource name can be
    // appended directly; a name without a slash gives an empty string.
    const uint32_t slash = m_name.FindLast("/");
    return slash == String::kNotFound ? String() : m_name.Left(slash + 1);
}

String Scene::GetLoadPath() const {
    const uint32_t slash = m_name.FindLast("/");
    String path = Kernel::GetInstance()->GetBasePath();
    path += GetNameDirectory();
    path += RootDirectory();
    // The root folder goes between the name's directory and its last part: "Game/Town" has length
    // 9 and its slash at 4, so Mid(5, 4) gives "Town" and the path ends in "Game/Scenes/Town.scn".
    path += slash == String::kNotFound ? m_name : m_name.Mid(slash + 1, m_name.GetLength() - slash - 1);
    path += ".scn";
    return path;
}

String Scene::GetSavePath() const {
    // Here the root folder precedes the whole name, so "Game/Town" ends in "Scenes/Game/Town.scn".
    // A name without a slash gives the same path as GetLoadPath.
    String path = Kernel::GetInstance()->GetBasePath();
    path += RootDirectory();
    path += m_name;
    path += ".scn";
    return path;
}

// Load ---------------------------------------------------------------------------------------------------

bool Scene::Load() {
    if (IsLoaded()) {
        Log::Error(3, "Scene already loaded...");
        return true;
    }
    Unload();
    File file;
    uint8_t version = 0;
    // No Close is needed on this path: LoadHeader closes the file itself when it refuses one it
    // has opened.
    if (!LoadHeader(file, version)) return false;
    if (!LoadContent(file, version)) {
        file.Close();
        Log::ErrorF(3, "Scene '%s' could not be loaded", m_name.GetBuffer());
        return false;
    }
    file.Close();
    // The selected flag travels in each object's edition data, so the selection can be rebuilt
    // only once the objects are in the scene.
    if (m_editionManager) m_editionManager->RebuildSelection();
    RefreshAllObjects();
    // A scene without a usable tree of sectors is divided again.
    if (m_sectorManager) {
        const uint32_t count = m_sectorManager->GetSectorCount();
        const SceneSectorManager::Sector* root = count ? &m_sectorManager->GetSectorAt(0) : nullptr;
        // A root box flat along one axis counts as unusable: (0, 0, 0) to (100, 0, 100) has no
        // height and is divided again. A failed division is logged and the load goes on.
        if (!root || root->boxMax.x - root->boxMin.x == 0.0f || root->boxMax.y - root->boxMin.y == 0.0f ||
            root->boxMax.z - root->boxMin.z == 0.0f) {
            Log::MessageF(3, "Sectorizing scene '%s'", m_name.GetBuffer());
            if (!m_sectorManager->Sectorize()) Log::ErrorF(3, "Scene '%s' sectorization failed", m_name.GetBuffer());
        }
    }
    if (m_terrain) m_terrain->UpdateObjectSectors();
    Reinitialize();
    Log::MessageF(3, "Scene '%s' loaded ( %d objects )", m_name.GetBuffer(),
                  static_cast<int>(GetObjectCount() - CountUnsavedObjects(Object::kTypeAll)));
    SetFlags(kFlagLoaded, true);
    // An old file is brought up to date at once. The scene is loaded either way: a file that cannot be
    // rewritten (its failure is logged) is read the same way the next time.
    if (version <= 6) (void)Save();
    SetFlags(kFlagModified, false);
    // The preloaded resources are released only now, after the content has been read. Released
    // before LoadContent, one that nothing else referred to could be gone by the time an object
    // asks for it.
    ClearPreloadList();
    return true;
}

bool Scene::LoadHeader(File& file, uint8_t& version) {
    if (m_name.IsEmpty()) {
        Log::Error(3, "Trying to load a scene file an empty file name");
        return false;
    }
    // Scene names come from scripts and game files: they may not leave the base folder.
    if (!FileUtils::StaysInsideFolder(m_name)) {
        Log::ErrorF(3, "Bad scene file name '%s'", m_name.GetBuffer());
        return false;
    }
    const String path = GetLoadPath();
    if (!file.OpenForRead(path.GetBuffer(), true, nullptr, false)) return false;
    String magic;
    file >> magic;
    uint8_t flavour = 0;
    // The length is tested as well because strcmp stops at the first zero byte, and would accept a
    // longer magic whose fourth byte is zero. A wrong length leaves flavour at 0, which is refused
    // below.
    if (magic.GetLength() == 3) {
        if (std::strcmp(magic.GetBuffer(), "RbX") == 0) flavour = 3;
        if (std::strcmp(magic.GetBuffer(), "RbI") == 0) flavour = 2;
        if (std::strcmp(magic.GetBuffer(), "RbP") == 0) flavour = 1;
    }
    if (flavour == 0) {
        Log::ErrorF(3, "Trying to load scene file '%s' with a bad magic number", path.GetBuffer());
        file.Close();
        return false;
    }
    // Save turns this value back into the magic: 1 gives "RbP", 2 gives "RbI" and other values
    // "RbX", so a loaded scene keeps its flavour when it is written again.
    m_flavour = flavour;
    file >> version;
    if (version > kFileVersion) {
        Log::ErrorF(3, "Trying to load file '%s' which has been saved in a more recent format...", path.GetBuffer());
        // A newer file is still read, with the newest layout known here. Since EndReadChunk passes
        // over what was not consumed, fields a later format appended to a chunk do no harm to the
        // chunks behind it.
        version = kFileVersion;
    }
    return true;
}

bool Scene::LoadContent(File& file, uint8_t v) {
    // LoadTextureSlot builds resource names from the current pack, so the settings must be read
    // between this push and the PopPack at the end. An early return added in between would have to
    // pop the pack first.
    Kernel::GetInstance()->PushPack(GetNameDirectory());
    if (v >= 24) SkipChunk(file);  // referenced resources: read by preloading only
    LoadSettings(file, v);
    bool camera = true;
    if (v >= 7) {
        LoadObjects(file);
    } else {
        // Files before version 7 store their objects as seven consecutive blocks, each with its
        // own count. The active camera's ID appears with version 6, so for versions up to 5 the
        // edition chunk follows the objects directly.
        for (uint32_t block = 0; block < 7; ++block) LoadObjectBlock(file);
        camera = v == 6;
    }
    if (camera) {
        uint32_t cameraID = kNoCamera;
        file >> cameraID;
        if (m_activeCamera) {
            Object* previous = m_activeCamera;
            // The member is cleared before the release, so that code run by Release cannot reach
            // the outgoing camera through the scene.
            m_activeCamera = nullptr;
            previous->Release();
        }
        // The ID can be resolved because the objects are already loaded. An unknown ID, or one
        // naming an object that is not a camera, leaves the scene without an active camera.
        Object* object = cameraID != kNoCamera ? GetObjectByID(cameraID) : nullptr;
        if (object && object->IsKindOf(Object::kTypeCamera)) {
            m_activeCamera = object;
            object->AddRef();
            SnapDistanceFades();
        }
        if (v >= 12 && file.BeginReadChunk()) {
            uint32_t count = 0;
            file >> count;
            // A bad count drops the tags but not the rest of the file: the chunk is still closed
            // below, which puts the cursor at the next one.
            if (!CountFits(file, count, kMinTagEntry)) {
                Log::ErrorF(3, "Scene '%s': bad tag count %u", m_name.GetBuffer(), count);
                count = 0;
            }
            for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
                String tag;
                uint32_t id = 0;
                file >> tag >> id;
                // Checked again after the read, so a tag cut off by the end of the file is not
                // entered with a partial name or an ID of 0.
                if (!file.HasFailed()) SetObjectTag(tag, id);
            }
            file.EndReadChunk();
        }
        if (v >= 8) {
            // The navigation manager opens its own chunk, unlike the managers below, whose chunk
            // is opened for them. ReadManagerChunk here would open one chunk too many and consume
            // the wrong header.
            if (m_navigationManager) m_navigationManager->Load(file);
            else SkipChunk(file);
        }
        if (v >= 9) ReadManagerChunk(file, m_musicManager);
        if (v >= 16) ReadManagerChunk(file, m_lightmapManager);
        if (v >= 18) {
            LoadTerrainChunk(file);
            if (v >= 22) ReadManagerChunk(file, m_sectorManager);
        }
    }
    // The player has no edition manager: it passes over the edition chunk.
    if (file.BeginReadChunk()) {
        if (file.GetCurrentChunkSize() == 0)
            Log::Message(3, "No edition data found");
        else if (m_editionManager)
            m_editionManager->Load(file);
        file.EndReadChunk();
    }
    // A file that ends early is reported but does not fail the load: what was read up to that
    // point stays in the scene and the result is still true.
    if (file.HasFailed()) Log::ErrorF(3, "Scene '%s': the file ends early", m_name.GetBuffer());
    Kernel::GetInstance()->PopPack();
    return true;
}

namespace {

// An object read from a scene file is saved with the scene: a stored "not saved with the scene" flag (on it
// or on one of its children) would make the next save drop it.
void ClaimForScene(Object* object) {
    object->SetFlags(Object::kFlagNotSavedWithScene, false);
    for (uint32_t i = 0; i < object->GetChildCount(); ++i) ClaimForScene(object->GetChildAt(i));
}

}  // namespace

// Creates a blank object and lets it read itself, children included, from one chunk. The caller
// owns the returned reference. Null comes back for an empty chunk, a missing factory or a failed
// creation; once the chunk was opened, the cursor is behind it in each case, so the caller can go
// on with the next object.
Object* Scene::LoadObjectChunk(File& file) {
    Object* object = nullptr;
    if (!file.BeginReadChunk()) return nullptr;
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    if (file.GetCurrentChunkSize() != 0 && factory) {
        object = factory->CreateObject(0, 0);
        if (object) {
            object->Load(file);
            ClaimForScene(object);
        }
    }
    file.EndReadChunk();
    return object;
}

namespace {

// Run-time IDs belong to the game, never to a file: an object of a file that carries one (itself or one of
// its children) would be dropped by the next save and could collide with the game's numbering.
bool HoldsRuntimeID(Object* object) {
    if (object->GetID() & Object::kRuntimeIDBit) return true;
    for (uint32_t i = 0; i < object->GetChildCount(); ++i)
        if (HoldsRuntimeID(object->GetChildAt(i))) return true;
    return false;
}

}  // namespace

bool Scene::LoadObjects(File& file) {
    uint32_t count = 0;
    file >> count;
    if (!CountFits(file, count, kMinObjectEntry)) {
        Log::ErrorF(3, "Scene '%s': bad object count %u", m_name.GetBuffer(), count);
        count = 0;
    }
    Array<Object*> aside;
    // The first pass places objects under their stored IDs and sets clashes aside, so a renumbered
    // object cannot take an ID that a later one stores. With IDs 1, 2, 2, 3 the second 2 waits
    // until 3 is in place, and then gets an ID that is free.
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        Object* object = LoadObjectChunk(file);
        if (!object) continue;
        if (!HoldsRuntimeID(object) && AddObject(object, false)) {
            object->Release();
        } else if (aside.Add(object) == Array<Object*>::kInvalidIndex) {
            // The list could not grow, so the object is given up here; without the release its
            // reference would leak.
            object->Release();
        }
    }
    RecomputeNextObjectID();
    // Objects whose ID is taken or is a run-time ID get new scene IDs (their children too).
    for (uint32_t i = 0; i < aside.GetCount(); ++i) {
        Object* object = aside[i];
        AddObject(object, true);
        Log::ErrorF(3, "Changed ID of object '%s' to %#.8x", object->GetEditionName(), object->GetID());
        object->Release();
    }
    return true;
}

bool Scene::LoadObjectBlock(File& file) {
    uint32_t count = 0;
    file >> count;
    if (!CountFits(file, count, kMinObjectEntry)) {
        Log::ErrorF(3, "Scene '%s': bad object count %u", m_name.GetBuffer(), count);
        count = 0;
    }
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        Object* object = LoadObjectChunk(file);
        if (!object) continue;
        // Unlike LoadObjects, a clash is settled at once, against the objects read so far. The
        // next ID has to be recomputed first, because objects added under their stored IDs may
        // have gone past it. A later object whose stored ID was handed out this way is renumbered
        // in its turn.
        if (HoldsRuntimeID(object) || !AddObject(object, false)) {
            RecomputeNextObjectID();
            AddObject(object, true);
            Log::ErrorF(3, "Changed ID of object '%s'", object->GetEditionName());
        }
        object->Release();
    }
    RecomputeNextObjectID();
    return true;
}

// Settings blocks ------------------------------------------------------------------------------------------

void Scene::LoadTextureSlot(const String& name, GFXTexture*& slot, const char* error) {
    // An empty name is how a save records an unset texture, so it is not an error. The slot also
    // keeps its previous content when the resource cannot be found.
    if (name.IsEmpty()) return;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* resource =
        factory ? factory->GetResource(Resource::kTexture, Kernel::GetInstance()->GetCurrentPack() + name) : nullptr;
    if (!resource) {
        Log::Error(3, error);
        return;
    }
    // The slot takes a reference of its own, so the one received from GetResource is given back
    // right after. Releasing first could destroy the texture before the slot holds it.
    ReplaceReference(slot, static_cast<GFXTexture*>(resource));
    resource->Release();
}

// Each version test matches the point where a field or chunk joined the format; what a file lacks
// keeps its current value. A version 14 file, for instance, fills thresholds D, C, B and A and
// leaves the other seven alone. A new field belongs at the end of its chunk, behind a new version
// test, and at the same place in SaveSettingsHead.
void Scene::LoadSettings(File& file, uint8_t v) {
    SceneSettings& s = m_settings;
    if (v >= 10 && file.BeginReadChunk()) {
        float* t = s.renderThresholds;
        file >> t[SceneSettings::kThresholdD] >> t[SceneSettings::kThresholdC];
        if (v >= 14) file >> t[SceneSettings::kThresholdB] >> t[SceneSettings::kThresholdA];
        if (v >= 26)
            file >> t[SceneSettings::kPerPixelLightingMinScreenSize] >> t[SceneSettings::kSpecularLightingMinScreenSize] >>
                t[SceneSettings::kSpecularLightingFadeScreenSize] >> t[SceneSettings::kNormalMappingMinScreenSize];
        if (v >= 27) file >> t[SceneSettings::kNormalMappingFadeScreenSize];
        if (v >= 28) file >> t[SceneSettings::kDynamicShadowsFadeDistance] >> t[SceneSettings::kDynamicShadowsMaxDistance];
        file.EndReadChunk();
    }
    if (file.BeginReadChunk()) {
        if (file.GetCurrentChunkSize() != 0) {
            file >> s.fogDensity;
            file.ReadColorRGBA(s.fogColor);
            if (v >= 21) file >> s.fogFlags >> s.fogParameter;
        }
        file.EndReadChunk();
    }
    // Chunks follow their place in the file, not their age: the level and saturation chunks came
    // with version 17 but stand before the bloom chunk of version 13. Likewise the shadow colour
    // of version 4 comes after the sky box of version 19. Reordering these reads would break
    // existing files.
    if (v >= 13) {
        if (v >= 17) {
            ReadEffectChunk(file, s.colorLevels);
            ReadEffectChunk(file, s.colorSaturation);
        }
        if (file.BeginReadChunk()) {
            if (file.GetCurrentChunkSize() != 0) {
                file >> s.bloomIntensity >> s.bloomThreshold >> s.bloomParameter;
                if (v >= 15) file >> s.bloomColoring;
                if (v >= 25) file >> s.bloomMotionBlurFactor;
            }
            file.EndReadChunk();
        }
        if (v >= 20) ReadEffectChunk(file, s.monochromeFilter);
    }
    if (v >= 2) ReadColorChunk(file, s.ambientColor);
    if (v >= 3 && file.BeginReadChunk()) {
        if (file.GetCurrentChunkSize() != 0) {
            file.ReadColorRGBA(s.backgroundColor);
            if (v >= 11) {
                String name;
                file >> name;
                LoadTextureSlot(name, s.backgroundTexture, "Could not load texture");
            }
            if (v >= 23) file >> s.backgroundUVOffset >> s.backgroundUVScale;
        }
        file.EndReadChunk();
    }
    if (v >= 19 && file.BeginReadChunk()) {
        file.ReadColorRGBA(s.skyBoxColor);
        for (uint32_t face : kStoredFaceOrder) {
            String name;
            file >> name;
            LoadTextureSlot(name, s.skyBoxFaceMaps[face], "Could not load skybox texture");
        }
        file.EndReadChunk();
    }
    if (v >= 4) ReadColorChunk(file, s.shadowAmbientColor);
}

// Writes the newest layout without version tests, so its order must mirror what LoadSettings reads
// for the current version. No size or field name is stored that would reveal two swapped floats.
void Scene::SaveSettingsHead(File& file) {
    const SceneSettings& s = m_settings;
    if (file.BeginWriteChunk()) {
        const float* t = s.renderThresholds;
        file << t[SceneSettings::kThresholdD] << t[SceneSettings::kThresholdC] << t[SceneSettings::kThresholdB]
             << t[SceneSettings::kThresholdA] << t[SceneSettings::kPerPixelLightingMinScreenSize]
             << t[SceneSettings::kSpecularLightingMinScreenSize] << t[SceneSettings::kSpecularLightingFadeScreenSize]
             << t[SceneSettings::kNormalMappingMinScreenSize] << t[SceneSettings::kNormalMappingFadeScreenSize]
             << t[SceneSettings::kDynamicShadowsFadeDistance] << t[SceneSettings::kDynamicShadowsMaxDistance];
        file.EndWriteChunk();
    }
    if (file.BeginWriteChunk()) {
        file << s.fogDensity;
        file.WriteColorRGBA(s.fogColor);
        file << s.fogFlags << s.fogParameter;
        file.EndWriteChunk();
    }
    WriteEffectChunk(file, s.colorLevels);
    WriteEffectChunk(file, s.colorSaturation);
    if (file.BeginWriteChunk()) {
        file << s.bloomIntensity << s.bloomThreshold << s.bloomParameter << s.bloomColoring << s.bloomMotionBlurFactor;
        file.EndWriteChunk();
    }
    WriteEffectChunk(file, s.monochromeFilter);
    WriteColorChunk(file, s.ambientColor);
    if (file.BeginWriteChunk()) {
        file.WriteColorRGBA(s.backgroundColor);
        // Only the name is stored; LoadTextureSlot puts the current pack in front of it when
        // reading. A missing texture becomes an empty name, which keeps the fields behind it in
        // place.
        file << (s.backgroundTexture ? s.backgroundTexture->GetName() : String())
             << s.backgroundUVOffset << s.backgroundUVScale;
        file.EndWriteChunk();
    }
    if (file.BeginWriteChunk()) {
        file.WriteColorRGBA(s.skyBoxColor);
        for (uint32_t face : kStoredFaceOrder) {
            const GFXTexture* map = s.skyBoxFaceMaps[face];
            file << (map ? map->GetName() : String());
        }
        file.EndWriteChunk();
    }
    WriteColorChunk(file, s.shadowAmbientColor);
}

// Save -----------------------------------------------------------------------------------------------------

bool Scene::Save() {
    if (m_name.IsEmpty()) {
        Log::Error(3, "Trying to save a scene file an empty file name");
        return false;
    }
    if (!FileUtils::StaysInsideFolder(m_name)) {
        Log::ErrorF(3, "Bad scene file name '%s'", m_name.GetBuffer());
        return false;
    }
    if (!CheckIntegrity(true)) {
        Log::WarningF(3, "Integrity check failed on scene '%s'", m_name.GetBuffer());
        return false;
    }
    File file;
    // The watch starts before GetSavePath builds its string, so it spans that work too, and goes
    // to OpenForWrite together with the finished path.
    const Memory::RefusalWatch naming;
    const String path = GetSavePath();
    if (!file.OpenForWrite(path.GetBuffer(), true, kSaveReserve, &naming)) return false;
    file << String(m_flavour == 1 ? "RbP" : (m_flavour == 2 ? "RbI" : "RbX")) << kFileVersion;
    const bool saved = SaveContent(file);
    // Close stands first so that it runs even when the content failed; with the operands swapped,
    // a failed SaveContent would skip it. The modified flag is cleared only when both succeeded.
    if (!file.Close() || !saved) return false;
    SetFlags(kFlagModified, false);
    Log::MessageF(3, "Saved scene '%s' ( %d objects )", m_name.GetBuffer(),
                  static_cast<int>(GetObjectCount() - CountUnsavedObjects(Object::kTypeAll)));
    return true;
}

bool Scene::SaveContent(File& file) {
    Settle();
    if (file.BeginWriteChunk()) {
        Array<ResourceRef, 0> references;
        // The list stands at the head of the body so that StartPreloading can read it without
        // parsing the scene. The last argument leaves the terrain's resources out, so they are not
        // preloaded from here.
        SearchReferencedResources(Object::kTypeAll, Resource::kAnyType, references, false, true);
        file << references.GetCount();
        for (uint32_t i = 0; i < references.GetCount(); ++i)
            file << references[i].GetType() << references[i].GetName();
        file.EndWriteChunk();
    }
    SaveSettingsHead(file);
    const bool objectsSaved = SaveObjects(file);
    file << (m_activeCamera ? m_activeCamera->GetID() : kNoCamera);
    if (file.BeginWriteChunk()) {
        file << m_taggedObjects.GetCount();
        for (uint32_t i = 0; i < m_taggedObjects.GetCount(); ++i)
            file << m_taggedObjects.GetKeyAt(i) << m_taggedObjects.GetAt(i)->GetID();
        file.EndWriteChunk();
    }
    if (m_navigationManager) m_navigationManager->Save(file);
    else if (file.BeginWriteChunk()) file.EndWriteChunk();
    WriteManagerChunk(file, m_musicManager);
    WriteManagerChunk(file, m_lightmapManager);
    SaveTerrainChunk(file);
    WriteManagerChunk(file, m_sectorManager);
    WriteManagerChunk(file, m_editionManager);
    return objectsSaved;
}

bool Scene::SaveObjects(File& file) {
    Settle();
    // LoadObjects reads exactly this many chunks, so the count has to follow the same rule as the
    // filter in the loop below. If the two drift apart, the camera ID is read from the wrong
    // place.
    file << CountSavedObjects(Object::kTypeAll);
    bool saved = true;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i) {
        Object* object = m_objects.GetAt(i);
        // Attached objects are skipped because a parent carries its children in its own chunk;
        // written here too, they would come back twice.
        if ((object->GetFlags() & (Object::kFlagNotSavedWithScene | Object::kFlagAttachedToParent)) ||
            (object->GetID() & Object::kRuntimeIDBit))
            continue;
        file.BeginWriteChunk();
        // Save is the left operand so that it runs for each remaining object even after a failure.
        // Swapped, the first failure would leave the chunks after it empty.
        saved = object->Save(file) && saved;
        file.EndWriteChunk();
    }
    return saved;
}

bool Scene::CheckIntegrity(bool repair) {
    Settle();
    bool ok = true;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i) {
        Object* object = m_objects.GetAt(i);
        const uint32_t key = m_objects.GetKeyAt(i);
        if (object->GetID() == key) continue;
        if (repair) {
            // The map key is taken as the truth and the object's ID is overwritten with it. After
            // a repair ok stays true, so a mismatch does not stop Save; only a check without
            // repair returns false.
            object->SetID(key);
            Log::Error(3, "Found bad object SceneID, problem corrected");
        } else {
            Log::Error(3, "Found bad object SceneID, problem not corrected");
            ok = false;
        }
    }
    return ok;
}

// Appends to the caller's list and tells whether it grew, so false can also mean that what was
// found had been listed before.
bool Scene::SearchReferencedResources(uint32_t type, uint32_t kind, Array<ResourceRef, 0>& references,
                                      bool modifiedOnly, bool skipTerrain) const {
    const uint32_t before = references.GetCount();
    SceneObjectIterator it(this);
    for (Object* object = it.GetFirstObject(type); object; object = it.GetNextObject())
        object->SearchReferencedResources(kind, references, modifiedOnly, true);
    if (m_musicManager) m_musicManager->SearchReferencedResources(kind, references, modifiedOnly);
    if (kind == Resource::kAnyType || kind == Resource::kTexture) {
        static constexpr uint32_t kSearchFaceOrder[SceneSettings::kFaceCount] = {
            SceneSettings::kFaceLeft, SceneSettings::kFaceRight, SceneSettings::kFaceBottom,
            SceneSettings::kFaceTop,  SceneSettings::kFaceFront, SceneSettings::kFaceBack};
        // Slot 0 is the background; the braces set the face slots to null until the loop fills
        // them. Unset textures are passed over below, and one used on two faces is listed once.
        const GFXTexture* textures[1 + SceneSettings::kFaceCount] = {m_settings.backgroundTexture};
        for (uint32_t i = 0; i < SceneSettings::kFaceCount; ++i)
            textures[1 + i] = m_settings.skyBoxFaceMaps[kSearchFaceOrder[i]];
        for (const GFXTexture* texture : textures) {
            if (!texture || (modifiedOnly && !texture->IsModified())) continue;
            references.AddIfNotPresent(ResourceRef(Resource::kTexture, texture->GetName()));
        }
    }
    if (m_terrain && !skipTerrain) m_terrain->SearchReferencedResources(kind, references, modifiedOnly, false);
    return references.GetCount() != before;
}

// Preloading -----------------------------------------------------------------------------------------------

bool Scene::StartPreloading() {
    if (IsLoaded()) return false;
    File file;
    uint8_t version = 0;
    if (!LoadHeader(file, version)) return false;
    bool ok = true;
    // Older files carry no resource list: nothing is queued from them and the call still succeeds.
    if (version >= 24) {
        ok = file.BeginReadChunk();
        if (ok) {
            uint32_t count = 0;
            file >> count;
            if (!CountFits(file, count, kMinResourceEntry)) {
                Log::ErrorF(3, "Scene '%s': bad resource count %u", m_name.GetBuffer(), count);
                count = 0;
            }
            ClearPreloadList();
            m_preloadList.Reserve(count);
            // Both arrays get room for the full count, since PreloadStep moves entries from one to
            // the other.
            m_preloadedResources.Reserve(count);
            for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
                uint8_t kind = 0;
                String name;
                file >> kind >> name;
                if (!file.HasFailed()) m_preloadList.Add(ResourceRef(kind, name));
            }
            file.EndReadChunk();
        }
    }
    file.Close();
    return ok;
}

float Scene::PreloadStep() {
    if (!m_preloadList.IsEmpty()) {
        Kernel* kernel = Kernel::GetInstance();
        kernel->PushPack(GetNameDirectory());
        // This refers into the list itself, so it must not be used after the RemoveAt below.
        // Working from the end spares moving the remaining entries.
        const ResourceRef& last = m_preloadList[m_preloadList.GetCount() - 1];
        ResourceFactory* factory = kernel->GetResourceFactory();
        Resource* resource = factory ? factory->GetResource(last.GetType(), kernel->GetCurrentPack() + last.GetName())
                                     : nullptr;
        kernel->PopPack();
        // The reference from GetResource passes to the preloaded list, or is released if the list
        // cannot grow. The entry is removed below even when its resource failed to load, so
        // repeated calls always come to an end.
        if (resource && m_preloadedResources.Add(resource) == Array<Resource*>::kInvalidIndex) resource->Release();
        m_preloadList.RemoveAt(m_preloadList.GetCount() - 1, 1);
    }
    return GetPreloadingStatus();
}

float Scene::GetPreloadingStatus() const {
    // An empty list counts as finished, also before StartPreloading was called. Past this test the
    // list has at least one entry, so the division below cannot be by zero.
    if (IsLoaded() || m_preloadList.IsEmpty()) return 1.0f;
    const float loaded = static_cast<float>(m_preloadedResources.GetCount());
    const float progress = loaded / (static_cast<float>(m_preloadList.GetCount()) + loaded);
    // 1.0 is kept for the finished state: 3 loaded and 1 waiting give 0.75, but 199 loaded and 1
    // waiting give 0.995, reported as 0.99. A caller can thus step until it receives 1.0.
    return progress > 0.99f ? 0.99f : progress;
}

void Scene::ClearPreloadList() {
    // Gives back the references PreloadStep collected; a resource the scene uses by now lives on
    // through the scene's own.
    for (uint32_t i = 0; i < m_preloadedResources.GetCount(); ++i) m_preloadedResources[i]->Release();
    m_preloadedResources.RemoveAll(true);
    m_preloadList.RemoveAll(true);
}

}  // namespace EngineCore
