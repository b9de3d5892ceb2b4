#include "EngineCore/HighLevel/AI/AIRunningStack.h"

namespace EngineCore {
namespace AIRunningStack {

namespace {
AIModelInstance* g_slots[kCapacity] = {};
int32_t g_top = -1;
}  // namespace

bool Push(AIModelInstance* instance) {
    if (g_top >= static_cast<int32_t>(kCapacity) - 1) return false;
    g_slots[++g_top] = instance;
    return true;
}

void Pop() {
    if (g_top > -1) g_slots[g_top--] = nullptr;
}

AIModelInstance* GetTop() { return g_top > -1 ? g_slots[g_top] : nullptr; }

uint32_t GetDepth() { return static_cast<uint32_t>(g_top + 1); }

}  // namespace AIRunningStack
}  // namespace EngineCore
