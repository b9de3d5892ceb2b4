#pragma once
// The kernel's one input device. The shell and the client's input entries write what the handset reports
// into it (a single touch as the mouse pointer with button 0, up to three touches as touch slots, the
// accelerometer as the motion sensor of joypad 0); once per frame the game frame step calls Update, which
// applies the queued pointer events, and the HUD then reads the state. Every position that enters the
// device is rotated by the viewport rotation, so the engine sees coordinates in the orientation in which
// the game is drawn.
//
// This platform has no keyboard, mouse wheel, joypad button, stick or infrared sensor: those queries answer
// fixed neutral values, which callers take as the absence of the facility. Main thread only.

#include "EngineCore/LowLevel/Core/Queue.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

namespace EngineCore {

class INPDevice {
public:
    /// One touch slot. A tap count of 0 means no finger is on the screen.
    struct Touch {
        uint8_t tapCount = 0;
        /// 1 began, 2 moved, 3 stationary, 4 ended, 5 cancelled, 0 never written.
        uint8_t phase = 0;
        /// Already rotated by the viewport rotation.
        float x = 0.0f;
        float y = 0.0f;
    };

    /// One queued pointer event.
    struct MouseEvent {
        enum : uint8_t { kMove = 0, kButtonDown = 1, kButtonUp = 2 };
        uint8_t kind = kMove;
        uint8_t button = 0;
        /// Meaningful for moves only, already rotated.
        float x = 0.0f;
        float y = 0.0f;
    };

    static constexpr uint32_t kTouchCount = 8;
    static constexpr uint32_t kJoypadCount = 4;
    static constexpr uint32_t kRingCapacity = 64;
    static constexpr uint32_t kKeyCount = 255;
    static constexpr uint8_t kJoypadTypeNone = 0;
    static constexpr uint8_t kJoypadTypeIPhone = 3;

    /// Plays the handset's system sound of that identifier (4095 vibrates).
    using SystemSoundFunction = void (*)(uint32_t soundID);

    /// Every flag false, rotation 0, rings of 64 allocated empty; then Init.
    INPDevice();
    /// Shutdown when initialised; frees both rings.
    ~INPDevice();
    INPDevice(const INPDevice&) = delete;
    INPDevice& operator=(const INPDevice&) = delete;

    /// Marks the device initialised, connects joypad 0 and clears the key table. Answers the flag.
    bool Init();
    /// Nothing to release on this platform; answers true.
    bool Shutdown();
    bool IsInitialized() const { return m_initialized; }

    /// Platform set-up steps; they do nothing on this platform.
    void SetWindow(void* window);
    void SetViewport(uint16_t x, uint16_t y, uint16_t width, uint16_t height);
    void SetFullScreen(bool fullScreen);
    /// The rotation in degrees (0, 90, 180 or -90) applied to every incoming position.
    void SetViewportRotation(int16_t degrees) { m_viewportRotation = degrees; }
    int16_t GetViewportRotation() const { return m_viewportRotation; }
    /// Set the mouse (with its buttons), keyboard and joypad flags for the device's life; answer true.
    bool EnableMouse();
    bool EnableKeyboard();
    bool EnableJoypads();

    // Producers (the client's input entries).
    /// Queues a move to the rotated position; dropped when 64 events wait.
    void PushMouseMoveEvent(const Vector2& position);
    /// Queues a button down (kind 1) or up (kind 2); dropped when 64 events wait.
    void PushMouseButtonEvent(uint8_t button, bool down);
    /// Writes slot `slot` at once: tap count, phase and the rotated position. Slots from 8 up are ignored.
    void SetTouch(uint8_t slot, uint8_t phase, uint8_t tapCount, const Vector2& position);
    /// Stores the accelerometer vector with x and y rotated and z unchanged.
    void SetAccelerometer(const Vector3& acceleration);
    /// Queues one typed 16-bit character; dropped when 64 wait. For platforms with a keyboard: no entry
    /// of this one types characters, and nothing here enables character input.
    void PushCharacter(uint16_t character);
    /// Lets PopCharacter deliver the typed characters; answers true.
    bool EnableCharacterInput();

