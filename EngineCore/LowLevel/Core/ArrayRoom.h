#pragma once
// Room ahead for a list that grows to hundreds of thousands one element at a time (a walk down a deep tree, a
// queue a script fills): past 1,024 elements the growth rule of Array adds 1,024 places at a time, each a copy
// of the whole, which makes such a list's growth quadratic.

#include "EngineCore/LowLevel/Core/Array.h"

namespace EngineCore {

/// When array is full (and past the doubling steps of its growth rule), makes room for as many elements again
/// as it holds; called before each Add. False when memory runs out (the Add may still find room by the rule).
template <typename T, uint8_t Tag> bool ReserveAhead(Array<T, Tag>& array) {
    const uint32_t count = array.GetCount();
    return count < array.GetCapacity() || count < 1024 || array.Reserve(count);
}

}  // namespace EngineCore
