#include "EngineCore/LowLevel/Sound/SNDCapture.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Sound/OpenALDevices.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <atomic>

namespace EngineCore {

namespace {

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

// Appends a block when it fits in what is reserved (the capture mutex held).
void AppendHeld(CaptureState& state, const void* block, uint32_t size) {
    const uint32_t used = state.buffer.GetDataSize();
    if (block && size <= state.buffer.GetAllocSize() - used) state.buffer.AddData(size, block);
}

// A block of OpenAL's reading, appended unless its stop request is set by the time the buffer is in hand: the
// stop empties the buffer after setting it, so nothing that a reading left past its stop delivers stays there,
// nor reaches a capture started later.
void AppendUnlessStopped(const void* block, uint32_t size, const std::atomic<bool>& stopped) {
    CaptureState& state = State();
    ScopedLock lock(state.mutex);
    if (!stopped.load(std::memory_order_acquire)) AppendHeld(state, block, size);
}

// OpenAL's default capture device, read on a helper of its own (OpenALDevices::StartCapture).
class OpenALCaptureSource : public SNDCaptureSource {
public:
    bool Start(uint32_t rate) override {
        // Opened and started within a bound, as the output is: an input that never answers gives no capture.
        m_reading = OpenALDevices::StartCapture(rate, &AppendUnlessStopped);
        return m_reading != nullptr;
    }
    void Stop() override {
        // Within a bound too: a reading that a microphone that stopped giving sound holds is left to itself.
        OpenALDevices::StopCapture(m_reading);
        m_reading = nullptr;
    }

private:
    OpenALDevices::CaptureReading* m_reading = nullptr;
};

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
    AppendHeld(state, block, size);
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
