#pragma once
// The `sensor` package: the sensor volumes (spheres and boxes in the object's space) of an object's sensor
// block; the first one added gives the object the block, removing the last takes it away.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Sensor : public ScriptPackage {
public:
    AIScriptAPI_Sensor();
    /// The single instance.
    static AIScriptAPI_Sensor& GetInstance();
};

}  // namespace EngineCore
