#pragma once
// The `hud` package: scripts build and drive the HUD of a user (its HUDTree): components, actions and
// timers, their properties, lists, movies, pixel maps, progress bars and sliders, byte-coded action
// commands, focus, cursor and modal mode. The package keeps no state; everything lives in the trees.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_HUD : public ScriptPackage {
public:
    AIScriptAPI_HUD();
    /// The single instance.
    static AIScriptAPI_HUD& GetInstance();
};

}  // namespace EngineCore
