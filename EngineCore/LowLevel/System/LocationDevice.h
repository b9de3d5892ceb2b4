#pragma once
// The kernel's location device: the last known position from the platform's location service (a
// LocationProvider). Without a provider, location updates are unsupported: EnableUpdates answers false
// and the position stays at 0, 0, 0. The kernel creates it, calls Init, refreshes it every frame with
// GetLastLocation and shuts it down. Main thread only.

namespace EngineCore {

class LocationProvider;

class LocationDevice {
public:
    LocationDevice() = default;
    /// Stops the updates and lets the provider go.
    ~LocationDevice() { Shutdown(); }
    LocationDevice(const LocationDevice&) = delete;
    LocationDevice& operator=(const LocationDevice&) = delete;

    /// Clears every field; supported when a location service exists.
    void Init();
    /// When supported: stops the updates, lets the service go, clears enabled and supported.
    void Shutdown();
    /// Starts or stops the service's updates; false without a service, else true. Enabled becomes true
    /// only when updates were started.
    bool EnableUpdates(bool enable);
    /// Copies the service's latest fix, when it has one, into the fields; otherwise leaves them.
    void GetLastLocation();

    bool IsSupported() const { return m_supported; }
    bool IsEnabled() const { return m_enabled; }
    float GetLatitude() const { return m_latitude; }
    float GetLongitude() const { return m_longitude; }
    float GetAltitude() const { return m_altitude; }

    /// Installs the platform's location service that the next Init finds (null: none). The caller keeps
    /// it alive until the device is shut down.
    static void InstallProvider(LocationProvider* provider);

private:
    /// Takes the installed service as the manager; answers whether one exists.
    static bool CreateManager();
    /// Forgets the manager.
    static void DestroyManager();

    float m_latitude = 0.0f;
    float m_longitude = 0.0f;
    float m_altitude = 0.0f;
    bool m_supported = false;
    bool m_enabled = false;
};

}  // namespace EngineCore
