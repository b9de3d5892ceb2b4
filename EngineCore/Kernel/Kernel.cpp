#include "EngineCore/Kernel/Kernel.h"

namespace EngineCore {

Kernel* Kernel::GetInstance() {
    static Kernel kernel;
    return &kernel;
}

Kernel::~Kernel() { Shutdown(); }

}  // namespace EngineCore
