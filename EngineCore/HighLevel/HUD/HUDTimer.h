#pragma once
// A HUD timer: counts seconds while running and calls its action each time a period has passed. Owned
// and registered by one HUD tree, which ticks it in HUDTree::Update; a timer knows no tree. Stopped (no
// flag) and paused (0x2) timers do not tick; a paused timer keeps its elapsed time for the next start.

#include <cstdint>

namespace EngineCore {

class HUDAction;

class HUDTimer {
public:
    enum Flag : uint32_t { kRunning = 0x1, kPaused = 0x2 };

    HUDTimer() = default;
    ~HUDTimer();
    HUDTimer(const HUDTimer&) = delete;
    HUDTimer& operator=(const HUDTimer&) = delete;

    /// Adds dt while running; true (and elapsed back to 0, the overshoot dropped) once the period is reached.
    bool Update(float dt);
    /// Elapsed 0 unless paused, then running and not paused.
    void Start();
    void Pause() { Flags = (Flags & ~kRunning) | kPaused; }
    void Stop() { Flags &= ~(kRunning | kPaused); }

    /// Token standing for this timer in command lists (0 when none could be had).
    uint32_t GetToken();
    static HUDTimer* FromToken(uint32_t token);

    float Elapsed = 0.0f;
    uint32_t Flags = 0;
    float Period = 1.0f;
    HUDAction* Action = nullptr;

private:
    uint32_t m_token = 0;
};

}  // namespace EngineCore
