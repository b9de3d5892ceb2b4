#pragma once
// The `microphone` package: capture from the kernel's sound device (rate, activity, spectrum
// analyser), recording into a music resource, and voice diffusion to the users of the current player's
// diffusion list.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Microphone : public ScriptPackage {
public:
    AIScriptAPI_Microphone();
    /// The single instance.
    static AIScriptAPI_Microphone& GetInstance();
};

}  // namespace EngineCore
