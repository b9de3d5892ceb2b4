#pragma once
// The 2-D interface of one game player. The tree owns and registers the player's HUD components, actions
// and timers (by address and by optional unique tag), keeps the top-level list in z-order, the focus,
// the modal stack, the running and to-be-stopped actions, the offscreen outputs, the input bindings made
// by input.bindEvent, the input snapshot and routing state, the cursor state and a few defaults.
//
// Every GamePlayer creates one and releases it with the player. Once per frame the game frame step calls
// UpdateFromInput (input routing: components react, focus actions run, input events are queued for the
// player's AI) and Update (aspect ratio, timers, one step of every running action). Objects are passed as
// plain pointers: every operation first checks that the object is registered in this tree and otherwise
// does nothing. Main thread only.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable64.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

namespace EngineCore {

class GFXFont;
class HUDAction;
class HUDElement;
class HUDOutput;
class HUDTemplate;
class HUDTimer;
class INPDevice;
class Resource;
class SoundBank;

class HUDTree : public RefCounter {
public:
    /// Part codes of hit tests.
    enum HitPart : int32_t {
        kHitNone = 0,
        kHitListRows = 1,
        kHitListThumb = 2,
        kHitListTopArrow = 3,
        kHitListBottomArrow = 4,
        kHitSliderThumb = 5,
    };
    /// A binding made by input.bindEvent: event word (type << 24 | filter), destination (0 main camera,
    /// 1 main object, 255 the user) and AI model name.
    struct InputBinding {
        uint32_t EventWord = 0;
        uint32_t Destination = 0;
        String AIModel;
    };
    /// A touch slot as the tree copies it from the input device.
    struct TouchSlot {
        uint8_t State = 0;
        uint8_t Second = 0;
        float X = 0.0f;
        float Y = 0.0f;
    };
    static constexpr uint32_t kTouchSlots = 8;
    static constexpr uint32_t kJoypads = 4;

    /// Empty tables and lists, the start values of the routing state, then UpdateAspectRatio.
    HUDTree();
    /// Clear, then frees the tables.
    ~HUDTree() override;

    // Settings ------------------------------------------------------------------------------------------
    void SetCursorShape(uint32_t shape) { m_cursorShape = static_cast<uint8_t>(shape); }
    uint32_t GetCursorShape() const { return m_cursorShape; }
    void ForceCursorShape(uint8_t shape) { m_forcedCursorShape = shape; }
    void SetCursorVisible(bool visible) { m_cursorVisible = visible; }
    bool IsCursorVisible() const { return m_cursorVisible; }
    /// Moves the input device's pointer (when the device is initialised) and notes that a script moved it.
    void SetCursorPosition(const Vector2& position);
    const Vector2& GetCursorPosition() const { return m_cursorPosition; }
    void SetDefaultOnClickAction(HUDAction* action) { m_defaultOnClickAction = action; }
    void SetDefaultOnClickedAction(HUDAction* action) { m_defaultOnClickedAction = action; }
    void SetDefaultTextShadowColor(uint32_t color) { m_defaultTextShadowColor = color; }
    uint32_t GetDefaultTextShadowColor() const { return m_defaultTextShadowColor; }
    /// Reference-counted.
    void SetDefaultFont(GFXFont* font);
    GFXFont* GetDefaultFont() const { return m_defaultFont; }
    void SetSoundBank(SoundBank* soundBank);
    SoundBank* GetSoundBank() const { return m_soundBank; }
    /// A focused edit box and application option 13 set.
    bool IsVirtualKeyboardNeeded() const;
    /// Plays sound index of the sound bank once, listener-relative; nothing without a bank or such a sound.
    void PlaySound(uint32_t index, float volume);
    void BindInputEvent(uint8_t eventType, uint32_t filter, uint32_t destination, const String& aiModel);
    uint32_t GetInputBindingCount() const { return m_inputBindings.GetCount(); }
    float GetWaveTime() const { return m_waveTime; }

