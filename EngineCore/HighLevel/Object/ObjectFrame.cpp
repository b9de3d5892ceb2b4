// The object's frame step, its transform and bounds update and the notifications to its blocks.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"

#include <algorithm>
#include <cmath>

namespace EngineCore {

namespace {

// Order in which the blocks are asked for their boxes, by type-bit index: shape, occluder, group,
// sensor, light, reflector, sfx. Camera and collider blocks are never asked.
constexpr uint32_t kBoxOrder[] = {4, 6, 1, 5, 2, 8, 3};

}  // namespace

void Object::RunOneFrame(float frameTime, Object* camera) {
    if ((m_flags & kFlagHasNAVController) && m_navController) m_navController->RunOneFrame(frameTime);
    if ((m_flags & kFlagHasSoundController) && m_soundController) m_soundController->RefreshChannels();
    if ((m_flags & kFlagHasAnimController) && m_animController) m_animController->Update(frameTime, camera, false);
    // The handlers may drop the object's last reference: it is pinned until its frame is done, and an
    // object out of play ends its frame there.
    PinScope pin(this);
    if ((m_flags & kFlagHasAIController) && m_aiController) m_aiController->Update();
    if (m_gone) return;
    if (ObjectAttributes* sfx = m_attributes[3]) sfx->OnObjectRunOneFrame(frameTime);
}

void Object::UpdateDistanceFade(float distance, float frameTime) {
    if (!(m_flags & kFlagDistanceClipping)) return;
    const float n = m_fadeNear, f = m_fadeFar, T = m_fadeTime;
    float& t = m_fadeTimer;
    if (T <= 1e-6f) {
        if (distance <= n)
            m_fadeFactor = 1.0f;
        else if (distance >= f)
            m_fadeFactor = 0.0f;
        return;
    }
    const float before = t;
    if (distance <= n) {
        if (t < T) t = std::min(std::max(t, 0.0f) + frameTime, T);
    } else if (distance >= f) {
        if (t > -T) t = std::max(std::min(t, 0.0f) - frameTime, -T);
    } else if (t > 0.0f && t < T) {
        t = std::min(t + frameTime, T);
    } else if (t < 0.0f && t > -T) {
        t = std::max(t - frameTime, -T);
    }
    if (t != before) m_fadeFactor = t >= 0.0f ? t / T : (t + T) / T;
}

bool Object::Update(bool force) {
    bool changed = false;
    if (force || (m_transform.flags & Transform::kDirty) ||
        (m_transform.HasParent() && !m_transform.IsUpToDate())) {
        m_transform.ComputeGlobalMatrix();
        changed = true;
    }
    if (m_typeMask & kTypeGroup) {
        const bool forceChildren = changed;
        for (uint32_t i = 0; i < GetChildCount(); ++i)
            if (GetChildAt(i)->Update(forceChildren)) changed = true;
    }
    if (changed) {
        NotifyUpdate();
        UpdateBoundingVolumes();
    } else if (m_state & kStateBoundsOutOfDate) {
        UpdateBoundingVolumes();
    }
    return changed;
}

void Object::UpdateBoundingVolumes() {
    bool haveBox = false;
    for (uint32_t index : kBoxOrder) {
        const ObjectAttributes* block = m_attributes[index];
        if (!block) continue;
        if (!haveBox) {
            haveBox = block->ComputeBoundingBox(m_boundingBox);
            continue;
        }
        BoundingBox other(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        block->ComputeBoundingBox(other);
        if (!ObjectAttributes::IsZeroBox(other)) ObjectAttributes::WidenBox(m_boundingBox, other.min, other.max);
    }
    if (!haveBox || ObjectAttributes::IsZeroBox(m_boundingBox)) {
        Vector3 centre = m_transform.translation;
        if (m_transform.HasParent()) m_transform.ComputeGlobalTranslation(centre);
        const Vector3 half(0.5f, 0.5f, 0.5f);
        m_boundingBox = BoundingBox(centre - half, centre + half);
    }
    const Vector3 diagonal = m_boundingBox.max - m_boundingBox.min;
    m_boundingSphere.centre = (m_boundingBox.min + m_boundingBox.max) * 0.5f;
    m_boundingSphere.radius =
        0.5f * std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z);
    m_state &= ~kStateBoundsOutOfDate;
}

void Object::NotifyUpdate() {
    for (ObjectAttributes* block : m_attributes)
        if (block) block->OnObjectUpdate();
    if ((m_flags & kFlagHasSoundController) && m_soundController) m_soundController->OnObjectMoved();
}

void Object::NotifyModelChanged() {
    for (ObjectAttributes* block : m_attributes)
        if (block) block->OnObjectModelChanged();
}

void Object::NotifyParentChanged() {
    m_transform.flags |= Transform::kDirty;
    m_transform.ComputeGlobalMatrix();
    UpdateBoundingVolumes();
    for (ObjectAttributes* block : m_attributes)
        if (block) block->OnObjectParentChanged();
}

void Object::NotifySceneWillChange() {
    for (ObjectAttributes* block : m_attributes)
        if (block) block->OnObjectSceneWillChange();
    // The occupied flags belong to the mesh of the scene being left: the reset that follows the change
    // would reach the next scene's mesh.
    if (m_navController) m_navController->LeaveNodes();
}

void Object::NotifySceneChanged() {
    for (ObjectAttributes* block : m_attributes)
        if (block) block->OnObjectSceneChanged();
    for (uint32_t flag : {kFlagHasAIController, kFlagHasAnimController, kFlagHasNAVController,
                          kFlagHasDYNController, kFlagHasSoundController})
        ResetController(flag);
}

void Object::Reinit() {
    for (uint32_t flag : {kFlagHasNAVController, kFlagHasDYNController, kFlagHasSoundController,
                          kFlagHasAnimController, kFlagHasAIController})
        ResetController(flag);
    for (ObjectAttributes* block : m_attributes)
        if (block) block->OnObjectReinit();
}

}  // namespace EngineCore
