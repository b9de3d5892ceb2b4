#pragma once
// The HUD of one game player: its components, actions and timers, input routing and per-frame update.
// Reference counted; the player creates it and releases it. The HUD subsystem fills in the components;
// this form keeps the operations the game calls.

#include "EngineCore/LowLevel/Core/RefCounter.h"

#include <cstdint>

namespace EngineCore {

class HUDTree : public RefCounter {
public:
    HUDTree() = default;
    ~HUDTree() override = default;

    /// Destroys every component, action and timer.
    void Clear() {}
    /// Routes this frame's input to the components and queues input events for the user's AI.
    void UpdateFromInput() {}
    /// Sets the cursor shape for this frame (0: the default shape).
    void SetCursorShape(uint32_t shape) { m_cursorShape = shape; }
    uint32_t GetCursorShape() const { return m_cursorShape; }
    /// Runs timers and actions.
    void Update(float) {}

private:
    uint32_t m_cursorShape = 0;
};

}  // namespace EngineCore
