#pragma once
// Helpers of the kernel's game tests.

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"

#include <string>

namespace KernelTesting {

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
