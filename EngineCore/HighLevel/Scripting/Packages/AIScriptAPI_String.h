#pragma once
// The `string` package: text utilities for scripts (emptiness, length, search and replace, splitting into
// an AI table, number conversion, CRC-32 and MD5, reversal, comparison, HTML and URL escapes), and the Lua
// string library's twelve entries. Eight of those are Lua 5.1's own C functions, taken from a scratch Lua
// state when the package is built, so the game's `string` table holds exactly its 27 entries and strings
// get no metatable; where Lua 5.1 changed them, `byte`, `format`, `char` and `dump` keep Lua 5.0's
// behaviour through small wrappers. `find`, `gfind`, `gsub` (LUA50Patterns) and `rep` are the engine's own
// Lua 5.0 functions, which the script watchdog reaches while they run.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_String : public ScriptPackage {
public:
    AIScriptAPI_String();
    /// The single instance.
    static AIScriptAPI_String& GetInstance();
};

}  // namespace EngineCore
