// The kernel's frame: the engine clock and services, then every running game's frame step and render.

#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

namespace EngineCore {

Renderer* Kernel::GetMainRenderer() {
    if (m_mainRenderer) return m_mainRenderer;
    if (!m_graphicDevice || !m_graphicDevice->IsInitialized()) return nullptr;
    // A failed allocation leaves it null; the next call tries again.
    Memory::Alloc(m_mainRenderer, true, __FILE__, __LINE__, MemoryTag::None);
    return m_mainRenderer;
}

}  // namespace EngineCore
