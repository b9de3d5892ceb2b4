#include "EngineCore/HighLevel/Scene/Scene.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

Scene::Scene(const String& name) : m_name(name), m_id(CRC32::Compute(name.GetBuffer())) {}

Scene::~Scene() {
    Unload();
    m_userIDs.RemoveAll(true);
    if (SceneFactory* factory = Kernel::GetInstance()->GetSceneFactory()) factory->Forget(this);
}

void Scene::SetLoaded(bool loaded) { m_state = loaded ? (m_state | kStateLoaded) : (m_state & ~kStateLoaded); }

bool Scene::Load() { return IsLoaded(); }

void Scene::Unload() {
    SetActiveCamera(nullptr);
    while (!m_objects.IsEmpty()) {
        Object* object = m_objects.GetAt(0);
        m_objects.RemoveAt(0);
        object->SetScene(nullptr);
    }
    m_objects.RemoveAll(true);
    SetLoaded(false);
    if (Kernel::GetInstance()->GetRenderScene() == this) Kernel::GetInstance()->SetRenderScene(nullptr);
}

void Scene::Reinitialize() {
    Log::MessageF(0, "Reinitializing scene '%s'", m_name.GetBuffer());
    Log::MessageF(0, "Scene '%s' reinitialized", m_name.GetBuffer());
}

void Scene::Update(float) {}

bool Scene::AddObject(Object* object) {
    if (!object || !m_objects.Add(object->GetID(), object)) return false;
    object->SetScene(this);
    for (uint32_t i = 0; i < object->GetChildCount(); ++i) AddObject(object->GetChildAt(i));
    return true;
}

void Scene::RemoveObject(Object* object) {
    if (!object) return;
    for (uint32_t i = 0; i < object->GetChildCount(); ++i) RemoveObject(object->GetChildAt(i));
    uint32_t index;
    if (!m_objects.SearchIndex(object->GetID(), index) || m_objects.GetAt(index) != object) return;
    m_objects.RemoveAt(index);
    if (object == m_activeCamera) SetActiveCamera(nullptr);
    object->SetScene(nullptr);
}

Object* Scene::GetObjectByID(uint32_t id) const {
    Object* const* object = m_objects.Get(id);
    return object ? *object : nullptr;
}

void Scene::DeactivateObjects() {
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i) {
        Object* object = m_objects.GetAt(i);
        if (!object->IsActive()) continue;
        object->SetState(Object::kStateActive, false);
        object->NotifyDeactivated();
    }
}

void Scene::SetActiveCamera(Object* camera) { ReplaceReference(m_activeCamera, camera); }

void Scene::AddUserID(uint32_t id) {
    uint32_t at = 0;
    while (at < m_userIDs.GetCount() && m_userIDs[at] < id) ++at;
    if (at < m_userIDs.GetCount() && m_userIDs[at] == id) return;
    m_userIDs.InsertAt(at, id);
}

void Scene::RemoveUserID(uint32_t id) {
    uint32_t at;
    if (m_userIDs.Search(id, at)) m_userIDs.RemoveAt(at, 1);
}

bool Scene::HasUserID(uint32_t id) const {
    uint32_t at;
    return m_userIDs.Search(id, at);
}

}  // namespace EngineCore
