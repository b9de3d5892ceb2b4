#pragma once
// The `sfx` package: starts, pauses and stops the particle emitters and polygon trails of an object's sfx
// block by index, places emitters and trail anchors in the object's space and sets three emitter factors.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Sfx : public ScriptPackage {
public:
    AIScriptAPI_Sfx();
    /// The single instance.
    static AIScriptAPI_Sfx& GetInstance();
};

}  // namespace EngineCore
