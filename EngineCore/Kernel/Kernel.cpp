#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

Kernel* Kernel::GetInstance() {
    static Kernel kernel;
    return &kernel;
}

Kernel::~Kernel() { Shutdown(); }

bool Kernel::Init(uint32_t mode) {
    if (m_initialized) return true;
    m_mode = mode;
    // Constructing the file manager starts its thread. A failed allocation leaves the member null.
    Memory::Alloc(m_fileManager, true, __FILE__, __LINE__, MemoryTag::None);
    m_basePath = "";
    m_initialized = true;
    return true;
}

void Kernel::Shutdown() {
    if (!m_initialized) return;
    // Its destructor stops the file thread and destroys the registered packs.
    Memory::Free(m_fileManager, true);
    m_basePath.Empty();
    m_initialized = false;
}

}  // namespace EngineCore
