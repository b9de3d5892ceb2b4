// Sensor collisions and sensor ray queries: the active sensor entries (collision mode 2) of this frame's
// active sensor objects are tested pairwise, every overlapping entry pair telling the AI of both objects;
// the same entries answer segment casts. Nothing is remembered between frames.
//
// The pairs come from a sweep over the objects sorted by the distance of their bounding spheres from the
// origin: each object meets those after it whose sphere starts within its reach. Where that leaves many
// pairs, a sweep along the axis whose boxes overlap least lists the candidates instead, which are then
// tested in the same order, so the same events come in the same order. The work scripts can make large
// (thousands of sensors piled up) meets the run's stop and limits as it goes.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/LongWork.h"
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Ray3.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace EngineCore {

namespace {

constexpr uint8_t kObjectEvent = 1;

using Sensor = ObjectSensorAttributes::Sensor;

const ObjectSensorAttributes* SensorsOf(const Object* object) {
    return static_cast<const ObjectSensorAttributes*>(object->GetAttributes(Object::kTypeSensor));
}

bool TakesPart(const Sensor& sensor) {
    return (sensor.flags & ObjectSensorAttributes::kFlagActive) && sensor.collisionMode == 2;
}

// The sweep orders objects by the distance of their bounding sphere from the origin. A distance that is not
// a number sorts last (compared with <, it would leave the sort without an order).
bool KeyBefore(float a, float b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

float Key(const Object* object) {
    const BoundingSphere& sphere = object->GetBoundingSphere();
    return sphere.centre.Length() - sphere.radius;
}

float Reach(const Object* object) {
    const BoundingSphere& sphere = object->GetBoundingSphere();
    return sphere.centre.Length() + sphere.radius;
}

bool BoxesApart(const BoundingBox& a, const BoundingBox& b) {
    const Vector3 ca = (a.min + a.max) * 0.5f;
    const Vector3 cb = (b.min + b.max) * 0.5f;
    const Vector3 ea = a.max - a.min;
    const Vector3 eb = b.max - b.min;
    return std::fabs(ca.x - cb.x) > (ea.x + eb.x) * 0.5f || std::fabs(ca.y - cb.y) > (ea.y + eb.y) * 0.5f ||
           std::fabs(ca.z - cb.z) > (ea.z + eb.z) * 0.5f;
}

// A world point taken into the frame of the owner's transform: translation and rotation undone, no scale.
Vector3 IntoOwnerFrame(const Object* owner, const Vector3& point) {
    const Transform& transform = owner->GetTransform();
    Vector3 translation;
    Quaternion rotation;
    transform.ComputeGlobalTranslation(translation);
    transform.ComputeGlobalRotation(rotation);
    return rotation.TransformVector(point - translation);
}

// A sphere entry of a against a box entry of b: closest point of the box, touching counts.
bool SphereTouchesBox(const ObjectSensorAttributes& a, uint32_t sphereIndex, const ObjectSensorAttributes& b,
                      uint32_t boxIndex) {
    Vector3 centre;
    float radius = 0.0f;
    a.GetSensorGlobalSphereAt(sphereIndex, centre, radius);
    Vector3 min, max;
    b.GetSensorScaledBoxAt(boxIndex, min, max);
    const Vector3 p = IntoOwnerFrame(b.GetObject(), centre);
    const float pc[3] = {p.x, p.y, p.z};
    const float lo[3] = {min.x, min.y, min.z};
    const float hi[3] = {max.x, max.y, max.z};
    float squared = 0.0f;
    for (int i = 0; i < 3; ++i) {
        if (pc[i] < lo[i]) squared += (pc[i] - lo[i]) * (pc[i] - lo[i]);
        else if (pc[i] > hi[i]) squared += (pc[i] - hi[i]) * (pc[i] - hi[i]);
    }
    return squared <= radius * radius;
}

struct OrientedBox {
    Vector3 centre;
    Vector3 half;
    Vector3 axes[3];
};

OrientedBox WorldBox(const ObjectSensorAttributes& sensors, uint32_t index) {
    Vector3 min, max;
    sensors.GetSensorScaledBoxAt(index, min, max);
    OrientedBox box;
    box.centre = (min + max) * 0.5f;
    const Transform& transform = sensors.GetObject()->GetTransform();
    transform.LocalToGlobal(box.centre, true, true, false, false);
    box.half = Vector3(std::fabs(max.x - min.x), std::fabs(max.y - min.y), std::fabs(max.z - min.z)) * 0.5f;
    box.axes[0] = transform.GetXAxis(kGlobalSpace);
    box.axes[1] = transform.GetYAxis(kGlobalSpace);
    box.axes[2] = transform.GetZAxis(kGlobalSpace);
    return box;
}

bool EntriesCollide(const ObjectSensorAttributes& a, uint32_t ia, const ObjectSensorAttributes& b, uint32_t ib) {
    const bool aBox = a.GetSensorAt(ia).shapeType == ObjectSensorAttributes::kShapeTypeBox;
    const bool bBox = b.GetSensorAt(ib).shapeType == ObjectSensorAttributes::kShapeTypeBox;
    if (!aBox && !bBox) {
        Vector3 ca, cb;
        float ra = 0.0f, rb = 0.0f;
        a.GetSensorGlobalSphereAt(ia, ca, ra);
        b.GetSensorGlobalSphereAt(ib, cb, rb);
        return (ca - cb).SquaredLength() < (ra + rb) * (ra + rb);  // touching spheres do not collide
    }
    if (!aBox) return SphereTouchesBox(a, ia, b, ib);
    if (!bBox) return SphereTouchesBox(b, ib, a, ia);
    const OrientedBox boxA = WorldBox(a, ia);
    const OrientedBox boxB = WorldBox(b, ib);
    return Math::IntersectOrientedBoxes(boxA.half, boxA.centre, boxA.axes, boxB.half, boxB.centre, boxB.axes);
}

// One "onSensorCollision" message (own id, other object, other id) for each enabled instance of owner
// whose model handles it.
void Report(MessageManager& messages, Object* owner, uint8_t ownID, Object* other, uint8_t otherID) {
    if (!(owner->GetFlags() & Object::kFlagHasAIController) || !owner->GetAIController()) return;
    const char* const handler = "onSensorCollision";
    const AIController* controller = owner->GetAIController();
    for (uint32_t i = 0; i < controller->GetInstanceCount(); ++i) {
        const AIModelInstance* instance = controller->GetInstanceAt(i);
        const AIModel* model = instance ? instance->GetModel() : nullptr;
        if (!model || !instance->IsEnabled() || !model->HasEngineHandler(handler)) continue;
        messages.PushStringArgument(handler);
        messages.PushNumberArgument(ownID);
        messages.PushObjectArgument(other);
        messages.PushNumberArgument(otherID);
        messages.SendMessage(owner, model->GetShortName(), kObjectEvent);
    }
}

}  // namespace

namespace {

// Fewer sensors than this are swept by their distance alone.
constexpr uint32_t kAxisSweepAtLeast = 64;
// The most candidate pairs the axis sweep lists (8 bytes each); more go through the distance sweep alone.
constexpr uint64_t kMostListedPairs = 1u << 22;

// One object's box along an axis, widened by far more than the rounding of BoxesApart (so no pair that it
// keeps is left out), and its place in the distance order.
struct Extent {
    float low;
    float high;
    uint32_t rank;
};

Extent ExtentOf(const BoundingBox& box, int axis, uint32_t rank) {
    const float low = axis == 0 ? box.min.x : axis == 1 ? box.min.y : box.min.z;
    const float high = axis == 0 ? box.max.x : axis == 1 ? box.max.y : box.max.z;
    // BoxesApart never parts a box that is not a number (it meets every other), nor always one whose centre
    // or size is out of the range of floats.
    if (!(std::fabs(low) < 1e37f && std::fabs(high) < 1e37f && low <= high)) return {-INFINITY, INFINITY, rank};
    const float pad = (std::fabs(low) + std::fabs(high)) * 1e-5f + 1e-30f;
    return {low - pad, high + pad, rank};
}

// The candidate pairs of the sensors (sorted by distance) along the axis whose boxes overlap least, as
// (rank << 32 | rank) with the first rank the lower, in ascending order: each a pair that the distance sweep
// tests too (the second within the first's reach), and every pair whose boxes are not apart. False when the
// distance sweep is as good (few pairs), when an axis would list too many, or when memory runs out; true with
// what was listed when the work must end meanwhile.
bool ListCandidatePairs(Object* const* sensors, uint32_t count, Array<uint64_t>& pairs) {
    if (count < kAxisSweepAtLeast) return false;
    Array<float> keys;
    Array<uint32_t> last;  // per sensor, the last one within its reach
    if (keys.AddEmpty(count, true) == Array<float>::kInvalidIndex ||
        last.AddEmpty(count, true) == Array<uint32_t>::kInvalidIndex)
        return false;
    for (uint32_t i = 0; i < count; ++i) {
        keys[i] = Key(sensors[i]);
        if (std::isnan(keys[i]) || std::isnan(Reach(sensors[i]))) return false;
    }
    uint64_t swept = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const float* end = std::upper_bound(keys.GetData() + i + 1, keys.GetData() + count, Reach(sensors[i]));
        last[i] = static_cast<uint32_t>(end - keys.GetData()) - 1;
        swept += last[i] - i;
    }
    if (swept <= 8ull * count) return false;
    Array<Extent> extents;
    if (extents.AddEmpty(count, true) == Array<Extent>::kInvalidIndex) return false;
    auto byLow = [](const Extent& a, const Extent& b) { return a.low < b.low; };
    int bestAxis = -1;
    uint64_t bestOverlaps = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (uint32_t i = 0; i < count; ++i) extents[i] = ExtentOf(sensors[i]->GetBoundingBox(), axis, i);
        std::sort(extents.GetData(), extents.GetData() + count, byLow);
        uint64_t overlaps = 0;
        for (uint32_t p = 0; p < count; ++p) {
            const Extent* end = std::upper_bound(extents.GetData() + p + 1, extents.GetData() + count, extents[p],
                                                 [](const Extent& a, const Extent& b) { return a.high < b.low; });
            overlaps += static_cast<uint64_t>(end - extents.GetData()) - p - 1;
        }
        if (bestAxis < 0 || overlaps < bestOverlaps) {
            bestAxis = axis;
            bestOverlaps = overlaps;
        }
    }
    if (bestOverlaps * 2 >= swept || bestOverlaps > kMostListedPairs || !pairs.Reserve(static_cast<uint32_t>(bestOverlaps)))
        return false;
    for (uint32_t i = 0; i < count; ++i) extents[i] = ExtentOf(sensors[i]->GetBoundingBox(), bestAxis, i);
    std::sort(extents.GetData(), extents.GetData() + count, byLow);
    for (uint32_t p = 0; p < count; ++p) {
        for (uint32_t q = p + 1; q < count && extents[q].low <= extents[p].high; ++q) {
            if (!LongWork::Step()) return true;
            const uint32_t first = std::min(extents[p].rank, extents[q].rank);
            const uint32_t second = std::max(extents[p].rank, extents[q].rank);
            if (second <= last[first]) pairs.Add(static_cast<uint64_t>(first) << 32 | second);
        }
    }
    std::sort(pairs.GetData(), pairs.GetData() + pairs.GetCount());
    return true;
}

}  // namespace

