#pragma once
// The kernel's input device: touches, mouse, keys and the accelerometer. This form keeps what the kernel
// and the game's frame step call; the input rings and touch slots arrive with the input subsystem.

#include <cstdint>

namespace EngineCore {

class INPDevice {
public:
    INPDevice() = default;
    ~INPDevice() = default;
    INPDevice(const INPDevice&) = delete;
    INPDevice& operator=(const INPDevice&) = delete;

    /// The per-frame input step (queued pointer events applied); once per game frame step.
    void Update() { ++m_updateCount; }
    /// The rotation (0, -90, 180 or 90 degrees) applied to touch, mouse and accelerometer input.
    void SetViewportRotation(int16_t degrees) { m_viewportRotation = degrees; }
    int16_t GetViewportRotation() const { return m_viewportRotation; }
    /// How many input steps ran.
    uint32_t GetUpdateCount() const { return m_updateCount; }

private:
    int16_t m_viewportRotation = 0;
    uint32_t m_updateCount = 0;
};

}  // namespace EngineCore
