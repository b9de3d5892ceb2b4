#include "EngineCore/HighLevel/Scene/Scene.h"

#include "EngineCore/EditionLevel/Object/ObjectEditionData.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneEditionManager.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/ArrayRoom.h"
#include "EngineCore/LowLevel/Core/AddressSet.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/ObjectWatch.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemUpdater.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace EngineCore {

namespace {

constexpr uint32_t kReservedFrameSlots = 64;

// Address-keyed tables use the full pointer as key.
uint64_t AddressKey(const Object* object) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(object)); }

// Whether object belongs in the fast-access table of that index.
bool BelongsToTable(const Object* object, uint32_t table) {
    static constexpr uint32_t kControllerFlags[] = {Object::kFlagHasAIController, Object::kFlagHasAnimController,
                                                    Object::kFlagHasDYNController, Object::kFlagHasNAVController,
                                                    Object::kFlagHasSoundController};
    if (table < Object::kAttributeKindCount) return (object->GetTypeMask() & (1u << table)) != 0;
    return (object->GetFlags() & kControllerFlags[table - Object::kAttributeKindCount]) != 0;
}

}  // namespace

Scene::Scene() {
    m_refreshedObjects.Reserve(kReservedFrameSlots);
    m_activeSensors.Reserve(kReservedFrameSlots);
    m_walkedObjects.Reserve(kReservedFrameSlots);
    if (Kernel* kernel = Kernel::GetInstance()) m_flavour = static_cast<uint8_t>(kernel->GetHeaderKind());
    if (Memory::Alloc(m_musicManager, true, __FILE__, __LINE__, MemoryTag::Sounds)) m_musicManager->SetScene(this);
    if (Memory::Alloc(m_navigationManager, true, __FILE__, __LINE__, MemoryTag::Navigation))
        m_navigationManager->SetScene(this);
    if (Memory::Alloc(m_dynamicsManager, true, __FILE__, __LINE__, MemoryTag::Dynamics)) m_dynamicsManager->SetScene(this);
    if (Memory::Alloc(m_lightmapManager, true, __FILE__, __LINE__, MemoryTag::None)) m_lightmapManager->SetScene(this);
    if (Memory::Alloc(m_sectorManager, true, __FILE__, __LINE__, MemoryTag::Sectoring)) m_sectorManager->SetScene(this);
    if (Kernel::GetInstance() && Kernel::GetInstance()->GetMode() == 0 &&
        Memory::Alloc(m_editionManager, true, __FILE__, __LINE__, MemoryTag::None))
        m_editionManager->SetScene(this);
    CreateOceanBlock();
}

Scene::~Scene() {
    ObjectWatch::Gone(this);
    ClearPreloadList();
    Unload();
    if (m_navigationManager) Memory::Free(m_navigationManager, true);
    FreeOceanBlock();
    // Objects have left (and taken their bodies and geoms): the world can go.
    if (m_dynamicsManager) Memory::Free(m_dynamicsManager, true);
    if (m_lightmapManager) Memory::Free(m_lightmapManager, true);
    if (m_sectorManager) Memory::Free(m_sectorManager, true);
    if (m_editionManager) Memory::Free(m_editionManager, true);
    if (m_musicManager) Memory::Free(m_musicManager, true);
    if (!m_name.IsEmpty()) Log::MessageF(0, "Closed Scene '%s'", m_name.GetBuffer());
    if (SceneFactory* factory = Kernel::GetInstance()->GetSceneFactory()) factory->RemoveScene(this);
}

void Scene::SetNameAndID(const String& name, uint32_t id) {
    m_name = name;
    m_id = id;
}

// Objects ----------------------------------------------------------------------------------------------

bool Scene::AddObject(Object* object) { return AddObject(object, (object->GetID() & Object::kRuntimeIDBit) == 0); }

