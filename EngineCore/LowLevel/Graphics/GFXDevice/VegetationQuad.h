#pragma once
// One quad of a vegetation batch: its placement (row-vector convention: rows 0 and 1 are the quad's x and
// y axes, row 3 its foot) and its colour 0xRRGGBBAA.

#include <cstdint>

namespace EngineCore {

struct VegetationQuad {
    float Matrix[16];
    uint32_t Color;
};

}  // namespace EngineCore