void Scene::ProcessSensorCollisions() {
    Settle();
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    const uint32_t count = m_activeSensors.GetCount();
    if (!messages || count == 0) return;
    Object** sensors = m_activeSensors.GetData();
    std::sort(sensors, sensors + count, [](const Object* a, const Object* b) { return KeyBefore(Key(a), Key(b)); });

    // The pairs meet the run's stop and limits as they go: work that must end leaves the rest untested.
    AIScriptWatchdog::Work work;
    SceneSectorManager* sectors = m_sectorManager;
    // A pair, false once the work must end (then before it is tested).
    auto test = [&messages, sectors](Object* a, Object* b) {
        const ObjectSensorAttributes* aSensors = SensorsOf(a);
        const ObjectSensorAttributes* bSensors = SensorsOf(b);
        if (!LongWork::Step(1 + static_cast<int32_t>(aSensors ? aSensors->GetSensorCount() : 0))) return false;
        if (!aSensors || !bSensors) return true;
        if (!((a->GetFlags() | b->GetFlags()) & Object::kFlagHasAIController)) return true;
        if (sectors && !sectors->AreSectorsRelated(a->GetSectorIndex(), b->GetSectorIndex())) return true;
        if (BoxesApart(a->GetBoundingBox(), b->GetBoundingBox())) return true;
        for (uint32_t ea = 0; ea < aSensors->GetSensorCount(); ++ea) {
            if (!TakesPart(aSensors->GetSensorAt(ea))) continue;
            for (uint32_t eb = 0; eb < bSensors->GetSensorCount(); ++eb) {
                if (!TakesPart(bSensors->GetSensorAt(eb)) || !EntriesCollide(*aSensors, ea, *bSensors, eb)) continue;
                const uint8_t idA = aSensors->GetSensorAt(ea).id;
                const uint8_t idB = bSensors->GetSensorAt(eb).id;
                Report(*messages, a, idA, b, idB);
                Report(*messages, b, idB, a, idA);
            }
        }
        return true;
    };
    Array<uint64_t> pairs;
    if (ListCandidatePairs(sensors, count, pairs)) {
        for (uint32_t k = 0; k < pairs.GetCount(); ++k)
            if (!test(sensors[pairs[k] >> 32], sensors[pairs[k] & 0xFFFFFFFFu])) return;
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        const float reach = Reach(sensors[i]);
        for (uint32_t j = i + 1; j < count; ++j) {
            if (reach < Key(sensors[j])) break;
            if (!test(sensors[i], sensors[j])) return;
        }
    }
}

