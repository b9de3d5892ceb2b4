/*
 * Holds the settings and the two render maps of a planar reflector, stores them in a versioned
 * file chunk and derives the mirror plane and the world bounds from the owner's transform. Both
 * maps are changed through their setters or LoadRenderMap, which keeps the held references in
 * order. Files store the maps by name, and Load follows the field order of Save with later fields
 * left out for older versions.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"

#include <cmath>

namespace EngineCore {

namespace {

// Gives a string for a missing map too, so Save writes two names whatever is held and the fields
// after them keep their place.
String NameOf(const GFXRenderMap* map) { return map ? map->GetName() : String(); }

}  // namespace

ObjectReflectorAttributes::~ObjectReflectorAttributes() {
    // Passing null gives up the held reference without taking a new one.
    SetReflectionRenderMap(nullptr);
    SetRefractionRenderMap(nullptr);
}

void ObjectReflectorAttributes::SetReflectionRenderMap(GFXRenderMap* map) { ReplaceReference(m_reflectionRenderMap, map); }

void ObjectReflectorAttributes::SetRefractionRenderMap(GFXRenderMap* map) { ReplaceReference(m_refractionRenderMap, map); }

bool ObjectReflectorAttributes::Load(File& file, uint8_t version) {
    if (!file.BeginReadChunk()) return false;
    file >> reflectionViewDistance;
    // The version tests mirror how the chunk grew, and each must match the bytes present or all
    // later reads shift. A version 30 file has one view distance, used for both passes, and two
    // map names; a version 33 file adds the second distance, colours and densities, but no pass
    // flags or fog levels. Fields that are not in the file keep their current values.
    if (version > 31) {
        file >> refractionViewDistance;
        file.ReadColorRGBA(reflectionClearColour);
        file.ReadColorRGBA(refractionClearColour);
        file.ReadColorRGBA(reflectionFogColour);
        file.ReadColorRGBA(refractionFogColour);
        file >> reflectionFogDensity >> refractionFogDensity;
    } else {
        refractionViewDistance = reflectionViewDistance;
    }
    LoadRenderMap(file, m_reflectionRenderMap);
    if (version > 27) LoadRenderMap(file, m_refractionRenderMap);
    if (version > 33) file >> passFlags >> reflectionFogLevel >> refractionFogLevel;
    file.EndReadChunk();
    return true;
}

bool ObjectReflectorAttributes::Save(File& file) {
    if (!file.BeginWriteChunk()) return false;
    file << reflectionViewDistance << refractionViewDistance;
    file.WriteColorRGBA(reflectionClearColour);
    file.WriteColorRGBA(refractionClearColour);
    file.WriteColorRGBA(reflectionFogColour);
    file.WriteColorRGBA(refractionFogColour);
    file << reflectionFogDensity << refractionFogDensity << NameOf(m_reflectionRenderMap)
         << NameOf(m_refractionRenderMap);
    file << passFlags << reflectionFogLevel << refractionFogLevel;
    file.EndWriteChunk();
    return true;
}

bool ObjectReflectorAttributes::Copy(const Object& source) {
    const auto* other = static_cast<const ObjectReflectorAttributes*>(source.GetAttributes(Object::kTypeReflector));
    if (!other) return true;
    // Goes through the setters so that this block holds its own reference on each map, apart from
    // the source's.
    SetReflectionRenderMap(other->m_reflectionRenderMap);
    SetRefractionRenderMap(other->m_refractionRenderMap);
    reflectionViewDistance = other->reflectionViewDistance;
    refractionViewDistance = other->refractionViewDistance;
    reflectionClearColour = other->reflectionClearColour;
    refractionClearColour = other->refractionClearColour;
    reflectionFogColour = other->reflectionFogColour;
    refractionFogColour = other->refractionFogColour;
    reflectionFogDensity = other->reflectionFogDensity;
    refractionFogDensity = other->refractionFogDensity;
    return true;
}

bool ObjectReflectorAttributes::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                                          bool onlyModified, bool) const {
    // Both searches run before the results are joined; written directly into the || expression, a
    // found reflection map would keep the refraction map from being listed.
    const bool reflection = AddRenderMapReference(m_reflectionRenderMap, kind, references, onlyModified);
    const bool refraction = AddRenderMapReference(m_refractionRenderMap, kind, references, onlyModified);
    return reflection || refraction;
}

bool ObjectReflectorAttributes::ComputeBoundingBox(BoundingBox& box) const {
    if (!m_object) return false;
    const Transform& transform = m_object->GetTransform();
    const float sx = transform.scale.x, sy = transform.scale.y;
    // The corners lie in the plane z = 0 at plus and minus the owner's own scale: before the
    // transform, scale (3, 2) gives x from -3 to 3 and y from -2 to 2.
    const Vector3 corners[4] = {Vector3(-sx, -sy, 0), Vector3(-sx, sy, 0), Vector3(sx, -sy, 0), Vector3(sx, sy, 0)};
    for (int i = 0; i < 4; ++i) {
        Vector3 v = corners[i];
        transform.LocalToGlobal(v, true, true, true, true);
        // The first corner replaces whatever the caller's box held, and the others widen it.
        if (i == 0) {
            box = BoundingBox(v, v);
            continue;
        }
        WidenBox(box, v, v);
    }
    return true;
}

Plane ObjectReflectorAttributes::ComputeReflectionPlane() const {
    if (!m_object) return Plane(0.0f, 0.0f, 0.0f, 0.0f);
    const Transform& transform = m_object->GetTransform();
    Vector3 n = -transform.GetZAxis(kGlobalSpace);
    // The small term makes the test below exact for a zero axis: e is then 1e-10 itself, not above
    // it, and the normal stays zero instead of being scaled up.
    const float e = n.x * n.x + n.y * n.y + n.z * n.z + 1e-10f;
    n = e > 1e-10f ? n * (1.0f / std::sqrt(e)) : Vector3(0.0f, 0.0f, 0.0f);
    Vector3 p = transform.translation;
    if (transform.HasParent()) transform.ComputeGlobalTranslation(p);
    // The last term makes the plane pass through p: normal (0, 0, -1) at position (0, 0, 5) gives
    // 5, and -1 * 5 + 5 is 0.
    return Plane(n.x, n.y, n.z, -(n.x * p.x + n.y * p.y + n.z * p.z));
}

}  // namespace EngineCore
