#pragma once
// The `user` package: scripts reach a user (a player of the current game) through a user handle: its
// scene, whether it is local, its identifier, events to its AI, and its local sound source.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_User : public ScriptPackage {
public:
    AIScriptAPI_User();
    /// The single instance.
    static AIScriptAPI_User& GetInstance();
};

}  // namespace EngineCore
