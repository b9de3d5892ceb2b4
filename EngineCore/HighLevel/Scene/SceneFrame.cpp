// The scene's frame: activation, the objects' frames, the camera, and the refresh, reinitialisation and
// fade snap used outside the frame.

#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LongWork.h"

namespace EngineCore {

namespace {

// Kinds whose distance fade is snapped when the camera changes: group, light, sfx, shape, reflector.
constexpr uint32_t kFadedKinds = 0x11E;
// The steps an object's frame counts in the work of the scene's frame (LongWork), beside its scripts' own.
constexpr int32_t kStepsPerObjectFrame = LongWork::kStepsBetweenLooks / 64;

float DistanceTo(const Object* object, const Vector3& position) {
    return (object->GetBoundingSphere().centre - position).Length();
}

}  // namespace

void Scene::GetCameraPosition(Vector3& out) const {
    const Transform& transform = m_activeCamera->GetTransform();
    if (transform.HasParent())
        transform.ComputeGlobalTranslation(out);
    else
        out = transform.GetTranslation(kGlobalSpace);
}

void Scene::Update(float frameTime) {
    if (IsPaused()) {
        // Only the music runs while paused.
        if (m_musicManager) m_musicManager->Update(frameTime);
        return;
    }
    if (m_dynamicsManager) m_dynamicsManager->Step(frameTime);
    m_activeSensors.RemoveAll(false);
    // The objects' handlers may take objects out of the scene, let them go or add new ones: the frame visits
    // the objects the scene held when it began, each while it is still in the scene, and an object taken
    // out by its own handler ends its frame there (its memory lasts until the walk is done). The walk meets
    // the stop and the limits between two objects: the ones after miss this frame.
    ObjectWalk walk(*this);
    AIScriptWatchdog::Work work;

    if (!m_activeCamera) {
        for (uint32_t i = 0; i < walk.GetCount() && LongWork::Step(kStepsPerObjectFrame); ++i) {
            Object* object = walk.GetAt(i);
            if (!object || (object->GetState() & Object::kStateDestructionQueued)) continue;
            object->SetState(Object::kStateActive, true);
            object->RunOneFrame(frameTime, nullptr);
            if (object->GetScene() == this && object->IsKindOf(Object::kTypeSensor)) m_activeSensors.Add(object);
        }
        ProcessSensorCollisions();
        UpdateOcean(frameTime);
        if (m_musicManager) m_musicManager->Update(frameTime);
        return;
    }

    Object* camera = m_activeCamera;
    Object::PinScope cameraPin(camera);
    Vector3 position;
    GetCameraPosition(position);
    const ObjectCameraAttributes* lens =
        static_cast<const ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera));
    for (uint32_t i = 0; i < walk.GetCount() && LongWork::Step(kStepsPerObjectFrame); ++i) {
        Object* object = walk.GetAt(i);
        if (!object || (object->GetState() & Object::kStateDestructionQueued)) continue;
        if (object == camera) {
            if (object->IsKindOf(Object::kTypeSensor) && object->IsActive()) m_activeSensors.Add(object);
            continue;
        }
        const bool wasActive = object->IsActive();
        const uint32_t flags = object->GetFlags();
        bool active = true;
        if (flags & (Object::kFlagDistanceActivation | Object::kFlagFrustumActivation | Object::kFlagDistanceClipping)) {
            const float distance = DistanceTo(object, position);
            const bool visible = (flags & Object::kFlagFrustumActivation) && lens ? object->IsInFrustum(lens->frustum) : true;
            active = (flags & Object::kFlagDistanceActivation) ? visible && distance < object->GetActivationDistance()
                                                                : visible;
            if (flags & Object::kFlagDistanceClipping) object->UpdateDistanceFade(distance, frameTime);
        }
        object->SetState(Object::kStateActive, active);
        if (active && !wasActive) object->NotifyActivated();
        if (!active && wasActive) object->NotifyDeactivated();
        // The notification's handlers may have taken the object out of the scene.
        if (active && object->GetScene() == this) object->RunOneFrame(frameTime, camera);
        if (active && object->GetScene() == this && object->IsKindOf(Object::kTypeSensor)) m_activeSensors.Add(object);
    }

    if (!camera->IsGone()) camera->RunOneFrame(frameTime, nullptr);
    // The camera may have been released by its own frame's scripts; it is still held by the scene.
    if (m_activeCamera) {
        Object* root = m_activeCamera;
        while ((root->GetFlags() & Object::kFlagAttachedToParent) && root->GetParent()) root = root->GetParent();
        RefreshRootOf(root);
        if (m_sectorManager) m_sectorManager->UpdateObjectSector(m_activeCamera);
    }
    ProcessSensorCollisions();
    UpdateOcean(frameTime);
    if (m_musicManager) m_musicManager->Update(frameTime);
}

void Scene::RefreshRootOf(Object* root) {
    AIScriptWatchdog::Work work;
    root->Update(true);
}

// Each object that is not attached to a parent brings itself and its group's descendants up to date in one
// walk down (Object::Update). The pass meets the stop and the limits: the objects it did not reach are left
// out of date for the next one. Each object whose bounds were made again, however deep in its tree, is listed (its
// sector followed them as they were made).
void Scene::RefreshAllObjects() {
    Settle();
    m_refreshedObjects.RemoveAll(false);
    {
        AIScriptWatchdog::Work work;
        for (uint32_t i = 0; i < m_objects.GetCount() && !LongWork::Ended(); ++i) {
            Object* object = m_objects.GetAt(i);
            // An object that left meanwhile holds null until the next settle.
            if (!object || (object->GetFlags() & Object::kFlagAttachedToParent)) continue;
            object->Update(false, &m_refreshedObjects);
        }
    }
}

void Scene::Reinitialize() {
    Log::MessageF(3, "Reinitializing scene '%s'", m_name.GetBuffer());
    Settle();
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i) {
        Object* object = m_objects.GetAt(i);
        if (!object) continue;
        object->Reinit();
        if (m_sectorManager && m_objects.GetAt(i) == object) m_sectorManager->UpdateObjectSector(object);
    }
    if (m_dynamicsManager) m_dynamicsManager->RebuildTerrainGeoms();
    if (m_musicManager) m_musicManager->Reinit();
    Log::MessageF(0, "Scene '%s' reinitialized", m_name.GetBuffer());
}

void Scene::SnapDistanceFades() {
    if (!m_activeCamera) return;
    Vector3 position;
    GetCameraPosition(position);
    Settle();
    for (uint32_t i = 0; i < m_objects.GetCount(); ++i) {
        Object* object = m_objects.GetAt(i);
        if (!object || !object->IsKindOf(kFadedKinds) || !(object->GetFlags() & Object::kFlagDistanceClipping)) continue;
        object->UpdateDistanceFade(DistanceTo(object, position), 1000.0f);
    }
}

}  // namespace EngineCore
