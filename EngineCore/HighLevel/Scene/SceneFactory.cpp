/*
 * Looks scenes up by name and builds one when the name is not yet listed. GetScene adds a
 * reference on a hit and otherwise falls through to CreateScene, which allocates, names and lists
 * the scene in that order. Naming goes through SetSceneName, which searches the same list and so
 * refuses a name already in it. The list keeps plain pointers, so a scene has to be taken out
 * before its memory goes.
 */
#include "EngineCore/HighLevel/Scene/SceneFactory.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstring>

namespace EngineCore {

SceneFactory::SceneFactory() : m_rootDirectory("Scenes/") {}

Scene* SceneFactory::Find(const String& name) const {
    for (uint32_t i = 0; i < m_scenes.GetCount(); ++i) {
        const String& other = m_scenes[i]->GetName();
        if (other.GetLength() != name.GetLength()) continue;
        // Lengths are equal here, so two empty names match without memcmp being handed their
        // buffers.
        if (name.IsEmpty() || std::memcmp(other.GetBuffer(), name.GetBuffer(), name.GetLength()) == 0)
            return m_scenes[i];
    }
    return nullptr;
}

Scene* SceneFactory::CreateScene(const String& name) {
    Scene* scene = new Scene();
    if (!scene) return nullptr;
    // Naming comes before listing; on either failure Release drops the reference the caller would
    // have received.
    if (!SetSceneName(scene, name)) {
        scene->Release();
        return nullptr;
    }
    if (m_scenes.Add(scene) == Array<Scene*>::kInvalidIndex) {
        scene->Release();
        return nullptr;
    }
    return scene;
}

bool SceneFactory::SetSceneName(Scene* scene, const String& name) {
    if (!scene || Find(name)) return false;
    scene->SetNameAndID(name, CRC32::Compute(name.GetLength(), name.GetBuffer()));
    scene->SetFlags(Scene::kFlagNamed, true);
    return true;
}

Scene* SceneFactory::GetScene(const String& name) {
    if (Scene* scene = Find(name)) {
        scene->AddRef();
        return scene;
    }
    return CreateScene(name);
}

bool SceneFactory::RemoveScene(Scene* scene) {
    for (uint32_t i = 0; i < m_scenes.GetCount(); ++i) {
        if (m_scenes[i] == scene) {
            m_scenes.RemoveAt(i, 1);
            return true;
        }
    }
    return false;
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
