/*
 * Steps a voice codec in two directions: encoding turns waiting PCM into 4-bit codes, decoding
 * turns received codes back into PCM, both reading from m_inputCursor on and appending to
 * m_output. A setup call has to succeed first, since the steps refuse to run until m_kind is set.
 * Predictor, step index and block counter carry over from step to step, so using one object for
 * both directions would mix their states.
 */
#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSamples.h"

#include <cmath>
#include <cstring>

namespace EngineCore {

namespace {

const int32_t kStepTable[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the whole 4-bit code; the halves are equal because bit 3 is only the sign. Magnitudes
// 0 to 3 move the step one entry down, 4 to 7 move it 2 to 8 up.
const int32_t kIndexAdjustment[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};

constexpr uint8_t kBlockHeader = 0x55;
constexpr uint32_t kHeaderSize = 4;

int32_t ClampIndex(int32_t index) { return index < 0 ? 0 : (index > 88 ? 88 : index); }
int32_t ClampSample(int32_t value) { return value < -32768 ? -32768 : (value > 32767 ? 32767 : value); }
using SNDSamples::Magnitude;

}  // namespace

SNDStream::SNDStream() { m_inputMutex.Init(); }

// Leaving the device comes first, so that the converter thread stops stepping the stream before
// its work area and mutex go. Without a kernel or device there is nothing to leave.
SNDStream::~SNDStream() {
    if (Kernel* kernel = Kernel::GetInstance())
        if (SNDDevice* device = kernel->GetSoundDevice()) device->RemoveStream(this);
    m_fftData.RemoveAll(true);
    m_inputMutex.Destroy();
}

void SNDStream::SetChannels(uint32_t channels) {
    m_inputChannels = channels;
    m_output.SetChannels(channels);
}

void SNDStream::SetRate(uint32_t rate) {
    m_inputRate = rate;
    m_output.SetRate(rate);
}

// Each gain is atomic by itself but the pair is not: a mix running at this moment can combine the
// new left with the old right.
void SNDStream::SetAudioPanning(float left, float right) {
    m_leftGain.store(fixed32(left).value, std::memory_order_relaxed);
    m_rightGain.store(fixed32(right).value, std::memory_order_relaxed);
}

void SNDStream::CompactInput() {
    if (m_inputCursor == 0) return;
    const uint32_t used = m_input.GetDataSize();
    if (m_inputCursor >= used) {
        m_inputCursor -= used;
        m_input.Empty(false);
    } else {
        m_input.RemoveLeft(m_inputCursor);
        m_inputCursor = 0;
    }
}

void SNDStream::Consume(uint32_t position) {
    Buffer& output = m_output.GetData();
    const uint32_t used = output.GetDataSize();
    if (position < used) {
        output.RemoveLeft(position);
        m_outputCursor = 0;
        return;
    }
    output.Empty(false);
    m_peak = 0;
    if (!m_hasDecoded) return;
    // With 100 bytes held, a cursor of 0 and position 160, the 60 bytes that the output could not
    // supply stay in m_outputCursor as a debt.
    if (used == 0) m_outputCursor = position;
    else if (position > m_outputCursor + used) m_outputCursor = position - m_outputCursor - used;
    else m_outputCursor = 0;
}

bool SNDStream::SetupDecoder() {
    m_inputCursor = 0;
    if (m_inputChannels == 0 || m_inputRate == 0) return false;
    LockOutput();
    const bool reserved = m_output.GetData().Reserve(m_inputRate * 2);
    UnlockOutput();
    if (!reserved) return false;
    m_kind = kKindADPCM;
    m_output.SetChannels(m_inputChannels);
    m_output.SetRate(m_inputRate);
    return true;
}

bool SNDStream::SetupEncoder() {
    m_inputCursor = 0;
    if (m_inputChannels == 0 || m_inputRate == 0 || !(m_quality > 0.0f)) return false;
    LockOutput();
    // A step takes at most inputRate / 4 samples, so it yields about inputRate / 8 bytes plus
    // headers, and its transform needs at most inputRate / 2 floats.
    const bool reserved = m_output.GetData().Reserve(m_inputRate);
    UnlockOutput();
    // The transform's work area: room for inputRate floats, made once.
    if (!reserved || (m_fftData.GetCount() < m_inputRate &&
                      m_fftData.AddEmpty(m_inputRate - m_fftData.GetCount(), true) == Array<float>::kInvalidIndex))
        return false;
    m_kind = kKindADPCM;
    m_task |= kTaskEncode;
    m_output.SetChannels(m_inputChannels);
    m_output.SetRate(m_inputRate);
    return true;
}

bool SNDStream::Encode() { return m_kind == kKindADPCM && ADPCMEncode(); }

bool SNDStream::Decode() { return m_kind == kKindADPCM && ADPCMDecode(); }

void SNDStream::Reset() {
    m_time = 0.0f;
    m_inputCursor = 0;
    LockOutput();
    Consume(m_output.GetData().GetDataSize());
    UnlockOutput();
}

void SNDStream::EmitSample(int32_t sample) {
    const int16_t value = static_cast<int16_t>(sample);
    m_output.GetData().AddData(2, &value);
    if (Magnitude(sample) > m_peak) m_peak = Magnitude(sample);
}

// Has to match the update in ADPCMEncode exactly, or the two predictors drift apart. The delta
// uses the step from before this code; the new step serves the next one. From index 0, step 7 and
// predictor 0, code 7 gives delta 0 + (49 >> 2) = 12, index 8 and step 16.
void SNDStream::DecodeNibble(uint32_t nibble, int32_t& step) {
    const int32_t index = ClampIndex(static_cast<int32_t>(m_index) + kIndexAdjustment[nibble]);
    const int32_t delta = (step >> 3) + ((static_cast<int32_t>(nibble & 7) * step) >> 2);
    m_predictor = ClampSample((nibble & 8) ? m_predictor - delta : m_predictor + delta);
    m_index = static_cast<uint32_t>(index);
    step = kStepTable[index];
    EmitSample(m_predictor);
}

// Decodes as many samples as the stream's clock says are due, not all that arrived. The early
// returns release only the input mutex, because the output is locked after the last of them.
bool SNDStream::ADPCMDecode() {
    LockInput();
    const int32_t available = static_cast<int32_t>(m_input.GetDataSize() - m_inputCursor);
    if (m_lastAvailable <= 0) {
        m_lastAvailable = available;
        m_lastDecodeTime = m_time;
        UnlockInput();
        return true;
    }
    // Nothing new arrived since the last step.
    if (available <= m_lastAvailable) {
        UnlockInput();
        return true;
    }
    const int32_t due = static_cast<int32_t>((m_time - m_lastDecodeTime + m_lag) * static_cast<float>(m_inputRate));
    // Two samples per byte. The margin tested below, due / 128 + 4, is room for a 4-byte header
    // per 256 data bytes plus one more header. At 8000 Hz, 0.125 s is 1000 samples or 500 bytes
    // with a margin of 7 + 4, so decoding starts at 512 bytes.
    const int32_t bytes = due / 2;
    if (bytes <= 0) {
        UnlockInput();
        return true;
    }
    // Jitter margin: too little waits, and the clock restarts from here.
    if (available <= bytes + due / 128 + 4) {
        m_lastAvailable = available;
        m_lastDecodeTime = m_time;
        UnlockInput();
        return true;
    }
    LockOutput();
    const uint64_t wanted = static_cast<uint64_t>(m_output.GetData().GetDataSize()) + 4ull * static_cast<uint32_t>(available);
    if (wanted <= 0x7FFFFFF0u) m_output.GetData().Reserve(static_cast<uint32_t>(wanted));

    const uint8_t* data = m_input.GetData();
    const uint32_t used = m_input.GetDataSize();
    uint32_t position = m_inputCursor;
    uint32_t nibbles = 2 * static_cast<uint32_t>(bytes);
    int32_t step = kStepTable[ClampIndex(static_cast<int32_t>(m_index))];
    while (nibbles > 0 && position < used) {
        m_blockCounter = (m_blockCounter + 1) & 0xFF;
        if (m_blockCounter == 1 && data[position] == kBlockHeader) {
            // An incomplete header waits for its bytes.
            if (used - position < kHeaderSize) {
                // Undoes this pass's increment, so that the next step looks for the header at this
                // same byte.
                m_blockCounter = 0;
                break;
            }
            position += kHeaderSize;
            if (nibbles <= 8) break;  // the header's values are not taken when the step ends here
            // The position is already past the header, so - 3 is the index byte and - 2 the
            // predictor's low byte. The byte can hold up to 255, hence the clamp.
            m_index = static_cast<uint32_t>(ClampIndex(data[position - 3]));
            m_predictor = SNDSamples::Read(data + position - 2);
            step = kStepTable[m_index];
            if (position >= used) break;
        } else if (m_blockCounter == 1) {
            m_blockCounter = 0;  // no header yet: the next byte is checked again
        }
        const uint8_t byte = data[position++];
        DecodeNibble(byte >> 4, step);
        DecodeNibble(byte & 0x0F, step);
        nibbles -= 2;
    }
    m_hasDecoded = true;
    m_inputCursor = position;
    m_lastAvailable = static_cast<int32_t>(used - m_inputCursor);
    // The test below passes only when the new lag comes out above 0, so a shorter interval gives
    // lag back without driving it negative. Intervals of 0.10 s and then 0.13 s add 0.03; a
    // following 0.12 s takes 0.01 off.
    const float interval = m_time - m_lastDecodeTime;
    // Drift: a step that came later than the previous interval adds its delay to the lag.
    if (m_lastInterval > 0.0f && m_lastInterval < interval + m_lag) m_lag += interval - m_lastInterval;
    m_lastInterval = interval;
    m_lastDecodeTime = m_time;
    UnlockOutput();
    UnlockInput();
    return true;
}

bool SNDStream::ADPCMEncode() {
    LockInput();
    LockOutput();
    // The client has not taken the previous bytes yet.
    if (!m_output.GetData().IsEmpty()) {
        UnlockOutput();
        UnlockInput();
        return true;
    }
    const uint32_t available = m_input.GetDataSize() - m_inputCursor;
    // Finds the largest power of two below the waiting byte count, for the transform's sake. At
    // 16000 Hz, 5000 bytes give 4096, between the floor of 2000 and the cap of 8000; exactly 2048
    // bytes give only 1024 and wait.
    uint32_t power = 1;
    while (power * 2 < available) power *= 2;
    uint32_t stepBytes = power > m_inputRate / 2 ? m_inputRate / 2 : power;
    stepBytes &= ~1u;
    if (stepBytes <= m_inputRate / 8) {
        UnlockOutput();
        UnlockInput();
        return true;
    }
    const uint32_t n = stepBytes / 2;
    uint8_t* samples = m_input.GetData(m_inputCursor);

    // Noise gate, on a power-of-two step only (a step cut to inputRate / 2 bytes stays ungated).
    if ((n & (n - 1)) == 0 && m_fftData.GetCount() >= 2 * n) {
        float* fft = m_fftData.GetData();
        // The samples fill n / 2 complex points as real and imaginary parts in turn; the other n /
        // 2 points are zero.
        for (uint32_t i = 0; i < n; ++i) fft[i] = SNDSamples::Read(samples + 2 * i);
        for (uint32_t i = n; i < 2 * n; ++i) fft[i] = 0.0f;
        FFT(fft, n, 1);
        float smallest = std::fabs(fft[0]);
        for (uint32_t i = 2; i < n; i += 2) smallest = std::fmin(smallest, std::fabs(fft[i]));
        // A floor that is unset or out of range is only seeded, and this step's samples stay as
        // they are. Otherwise the new minimum counts for a fifth: floor 100 and minimum 50 give
        // 90.
        if (m_noiseFloor <= 0.0f || m_noiseFloor >= 16000.0f) {
            m_noiseFloor = smallest;
        } else {
            m_noiseFloor = 0.2f * smallest + 0.8f * m_noiseFloor;
            const float threshold = 1.5f * m_noiseFloor;
            for (uint32_t i = 0; i < n; i += 2)
                if (std::fabs(fft[i]) < threshold) fft[i] = fft[i] >= 0.0f ? threshold : -threshold;
            FFT(fft, n, -1);
            const float scale = 1.0f / static_cast<float>(n);
            for (uint32_t i = 0; i < n; ++i) {
                const float value = fft[i] * scale;
                const int32_t sample = value >= 32767.0f ? 32767 : (value <= -32768.0f ? -32768 : static_cast<int32_t>(value));
                SNDSamples::Write(samples + 2 * i, sample);
            }
        }
    }

    // Automatic gain: g = 6x / (x^2 + 1) - 0.2x in 16.16, x from the step's peak.
    uint32_t peak = 2048;
    for (uint32_t i = 0; i < n; ++i) peak = Magnitude(SNDSamples::Read(samples + 2 * i)) > peak ? Magnitude(SNDSamples::Read(samples + 2 * i)) : peak;
    // x is about peak / 8912. The gain is near 2.8 at x = 1 and about 0.78 at full scale, where x
    // is about 3.68; the peak's lower bound of 2048 holds near silence at about 1.26.
    const fixed32 x = fixed32::FromRaw(static_cast<int32_t>(static_cast<float>(peak) * 7.3536806f));
    const fixed32 gain = (fixed32(6.0f) * x) / (x * x + fixed32(1.0f)) - fixed32::FromRaw(13107) * x;

    Buffer& output = m_output.GetData();
    int32_t step = kStepTable[ClampIndex(static_cast<int32_t>(m_index))];
    uint8_t byte = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // Halves the distance to the target on each sample: from 1.0 towards 2.0 it goes 1.5,
        // 1.75, 1.875.
        m_autoGain = fixed32::FromRaw((m_autoGain.value + gain.value) >> 1);
        const int32_t s = SNDSamples::Read(samples + 2 * i);
        const int32_t v = static_cast<int16_t>(static_cast<uint16_t>((static_cast<int64_t>(m_autoGain.value) * s) >> 16));
        const bool high = (i & 1) == 0;
        if (high) {
            // Advanced on the high code only, so it counts bytes, not samples, and runs on across
            // steps. The header carries the state before this byte's codes, from which a decoder
            // can pick up the stream.
            m_blockCounter = (m_blockCounter + 1) & 0xFF;
            if (m_blockCounter == 1) {
                const uint8_t header[kHeaderSize] = {kBlockHeader, static_cast<uint8_t>(m_index),
                                                     static_cast<uint8_t>(m_predictor & 0xFF),
                                                     static_cast<uint8_t>((m_predictor >> 8) & 0xFF)};
                output.AddData(kHeaderSize, header);
            }
        }
        const int32_t d = v - m_predictor;
        const uint32_t sign = d < 0 ? 8 : 0;
        const int32_t scaled = 4 * (d < 0 ? -d : d) / step;
        const uint32_t code = static_cast<uint32_t>(scaled > 7 ? 7 : scaled);
        // Follows the decoder's reconstruction instead of v, so that quantizing errors do not pile
        // up. With index 0, step 7, predictor 0 and v = 10, the code is 40 / 7 = 5, delta 35 >> 2
        // = 8, predictor 8 and the next step 11.
        const int32_t delta = (step >> 3) + ((static_cast<int32_t>(code) * step) >> 2);
        m_predictor = ClampSample(sign ? m_predictor - delta : m_predictor + delta);
        const uint32_t nibble = code | sign;
        m_index = static_cast<uint32_t>(ClampIndex(static_cast<int32_t>(m_index) + kIndexAdjustment[nibble]));
        step = kStepTable[m_index];
        if (high) {
            byte = static_cast<uint8_t>(nibble << 4);
        } else {
            byte = static_cast<uint8_t>(byte | nibble);
            output.AddData(1, &byte);
        }
    }
    if (n & 1) output.AddData(1, &byte);
    m_inputCursor += stepBytes;
    UnlockOutput();
    UnlockInput();
    return true;
}

void SNDStream::FFT(float* data, uint32_t n, int sign) {
    // Numerical Recipes' four1 layout, written over 1-based indices: d(1..2n) is data[0..2n-1].
    auto d = [data](uint32_t i) -> float& { return data[i - 1]; };
    const uint32_t count = 2 * n;
    // Puts the points in bit-reversed order, with j as the reversed counterpart of i. For n = 4, j
    // runs 1, 5, 3, 7, so only the points at 3 and 5 trade places; j > i keeps a pair from being
    // swapped twice.
    uint32_t j = 1;
    for (uint32_t i = 1; i < count; i += 2) {
        if (j > i) {
            std::swap(d(j), d(i));
            std::swap(d(j + 1), d(i + 1));
        }
        uint32_t m = n;
        while (m >= 2 && j > m) {
            j -= m;
            m >>= 1;
        }
        j += m;
    }
    for (uint32_t span = 2; count > span;) {
        const uint32_t step = span << 1;
        const double theta = sign * (2.0 * M_PI / span);
        double wtemp = std::sin(0.5 * theta);
        // This is cos(theta) - 1 through the half angle, which keeps its precision when theta is
        // small.
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        for (uint32_t m = 1; m < span; m += 2) {
            for (uint32_t i = m; i <= count; i += step) {
                const uint32_t k = i + span;
                const float tempr = static_cast<float>(wr * d(k) - wi * d(k + 1));
                const float tempi = static_cast<float>(wr * d(k + 1) + wi * d(k));
                d(k) = d(i) - tempr;
                d(k + 1) = d(i + 1) - tempi;
                d(i) += tempr;
                d(i + 1) += tempi;
            }
            // The update of wi needs wr from before this turn, hence the copy.
            wtemp = wr;
            wr = wtemp * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
        span = step;
    }
}

}  // namespace EngineCore
