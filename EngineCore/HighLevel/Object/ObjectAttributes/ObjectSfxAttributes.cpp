/*
 * Owns the particle emitters and polygon trails attached to an object, and creates, stores,
 * updates and destroys them. Both lists hold plain pointers, so an element is made by NewElement,
 * belongs to the block once it is in a list, and ends in DestroyElement on removal or on any
 * failed step before that. Each element points at the owner's transform, which must therefore
 * outlive it. Every frame the elements are updated, and emitters can mark the owner's bounds as
 * out of date, which ComputeBoundingBox then works out from emitter positions, particle boxes and
 * trail anchors.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"

#include <cmath>

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"

namespace EngineCore {

namespace {

// Returns null when the allocation fails, so callers test the result before use. What it returns
// must go back through DestroyElement.
template <typename T> T* NewElement() {
    T* element = nullptr;
    return Memory::Alloc(element, true, __FILE__, __LINE__, MemoryTag::None) ? element : nullptr;
}

template <typename T> void DestroyElement(T* element) { Memory::Free(element, true); }

// The started flag tells whether box holds anything yet. The first range overwrites it, so neither
// the caller's old content nor the origin leaks into the result.
void Widen(BoundingBox& box, bool& started, const Vector3& lo, const Vector3& hi) {
    if (!started) {
        box.min = lo;
        box.max = hi;
        started = true;
        return;
    }
    ObjectAttributes::WidenBox(box, lo, hi);
}

}  // namespace

ObjectSfxAttributes::~ObjectSfxAttributes() { RemoveAll(); }

// The elements are destroyed one by one before the lists are cleared, as the lists hold only
// pointers to them. Working from the end means no later entry has to close a gap.
void ObjectSfxAttributes::RemoveAll() {
    while (m_emitters.GetCount()) RemoveParticleSystemAt(m_emitters.GetCount() - 1);
    while (m_trails.GetCount()) RemovePolygonTrailAt(m_trails.GetCount() - 1);
    m_emitters.RemoveAll(true);
    m_trails.RemoveAll(true);
}

// The returned emitter stays the property of the block and is valid until it is removed, so
// callers must not free it. Null means that the allocation or the growth of the list failed.
GFXParticleSystemInstance* ObjectSfxAttributes::AddParticleSystem(GFXParticleSystem* system) {
    GFXParticleSystemInstance* emitter = NewElement<GFXParticleSystemInstance>();
    if (!emitter) return nullptr;
    emitter->SetParticleSystem(system);
    // Without an owner the pointer stays null, and this block does not fill it in later.
    emitter->ObjectTransform = m_object ? &m_object->GetTransform() : nullptr;
    if (m_emitters.Add(emitter) == Array<GFXParticleSystemInstance*, 0>::kInvalidIndex) {
        // The list did not take the emitter, so nothing else would free it.
        DestroyElement(emitter);
        return nullptr;
    }
    return emitter;
}

GFXPolygonTrailInstance* ObjectSfxAttributes::AddPolygonTrail(GFXPolygonTrail* trail) {
    GFXPolygonTrailInstance* instance = NewElement<GFXPolygonTrailInstance>();
    if (!instance) return nullptr;
    instance->SetTrail(trail);
    instance->ObjectTransform = m_object ? &m_object->GetTransform() : nullptr;
    if (m_trails.Add(instance) == Array<GFXPolygonTrailInstance*, 0>::kInvalidIndex) {
        DestroyElement(instance);
        return nullptr;
    }
    return instance;
}

// An index past the end is ignored. The element is destroyed while its slot still holds the
// pointer, since removing the slot first would lose it.
void ObjectSfxAttributes::RemoveParticleSystemAt(uint32_t index) {
    if (index >= m_emitters.GetCount()) return;
    DestroyElement(m_emitters[index]);  // its destructor waits for the particle thread
    m_emitters.RemoveAt(index);
}

void ObjectSfxAttributes::RemovePolygonTrailAt(uint32_t index) {
    if (index >= m_trails.GetCount()) return;
    DestroyElement(m_trails[index]);
    m_trails.RemoveAt(index);
}

// Adds the stored elements to those already held. An element that cannot be loaded or listed is
// dropped and reading goes on with the next one, until the file itself reports a failure. The
// result is still true then, so it does not prove that every element arrived.
bool ObjectSfxAttributes::Load(File& file, uint8_t version) {
    if (!file.BeginReadChunk()) return false;
    const Transform* owner = m_object ? &m_object->GetTransform() : nullptr;
    uint8_t count = 0;
    file >> count;
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        GFXParticleSystemInstance* emitter = NewElement<GFXParticleSystemInstance>();
        if (!emitter) break;
        // The order matters: only an emitter that loaded is offered to the list, and in either
        // failure it is still unlisted and can be destroyed here.
        if (!emitter->Load(file) || m_emitters.Add(emitter) == Array<GFXParticleSystemInstance*, 0>::kInvalidIndex) {
            DestroyElement(emitter);
            continue;
        }
        emitter->ObjectTransform = owner;
    }
    if (version > 24) {
        // Clears the emitter count, so that a failed read cannot leave it behind as the number of
        // trails. Files up to version 24 end after the emitters.
        count = 0;
        file >> count;
        for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
            GFXPolygonTrailInstance* trail = NewElement<GFXPolygonTrailInstance>();
            if (!trail) break;
            if (!trail->Load(file) || m_trails.Add(trail) == Array<GFXPolygonTrailInstance*, 0>::kInvalidIndex) {
                DestroyElement(trail);
                continue;
            }
            trail->ObjectTransform = owner;
        }
    }
    file.EndReadChunk();
    return true;
}

bool ObjectSfxAttributes::Save(File& file) {
    if (!file.BeginWriteChunk()) return false;
    // The counts are single bytes.
    const uint32_t emitters = m_emitters.GetCount() < 255 ? m_emitters.GetCount() : 255;
    // The capped number is used for both the byte and the loop, so they agree. With 300 emitters,
    // 255 are written; a plain cast would store 44 and leave the reader in the middle of the
    // emitters.
    file << static_cast<uint8_t>(emitters);
    bool saved = true;
    // Save stands before && so that it runs even after an earlier failure; otherwise fewer
    // elements than counted would follow.
    for (uint32_t i = 0; i < emitters; ++i) saved = m_emitters[i]->Save(file) && saved;
    const uint32_t trails = m_trails.GetCount() < 255 ? m_trails.GetCount() : 255;
    file << static_cast<uint8_t>(trails);
    for (uint32_t i = 0; i < trails; ++i) saved = m_trails[i]->Save(file) && saved;
    file.EndWriteChunk();
    return saved;
}

// Rebuilds the lists with new instances that share the source's particle systems and trails but
// follow this block's owner. Only the placement is carried over, not the particles or trail points
// in flight. A source without this block leaves the lists empty, and an element that cannot be
// created is skipped.
bool ObjectSfxAttributes::Copy(const Object& source) {
    RemoveAll();
    const auto* other = static_cast<const ObjectSfxAttributes*>(source.GetAttributes(Object::kTypeSfx));
    if (!other) return true;
    for (uint32_t i = 0; i < other->m_emitters.GetCount(); ++i) {
        const GFXParticleSystemInstance* from = other->m_emitters[i];
        if (GFXParticleSystemInstance* to = AddParticleSystem(from->GetParticleSystem())) {
            to->Translation = from->Translation;
            to->Rotation = from->Rotation;
        }
    }
    for (uint32_t i = 0; i < other->m_trails.GetCount(); ++i) {
        const GFXPolygonTrailInstance* from = other->m_trails[i];
        if (GFXPolygonTrailInstance* to = AddPolygonTrail(from->GetTrail())) {
            to->AnchorA = from->AnchorA;
            to->AnchorB = from->AnchorB;
        }
    }
    return true;
}

bool ObjectSfxAttributes::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                                    bool onlyModified, bool) const {
    // The |= joins below do not stop at the first hit, so each element gets to add its references.
    bool any = false;
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i)
        any |= m_emitters[i]->SearchReferencedResources(kind, references, onlyModified);
    for (uint32_t i = 0; i < m_trails.GetCount(); ++i)
        any |= m_trails[i]->SearchReferencedResources(kind, references, onlyModified);
    return any;
}

void ObjectSfxAttributes::OnObjectReinit() {
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i) m_emitters[i]->Reset();
    for (uint32_t i = 0; i < m_trails.GetCount(); ++i) m_trails[i]->Reset();
}

void ObjectSfxAttributes::OnObjectRunOneFrame(float frameTime) {
    // The scene may be null here, when there is no owner or the owner has none, and is passed on
    // as it is.
    Scene* scene = m_object ? m_object->GetScene() : nullptr;
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i) {
        // A true result from Update means the owner's bounds have to be worked out again. Trails
        // need no such mark, because their share of the bounds comes from the anchors alone.
        if (m_emitters[i]->Update(frameTime, scene) && m_object)
            m_object->SetState(Object::kStateBoundsOutOfDate, true);
    }
    for (uint32_t i = 0; i < m_trails.GetCount(); ++i) m_trails[i]->Update(frameTime);
}

bool ObjectSfxAttributes::ComputeBoundingBox(BoundingBox& box) const {
    if (!m_object) return false;
    const Transform& t = m_object->GetTransform();
    bool started = false;
    for (uint32_t i = 0; i < m_emitters.GetCount(); ++i) {
        const GFXParticleSystemInstance& e = *m_emitters[i];
        Vector3 p = e.Translation;
        t.LocalToGlobal(p, true, true, true, true);
        // The emitter's position counts even without particles, so an idle emitter still gives the
        // owner bounds.
        Widen(box, started, p, p);
        if (e.GetParticleCount()) {
            const float* b = e.GetBoundingBox();
            // The six floats are the minimum followed by the maximum. They are merged without a
            // transform, unlike the position above, so they are taken as world coordinates.
            Widen(box, started, Vector3(b[0], b[1], b[2]), Vector3(b[3], b[4], b[5]));
        }
    }
    for (uint32_t i = 0; i < m_trails.GetCount(); ++i) {
        Vector3 a = m_trails[i]->AnchorA, b = m_trails[i]->AnchorB;
        t.LocalToGlobal(a, true, true, true, true);
        t.LocalToGlobal(b, true, true, true, true);
        Widen(box, started, a, a);
        Widen(box, started, b, b);
    }
    // Any emitter or trail has added at least one point by now, so true means box was written;
    // with both lists empty it is untouched.
    return m_emitters.GetCount() + m_trails.GetCount() != 0;
}

}  // namespace EngineCore
