#pragma once
// A signed 16.16 fixed-point number held in 32 bits: the mix gains of sound streams and a few device
// constants. Plain value; products and quotients go through 64 bits, so they do not overflow on the way.

#include <cstdint>

namespace EngineCore {

struct fixed32 {
    int32_t value = 0;  ///< the number times 65536

    fixed32() = default;
    /// f x 65536 truncated toward zero; saturates at the 32-bit limits, a NaN gives 0.
    explicit fixed32(float f);
    /// The number whose 16.16 word is raw.
    static fixed32 FromRaw(int32_t raw) {
        fixed32 r;
        r.value = raw;
        return r;
    }

    /// value / 65536.
    float ToFloat() const { return static_cast<float>(value) * (1.0f / 65536.0f); }

    /// Sum and difference wrap around like 32-bit words.
    fixed32 operator+(fixed32 o) const { return FromRaw(Wrap(static_cast<uint32_t>(value) + o.value)); }
    fixed32 operator-(fixed32 o) const { return FromRaw(Wrap(static_cast<uint32_t>(value) - o.value)); }
    /// (a x b) >> 16 with a 64-bit product.
    fixed32 operator*(fixed32 o) const;
    /// (a << 16) / b with a 64-bit dividend; a zero divisor gives 0.
    fixed32 operator/(fixed32 o) const;
    bool operator==(fixed32 o) const { return value == o.value; }
    bool operator!=(fixed32 o) const { return value != o.value; }
    bool operator<(fixed32 o) const { return value < o.value; }

private:
    static int32_t Wrap(uint32_t word) { return static_cast<int32_t>(word); }
};

}  // namespace EngineCore
