#pragma once
// The process-wide set-up of the physics library (ODE): its allocations go through the engine allocator
// under the "Dynamics" memory tag. The kernel initialises it once at start-up and closes it at shutdown.

namespace EngineCore {

class SceneDynamicsManager {
public:
    /// Installs the allocation hooks (once per process) and initialises ODE; a second call does nothing.
    static void InitODE();
    /// Closes ODE when it was initialised.
    static void CloseODE();
};

}  // namespace EngineCore
