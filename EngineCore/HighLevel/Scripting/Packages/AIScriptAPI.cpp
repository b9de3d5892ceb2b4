#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI.h"

#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Debug.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Log.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Math.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_String.h"

namespace EngineCore {

AIScriptAPI::AIScriptAPI() {
    AddPackage(&AIScriptAPI_Debug::GetInstance());
    AddPackage(&AIScriptAPI_Log::GetInstance());
    AddPackage(&AIScriptAPI_Math::GetInstance());
    AddPackage(&AIScriptAPI_String::GetInstance());
}

}  // namespace EngineCore
