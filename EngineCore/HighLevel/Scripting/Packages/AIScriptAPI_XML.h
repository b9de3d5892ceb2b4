#pragma once
// The `xml` package: scripts walk and edit the XML documents that AI variables hold, turn them into
// text and back, and exchange them with web servers through the document's cache file ("temp/%x.xml").

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_XML : public ScriptPackage {
public:
    AIScriptAPI_XML();
    /// The single instance.
    static AIScriptAPI_XML& GetInstance();
};

}  // namespace EngineCore
