#pragma once
// The renderer's occlusion bookkeeping: candidates offered while objects are collected get one hardware
// query each (drawing their bounding box) after the objects are drawn; the results, read a frame late,
// count for each object how many results in a row saw no pixel, and an object with more than three is
// reported hidden. Objects are keyed by their object token, so a result read late never counts for another
// object that took the same address. Without the device's occlusion-query capability (the OpenGL ES
// driver) the lists are only emptied and nothing is ever hidden. The renderer owns one. Main thread only.

#include <cstdint>

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"

namespace EngineCore {

class GFXDevice;
class GFXMaterial;
class GFXMesh;
class Object;
class Renderer;

class RendererOcclusionManager {
public:
    /// Makes the unit box mesh and its material (either may stay missing).
    RendererOcclusionManager();
    /// Releases the box, the material and every device query of the pool.
    ~RendererOcclusionManager();
    RendererOcclusionManager(const RendererOcclusionManager&) = delete;
    RendererOcclusionManager& operator=(const RendererOcclusionManager&) = delete;

    void SetRenderer(Renderer* renderer) { m_renderer = renderer; }
    void SetEnabled(bool enabled) { m_enabled = enabled ? 1 : 0; }
    /// Queries are wanted this frame (refused while results are pending).
    void RequestQueries();
    /// Offers an object for a query this frame (refused while results are pending).
    void AddCandidate(Object* object);
    /// Whether more than three results in a row found the object without a visible pixel.
    bool IsHidden(Object* object) const;
    /// Reads the results of the previous frame's queries; stops at the first one not yet available.
    void ReadResults();
    /// Issues this frame's queries, one per candidate, in a shuffled order.
    void IssueQueries();
    /// Draws the object's bounding box with the unit box.
    void DrawBox(Object* object);

    uint32_t GetCandidateCount() const { return m_candidates.GetCount(); }
    uint32_t GetQueryCount() const { return m_queries.GetCount(); }
    uint32_t GetPoolSize() const { return m_queryPool.GetCount(); }
    bool IsWaiting() const { return m_waiting != 0; }

private:
    GFXDevice* Device() const;

    Renderer* m_renderer = nullptr;
    uint8_t m_enabled = 1;
    uint8_t m_requested = 0;
    uint8_t m_waiting = 0;
    uint32_t m_readIndex = 0;
    IntegerHashTable<uint32_t> m_hiddenCounts;
    IntegerHashTable<uint32_t> m_queries;
    Array<uint32_t, 0> m_queryPool;
    Array<Object*, 0> m_candidates;
    GFXMesh* m_boxMesh = nullptr;
    GFXMaterial* m_boxMaterial = nullptr;
};

}  // namespace EngineCore
