/*
 * Reads and writes a light as one file chunk, copies it between objects and works out the space a
 * point light reaches. Load and Save must agree on the field order, and the flags decide whether
 * the two parameters follow them. The bounds take their half-width from GetGlobalRange, so they
 * grow with the owner's chain of scales.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/File.h"

namespace EngineCore {

bool ObjectLightAttributes::Load(File& file, uint8_t version) {
    if (!file.BeginReadChunk()) return false;
    file >> kind;
    file.ReadColorRGBA(colour);
    file >> flags;
    // Files up to version 23 hold no parameters, so the bit is cleared before it can trigger a
    // read of them.
    if (version <= 23) flags &= ~kFlagHasParameters;
    if (version < 18) flags |= kFlagActive;
    if (flags & kFlagHasParameters) file >> parameterA >> parameterB;
    file.EndReadChunk();
    return true;
}

bool ObjectLightAttributes::Save(File& file) {
    // Runs before anything is written because 0x20 also decides the layout: flags 0x27 become 0x07
    // and no parameters follow, while 0x26 become 0x24 and they do.
    flags &= (flags & kFlagDynamic) ? ~kFlagHasParameters : ~kFlagDynamicOnly;
    if (!file.BeginWriteChunk()) return false;
    file << kind;
    file.WriteColorRGBA(colour);
    file << flags;
    if (flags & kFlagHasParameters) file << parameterA << parameterB;
    file.EndWriteChunk();
    return true;
}

bool ObjectLightAttributes::Copy(const Object& source) {
    const auto* other = static_cast<const ObjectLightAttributes*>(source.GetAttributes(Object::kTypeLight));
    if (!other) return true;
    colour = other->colour;
    kind = other->kind;
    flags = other->flags;
    parameterA = other->parameterA;
    parameterB = other->parameterB;
    return true;
}

// An object's transform hangs under its parent's exactly while it is attached: the chain of transforms is
// the chain of attached parents, whose product of scales the transform keeps.
float ObjectLightAttributes::GetGlobalRange() const {
    return m_object ? range * m_object->GetTransform().ComputeChainScale() : range;
}

bool ObjectLightAttributes::ComputeBoundingBox(BoundingBox& box) const {
    if (kind != kKindPoint || !m_object) {
        box = BoundingBox(Vector3(0.0f, 0.0f, 0.0f), Vector3(0.0f, 0.0f, 0.0f));
        return false;
    }
    const Transform& transform = m_object->GetTransform();
    Vector3 centre = transform.translation;
    if (transform.HasParent()) transform.ComputeGlobalTranslation(centre);
    const float r = GetGlobalRange();
    // With range 1 and a chain scale of 2.5, a light at x = 10 spans 7.5 to 12.5.
    box = BoundingBox(centre - Vector3(r, r, r), centre + Vector3(r, r, r));
    return true;
}

}  // namespace EngineCore
