#pragma once
// The sensor block (type bit 0x20): sensor volumes (spheres and boxes in the owner's space) that the scene
// tests against each other and against segments. The block only stores the entries and turns them into
// world-space spheres and boxes.

#include "EngineCore/HighLevel/Object/ObjectAttributes.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

namespace EngineCore {

class ObjectSensorAttributes : public ObjectAttributes {
public:
    enum ShapeType : uint8_t { kShapeTypeSphere = 1, kShapeTypeBox = 2 };
    static constexpr uint8_t kFlagActive = 0x2;

    /// One sensor volume (copied bitwise).
    struct Sensor {
        uint8_t flags = kFlagActive;
        uint8_t id = 0;
        uint8_t collisionMode = 2;  ///< only mode 2 takes part in collisions and queries
        uint8_t shapeType = kShapeTypeSphere;
        Vector3 a;  ///< sphere centre, or box minimum
        Vector3 b;  ///< box maximum
        float radius = 1.0f;
    };

    ~ObjectSensorAttributes() override;

    /// Appends the stored entries, all active (a count beyond the block's bytes is refused).
    bool Load(File& file, uint8_t version) override;
    [[nodiscard]] bool Save(File& file) override;
    bool Copy(const Object& source) override;
    /// The union of the world boxes of the sphere and box entries; none without such an entry.
    bool ComputeBoundingBox(BoundingBox& box) const override;

    uint32_t GetSensorCount() const { return m_sensors.GetCount(); }
    const Sensor& GetSensorAt(uint32_t index) const { return m_sensors[index]; }
    /// Appends a new active unit sphere; false when the list cannot grow.
    bool AddSensor(uint32_t& index);
    /// Removes the entry when index is below the count; refreshes the owner either way.
    void RemoveSensorAt(uint32_t index);
    void RemoveAllSensors();
    /// The setters and getters below take an index below the count.
    void SetSensorActiveAt(uint32_t index, bool active);
    void SetSensorIDAt(uint32_t index, uint8_t id) { m_sensors[index].id = id; }
    void SetSensorShapeTypeAt(uint32_t index, uint8_t type);
    void SetSensorSphereAt(uint32_t index, const Vector3& centre, float radius);
    void SetSensorBoxAt(uint32_t index, const Vector3& min, const Vector3& max);
    void GetSensorSphereAt(uint32_t index, Vector3& centre, float& radius) const;
    /// A and B scaled by the owner transform's own scale.
    void GetSensorScaledBoxAt(uint32_t index, Vector3& min, Vector3& max) const;
    /// The sphere in world space (own scale, global rotation and translation).
    void GetSensorGlobalSphereAt(uint32_t index, Vector3& centre, float& radius) const;

private:
    void RefreshOwner();
    void ComputeWorldBox(const Sensor& sensor, BoundingBox& box) const;

    Array<Sensor, 0> m_sensors;
};

}  // namespace EngineCore
