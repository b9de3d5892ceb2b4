/*
 * Ties the static collision geoms of an object to the scene it is in. The dynamics manager of the
 * scene owns the geoms, and this block keeps only their keys. Leaving a scene removes the geoms,
 * entering one builds them, and an update of the owner passes each key back to the manager.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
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

namespace {

// Null when there is no owner, no scene or no manager, and the callers then do nothing.
SceneDynamicsManager* ManagerOf(const Object* owner) {
    Scene* scene = owner ? owner->GetScene() : nullptr;
    return scene ? scene->GetDynamicsManager() : nullptr;
}

}  // namespace

void ObjectColliderAttributes::OnObjectSceneWillChange() {
    if (m_geomKeys.GetCount() == 0) return;
    // The manager is found through the owner's current scene, so this must run while the owner
    // still points to the scene it leaves.
    if (SceneDynamicsManager* manager = ManagerOf(GetObject())) manager->RemoveColliderGeoms(GetObject());
}

void ObjectColliderAttributes::OnObjectSceneChanged() {
    if (SceneDynamicsManager* manager = ManagerOf(GetObject())) manager->BuildColliderGeoms(GetObject());
}

void ObjectColliderAttributes::OnObjectUpdate() {
    SceneDynamicsManager* manager = ManagerOf(GetObject());
    if (!manager) return;
    for (uint32_t i = 0; i < m_geomKeys.GetCount(); ++i) manager->UpdateColliderGeom(m_geomKeys[i]);
}

bool ObjectColliderAttributes::ComputeBoundingBox(BoundingBox& box) const {
    box = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
    return true;
}

void ObjectColliderAttributes::AddGeomKey(uint32_t key) {
    uint32_t at;
    // Keeping keys unique lets RemoveGeomKey take out a single entry and be done.
    if (!m_geomKeys.Search(key, at)) m_geomKeys.Add(key);
}

void ObjectColliderAttributes::RemoveGeomKey(uint32_t key) {
    uint32_t at;
    if (m_geomKeys.Search(key, at)) m_geomKeys.RemoveAt(at, 1);
}

}  // namespace EngineCore
