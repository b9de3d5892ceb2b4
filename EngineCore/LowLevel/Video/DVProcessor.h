#pragma once
// The video-zone processor: the zones of captured video that HUD components watch. This form keeps the
// operations the kernel and the game call: its zone table and the paused flag of its work.

#include <cstdint>

namespace EngineCore {

class DVProcessor {
public:
    DVProcessor() = default;
    ~DVProcessor() = default;
    DVProcessor(const DVProcessor&) = delete;
    DVProcessor& operator=(const DVProcessor&) = delete;

    /// Stops the processing.
    void Shutdown() {}
    /// Empties the zone table.
    void ClearZones() { m_zoneCount = 0; }
    void SetPaused(bool paused) { m_paused = paused; }
    bool IsPaused() const { return m_paused; }

private:
    uint32_t m_zoneCount = 0;
    bool m_paused = false;
};

}  // namespace EngineCore
