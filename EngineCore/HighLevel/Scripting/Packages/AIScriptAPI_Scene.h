#pragma once
// The `scene` package: a scene's objects, users, tags and run-time objects, events to its users, sensor
// ray casts, and the environment and render settings the renderer reads.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Scene : public ScriptPackage {
public:
    AIScriptAPI_Scene();
    /// The single instance.
    static AIScriptAPI_Scene& GetInstance();
};

}  // namespace EngineCore
