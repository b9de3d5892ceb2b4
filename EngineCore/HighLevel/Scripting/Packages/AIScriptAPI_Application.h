#pragma once
// The `application` package: scripts reach the running game as a whole: its name and pack folder, its
// users, the current user's scene (entering a scene, preloading the next one), overlay movies, models and
// resources kept loaded, the current user's cameras, the viewport size, frame timing, restart and quit,
// the kernel's options, the current user's environment (variables the client saves and loads) and
// screenshots of the frame.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Application : public ScriptPackage {
public:
    AIScriptAPI_Application();
    /// The single instance.
    static AIScriptAPI_Application& GetInstance();
};

}  // namespace EngineCore
