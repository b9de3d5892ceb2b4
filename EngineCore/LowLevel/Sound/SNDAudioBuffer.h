#pragma once
// A block of interleaved 16-bit PCM with its sample rate and channel count, filled by a producer thread
// (the voice converter, the microphone) and drained by the OpenAL driver, which plays it as a buffer
// stream. Its mutex guards the bytes and the format; the owner creates and destroys it, and removes its
// device stream before it goes.

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"

#include <cstdint>

namespace EngineCore {

class SNDAudioBuffer {
public:
    SNDAudioBuffer() { m_mutex.Init(); }
    ~SNDAudioBuffer() { m_mutex.Destroy(); }
    SNDAudioBuffer(const SNDAudioBuffer&) = delete;
    SNDAudioBuffer& operator=(const SNDAudioBuffer&) = delete;

    /// Takes / gives back the mutex that guards the bytes and the format.
    void Lock() { m_mutex.Lock(); }
    void Unlock() { m_mutex.Unlock(); }

    /// The PCM bytes (used size = bytes waiting to be played). Touch only with the mutex held.
    Buffer& GetData() { return m_data; }
    uint32_t GetRate() const { return m_rate; }
    void SetRate(uint32_t rate) { m_rate = rate; }
    uint32_t GetChannels() const { return m_channels; }
    void SetChannels(uint32_t channels) { m_channels = channels; }

private:
    Buffer m_data;
    uint32_t m_rate = 0;
    uint32_t m_channels = 0;
    Mutex m_mutex;
};

}  // namespace EngineCore
