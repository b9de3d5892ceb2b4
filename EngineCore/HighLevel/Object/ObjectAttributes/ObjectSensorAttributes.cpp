/*
 * Keeps a list of sphere and box volumes in the owner's space, stores them in a versioned file
 * chunk and converts them to world space. ComputeBoundingBox walks the list and has
 * ComputeWorldBox turn each entry into a world box, which in turn builds on the public sphere and
 * box getters. The setters that change a shape, and the removals, end in RefreshOwner so that the
 * owner can follow. Load, Copy and AddSensor do not refresh it, so that is left to their caller.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cmath>

namespace EngineCore {

namespace {

// Smallest stored entry: four bytes, two vectors and the radius.
constexpr uint32_t kStoredSensorSize = 32;

// Multiplies axis by axis.
Vector3 Scaled(const Vector3& v, const Vector3& s) { return Vector3(v.x * s.x, v.y * s.y, v.z * s.z); }

}  // namespace

ObjectSensorAttributes::~ObjectSensorAttributes() { m_sensors.RemoveAll(true); }

bool ObjectSensorAttributes::Load(File& file, uint8_t version) {
    if (!file.BeginReadChunk()) return false;
    const uint32_t size = file.GetCurrentChunkSize();
    uint32_t count = 0;
    file >> count;
    // The bound uses the smallest entry size, so it also holds for old versions whose entries are
    // longer: a block of 100 bytes leaves 96, at most 3 sensors. The test for size below 4 keeps
    // the unsigned subtraction from wrapping.
    if (size < 4 || count > (size - 4) / kStoredSensorSize) {
        Log::ErrorF(3, "Sensor count %u exceeds its block", count);
        count = 0;
    }
    if (!m_sensors.Reserve(count)) count = 0;
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        Sensor s;
        file >> s.flags >> s.id >> s.collisionMode >> s.shapeType >> s.a >> s.b >> s.radius;
        String discarded;
        // Old entries end in strings that are no longer used but must be read to reach the next
        // entry. Versions up to 15 have one, and version 12 meets both tests and has two.
        if (version <= 15) file >> discarded;
        if (version == 12) file >> discarded;
        s.flags = kFlagActive;  // the active state is not kept in files
        if (m_sensors.Add(s) == Array<Sensor, 0>::kInvalidIndex) break;
    }
    file.EndReadChunk();
    return true;
}

bool ObjectSensorAttributes::Save(File& file) {
    if (!file.BeginWriteChunk()) return false;
    file << m_sensors.GetCount();
    for (uint32_t i = 0; i < m_sensors.GetCount(); ++i) {
        const Sensor& s = m_sensors[i];
        // The leading zero fills the place of the flags byte, which Load reads and then replaces.
        file << static_cast<uint8_t>(0) << s.id << s.collisionMode << s.shapeType << s.a << s.b << s.radius;
    }
    file.EndWriteChunk();
    return true;
}

bool ObjectSensorAttributes::Copy(const Object& source) {
    const auto* other = static_cast<const ObjectSensorAttributes*>(source.GetAttributes(Object::kTypeSensor));
    if (other == this) return true;
    // The list is emptied before the null test, so copying from an object without sensors leaves
    // this block without any.
    m_sensors.RemoveAll(false);
    if (!other) return true;
    for (uint32_t i = 0; i < other->m_sensors.GetCount(); ++i) m_sensors.Add(other->m_sensors[i]);
    return true;
}

bool ObjectSensorAttributes::AddSensor(uint32_t& index) {
    // On failure index receives kInvalidIndex and must not be passed to the setters.
    index = m_sensors.Add(Sensor());
    return index != Array<Sensor, 0>::kInvalidIndex;
}

void ObjectSensorAttributes::RemoveSensorAt(uint32_t index) {
    if (index < m_sensors.GetCount()) m_sensors.RemoveAt(index, 1);
    RefreshOwner();
}

// Each removal refreshes the owner, so three sensors cause three updates, the last with an empty
// list; an already empty list causes none.
void ObjectSensorAttributes::RemoveAllSensors() {
    while (!m_sensors.IsEmpty()) RemoveSensorAt(0);
}

// Needs no refresh of the owner, because the bounds count inactive sensors as well.
void ObjectSensorAttributes::SetSensorActiveAt(uint32_t index, bool active) {
    uint8_t& flags = m_sensors[index].flags;
    flags = active ? (flags | kFlagActive) : (flags & ~kFlagActive);
}

void ObjectSensorAttributes::SetSensorShapeTypeAt(uint32_t index, uint8_t type) {
    // Only the meaning of the stored values changes: a serves as sphere centre or as box minimum,
    // so set the matching shape data along with the type.
    m_sensors[index].shapeType = type;
    RefreshOwner();
}

void ObjectSensorAttributes::SetSensorSphereAt(uint32_t index, const Vector3& centre, float radius) {
    m_sensors[index].a = centre;
    m_sensors[index].radius = radius;
    RefreshOwner();
}

void ObjectSensorAttributes::SetSensorBoxAt(uint32_t index, const Vector3& min, const Vector3& max) {
    m_sensors[index].a = min;
    m_sensors[index].b = max;
    RefreshOwner();
}

void ObjectSensorAttributes::GetSensorSphereAt(uint32_t index, Vector3& centre, float& radius) const {
    centre = m_sensors[index].a;
    radius = m_sensors[index].radius;
}

void ObjectSensorAttributes::GetSensorScaledBoxAt(uint32_t index, Vector3& min, Vector3& max) const {
    const Vector3 s = m_object ? m_object->GetTransform().scale : Vector3(1, 1, 1);
    // A negative scale swaps the ends: -1 to 2 scaled by -1 gives min 1 and max -2. Callers must
    // not rely on min being the smaller.
    min = Scaled(m_sensors[index].a, s);
    max = Scaled(m_sensors[index].b, s);
}

void ObjectSensorAttributes::GetSensorGlobalSphereAt(uint32_t index, Vector3& centre, float& radius) const {
    const Sensor& sensor = m_sensors[index];
    if (!m_object) {
        centre = sensor.a;
        radius = sensor.radius;
        return;
    }
    const Transform& transform = m_object->GetTransform();
    const Vector3& s = transform.scale;
    Quaternion q = transform.rotation;
    Vector3 t = transform.translation;
    // The transform's own rotation and translation are relative to the parent, so an attached
    // owner needs the global ones. The scale stays the owner's own.
    if (transform.HasParent()) {
        transform.ComputeGlobalRotation(q);
        transform.ComputeGlobalTranslation(t);
    }
    // The transform's rotation turns vectors the way of its inverse quaternion.
    centre = q.GetInverse().TransformVector(Scaled(sensor.a, s)) + t;
    // The mean of the three scales keeps the shape a sphere under uneven scaling: radius 2 with
    // scale (1, 2, 3) gives 4.
    radius = sensor.radius * (s.x + s.y + s.z) / 3.0f;
}

void ObjectSensorAttributes::ComputeWorldBox(const Sensor& sensor, BoundingBox& box) const {
    // Finds the index by pointer distance, so sensor must refer to an element of m_sensors and not
    // to a copy.
    const uint32_t index = static_cast<uint32_t>(&sensor - &m_sensors[0]);
    if (sensor.shapeType == kShapeTypeSphere) {
        Vector3 centre;
        float r = 0.0f;
        GetSensorGlobalSphereAt(index, centre, r);
        box = BoundingBox(centre - Vector3(r, r, r), centre + Vector3(r, r, r));
        return;
    }
    Vector3 lo, hi;
    GetSensorScaledBoxAt(index, lo, hi);
    const Vector3 c = (lo + hi) * 0.5f;
    // The absolute value undoes ends swapped by a negative scale: 1 and -2 give a half size of
    // 1.5, with the centre at -0.5.
    const Vector3 h(std::fabs(hi.x - lo.x) * 0.5f, std::fabs(hi.y - lo.y) * 0.5f, std::fabs(hi.z - lo.z) * 0.5f);
    const Transform& transform = m_object->GetTransform();
    // The transformed origin gives the owner's world position. The offset and the corners are
    // relative vectors that already carry the scale, so they are transformed with other switches
    // and then added to it.
    Vector3 worldCentre(0.0f, 0.0f, 0.0f);
    transform.LocalToGlobal(worldCentre, true, true, true, true);
    Vector3 offset = c;
    transform.LocalToGlobal(offset, false, true, false, true);
    worldCentre += offset;
    for (uint32_t corner = 0; corner < 8; ++corner) {
        Vector3 v((corner & 1) ? h.x : -h.x, (corner & 2) ? h.y : -h.y, (corner & 4) ? h.z : -h.z);
        transform.LocalToGlobal(v, false, true, false, true);
        v += worldCentre;
        if (corner == 0)
            box = BoundingBox(v, v);
        else
            WidenBox(box, v, v);
    }
}

// Entries of other shape types are skipped, since ComputeWorldBox would treat them as boxes. The
// owner test here also covers ComputeWorldBox, which uses the owner's transform unchecked for
// boxes. When false is returned, box has not been written.
bool ObjectSensorAttributes::ComputeBoundingBox(BoundingBox& box) const {
    if (!m_object) return false;
    bool found = false;
    for (uint32_t i = 0; i < m_sensors.GetCount(); ++i) {
        const Sensor& sensor = m_sensors[i];
        if (sensor.shapeType != kShapeTypeSphere && sensor.shapeType != kShapeTypeBox) continue;
        BoundingBox world;
        ComputeWorldBox(sensor, world);
        if (found)
            WidenBox(box, world.min, world.max);
        else
            box = world;
        found = true;
    }
    return found;
}

void ObjectSensorAttributes::RefreshOwner() {
    // A block without an owner can still be edited; there is just nothing to update.
    if (m_object) m_object->Update(true);
}

}  // namespace EngineCore
