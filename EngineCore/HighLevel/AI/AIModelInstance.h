#pragma once
// The running copy of an AI model on one object or one game player: the model (one reference held),
// flags (1 initialised, 2 enabled), the object or user it belongs to, its current state (an index into the
// model's state table, -1 for none), its live variables (one per model variable, in the model's order:
// what scripts read and write) and its stored variables (kept by name, saved with the object).
//
// The first handler call, frame step, activation or state change initialises the instance (Init): the
// variables are rebuilt, then onInit, onActivate (for an object) and the initial state's onEnter run.
// Every call into Lua goes through the current game's Lua host and the running stack; a call made while
// no game is current, or 16 calls deep, is refused and answers false. Owned by an AIController, which
// destroys it through Destroy: an instance removed while one of its calls is under way (a handler that
// removes its own model) stays until that call has returned, entering no new call meanwhile. Each of its
// calls pins the linked object (Object::Pin), which therefore outlives the call whatever the handler does.

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstdint>

namespace EngineCore {

class AIModel;
class File;
class GamePlayer;
class Object;

class AIModelInstance {
public:
    static constexpr uint32_t kFlagInitialized = 0x1;
    static constexpr uint32_t kFlagEnabled = 0x2;
    /// Longest state name whose state functions can be named ("<state>_onLeave" fits 260 bytes).
    static constexpr uint32_t kMaxStateNameLength = 251;
    /// Most stored variables one record can list.
    static constexpr uint32_t kMaxStoredVariables = 255;

    using StoredVariables = StringHashTable<AIVariable, MemoryTag::AI>;

    /// What a call observer is told about.
    enum CallKind : uint32_t {
        kCallHandler = 0,
        kCallStateChange = 1,
    };
    /// Receives (instance, kind, name, argument count, arguments, user data) when a handler call (the
    /// engine's own events included) or a state change has run; tests and debugging tools watch through it.
    using CallObserver = void (*)(AIModelInstance* instance, uint32_t kind, const char* name, uint8_t argCount,
                                  const AIVariable* arguments, void* userData);
    /// Installs the call observer (null removes it).
    static void SetCallObserver(CallObserver observer, void* userData);

    /// Destroys instance (made with Memory::Alloc), or, while a call of it is under way, takes it out of
    /// play (it enters no call from now on) and destroys it when the last of its calls returns: the handler
    /// that runs keeps its `this`, variables and model to the end. Null does nothing.
    static void Destroy(AIModelInstance* instance);

    /// No model, enabled, no linked object or user, no state, no variables.
    AIModelInstance();
    /// Releases the model and every variable.
    ~AIModelInstance();
    AIModelInstance(const AIModelInstance&) = delete;
    AIModelInstance& operator=(const AIModelInstance&) = delete;

    /// Holds model (a reference) in place of the previous one, enters no call: the current state becomes the
    /// model's initial state (or -1) and the live variables are rebuilt. The same model again does nothing.
    void SetModel(AIModel* model);
    AIModel* GetModel() const { return m_model; }

    /// Rebuilds the live variables: per model variable, a copy of the stored value of that name or of the
    /// model's default, flags cleared. Returns true.
    bool ResetVariables();
    /// First-use initialisation; runs only while the instance is not initialised. Returns true.
    bool Init();
    /// Clears the initialised bit: the next call initialises again. Returns true.
    bool Reinitialize();

    /// Runs handler name with the arguments (the Lua function of that name, whatever the handler's flags),
    /// initialising first. False when refused, missing or failing.
    bool CallHandler(const char* name, uint8_t argCount, const AIVariable* arguments);
    /// Changes to state name: the current state's onLeave must succeed (a state without onLeave cannot be
    /// left), then the new state's onEnter runs with the arguments. True for the current state (nothing runs);
    /// false for a name that is not a state, or when onLeave fails or onEnter fails (the state changed then).
    bool ChangeState(const char* name, uint8_t argCount, const AIVariable* arguments);
    /// Call "<state>_onEnter" (with the arguments), "<state>_onLoop" or "<state>_onLeave".
    bool CallStateOnEnter(const char* state, uint8_t argCount, const AIVariable* arguments);
    bool CallStateOnLoop(const char* state);
    bool CallStateOnLeave(const char* state);

