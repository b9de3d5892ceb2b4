/*
 * Steps through a scene's objects by index, keeping the chosen table, the filter and the position
 * between calls. GetFirstObject resets all three and then takes its result from GetNextObject,
 * which skips objects until one passes the filter or the table ends in null.
 */
#include "EngineCore/HighLevel/Scene/SceneObjectIterator.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"

namespace EngineCore {

Object* SceneObjectIterator::GetFirstObject(uint32_t type) {
    m_index = 0;
    m_filter = type;
    m_table = 0xFFFFFFFFu;
    for (uint32_t bit = 0; bit < Object::kAttributeKindCount; ++bit) {
        if (type == (1u << bit)) m_table = bit;
    }
    return GetNextObject();
}

Object* SceneObjectIterator::GetNextObject() {
    if (!m_scene) return nullptr;
    while (true) {
        Object* object;
        if (m_table != 0xFFFFFFFFu) {
            const Scene::ObjectSet& table = m_scene->GetFastAccessTable(m_table);
            if (m_index >= table.GetCount()) return nullptr;
            object = table.GetAt(m_index++);
        } else {
            const Scene::ObjectTable& table = m_scene->GetObjects();
            if (m_index >= table.GetCount()) return nullptr;
            object = table.GetAt(m_index++);
        }
        const uint32_t mask = object->GetTypeMask();
        // The pass-all filter is compared first, because an object without attributes has mask 0
        // and would fail the bit test.
        if (m_filter == Object::kTypeAll || (m_filter == 0 ? mask == 0 : (mask & m_filter) != 0)) return object;
    }
}

}  // namespace EngineCore
