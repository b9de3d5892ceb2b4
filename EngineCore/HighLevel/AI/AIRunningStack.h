#pragma once
// The running stack: which AI model instance's handler is running, for the whole process. Each
// engine-to-Lua call of an instance pushes it and pops it when the call returns, so nested calls stack
// up; at most 16 are held and a 17th is refused. Main thread only: nothing is locked.

#include <cstdint>

namespace EngineCore {

class AIModelInstance;

namespace AIRunningStack {

constexpr uint32_t kCapacity = 16;

namespace Detail {
extern AIModelInstance* g_slots[kCapacity];
extern int32_t g_top;
}  // namespace Detail

/// Pushes instance; false, with nothing pushed, when the stack already holds 16.
inline bool Push(AIModelInstance* instance) {
    if (Detail::g_top >= static_cast<int32_t>(kCapacity) - 1) return false;
    Detail::g_slots[++Detail::g_top] = instance;
    return true;
}
/// Pops the top; nothing when the stack is empty.
inline void Pop() {
    if (Detail::g_top > -1) Detail::g_slots[Detail::g_top--] = nullptr;
}
/// The instance on top, or null when the stack is empty.
inline AIModelInstance* GetTop() { return Detail::g_top > -1 ? Detail::g_slots[Detail::g_top] : nullptr; }
/// Number of instances held.
inline uint32_t GetDepth() { return static_cast<uint32_t>(Detail::g_top + 1); }

}  // namespace AIRunningStack
}  // namespace EngineCore
