// The microphone side of the sound device: capture settings, the recording targets, the analysis of
// captured blocks and the encoding of recordings.

#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDCapture.h"
#include "EngineCore/LowLevel/Sound/SNDSamples.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

#include <vorbis/vorbisenc.h>

#include <cstdlib>
#include <cstring>

namespace EngineCore {

namespace {

// Passed to the analyser's Create together with the capture rate. It is twice the largest block
// that AnalyzeCapture hands over (1024 samples).
constexpr uint32_t kAnalyzerCapacity = 2048;
constexpr uint32_t kMaxAnalyzedSamples = 1024;
// Shorter blocks still set the activity level, but the spectrum keeps its last values.
constexpr uint32_t kMinAnalyzedSamples = 128;
// Upper bound of the space EncodeRecording reserves in advance: 524288 bytes.
constexpr uint32_t kMaxEncodedReserve = 0x80000;
// Bytes of PCM given to the encoder per turn: 16384 bytes are 8192 mono samples.
constexpr uint32_t kEncoderFeedBytes = 0x4000;

using SNDSamples::Magnitude;

}  // namespace

// Picks the highest supported rate that does not exceed the request: 48000 becomes 44100 and 16000
// becomes 11025. The last case also catches anything below 5000, so 0 is raised to 5000.
void SNDDevice::SetCaptureRate(uint32_t rate) {
    if (!m_initialised) return;
    if (rate >= 44100) m_captureRate = 44100;
    else if (rate >= 22050) m_captureRate = 22050;
    else if (rate >= 11025) m_captureRate = 11025;
    else if (rate >= 8000) m_captureRate = 8000;
    else m_captureRate = 5000;
}

bool SNDDevice::EnableCapture(bool enable) {
    if (!m_initialised) return false;
    // The recording is finished before capture stops and before the driver is checked, so it is
    // encoded and stored even when the call then answers false.
    if (m_recording && !enable) StopRecording();
    if (m_driverKind != kDriverOpenAL || !m_captureSupported) return false;
    return SNDCapture::Enable(*this, enable);
}

bool SNDDevice::EnableSpectrumAnalyzer(bool enable) {
    if (!enable) {
        if (m_analyzer) {
            // Destroy is the counterpart of the Create below, so it runs while the object still
            // exists.
            m_analyzer->Destroy();
            Memory::Free(m_analyzer, true);
            Memory::Free(m_analyzerInput, true);
        }
        return true;
    }
    if (!m_captureSupported) return false;
    if (m_analyzer) return true;
    if (!Memory::Alloc(m_analyzer, true, __FILE__, __LINE__, MemoryTag::Sounds)) return false;
    // AnalyzeCapture tests the analyser alone before it uses the cursor, so the two must exist
    // together: when the cursor cannot be made, the analyser is given back.
    if (!Memory::Alloc(m_analyzerInput, true, __FILE__, __LINE__, MemoryTag::Sounds)) {
        Memory::Free(m_analyzer, true);
        return false;
    }
    // The analyser keeps the rate it was made with.
    m_analyzer->Create(m_captureRate, kAnalyzerCapacity);
    return true;
}

// Builds the cache name as name, dot, extension: "take" becomes "take.mus" when there is no
// resource factory to ask. Nothing is written until StopRecording.
bool SNDDevice::StartRecordingAsMusic(const String& name) {
    if (!m_initialised || m_recording) return false;
    m_recordName = name;
    m_recordName += ".";
    if (ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory())
        m_recordName += factory->GetTypeExtension(Resource::kMusic);
    else
        m_recordName += "mus";
    // ReceiveCapture appends to the record buffer under this same mutex. The flag is raised after
    // both buffers are emptied, so a recording starts with no samples from an earlier one.
    ScopedLock lock(m_recordMutex);
    m_recordBuffer.Empty(false);
    m_encodedBuffer.Empty(false);
    m_recording = true;
    return true;
}

// The recording flag is set last, so a failed allocation leaves the device not recording and the
// call can be repeated.
bool SNDDevice::StartDiffusion() {
    if (!m_initialised || m_recording) return false;
    m_recordName.Empty();
    {
        ScopedLock lock(m_recordMutex);
        m_recordBuffer.Empty(false);
        m_encodedBuffer.Empty(false);
    }
    // The old stream's destructor takes it out of the converter.
    Memory::Free(m_diffusionStream, true);
    if (!Memory::Alloc(m_diffusionStream, true, __FILE__, __LINE__, MemoryTag::Sounds)) return false;
    m_diffusionStream->SetTask(SNDStream::kTaskEncode);
    m_diffusionStream->SetChannels(1);
    // Rate and quality are taken over here: setting them on the device later does not reach a
    // stream that is already running.
    m_diffusionStream->SetRate(m_captureRate);
    m_diffusionStream->SetQuality(m_recordingQuality);
    // From here on the converter thread may work on the stream, so its task, channels, rate and
    // quality must be set before this call.
    m_converter.AddStream(m_diffusionStream);
    m_recording = true;
    return true;
}

// Diffusion just leaves the converter. A music recording runs through NormalizeRecording,
// EncodeRecording and the cache write, in that order. With no captured samples no file is written,
// and when the write fails the recording is logged and dropped.
void SNDDevice::StopRecording() {
    if (!m_recording) return;
    m_recording = false;
    // The stream itself stays until the next StartDiffusion or Shutdown.
    if (m_diffusionStream) {
        m_converter.RemoveStream(m_diffusionStream);
        return;
    }
    if (!m_recordName.IsEmpty() && !m_recordBuffer.IsEmpty()) {
        NormalizeRecording();
        if (EncodeRecording()) {
            // The encoded buffer now holds the whole recording, so the raw samples are released
            // before the file is written.
            m_recordBuffer.Empty(true);
            if (!Kernel::GetInstance()->WriteCacheFile(m_recordName, m_encodedBuffer))
                Log::ErrorF(0, "Could not store recording '%s'", m_recordName.GetBuffer());
        }
    }
    m_recordName.Empty();
    ScopedLock lock(m_recordMutex);
    m_recordBuffer.Empty(true);
    m_encodedBuffer.Empty(true);
}

// The diffusion output is used as lock, get, consume, unlock. Each of these methods chooses
// between stream and record buffer by testing the stream pointer again, so the stream must not be
// replaced between lock and unlock.
void SNDDevice::LockDiffusionOutput() {
    if (m_diffusionStream) m_diffusionStream->LockOutput();
    else m_recordMutex.Lock();
}

Buffer& SNDDevice::GetDiffusionOutput() {
    return m_diffusionStream ? m_diffusionStream->GetOutputAudioBuffer().GetData() : m_recordBuffer;
}

void SNDDevice::UnlockDiffusionOutput() {
    if (m_diffusionStream) m_diffusionStream->UnlockOutput();
    else m_recordMutex.Unlock();
}

void SNDDevice::ConsumeDiffusionOutput() {
    // Drops everything the output holds at this moment. The lock must therefore span both reading
    // and consuming, or bytes added in between would be lost unread.
    if (m_diffusionStream) m_diffusionStream->Consume(m_diffusionStream->GetOutputAudioBuffer().GetData().GetDataSize());
    else m_recordBuffer.Empty(false);
}

void SNDDevice::ReceiveCapture(const uint8_t* bytes, uint32_t size) {
    // Keeps whole 16-bit samples: a block of 5 bytes is taken as 4.
    size &= ~1u;
    if (m_recording) {
        if (m_diffusionStream) {
            m_diffusionStream->LockInput();
            m_diffusionStream->CompactInput();
            m_diffusionStream->GetInputAudioBuffer().AddData(size, bytes);
            m_diffusionStream->UnlockInput();
        } else {
            ScopedLock lock(m_recordMutex);
            m_recordBuffer.AddData(size, bytes);
        }
    }
    // Runs without a recording too, so the activity level follows the microphone whenever capture
    // is on.
    AnalyzeCapture(bytes, size / 2);
}

// The level is the block's loudest magnitude over 32768, so a peak of 16384 gives 0.5 and an empty
// block gives 0.
void SNDDevice::AnalyzeCapture(const uint8_t* samples, uint32_t n) {
    uint32_t peak = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (Magnitude(SNDSamples::Read(samples + 2 * i)) > peak) peak = Magnitude(SNDSamples::Read(samples + 2 * i));
    m_activityLevel = static_cast<float>(peak) / 32768.0f;
    if (!m_analyzer || n < kMinAnalyzedSamples) return;

    // The largest power of two strictly below n: 1024 samples give 512, 1025 give 1024. Larger
    // blocks are cut to 1024, so just the first part of them is analysed.
    uint32_t size = 1;
    while (size * 2 < n) size *= 2;
    if (size > kMaxAnalyzedSamples) size = kMaxAnalyzedSamples;
    m_analyzerInput->channel = 2;
    m_analyzerInput->data = samples;
    m_analyzerInput->size = static_cast<int32_t>(size * 2);
    m_analyzerInput->bytesPerSample = 2;
    m_analyzerInput->stereo = 0;
    m_analyzerInput->offset = 0;
    // When the transform fails, the previous spectrum stays.
    if (!m_analyzer->Compute(*m_analyzerInput, true)) return;

    // Bands: groups of per + 1 bins, the first group dropped, the unfinished last group kept.
    const uint32_t bins = size / 2;
    // Example: 1024 samples give 512 bins. With 10 bands per is 46, so groups have 47 bins: ten
    // full groups and 42 bins left over. Dropping the first group leaves nine, and the unfinished
    // one makes the tenth band.
    const uint32_t per = bins / (m_spectrumWidth + 1);
    const float* output = m_analyzer->GetOutput();
    int32_t bands[kMaxSpectrumBands] = {};
    uint32_t groups = 0, stored = 0, j = 0;
    int32_t maximum = 0;
    for (uint32_t i = 0; i < bins; ++i) {
        const int32_t value = static_cast<int32_t>(output[i]);
        if (value > maximum) maximum = value;
        if (++j > per) {
            if (++groups >= 2 && stored < kMaxSpectrumBands) bands[stored++] = maximum;
            maximum = 0;
            j = 0;
        }
    }
    // When the bins divide evenly, the maximum was just reset and this last band is 0.
    if (stored > 0 && stored < kMaxSpectrumBands) bands[stored++] = maximum;
    for (uint32_t k = 0; k < m_spectrumWidth && k < kMaxSpectrumBands; ++k)
        m_spectrumLevels[k] = static_cast<float>(bands[k] > 0 ? bands[k] : 0) / 255.0f;
}

// Works in place. With a peak of 8192, a sample of 4096 becomes 16383. Silence is left alone,
// which also avoids dividing by zero, and so is a recording already at full scale.
void SNDDevice::NormalizeRecording() {
    const uint32_t n = m_recordBuffer.GetDataSize() / 2;
    uint8_t* bytes = m_recordBuffer.GetData();
    uint32_t peak = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (Magnitude(SNDSamples::Read(bytes + 2 * i)) > peak) peak = Magnitude(SNDSamples::Read(bytes + 2 * i));
    if (peak == 0 || peak >= 32767) return;
    for (uint32_t i = 0; i < n; ++i) {
        const float scaled = static_cast<float>(SNDSamples::Read(bytes + 2 * i)) * 32767.0f / static_cast<float>(peak);
        int32_t value = static_cast<int32_t>(scaled);
        value = value < -32767 ? -32767 : (value > 32767 ? 32767 : value);
        SNDSamples::Write(bytes + 2 * i, value);
    }
}

bool SNDDevice::EncodeRecording() {
    m_encodedBuffer.Empty(false);
    const float wanted = static_cast<float>(m_recordBuffer.GetDataSize()) * m_recordingQuality;
    // A first guess at the encoded size: 1000000 bytes at quality 0.1 reserve 100000.
    m_encodedBuffer.Reserve(wanted < static_cast<float>(kMaxEncodedReserve) ? static_cast<uint32_t>(wanted) : kMaxEncodedReserve);

    vorbis_info info;
    vorbis_info_init(&info);
    if (vorbis_encode_init_vbr(&info, 1, static_cast<long>(m_captureRate), m_recordingQuality) != 0) {
        vorbis_info_clear(&info);
        return false;
    }
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_comment_add_tag(&comment, "ENCODER", "Meridel/Dravo3D");
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    // The random number becomes the serial number of the Ogg stream; seeding from the clock varies
    // it between recordings.
    std::srand(static_cast<unsigned>(SystemClock::GetWallTime()));
    ogg_stream_state stream;
    ogg_stream_init(&stream, std::rand());

    ogg_packet header, commentHeader, codeHeader;
    // Vorbis requires these three header packets first and in this order. The flush after them
    // ends their page, so audio data begins on a fresh one.
    vorbis_analysis_headerout(&dsp, &comment, &header, &commentHeader, &codeHeader);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &commentHeader);
    ogg_stream_packetin(&stream, &codeHeader);
    ogg_page page;
    // The page points into the Ogg stream's own storage, so it must be written out before the next
    // page is requested.
    auto writePage = [this, &page] {
        m_encodedBuffer.AddData(static_cast<uint32_t>(page.header_len), page.header);
        m_encodedBuffer.AddData(static_cast<uint32_t>(page.body_len), page.body);
    };
    while (ogg_stream_flush(&stream, &page) != 0) writePage();

