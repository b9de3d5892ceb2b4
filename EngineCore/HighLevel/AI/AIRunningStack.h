#pragma once
// The running stack: which AI model instance's handler is running, for the whole process. Each
// engine-to-Lua call of an instance pushes it and pops it when the call returns, so nested calls stack
// up; at most 16 are held and a 17th is refused. Main thread only: nothing is locked.

#include <cstdint>

namespace EngineCore {

class AIModelInstance;

namespace AIRunningStack {

constexpr uint32_t kCapacity = 16;

/// Pushes instance; false, with nothing pushed, when the stack already holds 16.
bool Push(AIModelInstance* instance);
/// Pops the top; nothing when the stack is empty.
void Pop();
/// The instance on top, or null when the stack is empty.
AIModelInstance* GetTop();
/// Number of instances held.
uint32_t GetDepth();

}  // namespace AIRunningStack
}  // namespace EngineCore
