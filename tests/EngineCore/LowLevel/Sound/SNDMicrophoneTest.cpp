// The microphone through an injected capture source: rates, capture hand-off, analysis, recordings
// encoded to the cache, and diffusion through the converter thread; and OpenAL's microphone that stops giving
// sound, read through ALSA from a FIFO of the test's.

#include "EngineCore/LowLevel/Sound/SNDCapture.h"

#include "EngineCore/LowLevel/Core/BoundedCall.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Sound/OGGMemoryDecoder.h"
#include "EngineCore/LowLevel/Sound/OpenALDevices.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "support/LoopbackServer.h"
#include "support/SoundFixture.h"
#include "support/WaitingReads.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

using namespace EngineCore;
using namespace SoundTesting;

namespace {

// A capture source the test feeds by hand, on the main thread.
class FakeSource : public SNDCaptureSource {
public:
    bool Start(uint32_t rate) override {
        startedRate = rate;
        running = works;
        return works;
    }
    void Stop() override { running = false; }
    bool works = true;
    bool running = false;
    uint32_t startedRate = 0;
};

// A capture source that delivers from a thread of its own, as a real device does: blocks of 4096 bytes
// of a steady value until it has sent its count, then it idles until stopped.
class ThreadedSource : public SNDCaptureSource {
public:
    bool Start(uint32_t) override {
        m_stop = false;
        m_thread = std::thread([this] {
            const std::vector<int16_t> block(2048, 1200);
            for (int i = 0; i < blocks && !m_stop; ++i) {
                SNDCapture::Append(block.data(), 4096);
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
            sent = true;
            while (!m_stop) std::this_thread::sleep_for(std::chrono::microseconds(300));
        });
        return true;
    }
    void Stop() override {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
    }
    int blocks = 30;  // 122880 bytes: all of it fits in the capture buffer even between two frames
    std::atomic<bool> sent{false};

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

struct CacheWrite {
    std::string path;
    std::vector<uint8_t> bytes;
    int count = 0;
};
CacheWrite g_cache;
bool OnCacheWrite(const String& path, const Buffer& bytes, void*) {
    g_cache.path = path.GetBuffer();
    g_cache.bytes.assign(bytes.GetData(), bytes.GetData() + bytes.GetDataSize());
    ++g_cache.count;
    return true;
}

class SNDMicrophoneTest : public SoundFixture {
protected:
    void SetUp() override {
        SoundFixture::SetUp();
        SNDCapture::SetSource(&m_source);
        g_cache = CacheWrite();
        Kernel::GetInstance()->SetCacheWriteFileCallback(&OnCacheWrite, nullptr);
    }
    void TearDown() override {
        m_device->Shutdown();
        SNDCapture::SetSource(nullptr);
        Kernel::GetInstance()->SetCacheWriteFileCallback(nullptr, nullptr);
        SoundFixture::TearDown();
    }
    static void Capture(const std::vector<int16_t>& samples) {
        SNDCapture::Append(samples.data(), static_cast<uint32_t>(samples.size() * 2));
    }
    FakeSource m_source;
};

TEST_F(SNDMicrophoneTest, CaptureRatesSnapDownOnceInitialised) {
    m_device->SetCaptureRate(44100);
    EXPECT_EQ(m_device->GetCaptureRate(), 11025u);
    ASSERT_TRUE(InitDevice());
    const struct {
        uint32_t asked, rate;
    } cases[] = {{16000, 11025}, {48000, 44100}, {100, 5000}, {22050, 22050}, {8000, 8000}, {44099, 22050}, {0, 5000}};
    for (const auto& c : cases) {
        m_device->SetCaptureRate(c.asked);
        EXPECT_EQ(m_device->GetCaptureRate(), c.rate) << c.asked;
    }
    m_device->SetRecordingQuality(3.0f);
    EXPECT_EQ(m_device->GetRecordingQuality(), 1.0f);
    m_device->SetSpectrumWidth(1000);
    EXPECT_EQ(m_device->GetSpectrumWidth(), 256u);
    EXPECT_EQ(m_device->GetSpectrumLevel(256), 0.0f);
}

TEST_F(SNDMicrophoneTest, CaptureStartsOnItsSourceAndFailsWithoutOne) {
    EXPECT_FALSE(m_device->EnableCapture(true));
    EXPECT_FALSE(m_device->EnableSpectrumAnalyzer(true));
    ASSERT_TRUE(InitDevice());
    m_source.works = false;
    EXPECT_FALSE(m_device->EnableCapture(true));
    EXPECT_TRUE(Logged('E', 0, "Could not create recording audio queue input"));
    m_source.works = true;
    m_device->SetCaptureRate(22050);
    EXPECT_TRUE(m_device->EnableCapture(true));
    EXPECT_EQ(m_source.startedRate, 22050u);
    EXPECT_TRUE(m_device->EnableCapture(false));
    EXPECT_FALSE(m_source.running);
    EXPECT_FALSE(m_device->EnableCapture(false));
}

TEST_F(SNDMicrophoneTest, WithoutACaptureDeviceTheDefaultSourceRefuses) {
    ASSERT_TRUE(InitDevice());
    // The tests' OpenAL output has no capture back end.
    SNDCapture::SetSource(nullptr);
    EXPECT_FALSE(m_device->EnableCapture(true));
    EXPECT_TRUE(Logged('E', 0, "Could not create recording audio queue input"));
    EXPECT_FALSE(SNDCapture::IsEnabled());
}

TEST_F(SNDMicrophoneTest, BlocksFromTheSourcesThreadAllReachTheRecording) {
    ThreadedSource source;
    SNDCapture::SetSource(&source);
    ASSERT_TRUE(InitDevice());
    ASSERT_TRUE(m_device->StartRecordingAsMusic("threaded"));
    ASSERT_TRUE(m_device->EnableCapture(true));
    EXPECT_TRUE(FramesWhile([&] { return !source.sent; }));
    Frame();
    EXPECT_EQ(m_device->GetRecordBuffer().GetDataSize(), 30u * 4096u);
    EXPECT_FLOAT_EQ(m_device->GetActivityLevel(), 1200.0f / 32768.0f);
    EXPECT_TRUE(m_device->EnableCapture(false));
    SNDCapture::SetSource(&m_source);
}

TEST_F(SNDMicrophoneTest, CapturedBlocksSetTheLevelAndWhatDoesNotFitIsDropped) {
    ASSERT_TRUE(InitDevice());
    ASSERT_TRUE(m_device->EnableCapture(true));
    Capture({100, -16384, 300});
    Frame();
    EXPECT_FLOAT_EQ(m_device->GetActivityLevel(), 0.5f);
    Capture({-32768});
    Frame();
    EXPECT_FLOAT_EQ(m_device->GetActivityLevel(), 1.0f);
    // Recording: what was captured between two frames arrives once, up to the reserved 0x20000 bytes.
    ASSERT_TRUE(m_device->StartRecordingAsMusic("voice"));
    const std::vector<int16_t> block(0x8000, 7);  // 0x10000 bytes
    for (int i = 0; i < 3; ++i) Capture(block);
    Frame();
    Frame();
    EXPECT_EQ(m_device->GetRecordBuffer().GetDataSize(), 0x20000u);
}

TEST_F(SNDMicrophoneTest, TheSpectrumPutsAToneInItsBand) {
    ASSERT_TRUE(InitDevice());
    ASSERT_TRUE(m_device->EnableCapture(true));
    ASSERT_TRUE(m_device->EnableSpectrumAnalyzer(true));
    EXPECT_TRUE(m_device->IsSpectrumAnalyzerEnabled());
    m_device->SetSpectrumWidth(7);
    // 1025 samples: 1024 analysed, 512 bins; groups of 65 bins; bin 256 is in the fourth group, band 2.
    std::vector<int16_t> tone(1025);
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<int16_t>(20000 * std::cos(2.0 * M_PI * 256.0 * i / 1024.0));
    Capture(tone);
    Frame();
    for (uint32_t band = 0; band < 7; ++band) {
        if (band == 2) EXPECT_GT(m_device->GetSpectrumLevel(band), 50.0f);
        else EXPECT_LT(m_device->GetSpectrumLevel(band), 1.0f) << band;
    }
    // Fewer than 128 samples: only the level changes.
    Capture(std::vector<int16_t>(100, 50));
    Frame();
    EXPECT_GT(m_device->GetSpectrumLevel(2), 50.0f);
    EXPECT_NEAR(m_device->GetActivityLevel(), 50.0f / 32768.0f, 1e-6f);
    EXPECT_TRUE(m_device->EnableSpectrumAnalyzer(false));
    EXPECT_FALSE(m_device->IsSpectrumAnalyzerEnabled());
}

TEST_F(SNDMicrophoneTest, ARecordingBecomesANormalisedOggMusicInTheCache) {
    ASSERT_TRUE(InitDevice());
    ASSERT_TRUE(m_device->EnableCapture(true));
    ASSERT_TRUE(m_device->StartRecordingAsMusic("take"));
    EXPECT_FALSE(m_device->StartRecordingAsMusic("second"));
    EXPECT_FALSE(m_device->StartDiffusion());
    const std::vector<int16_t> tone = Tone(500.0, 1.0, 11025, 8000);
    for (size_t at = 0; at < tone.size(); at += 2048) {
        Capture(std::vector<int16_t>(tone.begin() + at, tone.begin() + std::min(tone.size(), at + 2048)));
        Frame();
    }
    m_device->StopRecording();
    EXPECT_FALSE(m_device->IsRecording());
    ASSERT_EQ(g_cache.count, 1);
    EXPECT_EQ(g_cache.path, "Resources/Musics/take.mus");
    SNDDevice::OggInfo info;
    ASSERT_TRUE(SNDDevice::GetOggInfo(g_cache.bytes.data(), static_cast<uint32_t>(g_cache.bytes.size()), info));
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.rate, 11025u);
    EXPECT_NEAR(info.length, 1.0f, 0.01f);
    std::vector<uint8_t> pcm(info.pcmSize + 128);
    uint32_t decoded = 0;
    bool truncated = false;
    ASSERT_TRUE(SNDDevice::DecodeOgg(g_cache.bytes.data(), static_cast<uint32_t>(g_cache.bytes.size()),
                                     static_cast<uint32_t>(pcm.size()), pcm.data(), decoded, truncated));
    std::vector<int16_t> samples(decoded / 2);
    std::memcpy(samples.data(), pcm.data(), samples.size() * 2);
    int peak = 0;
    for (int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
    // Normalised from a peak of 8000 to full scale before encoding.
    EXPECT_GT(peak, 28000);
    EXPECT_TRUE(std::string(g_cache.bytes.begin(), g_cache.bytes.end()).find("Meridel/Dravo3D") != std::string::npos);
}

TEST_F(SNDMicrophoneTest, RecordingsWithoutNameOrSoundLeaveNoFile) {
    ASSERT_TRUE(InitDevice());
    ASSERT_TRUE(m_device->EnableCapture(true));
    ASSERT_TRUE(m_device->StartRecordingAsMusic(""));
    Capture(std::vector<int16_t>(4000, 1000));
    Frame();
    m_device->StopRecording();
    ASSERT_TRUE(m_device->StartRecordingAsMusic("silent"));
    m_device->StopRecording();
    EXPECT_EQ(g_cache.count, 0);
    // Switching capture off ends a recording.
    ASSERT_TRUE(m_device->StartRecordingAsMusic("cut"));
    EXPECT_TRUE(m_device->EnableCapture(false));
    EXPECT_FALSE(m_device->IsRecording());
}

TEST_F(SNDMicrophoneTest, NormalisationScalesToFullRangeUnlessSilentOrFull) {
    ASSERT_TRUE(InitDevice());
    ASSERT_TRUE(m_device->EnableCapture(true));
    const struct {
        std::vector<int16_t> in, out;
    } cases[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{32767, -5, 10}, {32767, -5, 10}},
        {{-32768, 100, 0}, {-32768, 100, 0}},
        {{1000, -2000, 500}, {16383, -32767, 8191}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(m_device->StartRecordingAsMusic(""));
        Capture(c.in);
        Frame();
        m_device->NormalizeRecording();
        std::vector<int16_t> got(m_device->GetRecordBuffer().GetDataSize() / 2);
        std::memcpy(got.data(), m_device->GetRecordBuffer().GetData(), got.size() * 2);
        EXPECT_EQ(got, c.out);
        m_device->StopRecording();
    }
}

TEST_F(SNDMicrophoneTest, DiffusionEncodesCapturedVoiceOnTheConverterThread) {
    ASSERT_TRUE(InitDevice());
    ASSERT_TRUE(m_device->EnableCapture(true));
    EXPECT_FALSE(m_device->HasDiffusionStream());
    ASSERT_TRUE(m_device->StartDiffusion());
    EXPECT_TRUE(m_device->HasDiffusionStream());
    EXPECT_EQ(m_device->GetDiffusionCodec(), 1);
    SNDStream* stream = m_device->GetDiffusionStream();
    EXPECT_EQ(stream->GetRate(), 11025u);
    Capture(Tone(300.0, 0.5, 11025, 5000));
    Frame();
    std::vector<uint8_t> fetched;
    // The client's fetch, once per frame, until the encoder has produced something.
    FramesWhile([&] {
        m_device->LockDiffusionOutput();
        Buffer& out = m_device->GetDiffusionOutput();
        fetched.insert(fetched.end(), out.GetData(), out.GetData() + out.GetDataSize());
        m_device->ConsumeDiffusionOutput();
        m_device->UnlockDiffusionOutput();
        return fetched.empty();
    });
    ASSERT_FALSE(fetched.empty());
    EXPECT_EQ(fetched[0], 0x55);
    // Stopping leaves the stream allocated but out of the converter; a new diffusion replaces it.
    m_device->StopRecording();
    EXPECT_FALSE(m_device->HasDiffusionStream());
    EXPECT_EQ(m_device->GetDiffusionStream(), stream);
    EXPECT_FALSE(m_device->GetConverter().IsListed(stream));
    ASSERT_TRUE(m_device->StartDiffusion());
    EXPECT_TRUE(m_device->GetConverter().IsListed(m_device->GetDiffusionStream()));
    m_device->StopAllChannels();
    EXPECT_FALSE(m_device->IsRecording());
    EXPECT_FALSE(SNDCapture::IsEnabled());
    // The converter ends by itself once its list is empty.
    EXPECT_TRUE(FramesWhile([&] { return m_device->GetConverter().IsRunning(); }));
}

TEST_F(SNDMicrophoneTest, ARemoteVoiceIsHeardThroughTheMix) {
    ASSERT_TRUE(InitDevice());
    // What another user's diffusion would send: a 400 Hz voice encoded by a stream of our own.
    SNDStream encoder;
    encoder.SetTask(SNDStream::kTaskEncode);
    encoder.SetChannels(1);
    encoder.SetRate(11025);
    encoder.SetQuality(0.1f);
    ASSERT_TRUE(encoder.SetupEncoder());
    const std::vector<int16_t> voice = Tone(400.0, 1.0, 11025, 8000);
    encoder.LockInput();
    encoder.GetInputAudioBuffer().AddData(static_cast<uint32_t>(voice.size() * 2), voice.data());
    encoder.UnlockInput();
    std::vector<uint8_t> adpcm;
    for (int i = 0; i < 100; ++i) {
        encoder.Encode();
        Buffer& out = encoder.GetOutputAudioBuffer().GetData();
        if (out.IsEmpty()) break;
        adpcm.insert(adpcm.end(), out.GetData(), out.GetData() + out.GetDataSize());
        encoder.Consume(out.GetDataSize());
    }
    ASSERT_GT(adpcm.size(), 4000u);

    SNDStream* remote = nullptr;
    ASSERT_TRUE(Memory::Alloc(remote, true, __FILE__, __LINE__, MemoryTag::Sounds));
    remote->SetTask(SNDStream::kTaskDecode | SNDStream::kTaskMix);
    remote->SetChannels(1);
    remote->SetRate(11025);
    remote->GetInputAudioBuffer().AddData(64, adpcm.data());
    EXPECT_TRUE(m_device->AddStream(remote));
    // Packets arrive frame after frame, as the network would bring them.
    size_t sent = 64;
    int frames = 0;
    FramesWhile([&] {
        if (sent < adpcm.size()) {
            const size_t n = std::min<size_t>(48, adpcm.size() - sent);
            remote->LockInput();
            remote->CompactInput();
            remote->GetInputAudioBuffer().AddData(static_cast<uint32_t>(n), adpcm.data() + sent);
            remote->UnlockInput();
            sent += n;
        }
        return ++frames < 300;
    });
    // Its destructor takes the stream out of the converter.
    Memory::Free(remote, true);
    EXPECT_TRUE(FramesWhile([&] { return m_device->GetConverter().IsRunning(); }));
    const SoundTesting::Capture capture = FinishCapture();
    EXPECT_GT(capture.Peak(0), 1000);
    // The voice's pitch dominates, whatever gaps the pacing left on a busy machine.
    const double voicePower = capture.Power(0, 400.0);
    for (double other : {250.0, 330.0, 480.0, 600.0}) EXPECT_GT(voicePower, 5.0 * capture.Power(0, other)) << other;
}

// A microphone that stops giving sound: OpenAL Soft reads it through ALSA, whose default capture device is
// the file plug-in taking its sound from a FIFO of the test's (OpenAL's wave output plays as in the other
// tests). The test writes some sound, then stops writing and keeps the FIFO open: the capture's read waits
// for more, for ever. Turning the microphone off waits for the reading at most its bound (2 s), says so in
// one line and goes on; nothing opens a capture again in the process. The reading left to itself delivers
// nothing more, not even into a capture started later, and once its read returns it stops and closes its
// device by itself, touching nothing of its caller's (the sanitizers watch). Before, turning the microphone
// off waited for the read for ever.
class SNDMicrophoneThatStopsGivingSoundTest : public SNDMicrophoneTest {
protected:
    void SetUp() override {
        ASSERT_FALSE(PeersFolder().empty());
        m_fifo = PeersFolder() + "/microphone.fifo";
        ASSERT_EQ(mkfifo(m_fifo.c_str(), 0600), 0);
        // Read and write: the opening does not wait, and the FIFO never sees its writer leave.
        m_writer = open(m_fifo.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(m_writer, 0);
        std::ofstream(PeersFolder() + "/asound.conf") << "pcm.!default {\n    type file\n    slave.pcm { type null }\n"
                                                         "    file \"/dev/null\"\n    infile \"" << m_fifo
                                                      << "\"\n    format \"raw\"\n}\n";
        SetVariable("ALSA_CONFIG_PATH", PeersFolder() + "/asound.conf");
        SetVariable("ALSOFT_DRIVERS", "wave,alsa");
        SNDMicrophoneTest::SetUp();
    }
    void TearDown() override {
        SNDMicrophoneTest::TearDown();
        if (m_writer >= 0) close(m_writer);
    }
    // Writes count samples of value into the FIFO.
    void Speak(size_t count, int16_t value) {
        const std::vector<int16_t> samples(count, value);
        ASSERT_EQ(write(m_writer, samples.data(), samples.size() * 2), static_cast<ssize_t>(samples.size() * 2));
    }
    // Whether the capture's read waits in the FIFO.
    bool ReadWaits() const { return TestSupport::SomeThreadWaitsInARead(0, m_fifo, m_writer); }

    std::string m_fifo;
    int m_writer = -1;
};

TEST_F(SNDMicrophoneThatStopsGivingSoundTest, TurningItOffEndsAfterItsBoundAndTheReadingEndsByItselfLater) {
    ASSERT_TRUE(InitDevice());
    SNDCapture::SetSource(nullptr);
    ASSERT_TRUE(m_device->StartRecordingAsMusic("voice"));
    Speak(4 * OpenALDevices::kCaptureBlockSamples, 1200);
    ASSERT_TRUE(m_device->EnableCapture(true)) << "OpenAL Soft reads its drivers once in a process: this test needs "
                                                  "a process of its own";
    // What the microphone gave arrives, then its read waits for more.
    EXPECT_TRUE(FramesWhile([&] { return m_device->GetRecordBuffer().GetDataSize() < 4 * 4096u; }, 12000));
    EXPECT_EQ(m_device->GetRecordBuffer().GetDataSize(), 4 * 4096u);
    EXPECT_FLOAT_EQ(m_device->GetActivityLevel(), 1200.0f / 32768.0f);
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return ReadWaits(); }, [] {}));

