#pragma once
// The `navigation` package: an object's navigation controller (current and target nodes, motion settings
// and state) and its scene's navigation mesh (enabling nodes, a node's position and flags). Nodes are
// plain numbers, indexes into the scene's node array.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Navigation : public ScriptPackage {
public:
    AIScriptAPI_Navigation();
    /// The single instance.
    static AIScriptAPI_Navigation& GetInstance();
};

}  // namespace EngineCore
