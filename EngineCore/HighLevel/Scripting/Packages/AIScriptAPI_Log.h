#pragma once
// The `log` package: writes lines of category 5 ("Scripting") into the engine log, turning any number of
// Lua arguments of any type into one text.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Log : public ScriptPackage {
public:
    AIScriptAPI_Log();
    /// The single instance.
    static AIScriptAPI_Log& GetInstance();

    /// Size of the text buffer that BuildLogText fills, its NUL included; a longer text is cut there.
    static constexpr uint32_t kTextBufferSize = 2048;
    /// Most characters taken from one string argument.
    static constexpr uint32_t kMaxStringPiece = 512;

    /// The text of the arguments 1 .. top, with no separator: "nil", "true"/"false", handles as "%#.8x",
    /// numbers as "%.5f", strings cut to 512 characters; other types give nothing. Returns the package's
    /// static buffer (main thread only), rebuilt by every call.
    static const char* BuildLogText(lua_State* L);
};

}  // namespace EngineCore
