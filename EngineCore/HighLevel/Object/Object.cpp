#include "EngineCore/HighLevel/Object/Object.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/LowLevel/Core/ObjectToken.h"

namespace EngineCore {

Object::Object() = default;

Object::~Object() {
    ObjectToken::Release(m_token);
    for (uint32_t i = 0; i < m_children.GetCount(); ++i) m_children[i]->Release();
    m_children.RemoveAll(true);
    if (m_aiController) {
        m_aiController->RemoveAllModels();
        Memory::Free(m_aiController, true);
    }
}

void Object::Release() {
    if (m_refCount > 1) {
        --m_refCount;
        return;
    }
    m_refCount = 0;
    ObjectFactory::DestroyObject(this);
}

AIController* Object::CreateAIController() {
    if (m_aiController) return m_aiController;
    if (!Memory::Alloc(m_aiController, true, __FILE__, __LINE__, MemoryTag::AI)) return nullptr;
    m_aiController->SetLinkedObject(this);
    m_flags |= kFlagHasAIController;
    return m_aiController;
}

void Object::NotifyDeactivated() {
    if (m_aiController) m_aiController->OnObjectDeactivated();
}

bool Object::AddChild(Object* child) {
    if (!child || m_children.Add(child) == Array<Object*>::kInvalidIndex) return false;
    child->AddRef();
    return true;
}

uint32_t Object::GetToken() { return ObjectToken::Acquire(m_token, ObjectToken::kKindObject, this); }

Object* Object::FromToken(uint32_t token) {
    return static_cast<Object*>(ObjectToken::Resolve(token, ObjectToken::kKindObject));
}

}  // namespace EngineCore
