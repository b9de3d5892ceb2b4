#pragma once
// The kernel's location device: the last known position from the platform's location service. No
// location service exists here, so the device reports updates as unsupported and its position stays
// at 0, 0, 0.

namespace EngineCore {

class LocationDevice {
public:
    LocationDevice() = default;
    ~LocationDevice() = default;
    LocationDevice(const LocationDevice&) = delete;
    LocationDevice& operator=(const LocationDevice&) = delete;

    /// Clears every field; supported only when a location service exists (never here).
    void Init() {
        m_latitude = m_longitude = m_altitude = 0.0f;
        m_supported = m_enabled = false;
    }
    void Shutdown() { m_enabled = m_supported = false; }
    /// Starts or stops updates; false without a location service.
    bool EnableUpdates(bool) { return false; }
    /// Copies the service's last location, when it has one, into the fields.
    void GetLastLocation() {}

    bool IsSupported() const { return m_supported; }
    bool IsEnabled() const { return m_enabled; }
    float GetLatitude() const { return m_latitude; }
    float GetLongitude() const { return m_longitude; }
    float GetAltitude() const { return m_altitude; }

private:
    float m_latitude = 0.0f;
    float m_longitude = 0.0f;
    float m_altitude = 0.0f;
    bool m_supported = false;
    bool m_enabled = false;
};

}  // namespace EngineCore
