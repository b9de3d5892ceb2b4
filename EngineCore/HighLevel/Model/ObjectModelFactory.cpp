#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"

#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

namespace {
constexpr const char* kRule = "==============================";
}  // namespace

ObjectModelFactory::ObjectModelFactory() : m_folderName("Models/") {}

ObjectModel* ObjectModelFactory::GetObjectModel(const String& name) {
    Log::ErrorF(0, "Cannot load object model '%s'", name.GetBuffer());
    return nullptr;
}

void ObjectModelFactory::Dump() const {
    Log::Message(0, kRule);
    Log::Message(0, "Dumping Object Model Factory :");
    Log::Message(0, kRule);
    Log::Message(0, kRule);
}

}  // namespace EngineCore
