#pragma once
// The `object` package: identity, kinds, hierarchy, transforms and bounds of one scene object, its
// distance clipping, visibility, AI events and AI models with their variables.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Object : public ScriptPackage {
public:
    AIScriptAPI_Object();
    /// The single instance.
    static AIScriptAPI_Object& GetInstance();
};

}  // namespace EngineCore
