#pragma once
// The sfx block (type bit 0x8): the particle emitters and polygon trails of an object, each placed relative
// to it and linked to its transform. It is the only block with per-frame work: while the object is active
// its frame advances every emitter (which hands its step to the particle thread) and every trail. The block
// owns its emitters and trails; removing or destroying an emitter waits for the particle thread first.
//
// Stored block: a chunk with a u8 emitter count and the emitter records, then (object chunks of version 25
// and later) a u8 trail count and the trail records.

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"

namespace EngineCore {

class GFXParticleSystem;
class GFXParticleSystemInstance;
class GFXPolygonTrail;
class GFXPolygonTrailInstance;

class ObjectSfxAttributes : public ObjectAttributes {
public:
    ObjectSfxAttributes() = default;
    /// Destroys every emitter and trail.
    ~ObjectSfxAttributes() override;

    bool Load(File& file, uint8_t version) override;
    [[nodiscard]] bool Save(File& file) override;
    /// Replaces the emitters and trails by fresh ones of the source's systems and trails, same placement.
    bool Copy(const Object& source) override;
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool onlyModified,
                                   bool deep) const override;
    /// Resets every emitter, then every trail.
    void OnObjectReinit() override;
    /// Updates every emitter (marking the owner's bounds out of date while particles live), then every trail.
    void OnObjectRunOneFrame(float frameTime) override;
    /// The emitters' positions and live particle boxes and the trails' anchors, in world space.
    bool ComputeBoundingBox(BoundingBox& box) const override;

    /// A new emitter of system, linked to the owner and appended; null when it cannot be allocated.
    GFXParticleSystemInstance* AddParticleSystem(GFXParticleSystem* system);
    /// A new trail instance of trail, linked to the owner and appended; null when it cannot be allocated.
    GFXPolygonTrailInstance* AddPolygonTrail(GFXPolygonTrail* trail);
    /// Destroys element index (ignored past the end), closing the gap.
    void RemoveParticleSystemAt(uint32_t index);
    void RemovePolygonTrailAt(uint32_t index);
    void RemoveAll();

    uint32_t GetParticleSystemCount() const { return m_emitters.GetCount(); }
    GFXParticleSystemInstance* GetParticleSystemAt(uint32_t i) const { return i < m_emitters.GetCount() ? m_emitters[i] : nullptr; }
    uint32_t GetPolygonTrailCount() const { return m_trails.GetCount(); }
    GFXPolygonTrailInstance* GetPolygonTrailAt(uint32_t i) const { return i < m_trails.GetCount() ? m_trails[i] : nullptr; }

private:
    Array<GFXParticleSystemInstance*, 0> m_emitters;
    Array<GFXPolygonTrailInstance*, 0> m_trails;
};

}  // namespace EngineCore