bool Scene::AddObject(Object* object, bool newID) {
    if (!object) return false;
    // The object and its group's descendants, listed parents first (a walk down the tree without recursion:
    // a chain of groups may be as deep as a script made it).
    Array<Object*> added;
    if (added.Add(object) == Array<Object*>::kInvalidIndex) return false;
    for (uint32_t i = 0; i < added.GetCount(); ++i) {
        Object* o = added[i];
        if (!JoinTables(o, newID)) {
            if (i != 0) Log::Error(0, "Could not add group object sub objects");
            return false;
        }
        if (!o->IsKindOf(Object::kTypeGroup)) continue;
        for (uint32_t c = 0; c < o->GetChildCount(); ++c) {
            (void)ReserveAhead(added);
            if (added.Add(o->GetChildAt(c)) == Array<Object*>::kInvalidIndex) {
                Log::Error(0, "Could not add group object sub objects");
                return false;
            }
        }
    }
    // A new run-time object shows its first pose at once.
    for (uint32_t i = added.GetCount(); i-- > 0;) {
        Object* o = added[i];
        if ((o->GetID() & Object::kRuntimeIDBit) && (o->GetFlags() & Object::kFlagHasAnimController) &&
            o->GetAnimController())
            o->GetAnimController()->Update(0.0f, nullptr, true);
    }
    // One walk down brings every one up to date, each notified once, its bounds (and with them its sector) after
    // its children's.
    object->Update(true);
    for (uint32_t i = added.GetCount(); i-- > 0;) {
        Object* o = added[i];
        if (m_editionManager && o->GetEditionData() && !(o->GetID() & Object::kRuntimeIDBit))
            m_editionManager->SetObjectLayer(o, m_editionManager->GetCurrentLayer());
        if ((o->GetFlags() & Object::kFlagDistanceClipping) && m_activeCamera) {
            Vector3 position;
            GetCameraPosition(position);
            o->UpdateDistanceFade((o->GetBoundingSphere().centre - position).Length(), 1000.0f);
        }
    }
    return true;
}

bool Scene::JoinTables(Object* object, bool newID) {
    Settle();
    const uint32_t id = newID ? m_nextObjectID++ : object->GetID();
    if (id == 0) {
        Log::Error(0, "Skipping object with invalid ID");
        return false;
    }
    if (!m_objects.Add(id, object)) return false;
    object->SetID(id);
    object->SetScene(this);
    object->GetTransform().MarkDirty();
    UpdateObjectFastAccessCache(object);
    return true;
}

// The object and its group's descendants leave, each one's entries first, its link to the scene (which may
// destroy it) after its descendants': a walk down the tree without recursion.
bool Scene::RemoveObject(Object* object) {
    if (!object) return false;
    bool waits = false;
    if (!LeaveTables(object, waits)) return false;
    struct Leaving {
        Object* object;
        uint32_t next;
        bool waits;
    };
    Array<Leaving> walk;
    if (walk.Add({object, 0, waits}) == Array<Leaving>::kInvalidIndex) {
        // Without room for the walk, each child goes on its own.
        for (uint32_t i = 0; object->IsKindOf(Object::kTypeGroup) && i < object->GetChildCount(); ++i)
            RemoveObject(object->GetChildAt(i));
        FinishLeaving(object, waits);
        return true;
    }
    while (walk.GetCount() > 0) {
        Leaving& at = walk[walk.GetCount() - 1];
        if (at.object->IsKindOf(Object::kTypeGroup) && at.next < at.object->GetChildCount()) {
            Object* child = at.object->GetChildAt(at.next++);
            bool childWaits = false;
            if (!LeaveTables(child, childWaits)) continue;
            (void)ReserveAhead(walk);
            if (walk.Add({child, 0, childWaits}) == Array<Leaving>::kInvalidIndex) {
                for (uint32_t i = 0; child->IsKindOf(Object::kTypeGroup) && i < child->GetChildCount(); ++i)
                    RemoveObject(child->GetChildAt(i));
                FinishLeaving(child, childWaits);
            }
            continue;
        }
        const Leaving done = at;
        walk.RemoveLast();
        FinishLeaving(done.object, done.waits);
    }
    return true;
}

