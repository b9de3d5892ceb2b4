#pragma once
// The `sound` package: scripts play the sounds of an object's sound bank through the object's sound
// controller (one channel per sound index), with volume, pitch, looping, pause, progress and optional
// spatialisation at the object's position.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Sound : public ScriptPackage {
public:
    AIScriptAPI_Sound();
    /// The single instance.
    static AIScriptAPI_Sound& GetInstance();
};

}  // namespace EngineCore
