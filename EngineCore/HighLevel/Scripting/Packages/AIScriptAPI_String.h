#pragma once
// The `string` package: text utilities for scripts (emptiness, length, search and replace, splitting into
// an AI table, number conversion, CRC-32 and MD5, reversal, comparison, HTML and URL escapes). Twelve of
// its 27 entries are the Lua string library's own C functions, taken from a scratch Lua state when the
// package is built, so the game's `string` table holds exactly these entries and strings get no metatable.
// Where Lua 5.1 changed them, `gsub`, `byte` and `format` keep Lua 5.0's behaviour through small wrappers.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_String : public ScriptPackage {
public:
    AIScriptAPI_String();
    /// The single instance.
    static AIScriptAPI_String& GetInstance();
};

}  // namespace EngineCore
