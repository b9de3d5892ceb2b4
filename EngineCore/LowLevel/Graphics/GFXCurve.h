#pragma once
// A drawable curve: a Curve3 that shapes hold and the renderer draws in its curve pass, with the colour of
// its first and of its last point (0xRRGGBBAA; the device runs the vertex colours from one to the other).

#include "EngineCore/LowLevel/Core/Curve3.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderable.h"

namespace EngineCore {

class GFXCurve : public Curve3, public GFXRenderable {
public:
    GFXCurve() = default;

    void SetStartColor(GFXColor color) { StartColor = color; }
    void SetEndColor(GFXColor color) { EndColor = color; }
    GFXColor GetStartColor() const { return StartColor; }
    GFXColor GetEndColor() const { return EndColor; }

    GFXColor StartColor = 0xFFFFFFFFu;
    GFXColor EndColor = 0xFFFFFFFFu;
};

}  // namespace EngineCore
