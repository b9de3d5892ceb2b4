#pragma once
// The `shape` package: what a shape object draws. Its mesh instance (opacity, a material per subset,
// per-subset overrides of material colours, values, effect maps and their UV transforms, effect-map
// movies, mesh statistics), the joints of a skinned mesh, and the block's drawn curves.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Shape : public ScriptPackage {
public:
    AIScriptAPI_Shape();
    /// The single instance.
    static AIScriptAPI_Shape& GetInstance();
};

}  // namespace EngineCore
