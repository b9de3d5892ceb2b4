// The objects a game makes at run time: numbering, registration, destruction and lookup by id.
#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/ArrayRoom.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

Object* Game::CreateRuntimeObject(ObjectModel* model, uint32_t id) {
    if (id == kRuntimeIDFlag) {
        id = m_nextRuntimeObjectID++;
    } else if (!(id & kRuntimeIDFlag)) {
        Log::Error(1, "Trying to create a runtime object without the ID runtime flag... ignored");
        return nullptr;
    } else if (m_nextRuntimeObjectID < id + 1) {
        m_nextRuntimeObjectID = id + 1;
    }
    // Made whole or not at all: an object whose copy of its model the heap left short is not one of it.
    const Memory::RefusalWatch watch;
    ObjectFactory* factory = Kernel::GetInstance()->GetObjectFactory();
    Object* object = factory ? factory->CreateObjectFromModel(model, id) : nullptr;
    if (!object || watch.Refused()) {
        if (object) object->Release();
        Log::Error(1, watch.Refused() ? "Could not create a runtime object : no memory left"
                                      : "Could not create a runtime object : model not found or object pool is full...");
        return nullptr;
    }
    if (!RegisterRuntimeObject(id, object) || watch.Refused()) {
        // When the object's own id was taken the registration has said so already: the line comes twice.
        if (!watch.Refused()) Log::Error(1, "Could not create a runtime object : ID already in use...");
        else Log::Error(1, "Could not create a runtime object : no memory left");
        ForgetRuntimeObject(object);
        object->Release();
        return nullptr;
    }
    // The table keeps its own reference.
    object->Release();
    return object;
}

bool Game::RegisterRuntimeObject(uint32_t id, Object* object) {
    // The entry of an object destroyed in the pass that runs now is free.
    Object** destroyed = m_runtimeObjectBatch ? m_runtimeObjects.Get(id) : nullptr;
    if (destroyed && !*destroyed) {
        *destroyed = object;
    } else if (!m_runtimeObjects.Add(id, object)) {
        if (m_runtimeObjects.Contains(id)) Log::Error(1, "Could not create a runtime object : ID already in use...");
        return false;
    }
    object->AddRef();
    // A group's descendants are numbered depth first, in list order, whatever ids the model gave them.
    for (uint32_t i = 0; i < object->GetChildCount(); ++i) {
        Object* child = object->GetChildAt(i);
        const uint32_t childID = m_nextRuntimeObjectID++;
        child->SetID(childID);
        if (!RegisterRuntimeObject(childID, child)) return false;
    }
    return true;
}

void Game::ForgetRuntimeObject(Object* object) {
    for (uint32_t i = 0; i < object->GetChildCount(); ++i) ForgetRuntimeObject(object->GetChildAt(i));
    Object** entry = m_runtimeObjects.Get(object->GetID());
    if (!entry || *entry != object) return;
    if (m_runtimeObjectBatch) *entry = nullptr;
    else m_runtimeObjects.Remove(object->GetID());
    object->Release();
}

void Game::DestroyRuntimeObject(uint32_t id, bool deferred) {
    if (!(id & kRuntimeIDFlag)) {
        Log::Error(1, "Trying to delete a non-runtime object... ignored");
        return;
    }
    if (!deferred) {
        DestroyRuntimeObjectNow(id);
        return;
    }
    Object* const* object = m_runtimeObjects.Get(id);
    if (!object || !*object) return;
    (*object)->SetState(Object::kStateDestructionQueued, true);
    (void)ReserveAhead(m_runtimeObjectsToDestroy);
    m_runtimeObjectsToDestroy.Add(id);
}

