// The kernel's frame: the engine clock and services, then every running game's frame step and render.

#include "EngineCore/Kernel/Kernel.h"

#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/LowLevel/Core/Memory.h"

namespace EngineCore {

Renderer* Kernel::GetMainRenderer() {
    // The renderer needs an initialised graphics device, which this build does not have yet.
    return m_mainRenderer;
}

}  // namespace EngineCore
