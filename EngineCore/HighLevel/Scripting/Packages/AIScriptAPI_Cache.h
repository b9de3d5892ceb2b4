#pragma once
// The `cache` package: scripts fetch files from URIs into the client's cache, follow the transfers,
// read the size of a cached image, upload and remove cached files. Every call goes through the kernel,
// which maps the "filename.ext" name to its cache path and calls the client's hooks.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Cache : public ScriptPackage {
public:
    AIScriptAPI_Cache();
    /// The single instance.
    static AIScriptAPI_Cache& GetInstance();
};

}  // namespace EngineCore
