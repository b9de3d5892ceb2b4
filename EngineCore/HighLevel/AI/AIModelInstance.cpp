#include "EngineCore/HighLevel/AI/AIModelInstance.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIRunningStack.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

namespace {

constexpr int kScripting = 5;

const String& EventName(AIScriptHost::EngineEvent event) { return AIScriptHost::GetEventName(event); }

AIModelInstance::CallObserver s_observer = nullptr;
void* s_observerData = nullptr;

AIScriptHost* CurrentHost() {
    Game* game = Kernel::GetInstance()->GetCurrentGame();
    return game ? game->GetScriptHost() : nullptr;
}

}  // namespace

void AIModelInstance::SetCallObserver(CallObserver observer, void* userData) {
    s_observer = observer;
    s_observerData = userData;
}

class AIModelInstance::CallScope {
public:
    // The linked object is pinned too: a handler may drop its last reference, and the object (with the
    // controller that owns this instance) must outlive the call.
    explicit CallScope(AIModelInstance& instance) : m_instance(instance), m_object(instance.m_object) {
        ++instance.m_stepsUnderWay;
        if (m_object) m_object->Pin();
    }
    ~CallScope() {
        Object* object = m_object;
        if (--m_instance.m_stepsUnderWay == 0 && m_instance.m_destroyPending) {
            AIModelInstance* instance = &m_instance;
            Memory::Free(instance, true);
        }
        // Last: an object that went meanwhile is destroyed here, with its controller and its instances.
        if (object) object->Unpin();
    }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;

private:
    AIModelInstance& m_instance;
    Object* m_object;
};

void AIModelInstance::Destroy(AIModelInstance* instance) {
    if (!instance) return;
    if (instance->m_stepsUnderWay > 0) {
        instance->m_destroyPending = true;
        return;
    }
    Memory::Free(instance, true);
}

AIModelInstance::AIModelInstance() = default;

AIModelInstance::~AIModelInstance() { SetModel(nullptr); }

void AIModelInstance::SetEnabled(bool enabled) {
    if (enabled) m_flags |= kFlagEnabled;
    else m_flags &= ~kFlagEnabled;
}

void AIModelInstance::SetModel(AIModel* model) {
    if (model == m_model) return;
    if (model) model->AddRef();
    if (m_model) m_model->Release();
    m_model = model;
    m_currentState = -1;
    uint32_t index = 0;
    if (m_model && !m_model->GetInitialState().IsEmpty() &&
        m_model->GetStates().SearchIndex(m_model->GetInitialState(), index))
        m_currentState = static_cast<int32_t>(index);
    ResetVariables();
}

const char* AIModelInstance::GetCurrentStateName() const {
    if (!m_model || m_currentState < 0 || static_cast<uint32_t>(m_currentState) >= m_model->GetStates().GetCount())
        return nullptr;
    return m_model->GetStates().GetKeyAt(static_cast<uint32_t>(m_currentState)).GetBuffer();
}

bool AIModelInstance::ResetVariables() {
    m_variables.RemoveAll(true);
    if (!m_model) return true;
    const AIModel::VariableTable& declared = m_model->GetVariables();
    for (uint32_t i = 0; i < declared.GetCount(); ++i) {
        const uint32_t slot = m_variables.AddEmpty(1, true);
        if (slot == Array<AIVariable, MemoryTag::AI>::kInvalidIndex) break;
        const AIVariable* stored = m_storedVariables.Get(declared.GetKeyAt(i));
        AIVariable& live = m_variables[slot];
        live = stored ? *stored : declared.GetAt(i).defaultValue;
        live.SetFlags(BitField8());
        live.SetCustomFlags(BitField16());
    }
    return true;
}

bool AIModelInstance::Reinitialize() {
    m_flags &= ~kFlagInitialized;
    return true;
}

