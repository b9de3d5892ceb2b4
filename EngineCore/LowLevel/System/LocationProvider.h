#pragma once
// A source of geographic positions behind the location device: the platform's location service. Linux
// has none that the player can reach, so none is installed unless a host (or a test) installs one. The
// installer owns the provider and keeps it alive while a location device uses it. Main thread only.

namespace EngineCore {

class LocationProvider {
public:
    virtual ~LocationProvider() {}

    /// Starts delivering positions.
    virtual void StartUpdates() = 0;
    /// Stops delivering positions.
    virtual void StopUpdates() = 0;
    /// The latest fix: latitude and longitude in degrees, altitude in metres. False while none arrived.
    virtual bool GetLocation(double& latitude, double& longitude, double& altitude) = 0;
};

}  // namespace EngineCore
