#pragma once
// The video capture device's worker and the gate to the capture back end. The back end (the installed
// VIDCaptureSource, or nothing) is reached only through here, under the thread's mutex, because the
// video-zone processor asks for pictures from its own thread while the main thread opens and closes the
// capture. The thread itself has no work on this platform: it sleeps until its owner stops it.

#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class VIDDeviceThread : public Thread {
public:
    VIDDeviceThread();
    /// Sets the stop flag, waits while the thread runs, closes the back end and frees the mutex.
    ~VIDDeviceThread() override;

    /// Sleeps until the stop flag is set.
    uint32_t Run() override;
    /// Asks the thread to end and wakes it.
    void RequestStop() {
        m_stop.store(true, std::memory_order_release);
        Wake();
    }

    /// True at once when open; else opens the back end and keeps its answer as the open flag.
    bool OpenCapture();
    /// Closes the back end when open and clears the open flag.
    void CloseCapture();
    bool IsCaptureOpen() const { return m_open.load(std::memory_order_acquire); }
    /// The back end's picture size while open; else 0 x 0 and false.
    bool GetFrameSize(uint16_t& width, uint16_t& height);
    /// The back end's latest picture as R, G, B rows into destination (size bytes) while open; else false.
    bool GetFrameRGB(uint8_t* destination, uint32_t size);

private:
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_open{false};
    Mutex m_mutex;
};

}  // namespace EngineCore