    // Registries ----------------------------------------------------------------------------------------
    /// A new component of type; null (logged) when the tag is taken or memory runs out. A null tag makes
    /// an untagged component; any other tag, "" included, must be free.
    HUDElement* CreateElement(uint8_t type, const char* tag);
    HUDAction* CreateAction(const char* tag);
    HUDTimer* CreateTimer(const char* tag);
    void DestroyElement(HUDElement* element);
    void DestroyAction(HUDAction* action);
    void DestroyTimer(HUDTimer* timer);
    bool IsElement(const HUDElement* element) const;
    bool IsAction(const HUDAction* action) const;
    bool IsTimer(const HUDTimer* timer) const;
    /// The tag of a component, "" when it has none.
    const char* GetElementTag(const HUDElement* element) const;
    HUDElement* GetElementFromTag(const char* tag) const;
    HUDAction* GetActionFromTag(const char* tag) const;
    HUDTimer* GetTimerFromTag(const char* tag) const;
    /// Enumeration in ascending address order.
    uint32_t GetElementCount() const { return m_elements.GetCount(); }
    HUDElement* GetElementAt(uint32_t i) const { return m_elements.GetAt(i); }
    uint32_t GetActionCount() const { return m_actions.GetCount(); }
    HUDAction* GetActionAt(uint32_t i) const { return m_actions.GetAt(i); }
    uint32_t GetTimerCount() const { return m_timers.GetCount(); }
    HUDTimer* GetTimerAt(uint32_t i) const { return m_timers.GetAt(i); }
    /// Entries the six component, action and timer tables (by handle and by tag) have room for, together;
    /// 0 once Clear has given their blocks back.
    uint32_t GetRegistryCapacity() const;
    const Array<HUDElement*>& GetRootElements() const { return m_rootElements; }
    const Array<HUDAction*>& GetRunningActions() const { return m_runningActions; }
    const Array<HUDElement*>& GetModalStack() const { return m_modalStack; }

    // Focus, modal stack, actions ------------------------------------------------------------------------
    /// Null or a foreign component clears the focus (true); a hidden, inactive or unfocusable one is refused.
    bool SetFocusedElement(HUDElement* element);
    HUDElement* GetFocusedElement() const { return m_focusedElement; }
    bool EnterModalMode(HUDElement* element);
    bool LeaveModalMode(HUDElement* element);
    /// Rewinds and starts the action; false for null, foreign or already running actions.
    bool CallAction(HUDAction* action);
    bool SetInitialAction(HUDAction* action) { return CallAction(action); }
    /// Schedules the action's removal from the running list at the next Update.
    void StopAction(HUDAction* action);
    void SortElementsByZOrder();
    void SortChildrenByZOrder(HUDElement* container);
    /// For HUDElement::SetContainer: takes a component out of / puts it back at the end of the top level.
    void RemoveFromRoot(HUDElement* element);
    void ReturnToRoot(HUDElement* element);

    // Frame step, clearing, check ------------------------------------------------------------------------
    void UpdateAspectRatio();
    float GetAspectRatio() const { return m_aspectRatio; }
    float GetInverseAspectRatio() const { return m_inverseAspectRatio; }
    /// Aspect ratio, timers, one step of every running action. True.
    bool Update(float dt);
    /// Destroys everything the tree holds; the cursor settings stay.
    void Clear();
    /// Logs every dangling reference; true when there is none.
    bool CheckValidity() const;

    // Offscreen outputs ----------------------------------------------------------------------------------
    /// Sends a top-level component into the render map's output, or back on screen for an empty name.
    bool SetElementOffscreenOutput(HUDElement* element, const String& renderMapName);
    HUDOutput* GetOrCreateOutput(const String& renderMapName);
    void RemoveOutputAt(uint32_t index);
    uint32_t GetOutputCount() const { return m_outputs.GetCount(); }
    HUDOutput* GetOutputAt(uint32_t index) const { return m_outputs.GetAt(index); }

