#pragma once
// The holder of the movie player thread. On this form nothing plays yet: the per-frame update and
// stop-all do nothing, as the player's own stubs do.

#include <cstdint>

namespace EngineCore {

class MOVPlayer {
public:
    MOVPlayer() = default;
    ~MOVPlayer() = default;
    MOVPlayer(const MOVPlayer&) = delete;
    MOVPlayer& operator=(const MOVPlayer&) = delete;

    void Update() {}
    /// Stops every movie; answers 0.
    uint32_t StopAll() { return 0; }
};

}  // namespace EngineCore
