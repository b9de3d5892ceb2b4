/*
 * Carries an attribute block through load, save and copy as raw bytes, together with the chunk
 * version that tells how they are laid out.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectKeptAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace EngineCore {

ObjectKeptAttributes::ObjectKeptAttributes() : m_version(Object::kChunkVersion) {}

bool ObjectKeptAttributes::Load(File& file, uint8_t version) {
    m_version = version;
    return m_chunk.Read(file);
}

bool ObjectKeptAttributes::Save(File& file) {
    m_chunk.Write(file);
    return true;
}

bool ObjectKeptAttributes::Copy(const Object& source) {
    if (!m_object) return true;
    for (uint32_t i = 0; i < Object::kAttributeKindCount; ++i) {
        const uint32_t bit = 1u << i;
        // The block does not store its own kind, so it finds its bit by looking for itself among
        // the owner's blocks, then takes the source's block of that bit.
        if (m_object->GetAttributes(bit) != this) continue;
        const auto* other = static_cast<const ObjectKeptAttributes*>(source.GetAttributes(bit));
        if (!other || other == this) return true;
        m_version = other->m_version;
        return m_chunk.CopyFrom(other->m_chunk);
    }
    return true;
}

bool ObjectKeptAttributes::ComputeBoundingBox(BoundingBox&) const { return false; }

}  // namespace EngineCore
