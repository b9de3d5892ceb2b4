#include "EngineCore/LowLevel/Sound/SNDCapture.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "EngineCore/LowLevel/Sound/OpenALDevices.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <AL/al.h>
#include <AL/alc.h>

#include <atomic>

namespace EngineCore {

namespace {

constexpr uint32_t kBlockSamples = 2048;  // 4096 bytes, the size of one captured block
constexpr uint32_t kPollMicroseconds = 10000;

// OpenAL's default capture device, read by a thread that polls it every 10 ms.
class OpenALCaptureSource : public SNDCaptureSource, public Thread {
public:
    bool Start(uint32_t rate) override {
        // Opened and started within a bound, as the output is: an input that never answers gives no capture.
        m_device = OpenALDevices::OpenCapture(rate);
        if (!m_device) return false;
        m_stop.store(false, std::memory_order_release);
        if (Thread::Start("the microphone's capture", WithoutThread::kGoOn)) return true;
        Close();
        return false;
    }
    void Stop() override {
        m_stop.store(true, std::memory_order_release);
        WaitWhileRunning(1000);
        Close();
    }
    uint32_t Run() override {
        int16_t block[kBlockSamples];
        while (!m_stop.load(std::memory_order_acquire)) {
            ALCint ready = 0;
            alcGetIntegerv(m_device, ALC_CAPTURE_SAMPLES, 1, &ready);
            while (ready >= static_cast<ALCint>(kBlockSamples)) {
                alcCaptureSamples(m_device, block, kBlockSamples);
                SNDCapture::Append(block, sizeof(block));
                ready -= kBlockSamples;
            }
            SystemClock::Sleep(kPollMicroseconds);
        }
        return 0;
    }

private:
    void Close() {
        OpenALDevices::CloseCapture(m_device);
        m_device = nullptr;
    }

    ALCdevice* m_device = nullptr;
    std::atomic<bool> m_stop{false};
};

struct CaptureState {
    SNDCaptureSource* installed = nullptr;
    SNDCaptureSource* running = nullptr;
    Buffer buffer;
    Mutex mutex;
};

CaptureState& State() {
    static CaptureState state;
    return state;
}

OpenALCaptureSource& DefaultSource() {
    static OpenALCaptureSource source;
    return source;
}

void StopRunning(CaptureState& state) {
    state.running->Stop();
    state.running = nullptr;
    ScopedLock lock(state.mutex);
    state.buffer.Empty(true);
}

}  // namespace

namespace SNDCapture {

void SetSource(SNDCaptureSource* source) { State().installed = source; }

bool IsEnabled() { return State().running != nullptr; }

bool Enable(SNDDevice& device, bool enable) {
    CaptureState& state = State();
    if (!enable) {
        if (!state.running) return false;
        StopRunning(state);
        return true;
    }
    if (state.running) StopRunning(state);
    {
        ScopedLock lock(state.mutex);
        if (!state.buffer.Reserve(kBufferSize)) return false;
    }
    SNDCaptureSource* source = state.installed ? state.installed : &DefaultSource();
    if (!source->Start(device.GetCaptureRate())) {
        Log::Error(0, "Could not create recording audio queue input");
        ScopedLock lock(state.mutex);
        state.buffer.Empty(true);
        return false;
    }
    state.running = source;
    return true;
}

void Append(const void* block, uint32_t size) {
    CaptureState& state = State();
    ScopedLock lock(state.mutex);
    const uint32_t used = state.buffer.GetDataSize();
    if (block && size <= state.buffer.GetAllocSize() - used) state.buffer.AddData(size, block);
}

void HandOff(SNDDevice& device) {
    CaptureState& state = State();
    if (!state.running) return;
    ScopedLock lock(state.mutex);
    if (state.buffer.IsEmpty()) return;
    device.ReceiveCapture(state.buffer.GetData(), state.buffer.GetDataSize());
    state.buffer.Empty(false);
}

}  // namespace SNDCapture

}  // namespace EngineCore
