#pragma once
// The kernel's registry of scenes by name. It hands out scenes with a new reference, creating (not
// loading) a scene it does not have; the list holds no reference: a scene leaves it when destroyed.

#include "EngineCore/LowLevel/Core/Array.h"

namespace EngineCore {

class Scene;
class String;

class SceneFactory {
public:
    SceneFactory() = default;
    ~SceneFactory() { m_scenes.RemoveAll(true); }
    SceneFactory(const SceneFactory&) = delete;
    SceneFactory& operator=(const SceneFactory&) = delete;

    /// The scene of that name with a new reference; a new scene (not loaded) when there is none; null
    /// when memory runs out.
    Scene* GetScene(const String& name);
    /// Removes scene from the list (called by the scene's destructor).
    void Forget(Scene* scene);
    uint32_t GetSceneCount() const { return m_scenes.GetCount(); }
    /// Writes the list of scenes with their reference counts to the log.
    void Dump() const;

private:
    Array<Scene*> m_scenes;
};

}  // namespace EngineCore
