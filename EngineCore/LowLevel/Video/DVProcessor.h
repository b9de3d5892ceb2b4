#pragma once
// The kernel's video-zone processor: the owner of the video-zone worker (DVProcessorThread), which
// evaluates named zones over the latest camera picture. The game pauses it while it is reset and clears
// its zones. The kernel creates it, calls Init with its video capture device, Shutdown, and deletes it
// (which waits for the worker).

#include "EngineCore/LowLevel/Video/DVProcessorThread.h"

#include <atomic>

namespace EngineCore {

class VIDDevice;

class DVProcessor {
public:
    DVProcessor() = default;
    /// Stops the worker and waits for it.
    ~DVProcessor();
    DVProcessor(const DVProcessor&) = delete;
    DVProcessor& operator=(const DVProcessor&) = delete;

    /// Starts the worker over the pictures of device (null: none) and marks the processor initialised.
    /// False when the worker cannot start.
    bool Init(VIDDevice* device);
    /// When initialised: asks the worker to stop and clears the flag. True.
    bool Shutdown();
    bool IsInitialized() const { return m_initialized.load(std::memory_order_acquire); }

    /// When initialised: empties the shared zone table. True.
    bool ClearZones();
    /// While paused the worker evaluates nothing.
    void SetPaused(bool paused) { m_thread.SetPaused(paused); }
    bool IsPaused() const { return m_thread.IsPaused(); }

    /// Adds a zone that the worker evaluates from its next pass on; false when not initialised or the name
    /// is present.
    bool AddZone(const String& name, const DVProcessorThread::Zone& zone);
    /// The zone's parameters and its latest results; false when there is no such zone.
    bool GetZone(const String& name, DVProcessorThread::Zone& out);
    uint32_t GetZoneCount() { return m_thread.GetZoneCount(); }
    /// The worker, for its pass count.
    const DVProcessorThread& GetThread() const { return m_thread; }

private:
    std::atomic<bool> m_initialized{false};
    DVProcessorThread m_thread;
};

}  // namespace EngineCore
