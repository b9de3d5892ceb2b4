/*
 * Finds models by name in a list and loads those that are not there yet. GetObjectModel scans the
 * list and falls back to LoadObjectModel, which builds the path, has CreateObjectModel register an
 * unnamed model, then names and fills it. Entries are bare pointers, so removal is driven from the
 * other side: a model's destructor calls RemoveObjectModel.
 */
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"

#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cstring>

namespace EngineCore {

namespace {
constexpr const char* kRule = "==============================";
}  // namespace

ObjectModelFactory::ObjectModelFactory() : m_folderName("Models/") {}

ObjectModelFactory::~ObjectModelFactory() { m_models.RemoveAll(true); }

ObjectModel* ObjectModelFactory::GetObjectModel(const String& name) {
    // Models from CreateObjectModel start with an empty name; without this test an empty request
    // would match the first of them.
    if (name.IsEmpty()) return nullptr;
    for (uint32_t i = 0; i < m_models.GetCount(); ++i) {
        const String& other = m_models[i]->GetName();
        if (other.GetLength() == name.GetLength() && std::memcmp(other.GetBuffer(), name.GetBuffer(), name.GetLength()) == 0) {
            // The caller gets one reference either way: added here for a shared model, or the
            // creation reference of a freshly loaded one.
            m_models[i]->AddRef();
            return m_models[i];
        }
    }
    ObjectModel* model = LoadObjectModel(name);
    if (!model) Log::ErrorF(0, "Cannot load object model '%s'", name.GetBuffer());
    return model;
}

ObjectModel* ObjectModelFactory::LoadObjectModel(const String& name) {
    if (name.IsEmpty()) {
        Log::Error(0, "Trying to load a model with an empty name");
        return nullptr;
    }
    // Model names come from files: they may not leave the base folder.
    if (!FileUtils::StaysInsideFolder(name)) {
        Log::ErrorF(0, "Bad model file name '%s'", name.GetBuffer());
        return nullptr;
    }
    const uint32_t slash = name.FindLast("/");
    String path = Kernel::GetInstance()->GetBasePath();
    if (slash != String::kNotFound) {
        // "props/crate" splits after index 5, giving "props/" + "Models/" + "crate" below the base
        // path; a plain "crate" gives "Models/crate".
        path += name.Left(slash + 1);
        path += m_folderName;
        path += name.Mid(slash + 1, name.GetLength() - slash - 1);
    } else {
        path += m_folderName;
        path += name;
    }
    path += ".mdo";
    File file;
    if (!file.OpenForRead(path.GetBuffer(), true, nullptr, false)) return nullptr;
    ObjectModel* model = CreateObjectModel(0);
    if (model) {
        // The name must be set before Load, which derives the pack folder from it and may call
        // Save, whose path contains it.
        model->SetName(name);
        model->Load(file);
    }
    file.Close();
    return model;
}

ObjectModel* ObjectModelFactory::CreateObjectModel(uint32_t typeMask) {
    ObjectModel* model = new ObjectModel(String());
    if (!model) {
        Log::Error(0, "Cannot allocate memory for a model object");
        return nullptr;
    }
    model->CreateDefaultObject(typeMask);
    if (m_models.Add(model) == Array<ObjectModel*, 0>::kInvalidIndex) {
        Log::Error(0, "Cannot allocate memory for a model object");
        // Drops the creation reference, which destroys the model. Its destructor asks for removal
        // from the list, and a model that was not added is simply not found there.
        model->Release();
        return nullptr;
    }
    model->SetLoaded(true);
    return model;
}

void ObjectModelFactory::RemoveObjectModel(ObjectModel* model) {
    uint32_t at;
    // No Release here: the call comes from the model's destructor, when its count has already run
    // out.
    if (m_models.Search(model, at)) m_models.RemoveAt(at, 1);
}

void ObjectModelFactory::Dump() const {
    Log::Message(0, kRule);
    Log::Message(0, "Dumping Object Model Factory :");
    Log::Message(0, kRule);
    for (uint32_t i = 0; i < m_models.GetCount(); ++i) {
        const String& name = m_models[i]->GetName();
        // A model still without a name is listed as "Unknown".
        Log::MessageF(0, "    -> '%s' (%d)", name.IsEmpty() ? "Unknown" : name.GetBuffer(),
                      static_cast<int>(m_models[i]->GetRefCount()));
    }
    Log::Message(0, kRule);
}

}  // namespace EngineCore
