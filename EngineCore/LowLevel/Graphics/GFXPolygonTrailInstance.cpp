/*
 * Records the two anchors of a moving object into a ring of point pairs and retires the pairs by
 * age. Update drives it: it fits the ring to the trail's MaxPoints, then carries out a pending
 * reset, then records, ages and moves pairs. The live pairs start at m_head, oldest first, and run
 * over m_count slots modulo m_capacity. Start, Pause and Stop mainly set state bits that the next
 * Update acts on.
 */
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

GFXPolygonTrailInstance::~GFXPolygonTrailInstance() {
    if (m_trail) m_trail->Release();
    m_trail = nullptr;
    FreeRing();
}

void GFXPolygonTrailInstance::FreeRing() {
    Memory::FreeArray(m_points, false);
    m_capacity = m_count = m_head = 0;
}

void GFXPolygonTrailInstance::SetTrail(GFXPolygonTrail* trail) {
    ReplaceReference(m_trail, trail);
    // An auto-start trail does not clear bits set earlier, so an instance that was stopped still
    // needs Start.
    if (!m_trail || !(m_trail->Flags & GFXPolygonTrail::kFlagAutoStart)) {
        m_count = 0;
        m_state |= kStatePaused | kStateResetPending;
    }
}

void GFXPolygonTrailInstance::Start() { m_state &= ~kStatePaused; }

void GFXPolygonTrailInstance::Pause() {
    m_state |= kStatePaused;
    // The break also stops Update from moving this pair, even after Start, so it stays where the
    // pause happened. With head 3, count 2 and capacity 4 the newest slot is (3 + 2 - 1) % 4 = 0.
    if (m_count && m_points) m_points[(m_head + m_count - 1) % m_capacity].Break = 1;
}

void GFXPolygonTrailInstance::Stop() {
    // The count drops at once, while head and timer wait for Reset in the next Update. That Update
    // does nothing else, so even after an immediate Start recording begins one step later.
    m_state |= kStatePaused | kStateResetPending;
    m_count = 0;
}

void GFXPolygonTrailInstance::Reset() {
    m_sinceLast = 0.0f;
    m_count = m_head = 0;
    m_state &= ~kStateResetPending;
}

void GFXPolygonTrailInstance::PlaceAnchors(Point& point) const {
    point.PositionA = AnchorA;
    point.PositionB = AnchorB;
    if (ObjectTransform) {
        ObjectTransform->LocalToGlobal(point.PositionA, true, true, true, true);
        ObjectTransform->LocalToGlobal(point.PositionB, true, true, true, true);
    }
}

void GFXPolygonTrailInstance::RecordPair(float frameTime) {
    m_sinceLast += frameTime;
    // With an interval of 0.1 and frames of 0.04 the sum is 0.04, 0.08, 0.12: the third frame
    // records. The surplus 0.02 is dropped, and one call records one pair at most, however long
    // the frame.
    if (!(m_sinceLast > m_trail->Interval)) return;
    m_sinceLast = 0.0f;
    // In a full ring this is the oldest slot: capacity 4, head 1, count 4 gives slot 1; head then
    // moves to 2, which makes slot 1 the newest.
    const uint16_t index = static_cast<uint16_t>((m_head + m_count) % m_capacity);
    if (++m_count > m_capacity) {
        // The ring is full: the oldest pair is overwritten.
        m_head = static_cast<uint16_t>((m_head + 1) % m_capacity);
        m_count = m_capacity;
    }
    Point& point = m_points[index];
    point.Break = 0;
    point.Age = 0.0f;
    PlaceAnchors(point);
}

void GFXPolygonTrailInstance::Update(float frameTime) {
    if (!m_trail) {
        FreeRing();
        return;
    }
    // A changed MaxPoints discards the recorded pairs. If the allocation fails the capacity stays
    // 0, so the next Update tries again.
    if (m_capacity != m_trail->MaxPoints) {
        FreeRing();
        if (m_trail->MaxPoints && Memory::TryAllocArray(m_points, m_trail->MaxPoints, false, __FILE__, __LINE__, MemoryTag::None) &&
            m_points) {
            m_capacity = m_trail->MaxPoints;
            Reset();
        }
        return;
    }
    if (m_state & kStateResetPending) {
        Reset();
        return;
    }
    // A trail of no points (or whose ring could not be had) records nothing and draws nothing.
    if (m_capacity == 0) return;
    if (!(m_state & kStatePaused)) RecordPair(frameTime);
    // Every live pair ages; the oldest ones past the lifetime leave from the head.
    const uint16_t live = m_count;
    // The number of steps is fixed beforehand because m_count shrinks inside the loop. Ageing runs
    // while paused too, so a paused ribbon still dies away.
    for (uint16_t k = 0, index = m_head; k < live; ++k, index = static_cast<uint16_t>((index + 1) % m_capacity)) {
        Point& point = m_points[index];
        point.Age += frameTime;
        if (point.Age > m_trail->Lifetime) {
            m_head = static_cast<uint16_t>((index + 1) % m_capacity);
            if (m_count) --m_count;
        }
    }
    if (m_count && !(m_state & kStatePaused)) {
        Point& newest = m_points[(m_head + m_count - 1) % m_capacity];
        if (!newest.Break) PlaceAnchors(newest);
    }
}

bool GFXPolygonTrailInstance::Save(File& file) const {
    if (!file.BeginWriteChunk()) return false;
    file << static_cast<uint8_t>(1) << (m_trail ? m_trail->GetName() : String()) << AnchorA << AnchorB;
    file.EndWriteChunk();
    return true;
}

bool GFXPolygonTrailInstance::Load(File& file) {
    if (!file.BeginReadChunk()) return false;
    uint8_t version = 0;
    String name;
    file >> version >> name;
    GFXPolygonTrail* trail = nullptr;
    if (!name.IsEmpty()) {
        Kernel* kernel = Kernel::GetInstance();
        ResourceFactory* factory = kernel->GetResourceFactory();
        trail = static_cast<GFXPolygonTrail*>(
            factory ? factory->GetResource(Resource::kPolygonTrail, kernel->GetCurrentPack() + name) : nullptr);
    }
    if (trail) {
        SetTrail(trail);
        trail->Release();  // the factory's reference: the instance keeps its own
    }
    // The anchors are read even when the trail was not found, in which case the instance keeps the
    // trail it had.
    file >> AnchorA >> AnchorB;
    file.EndReadChunk();
    return trail != nullptr;
}

bool GFXPolygonTrailInstance::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                                        bool onlyModified) const {
    if (!m_trail) return false;
    bool added = false;
    if ((kind == Resource::kPolygonTrail || kind == Resource::kAnyType) && (!onlyModified || m_trail->IsModified()))
        added = references.AddIfNotPresent(ResourceRef(Resource::kPolygonTrail, m_trail->GetName()));
    // The trail is searched even when it is not listed itself: its texture may be modified while
    // the trail is not.
    const bool more = m_trail->SearchReferencedResources(static_cast<Resource::Type>(kind), references, onlyModified, true);
    return added || more;
}

}  // namespace EngineCore
