#pragma once
// The `music` package: scripts play the musics of a scene through its music manager (one music at a
// time, cross-faded), set the music volume, read the playback progress, and play a music resource that
// the scene does not list.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_Music : public ScriptPackage {
public:
    AIScriptAPI_Music();
    /// The single instance.
    static AIScriptAPI_Music& GetInstance();
};

}  // namespace EngineCore
