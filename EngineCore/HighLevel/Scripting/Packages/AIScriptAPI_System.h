#pragma once
// The `system` package: what the platform is (OS, language, graphics capabilities, device identity,
// client type), the local date and time, location updates, opening a URL through the host, the
// application's folders, listing files and folders into a script table, and packs through the client.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_System : public ScriptPackage {
public:
    AIScriptAPI_System();
    /// The single instance.
    static AIScriptAPI_System& GetInstance();
};

}  // namespace EngineCore
