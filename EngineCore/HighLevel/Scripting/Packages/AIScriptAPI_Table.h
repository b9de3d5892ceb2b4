#pragma once
// The `table` package: scripts read and edit AI tables (the element arrays of table-typed AI variables)
// through table handles: zero-based, with nil, number, string, boolean and object-reference elements.
// Every index a script passes is range-checked; a bad handle gives the neutral results.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Table : public ScriptPackage {
public:
    AIScriptAPI_Table();
    /// The single instance.
    static AIScriptAPI_Table& GetInstance();
};

}  // namespace EngineCore
