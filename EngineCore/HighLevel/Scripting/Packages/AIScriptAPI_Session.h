#pragma once
// The `session` package: scripts read the status and the name of the current session of the current
// server. A session handle carries the session's identifier (the CRC-32 of its name); only the current
// session answers.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Session : public ScriptPackage {
public:
    AIScriptAPI_Session();
    /// The single instance.
    static AIScriptAPI_Session& GetInstance();
};

}  // namespace EngineCore
