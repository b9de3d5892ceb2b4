#include "EngineCore/HighLevel/AI/AIController.h"

#include "EngineCore/HighLevel/AI/AIModel.h"

namespace EngineCore {

AIModelInstance* AIController::AddModel(AIModel* model) {
    if (!model) return nullptr;
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) {
        if (m_instances[i]->GetModel() == model) return nullptr;
    }
    AIModelInstance* instance = static_cast<AIModelInstance*>(
        Memory::AllocBlock(sizeof(AIModelInstance), 0, __FILE__, __LINE__));
    if (!instance) return nullptr;
    new (instance) AIModelInstance(model, m_object, m_user);
    if (m_instances.Add(instance) == Array<AIModelInstance*, MemoryTag::AI>::kInvalidIndex) {
        Memory::Free(instance, true);
        return nullptr;
    }
    return instance;
}

void AIController::RemoveAllModels() {
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) Memory::Free(m_instances[i], true);
    m_instances.RemoveAll(true);
}

bool AIController::Update(float) {
    bool result = true;
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) {
        if (m_instances[i]->IsEnabled()) result = m_instances[i]->CallHandler("onEnterFrame", 0, nullptr) && result;
    }
    return result;
}

bool AIController::Reinitialize() {
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) m_instances[i]->Reinitialize();
    return true;
}

void AIController::OnObjectDeactivated() {
    for (uint32_t i = 0; i < m_instances.GetCount(); ++i) {
        AIModelInstance* instance = m_instances[i];
        if (instance->IsEnabled()) instance->CallHandler("onDeactivate", 0, nullptr);
    }
}

}  // namespace EngineCore
