#pragma once
// Helpers of the kernel's game tests.

#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/FileTesting.h"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace KernelTesting {

/// The file that the engine's own writer makes for the AI model name with these handlers, written under
/// folder (the kernel's base path, ending in "/") and taken away again; empty when it cannot be written.
inline std::vector<uint8_t> SavedModelFile(const std::string& folder, const char* name,
                                           std::initializer_list<const char*> handlers) {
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
    std::filesystem::remove(path);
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

}  // namespace KernelTesting