bool Scene::GetFirstHitSensorWithIDInRange(const Ray3& segment, Object*& object, float& squaredDistance, uint8_t& id,
                                           uint8_t minID, uint8_t maxID) const {
    object = nullptr;
    squaredDistance = FLT_MAX;
    id = 0;
    const ObjectSet& table = GetFastAccessTable(kTableSensors);
    for (uint32_t i = 0; i < table.GetCount(); ++i) {
        Object* candidate = table.GetAt(i);
        const ObjectSensorAttributes* sensors = candidate ? SensorsOf(candidate) : nullptr;
        if (!sensors || !candidate->IsActive()) continue;
        float hit = 0.0f;
        if (!segment.IntersectSphere(candidate->GetBoundingSphere(), hit) || !(hit < squaredDistance)) continue;
        for (uint32_t e = 0; e < sensors->GetSensorCount(); ++e) {
            const Sensor& sensor = sensors->GetSensorAt(e);
            if (!TakesPart(sensor) || sensor.id < minID || sensor.id > maxID) continue;
            bool touched = false;
            if (sensor.shapeType == ObjectSensorAttributes::kShapeTypeBox) {
                BoundingBox box;
                sensors->GetSensorScaledBoxAt(e, box.min, box.max);
                const Ray3 local(IntoOwnerFrame(candidate, segment.start), IntoOwnerFrame(candidate, segment.end));
                touched = local.IntersectBox(box, hit);
            } else {
                BoundingSphere sphere;
                sensors->GetSensorGlobalSphereAt(e, sphere.centre, sphere.radius);
                touched = segment.IntersectSphere(sphere, hit);
            }
            if (touched && hit < squaredDistance) {
                object = candidate;
                squaredDistance = hit;
                id = sensor.id;
            }
        }
    }
    return object != nullptr;
}

bool Scene::GetFirstHitSensor(const Ray3& segment, Object*& object, float& squaredDistance, uint8_t& id) const {
    return GetFirstHitSensorWithIDInRange(segment, object, squaredDistance, id, 0, 255);
}

bool Scene::GetFirstHitSensorWithID(const Ray3& segment, Object*& object, float& squaredDistance, uint8_t id) const {
    uint8_t found = 0;
    return GetFirstHitSensorWithIDInRange(segment, object, squaredDistance, found, id, id);
}

}  // namespace EngineCore