bool Scene::LeaveTables(Object* object, bool& waits) {
    // The tables are not settled here: the object's own entries are found as they are (one that left holds
    // null in m_objects).
    uint32_t index;
    if (!m_objects.SearchIndex(object->GetID(), index) || m_objects.GetAt(index) != object) {
        Log::ErrorF(0, "Trying to remove an object which is not in the scene (ID:%x)", object->GetID());
        return false;
    }
    if (m_editionManager) m_editionManager->SetObjectLayer(object, SceneEditionManager::kNoLayer);
    // Its entries wait for the next settle; one that cannot be listed to wait goes at once, the tables settled
    // first (its place in them is looked for again).
    (void)ReserveAhead(m_leaving);
    waits = m_leaving.Add(object) != Array<Object*>::kInvalidIndex;
    if (!waits) {
        Settle();
        if (!m_objects.SearchIndex(object->GetID(), index)) return false;
    }
    if (const String* tag = m_objectTags.Get(AddressKey(object))) {
        const String copy(*tag);
        if (waits) {
            // The tag lets its reference go now; its entries go with the others (the null says so).
            if (Object** tagged = m_taggedObjects.Get(copy)) *tagged = nullptr;
            object->Release();
        } else {
            RemoveTag(copy);
        }
    }
    if (waits) m_objects.GetAt(index) = nullptr;
    else m_objects.RemoveAt(index);
    return true;
}

void Scene::FinishLeaving(Object* object, bool waits) {
    if (!waits) {
        // The fast-access tables are cleared first: unlinking may hand the object back to the factory.
        RemoveObjectFromFastAccessCache(object);
        ForgetFrameEntries(object);
    }
    object->SetScene(nullptr);
}

void Scene::ForgetFrameEntries(const Object* object) {
    for (Array<Object*>* list : {&m_activeSensors, &m_refreshedObjects}) {
        for (uint32_t i = list->GetCount(); i-- > 0;)
            if ((*list)[i] == object) list->RemoveAt(i, 1);
    }
}

void Scene::DropLeftObjects() {
    ++m_settles;
    AddressSet left;
    if (!left.Make(m_leaving)) {
        // Without memory for the set, each goes on its own (the old way, a move of the tables each).
        for (uint32_t i = 0; i < m_leaving.GetCount(); ++i) {
            RemoveObjectFromFastAccessCache(m_leaving[i]);
            ForgetFrameEntries(m_leaving[i]);
            m_objectTags.Remove(AddressKey(m_leaving[i]));
        }
    } else {
        auto gone = [&left](const auto&, Object* const& object) { return left.Contains(object); };
        for (ObjectSet& table : m_fastAccess) table.RemoveIf(gone);
        m_objectTags.RemoveIf([&left](const uint64_t& key, const String&) {
            return left.Contains(reinterpret_cast<const void*>(static_cast<uintptr_t>(key)));
        });
        m_activeSensors.RemoveIf([&left](Object* const& object) { return left.Contains(object); });
        m_refreshedObjects.RemoveIf([&left](Object* const& object) { return left.Contains(object); });
    }
    m_objects.RemoveIf([](const uint32_t&, Object* const& object) { return object == nullptr; });
    m_taggedObjects.RemoveIf([](const String&, Object* const& object) { return object == nullptr; });
    m_leaving.RemoveAll(false);
}

void Scene::RemoveAllObjects() {
    // Queued particle steps point to emitters of these objects and to this scene.
    if (GFXParticleSystemUpdater* updater = Kernel::GetInstance()->GetParticleUpdater()) updater->WaitUntilIdle();
    // The objects leave in the order of the table, the first first, and the tables are emptied at the end. What
    // an object's leaving does to the scene meanwhile (another object added, which settles the tables) is met
    // by walking again from the first entry left.
    Settle();
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i) {
        Object* object = m_objects.GetAt(i);
        if (!object) continue;
        if (m_editionManager) m_editionManager->SetObjectLayer(object, SceneEditionManager::kNoLayer);
        (void)ReserveAhead(m_leaving);
        if (m_leaving.Add(object) != Array<Object*>::kInvalidIndex) {
            m_objects.GetAt(i) = nullptr;
        } else {
            m_objects.RemoveAt(i--);
            RemoveObjectFromFastAccessCache(object);
            ForgetFrameEntries(object);
        }
        const uint32_t settles = m_settles;
        object->SetScene(nullptr);
        if (m_settles != settles) i = 0xFFFFFFFFu;
    }
    // The tags still hold their references: they go after the objects, as they always did.
    RemoveAllTags();
    Settle();
    m_objects.RemoveAll(true);
    m_activeCamera = nullptr;
    m_nextObjectID = 1;
}

Object* Scene::GetObjectByID(uint32_t id) const {
    Object* const* object = m_objects.Get(id);
    return object ? *object : nullptr;
}

