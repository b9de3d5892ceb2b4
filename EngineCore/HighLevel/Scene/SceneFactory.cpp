#include "EngineCore/HighLevel/Scene/SceneFactory.h"

#include "EngineCore/HighLevel/Scene/Scene.h"

namespace EngineCore {

Scene* SceneFactory::GetScene(const String& name) {
    for (uint32_t i = 0; i < m_scenes.GetCount(); ++i) {
        if (m_scenes[i]->GetName() == name) {
            m_scenes[i]->AddRef();
            return m_scenes[i];
        }
    }
    Scene* scene = new Scene(name);
    if (!scene) return nullptr;
    if (m_scenes.Add(scene) == Array<Scene*>::kInvalidIndex) {
        scene->Release();
        return nullptr;
    }
    return scene;
}

void SceneFactory::Forget(Scene* scene) {
    uint32_t at;
    if (m_scenes.Search(scene, at)) m_scenes.RemoveAt(at, 1);
}

}  // namespace EngineCore
