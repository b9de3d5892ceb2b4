// The object's frame step, its transform and bounds update and the notifications to its blocks.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Navigation/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/LowLevel/Core/ArrayRoom.h"
#include "EngineCore/LowLevel/Core/LongWork.h"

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
    const bool wasOut = m_fadeFactor < 1e-6f;
    UpdateDistanceFactor(distance, frameTime);
    // Whether it is faded out is what its descendants derive (IsFadedOutAlongItsParents).
    if ((m_fadeFactor < 1e-6f) != wasOut) LineageChanged();
}

void Object::UpdateDistanceFactor(float distance, float frameTime) {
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

namespace {

// An object of the walk down a group tree that Object::Update makes: the next of its children to visit,
// whether its children are forced (its matrices were recomputed), whether it or a descendant changed, and
// what it carries to its children.
struct UpdateLevel {
    Object* object;
    uint32_t next;
    bool force;
    bool changed;
    Transform::Descent descent;
};

// Marks a child that a walk ended before left out of date: a later refresh reaches it.
void LeaveForLater(Object* object) { object->GetTransform().MarkDirty(); }

}  // namespace

// The group tree is walked down without recursion (a chain of groups may be as deep as a script made it),
// each object's matrices recomputed from its parent's, which the walk has just brought up to date, and its
// notifications and bounds after its children's (a group's box is the union of theirs). The walk is a step of
// the work that runs it (LongWork): when that work must end, the objects not reached are left marked out of
// date, the others whole.
bool Object::Update(bool force, Array<Object*>* remade) {
    bool changed = false;
    if (force || (m_transform.flags & Transform::kDirty) || (m_transform.HasParent() && !m_transform.IsUpToDate())) {
        m_transform.ComputeGlobalMatrix();
        changed = true;
    }
    UpdateLevel top{this, 0, changed, changed, {}};
    m_transform.Descend(nullptr, top.descent);
    if (!(m_typeMask & kTypeGroup) || GetChildCount() == 0) {
        FinishUpdate(changed, top.descent, remade);
        return changed;
    }
    Array<UpdateLevel> levels;
    if (levels.Add(top) == Array<UpdateLevel>::kInvalidIndex) {
        // Without room for the walk the children wait for a later refresh.
        for (uint32_t i = 0; i < GetChildCount(); ++i) LeaveForLater(GetChildAt(i));
        FinishUpdate(changed, top.descent, remade);
        return changed;
    }
    bool ended = false;
    while (levels.GetCount() > 0) {
        UpdateLevel& level = levels[levels.GetCount() - 1];
        Object* object = level.object;
        const uint32_t children = (object->m_typeMask & kTypeGroup) ? object->GetChildCount() : 0;
        if (level.next < children) {
            Object* child = object->GetChildAt(level.next++);
            if (ended || !LongWork::Step()) {
                ended = true;
                LeaveForLater(child);
                continue;
            }
            Transform& t = child->m_transform;
            // A child whose transform hangs under its group's, which the walk brought up to date, has a
            // current parent: it is current itself unless it is dirty or was made from an earlier pose of the
            // parent (one that a path outside this walk recomputed: a detach, a conversion).
            const bool below = t.HasParent() && t.parent == &object->m_transform;
            UpdateLevel next{child, 0, false, false, {}};
            t.Descend(below ? &level.descent : nullptr, next.descent);
            const bool current = below ? t.stamp > object->m_transform.stamp : !t.HasParent() || t.IsUpToDate();
            if (level.force || (t.flags & Transform::kDirty) || !current) {
                if (below) t.ComputeGlobalMatrixBelow(next.descent);
                else t.ComputeGlobalMatrix();
                next.force = next.changed = true;
            }
            (void)ReserveAhead(levels);
            if (levels.Add(next) == Array<UpdateLevel>::kInvalidIndex) {
                for (uint32_t i = 0; i < child->GetChildCount(); ++i) LeaveForLater(child->GetChildAt(i));
                child->FinishUpdate(next.changed, next.descent, remade);
                if (next.changed) levels[levels.GetCount() - 1].changed = true;
            }
            continue;
        }
        const UpdateLevel done = level;
        levels.RemoveLast();
        done.object->FinishUpdate(done.changed, done.descent, remade);
        if (levels.GetCount() == 0) changed = done.changed;
        else if (done.changed) levels[levels.GetCount() - 1].changed = true;
    }
    return changed;
}

// The bounds follow the pose they were made from: they are made again when the walk recomputed the object,
// when something marked them (a block's box, a child's bounds), or when a path outside the walk recomputed the
// object's matrices since (its stamp moved on).
void Object::FinishUpdate(bool changed, const Transform::Descent& descent, Array<Object*>* remade) {
    if (changed) NotifyUpdate();
    if (!changed && !(m_state & kStateBoundsOutOfDate) && m_boundsStamp == m_transform.stamp) return;
    UpdateBoundingVolumes(&descent.translation);
    if (remade) (void)remade->Add(this);
}

void Object::UpdateBoundingVolumes() { UpdateBoundingVolumes(nullptr); }

void Object::UpdateBoundingVolumes(const Vector3* globalTranslation) {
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
        if (globalTranslation) centre = *globalTranslation;
        else if (m_transform.HasParent()) m_transform.ComputeGlobalTranslation(centre);
        const Vector3 half(0.5f, 0.5f, 0.5f);
        m_boundingBox = BoundingBox(centre - half, centre + half);
    }
    const Vector3 diagonal = m_boundingBox.max - m_boundingBox.min;
    m_boundingSphere.centre = (m_boundingBox.min + m_boundingBox.max) * 0.5f;
    m_boundingSphere.radius =
        0.5f * std::sqrt(diagonal.x * diagonal.x + diagonal.y * diagonal.y + diagonal.z * diagonal.z);
    m_state &= ~kStateBoundsOutOfDate;
    m_boundsStamp = m_transform.stamp;
    // A group's box holds its children's: the parent's is made again at its turn of the next refresh (in a walk,
    // after this one's).
    if (m_parent && (m_flags & kFlagAttachedToParent)) m_parent->m_state |= kStateBoundsOutOfDate;
    // The sector that holds the bounds follows them, whichever path made them.
    if (m_scene)
        if (const SceneSectorManager* sectors = m_scene->GetSectorManager()) sectors->UpdateObjectSector(this);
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
    m_transform.MarkDirty();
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
