#pragma once
// The `server` package: scripts read the current server of the kernel's network record (status, ping
// delays, sessions), choose its current session and send events to it. A server handle carries the
// server's identifier (the CRC-32 of its name); only the current server answers.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Server : public ScriptPackage {
public:
    AIScriptAPI_Server();
    /// The single instance.
    static AIScriptAPI_Server& GetInstance();
};

}  // namespace EngineCore