    // Consumers (mostly the HUD).
    bool IsMouseEnabled() const { return m_mouseEnabled; }
    bool IsKeyboardEnabled() const { return m_keyboardEnabled; }
    bool IsCharacterInputEnabled() const { return m_characterInputEnabled; }
    bool AreJoypadsEnabled() const { return m_joypadsEnabled; }
    bool IsMultiTouchEnabled() const { return m_multiTouchEnabled; }
    bool IsVirtualMouseEnabled() const { return m_virtualMouseEnabled; }
    /// True while the virtual mouse is enabled, else the mouse-buttons flag.
    bool AreMouseButtonsEnabled() const { return m_virtualMouseEnabled || m_mouseButtonsEnabled; }
    /// The virtual mouse position while the virtual mouse is enabled, else the applied pointer position.
    Vector2 GetMousePosition() const { return m_virtualMouseEnabled ? m_virtualMousePosition : m_mousePosition; }
    /// Bit 0, 1 or 2 of the virtual button mask while the virtual mouse is enabled, else of the applied mask.
    bool IsMouseButton0Down() const { return IsMouseButtonDown(0); }
    bool IsMouseButton1Down() const { return IsMouseButtonDown(1); }
    bool IsMouseButton2Down() const { return IsMouseButtonDown(2); }
    /// The touch slot (slot below 8: the caller's obligation; the HUD copies all 8 at once).
    const Touch* GetTouch(uint8_t slot) const { return &m_touches[slot % kTouchCount]; }
    /// The oldest typed character, popped, or null when character input is off or none waits. The answer
    /// points into the device and holds until the next call.
    const uint16_t* PopCharacter();
    /// The key table's entry while the keyboard is enabled, else false; key 255 is never down.
    bool IsKeyDown(uint8_t key) const;
    /// No mouse wheel on this platform: false.
    bool IsMouseWheelUp() const { return false; }
    bool IsMouseWheelDown() const { return false; }
    /// kJoypadTypeIPhone for joypad 0, kJoypadTypeNone for the others.
    uint8_t GetJoypadType(uint8_t joypad) const { return joypad == 0 ? kJoypadTypeIPhone : kJoypadTypeNone; }
    /// No joypad buttons, sticks or infrared points on this platform: false, (0, 0), (0, 0, -1).
    bool IsJoypadButtonDown(uint8_t joypad, uint8_t button) const;
    Vector2 GetJoypadStickAxis(uint8_t joypad, uint8_t stick) const;
    Vector3 GetJoypadIRMotion(uint8_t joypad, uint8_t sensor, uint8_t point) const;
    /// The accelerometer for joypad 0, sensor 0; (0, 0, 1) for any other pair.
    Vector3 GetJoypadMotion(uint8_t joypad, uint8_t sensor) const;

    // Script and HUD controls.
    /// For a connected joypad whose stored magnitude differs: stores it and marks it changed.
    void SetJoypadVibrationsMagnitude(uint8_t joypad, float magnitude);
    float GetJoypadVibrationsMagnitude(uint8_t joypad) const;
    bool EnableMultiTouch();
    void DisableMultiTouch() { m_multiTouchEnabled = false; }
    bool EnableVirtualMouse();
    void DisableVirtualMouse() { m_virtualMouseEnabled = false; }
    /// Stored as given, without rotation.
    void SetVirtualMousePosition(const Vector2& position) { m_virtualMousePosition = position; }
    /// Sets or clears bit `button` of the virtual mask; buttons from 8 up change nothing.
    void SetVirtualMouseButtonDown(uint8_t button, bool down);
    /// Do nothing on this platform.
    void EnableJoypadMotionSensors(uint8_t joypad, bool enable);
    void EnableJoypadIRMotionSensors(uint8_t joypad, bool enable);
    /// Stored as given, without rotation (the HUD moves the pointer).
    void SetMousePosition(const Vector2& position) { m_mousePosition = position; }

    /// The per-frame step: plays a changed vibration of joypad 0 above 0.5, then applies the queued moves
    /// up to and including the first button change (at most one button change per frame).
    void Update();
    /// How many per-frame steps ran.
    uint32_t GetUpdateCount() const { return m_updateCount; }

    /// Replaces the system-sound player (null restores the platform's, which has no vibrator here and
    /// plays nothing). Install before the device is used.
    static void SetSystemSoundFunction(SystemSoundFunction function);

private:
    bool IsMouseButtonDown(uint8_t bit) const;
    /// Plays a system sound through the installed player.
    static void PlaySystemSound(uint32_t soundID);
    /// Rotates (x, y) in place by the viewport rotation.
    void Rotate(float& x, float& y) const;

    bool m_initialized = false;
    bool m_mouseEnabled = false;
    bool m_keyboardEnabled = false;
    bool m_characterInputEnabled = false;
    bool m_joypadsEnabled = false;
    bool m_multiTouchEnabled = false;
    bool m_virtualMouseEnabled = false;
    bool m_mouseButtonsEnabled = false;
    Touch m_touches[kTouchCount];
    bool m_joypadConnected[kJoypadCount] = {};
    float m_joypadVibration[kJoypadCount] = {};
    bool m_joypadVibrationChanged[kJoypadCount] = {};
    Queue<uint16_t> m_characters;
    uint16_t m_poppedCharacter = 0;
    int16_t m_viewportRotation = 0;
    Vector2 m_mousePosition;
    Vector2 m_virtualMousePosition;
    uint8_t m_mouseButtons = 0;
    uint8_t m_virtualMouseButtons = 0;
    Queue<MouseEvent> m_mouseEvents;
    // The platform half: one entry per key code 0 to 254 (nonzero = down), and the accelerometer.
    uint8_t m_keys[kKeyCount] = {};
    Vector3 m_accelerometer{0.0f, 0.0f, 1.0f};
    uint32_t m_updateCount = 0;
};

}  // namespace EngineCore