void Scene::RecomputeNextObjectID() {
    Settle();
    m_nextObjectID = 1;
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i) {
        const uint32_t id = m_objects.GetAt(i)->GetID();
        if (id >= m_nextObjectID) m_nextObjectID = id + 1;
    }
}

void Scene::UpdateObjectFastAccessCache(Object* object) {
    if (!object) return;
    Settle();
    const uint64_t key = AddressKey(object);
    for (uint32_t t = 0; t < kFastAccessTableCount; ++t) {
        if (BelongsToTable(object, t)) {
            if (!m_fastAccess[t].Contains(key)) m_fastAccess[t].Add(key, object);
        } else {
            m_fastAccess[t].Remove(key);
        }
    }
}

void Scene::RemoveObjectFromFastAccessCache(Object* object) {
    const uint64_t key = AddressKey(object);
    for (ObjectSet& table : m_fastAccess) table.Remove(key);
}

void Scene::ClearObjectFastAccessCache() {
    for (ObjectSet& table : m_fastAccess) table.RemoveAll(true);
}

bool Scene::HasObjectOfType(uint32_t type) const {
    SceneObjectIterator it(this);
    return it.GetFirstObject(type) != nullptr;
}

uint32_t Scene::CountSavedObjects(uint32_t type) const {
    uint32_t count = 0;
    SceneObjectIterator it(this);
    for (Object* o = it.GetFirstObject(type); o; o = it.GetNextObject()) {
        if (!(o->GetFlags() & (Object::kFlagNotSavedWithScene | Object::kFlagAttachedToParent)) &&
            !(o->GetID() & Object::kRuntimeIDBit))
            ++count;
    }
    return count;
}

uint32_t Scene::CountUnsavedObjects(uint32_t type) const {
    uint32_t count = 0;
    SceneObjectIterator it(this);
    for (Object* o = it.GetFirstObject(type); o; o = it.GetNextObject()) {
        if ((o->GetFlags() & Object::kFlagNotSavedWithScene) || (o->GetID() & Object::kRuntimeIDBit)) ++count;
    }
    return count;
}

void Scene::DeactivateAllObjects() {
    ObjectWalk walk(*this);
    for (uint32_t i = 0; i < walk.GetCount(); ++i) {
        Object* object = walk.GetAt(i);
        if (!object || !object->IsActive()) continue;
        object->SetState(Object::kStateActive, false);
        object->NotifyDeactivated();
    }
}

Scene::ObjectWalk::ObjectWalk(Scene& scene)
    : m_scene(scene), m_first(scene.m_walkedObjects.GetCount()), m_end(m_first) {
    scene.Settle();
    // Without memory for the whole list the walk visits the objects it could list. Its room is made at once:
    // the list's own growth would copy it once for each 1,024 objects, every frame.
    Array<Object*>& walked = scene.m_walkedObjects;
    (void)walked.Reserve(scene.m_objects.GetCount());
    for (uint32_t i = 0; i < scene.m_objects.GetCount(); ++i) {
        Object* object = scene.m_objects.GetAt(i);
        if (walked.Add(object) == Array<Object*>::kInvalidIndex) break;
        object->Pin();
    }
    m_end = walked.GetCount();
}

Scene::ObjectWalk::~ObjectWalk() {
    Array<Object*>& walked = m_scene.m_walkedObjects;
    // Nested walks have ended and taken their part away: this walk's part is the end of the list.
    for (uint32_t i = m_first; i < m_end; ++i) walked[i]->Unpin();
    walked.RemoveAt(m_first, walked.GetCount() - m_first);
}

Object* Scene::ObjectWalk::GetAt(uint32_t index) const {
    Object* object = m_scene.m_walkedObjects[m_first + index];
    return object->GetScene() == &m_scene ? object : nullptr;
}

// Active camera ------------------------------------------------------------------------------------------

void Scene::SetActiveCamera(Object* camera) {
    if (camera == m_activeCamera) return;
    Object* previous = m_activeCamera;
    m_activeCamera = camera;
    if (camera) camera->AddRef();
    if (previous) previous->Release();
    SnapDistanceFades();
}

// Tags ---------------------------------------------------------------------------------------------------

