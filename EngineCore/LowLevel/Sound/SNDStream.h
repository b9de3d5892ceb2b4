#pragma once
// A voice codec stream stepped by the sound device's converter thread. An encoding stream (the
// microphone's diffusion stream) turns 16-bit mono PCM into IMA ADPCM after a noise gate and an automatic
// gain; a decoding stream (one per remote user) turns received ADPCM back into PCM, paced by its own
// clock, and may join the converter's stereo mix with its panning gains.
//
// ADPCM byte stream: 4-bit codes, two per byte, the first in the high nibble; a block header (0x55, the
// step index, the predictor as signed 16-bit little-endian: the encoder's state before the block) precedes
// the first data byte and then every 256th. Reconstruction: delta = (step >> 3) + ((code & 7) x step >> 2).
//
// Locks: the input mutex guards the input bytes (appended by the main thread, read by the converter);
// the output's mutex guards the output (filled by the converter, taken by the client or the mix). The
// input mutex is always taken before the output's. The owner allocates the stream (memory tag 20) and
// destroys it; its destructor takes it out of the converter thread.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/fixed32.h"
#include "EngineCore/LowLevel/Sound/SNDAudioBuffer.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class SNDStream {
public:
    /// Task bits.
    static constexpr uint32_t kTaskEncode = 0x1;
    static constexpr uint32_t kTaskDecode = 0x2;
    static constexpr uint32_t kTaskMix = 0x4;
    /// Codec kinds.
    static constexpr uint32_t kKindNone = 0;
    static constexpr uint32_t kKindADPCM = 1;

    /// Everything 0, gains 1.0.
    SNDStream();
    /// Leaves the converter thread.
    ~SNDStream();
    SNDStream(const SNDStream&) = delete;
    SNDStream& operator=(const SNDStream&) = delete;

    void SetTask(uint32_t task) { m_task = task; }
    uint32_t GetTask() const { return m_task; }
    /// Channels and rate of the input, and of the output.
    void SetChannels(uint32_t channels);
    void SetRate(uint32_t rate);
    void SetQuality(float quality) { m_quality = quality; }
    /// Mix gains, stored as 16.16 fixed point.
    void SetAudioPanning(float left, float right);
    /// The input's channels and rate once set up, 0 before.
    uint32_t GetChannels() const { return m_kind == kKindADPCM ? m_inputChannels : 0; }
    uint32_t GetRate() const { return m_kind == kKindADPCM ? m_inputRate : 0; }
    uint32_t GetKind() const { return m_kind; }

    /// The bytes to encode or decode (touch with the input locked).
    Buffer& GetInputAudioBuffer() { return m_input; }
    /// The encoded bytes or decoded PCM (touch with the output locked).
    SNDAudioBuffer& GetOutputAudioBuffer() { return m_output; }
    void LockInput() { m_inputMutex.Lock(); }
    void UnlockInput() { m_inputMutex.Unlock(); }
    void LockOutput() { m_output.Lock(); }
    void UnlockOutput() { m_output.Unlock(); }
    /// Drops the input bytes already read (input locked, before new bytes are appended).
    void CompactInput();
    /// Takes position bytes off the output's start (output locked); past its end, the bytes still owed
    /// are skipped from the next data.
    void Consume(uint32_t position);

    /// Prepare the codec; false without channels and rate (and, to encode, a quality above 0).
    bool SetupEncoder();
    bool SetupDecoder();
    /// One codec step; false when not set up.
    bool Encode();
    bool Decode();
    /// Clock and input cursor to 0; the output emptied.
    void Reset();

    /// Advances the stream's clock (converter thread).
    void AdvanceTime(float seconds) { m_time += seconds; }
    /// In-place radix-2 complex FFT of n complex points held as 2n floats; sign +1 forward, -1 inverse;
    /// no scaling. n must be a power of two.
    static void FFT(float* data, uint32_t n, int sign);

    // What the converter's mix and the tests read.
    uint32_t GetOutputCursor() const { return m_outputCursor; }
    void SetOutputCursor(uint32_t cursor) { m_outputCursor = cursor; }
    uint32_t GetInputCursor() const { return m_inputCursor; }
    /// Largest decoded magnitude since the output was last emptied (tests set it with their own samples).
    uint32_t GetPeak() const { return m_peak; }
    void SetPeak(uint32_t peak) { m_peak = peak; }
    /// The mix gains: written by the main thread, read by the converter thread.
    fixed32 GetLeftGain() const { return fixed32::FromRaw(m_leftGain.load(std::memory_order_relaxed)); }
    fixed32 GetRightGain() const { return fixed32::FromRaw(m_rightGain.load(std::memory_order_relaxed)); }
    bool HasDecoded() const { return m_hasDecoded; }
    bool GetMixNow() const { return m_mixNow; }
    void SetMixNow(bool mix) { m_mixNow = mix; }
    bool HasOwnDeviceStream() const { return m_ownDeviceStream; }
    void SetOwnDeviceStream(bool own) { m_ownDeviceStream = own; }
    float GetNoiseFloor() const { return m_noiseFloor; }

private:
    bool ADPCMEncode();
    bool ADPCMDecode();
    // Appends one decoded sample to the output.
    void EmitSample(int32_t sample);
    // Decodes one 4-bit code into the predictor.
    void DecodeNibble(uint32_t nibble, int32_t& step);

    uint32_t m_task = 0;
    uint32_t m_inputCursor = 0;
    uint32_t m_outputCursor = 0;
    int32_t m_lastAvailable = 0;
    float m_time = 0.0f;
    float m_lastDecodeTime = 0.0f;
    float m_lastInterval = 0.0f;
    float m_lag = 0.0f;
    uint32_t m_inputChannels = 0;
    uint32_t m_inputRate = 0;
    float m_quality = 0.0f;
    uint32_t m_kind = kKindNone;
    Buffer m_input;
    Mutex m_inputMutex;
    SNDAudioBuffer m_output;
    bool m_mixNow = false;
    bool m_hasDecoded = false;
    bool m_ownDeviceStream = false;
    std::atomic<int32_t> m_leftGain{fixed32(1.0f).value};
    std::atomic<int32_t> m_rightGain{fixed32(1.0f).value};
    fixed32 m_autoGain = fixed32(1.0f);
    float m_noiseFloor = 0.0f;
    uint32_t m_peak = 0;
    Array<float> m_fftData;
    int32_t m_predictor = 0;
    uint32_t m_index = 0;
    uint32_t m_blockCounter = 0;
};

}  // namespace EngineCore
