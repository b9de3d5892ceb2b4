#pragma once
// The order in which a batch of keys read from a file joins a sorted StringHashTable. Adding keys to such a
// table one by one in file order shifts the table at every insertion, a cost that grows with the square of
// their number (seconds for a file of a few megabytes); added in ascending order, each key is appended.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {
namespace KeyOrder {

/// Replaces order by the indices of keys in ascending String::CompareFast order, equal keys by index (so
/// the first of equal keys in file order comes first). False when memory runs out.
bool Sort(const Array<String>& keys, Array<uint32_t>& order);
/// Whether order[position] is the first of the keys equal to it (the one a table that refuses duplicates
/// keeps when they are added in file order).
bool IsFirstOfItsKey(const Array<String>& keys, const Array<uint32_t>& order, uint32_t position);

}  // namespace KeyOrder
}  // namespace EngineCore
