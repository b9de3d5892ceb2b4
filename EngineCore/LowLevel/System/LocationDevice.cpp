// The location device over the installed location service.

#include "EngineCore/LowLevel/System/LocationDevice.h"

#include "EngineCore/LowLevel/System/LocationProvider.h"

namespace EngineCore {

namespace {

// The service a host installed, and the one the device uses (the location manager).
LocationProvider* g_installed = nullptr;
// Kept apart from g_installed, so that a provider installed while the device runs takes effect
// only after a Shutdown and the next Init.
LocationProvider* g_manager = nullptr;

}  // namespace

void LocationDevice::InstallProvider(LocationProvider* provider) { g_installed = provider; }

bool LocationDevice::CreateManager() {
    // A service already held is kept, so a second Init without a Shutdown does not switch
    // providers.
    if (!g_manager) g_manager = g_installed;
    return g_manager != nullptr;
}

void LocationDevice::DestroyManager() { g_manager = nullptr; }

void LocationDevice::Init() {
    m_latitude = m_longitude = m_altitude = 0.0f;
    m_supported = m_enabled = false;
    m_supported = CreateManager();
}

void LocationDevice::Shutdown() {
    // Makes a repeated call do nothing, such as the destructor's after an explicit Shutdown.
    if (!m_supported) return;
    if (g_manager) g_manager->StopUpdates();
    DestroyManager();
    m_enabled = m_supported = false;
}

bool LocationDevice::EnableUpdates(bool enable) {
    if (!g_manager) return false;
    if (enable) g_manager->StartUpdates();
    else g_manager->StopUpdates();
    m_enabled = enable;
    return true;
}

void LocationDevice::GetLastLocation() {
    // Read into locals first, so that a provider answering false cannot leave half a position in
    // the fields.
    double latitude = 0.0, longitude = 0.0, altitude = 0.0;
    if (!g_manager || !g_manager->GetLocation(latitude, longitude, altitude)) return;
    m_latitude = static_cast<float>(latitude);
    m_longitude = static_cast<float>(longitude);
    m_altitude = static_cast<float>(altitude);
}

}  // namespace EngineCore
