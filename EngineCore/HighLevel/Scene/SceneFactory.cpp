#include "EngineCore/HighLevel/Scene/SceneFactory.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/Log.h"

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

void SceneFactory::Dump() const {
    static constexpr const char* kRule = "========================";
    Log::Message(0, kRule);
    Log::Message(0, "Dumping Scene Factory :");
    Log::Message(0, kRule);
    Log::MessageF(0, "Scenes (%d) :", static_cast<int>(m_scenes.GetCount()));
    for (uint32_t i = 0; i < m_scenes.GetCount(); ++i) {
        const Scene* scene = m_scenes[i];
        Log::MessageF(0, "    -> '%s' (%d)", scene->GetName().IsEmpty() ? "Unknown" : scene->GetName().GetBuffer(),
                      static_cast<int>(scene->GetRefCount()));
    }
    Log::Message(0, kRule);
}

}  // namespace EngineCore
