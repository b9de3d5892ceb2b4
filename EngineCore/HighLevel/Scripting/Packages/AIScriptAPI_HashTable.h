#pragma once
// The `hashtable` package: scripts read and edit AI hashtables (the name -> value tables of hashtable-typed
// AI variables) through hashtable handles. Keys stay sorted by length, then bytes, so positions follow
// that order.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_HashTable : public ScriptPackage {
public:
    AIScriptAPI_HashTable();
    /// The single instance.
    static AIScriptAPI_HashTable& GetInstance();
};

}  // namespace EngineCore
