// The OpenAL driver against real OpenAL Soft: sources, samples, streams, and what reaches the output.

#include "EngineCore/LowLevel/Sound/SNDDriverOpenAL.h"

#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDAudioBuffer.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/LowLevel/Core/BoundedCall.h"
#include "support/LoopbackServer.h"
#include "support/SoundFixture.h"
#include "support/StallingSoundServer.h"

#include <AL/al.h>

#include <cmath>
#include <memory>

using namespace EngineCore;
using namespace SoundTesting;

namespace {

// The tests start a real device with InitDevice and judge it from three sides: what m_device
// returns, the AL state of its sources and buffers, and the sound captured from the output. A
// playing test usually writes a resource file, loads it through the Kernel's factory, runs frames
// while the channel plays, and only then calls FinishCapture to measure peak, pitch and audible
// time. Sounds and streams share one numbering of 32 channels, in which streams begin at 0 and
// sounds at 8. The derived fixture near the end replaces the sound server with one that stalls,
// and must do so before the base SetUp runs.
class SNDDriverOpenALTest : public SoundFixture {
protected:
    // A sound resource over a sample made from PCM.
    SNDSound* LoadSound(const std::string& name, const std::vector<uint8_t>& file) {
        // The file has to be on disk before the factory is asked, because only the bare name is
        // passed on. The cast is unchecked and relies on kSound yielding an SNDSound; the caller
        // releases the result.
        WriteData("Resources/Sounds/" + name + ".snd", file);
        return static_cast<SNDSound*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kSound, String(name.c_str())));
    }
    // Works as LoadSound does, with the folder, extension and resource type of music. The callers
    // pass Ogg Vorbis bytes, which the driver plays as a stream instead of turning them into a
    // sample.
    SNDMusic* LoadMusic(const std::string& name, const std::vector<uint8_t>& file) {
        WriteData("Resources/Musics/" + name + ".mus", file);
        return static_cast<SNDMusic*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kMusic, String(name.c_str())));
    }
};

