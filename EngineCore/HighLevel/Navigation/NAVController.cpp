/*
 * Moves an object from node to node of its scene's navigation mesh. SetCurrentNode places it and
 * fixes the region, SetTargetNode picks a goal in that region, and RunOneFrame drives Update,
 * which fetches a path when none is held and spends the frame's distance along it. The path is
 * stored backwards, so walking removes entries from its end and trimming removes them from its
 * front. Progress is the fraction covered of the segment from the current to the next node;
 * GetPathPosition turns it into a point.
 */
#include "EngineCore/HighLevel/Navigation/NAVController.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Math.h"

namespace EngineCore {

namespace {

// Serves as "no limit": no finite path sum exceeds it in TrimPath.
constexpr float kLargestFloat = 3.402823466e+38f;

}  // namespace

// The object pointer must still be valid or null here, because clearing the flags goes through it
// to the mesh.
NAVController::~NAVController() { Reset(); }

bool NAVController::Save(File& file) const {
    // The empty chunk gives Load something to open and step over.
    file.BeginWriteChunk();
    file.EndWriteChunk();
    return true;
}

bool NAVController::Load(File& file) {
    if (!file.BeginReadChunk()) return false;
    file.EndReadChunk();
    return true;
}

SceneNavigationManager* NAVController::GetMesh() const {
    // Looked up on each call rather than stored, so a change of scene cannot leave an old mesh
    // behind.
    Scene* scene = m_object ? m_object->GetScene() : nullptr;
    return scene ? scene->GetNavigationManager() : nullptr;
}

bool NAVController::NodePosition(int32_t node, Vector3& out) const {
    const SceneNavigationManager* mesh = GetMesh();
    // On failure out is left untouched; GetPathPosition relies on this to keep its substitute
    // points.
    if (!mesh || node < 0 || static_cast<uint32_t>(node) >= mesh->GetNodeCount()) return false;
    out = mesh->GetNode(static_cast<uint32_t>(node)).position;
    return true;
}

float NAVController::Distance(int32_t a, int32_t b) const {
    Vector3 pa, pb;
    if (!NodePosition(a, pa) || !NodePosition(b, pb)) return 0.0f;
    return (pb - pa).Length();
}

void NAVController::SetOccupied(int32_t node, bool on) {
    // Index -1 means no node and is skipped, so callers can pass their members unchecked.
    if (SceneNavigationManager* mesh = GetMesh(); mesh && node >= 0)
        mesh->SetNodeFlag(static_cast<uint32_t>(node), SceneNavigationManager::kNodeOccupied, on);
}

void NAVController::MoveObject(const Vector3& globalTranslation) {
    // Needs an object: callers get here only after GetMesh returned a mesh, which implies one.
    m_object->GetTransform().SetTranslation(globalTranslation, kGlobalSpace);
}

void NAVController::LeaveNodes() {
    SetOccupied(m_previousNode, false);
    SetOccupied(m_currentNode, false);
    SetOccupied(m_nextNode, false);
    m_previousNode = m_currentNode = m_nextNode = -1;
}

void NAVController::Reset() {
    LeaveNodes();
    m_targetNode = -1;
    m_speed = 0.0f;
    m_acceleration = 1.0f;
    m_speedLimit = 10.0f;
    m_pathMaxLength = kLargestFloat;
    m_velocity = Vector3();
    m_path.RemoveAll(true);
}

void NAVController::CopySettings(const NAVController& source) {
    m_acceleration = source.m_acceleration;
    m_speedLimit = source.m_speedLimit;
    m_heightOffset = source.m_heightOffset;
    m_pathMaxLength = source.m_pathMaxLength;
    m_region = source.m_region;
}

void NAVController::SetCurrentNode(int32_t node) {
    if (node == m_currentNode) return;
    SceneNavigationManager* mesh = GetMesh();
    // Checked before anything changes, so a refused index leaves position, target and path intact.
    if (!mesh || node < -1 || (node >= 0 && static_cast<uint32_t>(node) >= mesh->GetNodeCount())) return;
    LeaveNodes();
    // Has to follow LeaveNodes: if node was the next node until now, clearing afterwards would
    // wipe its new flag.
    SetOccupied(node, true);
    m_currentNode = node;
    m_targetNode = -1;
    m_region = -1;
    m_speed = m_progress = m_targetDistance = 0.0f;
    m_velocity = Vector3();
    m_path.RemoveAll(true);
    if (node >= 0) {
        const SceneNavigationManager::Node& n = mesh->GetNode(static_cast<uint32_t>(node));
        MoveObject(n.position);
        // The offset goes on top of the node's height: a node at y 2 with offset 0.5 puts the
        // object at 2.5.
        m_object->GetTransform().Translate(Vector3(0.0f, m_heightOffset, 0.0f), kGlobalSpace);
        m_region = n.region;
    }
}

bool NAVController::SetTargetNode(int32_t node) {
    if (node == m_targetNode) return true;
    SceneNavigationManager* mesh = GetMesh();
    if (!mesh) return false;
    // The old target is dropped before the new one is judged. A node of another region therefore
    // ends the walk and returns false, while -1 clears the target and returns true.
    m_targetNode = -1;
    if (node >= 0 && static_cast<uint32_t>(node) < mesh->GetNodeCount() &&
        mesh->GetNode(static_cast<uint32_t>(node)).region == m_region)
        m_targetNode = node;
    m_speed = m_progress = m_targetDistance = 0.0f;
    m_velocity = Vector3();
    m_path.RemoveAll(true);
    return m_targetNode == node;
}

void NAVController::SetHeightOffset(float offset) {
    if (offset == m_heightOffset) return;
    // Only the difference is applied, so a change from 0.5 to 2 lifts the object by 1.5 wherever
    // it is on the curve. Without a scene the offset is just stored.
    const float change = offset - m_heightOffset;
    m_heightOffset = offset;
    if (m_object && m_object->GetScene())
        m_object->GetTransform().Translate(Vector3(0.0f, change, 0.0f), kGlobalSpace);
}

void NAVController::SetPathMaxLength(float length) {
    m_pathMaxLength = length;
    TrimPath();
}

void NAVController::TrimPath() {
    const uint32_t count = m_path.GetCount();
    if (count >= 2) {
        // From the start side (the last entry) towards the far end; a sum equal to the length is kept.
        float sum = 0.0f;
        uint32_t keepFrom = count - 1;
        // Example: segments of 3, 4 and 5 from the start and a maximum of 8. The sums 3 and 7 fit,
        // 12 does not, so keepFrom stops at 1 and entry 0, the old target, is removed.
        while (keepFrom > 0) {
            const float segment = Distance(static_cast<int32_t>(m_path[keepFrom]), static_cast<int32_t>(m_path[keepFrom - 1]));
            if (sum + segment > m_pathMaxLength) break;
            sum += segment;
            --keepFrom;
        }
        m_path.RemoveAt(0, keepFrom);
    }
    if (!m_path.IsEmpty()) m_targetNode = static_cast<int32_t>(m_path[0]);
}

bool NAVController::RunOneFrame(float frameTime) {
    if (frameTime > 0.000001f) Update(frameTime);
    return true;
}

void NAVController::Update(float dt) {
    // This is how a walk ends: the frame after the target became the current node clears the
    // target and the speed.
    if (m_targetNode == m_currentNode) {
        m_targetNode = -1;
        m_speed = 0.0f;
        m_targetDistance = 0.0f;
        return;
    }
    SceneNavigationManager* mesh = GetMesh();
    if (!mesh || m_currentNode == -1 || m_targetNode == -1) return;
    if (m_path.IsEmpty()) {
        if (m_currentNode < 0 || static_cast<uint32_t>(m_currentNode) >= mesh->GetNodeCount()) return;
        if (!mesh->FindPath(static_cast<uint32_t>(m_currentNode), static_cast<uint32_t>(m_targetNode), m_path)) return;
        // Trimmed while the current node is still in the list, so the first segment counts towards
        // the length.
        TrimPath();
        m_progress = 0.0f;
        m_path.RemoveLast();  // the current node itself
        // If trimming left just the current node, it is now also the target, and the next frame's
        // first test ends the walk.
        if (m_path.IsEmpty()) return;
    }
    const int32_t next = static_cast<int32_t>(m_path.GetLast());
    if (next != m_nextNode) {
        m_nextNode = next;
        SetOccupied(next, true);
    }
    // A frame adds half of dt times the acceleration: from rest, 0.1 s at 2 gives 0.1. With a
    // limit of 0 the speed does not rise above 0 and the object stands still.
    const float grown = m_speed + dt * m_acceleration * 0.5f;
    m_speed = grown < m_speedLimit ? grown : m_speedLimit;
    if (m_speed > 0.0f) {
        float d = m_speed * dt;
        float left = (1.0f - m_progress) * Distance(m_currentNode, m_nextNode);
        // Distance left over at a node carries into the next segment. With d 5, 3 left and a
        // following segment of 4, the node is passed, d becomes 2 and progress ends at 0.5.
        while (d > left) {
            m_path.RemoveLast();
            m_previousNode = m_currentNode;
            m_currentNode = m_nextNode;
            m_progress = 0.0f;
            SetOccupied(m_previousNode, false);
            SetOccupied(m_currentNode, true);
            if (!m_path.IsEmpty()) {
                m_nextNode = static_cast<int32_t>(m_path.GetLast());
                SetOccupied(m_nextNode, true);
            }
            // With the path empty m_nextNode was not renewed, so equality marks the last node.
            if (m_currentNode == m_nextNode) {
                d = 0.0f;  // the path is used up
                break;
            }
            d -= left;
            left = Distance(m_currentNode, m_nextNode);
        }
        const float length = Distance(m_currentNode, m_nextNode);
        // Two nodes at the same place give a length of 0, which must not be divided by.
        m_progress += length < 0.000001f ? 0.0f : d / length;
        if (m_progress > 1.0f) m_progress = 1.0f;
        if (d > 0.0f) {
            const Vector3 position = GetPathPosition(m_nextNode) + Vector3(0.0f, m_heightOffset, 0.0f);
            const Vector3 move = position - m_object->GetTransform().GetTranslation(kGlobalSpace);
            // The small term keeps the divisor above zero; a move too short to raise the sum gives
            // zero velocity.
            const float squared = move.SquaredLength() + 1e-10f;
            m_velocity = squared > 1e-10f ? move * (m_speed / Math::Sqrt(squared)) : Vector3();
            MoveObject(position);
        }
    }
    Vector3 target;
    // Measured in a straight line from the object itself, height offset included, not along the
    // path.
    if (NodePosition(m_targetNode, target))
        m_targetDistance = (target - m_object->GetTransform().GetTranslation(kGlobalSpace)).Length();
}

Vector3 NAVController::GetPathPosition(int32_t next) {
    Vector3 p1, p2;
    NodePosition(m_currentNode, p1);
    if (next == m_currentNode || !NodePosition(next, p2)) return p1;
    m_progress = Math::Clamp(m_progress, 0.0f, 1.0f);
    const float t = m_progress;
    // Missing neighbours are replaced by the segment's own ends: the first segment has no previous
    // node, the last no node after next.
    Vector3 p0 = p1, p3 = p2;
    if (m_previousNode != -1) NodePosition(m_previousNode, p0);
    // The last entry is next itself, so the one before it is the node that follows.
    if (m_path.GetCount() >= 2) NodePosition(static_cast<int32_t>(m_path[m_path.GetCount() - 2]), p3);
    // The curve passes through p1 at t 0 and p2 at t 1, so segments join without a jump. Height is
    // linear: from 1 to 3 at t 0.25 it is 1.5.
    return Vector3(Math::EvaluateCatmullRom(p0.x, p1.x, p2.x, p3.x, t), p1.y + (p2.y - p1.y) * t,
                   Math::EvaluateCatmullRom(p0.z, p1.z, p2.z, p3.z, t));
}

}  // namespace EngineCore