bool Scene::SetObjectTag(const String& tag, uint32_t objectID) {
    Settle();
    if (Object* const* tagged = m_taggedObjects.Get(tag)) {
        if ((*tagged)->GetID() == objectID) return true;
        Log::ErrorF(1, "Tag '%s' already in use", tag.GetBuffer());
        return false;
    }
    Object* object = GetObjectByID(objectID);
    if (!object) return false;
    if (!m_taggedObjects.Add(tag, object)) return false;
    if (!m_objectTags.Add(AddressKey(object), tag)) {
        // The object carries another tag: the caller removes it first.
        m_taggedObjects.Remove(tag);
        return false;
    }
    object->AddRef();
    return true;
}

void Scene::RemoveTag(const String& tag) {
    Settle();
    uint32_t index;
    if (!m_taggedObjects.SearchIndex(tag, index)) return;
    Object* object = m_taggedObjects.GetAt(index);
    m_taggedObjects.RemoveAt(index);
    m_objectTags.Remove(AddressKey(object));
    object->Release();
}

void Scene::RemoveAllTags() {
    // The first first. The tables are emptied before the references go (an object may be destroyed then); an
    // entry holding null (an object that left) gave its reference already.
    Array<Object*> held;
    if (held.Reserve(m_taggedObjects.GetCount())) {
        for (uint32_t i = 0; i < m_taggedObjects.GetCount(); ++i)
            if (Object* object = m_taggedObjects.GetAt(i)) held.Add(object);
        m_taggedObjects.RemoveAll(true);
        m_objectTags.RemoveAll(true);
        for (uint32_t i = 0; i < held.GetCount(); ++i) held[i]->Release();
        return;
    }
    while (!m_taggedObjects.IsEmpty()) {
        Object* object = m_taggedObjects.GetAt(0);
        m_taggedObjects.RemoveAt(0);
        if (!object) continue;
        m_objectTags.Remove(AddressKey(object));
        object->Release();
    }
    m_taggedObjects.RemoveAll(true);
    m_objectTags.RemoveAll(true);
}

Object* Scene::GetTaggedObject(const String& tag) const {
    Object* const* object = Settled().m_taggedObjects.Get(tag);
    return object ? *object : nullptr;
}

const String* Scene::GetObjectTag(const Object* object) const {
    return Settled().m_objectTags.Get(AddressKey(object));
}

// Users ------------------------------------------------------------------------------------------------

void Scene::AddUserID(uint32_t id) { m_users.Add(id, id); }

void Scene::RemoveUserID(uint32_t id) { m_users.Remove(id); }

// Life cycle ---------------------------------------------------------------------------------------------

bool Scene::Unload() {
    RemoveAllUserIDs();
    DestroyOcean();
    if (m_activeCamera) {
        Object* camera = m_activeCamera;
        m_activeCamera = nullptr;
        camera->Release();
    }
    SetBackgroundTexture(nullptr);
    for (uint32_t face = 0; face < SceneSettings::kFaceCount; ++face) SetSkyBoxFaceMap(face, nullptr);
    m_settings.skyBoxColor = 0x7F7F7FFFu;
    if (Kernel::GetInstance()->GetRenderScene() == this) Kernel::GetInstance()->SetRenderScene(nullptr);
    if (m_lightmapManager) m_lightmapManager->Clear();
    if (m_navigationManager) m_navigationManager->Clear();
    if (m_sectorManager) m_sectorManager->Reset();
    if (m_editionManager) m_editionManager->Reset();
    if (m_musicManager) m_musicManager->Reset();
    if (m_dynamicsManager) m_dynamicsManager->ReleaseJoints();
    RemoveAllObjects();
    ClearObjectFastAccessCache();
    m_refreshedObjects.RemoveAll(false);
    m_activeSensors.RemoveAll(false);
    if (m_dynamicsManager) m_dynamicsManager->Clear();
    DestroyTerrain();
    m_settings.SetUnloaded();
    m_flags = 0;
    m_nextObjectID = 1;
    return true;
}

// Settings --------------------------------------------------------------------------------------------------

void Scene::SetBackgroundTexture(GFXTexture* texture) { ReplaceReference(m_settings.backgroundTexture, texture); }

void Scene::SetSkyBoxFaceMap(uint32_t face, GFXTexture* texture) {
    if (face < SceneSettings::kFaceCount) ReplaceReference(m_settings.skyBoxFaceMaps[face], texture);
}

}  // namespace EngineCore
