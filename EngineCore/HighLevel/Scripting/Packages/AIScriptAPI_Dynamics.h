#pragma once
// The `dynamics` package: scripts give an object a sphere or box rigid body, set its mass and surface,
// push it with forces, torques and impulses, read and set its velocities, switch its simulation options
// and join it to other objects with named joints. Every call only stores values in the object's dynamics
// controller; the scene's physics step applies them.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Dynamics : public ScriptPackage {
public:
    AIScriptAPI_Dynamics();
    /// The single instance.
    static AIScriptAPI_Dynamics& GetInstance();
};

}  // namespace EngineCore
