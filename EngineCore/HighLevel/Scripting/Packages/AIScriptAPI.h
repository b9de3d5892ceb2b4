#pragma once
// The script API that every game's Lua host registers: the registry filled with the package singletons
// in their fixed order (ai, animation, application, camera, cache, debug, ... xml; camera before cache,
// the rest alphabetical ignoring case). The kernel creates it once; it points to the packages and never
// owns them.

#include "EngineCore/HighLevel/Scripting/ScriptAPI.h"

namespace EngineCore {

class AIScriptAPI : public ScriptAPI {
public:
    /// Adds every package built so far, in the registry's order.
    AIScriptAPI();
    ~AIScriptAPI() override = default;
};

}  // namespace EngineCore
