/*
 * Sorts indices rather than strings, so the keys stay where they are.
 */
#include "EngineCore/LowLevel/Core/KeyOrder.h"

#include <algorithm>

namespace EngineCore {
namespace KeyOrder {

bool Sort(const Array<String>& keys, Array<uint32_t>& order) {
    const uint32_t count = keys.GetCount();
    order.RemoveAll(false);
    if (!order.Reserve(count)) return false;
    for (uint32_t i = 0; i < count; ++i) order.Add(i);
    std::sort(order.GetData(), order.GetData() + count, [&keys](uint32_t a, uint32_t b) {
        const int c = keys[a].CompareFast(keys[b]);
        // The index breaks ties because std::sort is not stable: keys b, a, b give 1, 0, 2.
        return c != 0 ? c < 0 : a < b;
    });
    return true;
}

bool IsFirstOfItsKey(const Array<String>& keys, const Array<uint32_t>& order, uint32_t position) {
    // Sorting puts equal keys side by side, so the predecessor alone decides.
    return position == 0 || keys[order[position]].CompareFast(keys[order[position - 1]]) != 0;
}

}  // namespace KeyOrder
}  // namespace EngineCore
