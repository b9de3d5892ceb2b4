#pragma once
// The `animation` package: the eight blend layers of an object's animation controller (clip, speed,
// level, key-frame range, mode, cursor, skeleton scale), its object channel and the clips' key-frame
// ranges.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Animation : public ScriptPackage {
public:
    AIScriptAPI_Animation();
    /// The single instance.
    static AIScriptAPI_Animation& GetInstance();
};

}  // namespace EngineCore
