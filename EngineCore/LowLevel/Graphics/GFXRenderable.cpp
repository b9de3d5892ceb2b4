#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Timer.h"

namespace EngineCore {

namespace {

// The kernel timer's elapsed seconds; 0 before the kernel has a timer.
float KernelTime() {
    const Timer* timer = Kernel::GetInstance()->GetTimer();
    return timer ? timer->GetDt() : 0.0f;
}

}  // namespace

void GFXRenderable::UpdateLastRenderTime() { LastRenderTime = KernelTime(); }

float GFXRenderable::GetTimeSinceLastRender() const { return KernelTime() - LastRenderTime; }

}  // namespace EngineCore