bool AIModelInstance::Init() {
    if (IsInitialized()) return true;
    CallScope scope(*this);
    m_flags |= kFlagInitialized;
    ResetVariables();
    if (!m_model) return true;
    const bool namesInitialState = !m_model->GetInitialState().IsEmpty();
    if (m_currentState != -1 && namesInitialState) {
        if (const char* current = GetCurrentStateName()) CallStateOnLeave(current);
    }
    m_currentState = -1;
    const CallResult init = SendEngineEvent(EventName(AIScriptHost::kEventInit));
    const AIScriptHost* host = CurrentHost();
    if (init == kCallRefusedForNow || (init != kCallDone && host && !host->IsModelRegistered(m_model))) {
        // Too deep to run now, asked while the Lua state is being closed, or not run whole while the model
        // could not be registered (its registration is made again at its next call): the instance
        // initialises again on its next call. (An error inside onInit of a registered model, or no current
        // game, still counts as done.)
        m_flags &= ~kFlagInitialized;
        return true;
    }
    if (m_object) SendEngineEvent(EventName(AIScriptHost::kEventActivate));
    // Without an initial state the change is refused before anything runs.
    if (!m_model->GetInitialState().IsEmpty()) ChangeState(m_model->GetInitialState().GetBuffer(), 0, nullptr);
    return true;
}

inline AIModelInstance::CallResult AIModelInstance::SendEngineEvent(const String& name) {
    if (!m_model || !m_model->HasEngineHandler(name)) return kCallDone;
    CallScope scope(*this);
    const CallResult result = Call(name, 0, nullptr);
    if (s_observer) s_observer(this, kCallHandler, name.GetBuffer(), 0, nullptr, s_observerData);
    return result;
}

bool AIModelInstance::PrepareCall(AIModelInstance* instance) {
    AIScriptHost* host = CurrentHost();
    if (!host || !instance || !instance->m_model) return false;
    if (!AIRunningStack::Push(instance)) return false;
    if (!host->IsModelRegistered(instance->m_model)) host->RegisterModel(instance->m_model);
    if (!host->SetCurrentInstance(instance)) {
        AIRunningStack::Pop();
        return false;
    }
    return true;
}

AIModelInstance* AIModelInstance::GetCurrent() { return AIRunningStack::GetTop(); }

inline AIModelInstance::CallResult AIModelInstance::Call(const String& functionName, uint8_t argCount,
                                                  const AIVariable* arguments) {
    // As PrepareCall, with `this` set inside the call's own entry into Lua. An instance waiting to be
    // destroyed enters nothing.
    CallScope scope(*this);
    AIScriptHost* host = CurrentHost();
    AIScriptHost::CallOutcome outcome = AIScriptHost::kCallNotEntered;
    if (host && m_model && !m_destroyPending && AIRunningStack::Push(this)) {
        if (!host->IsModelRegistered(m_model)) host->RegisterModel(m_model);
        outcome = host->CallInstanceFunction(this, functionName, argCount, arguments);
        if (outcome == AIScriptHost::kCallNotEntered) AIRunningStack::Pop();
    }
    if (outcome == AIScriptHost::kCallNotEntered)
        return AIRunningStack::GetDepth() >= AIRunningStack::kCapacity || (host && host->IsClosing())
                   ? kCallRefusedForNow
                   : kCallRefused;
    host->LeaveCall();
    AIRunningStack::Pop();
    return outcome == AIScriptHost::kCallRan ? kCallDone : kCallFailed;
}

bool AIModelInstance::CallHandler(const char* name, uint8_t argCount, const AIVariable* arguments) {
    if (!name) return false;
    CallScope scope(*this);
    if (!IsInitialized()) Init();
    const bool done = Call(ConstString(name), argCount, arguments) == kCallDone;
    // Told last: an observer may end the game, and the instance with it.
    if (s_observer) s_observer(this, kCallHandler, name, argCount, arguments, s_observerData);
    return done;
}

bool AIModelInstance::ChangeState(const char* name, uint8_t argCount, const AIVariable* arguments) {
    CallScope scope(*this);
    const bool changed = ChangeStateTo(name, argCount, arguments);
    if (name && s_observer) s_observer(this, kCallStateChange, name, argCount, arguments, s_observerData);
    return changed;
}

bool AIModelInstance::ChangeStateTo(const char* name, uint8_t argCount, const AIVariable* arguments) {
    if (!name || !m_model) return false;
    uint32_t index = 0;
    if (!m_model->GetStates().SearchIndex(ConstString(name), index)) return false;
    if (!IsInitialized()) Init();
    // Init may have changed the state (and the table is the model's, so the index still holds).
    if (m_currentState == static_cast<int32_t>(index)) return true;
    if (const char* current = GetCurrentStateName()) {
        // A state that defines no onLeave cannot be left: the call of the missing function fails.
        if (!CallStateOnLeave(current)) return false;
    }
    m_currentState = static_cast<int32_t>(index);
    return CallStateOnEnter(name, argCount, arguments);
}

