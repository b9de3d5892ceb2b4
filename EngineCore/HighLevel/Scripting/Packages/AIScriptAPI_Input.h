#pragma once
// The `input` package: scripts drive the kernel's input device for a local user (joypad vibration and
// type, multi-touch, the virtual mouse) and bind input events to an AI model through the HUD.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Input : public ScriptPackage {
public:
    AIScriptAPI_Input();
    /// The single instance.
    static AIScriptAPI_Input& GetInstance();
};

}  // namespace EngineCore