    const uint8_t* recorded = m_recordBuffer.GetData();
    const uint32_t total = m_recordBuffer.GetDataSize() & ~1u;
    uint32_t done = 0;
    bool ended = false;
    bool inputEnded = false;
    // Each turn feeds one piece, then drains blocks into packets and packets into pages. 20000
    // bytes take a turn of 16384, one of 3616 and one that marks the end.
    while (!ended) {
        if (done < total) {
            const uint32_t n = total - done < kEncoderFeedBytes ? total - done : kEncoderFeedBytes;
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(n / 2));
            for (uint32_t i = 0; i < n / 2; ++i) buffer[0][i] = static_cast<float>(SNDSamples::Read(recorded + done + 2 * i)) / 32768.0f;
            vorbis_analysis_wrote(&dsp, static_cast<int>(n / 2));
            done += n;
        } else {
            // Writing zero samples tells the encoder that the input is over, so it marks its last
            // packet as the end of the stream.
            vorbis_analysis_wrote(&dsp, 0);
            inputEnded = true;
        }
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is passed because the bitrate calls below deliver the packets.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet) == 1) {
                ogg_stream_packetin(&stream, &packet);
                while (!ended && ogg_stream_pageout(&stream, &page) != 0) {
                    writePage();
                    if (ogg_page_eos(&page)) ended = true;
                }
            }
        }
        // Everything was analysed: whatever the stream still holds is the end.
        if (inputEnded && !ended) {
            while (ogg_stream_flush(&stream, &page) != 0) writePage();
            ended = true;
        }
    }
    // Cleared in reverse order of creation; the info goes last because the encoder state refers to
    // it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return true;
}

}  // namespace EngineCore
