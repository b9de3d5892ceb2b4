#include "EngineCore/HighLevel/Model/ObjectModel.h"

#include "EngineCore/HighLevel/Object/Object.h"

namespace EngineCore {

ObjectModel::ObjectModel(const String& name) : m_name(name) {}

ObjectModel::~ObjectModel() { SetDefaultObject(nullptr); }

void ObjectModel::SetDefaultObject(Object* object) { ReplaceReference(m_defaultObject, object); }

}  // namespace EngineCore
