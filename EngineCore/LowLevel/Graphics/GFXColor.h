#pragma once
// A packed 32-bit colour 0xRRGGBBAA: red in the top byte, alpha in the low byte. Plain value; a new colour
// is 0 (transparent black).

#include <cstdint>

namespace EngineCore {

struct GFXColor {
    uint32_t Value = 0;

    constexpr GFXColor() = default;
    constexpr GFXColor(uint32_t value) : Value(value) {}  // NOLINT: a colour is written as its packed word

    constexpr uint8_t GetR8() const { return static_cast<uint8_t>(Value >> 24); }
    constexpr uint8_t GetG8() const { return static_cast<uint8_t>(Value >> 16); }
    constexpr uint8_t GetB8() const { return static_cast<uint8_t>(Value >> 8); }
    constexpr uint8_t GetA8() const { return static_cast<uint8_t>(Value); }
    /// Replaces the alpha byte.
    void SetA8(uint8_t a) { Value = (Value & 0xFFFFFF00u) | a; }

    constexpr bool operator==(const GFXColor& o) const { return Value == o.Value; }
    constexpr bool operator!=(const GFXColor& o) const { return Value != o.Value; }
};

}  // namespace EngineCore
