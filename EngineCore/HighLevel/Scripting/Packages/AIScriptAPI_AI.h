#pragma once
// The `ai` package: the bridge between an AI model's generated Lua wrappers and the instance whose
// handler is running. It reads and writes the instance's variables, hands out its linked object and user,
// and sends or posts events and state changes to the instance's own model on the same object or user.
// Only `set` and `setBaseVariable` raise Lua errors ("Invalid ai reference", "Invalid attribute name").

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_AI : public ScriptPackage {
public:
    AIScriptAPI_AI();
    /// The single instance.
    static AIScriptAPI_AI& GetInstance();
};

}  // namespace EngineCore
