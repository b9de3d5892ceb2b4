// The input device's portable half: the rings, the touch slots, the per-frame step and the rotation of
// incoming positions.

#include "EngineCore/LowLevel/Input/INPDevice.h"

#include "EngineCore/LowLevel/Core/Log.h"

#include <cmath>

namespace EngineCore {

namespace {

// The handset's system sound that vibrates it.
constexpr uint32_t kVibrateSoundID = 4095;

}  // namespace

INPDevice::INPDevice() {
    // A ring that cannot be allocated has capacity 0 and refuses every push.
    if (!m_characters.Init(kRingCapacity) || !m_mouseEvents.Init(kRingCapacity))
        Log::Error(0, "INPDevice::INPDevice ( ) : not enough memory for the input rings");
    // Init runs even when a ring could not be allocated, so the touch slots, the accelerometer and
    // the vibration work without queued events.
    Init();
}

INPDevice::~INPDevice() {
    if (m_initialized) Shutdown();
    m_mouseEvents.Release();
    m_characters.Release();
}

bool INPDevice::EnableMouse() {
    m_mouseEnabled = true;
    m_mouseButtonsEnabled = true;
    return true;
}

bool INPDevice::EnableKeyboard() {
    m_keyboardEnabled = true;
    return true;
}

bool INPDevice::EnableJoypads() {
    m_joypadsEnabled = true;
    return true;
}

bool INPDevice::EnableCharacterInput() {
    m_characterInputEnabled = true;
    return true;
}

bool INPDevice::EnableMultiTouch() {
    m_multiTouchEnabled = true;
    return true;
}

// From here the position and button getters answer the virtual pair, including bits left set
// earlier. Update goes on applying queued events to the real pair, so disabling the virtual mouse
// shows the pointer as it then stands.
bool INPDevice::EnableVirtualMouse() {
    m_virtualMouseEnabled = true;
    return true;
}

// Quarter turns about the origin: (3, 5) becomes (-5, 3) at 90, and -90 turns that back into (3,
// 5). Other values, 270 included, leave the point as it is.
void INPDevice::Rotate(float& x, float& y) const {
    // Both inputs are copied because x is overwritten before y is computed from it.
    const float ox = x, oy = y;
    switch (m_viewportRotation) {
        case 90: x = -oy; y = ox; break;
        case 180: x = -ox; y = -oy; break;
        case -90: x = oy; y = -ox; break;
        default: break;
    }
}

void INPDevice::PushMouseMoveEvent(const Vector2& position) {
    MouseEvent event;
    event.kind = MouseEvent::kMove;
    event.x = position.x;
    event.y = position.y;
    // Rotated when queued, so a later change of the viewport rotation does not alter events
    // already waiting.
    Rotate(event.x, event.y);
    m_mouseEvents.Push(event);
}

void INPDevice::PushMouseButtonEvent(uint8_t button, bool down) {
    MouseEvent event;
    event.kind = down ? MouseEvent::kButtonDown : MouseEvent::kButtonUp;
    event.button = button;
    m_mouseEvents.Push(event);
}

// Bypasses the ring: the slot is overwritten at once, whether or not multi-touch is enabled, so a
// reader sees just the latest phase and not those in between.
void INPDevice::SetTouch(uint8_t slot, uint8_t phase, uint8_t tapCount, const Vector2& position) {
    if (slot >= kTouchCount) return;
    Touch& touch = m_touches[slot];
    touch.tapCount = tapCount;
    touch.phase = phase;
    touch.x = position.x;
    touch.y = position.y;
    Rotate(touch.x, touch.y);
}

void INPDevice::SetAccelerometer(const Vector3& acceleration) {
    m_accelerometer = acceleration;
    Rotate(m_accelerometer.x, m_accelerometer.y);
}

void INPDevice::PushCharacter(uint16_t character) { m_characters.Push(character); }

const uint16_t* INPDevice::PopCharacter() {
    if (!m_characterInputEnabled || m_characters.IsEmpty()) return nullptr;
    // Copied out before the pop, so the returned pointer does not depend on the ring entry being
    // given up.
    m_poppedCharacter = m_characters.GetHead();
    m_characters.Pop();
    return &m_poppedCharacter;
}

bool INPDevice::IsMouseButtonDown(uint8_t bit) const {
    const uint8_t mask = m_virtualMouseEnabled ? m_virtualMouseButtons : m_mouseButtons;
    return (mask >> bit) & 1u;
}

void INPDevice::SetJoypadVibrationsMagnitude(uint8_t joypad, float magnitude) {
    if (joypad >= kJoypadCount || !m_joypadConnected[joypad]) return;
    // An unchanged magnitude does not raise the flag, so setting 0.8 every frame vibrates once,
    // not every frame.
    if (m_joypadVibration[joypad] == magnitude) return;
    m_joypadVibration[joypad] = magnitude;
    m_joypadVibrationChanged[joypad] = true;
}

float INPDevice::GetJoypadVibrationsMagnitude(uint8_t joypad) const {
    return joypad < kJoypadCount ? m_joypadVibration[joypad] : 0.0f;
}

void INPDevice::SetVirtualMouseButtonDown(uint8_t button, bool down) {
    if (button >= 8) return;
    // Button 2 gives the bit value 4: pressing it turns mask 1 into 5, and releasing it gives 1
    // again.
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    m_virtualMouseButtons = down ? static_cast<uint8_t>(m_virtualMouseButtons | bit)
                                 : static_cast<uint8_t>(m_virtualMouseButtons & ~bit);
}

void INPDevice::Update() {
    ++m_updateCount;

    // Exactly 0.5 does not vibrate; joypads 1 to 3 are never connected.
    if (m_joypadVibrationChanged[0]) {
        // The sign is ignored, and a weak magnitude uses up the change as well. Of several changes
        // between two updates the last one decides.
        if (std::fabs(m_joypadVibration[0]) > 0.5f) PlaySystemSound(kVibrateSoundID);
        m_joypadVibrationChanged[0] = false;
    }

    // Every move up to and including the first button change, and at most one button change: a press and
    // a release within one frame reach the HUD in two successive frames.
    while (!m_mouseEvents.IsEmpty()) {
        const MouseEvent event = m_mouseEvents.GetHead();
        m_mouseEvents.Pop();
        if (event.kind == MouseEvent::kMove) {
            m_mousePosition = Vector2(event.x, event.y);
            continue;
        }
        if (event.button < 8) {
            const uint8_t bit = static_cast<uint8_t>(1u << event.button);
            if (event.kind == MouseEvent::kButtonDown) m_mouseButtons = static_cast<uint8_t>(m_mouseButtons | bit);
            if (event.kind == MouseEvent::kButtonUp) m_mouseButtons = static_cast<uint8_t>(m_mouseButtons & ~bit);
        }
        // A button from 8 up also ends the step, though it changes no mask. With move A, down,
        // move B and up queued, this frame ends pressed at A and the next released at B.
        break;
    }
}

}  // namespace EngineCore
