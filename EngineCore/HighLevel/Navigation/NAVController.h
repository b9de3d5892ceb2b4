#pragma once
// Walks one object over the navigation mesh of its scene (SceneNavigationManager): the object stands on a
// current node and is given a target node of the same region; each frame it follows the A* path to it,
// accelerating up to a speed limit, along a Catmull-Rom curve through the path's nodes in the ground plane
// with the height following the straight segments, raised by a height offset, the path cut to a maximum
// length. The nodes it stands on and walks to carry the occupied flag 0x100.
//
// The object owns the controller (object flag 0x100) and runs it first in its frame step. The controller
// keeps nothing in files: its block in the object chunk is an empty chunk. Main thread only.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

namespace EngineCore {

class File;
class Object;
class SceneNavigationManager;

class NAVController {
public:
    NAVController() = default;
    /// Releases the nodes it occupies.
    ~NAVController();
    NAVController(const NAVController&) = delete;
    NAVController& operator=(const NAVController&) = delete;

    void SetObject(Object* object) { m_object = object; }
    Object* GetObject() const { return m_object; }

    /// Writes the block: an empty chunk. True.
    bool Save(File& file) const;
    /// Skips the block's chunk. False when no chunk opens.
    bool Load(File& file);

    /// On a change of scene and a scene reinitialisation: leaves the nodes, forgets the target and the path,
    /// speed 0 and the motion settings back to their defaults (height offset, region, progress and distance
    /// stay).
    void Reset();
    /// Clears the occupied flag of the nodes it holds in its scene's mesh and forgets them (before the
    /// object leaves that scene).
    void LeaveNodes();
    /// Copies the settings another controller was given: acceleration, speed limit, height offset, path
    /// maximum length and region.
    void CopySettings(const NAVController& source);

    /// Puts the object on node (-1: off the mesh); nothing for the current node, without a scene, or for
    /// an index outside the mesh.
    void SetCurrentNode(int32_t node);
    /// Makes node the target when it lies in the controller's region; true when it then is the target.
    bool SetTargetNode(int32_t node);
    /// Stores the offset and moves the object by the change.
    void SetHeightOffset(float offset);
    /// Stores the length and cuts the current path to it.
    void SetPathMaxLength(float length);
    void SetAcceleration(float acceleration) { m_acceleration = acceleration; }
    /// Negative limits (and NaN) become 0.
    void SetSpeedLimit(float limit) { m_speedLimit = limit > 0.0f ? limit : 0.0f; }

    /// The frame step: walks when frameTime is above 1e-6 s. True.
    bool RunOneFrame(float frameTime);

    int32_t GetCurrentNode() const { return m_currentNode; }
    int32_t GetTargetNode() const { return m_targetNode; }
    int32_t GetNextNode() const { return m_nextNode; }
    int32_t GetPreviousNode() const { return m_previousNode; }
    int32_t GetRegion() const { return m_region; }
    float GetSpeed() const { return m_speed; }
    float GetProgress() const { return m_progress; }
    float GetAcceleration() const { return m_acceleration; }
    float GetSpeedLimit() const { return m_speedLimit; }
    float GetHeightOffset() const { return m_heightOffset; }
    float GetPathMaxLength() const { return m_pathMaxLength; }
    float GetTargetDistance() const { return m_targetDistance; }
    const Vector3& GetVelocity() const { return m_velocity; }
    /// The remaining path, far end first: entry 0 is the target, the last entry the next node.
    const Array<uint32_t, 0>& GetPath() const { return m_path; }

private:
    void Update(float dt);
    /// Keeps the start of the path within the maximum length; the target becomes the path's far end.
    void TrimPath();
    /// The point at the current progress of the curve from the current node to next.
    Vector3 GetPathPosition(int32_t next);
    SceneNavigationManager* GetMesh() const;
    /// The node's position; false for an index outside the mesh.
    bool NodePosition(int32_t node, Vector3& out) const;
    /// |position(b) - position(a)|, 0 when either is outside the mesh.
    float Distance(int32_t a, int32_t b) const;
    void SetOccupied(int32_t node, bool on);
    void MoveObject(const Vector3& globalTranslation);

    Object* m_object = nullptr;
    Array<uint32_t, 0> m_path;
    float m_speed = 0.0f;
    float m_progress = 0.0f;
    int32_t m_previousNode = -1;
    int32_t m_currentNode = -1;
    int32_t m_nextNode = -1;
    int32_t m_targetNode = -1;
    float m_acceleration = 1.0f;
    float m_speedLimit = 10.0f;
    Vector3 m_velocity;
    float m_targetDistance = 0.0f;
    float m_heightOffset = 0.0f;
    float m_pathMaxLength = 3.402823466e+38f;
    int32_t m_region = -1;
};

}  // namespace EngineCore
