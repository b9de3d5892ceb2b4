#pragma once
// One ribbon on an sfx object: a ring of point pairs recorded from two anchors fixed to the object, every
// interval of its trail resource (GFXPolygonTrail). Each pair stays where it was recorded, ages and is
// dropped once older than the trail's lifetime; the newest pair follows the object. The sfx block creates,
// steps, saves and destroys it; the device draws the live pairs as strips. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

namespace EngineCore {

class File;
class GFXPolygonTrail;
class Transform;

class GFXPolygonTrailInstance : public GFXRenderable {
public:
    static constexpr uint32_t kStatePaused = 0x2;
    static constexpr uint32_t kStateResetPending = 0x4;

    /// One recorded pair, in world space.
    struct Point {
        uint8_t Break;  ///< 1: the strip ends here
        float Age;      ///< seconds since the pair was recorded
        Vector3 PositionA;
        Vector3 PositionB;
    };

    /// No trail, an empty ring, anchors (0, 0, 0) and (0, 0, -1).
    GFXPolygonTrailInstance() = default;
    /// Releases the trail and frees the ring.
    ~GFXPolygonTrailInstance() override;
    GFXPolygonTrailInstance(const GFXPolygonTrailInstance&) = delete;
    GFXPolygonTrailInstance& operator=(const GFXPolygonTrailInstance&) = delete;

    /// Replaces the trail (counted reference); one without the auto-start flag leaves the instance stopped.
    void SetTrail(GFXPolygonTrail* trail);
    GFXPolygonTrail* GetTrail() const { return m_trail; }
    /// Clears the paused bit.
    void Start();
    /// Sets the paused bit and marks the newest point as a break.
    void Pause();
    /// Paused, reset pending, and empty.
    void Stop();
    /// Empties the ring and clears the reset bit.
    void Reset();
    /// The frame step: records a pair every interval, ages and drops pairs, moves the newest pair.
    void Update(float frameTime);

    /// The instance record of object files: a chunk with version 1, the trail's name, both anchors.
    [[nodiscard]] bool Save(File& file) const;
    /// Reads the record; true only when the named trail was found.
    bool Load(File& file);
    /// (20, the trail's name) unless listed, then the trail's own references.
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified) const;

    uint32_t GetState() const { return m_state; }
    const Point* GetPoints() const { return m_points; }
    uint16_t GetCapacity() const { return m_capacity; }
    uint16_t GetCount() const { return m_count; }
    uint16_t GetHead() const { return m_head; }

    Vector3 AnchorA = Vector3(0.0f, 0.0f, 0.0f);
    Vector3 AnchorB = Vector3(0.0f, 0.0f, -1.0f);
    /// The owning object's transform (null for a trail that stands alone).
    const Transform* ObjectTransform = nullptr;

private:
    void FreeRing();
    // The anchors carried to world space.
    void PlaceAnchors(Point& point) const;
    void RecordPair(float frameTime);

    uint32_t m_state = 0;
    GFXPolygonTrail* m_trail = nullptr;
    Point* m_points = nullptr;
    uint16_t m_capacity = 0;
    uint16_t m_count = 0;
    uint16_t m_head = 0;
    float m_sinceLast = 0.0f;
};

}  // namespace EngineCore
