#pragma once
// The running copy of an AI model on one object or one user: the model (one reference held), flags
// (0x1 initialised, 0x2 enabled), the object or user it belongs to, its current state and its live
// variable values (one per model variable, at the model's indices). Handler calls and state changes go
// to the game's Lua host; the AI subsystem supplies that part.
//
// Every handler call and state change is first reported to the call observer when one is installed
// (tests and debugging tools watch the calls through it).

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <cstdint>

namespace EngineCore {

class AIModel;
class GamePlayer;
class Object;

class AIModelInstance {
public:
    enum Flag : uint32_t {
        kFlagInitialized = 0x1,
        kFlagEnabled = 0x2,
    };
    /// What the observer is told about.
    enum CallKind : uint32_t {
        kCallHandler = 0,
        kCallStateChange = 1,
    };
    /// Receives (instance, kind, name, argument count, arguments, user data) before each call runs.
    using CallObserver = void (*)(AIModelInstance* instance, uint32_t kind, const char* name, uint8_t argCount,
                                  const AIVariable* arguments, void* userData);

    /// An enabled, uninitialised instance of model (taking a reference) with its variables at their
    /// defaults.
    AIModelInstance(AIModel* model, Object* object, GamePlayer* user);
    /// Releases the model.
    ~AIModelInstance();
    AIModelInstance(const AIModelInstance&) = delete;
    AIModelInstance& operator=(const AIModelInstance&) = delete;

    AIModel* GetModel() const { return m_model; }
    Object* GetLinkedObject() const { return m_object; }
    GamePlayer* GetLinkedUser() const { return m_user; }
    bool IsEnabled() const { return (m_flags & kFlagEnabled) != 0; }
    bool IsInitialized() const { return (m_flags & kFlagInitialized) != 0; }
    void SetEnabled(bool enabled);
    /// Clears the initialised flag: the instance runs "onInit" again before its next handler.
    void Reinitialize() { m_flags &= ~kFlagInitialized; }

    /// The live value of variable index (index below the model's variable count).
    AIVariable& GetVariable(uint32_t index) { return m_variables[index]; }
    uint32_t GetVariableCount() const { return m_variables.GetCount(); }

    /// Runs handler name with the arguments (read, not kept), initialising the instance first.
    bool CallHandler(const char* name, uint8_t argCount, const AIVariable* arguments);
    /// Changes to state name (the message manager passes no arguments).
    bool ChangeState(const char* name, uint8_t argCount, const AIVariable* arguments);

    /// Installs the call observer (null removes it).
    static void SetCallObserver(CallObserver observer, void* userData);

private:
    AIModel* m_model;
    uint32_t m_flags = kFlagEnabled;
    Object* m_object;
    GamePlayer* m_user;
    int32_t m_currentState = -1;
    Array<AIVariable, MemoryTag::AI> m_variables;
};

}  // namespace EngineCore
