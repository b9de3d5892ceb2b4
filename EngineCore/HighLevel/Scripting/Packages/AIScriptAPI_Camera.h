#pragma once
// The `camera` package: a camera object's lens, its post-effect settings, and projection of points between
// world space and the current render target's normalised screen space, corrected for the viewport
// rotation.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Camera : public ScriptPackage {
public:
    AIScriptAPI_Camera();
    /// The single instance.
    static AIScriptAPI_Camera& GetInstance();
};

}  // namespace EngineCore
