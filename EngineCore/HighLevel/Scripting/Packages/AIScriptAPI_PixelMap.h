#pragma once
// The `pixelmap` package: scripts paint into pixel maps (single pixels, points, lines and rectangles with
// a pen and a fill that are solid colours or named brushes, through a blend mode), keep brushes cut from
// the map or read from a texture image, upload the result to the map's texture and save it as a texture.

#include "EngineCore/HighLevel/Scripting/Packages/ScriptPackage.h"

namespace EngineCore {

class AIScriptAPI_PixelMap : public ScriptPackage {
public:
    AIScriptAPI_PixelMap();
    /// The single instance.
    static AIScriptAPI_PixelMap& GetInstance();
};

}  // namespace EngineCore
