/*
 * Converts floats to 16.16 words and multiplies and divides such words through 64-bit
 * intermediates.
 */
#include "EngineCore/LowLevel/Core/fixed32.h"

namespace EngineCore {

fixed32::fixed32(float f) {
    // Converting an out-of-range float to an integer is undefined: saturate instead.
    const double scaled = static_cast<double>(f) * 65536.0;
    // Only a NaN differs from itself.
    if (!(scaled == scaled)) value = 0;
    else if (scaled >= 2147483647.0) value = INT32_MAX;
    else if (scaled <= -2147483648.0) value = INT32_MIN;
    else value = static_cast<int32_t>(scaled);
}

fixed32 fixed32::operator*(fixed32 o) const {
    // 1.5 x 2.0 is 98304 x 131072; shifted right by 16 that gives 196608, which is 3.0.
    const int64_t product = static_cast<int64_t>(value) * o.value;
    return FromRaw(static_cast<int32_t>(product >> 16));
}

fixed32 fixed32::operator/(fixed32 o) const {
    if (o.value == 0) return FromRaw(0);
    const int64_t dividend = static_cast<int64_t>(value) * 65536;
    return FromRaw(static_cast<int32_t>(dividend / o.value));
}

}  // namespace EngineCore
