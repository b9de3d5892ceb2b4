#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"

#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace EngineCore {

ObjectColliderAttributes::~ObjectColliderAttributes() { m_geomKeys.RemoveAll(true); }

bool ObjectColliderAttributes::Load(File& file, uint8_t) {
    if (!file.BeginReadChunk()) return false;
    file.EndReadChunk();
    return true;
}

bool ObjectColliderAttributes::Save(File& file) {
    file.BeginWriteChunk();
    file.EndWriteChunk();
    return true;
}

bool ObjectColliderAttributes::ComputeBoundingBox(BoundingBox& box) const {
    box = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

void ObjectColliderAttributes::AddGeomKey(uint32_t key) {
    uint32_t at;
    if (!m_geomKeys.Search(key, at)) m_geomKeys.Add(key);
}

void ObjectColliderAttributes::RemoveGeomKey(uint32_t key) {
    uint32_t at;
    if (m_geomKeys.Search(key, at)) m_geomKeys.RemoveAt(at, 1);
}

}  // namespace EngineCore
