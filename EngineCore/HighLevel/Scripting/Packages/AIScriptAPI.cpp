#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI.h"

#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_AI.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Debug.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_HashTable.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Log.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Math.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_String.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_Table.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI_User.h"

namespace EngineCore {

AIScriptAPI::AIScriptAPI() {
    AddPackage(&AIScriptAPI_AI::GetInstance());
    AddPackage(&AIScriptAPI_Debug::GetInstance());
    AddPackage(&AIScriptAPI_HashTable::GetInstance());
    AddPackage(&AIScriptAPI_Log::GetInstance());
    AddPackage(&AIScriptAPI_Math::GetInstance());
    AddPackage(&AIScriptAPI_String::GetInstance());
    AddPackage(&AIScriptAPI_Table::GetInstance());
    AddPackage(&AIScriptAPI_User::GetInstance());
}

}  // namespace EngineCore
