#pragma once
// Colour rules shared by the drawing steps of the device: the mix of an override colour into a material
// colour, and which texture pixel formats carry alpha.

#include <cstdint>

#include "EngineCore/LowLevel/Graphics/GFXColor.h"

namespace EngineCore {
namespace GFXDeviceColors {

/// The override o applied to the material colour m with the strength w of o's alpha byte: m for w = 0, o
/// for w = 255; otherwise m.c + (o.c - m.c) x w / 255 for red, green and blue and m.a + (w - m.a) x w / 255
/// for alpha, in signed integers with the quotient truncated toward zero.
inline GFXColor Mix(GFXColor m, GFXColor o) {
    const int32_t w = o.GetA8();
    if (w == 0) return m;
    if (w == 255) return o;
    auto channel = [w](int32_t mc, int32_t oc) { return static_cast<uint32_t>(mc + (oc - mc) * w / 255) & 0xFF; };
    return GFXColor((channel(m.GetR8(), o.GetR8()) << 24) | (channel(m.GetG8(), o.GetG8()) << 16) |
                    (channel(m.GetB8(), o.GetB8()) << 8) | channel(m.GetA8(), w));
}

/// Pixel formats with an alpha channel that drawing takes into account (4, 6, 8 and 10 do not count).
inline bool FormatHasAlpha(uint32_t format) {
    switch (format) {
    case 3: case 5: case 7: case 9: case 12: case 13: case 20: case 21: return true;
    default: return false;
    }
}

}  // namespace GFXDeviceColors
}  // namespace EngineCore
