#include "EngineCore/HighLevel/AI/AIRunningStack.h"

namespace EngineCore {
namespace AIRunningStack {
namespace Detail {

AIModelInstance* g_slots[kCapacity] = {};
int32_t g_top = -1;

}  // namespace Detail
}  // namespace AIRunningStack
}  // namespace EngineCore
