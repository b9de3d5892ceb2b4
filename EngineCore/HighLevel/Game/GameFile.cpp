// Reading a game file: the user AI models, the user models, the scenes, the references, the initial
// environment, the string list and the network id, each behind the version that introduced it.

#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"

namespace EngineCore {

namespace {

// The newest version this reader knows.
constexpr uint8_t kGameFileVersion = 11;
// Resource type of AI models.
constexpr uint32_t kAIModelType = 8;

// The user AI model of that name from the resource factory, with the lookup's reference; or null.
AIModel* GetAIModel(const String& name) {
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* resource = factory ? factory->GetResource(kAIModelType, name) : nullptr;
    if (!resource) return nullptr;
    AIModel* model = dynamic_cast<AIModel*>(resource);
    if (!model) resource->Release();
    return model;
}

// The object model of the current pack's folder followed by name, with the lookup's reference; or null.
ObjectModel* GetObjectModel(const String& name) {
    ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory();
    return factory ? factory->GetObjectModel(Kernel::GetInstance()->GetCurrentPack() + name) : nullptr;
}

}  // namespace

bool Game::Load() {
    if (m_name.IsEmpty()) {
        Log::Error(3, "Trying to load a game file an empty file name");
        return false;
    }
    // A game that the heap left short (a user AI model, a scene or an initial variable whose name or value
    // was cut) is no load of its file.
    const Memory::RefusalWatch watch;
    Kernel* kernel = Kernel::GetInstance();
    const GameFactory* factory = kernel->GetGameFactory();
    const String path = kernel->GetBasePath() + (factory ? factory->GetRootDirectory() : String("Games/")) + m_name +
                        "." + "gam";
    File file;
    if (!file.OpenForRead(path.GetBuffer(), true, " ", true)) {
        Log::ErrorF(3, "Cannot open %s", path.GetBuffer());
        return false;
    }

    String magic;
    file >> magic;
    uint8_t headerKind = 0;
    if (magic.GetStoredLength() == 4) {
        if (magic == "RbX") headerKind = 3;
        else if (magic == "RbI") headerKind = 2;
        else if (magic == "RbP") headerKind = 1;
    }
    if (headerKind == 0) {
        Log::ErrorF(3, "Trying to load game file '%s' with a bad magic number", path.GetBuffer());
        file.Close();
        return false;
    }
    m_headerKind = headerKind;

    uint8_t version = 0;
    file >> version;
    if (version > kGameFileVersion) {
        Log::ErrorF(3, "Trying to load file '%s' which has been saved in a more recent format...", path.GetBuffer());
    }

    // Every loop below ends when the file runs out, so a count read from the file cannot make it run on
    // past the data; an entry cut short by the end is dropped.

    // User AI models.
    uint32_t count = 1;
    if (version >= 8) file >> count;
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        String name;
        file >> name;
        if (file.HasFailed()) break;
        if (name.IsEmpty()) continue;
        if (AIModel* model = GetAIModel(name)) {
            AddUserAIModel(model);
            model->Release();
        }
    }

    if (version <= 3) {
        String obsolete;
        file >> obsolete;
    }

    // User main object and camera models.
    if (version >= 3) {
        String objectModelName, cameraModelName;
        file >> objectModelName >> cameraModelName;
        if (!objectModelName.IsEmpty()) {
            if (ObjectModel* model = GetObjectModel(objectModelName)) {
                SetUserMainObjectModel(model);
                model->Release();
                Log::Error(3, "Detected use of a user main object model : this is a deprecated feature, please "
                              "recreate your game");
            }
        }
        if (!cameraModelName.IsEmpty()) {
            if (ObjectModel* model = GetObjectModel(cameraModelName)) {
                SetUserMainCameraModel(model);
                model->Release();
            }
        }
    }

    // Scenes.
    file >> count;
    for (uint32_t i = 0; i < m_scenes.GetCount(); ++i) {
        if (m_scenes.GetAt(i).scene) m_scenes.GetAt(i).scene->Release();
    }
    m_scenes.RemoveAll(true);
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        String name;
        uint32_t flags = 0;
        file >> name;
        if (version >= 10) file >> flags;
        if (file.HasFailed()) break;
        if (name.IsEmpty()) {
            Log::Error(3, "Invalid Scene reference, discarding it");
            continue;
        }
        AddScene(name, flags);
    }

    // Resource references.
    if (version >= 5) {
        file >> count;
        m_resourceReferences.RemoveAll(true);
        for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
            ResourceReference reference{0, String()};
            file >> reference.type >> reference.name;
            if (file.HasFailed()) break;
            if (reference.name.IsEmpty()) {
                Log::Error(3, "Invalid file reference, discarding it");
                continue;
            }
            bool listed = false;
            for (uint32_t j = 0; j < m_resourceReferences.GetCount() && !listed; ++j) {
                listed = m_resourceReferences[j].type == reference.type && m_resourceReferences[j].name == reference.name;
            }
            if (!listed) m_resourceReferences.Add(reference);
        }
    }

    // File references.
    if (version >= 7) {
        file >> count;
        m_fileReferences.RemoveAll(true);
        for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
            String name;
            file >> name;
            if (file.HasFailed()) break;
            if (name.IsEmpty()) {
                Log::Error(3, "Invalid file reference, discarding it");
                continue;
            }
            bool listed = false;
            for (uint32_t j = 0; j < m_fileReferences.GetCount() && !listed; ++j) listed = m_fileReferences[j] == name;
            if (!listed) m_fileReferences.Add(name);
        }
    }

    // Initial environment: a name that occurs twice keeps the value read last.
    if (version >= 9 && file.BeginReadChunk()) {
        file >> count;
        for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
            String name;
            file >> name;
            if (file.HasFailed()) break;
            if (!m_initialEnvironment.Contains(name) && !m_initialEnvironment.AddEmpty(name)) break;
            AIVariable* value = m_initialEnvironment.Get(name);
            if (!value || !value->Load(file)) break;
        }
        file.EndReadChunk();
    }

    // String list.
    if (version >= 6 && file.BeginReadChunk()) {
        uint8_t reserved = 0, stringCount = 0;
        file >> reserved >> stringCount;
        for (uint32_t i = 0; i < stringCount && !file.HasFailed(); ++i) {
            String text;
            file >> text;
            if (file.HasFailed()) break;
            if (m_stringList) m_stringList->Add(text);
        }
        file.EndReadChunk();
    }

    if (version >= 11) file >> m_networkID;

    file.Close();
    if (watch.Refused()) {
        Log::ErrorF(3, "Game file '%s' is not loaded: not enough memory", m_name.GetBuffer());
        return false;
    }
    Log::MessageF(3, "Loaded game '%s'", m_name.GetBuffer());
    return true;
}

}  // namespace EngineCore
