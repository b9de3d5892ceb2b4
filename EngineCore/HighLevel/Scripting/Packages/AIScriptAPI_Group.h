#pragma once
// The `group` package: the children of a group object, handed to scripts as object handles.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Group : public ScriptPackage {
public:
    AIScriptAPI_Group();
    /// The single instance.
    static AIScriptAPI_Group& GetInstance();
};

}  // namespace EngineCore