// The object, then its group's descendants, each as it comes in the list (a walk down the tree without
// recursion: a chain of groups may be as deep as a script made it); each one is pinned until the destruction
// of its descendants has ended.
void Game::DestroyRuntimeObjectNow(uint32_t id) {
    Object* first = BeginDestroying(id);
    if (!first) return;
    struct Destroying {
        Object* object;
        Object* child;  // the child whose destruction runs now, held
        uint32_t next;
    };
    Array<Destroying> walk;
    if (walk.Add({first, nullptr, 0}) == Array<Destroying>::kInvalidIndex) {
        // Without room for the walk, each child goes on its own.
        DestroyChildrenOf(first);
        EndDestroying(first);
        return;
    }
    while (walk.GetCount() > 0) {
        Destroying& at = walk[walk.GetCount() - 1];
        Object* object = at.object;
        // The children leave this group as they are destroyed: the next one takes the place of a destroyed
        // one. One that stays (not a runtime object) is passed. The count is read again at each step.
        if (Object* child = at.child) {
            if (at.next < object->GetChildCount() && object->GetChildAt(at.next) == child) ++at.next;
            at.child = nullptr;
            child->Release();
        }
        if (at.next < object->GetChildCount()) {
            Object* child = object->GetChildAt(at.next);
            child->AddRef();
            at.child = child;
            if (Object* begun = BeginDestroying(child->GetID())) {
                (void)ReserveAhead(walk);
                if (walk.Add({begun, nullptr, 0}) == Array<Destroying>::kInvalidIndex) {
                    DestroyChildrenOf(begun);
                    EndDestroying(begun);
                }
            }
            continue;
        }
        walk.RemoveLast();
        EndDestroying(object);
    }
}

Object* Game::BeginDestroying(uint32_t id) {
    Object* const* entry = m_runtimeObjects.Get(id);
    if (!entry) return nullptr;
    Object* object = *entry;
    if (!object) {
        if (!m_runtimeObjectBatch) m_runtimeObjects.Remove(id);
        return nullptr;
    }
    // onDeactivate runs below, and the object is read after it, until EndDestroying.
    object->Pin();
    if (object->IsActive()) {
        object->SetState(Object::kStateActive, false);
        object->NotifyDeactivated();
    }
    if (Scene* scene = object->GetScene()) scene->RemoveObject(object);
    // A destroyed object leaves its parent's group too: nothing may hand it out any more.
    if (Object* parent = object->GetParent()) {
        ObjectGroupAttributes* group = parent->GetGroupAttributes();
        if (!group || !group->RemoveChild(object, true)) object->SetParent(nullptr, true);
    }
    if (!m_runtimeObjectBatch) m_runtimeObjects.Remove(id);
    else if (Object** slot = m_runtimeObjects.Get(id)) *slot = nullptr;
    return object;
}

void Game::DestroyChildrenOf(Object* object) {
    for (uint32_t i = 0; i < object->GetChildCount();) {
        Object* child = object->GetChildAt(i);
        child->AddRef();
        DestroyRuntimeObjectNow(child->GetID());
        if (i < object->GetChildCount() && object->GetChildAt(i) == child) ++i;
        child->Release();
    }
}

void Game::EndDestroying(Object* object) {
    // The table's reference, then the pin.
    object->Release();
    object->Unpin();
}

// The first one at a time, until none is left (the handlers of one may make more). The entries go together at
// the end: removing the first each time moved all the others, and a hundred thousand objects that a game made
// took minutes.
void Game::DestroyAllRuntimeObjects() {
    ++m_runtimeObjectBatch;
    for (bool any = true; any;) {
        any = false;
        for (uint32_t i = 0; i < m_runtimeObjects.GetCount(); ++i) {
            if (!m_runtimeObjects.GetAt(i)) continue;
            any = true;
            DestroyRuntimeObjectNow(m_runtimeObjects.GetKeyAt(i));
        }
    }
    --m_runtimeObjectBatch;
    RemoveDestroyedRuntimeObjects();
    m_nextRuntimeObjectID = kFirstRuntimeID;
}

void Game::RemoveDestroyedRuntimeObjects() {
    if (m_runtimeObjectBatch) return;
    m_runtimeObjects.RemoveIf([](const uint32_t&, Object* const& object) { return object == nullptr; });
}

Object* Game::FindObjectByID(uint32_t objectID, uint32_t sceneID) const {
    if (sceneID == 0) {
        Object* const* object = m_runtimeObjects.Get(objectID);
        return object ? *object : nullptr;
    }
    const Scene* scene = GetSceneByID(sceneID);
    if (!scene || !scene->IsLoaded()) return nullptr;
    return scene->GetObjectByID(objectID);
}

}  // namespace EngineCore
