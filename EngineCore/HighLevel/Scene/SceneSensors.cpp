// Sensor collisions and sensor ray queries: the active sensor entries (collision mode 2) of this frame's
// active sensor objects are tested pairwise, every overlapping entry pair telling the AI of both objects;
// the same entries answer segment casts. Nothing is remembered between frames.

#include "EngineCore/HighLevel/AI/AIController.h"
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

// The sweep orders objects by the distance of their bounding sphere from the origin.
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

void Scene::ProcessSensorCollisions() {
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    const uint32_t count = m_activeSensors.GetCount();
    if (!messages || count == 0) return;
    Object** sensors = m_activeSensors.GetData();
    std::sort(sensors, sensors + count, [](const Object* a, const Object* b) { return Key(a) < Key(b); });

    for (uint32_t i = 0; i < count; ++i) {
        Object* a = sensors[i];
        const ObjectSensorAttributes* aSensors = SensorsOf(a);
        const float reach = Reach(a);
        for (uint32_t j = i + 1; j < count; ++j) {
            Object* b = sensors[j];
            if (reach < Key(b)) break;
            const ObjectSensorAttributes* bSensors = SensorsOf(b);
            if (!aSensors || !bSensors) continue;
            if (!((a->GetFlags() | b->GetFlags()) & Object::kFlagHasAIController)) continue;
            if (m_sectorManager && !m_sectorManager->AreSectorsRelated(a->GetSectorIndex(), b->GetSectorIndex())) continue;
            if (BoxesApart(a->GetBoundingBox(), b->GetBoundingBox())) continue;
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
        }
    }
}

bool Scene::GetFirstHitSensorWithIDInRange(const Ray3& segment, Object*& object, float& squaredDistance, uint8_t& id,
                                           uint8_t minID, uint8_t maxID) const {
    object = nullptr;
    squaredDistance = FLT_MAX;
    id = 0;
    const ObjectSet& table = m_fastAccess[kTableSensors];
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