    // Template instances ---------------------------------------------------------------------------------
    /// Builds the template's objects tagged prefix + "." + name; false only for a null template or prefix.
    bool CreateTemplateInstance(const HUDTemplate* hudTemplate, const char* prefix);
    /// Destroys every object whose tag begins with prefix + ".".
    void DestroyTemplateInstance(const char* prefix);

    // Hit testing ----------------------------------------------------------------------------------------
    HUDElement* GetElementAtPoint(const Vector2& point) const;
    HUDElement* GetElementAndPartAtPoint(const Vector2& point, int32_t& part, int32_t& row) const;
    HUDElement* GetChildElementAtPoint(const Vector2& point, const HUDElement* container, float scale, int32_t& part,
                                       int32_t& row) const;
    int32_t GetElementPartAtPoint(const Vector2& point, const HUDElement* element, float scale) const;
    int32_t GetListItemAtPoint(const Vector2& point, const HUDElement* list, float scale) const;
    Vector2 ScreenToLocal(const Vector2& point, const HUDElement* element, float& scale) const;

    // Input routing --------------------------------------------------------------------------------------
    /// The frame's routing: focus check, snapshot, component interaction, focus actions, AI events.
    void UpdateFromInput();
    HUDElement* GetUnderCursorElement() const { return m_underCursorElement; }
    HUDElement* GetHoveredElement() const { return m_hoveredElement; }
    HUDElement* GetPressedElement() const { return m_pressedElement; }
    const Vector3& GetCursorRayStart() const { return m_cursorRayStart; }
    const Vector3& GetCursorRayEnd() const { return m_cursorRayEnd; }
    const Vector2& GetMouseButtonPressPosition(uint32_t button) const { return m_mouseButtonPressPositions[button % 3]; }
    /// Frame serial of Update, so an action is stepped at most once per frame.
    uint32_t GetUpdateSerial() const { return m_updateSerial; }

private:
    void ReadInputDevice(INPDevice* device);
    void UpdateElementsFromInput();
    void DispatchInputEvents();
    void SendInputEventsToUser();
    void UpdateKeyboardInteraction();
    void UpdateEditText(HUDElement* edit);
    void ApplyEditKey(HUDElement* edit, uint8_t key);
    void UpdatePointerInteraction();
    void UpdateCursorShape(bool interactive);
    void DragPressedElement();
    void ComputeCursorRay();
    bool IsPointerInteractive(const HUDElement* element) const;
    void AppendPending(HUDAction* action);
    bool KeyIn(const uint8_t* set, uint32_t key) const { return key < 256 && (set[key >> 3] & (1u << (key & 7))) != 0; }
    static void SetKey(uint8_t* set, uint32_t key, bool on);
    bool HitsElement(const HUDElement* e, const Vector2& p, float halfWidth) const;
    void ClearRoutingReferences(const HUDElement* element);
    // Many components, actions or timers destroyed at once (a template instance, the tree's clear, a container
    // with its subtree): each table is filtered in one pass, where destroying them one at a time searched and
    // moved the tables once per object. The list holds them in the order they go. False, with nothing
    // destroyed, when memory for the work runs out (the caller then destroys them one at a time).
    bool DestroyElements(const Array<HUDElement*>& starts);
    bool DestroyActions(const Array<HUDAction*>& actions);
    bool DestroyTimers(const Array<HUDTimer*>& timers);
    // The one-at-a-time destruction of a component (its subtree goes through its destructor).
    void DestroyElementAlone(HUDElement* element);
    // Defined here: other files of the tree use them, and an optimised build emits no copy for them.
    template <typename T> static bool Contains(const Array<T*>& array, const T* value) {
        uint32_t index;
        return array.Search(const_cast<T*>(value), index);
    }
    template <typename T> static void RemoveFirst(Array<T*>& array, const T* value) {
        uint32_t index;
        if (array.Search(const_cast<T*>(value), index)) array.RemoveAt(index);
    }

