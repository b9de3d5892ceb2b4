#pragma once
// The sound device's voice worker: every pass (1 ms apart) it advances the clock of each listed stream and
// steps its codec (decode, or encode), then mixes the decoded streams that joined the mix into one 16-bit
// stereo SNDAudioBuffer, which the device plays as a buffer stream while the thread runs. The thread starts
// with the first AddStream and ends by itself when a pass finds the list empty.
//
// Locks: the list mutex is held for a whole pass and while the list changes; inside a pass a stream's
// input mutex comes before its output mutex and the mix buffer's mutex last. Nothing takes the device
// mutex while holding the list mutex. The list holds no reference: owners remove a stream before it goes.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Sound/SNDAudioBuffer.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class SNDDevice;
class SNDStream;

class SNDConverterThread : public Thread {
public:
    /// Mix rate and channels before the first mixing stream.
    static constexpr uint32_t kDefaultMixRate = 22050;

    /// Not started; the device is where the mix and unmixed streams play.
    explicit SNDConverterThread(SNDDevice& device);
    /// Stops the thread and waits for it.
    ~SNDConverterThread() override;

    /// Sets the stream's codec up and lists it (starting the thread); false when the set-up fails.
    bool AddStream(SNDStream* stream);
    /// Takes the stream out of the list, closes its own device stream and resets it.
    void RemoveStream(SNDStream* stream);
    bool IsListed(SNDStream* stream);

    /// Asks the thread to end and waits for it.
    void Stop();
    uint32_t Run() override;
    /// One pass over the list: clocks, codec steps and the mix (list mutex taken inside).
    void RunPass(float dt);
    /// One mix step (list mutex held).
    void Mix();

    SNDAudioBuffer& GetMixBuffer() { return m_mixBuffer; }
    uint32_t GetMixingStreamCount() const { return m_mixingStreamCount; }
    /// Test seam: while set, AddStream lists streams without starting the thread (passes are run by hand).
    void SetManualPasses(bool manual) { m_manualPasses = manual; }

private:
    SNDDevice& m_device;
    std::atomic<bool> m_stop{false};
    // Set by the thread, under the list mutex, once a pass found the list empty and it is ending.
    std::atomic<bool> m_ending{false};
    bool m_manualPasses = false;
    Mutex m_listMutex;
    Array<SNDStream*> m_streams;
    Array<SNDStream*> m_mixing;  // the mixing streams of the current step, kept to avoid allocating
    SNDAudioBuffer m_mixBuffer;
    uint32_t m_mixingStreamCount = 0;
    float m_mixClock = 0.0f;
    float m_mixedUntil = 0.0f;
    float m_lastInterval = 0.0f;
    float m_lag = 0.0f;
};

}  // namespace EngineCore
