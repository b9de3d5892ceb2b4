#pragma once
// The `debug` package: the allocator's byte count, and a line-drawing call that draws nothing here.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Debug : public ScriptPackage {
public:
    AIScriptAPI_Debug();
    /// The single instance.
    static AIScriptAPI_Debug& GetInstance();
};

}  // namespace EngineCore