    /// Per-frame step: initialises an uninitialised instance (and nothing else that frame); otherwise
    /// onEnterFrame, then the current state's onLoop. Returns true.
    bool OnEnterFrame();
    /// The linked object became active: initialises (which sends onActivate) or sends onActivate.
    void OnObjectActivated();
    /// The linked object stopped being active: onDeactivate, for an initialised instance only.
    void OnObjectDeactivated();

    /// The stored variables as one list of the controller record (at most 255 are written).
    bool SaveVariables(File& file) const;
    /// Reads the stored variables of a record of that version (two lists below version 3). False when a
    /// name is not a variable of the model: reading stops there. Values that the heap cut short are no
    /// reading: the stored variables stay as they were, told in one line, false.
    bool LoadVariables(File& file, uint8_t version);
    /// Replaces the stored variables by copies of other's. False for null.
    bool CopyVariables(const AIModelInstance* other);

    /// Readies the current game's host for a call of instance and pushes it on the running stack; false
    /// without a current game, a model or a host, or when 16 calls are running.
    static bool PrepareCall(AIModelInstance* instance);
    /// The instance whose handler runs now (top of the running stack), or null.
    static AIModelInstance* GetCurrent();

    uint32_t GetFlags() const { return m_flags; }
    bool IsInitialized() const { return (m_flags & kFlagInitialized) != 0; }
    bool IsEnabled() const { return (m_flags & kFlagEnabled) != 0; }
    void SetEnabled(bool enabled);
    Object* GetLinkedObject() const { return m_object; }
    GamePlayer* GetLinkedUser() const { return m_user; }
    void SetLinkedObject(Object* object) { m_object = object; }
    void SetLinkedUser(GamePlayer* user) { m_user = user; }
    /// Index of the current state in the model's state table, or -1.
    int32_t GetCurrentState() const { return m_currentState; }
    void SetCurrentState(int32_t state) { m_currentState = state; }
    /// The name of the current state, or null when there is none.
    const char* GetCurrentStateName() const;
    /// The live variables, at the indices of the model's variable table.
    Array<AIVariable, MemoryTag::AI>& GetVariables() { return m_variables; }
    const Array<AIVariable, MemoryTag::AI>& GetVariables() const { return m_variables; }
    /// Live variable index (below GetVariableCount, the model's variable count).
    AIVariable& GetVariable(uint32_t index) { return m_variables[index]; }
    uint32_t GetVariableCount() const { return m_variables.GetCount(); }
    StoredVariables& GetStoredVariables() { return m_storedVariables; }
    const StoredVariables& GetStoredVariables() const { return m_storedVariables; }

private:
    // kCallRefusedForNow: the call could not run now (16 calls deep, or the Lua state being closed) and may
    // later; kCallRefused: it cannot run (no game, no model, an instance waiting to be destroyed).
    enum CallResult { kCallDone, kCallFailed, kCallRefused, kCallRefusedForNow };
    // Keeps its instance over one of the instance's own steps that may run Lua: Destroy waits for the last.
    class CallScope;

    // PrepareCall, the call of functionName in the model table, then the call left and the stack popped.
    CallResult Call(const String& functionName, uint8_t argCount, const AIVariable* arguments);
    CallResult CallStateFunction(const char* state, const char* suffix, uint8_t argCount,
                                 const AIVariable* arguments);
    // ChangeState without telling the observer.
    bool ChangeStateTo(const char* name, uint8_t argCount, const AIVariable* arguments);
    // Sends handler name (no arguments) when the model has it without the custom flag.
    CallResult SendEngineEvent(const String& name);

    AIModel* m_model = nullptr;
    uint32_t m_flags = kFlagEnabled;
    Object* m_object = nullptr;
    GamePlayer* m_user = nullptr;
    int32_t m_currentState = -1;
    Array<AIVariable, MemoryTag::AI> m_variables;
    StoredVariables m_storedVariables;
    // Steps of this instance under way (CallScope), and whether it is to be destroyed after the last.
    uint32_t m_stepsUnderWay = 0;
    bool m_destroyPending = false;
};

}  // namespace EngineCore
