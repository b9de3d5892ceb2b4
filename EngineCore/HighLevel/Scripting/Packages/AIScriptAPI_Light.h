#pragma once
// The `light` package: the kind, flags and colour of a light object's light block.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Light : public ScriptPackage {
public:
    AIScriptAPI_Light();
    /// The single instance.
    static AIScriptAPI_Light& GetInstance();
};

}  // namespace EngineCore
