#pragma once
// Helpers of the kernel's game tests.

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"
#include "tools/PackWriter/PackWriter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace KernelTesting {

/// The file that the engine's own writer makes for the AI model name with these handlers, written under
/// folder (the kernel's base path, ending in "/") and taken away again unless keepFile (a scene built next
/// loads the model from it); empty when it cannot be written.
inline std::vector<uint8_t> SavedModelFile(const std::string& folder, const char* name,
                                           std::initializer_list<const char*> handlers, bool keepFile = false) {
    using namespace EngineCore;
    std::filesystem::create_directories(folder + "Resources/AIModels");
    auto* model = static_cast<AIModel*>(Kernel::GetInstance()->GetResourceFactory()->CreateNamedResource(
        Resource::kAIModel, String(name), false));
    if (!model) return {};
    for (const char* handler : handlers) model->GetHandlers().AddEmpty(String(handler));
    const bool saved = model->Save();
    model->Release();
    const std::string path = folder + "Resources/AIModels/" + name + ".aim";
    std::vector<uint8_t> bytes = saved ? FileTesting::ReadBytes(path) : std::vector<uint8_t>();
    if (!keepFile) std::filesystem::remove(path);
    return bytes;
}

/// Opens the pack and registers it as the client does; names then resolve inside the pack (the base path
/// becomes ""). False when the pack does not open.
inline bool MountPack(const std::string& path) {
    using namespace EngineCore;
    PakFile* pack = nullptr;
    if (!Memory::Alloc(pack, true, __FILE__, __LINE__, MemoryTag::None)) return false;
    if (!pack->Open(String(path.c_str()), 0, nullptr, String(), 0)) {
        Memory::Free(pack, true);
        return false;
    }
    Kernel::GetInstance()->GetFileManager()->AddPakFile(pack);
    pack->SetDirectoryEnabled(true);
    Kernel::GetInstance()->SetBasePath(String(""));
    return true;
}

/// The bytes of a text, for pack entries.
inline std::vector<uint8_t> Text(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

/// The bytes of "Scenes/<name>.scn" as the engine saves a new scene that fill has filled, written under
/// folder (the kernel's base path); the folders "Resources" and "Scenes" are removed afterwards, so that
/// only a pack can serve these names.
inline std::vector<uint8_t> SceneFile(const std::string& folder, const char* name,
                                      const std::function<void(EngineCore::Scene*)>& fill) {
    using namespace EngineCore;
    std::vector<uint8_t> bytes;
    if (Scene* scene = Kernel::GetInstance()->GetSceneFactory()->CreateScene(ConstString(name))) {
        fill(scene);
        std::filesystem::create_directories(folder + "/Scenes");
        if (scene->Save()) bytes = FileTesting::ReadBytes(folder + "/Scenes/" + name + ".scn");
        scene->Release();
    }
    std::filesystem::remove_all(folder + "/Resources");
    std::filesystem::remove_all(folder + "/Scenes");
    return bytes;
}

/// A new object of scene at position (global space) running the AI model of that name; null when a step
/// fails. The scene holds the only reference.
inline EngineCore::Object* AddObjectWithModel(EngineCore::Scene* scene, const char* model,
                                              const EngineCore::Vector3& position) {
    using namespace EngineCore;
    Kernel* kernel = Kernel::GetInstance();
    AIModel* ai = static_cast<AIModel*>(kernel->GetResourceFactory()->GetResource(Resource::kAIModel, String(model)));
    if (!ai) return nullptr;
    Object* object = kernel->GetObjectFactory()->CreateObject(0, 0);
    object->GetTransform().SetTranslation(position, kGlobalSpace);
    const bool ok = object->CreateAIController() && object->GetAIController()->AddModel(ai) && scene->AddObject(object);
    ai->Release();
    object->Release();
    return ok ? object : nullptr;
}

/// Writes the entries (name, bytes) as the pack at path and mounts it (MountPack).
inline bool WriteAndMountPack(const std::string& path,
                              const std::vector<std::pair<std::string, std::vector<uint8_t>>>& entries) {
    PackTools::PackWriter writer;
    for (const auto& entry : entries)
        if (!writer.AddEntry(entry.first, entry.second)) return false;
    return writer.WriteToFile(path) && MountPack(path);
}

/// Loads the game "Test" of the mounted pack, starts it for the user 42 and makes the loaded scene of that
/// name its current user scene (held by the game). The game, or null when a step fails.
inline EngineCore::Game* StartGameOnScene(const char* sceneName, EngineCore::Scene*& scene) {
    using namespace EngineCore;
    Kernel* kernel = Kernel::GetInstance();
    Game* game = kernel->GetGameFactory()->LoadGame(String("Test"));
    if (!game) return nullptr;
    scene = kernel->GetSceneFactory()->GetScene(ConstString(sceneName));
    if (!game->Restart() || !game->SetDefaultUserID(42) || !scene || !scene->Load()) {
        if (scene) scene->Release();
        game->Release();
        return nullptr;
    }
    game->SetCurrentUserScene(scene);
    scene->Release();
    return game;
}

}  // namespace KernelTesting
