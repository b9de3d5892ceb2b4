#pragma once
// The `network` package: scripts authenticate against a front server through the client's hooks, list
// the game servers that the client knows and choose the current one. Everything it reads and writes is
// the kernel's network record, which the client keeps in step.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Network : public ScriptPackage {
public:
    AIScriptAPI_Network();
    /// The single instance.
    static AIScriptAPI_Network& GetInstance();
};

}  // namespace EngineCore
