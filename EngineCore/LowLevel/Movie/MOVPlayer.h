#pragma once
// The kernel's movie player: the holder of the movie player thread, which decodes every registered movie.
// Movies register themselves when their texture is made and leave when they close or go.

#include <cstdint>

namespace EngineCore {

class MOVMovie;
class MOVPlayerThread;

class MOVPlayer {
public:
    MOVPlayer() = default;
    /// Destroys the thread (Destroy).
    ~MOVPlayer();
    MOVPlayer(const MOVPlayer&) = delete;
    MOVPlayer& operator=(const MOVPlayer&) = delete;

    /// Constructs the thread object (not started); from Kernel::Init.
    bool Init();
    /// Stops the thread, waits for it and destroys it; from Kernel::Shutdown.
    void Destroy();
    bool IsInitialized() const { return m_thread != nullptr; }

    /// Per-frame hook of the game frame step: the thread does the work.
    void Update() {}
    /// When a game is reset: nothing to do; false.
    bool Reset() { return false; }
    /// Stops every movie: movies are stopped by their holders; answers 0.
    uint32_t StopAll() { return 0; }

    /// Registers the movie with the thread and starts the thread when it is not running.
    bool AddMovie(MOVMovie* movie);
    void RemoveMovie(MOVMovie* movie);
    /// The thread, or null before Init.
    MOVPlayerThread* GetThread() const { return m_thread; }

private:
    MOVPlayerThread* m_thread = nullptr;
};

}  // namespace EngineCore
