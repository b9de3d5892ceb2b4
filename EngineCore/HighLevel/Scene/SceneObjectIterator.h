#pragma once
// A walk over a scene's objects filtered by type: over one per-kind table (ascending address) when the
// type is a single attribute bit, else over all objects (ascending id). Filter 0x7FFFFFFF passes every
// object, 0 only objects without attributes, any other value objects sharing a type bit with it. The
// scene's tables must not change during the walk.

#include <cstdint>

namespace EngineCore {

class Object;
class Scene;

class SceneObjectIterator {
public:
    explicit SceneObjectIterator(const Scene* scene) : m_scene(scene) {}

    Object* GetFirstObject(uint32_t type);
    Object* GetNextObject();

private:
    const Scene* m_scene;
    uint32_t m_index = 0;
    uint32_t m_filter = 0x7FFFFFFF;
    uint32_t m_table = 0xFFFFFFFFu;  ///< fast-access table walked, or none (all objects)
};

}  // namespace EngineCore
