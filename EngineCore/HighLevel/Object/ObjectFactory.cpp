#include "EngineCore/HighLevel/Object/ObjectFactory.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

namespace {
uint32_t s_liveObjects = 0;
}

Object* ObjectFactory::CreateObjectFromModel(const ObjectModel* model, uint32_t id) {
    const Object* source = model ? model->GetDefaultObject() : nullptr;
    if (source) return CopyObject(*source, id);
    Object* object = nullptr;
    if (!Memory::Alloc(object, true, __FILE__, __LINE__, 0)) return nullptr;
    ++s_liveObjects;
    object->SetID(id);
    return object;
}

Object* ObjectFactory::CopyObject(const Object& source, uint32_t id) {
    Object* object = nullptr;
    if (!Memory::Alloc(object, true, __FILE__, __LINE__, 0)) return nullptr;
    ++s_liveObjects;
    object->SetID(id);
    object->SetTypeMask(source.GetTypeMask());
    object->SetFlags(source.GetFlags() & ~Object::kFlagHasAIController, true);
    if (const AIController* ai = source.GetAIController()) {
        if (AIController* copy = object->CreateAIController()) copy->Copy(ai);
    }
    for (uint32_t i = 0; i < source.GetChildCount(); ++i) {
        const Object* child = source.GetChildAt(i);
        Object* childCopy = CopyObject(*child, child->GetID());
        if (!childCopy) continue;
        object->AddChild(childCopy);
        childCopy->Release();
    }
    return object;
}

void ObjectFactory::DestroyObject(Object* object) {
    if (!object) return;
    Memory::Free(object, true);
    --s_liveObjects;
}

uint32_t ObjectFactory::GetLiveObjectCount() { return s_liveObjects; }

void ObjectFactory::Dump() const {
    static constexpr const char* kRule = "========================";
    Log::Message(0, kRule);
    Log::Message(0, "Dumping Object Factory :");
    Log::Message(0, kRule);
    Log::MessageF(0, "%d Objects :", static_cast<int>(s_liveObjects));
    Log::Message(0, kRule);
}

}  // namespace EngineCore
