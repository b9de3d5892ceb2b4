// The input device's platform half on Linux. The shell delivers touches, the pointer and the
// accelerometer through the portable producers; there is no keyboard, mouse wheel, joypad button, stick,
// infrared sensor or vibrator, so those answer fixed neutral values and a vibration plays nothing.

#include "EngineCore/LowLevel/Input/INPDevice.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <cstring>

namespace EngineCore {

namespace {

// No vibrator on this platform: the system sound is not played.
void PlayNoSystemSound(uint32_t) {}

INPDevice::SystemSoundFunction g_systemSound = PlayNoSystemSound;

}  // namespace

void INPDevice::SetSystemSoundFunction(SystemSoundFunction function) {
    g_systemSound = function ? function : PlayNoSystemSound;
}

void INPDevice::PlaySystemSound(uint32_t soundID) { g_systemSound(soundID); }

bool INPDevice::Init() {
    m_initialized = true;
    m_joypadConnected[0] = true;
    std::memset(m_keys, 0, sizeof(m_keys));
    return m_initialized;
}

bool INPDevice::Shutdown() { return true; }

void INPDevice::SetWindow(void*) {}
void INPDevice::SetViewport(uint16_t, uint16_t, uint16_t, uint16_t) {}
void INPDevice::SetFullScreen(bool) {}
void INPDevice::EnableJoypadMotionSensors(uint8_t, bool) {}
void INPDevice::EnableJoypadIRMotionSensors(uint8_t, bool) {}

bool INPDevice::IsKeyDown(uint8_t key) const {
    if (!m_initialized) {
        // A programming error: the HUD asks only once EnableKeyboard ran, after Init.
        Log::Error(0, "bInitialized");
        return false;
    }
    if (!m_keyboardEnabled || key >= kKeyCount) return false;
    return m_keys[key] != 0;
}

bool INPDevice::IsJoypadButtonDown(uint8_t, uint8_t) const { return false; }

Vector2 INPDevice::GetJoypadStickAxis(uint8_t, uint8_t) const { return Vector2(0.0f, 0.0f); }

Vector3 INPDevice::GetJoypadIRMotion(uint8_t, uint8_t, uint8_t) const { return Vector3(0.0f, 0.0f, -1.0f); }

Vector3 INPDevice::GetJoypadMotion(uint8_t joypad, uint8_t sensor) const {
    if (joypad == 0 && sensor == 0) return m_accelerometer;
    return Vector3(0.0f, 0.0f, 1.0f);
}

}  // namespace EngineCore
