#include "EngineCore/HighLevel/AI/AIModelInstance.h"

#include "EngineCore/HighLevel/AI/AIModel.h"

namespace EngineCore {

namespace {
AIModelInstance::CallObserver s_observer = nullptr;
void* s_observerData = nullptr;
}  // namespace

AIModelInstance::AIModelInstance(AIModel* model, Object* object, GamePlayer* user)
    : m_model(model), m_object(object), m_user(user) {
    if (!m_model) return;
    m_model->AddRef();
    const StringHashTable<AIVariable, 0>& defaults = m_model->GetVariables();
    m_variables.Reserve(defaults.GetCount());
    for (uint32_t i = 0; i < defaults.GetCount(); ++i) {
        if (m_variables.Add(defaults.GetAt(i)) == Array<AIVariable, MemoryTag::AI>::kInvalidIndex) break;
    }
}

AIModelInstance::~AIModelInstance() {
    m_variables.RemoveAll(true);
    if (m_model) m_model->Release();
}

void AIModelInstance::SetEnabled(bool enabled) {
    m_flags = enabled ? (m_flags | kFlagEnabled) : (m_flags & ~kFlagEnabled);
}

bool AIModelInstance::CallHandler(const char* name, uint8_t argCount, const AIVariable* arguments) {
    if (!IsInitialized()) {
        m_flags |= kFlagInitialized;
        if (s_observer) s_observer(this, kCallHandler, "onInit", 0, nullptr, s_observerData);
    }
    if (s_observer) s_observer(this, kCallHandler, name, argCount, arguments, s_observerData);
    return true;
}

bool AIModelInstance::ChangeState(const char* name, uint8_t argCount, const AIVariable* arguments) {
    if (s_observer) s_observer(this, kCallStateChange, name, argCount, arguments, s_observerData);
    return true;
}

void AIModelInstance::SetCallObserver(CallObserver observer, void* userData) {
    s_observer = observer;
    s_observerData = userData;
}

}  // namespace EngineCore
