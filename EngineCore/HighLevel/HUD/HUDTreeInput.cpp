// Input routing of a HUD tree: the per-frame snapshot of the input device, the reaction of components to
// the keyboard and the pointer, the focus actions, and the input events queued for the player's AI.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/HUD/HUDAction.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"

#include <cmath>
#include <cstring>

namespace EngineCore {

namespace {

// Turns raw device state into per-frame edges (pressed, held, released), lets the focused
// component and the one under the cursor react to them, then queues messages for AI handlers.
// UpdateFromInput fixes the order: stale focus is dropped, the device is read, keyboard and
// pointer reactions collect actions in m_pendingActions, those run, focus changes are reported,
// and events go out last. The later steps work from the stored snapshot and the cursor ray, so
// moving one ahead of ReadInputDevice would make it use the previous frame. Events go to the bound
// AI models if there are input bindings, otherwise to all of the user's AI instances that handle
// them.
constexpr uint32_t kKeyLShift = 28;
constexpr uint32_t kKeyRShift = 29;
constexpr uint32_t kKeyUp = 30;
constexpr uint32_t kKeyDown = 31;
constexpr uint32_t kKeyRight = 32;
constexpr uint32_t kKeyLeft = 33;
constexpr uint32_t kKeyReturn = 35;
constexpr uint32_t kKeySpace = 36;
constexpr uint32_t kKeyHome = 39;
constexpr uint32_t kKeyEnd = 40;
constexpr uint32_t kKeyDelete = 42;
constexpr uint32_t kKeyBackspace = 76;

// Characters of the keys 77 to 114 (0 for the keys that type nothing).
constexpr uint8_t kPunctuation[38] = {0x2C, 0x21, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x5B, 0x5D, 0x7B, 0x7D,
                                      0x28, 0x29, 0x5F, 0x2E, 0x23, 0x2F, 0x5C, 0x24, 0x80, 0x26, 0x2D, 0x2B, 0x2A,
                                      0x27, 0x60, 0x22, 0x7C, 0xE8, 0xE9, 0xE0, 0xE7, 0xF9, 0,    0,    0x25};

// The character a key types, 0 for none.
uint8_t KeyCharacter(uint32_t key, bool shift) {
    // Keys 0 to 25 are the letters in alphabetical order. Shift changes letters and nothing else.
    if (key <= 25) return static_cast<uint8_t>((shift ? 'A' : 'a') + key);
    if (key == kKeySpace) return ' ';
    if (key >= 56 && key <= 65) return static_cast<uint8_t>('0' + (key - 56));
    // A second range of digit keys: 60 and 70 both type '4'.
    if (key >= 66 && key <= 75) return static_cast<uint8_t>('0' + (key - 66));
    // The bounds match the 38 entries of the table, 114 - 77 = 37 being the last index.
    if (key >= 77 && key <= 114) return kPunctuation[key - 77];
    return 0;
}

Vector3 Normalized(const Vector3& v) {
    const float l = v.x * v.x + v.y * v.y + v.z * v.z + 1e-10f;
    // The small term added above keeps the square root away from zero. A zero vector leaves
    // exactly that term, fails this test and gives (0, 0, 0), as does NaN.
    if (!(l > 1e-10f)) return Vector3(0.0f, 0.0f, 0.0f);
    const float inv = 1.0f / std::sqrt(l);
    return Vector3(v.x * inv, v.y * inv, v.z * inv);
}

// Whether the instance is enabled and its model has an enabled handler of that name.
bool TakesEvent(const AIModelInstance* instance, const char* handler) {
    return instance && instance->IsEnabled() && instance->GetModel() && instance->GetModel()->HasEngineHandler(handler);
}

GamePlayer* CurrentUser(Game* game) { return game ? game->GetPlayer(game->GetCurrentPlayerID()) : nullptr; }

}  // namespace

// The set is a bit array of 256 keys, eight to a byte: key 42 is bit 2 of byte 5. Larger keys are
// ignored, which keeps the write inside 32 bytes.
void HUDTree::SetKey(uint8_t* set, uint32_t key, bool on) {
    if (key >= 256) return;
    if (on) set[key >> 3] |= static_cast<uint8_t>(1u << (key & 7));
    else set[key >> 3] &= static_cast<uint8_t>(~(1u << (key & 7)));
}

// Null is ignored, so callers can pass a component's action without checking that one is set.
void HUDTree::AppendPending(HUDAction* action) {
    if (action) m_pendingActions.Add(action);
}

// While modal components are stacked, only the top one and its descendants react to the pointer.
// The walk up the Parent chain finds out whether the element belongs to it.
bool HUDTree::IsPointerInteractive(const HUDElement* element) const {
    if (!element || !element->IsInteractive()) return false;
    if (m_modalStack.IsEmpty()) return true;
    const HUDElement* modal = m_modalStack.GetLast();
    for (const HUDElement* a = element; a; a = a->Parent) {
        if (a == modal) return true;
    }
    return false;
}

// The frame ----------------------------------------------------------------------------------------------

void HUDTree::UpdateFromInput() {
    INPDevice* device = Kernel::GetInstance()->GetInputDevice();
    // Without a working device the whole update is skipped, and the snapshot and focus stay as
    // they were.
    if (!device || !device->IsInitialized()) {
        Log::Error(1, "HUDTree::UpdateFromInput ( ) : input device not initialized");
        return;
    }
    if (!m_focusedElement || !m_focusedElement->IsFocusable()) {
        SetFocusedElement(nullptr);
    } else {
        // Focus is lost as soon as the component or an ancestor is inactive, hidden, fully
        // transparent or without any size, so keys don't reach something the user can't see.
        for (const HUDElement* a = m_focusedElement; a; a = a->Parent) {
            if (!a->IsActive() || !a->IsVisible() || (a->Size.x == 0.0f && a->Size.y == 0.0f) || a->Opacity == 0) {
                SetFocusedElement(nullptr);
                break;
            }
        }
    }
    // Shape 0 is the default for the frame. UpdateCursorShape overrides it when the pointer update
    // runs.
    m_cursorShape = 0;
    ReadInputDevice(device);
    UpdateElementsFromInput();
    m_mouseButtonsAvailable = device->AreMouseButtonsEnabled();
    // Comparing with the focus of the previous update catches changes from any source, including
    // the pointer code, which assigns m_focusedElement directly. The component losing focus is
    // told before the one gaining it, and focus that leaves and returns within one update triggers
    // neither action.
    if (m_focusedElement != m_previousFocusedElement) {
        if (m_previousFocusedElement) CallAction(m_previousFocusedElement->OnLooseFocusAction);
        if (m_focusedElement) CallAction(m_focusedElement->OnGainFocusAction);
        m_previousFocusedElement = m_focusedElement;
    }
    // Comes after the component update because that is where the cursor ray sent with the mouse
    // events is computed.
    DispatchInputEvents();
}

// Each device group is refreshed only while it is available, otherwise its fields keep their last
// values. Edges come from comparing the new reading with the stored state, so this should run once
// per frame: a second run would turn a fresh press into a plain hold.
void HUDTree::ReadInputDevice(INPDevice* device) {
    m_keyboardAvailable = device->IsKeyboardEnabled();
    if (m_keyboardAvailable) {
        for (uint32_t k = 0; k < 256; ++k) {
            const bool down = device->IsKeyDown(static_cast<uint8_t>(k));
            if (down) {
                // m_keysPressed has to be worked out before m_keysDown is updated, as it needs the
                // old state. A key held for two frames is pressed and down in the first, only down
                // in the second, and released for one frame after that.
                SetKey(m_keysPressed, k, !KeyIn(m_keysDown, k));
                SetKey(m_keysDown, k, true);
                SetKey(m_keysReleased, k, false);
            } else {
                SetKey(m_keysPressed, k, false);
                SetKey(m_keysReleased, k, KeyIn(m_keysDown, k));
                SetKey(m_keysDown, k, false);
            }
        }
        // Typed characters last for one frame, so the list is emptied even when character input is
        // off.
        m_typedKeys.RemoveAll(false);
        if (device->IsCharacterInputEnabled()) {
            // The device's ring holds at most its capacity, so this ends.
            while (const uint16_t* typed = device->PopCharacter()) m_typedKeys.Add(*typed);
        }
    }
    m_mouseAvailable = device->IsMouseEnabled() || device->IsVirtualMouseEnabled();
    if (m_mouseAvailable) {
        m_previousCursorPosition = m_cursorPosition;
        m_cursorPosition = device->GetMousePosition();
        const bool moved =
            m_cursorPosition.x != m_previousCursorPosition.x || m_cursorPosition.y != m_previousCursorPosition.y;
        // Movement caused by a script does not count as the user moving the mouse. The flag is
        // cleared right after, so it suppresses a single frame.
        m_cursorMoved = moved && !m_cursorMovedByScript;
        m_cursorMovedByScript = false;
        // The wheel is reduced to one step per frame, -1 for down and 1 for up. Down wins if both
        // are reported.
        m_mouseWheel = device->IsMouseWheelDown() ? -1 : (device->IsMouseWheelUp() ? 1 : 0);
        const bool reported[3] = {device->IsMouseButton0Down(), device->IsMouseButton1Down(), device->IsMouseButton2Down()};
        for (uint32_t b = 0; b < 3; ++b) {
            // With mouse buttons disabled no new press starts, but a button already down is
            // followed until the device reports it up, so its release is still seen.
            if ((m_mouseButtonDown[b] || device->AreMouseButtonsEnabled()) && reported[b]) {
                m_mouseButtonPressed[b] = !m_mouseButtonDown[b];
                m_mouseButtonDown[b] = true;
                m_mouseButtonReleased[b] = false;
                // Records where the press began. The position is left alone while the button stays
                // down.
                if (m_mouseButtonPressed[b]) m_mouseButtonPressPositions[b] = m_cursorPosition;
            } else {
                m_mouseButtonPressed[b] = false;
                m_mouseButtonReleased[b] = m_mouseButtonDown[b];
                m_mouseButtonDown[b] = false;
            }
        }
    }
    m_joypadsAvailable = device->AreJoypadsEnabled();
    if (m_joypadsAvailable) {
        for (uint32_t j = 0; j < kJoypads; ++j) {
            for (uint32_t s = 0; s < 2; ++s) {
                const Vector2& sc = m_stick[j][s][0];
                const Vector2& sp = m_stick[j][s][1];
                m_stickChanged[s][j] = sc.x != sp.x || sc.y != sp.y;
                const Vector3& mc = m_motion[j][s][0];
                const Vector3& mp = m_motion[j][s][1];
                m_motionChanged[s][j] = mc.x != mp.x || mc.y != mp.y || mc.z != mp.z;
            }
            bool irChanged = false;
            for (uint32_t p = 0; p < 4; ++p) {
                irChanged = irChanged || std::memcmp(&m_irPoints[j][p][0], &m_irPoints[j][p][1], sizeof(Vector3)) != 0;
            }
            m_irChanged[j] = irChanged;
            const uint8_t joypad = static_cast<uint8_t>(j);
            for (uint32_t s = 0; s < 2; ++s) {
                // For sticks, motion and IR points slot 0 is the newest sample and slot 1 the one
                // before. The old value must be moved before slot 0 is overwritten.
                m_stick[j][s][1] = m_stick[j][s][0];
                m_stick[j][s][0] = device->GetJoypadStickAxis(joypad, static_cast<uint8_t>(s));
                m_motion[j][s][1] = m_motion[j][s][0];
                m_motion[j][s][0] = device->GetJoypadMotion(joypad, static_cast<uint8_t>(s));
            }
            for (uint32_t p = 0; p < 4; ++p) {
                m_irPoints[j][p][1] = m_irPoints[j][p][0];
                m_irPoints[j][p][0] = device->GetJoypadIRMotion(joypad, 0, static_cast<uint8_t>(p));
            }
            // Buttons use the opposite order: slot 0 is the previous mask and slot 1 the current
            // one. The event code relies on this to tell a press from a release.
            m_joypadButtons[j][0] = m_joypadButtons[j][1];
            uint16_t buttons = 0;
            for (uint32_t b = 0; b < 16; ++b) {
                // Bit b stands for button b, so buttons 0 and 3 held together give 9.
                if (device->IsJoypadButtonDown(joypad, static_cast<uint8_t>(b))) buttons |= static_cast<uint16_t>(1u << b);
            }
            m_joypadButtons[j][1] = buttons;
        }
    }
    if (device->IsMultiTouchEnabled()) {
        uint32_t down = 0, before = 0;
        bool changed = false;
        for (uint32_t t = 0; t < kTouchSlots; ++t) {
            const INPDevice::Touch* touch = device->GetTouch(static_cast<uint8_t>(t));
            TouchSlot slot;
            slot.State = touch->tapCount;
            slot.Second = touch->phase;
            slot.X = touch->x;
            slot.Y = touch->y;
            m_touches[t] = slot;
            // A slot counts as touched when its State, taken from the tap count, is not zero.
            down += slot.State != 0 ? 1 : 0;
            before += m_previousTouches[t].State != 0 ? 1 : 0;
            // Coordinates are compared byte by byte, so a repeated NaN counts as unchanged.
            changed = changed || slot.State != m_previousTouches[t].State || slot.Second != m_previousTouches[t].Second ||
                      std::memcmp(&slot.X, &m_previousTouches[t].X, 4) != 0 ||
                      std::memcmp(&slot.Y, &m_previousTouches[t].Y, 4) != 0;
        }
        // A sequence spans from the first finger down to the last finger up. Going from one finger
        // to two sets neither flag, only m_touchesChanged.
        m_touchSequenceBegan = before == 0 && down > 0;
        m_touchSequenceEnded = down == 0 && before > 0;
        m_touchesChanged = changed;
        // Copied after the comparison above, which needs the touches of the earlier read.
        for (uint32_t t = 0; t < kTouchSlots; ++t) m_previousTouches[t] = m_touches[t];
    }
}

// Component interaction ------------------------------------------------------------------------------------

void HUDTree::UpdateElementsFromInput() {
    // Reactions are collected first and run together at the end, so no action from the list can
    // alter the tree or the focus while the keyboard and pointer code is still working with them.
    m_pendingActions.RemoveAll(false);
    // The keyboard goes first, so text typed in the same frame as a click reaches the component
    // that had the focus before the click.
    UpdateKeyboardInteraction();
    if (m_mouseAvailable && Kernel::GetInstance()->GetCurrentGame()) UpdatePointerInteraction();
    // CallAction refuses actions that already run, so an action collected twice starts once.
    for (uint32_t i = 0; i < m_pendingActions.GetCount(); ++i) CallAction(m_pendingActions[i]);
    m_pendingActions.RemoveAll(false);
}

// Works on fresh presses, so holding an arrow key or Return queues its action once and does not
// repeat it.
void HUDTree::UpdateKeyboardInteraction() {
    HUDElement* f = m_focusedElement;
    if (!m_keyboardAvailable || !f) return;
    if (KeyIn(m_keysPressed, kKeyUp)) AppendPending(f->OnKeyUpAction);
    if (KeyIn(m_keysPressed, kKeyDown)) AppendPending(f->OnKeyDownAction);
    if (KeyIn(m_keysPressed, kKeyRight)) AppendPending(f->OnKeyRightAction);
    if (KeyIn(m_keysPressed, kKeyLeft)) AppendPending(f->OnKeyLeftAction);
    if (KeyIn(m_keysPressed, kKeyReturn) && (f->Type == HUDElement::kTypeButton || f->Type == HUDElement::kTypeEdit))
        AppendPending(f->OnClickedAction);
    if (f->Type == HUDElement::kTypeEdit) {
        UpdateEditText(f);
    } else if (f->Type == HUDElement::kTypeList && (f->TypeFlags & HUDElement::kListMouseWheel)) {
        if (m_mouseWheel > 0) f->ListScrollUpOneItem();
        else if (m_mouseWheel < 0) f->ListScrollDownOneItem();
    }
}

// Shared by both text paths of UpdateEditText. Cursor and deletion keys act directly, and other
// keys insert the character they type, if they have one.
void HUDTree::ApplyEditKey(HUDElement* edit, uint8_t key) {
    switch (key) {
    case kKeyRight: edit->EditSetCursorPos(static_cast<uint16_t>(edit->EditCursorPos + 1)); return;
    case kKeyLeft:
        // At position 0 the subtraction would wrap to 65535 in the 16-bit cast, hence the test.
        if (edit->EditCursorPos > 0) edit->EditSetCursorPos(static_cast<uint16_t>(edit->EditCursorPos - 1));
        return;
    case kKeyHome: edit->EditSetCursorPos(0); return;
    case kKeyEnd: {
        const uint32_t n = edit->GetTextCharacterCount();
        // The cursor position has 16 bits. Without the limit a text of 65536 characters would put
        // the cursor at 0 instead of near the end.
        edit->EditSetCursorPos(static_cast<uint16_t>(n > 0xFFFF ? 0xFFFF : n));
        return;
    }
    case kKeyDelete: edit->EditDeleteCharacterAtCursor(); return;
    case kKeyBackspace: edit->EditDeleteCharacterBeforeCursor(); return;
    default: break;
    }
    // Shift is read from the held keys, since it usually went down in an earlier frame than the
    // letter.
    const bool shift = KeyIn(m_keysDown, kKeyLShift) || KeyIn(m_keysDown, kKeyRShift);
    if (const uint8_t c = KeyCharacter(key, shift)) edit->EditInsertCharacter(c);
}

void HUDTree::UpdateEditText(HUDElement* edit) {
    INPDevice* device = Kernel::GetInstance()->GetInputDevice();
    // The device's character list and the pressed-key set describe the same typing, so one or the
    // other is used. Applying both would enter characters twice.
    if (device && device->IsCharacterInputEnabled()) {
        for (uint32_t i = 0; i < m_typedKeys.GetCount(); ++i) {
            const uint16_t entry = m_typedKeys[i];
            // The low byte holds the key, and entries whose high byte is zero are skipped. 0x014C
            // applies key 76, Backspace, while 0x004C does nothing.
            if ((entry >> 8) == 0) continue;
            ApplyEditKey(edit, static_cast<uint8_t>(entry & 0xFF));
        }
        return;
    }
    // Without character input the order of typing within a frame is unknown, so keys are applied
    // in a fixed order: letters, digits, space, punctuation, then editing keys. B and A pressed in
    // the same frame give "ab".
    for (uint32_t k = 0; k <= 25; ++k) {
        if (KeyIn(m_keysPressed, k)) ApplyEditKey(edit, static_cast<uint8_t>(k));
    }
    for (uint32_t d = 0; d < 10; ++d) {
        // Both digit ranges are folded into the first, so keys 61 and 71 pressed together enter a
        // single 5.
        if (KeyIn(m_keysPressed, 56 + d) || KeyIn(m_keysPressed, 66 + d)) ApplyEditKey(edit, static_cast<uint8_t>(56 + d));
    }
    if (KeyIn(m_keysPressed, kKeySpace)) ApplyEditKey(edit, kKeySpace);
    for (uint32_t k = 77; k <= 114; ++k) {
        if (KeyIn(m_keysPressed, k)) ApplyEditKey(edit, static_cast<uint8_t>(k));
    }
    // Applied after the characters and in this order. If End and Home are pressed in the same
    // frame, Home comes last and decides the position.
    const uint32_t editing[] = {kKeyBackspace, kKeyDelete, kKeyLeft, kKeyRight, kKeyEnd, kKeyHome};
    for (uint32_t k : editing) {
        if (KeyIn(m_keysPressed, k)) ApplyEditKey(edit, static_cast<uint8_t>(k));
    }
}

namespace {

// v / |v| with a guard: (0, 0, 0) for a vector of no length.
Vector3 GuardedNormal(const Vector3& v) {
    const float l = v.x * v.x + v.y * v.y + v.z * v.z + 1e-10f;
    if (!(l > 1e-10f)) return Vector3(0.0f, 0.0f, 0.0f);
    const float k = 1.0f / std::sqrt(l);
    return Vector3(v.x * k, v.y * k, v.z * k);
}

float Clamped(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

// Stores a world-space ray from the camera through the cursor, which the mouse events carry as a
// start point and a direction. It works from m_cursorPosition and so must follow ReadInputDevice.
void HUDTree::ComputeCursorRay() {
    // The current user's active camera; without a user or a camera the ray stays as it was.
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    GamePlayer* user = game ? game->GetCurrentPlayer() : nullptr;
    const Object* camera = user ? user->GetActiveCamera() : nullptr;
    const auto* lens =
        camera ? static_cast<const ObjectCameraAttributes*>(camera->GetAttributes(Object::kTypeCamera)) : nullptr;
    if (!lens) return;
    // A cursor outside the screen is moved to the nearest edge, so the ray stays within the view.
    const float x = Clamped(m_cursorPosition.x), y = Clamped(m_cursorPosition.y);
    const GFXDevice* device = Kernel::GetInstance()->GetGraphicDevice();
    Vector2 p(x, y);
    // Undoes the rotation of the viewport before the point is projected back. The cursor (0.5,
    // 0.2) becomes (0.2, -0.5) at 90, (-0.5, -0.2) at 180 and (-0.2, 0.5) at -90.
    switch (device ? device->ViewportRotation : 0) {
    case 90: p = Vector2(y, -x); break;
    case 180: p = Vector2(-x, -y); break;
    case -90: p = Vector2(-y, x); break;
    default: break;
    }
    const float nearDistance = lens->minViewDistance;
    const Vector3 w = lens->inverseViewProjectionMatrix.TransformPoint(Vector3(p.x, p.y, -nearDistance));
    const Vector3 e = camera->GetTransform().GetTranslation(kGlobalSpace);
    // Direction from the camera's position through the unprojected cursor point. If the two
    // coincide it is zero, and the start and end of the ray both fall on the camera.
    const Vector3 d = GuardedNormal(Vector3(w.x - e.x, w.y - e.y, w.z - e.z));
    // The ray starts at the near distance, measured along the ray itself, and ends 100 units
    // further on.
    m_cursorRayStart = Vector3(e.x + nearDistance * d.x, e.y + nearDistance * d.y, e.z + nearDistance * d.z);
    m_cursorRayEnd = Vector3(m_cursorRayStart.x + 100.0f * d.x, m_cursorRayStart.y + 100.0f * d.y,
                             m_cursorRayStart.z + 100.0f * d.z);
}

void HUDTree::UpdateCursorShape(bool interactive) {
    // The value 1 means that no shape is forced. Any other value replaces the shape chosen from
    // the components.
    if (m_forcedCursorShape != 1) {
        m_cursorShape = m_forcedCursorShape;
        return;
    }
    // Edits, sliders and lists have rules of their own, everything else gets 2. A slider or list
    // shows 2 over a part that reacts, and when nothing is pressed a list area without a row under
    // the cursor stays at 0.
    auto shapeFor = [](const HUDElement* e, int32_t part, int32_t item, bool pressed) -> uint8_t {
        if (e->Type == HUDElement::kTypeEdit) return 7;
        if (e->Type == HUDElement::kTypeSlider || e->Type == HUDElement::kTypeList) {
            if (pressed) return part != 0 ? 2 : 0;
            return (part == 0 || (part == 1 && item == -1)) ? 0 : 2;
        }
        return 2;
    };
    // While the button is held, the pressed component decides, even with the cursor elsewhere, so
    // the shape doesn't flicker during a drag. If neither branch applies, the 0 set at the start
    // of the update remains.
    if (m_mouseButtonDown[0] && m_pressedElement) {
        m_cursorShape = shapeFor(m_pressedElement, m_pressedPart, 0, true);
    } else if (!m_mouseButtonDown[0] && interactive) {
        m_cursorShape = shapeFor(m_underCursorElement, m_underCursorPart, m_underCursorItem, false);
    }
}

// Tracks three components across frames: the one under the cursor, the hovered one, and the one on
// which button 0 went down. A press sets focus and the pressed component, holding drags it, and a
// release counts as a click only over that same component. Reactions are queued, not run here.
void HUDTree::UpdatePointerInteraction() {
    ComputeCursorRay();
    HUDElement* previous = m_underCursorElement;
    // Reset before the hit test, which leaves both untouched when it finds nothing or returns a
    // container.
    m_underCursorPart = 0;
    m_underCursorItem = -1;
    m_underCursorElement = GetElementAndPartAtPoint(m_cursorPosition, m_underCursorPart, m_underCursorItem);
    HUDElement* u = m_underCursorElement;
    const bool interactive = IsPointerInteractive(u);
    UpdateCursorShape(interactive);
    const bool held = m_mouseButtonDown[0];
    const bool pressed = m_mouseButtonPressed[0];
    const bool released = m_mouseButtonReleased[0];
    // The cursor is over nothing that may react: empty space, a non-interactive component, or one
    // outside the top modal. Presses and releases go to the default actions, and a press also
    // clears the focus.
    if (!interactive) {
        if (m_hoveredElement && m_hoveredElement != u && (!held || m_hoveredElement == m_pressedElement))
            AppendPending(m_hoveredElement->OnMouseLeaveAction);
        if (!held) {
            m_pressedElement = nullptr;
            m_pressedPart = 0;
            if (released) AppendPending(m_defaultOnClickedAction);
        }
        if (pressed) {
            m_focusedElement = nullptr;
            m_pressedElement = nullptr;
            m_pressedPart = 0;
            AppendPending(m_defaultOnClickAction);
        }
        // A drag goes on after the cursor has left the component, so a thumb keeps following it.
        if (held && !pressed && m_pressedElement) DragPressedElement();
        m_hoveredElement = nullptr;
        // The component that was under the cursor before gets its leave action too, even if it
        // wasn't the hovered one. The search avoids queuing an action that the code above already
        // added.
        if (previous && previous != u && previous->OnMouseLeaveAction && !Contains(m_pendingActions, previous->OnMouseLeaveAction))
            AppendPending(previous->OnMouseLeaveAction);
        return;
    }
    // While the button is held, a component other than the pressed one gets no enter action. Press
    // on A and move to B: A gets its leave action and B nothing yet. Move back and A gets its
    // enter action again. Release over B instead, and the release branch below queues B's enter
    // action.
    if (m_hoveredElement != u) {
        if (!held) {
            if (m_hoveredElement) AppendPending(m_hoveredElement->OnMouseLeaveAction);
            AppendPending(u->OnMouseEnterAction);
        } else if (u == m_pressedElement) {
            AppendPending(u->OnMouseEnterAction);
        } else if (m_hoveredElement) {
            AppendPending(m_hoveredElement->OnMouseLeaveAction);
        }
    }
    if (pressed) {
        // Focus is set without asking whether the component is focusable. If it isn't, the check
        // at the start of the next update takes the focus away.
        m_focusedElement = m_pressedElement = m_hoveredElement = u;
        m_pressedPart = m_underCursorPart;
        if (u->Type == HUDElement::kTypeButton) {
            // For a button OnClickAction belongs to the press and OnClickedAction to the release.
            AppendPending(u->OnClickAction);
        } else if (u->Type == HUDElement::kTypeList) {
            switch (m_underCursorPart) {
            case kHitListRows:
                // Rows react to the press, not the release, and the action is queued only if the
                // toggle reports success.
                if (m_underCursorItem >= 0 && u->ListToggleItemAt(static_cast<uint32_t>(m_underCursorItem)))
                    AppendPending(u->OnClickAction);
                break;
            case kHitListThumb: {
                const float a = m_inverseAspectRatio;
                const Vector2 top = u->ListGetScrollBarThumbTopRight();
                const Vector2 bottom = u->ListGetVerticalScrollBarThumb();
                // Thumb corners run from 0 to 1 while LocalToScreen is given -1 to 1, hence 2 * c
                // - 1: 0.75 becomes 0.5.
                const Vector2 t = u->LocalToScreen(Vector2(2.0f * top.x - 1.0f, 2.0f * top.y - 1.0f), a);
                const Vector2 b = u->LocalToScreen(Vector2(2.0f * bottom.x - 1.0f, 2.0f * bottom.y - 1.0f), a);
                // Distance from the thumb's centre to the cursor at the moment of the press.
                // DragPressedElement takes it out again, so the thumb doesn't jump to the cursor
                // when the drag begins.
                m_dragOffset = m_cursorPosition.y - (t.y + b.y) / 2.0f;
                break;
            }
            case kHitListTopArrow: u->ListScrollUpOneItem(); break;
            case kHitListBottomArrow: u->ListScrollDownOneItem(); break;
            default: break;
            }
        } else if (u->Type == HUDElement::kTypeSlider) {
            // A slider keeps no such distance: its thumb centres itself on the cursor.
            m_dragOffset = 0.0f;
            if (m_underCursorPart != kHitSliderThumb) {
                // A press beside the thumb moves it there at once. The part must be changed first,
                // because DragPressedElement ignores a slider pressed anywhere else.
                m_underCursorPart = m_pressedPart = kHitSliderThumb;
                DragPressedElement();
            }
        }
    } else if (held) {
        m_hoveredElement = u;
        // Focus stays with the component where the press began, whatever the cursor passes over.
        m_focusedElement = m_pressedElement;
        if (m_pressedElement) DragPressedElement();
    } else if (released) {
        if (m_pressedElement == u) {
            if (u->Type == HUDElement::kTypeButton) {
                AppendPending(u->OnClickedAction);
            } else if (u->Type == HUDElement::kTypeCheck) {
                // A check box uses its two actions for its two states: OnClickAction when it is
                // switched on, OnClickedAction when it is switched off.
                if (!u->CheckGetState()) {
                    u->CheckSetState(true);
                    AppendPending(u->OnClickAction);
                } else {
                    u->CheckSetState(false);
                    AppendPending(u->OnClickedAction);
                }
            }
        } else if (m_pressedElement) {
            // Released over another component than the pressed one: no click, but the enter action
            // held back during the drag is now due.
            AppendPending(u->OnMouseEnterAction);
        }
        m_pressedElement = nullptr;
        m_pressedPart = 0;
        m_hoveredElement = u;
    } else {
        m_pressedElement = nullptr;
        m_pressedPart = 0;
        m_hoveredElement = u;
    }
}

// Moves the thumb of the pressed list or slider to the cursor. It runs on each frame of a hold and
// relies on m_pressedPart and m_dragOffset as set by the press.
void HUDTree::DragPressedElement() {
    HUDElement* d = m_pressedElement;
    if (!IsElement(d)) return;
    const float a = m_inverseAspectRatio;
    if (d->Type == HUDElement::kTypeList && m_pressedPart == kHitListThumb) {
        const float m = d->ListGetMaxVerticalScrollPos();
        auto toScreen = [d, a](const Vector2& c) { return d->LocalToScreen(Vector2(2.0f * c.x - 1.0f, 2.0f * c.y - 1.0f), a); };
        const Vector2 t = toScreen(d->ListGetScrollBarTrackTopRight());
        const Vector2 b = toScreen(d->ListGetScrollBarTrackBottomLeft());
        const Vector2 ht = toScreen(d->ListGetScrollBarThumbTopRight());
        const Vector2 hb = toScreen(d->ListGetVerticalScrollBarThumb());
        const float half = (ht.y - hb.y) / 2.0f;
        // top and bottom are the screen heights of the thumb's centre at both ends of its travel,
        // half a thumb inside the track.
        const float top = t.y - half;
        const float bottom = b.y + half;
        // The centre's way from the top as a share of its travel, times the largest scroll
        // position. With top = 0.6, bottom = -0.6, no offset, m = 1 and the cursor at 0, this is
        // 0.6 / 1.2 = 0.5. A thumb that fills its track has no travel and gives 0 instead of a
        // division by zero.
        const float position =
            std::fabs(top - bottom) >= 1e-6f ? m * (top - m_cursorPosition.y + m_dragOffset) / (top - bottom) : 0.0f;
        d->ListSetVerticalScrollPos(position);
        return;
    }
    if (d->Type != HUDElement::kTypeSlider || m_pressedPart != kHitSliderThumb) return;
    float r = 1.0f;
    const Vector2 q = ScreenToLocal(m_cursorPosition, d, r);
    // Local coordinates from -1 to 1 become 0 to 1, the range of the thumb corners. r, filled in
    // by ScreenToLocal, gives those corners the proportions of the slider.
    const float uu = q.x / 2.0f + 0.5f;
    const float vv = q.y / 2.0f + 0.5f;
    const Vector2 bl = d->SliderGetThumbBottomLeft(r);
    const Vector2 tr = d->SliderGetThumbTopRight(r);
    const float range = static_cast<float>(d->SliderRangeMax) - static_cast<float>(d->SliderRangeMin);
    float half, n;
    // Directions 0 and 1 are horizontal, 2 and 3 vertical. Any other value leaves the slider as it
    // is.
    if (d->Direction == 0 || d->Direction == 1) {
        half = (tr.x - bl.x) / 2.0f;
        n = uu + m_dragOffset - half;
    } else if (d->Direction == 2 || d->Direction == 3) {
        half = (tr.y - bl.y) / 2.0f;
        n = vv + m_dragOffset - half;
    } else {
        return;
    }
    // The thumb's centre can travel the full length less half a thumb at either end. With half =
    // 0.1, uu = 0.3 and a range of 0 to 100, n is 0.2, den is 0.8 and t is 25.
    const float den = (1.0f - half) - half;
    const float t = std::fabs(den) >= 1e-6f ? range * n / den : 0.0f;
    // Directions 1 and 3 count down from the maximum, so the same t of 25 gives 75 there.
    const float value = (d->Direction == 0 || d->Direction == 2) ? d->SliderRangeMin + t : d->SliderRangeMax - t;
    // An exact half rounds down.
    float k = std::floor(value);
    // 2.5 becomes 2, 2.6 becomes 3 and -2.5 becomes -3.
    if (value - k > 0.5f) k += 1.0f;
    const float lo = d->SliderRangeMin;
    const float hi = d->SliderRangeMax;
    // Limiting k to the range comes before the cast, since converting NaN or a value too large for
    // int16_t would be undefined.
    if (!(k <= hi)) k = hi;  // NaN too
    if (k < lo) k = lo;
    const int16_t before = d->SliderValue;
    d->SliderValue = static_cast<int16_t>(k);
    // The action reports a changed value, so holding the thumb still queues nothing.
    if (d->SliderValue != before) AppendPending(d->OnClickedAction);
}

// AI events ------------------------------------------------------------------------------------------------

void HUDTree::DispatchInputEvents() {
    // A single binding is enough to switch the general delivery off. From then on only bound
    // events are sent.
    if (m_inputBindings.IsEmpty()) {
        SendInputEventsToUser();
        return;
    }
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    GamePlayer* user = CurrentUser(game);
    if (!messages || !user) return;
    const Vector3 direction = Normalized(m_cursorRayEnd - m_cursorRayStart);
    const Vector2 delta(m_cursorPosition.x - m_previousCursorPosition.x, m_cursorPosition.y - m_previousCursorPosition.y);
    for (uint32_t i = 0; i < m_inputBindings.GetCount(); ++i) {
        const InputBinding& binding = m_inputBindings[i];
        Object* object = nullptr;
        // Destination 0 is the user's main camera, 1 the main object and 255 the user. In the last
        // case object stays null, which later selects the user's own AI and the user form of
        // SendMessage.
        if (binding.Destination == 0) object = user->GetMainCamera();
        else if (binding.Destination == 1) object = user->GetMainObject();
        else if (binding.Destination != 255) continue;
        if (binding.Destination != 255 && !object) continue;
        AIController* controller = object ? (object->GetFlags() & Object::kFlagHasAIController ? object->GetAIController() : nullptr)
                                          : user->GetUserAI();
        if (!controller) continue;
        AIModelInstance* instance = nullptr;
        for (uint32_t k = 0; k < controller->GetInstanceCount() && !instance; ++k) {
            AIModelInstance* candidate = controller->GetInstanceAt(k);
            AIModel* model = candidate ? candidate->GetModel() : nullptr;
            // A binding may use the model's short or full name. The first matching instance ends
            // the search.
            if (model && (model->GetShortName() == binding.AIModel || model->GetName() == binding.AIModel)) instance = candidate;
        }
        if (!instance) continue;
        // The top byte is the kind of event and the lower 24 bits narrow it down to a key, button
        // or stick. 0x0400001E is kind 4 with filter 30: the Up key going down.
        const uint8_t type = static_cast<uint8_t>(binding.EventWord >> 24);
        const uint32_t filter = binding.EventWord & 0xFFFFFF;
        const char* handler = nullptr;
        switch (type) {
        case 0: handler = m_cursorMoved ? "onMouseMove" : nullptr; break;
        // Mouse bindings watch button 0 and ignore the filter, just as the joypad bindings below
        // watch joypad 0.
        case 1: handler = m_mouseButtonPressed[0] ? "onMouseButtonDown" : nullptr; break;
        case 2: handler = m_mouseButtonReleased[0] ? "onMouseButtonUp" : nullptr; break;
        case 4: handler = KeyIn(m_keysPressed, filter) ? "onKeyboardKeyDown" : nullptr; break;
        case 5: handler = KeyIn(m_keysReleased, filter) ? "onKeyboardKeyUp" : nullptr; break;
        case 6: handler = (filter < 2 && m_stickChanged[filter][0]) ? "onJoypadStickMove" : nullptr; break;
        case 7:
            // A press is a bit set in the current mask, slot 1, and clear in the previous one,
            // slot 0. The test against 16 comes first so the shift stays within the mask.
            handler = (filter < 16 && (m_joypadButtons[0][1] & (1u << filter)) && !(m_joypadButtons[0][0] & (1u << filter)))
                          ? "onJoypadButtonDown"
                          : nullptr;
            break;
        case 8:
            handler = (filter < 16 && !(m_joypadButtons[0][1] & (1u << filter)) && (m_joypadButtons[0][0] & (1u << filter)))
                          ? "onJoypadButtonUp"
                          : nullptr;
            break;
        default: break;
        }
        // All tests must come before the first push, so that arguments are not queued without a
        // message to carry them.
        if (!handler || !TakesEvent(instance, handler)) continue;
        // The handler name goes first, then its numbers in the order the handler receives them.
        // SendInputEventsToUser uses the same layouts, so a change here has to be made there too.
        messages->PushStringArgument(handler);
        switch (type) {
        case 0: {
            const float values[] = {m_cursorPosition.x, m_cursorPosition.y, delta.x, delta.y,
                                    m_cursorRayStart.x, m_cursorRayStart.y, m_cursorRayStart.z,
                                    direction.x,        direction.y,        direction.z};
            for (float v : values) messages->PushNumberArgument(v);
            break;
        }
        case 1:
        case 2: {
            // The leading 0 is the button number.
            const float values[] = {0.0f, m_cursorPosition.x, m_cursorPosition.y, m_cursorRayStart.x, m_cursorRayStart.y,
                                    m_cursorRayStart.z, direction.x, direction.y, direction.z};
            for (float v : values) messages->PushNumberArgument(v);
            break;
        }
        case 4:
        case 5: messages->PushNumberArgument(static_cast<float>(filter)); break;
        case 6: {
            const Vector2& stick = m_stick[0][filter][0];
            // The leading 0 is the joypad number, followed by the stick and its two axes.
            const float values[] = {0.0f, static_cast<float>(filter), stick.x, stick.y};
            for (float v : values) messages->PushNumberArgument(v);
            break;
        }
        // Reached by kinds 7 and 8 alone, as other kinds have no handler: joypad 0, then the
        // button.
        default:
            messages->PushNumberArgument(0.0f);
            messages->PushNumberArgument(static_cast<float>(filter));
            break;
        }
        const String& name = instance->GetModel()->GetShortName();
        if (object) messages->SendMessage(object, name, 1);
        else messages->SendMessage(user, name, 17);
    }
}

void HUDTree::SendInputEventsToUser() {
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    MessageManager* messages = game ? game->GetMessageManager() : nullptr;
    GamePlayer* user = CurrentUser(game);
    AIController* userAI = user ? user->GetUserAI() : nullptr;
    if (!messages || !userAI) return;
    // Sends handler with its numbers to every instance of the user that takes it.
    auto send = [&](const char* handler, const float* values, uint32_t count) {
        for (uint32_t i = 0; i < userAI->GetInstanceCount(); ++i) {
            AIModelInstance* instance = userAI->GetInstanceAt(i);
            if (!TakesEvent(instance, handler)) continue;
            messages->PushStringArgument(handler);
            for (uint32_t k = 0; k < count; ++k) messages->PushNumberArgument(values[k]);
            messages->SendMessage(user, instance->GetModel()->GetShortName(), 17);
        }
    };
    const Vector3 start = m_cursorRayStart;
    const Vector3 d = Normalized(m_cursorRayEnd - m_cursorRayStart);
    const Vector2 p = m_cursorPosition;
    if (m_cursorMoved) {
        const float values[] = {p.x, p.y, p.x - m_previousCursorPosition.x, p.y - m_previousCursorPosition.y,
                                start.x, start.y, start.z, d.x, d.y, d.z};
        send("onMouseMove", values, 10);
    }
    for (uint32_t b = 0; b < 3; ++b) {
        // Unlike the bound events, this covers three buttons, so the first number really varies.
        const float values[] = {static_cast<float>(b), p.x, p.y, start.x, start.y, start.z, d.x, d.y, d.z};
        if (m_mouseButtonPressed[b]) send("onMouseButtonDown", values, 9);
        if (m_mouseButtonReleased[b]) send("onMouseButtonUp", values, 9);
    }
    if (m_mouseWheel != 0) {
        const float value = m_mouseWheel > 0 ? 1.0f : -1.0f;
        send("onMouseWheel", &value, 1);
    }
    for (uint32_t j = 0; j < kJoypads; ++j) {
        const float joypad = static_cast<float>(j);
        for (uint32_t s = 0; s < 2; ++s) {
            // The changed flags are indexed by stick and then joypad, the samples by joypad and
            // then stick.
            if (!m_stickChanged[s][j]) continue;
            const float values[] = {joypad, static_cast<float>(s), m_stick[j][s][0].x, m_stick[j][s][0].y};
            send("onJoypadStickMove", values, 4);
        }
        for (uint32_t s = 0; s < 2; ++s) {
            if (!m_motionChanged[s][j]) continue;
            const Vector3& m = m_motion[j][s][0];
            const float values[] = {joypad, static_cast<float>(s), m.x, m.y, m.z};
            send("onJoypadMove", values, 5);
        }
        if (m_irChanged[j]) {
            // Two leading numbers and four points of three make 14. Point k starts at 2 + 3 * k,
            // so the last one fills 11 to 13.
            float values[14] = {joypad, 0.0f};
            for (uint32_t k = 0; k < 4; ++k) {
                values[2 + 3 * k] = m_irPoints[j][k][0].x;
                values[3 + 3 * k] = m_irPoints[j][k][0].y;
                values[4 + 3 * k] = m_irPoints[j][k][0].z;
            }
            send("onJoypadIRMove", values, 14);
        }
        for (uint32_t b = 0; b < 16; ++b) {
            const bool now = (m_joypadButtons[j][1] >> b) & 1u;
            const bool before = (m_joypadButtons[j][0] >> b) & 1u;
            const float values[] = {joypad, static_cast<float>(b)};
            // Button messages go out on a change between the two masks, so a held button sends
            // nothing further.
            if (now && !before) send("onJoypadButtonDown", values, 2);
            if (!now && before) send("onJoypadButtonUp", values, 2);
        }
    }
    for (uint32_t k = 0; k < 256; ++k) {
        const float key = static_cast<float>(k);
        if (KeyIn(m_keysPressed, k)) send("onKeyboardKeyDown", &key, 1);
        if (KeyIn(m_keysReleased, k)) send("onKeyboardKeyUp", &key, 1);
    }
    float touches[9];
    // The message carries the first three touch slots, three numbers each, whether they are
    // touched or not.
    for (uint32_t t = 0; t < 3; ++t) {
        touches[3 * t] = m_touches[t].State;
        touches[3 * t + 1] = m_touches[t].X;
        touches[3 * t + 2] = m_touches[t].Y;
    }
    // At most one branch runs. Change is sent before End and after Begin, so a handler sees the
    // touch data inside the sequence it belongs to.
    if (m_touchSequenceEnded) {
        send("onTouchSequenceChange", touches, 9);
        send("onTouchSequenceEnd", nullptr, 0);
    } else if (m_touchSequenceBegan) {
        send("onTouchSequenceBegin", nullptr, 0);
        send("onTouchSequenceChange", touches, 9);
    } else if (m_touchesChanged) {
        send("onTouchSequenceChange", touches, 9);
    }
}

}  // namespace EngineCore