    StringHashTable<HUDElement*> m_elementsByTag;
    StringHashTable<HUDAction*> m_actionsByTag;
    StringHashTable<HUDTimer*> m_timersByTag;
    IntegerHashTable64<HUDElement*> m_elements;
    IntegerHashTable64<HUDAction*> m_actions;
    IntegerHashTable64<HUDTimer*> m_timers;
    Array<HUDElement*> m_modalStack;
    Array<HUDElement*> m_rootElements;
    Array<HUDAction*> m_runningActions;
    Array<HUDAction*> m_actionsToStop;
    Array<HUDAction*> m_pendingActions;
    StringHashTable<HUDOutput*> m_outputs;
    Array<InputBinding> m_inputBindings;
    HUDElement* m_hoveredElement = nullptr;
    HUDElement* m_previousFocusedElement = nullptr;
    HUDElement* m_focusedElement = nullptr;
    HUDElement* m_pressedElement = nullptr;
    int32_t m_pressedPart = 0;
    float m_dragOffset = 0.0f;
    int32_t m_underCursorPart = 0;
    int32_t m_underCursorItem = -1;
    HUDElement* m_underCursorElement = nullptr;
    Vector2 m_mouseButtonPressPositions[3];
    Vector2 m_cursorPosition;
    Vector2 m_previousCursorPosition;
    // Joypads: current and previous values per joypad.
    Vector2 m_stick[kJoypads][2][2];     // [joypad][stick][current, previous]
    uint16_t m_joypadButtons[kJoypads][2];  // [joypad][previous, current]
    Vector3 m_motion[kJoypads][2][2];    // [joypad][sensor][current, previous]
    Vector3 m_irPoints[kJoypads][4][2];  // [joypad][point][current, previous]
    uint8_t m_stickChanged[2][kJoypads] = {};
    uint8_t m_motionChanged[2][kJoypads] = {};
    uint8_t m_irChanged[kJoypads] = {};
    bool m_keyboardAvailable = false;
    bool m_mouseAvailable = false;
    bool m_joypadsAvailable = false;
    uint8_t m_cursorShape = 0;
    uint8_t m_forcedCursorShape = 1;
    bool m_cursorVisible = true;
    bool m_mouseButtonsAvailable = false;
    bool m_mouseButtonDown[3] = {};
    bool m_mouseButtonPressed[3] = {};
    bool m_mouseButtonReleased[3] = {};
    int8_t m_mouseWheel = 0;
    bool m_touchSequenceBegan = false;
    bool m_touchesChanged = false;
    bool m_touchSequenceEnded = false;
    TouchSlot m_touches[kTouchSlots];
    TouchSlot m_previousTouches[kTouchSlots];
    uint8_t m_keysDown[32] = {};
    uint8_t m_keysPressed[32] = {};
    uint8_t m_keysReleased[32] = {};
    Array<uint16_t> m_typedKeys;
    bool m_cursorMovedByScript = true;
    bool m_cursorMoved = false;
    float m_aspectRatio = 1.0f;
    float m_inverseAspectRatio = 1.0f;
    float m_waveTime = 0.0f;
    GFXFont* m_defaultFont = nullptr;
    uint32_t m_defaultTextShadowColor = 0;
    Vector3 m_cursorRayStart;
    Vector3 m_cursorRayEnd;
    SoundBank* m_soundBank = nullptr;
    HUDAction* m_defaultOnClickAction = nullptr;
    HUDAction* m_defaultOnClickedAction = nullptr;
    uint32_t m_updateSerial = 0;
    // Whether every list of components (the top level and each container's children) is in z-order, as the
    // last sort of them all left it: a list that grew at its end without a sort (a component put back on the
    // top level) clears it. Removals keep an order; a z-order changes only through a sort.
    bool m_inZOrder = true;
};

}  // namespace EngineCore
