// Scenes: settings, referenced resources and object chunks; a scene that loads is saved, and what was
// saved must load again.
#include "FuzzHarness.h"

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

using namespace EngineCore;

namespace {

// The bytes of the file the scene wrote under the base folder (then removed), empty when none.
std::vector<uint8_t> TakeSaved() {
    std::vector<uint8_t> bytes;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Fuzz::ScratchFolder() + "base", error)) {
        if (!entry.is_regular_file() || entry.path().extension() != ".scn") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::filesystem::remove_all(Fuzz::ScratchFolder() + "base", error);
    std::filesystem::create_directories(Fuzz::ScratchFolder() + "base", error);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Fuzz::StartKernel();
    SceneFactory* scenes = Kernel::GetInstance()->GetSceneFactory();
    Scene* scene = scenes->GetScene(Fuzz::FreshName("Scene"));
    if (!scene) return 0;
    bool loaded;
    {
        Fuzz::Serve serve(data, size, ".scn");
        loaded = scene->Load();
    }
    std::error_code error;
    std::filesystem::create_directories(Fuzz::ScratchFolder() + "base/Scenes", error);
    if (loaded && scene->Save()) {
        const std::vector<uint8_t> saved = TakeSaved();
        const uint32_t objects = scene->GetObjectCount();
        scene->Unload();
        Fuzz::Serve serve(saved.data(), saved.size(), ".scn");
        // What the scene wrote loads again, with the objects it wrote.
        if (!scene->Load() || scene->GetObjectCount() != objects) __builtin_trap();
    }
    scene->Release();
    return 0;
}