    std::future<bool> off = std::async(std::launch::async, [&] { return m_device->EnableCapture(false); });
    const bool ended = TestSupport::PumpUntil(
        [&] { return off.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, [] {});
    EXPECT_TRUE(ended) << "turning the microphone off still waits for its read";
    if (!ended) {
        // The writer leaves: every read returns, so that the wait ends and the test can.
        close(m_writer);
        m_writer = -1;
        off.wait();
        return;
    }
    EXPECT_TRUE(off.get());
    EXPECT_FALSE(SNDCapture::IsEnabled());
    EXPECT_TRUE(Logged('W', 7, "The sound input did not close within 2 s: it is left as it is"));
    EXPECT_EQ(BoundedCall::GetHelpersLeftBehind(), 1u);
    EXPECT_TRUE(ReadWaits()) << "the reading is left in its read";
    // No device of OpenAL's is opened again; another source still captures.
    EXPECT_FALSE(m_device->EnableCapture(true));
    SNDCapture::SetSource(&m_source);
    ASSERT_TRUE(m_device->StartRecordingAsMusic("later"));
    ASSERT_TRUE(m_device->EnableCapture(true));

    // The read returns: the reading delivers nothing of it. Stopping the device reads what is left, which waits
    // too, until the FIFO's writer leaves; then the reading closes its device by itself and ends.
    Speak(OpenALDevices::kCaptureBlockSamples, 3000);
    EXPECT_TRUE(TestSupport::PumpUntil([&] { return TestSupport::BytesUnread(m_writer) == 0 && ReadWaits(); }, [] {}));
    close(m_writer);
    m_writer = -1;
    EXPECT_TRUE(TestSupport::PumpUntil([] { return BoundedCall::GetHelpersLeftBehind() == 0; }, [] {}));
    Frame();
    EXPECT_EQ(m_device->GetRecordBuffer().GetDataSize(), 0u);
    Capture({100});
    Frame();
    EXPECT_EQ(m_device->GetRecordBuffer().GetDataSize(), 2u);
}

}  // namespace
