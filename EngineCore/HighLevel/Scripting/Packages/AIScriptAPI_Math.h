#pragma once
// The `math` package: the engine's scalar and vector arithmetic for scripts (clamping, interpolation,
// trigonometry in degrees, rounding, the engine's random generators, cubic blends, segment intersections
// and 3-D vectors passed as three numbers). Everything computes in 32-bit floats, except six vector
// functions that compute on the Lua doubles.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Math : public ScriptPackage {
public:
    AIScriptAPI_Math();
    /// The single instance.
    static AIScriptAPI_Math& GetInstance();
};

}  // namespace EngineCore