TEST_F(SNDDriverOpenALTest, AnOggToneSoundIsHeardAtItsFrequencyCentred) {
    ASSERT_TRUE(InitDevice());
    const std::vector<int16_t> tone = Tone(440.0, 0.4, 22050);
    uint32_t sample = 0;
    // With the raw flag true, the size is in bytes and the channels and rate must be given: 0.4 s
    // at 22050 Hz is 8820 samples, so 17640 bytes.
    ASSERT_TRUE(m_device->CreateSample(sample, tone.data(), static_cast<uint32_t>(tone.size() * 2), true, 1, 22050));
    EXPECT_NEAR(m_device->GetSampleLength(sample), 0.4f, 1e-4f);
    m_device->FreeSample(sample);

    // The same tone as an Ogg Vorbis sound: decoded at load time into a raw sample.
    SNDSound* sound = LoadSound("tone", OggVorbis(tone, 1, 22050));
    ASSERT_NE(sound, nullptr);
    const int32_t channel = m_device->PlaySound(sound, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    // On a fresh device the first sound gets channel 8, the lowest one open to sounds.
    EXPECT_EQ(channel, 8);
    EXPECT_EQ(SourceInt(channel, AL_SOURCE_RELATIVE), AL_TRUE);
    // Runs frames until the source has stopped, so that the whole tone is in the output before
    // FinishCapture reads it.
    EXPECT_TRUE(FramesWhile([&] { return m_device->IsChannelPlaying(channel); }));
    sound->Release();

    const Capture capture = FinishCapture();
    ASSERT_EQ(capture.channels, 2u);
    EXPECT_GT(capture.Peak(0), 2000);
    // Listener-relative at the origin: both sides equally loud.
    EXPECT_NEAR(capture.Peak(0), capture.Peak(1), capture.Peak(0) / 10);
    EXPECT_NEAR(capture.Frequency(0), 440.0, 5.0);
    EXPECT_NEAR(capture.AudibleSeconds(0, 1000), 0.4, 0.02);
}

TEST_F(SNDDriverOpenALTest, AWavImageBecomesASampleThroughALUT) {
    ASSERT_TRUE(InitDevice());
    // Both sides carry the same 4000 samples. The length must count sample pairs: 4000 / 16000 is
    // 0.25 s, whereas counting every value would give 0.5 s.
    const std::vector<int16_t> stereo = Interleave(Tone(300.0, 0.25, 16000), Tone(300.0, 0.25, 16000));
    const std::vector<uint8_t> wav = WavImage(stereo, 2, 16000);
    uint32_t sample = 0;
    // Channels and rate are passed as 0 because the image's own header holds them; the AL queries
    // below show that they were taken from there.
    ASSERT_TRUE(m_device->CreateSample(sample, wav.data(), static_cast<uint32_t>(wav.size()), false, 0, 0));
    EXPECT_NEAR(m_device->GetSampleLength(sample), 0.25f, 1e-4f);
    ALint channels = 0, frequency = 0;
    alGetBufferi(sample, AL_CHANNELS, &channels);
    alGetBufferi(sample, AL_FREQUENCY, &frequency);
    EXPECT_EQ(channels, 2);
    EXPECT_EQ(frequency, 16000);
    m_device->FreeSample(sample);
    // A freed handle is no longer an AL buffer, and asking for its length gives 0.
    EXPECT_FALSE(alIsBuffer(sample));
    EXPECT_EQ(m_device->GetSampleLength(sample), 0.0f);
}

TEST_F(SNDDriverOpenALTest, BadSampleDataIsReportedAndRefused) {
    ASSERT_TRUE(InitDevice());
    const std::vector<uint8_t> junk = {'R', 'I', 'F', 'F', 1, 2, 3};
    const std::vector<uint8_t> random = {0x13, 0x77, 0xA0, 0x05, 0xFF, 0x00, 0x42, 0x42};
    // Starts at a value other than 0, so that the check for 0 further down shows that a refused
    // creation clears the caller's handle.
    uint32_t sample = 5;
    EXPECT_FALSE(m_device->CreateSample(sample, nullptr, 10, true, 1, 22050));
    EXPECT_FALSE(m_device->CreateSample(sample, junk.data(), 0, false, 0, 0));
    // These seven bytes begin with the RIFF tag but end before a full header, so they count as
    // corrupt. The random bytes below carry no known tag and are reported as an unsupported type
    // instead.
    EXPECT_FALSE(m_device->CreateSample(sample, junk.data(), static_cast<uint32_t>(junk.size()), false, 0, 0));
    EXPECT_TRUE(Logged('E', 1, "SND Driver Error : The sound data was corrupt or truncated."));
    EXPECT_FALSE(m_device->CreateSample(sample, random.data(), static_cast<uint32_t>(random.size()), false, 0, 0));
    EXPECT_TRUE(Logged('E', 1, "SND Driver Error : Unsupported file type."));
    // Raw PCM that AL refuses (3 bytes of 16-bit mono) is no sample.
    EXPECT_FALSE(m_device->CreateSample(sample, random.data(), 3, true, 1, 22050));
    EXPECT_EQ(sample, 0u);
    EXPECT_TRUE(Logged('E', 1, "SND Driver Error : AL_INVALID_VALUE"));
}

TEST_F(SNDDriverOpenALTest, SoundImagesWithLyingLengthsNeverReachALUT) {
    ASSERT_TRUE(InitDevice());
    const std::vector<uint8_t> wav = WavImage(Tone(300.0, 0.05, 8000), 1, 8000);
    // Overwrites bytes in a copy of the good image without growing it, so at plus the patch must
    // stay within the image. In the 44-byte WAV header, the format chunk's tag is at 12 and its
    // size at 16, the data chunk's tag at 36 and its size at 40.
    auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> out = wav;
        std::copy(bytes.begin(), bytes.end(), out.begin() + at);
        return out;
    };
    // An AU header is big-endian: data offset 24, data size 8, encoding 3 (16-bit linear PCM),
    // rate 0x1F40 = 8000 and one channel. The resize adds the 8 data bytes, which makes 32 in all.
    std::vector<uint8_t> au = {'.', 's', 'n', 'd', 0, 0, 0, 24, 0, 0, 0, 8, 0, 0, 0, 3, 0, 0, 0x1F, 0x40, 0, 0, 0, 1};
    au.resize(32, 0);
    // The bad cases miss by little or by a lot. An AU size of 9 ends at 24 + 9 = 33, one byte past
    // the image's 32. The format size 0xFFFFFFF0 would wrap in 32-bit arithmetic: 20 + 0xFFFFFFF0
    // gives 4, which looks like a position inside the image, so a bounds check has to compare
    // against the bytes left instead of adding.
    const struct {
        const char* what;
        std::vector<uint8_t> image;
        bool accepted;
    } cases[] = {
        {"whole wav", wav, true},
        {"data longer than the image", patched(40, {0xFF, 0xFF, 0xFF, 0x7F}), false},
        {"format chunk of 8 bytes", patched(16, {8, 0, 0, 0}), false},
        {"format chunk past the end", patched(16, {0xF0, 0xFF, 0xFF, 0xFF}), false},
        {"no data chunk", std::vector<uint8_t>(wav.begin(), wav.begin() + 36), false},
        {"data before the format", patched(12, {'d', 'a', 't', 'a'}), false},
        {"only the riff header", std::vector<uint8_t>(wav.begin(), wav.begin() + 12), false},
        {"whole au", au, true},
        {"au data past the end", [&] { auto a = au; a[11] = 9; return a; }(), false},
        {"au offset past the end", [&] { auto a = au; a[7] = 33; return a; }(), false},
        {"au header cut", std::vector<uint8_t>(au.begin(), au.begin() + 20), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t sample = 0;
        EXPECT_EQ(m_device->CreateSample(sample, c.image.data(), static_cast<uint32_t>(c.image.size()), false, 0, 0),
                  c.accepted);
        // Runs for refused images too, so FreeSample has to accept the handle that a failed
        // CreateSample leaves.
        m_device->FreeSample(sample);
    }
}

// No device is started here: the wording must not depend on one. Codes of ALUT's become sentences,
// AL's own codes their constant's name, and an unknown code is printed as a plain decimal number.
TEST_F(SNDDriverOpenALTest, ErrorCodesAreReportedInTheDriversWords) {
    const struct {
        int32_t code;
        const char* text;
    } cases[] = {
        {512, "SND Driver Error : ALUT ran out of memory."},
        {529, "SND Driver Error : The sound data was corrupt or truncated."},
        {0xA004, "SND Driver Error : AL_INVALID_OPERATION"},
        {12345, "SND Driver Error : 12345"},
    };
    for (const auto& c : cases) {
        OpenAL_ReportError(c.code);
        EXPECT_TRUE(Logged('E', 1, c.text)) << c.text;
    }
}

TEST_F(SNDDriverOpenALTest, SoundsTakeSources8To31AndLoopingOnesKeepThem) {
    ASSERT_TRUE(InitDevice());
    const std::vector<int16_t> tone = Tone(200.0, 0.05, 22050, 100);
    SNDSound* sound = LoadSound("quiet", WavImage(tone, 1, 22050));
    ASSERT_NE(sound, nullptr);
    std::vector<int32_t> channels;
    // One sound more than there are sources: the first 24 take 8 to 31, and the 25th gets -1. They
    // loop because the tone lasts only 0.05 s and a source that ran out could be given away again.
    for (int i = 0; i < 25; ++i) channels.push_back(m_device->PlaySound(sound, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f));
    for (int i = 0; i < 24; ++i) EXPECT_EQ(channels[i], 8 + i);
    EXPECT_EQ(channels[24], -1);
    // Stopping one frees exactly that source for the next sound.
    m_device->StopChannel(17);
    EXPECT_FALSE(m_device->IsChannelPlaying(17));
    EXPECT_EQ(m_device->PlaySound(sound, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), 17);
    // The sound just started on 17 holds its source although it does not loop, so all 24 are busy
    // again.
    EXPECT_EQ(m_device->PlaySound(sound, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), -1);

    // Channel settings.
    m_device->SetChannelPitch(9, 0.01f);
    EXPECT_FLOAT_EQ(SourceFloat(9, AL_PITCH), 0.03125f);
    m_device->SetChannelPitch(9, 1.5f);
    EXPECT_FLOAT_EQ(SourceFloat(9, AL_PITCH), 1.5f);
    m_device->PauseChannel(10, true);
    EXPECT_TRUE(m_device->IsChannelPaused(10));
    m_device->PauseChannel(10, false);
    EXPECT_FALSE(m_device->IsChannelPaused(10));
    m_device->SetChannelLooping(11, false);
    EXPECT_EQ(SourceInt(11, AL_LOOPING), AL_FALSE);

    m_device->StopAllChannels();
    // Covers channels 0 to 7 as well, which no sound may take.
    for (int32_t channel = 0; channel < 32; ++channel) EXPECT_FALSE(m_device->IsChannelPlaying(channel)) << channel;
    sound->Release();
}

TEST_F(SNDDriverOpenALTest, SpatialSoundsArePlacedAndAttenuated) {
    ASSERT_TRUE(InitDevice());
    SNDSound* sound = LoadSound("beep", WavImage(Tone(500.0, 0.3, 22050), 1, 22050));
    ASSERT_NE(sound, nullptr);
    const Vector3 right(10.0f, 0.0f, 0.0f);
    // Passing a position places the source in the world, where the nullptr of the other tests
    // keeps it relative to the listener.
    const int32_t channel = m_device->PlaySound(sound, 1.0f, false, 0.5f, &right, 1.0f, 1.0f, 0.0f);
    ASSERT_EQ(channel, 8);
    EXPECT_EQ(SourceInt(channel, AL_SOURCE_RELATIVE), AL_FALSE);
    EXPECT_FLOAT_EQ(SourceFloat(channel, AL_ROLLOFF_FACTOR), 1.0f);
    const Vector3 moved(-3.0f, 0.0f, 0.0f);
    m_device->SetChannelPosition(channel, &moved);
    ALfloat at[3] = {};
    alGetSourcefv(OpenAL_GetSourceName(channel), AL_POSITION, at);
    EXPECT_EQ(Vector3(at[0], at[1], at[2]), moved);
    // Put back before the frames run, because the peaks below are measured for a source on the
    // right. Left at -3, the left side would be the louder one.
    m_device->SetChannelPosition(channel, &right);
    EXPECT_TRUE(FramesWhile([&] { return m_device->IsChannelPlaying(channel); }));
    sound->Release();
    const Capture capture = FinishCapture();
    // At 10 units to the right of a listener facing -Z: the right side is louder and the whole is attenuated.
    EXPECT_GT(capture.Peak(1), capture.Peak(0));
    EXPECT_LT(capture.Peak(1), 12000 / 3);
}

TEST_F(SNDDriverOpenALTest, PlaybackProgressFollowsTheSample) {
    ASSERT_TRUE(InitDevice());
    SNDSound* sound = LoadSound("long", WavImage(Tone(250.0, 1.0, 8000, 50), 1, 8000));
    ASSERT_NE(sound, nullptr);
    const int32_t channel = m_device->PlaySound(sound, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    // Paused so that the position cannot move between setting and reading it. Progress is a
    // fraction of the sample: 0.5 of 8000 samples is sample 4000, and the tolerance of 0.01 allows
    // 80 samples either way.
    m_device->PauseChannel(channel, true);
    m_device->SetChannelPlaybackProgress(channel, 0.5f);
    EXPECT_NEAR(m_device->GetChannelPlaybackProgress(channel), 0.5f, 0.01f);
    m_device->SetChannelPlaybackProgress(channel, 7.0f);  // clamped to the sample's size
    EXPECT_GE(m_device->GetChannelPlaybackProgress(channel), 0.0f);
    EXPECT_LE(m_device->GetChannelPlaybackProgress(channel), 1.0f);
    m_device->StopChannel(channel);
    EXPECT_EQ(m_device->GetChannelPlaybackProgress(channel), 0.0f);
    // Freeing a sample detaches it from the sources that hold it.
    m_device->PlaySound(sound, 1.0f, true, 0.5f, nullptr, 0.0f, 1.0f, 0.0f);
    // The release comes while the looping sound still holds the buffer. AL refuses to delete a
    // buffer that is attached to a source, so the driver has to detach it first.
    sound->Release();
    EXPECT_EQ(SourceInt(channel, AL_BUFFER), 0);
}

TEST_F(SNDDriverOpenALTest, MusicStreamsLoopAndStoppingRewindsThem) {
    ASSERT_TRUE(InitDevice());
    // 0.2 s of music played for far longer than that: the stream loops.
    const std::vector<uint8_t> ogg = OggVorbis(Tone(880.0, 0.2, 22050), 1, 22050);
    ASSERT_FALSE(ogg.empty());
    SNDMusic* music = LoadMusic("theme", ogg);
    ASSERT_NE(music, nullptr);
    // Stream handles count from 1 while channels count from 0, so this first stream plays on
    // channel 0.
    EXPECT_EQ(music->GetStream(), 1u);
    EXPECT_NEAR(music->GetLength(), 0.2f, 0.01f);
    // The encoded bytes count towards the music's memory, hence at least the size of the Ogg data.
    EXPECT_GE(music->GetSystemMemorySize(), ogg.size());
    const int32_t channel = m_device->PlayMusic(music, 1.0f);
    EXPECT_EQ(channel, 0);
    EXPECT_TRUE(m_device->IsChannelPlaying(channel));
    int frames = 0;
    // The predicate only counts, so this runs a fixed number of frames whatever the channel does.
    FramesWhile([&] { return ++frames < 150; });
    EXPECT_TRUE(m_device->IsChannelPlaying(channel));
    m_device->StopChannel(channel);
    EXPECT_FALSE(m_device->IsChannelPlaying(channel));
    // Stopping also rewinds the stream, so that playing the music again would begin at its start.
    EXPECT_EQ(music->GetPlaybackCursor(), 0.0f);
    music->Release();
    const Capture capture = FinishCapture();
    // One pass lasts 0.2 s, so more than 0.5 s of sound needs a third pass to have begun.
    EXPECT_GT(capture.AudibleSeconds(0, 1000), 0.5);
    // The music's pitch dominates (a refill that came late on a busy machine leaves a gap, not a new pitch).
    const double musicPower = capture.Power(0, 880.0);
    // The other pitches lie 100 and 220 Hz to either side of 880, and each must have less than a
    // fifth of its power.
    for (double other : {660.0, 780.0, 980.0, 1100.0}) EXPECT_GT(musicPower, 5.0 * capture.Power(0, other)) << other;
}

TEST_F(SNDDriverOpenALTest, AMusicOfExactlyOneRefillStillLoops) {
    ASSERT_TRUE(InitDevice());
    // 8192 mono samples: 0x4000 bytes of PCM, 0.19 s at 44100 Hz.
    std::vector<int16_t> pcm = Tone(689.0625, 8192.0 / 44100.0, 44100);
    pcm.resize(8192);
    const std::vector<uint8_t> ogg = OggVorbis(pcm, 1, 44100);
    SNDDevice::OggInfo info;
    ASSERT_TRUE(SNDDevice::GetOggInfo(ogg.data(), static_cast<uint32_t>(ogg.size()), info));
    // Makes sure that encoding kept the exact length, 8192 * 2 = 0x4000 bytes. With any other size
    // the end of the music would not fall on the end of a refill, and the case would go untested.
    ASSERT_EQ(info.pcmSize, 0x4000u);
    SNDMusic* music = LoadMusic("exact", ogg);
    ASSERT_NE(music, nullptr);
    const int32_t channel = m_device->PlayMusic(music, 1.0f);
    int frames = 0;
    FramesWhile([&] { return ++frames < 100; });
    EXPECT_TRUE(m_device->IsChannelPlaying(channel));
    m_device->StopChannel(channel);
    music->Release();
    const Capture capture = FinishCapture();
    // Two passes give about 0.37 s, so 0.4 s is reached only if the music has looped twice.
    EXPECT_GT(capture.AudibleSeconds(0, 1000), 0.4);
}

TEST_F(SNDDriverOpenALTest, ANinthStreamCannotOpen) {
    ASSERT_TRUE(InitDevice());
    const std::vector<uint8_t> ogg = OggVorbis(Tone(440.0, 0.1, 11025), 1, 11025);
    ASSERT_FALSE(ogg.empty());
    uint32_t handles[9] = {};
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(m_device->OpenStream(handles[i], ogg.data(), static_cast<uint32_t>(ogg.size())));
        EXPECT_EQ(handles[i], static_cast<uint32_t>(i + 1));
    }
    EXPECT_FALSE(m_device->OpenStream(handles[8], ogg.data(), static_cast<uint32_t>(ogg.size())));
    SNDAudioBuffer record;
    // Buffer streams draw on the same eight slots as Ogg streams, so with all of them open this is
    // refused too.
    EXPECT_FALSE(m_device->AddBufferStream(&record));
    // A closed slot is taken again; data that is not Ogg Vorbis opens nothing.
    m_device->CloseStream(handles[3]);
    EXPECT_EQ(m_device->GetStreamLength(handles[3]), 0.0f);
    // Neither call may use up the slot just freed: the first data has no Ogg tag, the second has
    // the tag and nothing after it. That AddBufferStream succeeds next shows that the slot is
    // still free.
    EXPECT_FALSE(m_device->OpenStream(handles[8], "RIFF1234", 8));
    EXPECT_FALSE(m_device->OpenStream(handles[8], "OggS", 4));
    EXPECT_TRUE(m_device->AddBufferStream(&record));
    m_device->RemoveBufferStream(&record);
    // This list includes handles[3], closed before, and handles[8], whose openings all failed, so
    // CloseStream has to tolerate both.
    for (uint32_t handle : handles) m_device->CloseStream(handle);
}

TEST_F(SNDDriverOpenALTest, ABufferStreamPlaysWhatItsRecordHolds) {
    ASSERT_TRUE(InitDevice());
    SNDAudioBuffer record;
    record.SetRate(22050);
    record.SetChannels(1);
    const std::vector<int16_t> tone = Tone(660.0, 0.3, 22050);
    record.Lock();
    // The size is in bytes: 0.3 s at 22050 Hz is 6615 samples, so 13230 bytes.
    record.GetData().AddData(static_cast<uint32_t>(tone.size() * 2), tone.data());
    record.Unlock();
    ASSERT_TRUE(m_device->AddBufferStream(&record));
    // The stream is silent until its first buffer is queued by a frame.
    EXPECT_FALSE(m_device->IsChannelPlaying(0));
    Frame();
    // A single frame takes everything the record holds and leaves it empty.
    EXPECT_TRUE(record.GetData().IsEmpty());
    // Watches AL's own state, which leaves AL_PLAYING once the queued buffers have run out.
    EXPECT_TRUE(FramesWhile([&] { return SourceInt(0, AL_SOURCE_STATE) == AL_PLAYING; }));
    // The driver was given the address of a local, so the record must be taken out before it goes
    // out of scope.
    m_device->RemoveBufferStream(&record);
    const Capture capture = FinishCapture();
    EXPECT_NEAR(capture.Frequency(0), 660.0, 8.0);
    EXPECT_NEAR(capture.AudibleSeconds(0, 1000), 0.3, 0.02);
}

TEST_F(SNDDriverOpenALTest, APausedMusicStaysPausedAcrossFrames) {
    ASSERT_TRUE(InitDevice());
    const std::vector<uint8_t> ogg = OggVorbis(Tone(440.0, 0.5, 11025), 1, 11025);
    SNDMusic* music = LoadMusic("paused", ogg);
    ASSERT_NE(music, nullptr);
    const int32_t channel = m_device->PlayMusic(music, 1.0f);
    m_device->PauseChannel(channel, true);
    // Frames keep serving the stream during the pause, and that work must not set the source
    // playing again.
    for (int i = 0; i < 5; ++i) Frame();
    EXPECT_TRUE(m_device->IsChannelPaused(channel));
    m_device->PauseChannel(channel, false);
    Frame();
    EXPECT_EQ(SourceInt(channel, AL_SOURCE_STATE), AL_PLAYING);
    // Released while its channel is still playing, without a StopChannel before it.
    music->Release();
}

// A sound server that answers the opening's connection and then stays silent (the output is OpenAL Soft's
// null output, ALSOFT_DRIVERS=null,pulse, the server the microphone's): the default devices' names that the
// device's start logs, asked right after the opening, wait for a connection of their own that is never
// answered. The start gives up on them after their bound, says so once and runs silent; a later start (the
// next pack) tries nothing. The output it had opened is the waiting helper's: once the server goes, its
// connections closed, the names come, and the helper closes that output and ends, touching nothing of the
// device's (the sanitizers watch).
class SNDSoundServerThatStallsTest : public SNDDriverOpenALTest {
protected:
    // The server must be listening and the variables set before the base SetUp, since OpenAL Soft
    // reads its drivers once in a process. The 1 is the number of connections the server answers.
    // Pointing the home and configuration folders at the test's own keeps the user's sound
    // settings from changing the outcome.
    void SetUp() override {
        ASSERT_FALSE(PeersFolder().empty());
        m_server = std::make_unique<TestSupport::StallingSoundServer>(PeersFolder() + "/pulse", 1);
        ASSERT_TRUE(m_server->Listens());
        SetVariable("ALSOFT_DRIVERS", "null,pulse");
        SetVariable("PULSE_SERVER", "unix:" + PeersFolder() + "/pulse");
        for (const char* folder : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) SetVariable(folder, PeersFolder());
        SNDDriverOpenALTest::SetUp();
    }
    // The base goes first, so that a server still present outlives the device. The test may
    // already have reset the pointer, and a second reset does nothing.
    void TearDown() override {
        SNDDriverOpenALTest::TearDown();
        m_server.reset();
    }

    std::unique_ptr<TestSupport::StallingSoundServer> m_server;
};

TEST_F(SNDSoundServerThatStallsTest, TheDeviceStartGivesUpOnTheListsOfDevicesAndTheirHelperClosesTheOutputLater) {
    // The count belongs to the whole process, so it must be 0 here for the 1 below to mean this
    // start's helper.
    ASSERT_EQ(BoundedCall::GetHelpersLeftBehind(), 0u);
    EXPECT_FALSE(InitDevice());
    EXPECT_EQ(m_server->Connected(), 1) << "the opening's connection";
    // Connections counts attempts and Connected only the answered ones: 2 against 1 means that the
    // second attempt was made and is still waiting.
    EXPECT_GE(m_server->Connections(), 2) << "the lists' connection";
    EXPECT_TRUE(Logged('W', 7, "The lists of sound devices did not come within 5 s: the player runs silent"));
    // Giving up on the names is a warning of its own and must not also be logged as a failed
    // initialisation.
    EXPECT_FALSE(Logged('E', 0, "OpenAL could not be initialized."));
    EXPECT_EQ(BoundedCall::GetHelpersLeftBehind(), 1u);
    // The next pack's start tries no device of OpenAL's again.
    const int connections = m_server->Connections();
    // Emptied so that the check below sees only what the second start logs, which must be nothing.
    Lines().clear();
    EXPECT_FALSE(InitDevice());
    EXPECT_EQ(m_server->Connections(), connections);
    EXPECT_TRUE(Lines().empty());
    // The server goes: the names come, and the helper closes the output it was left.
    m_server.reset();
    // The helper ends on its own thread some time after the server has gone, so its count is
    // polled until it is back at 0.
    EXPECT_TRUE(TestSupport::PumpUntil([] { return BoundedCall::GetHelpersLeftBehind() == 0; }, [] {}));
}

}  // namespace