AIModelInstance::CallResult AIModelInstance::CallStateFunction(const char* state, const char* suffix,
                                                               uint8_t argCount, const AIVariable* arguments) {
    if (!state) return kCallFailed;
    const ConstString name(state);
    if (name.GetLength() > kMaxStateNameLength) {
        Log::ErrorF(kScripting, "State name too long to call its functions: '%.64s...'", state);
        return kCallFailed;
    }
    String function(state);
    function += suffix;
    return Call(function, argCount, arguments);
}

bool AIModelInstance::CallStateOnEnter(const char* state, uint8_t argCount, const AIVariable* arguments) {
    return CallStateFunction(state, "_onEnter", argCount, arguments) == kCallDone;
}

bool AIModelInstance::CallStateOnLoop(const char* state) {
    return CallStateFunction(state, "_onLoop", 0, nullptr) == kCallDone;
}

bool AIModelInstance::CallStateOnLeave(const char* state) {
    return CallStateFunction(state, "_onLeave", 0, nullptr) == kCallDone;
}

bool AIModelInstance::OnEnterFrame() {
    CallScope scope(*this);
    if (!IsInitialized()) {
        Init();
        return true;
    }
    SendEngineEvent(EventName(AIScriptHost::kEventEnterFrame));
    if (const char* current = GetCurrentStateName()) CallStateOnLoop(current);
    return true;
}

void AIModelInstance::OnObjectActivated() {
    if (!IsInitialized()) {
        // Init sends onActivate itself: the instance has a linked object.
        Init();
        return;
    }
    SendEngineEvent(EventName(AIScriptHost::kEventActivate));
}

void AIModelInstance::OnObjectDeactivated() {
    if (IsInitialized()) SendEngineEvent(EventName(AIScriptHost::kEventDeactivate));
}

// ---- stored variables ----

bool AIModelInstance::SaveVariables(File& file) const {
    uint32_t count = m_storedVariables.GetCount();
    if (count > kMaxStoredVariables) {
        Log::WarningF(kScripting, "AI model instance holds %u stored variables: only the first %u are saved", count,
                      kMaxStoredVariables);
        count = kMaxStoredVariables;
    }
    file << static_cast<unsigned char>(count);
    for (uint32_t i = 0; i < count; ++i) {
        file << m_storedVariables.GetKeyAt(i);
        m_storedVariables.GetAt(i).Save(file);
    }
    return true;
}

bool AIModelInstance::LoadVariables(File& file, uint8_t version) {
    if (!m_model) return false;
    // Read aside and taken whole: a value, a name or a table element that the heap cut short would pass for
    // what the instance saved.
    const Memory::RefusalWatch watch;
    StoredVariables loaded;
    loaded.Copy(m_storedVariables);
    bool read = true;
    const uint32_t lists = version < 3 ? 2 : 1;
    for (uint32_t list = 0; list < lists && read; ++list) {
        unsigned char count = 0;
        file >> count;
        for (uint32_t i = 0; i < count && read; ++i) {
            String name;
            file >> name;
            uint32_t declared = 0;
            if (file.HasFailed() || watch.Refused() || !m_model->GetVariables().SearchIndex(name, declared)) {
                read = false;
                break;
            }
            loaded.AddEmpty(name);
            AIVariable* stored = loaded.Get(name);
            if (!stored) {
                read = false;
                break;
            }
            stored->SetType(m_model->GetVariables().GetAt(declared).defaultValue.GetType());
            read = stored->Load(file);
        }
    }
    if (watch.Refused()) {
        Log::ErrorF(kScripting, "The saved variables of an instance of AIModel '%s' are not loaded: not enough memory",
                    m_model->GetName().GetBuffer());
        return false;
    }
    // What was read before a name the model does not declare stays, as it did.
    m_storedVariables.Swap(loaded);
    return read && !file.HasFailed();
}

bool AIModelInstance::CopyVariables(const AIModelInstance* other) {
    if (!other) return false;
    if (other == this) return true;
    m_storedVariables.Copy(other->m_storedVariables);
    return true;
}

}  // namespace EngineCore
