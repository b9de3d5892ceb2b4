#pragma once
// The kernel's registry of scenes by name. It makes and names every scene (id = CRC-32 of the name), hands
// out further references to a scene it has, and holds the root directory of scene files. The list holds
// no reference: a scene leaves it when destroyed.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

namespace EngineCore {

class Scene;

class SceneFactory {
public:
    SceneFactory();
    /// Frees the list; releases no scene.
    ~SceneFactory() { m_scenes.RemoveAll(true); }
    SceneFactory(const SceneFactory&) = delete;
    SceneFactory& operator=(const SceneFactory&) = delete;

    /// A new scene of that name (one reference); null when memory runs out or the name is taken.
    Scene* CreateScene(const String& name);
    /// Names scene unless a listed scene has that name already.
    bool SetSceneName(Scene* scene, const String& name);
    /// The listed scene of that name with one more reference, else CreateScene.
    Scene* GetScene(const String& name);
    /// Takes scene out of the list (its destructor calls this); false when it is not listed.
    bool RemoveScene(Scene* scene);
    uint32_t GetSceneCount() const { return m_scenes.GetCount(); }
    /// "Scenes/".
    const String& GetRootDirectory() const { return m_rootDirectory; }
    /// Writes the list of scenes with their reference counts to the log.
    void Dump() const;

private:
    /// The first listed scene of that name (names compare by length, then bytes), or null.
    Scene* Find(const String& name) const;

    Array<Scene*> m_scenes;
    String m_rootDirectory;
};

}  // namespace EngineCore
