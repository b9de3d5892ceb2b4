// Sound and music resources loaded through the resource factory, the Ogg helpers of the device, and
// hostile files.

#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/SoundFixture.h"

#include <AL/al.h>

#include <cstring>
#include <random>

using namespace EngineCore;
using namespace SoundTesting;

namespace {

class SNDResourceTest : public SoundFixture {
protected:
    // The name is the resource name without folder or extension. The pointer comes with a
    // reference that the tests hand back with Release().
    Resource* Get(Resource::Type type, const std::string& name) {
        return Kernel::GetInstance()->GetResourceFactory()->GetResource(type, String(name.c_str()));
    }
    // The file has to be on disk before the factory is asked, because the load happens inside
    // GetResource(). A failed load comes back as null, and static_cast keeps it null, so callers
    // can compare the result with nullptr.
    SNDSound* Sound(const std::string& name, const std::vector<uint8_t>& file) {
        WriteData("Resources/Sounds/" + name + ".snd", file);
        return static_cast<SNDSound*>(Get(Resource::kSound, name));
    }
    SNDMusic* Music(const std::string& name, const std::vector<uint8_t>& file) {
        WriteData("Resources/Musics/" + name + ".mus", file);
        return static_cast<SNDMusic*>(Get(Resource::kMusic, name));
    }
    // The value starts at 0, so a query that OpenAL rejects yields 0 and fails the comparison
    // instead of reading an indeterminate value.
    static ALint BufferInt(uint32_t buffer, ALenum what) {
        ALint value = 0;
        alGetBufferi(buffer, what, &value);
        return value;
    }
};

TEST_F(SNDResourceTest, OggSoundsBecomeSamplesOfTheirOwnFormat) {
    ASSERT_TRUE(InitDevice());
    const struct {
        const char* name;
        uint32_t channels, rate;
        ALint bits;
    } cases[] = {{"mono", 1, 22050, 16}, {"stereo", 2, 11025, 16}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> pcm = Tone(400.0, 0.3, c.rate);
        // Interleaving a tone with itself doubles the number of samples but not the duration, so
        // both cases expect the same 0.3 seconds.
        if (c.channels == 2) pcm = Interleave(pcm, pcm);
        SNDSound* sound = Sound(c.name, OggVorbis(pcm, c.channels, c.rate));
        ASSERT_NE(sound, nullptr);
        ASSERT_NE(sound->GetSample(), 0u);
        EXPECT_EQ(BufferInt(sound->GetSample(), AL_CHANNELS), static_cast<ALint>(c.channels));
        EXPECT_EQ(BufferInt(sound->GetSample(), AL_FREQUENCY), static_cast<ALint>(c.rate));
        EXPECT_EQ(BufferInt(sound->GetSample(), AL_BITS), c.bits);
        EXPECT_NEAR(sound->GetLength(), 0.3f, 0.01f);
        EXPECT_FALSE(sound->IsModified());
        // The buffer name is copied first because the sound must not be touched after Release().
        // The check after it proves that dropping the test's reference also deletes the OpenAL
        // buffer.
        const uint32_t sample = sound->GetSample();
        sound->Release();
        EXPECT_FALSE(alIsBuffer(sample));
    }
}

TEST_F(SNDResourceTest, WavSoundsLoadThroughALUTAndBigOnesAreOnlyReported) {
    ASSERT_TRUE(InitDevice());
    SNDSound* small = Sound("small", WavImage(Tone(300.0, 0.1, 8000), 1, 8000));
    ASSERT_NE(small, nullptr);
    EXPECT_NEAR(small->GetLength(), 0.1f, 1e-3f);
    // 0.1 s at 8000 Hz is 800 samples, so 1600 bytes plus the 44-byte header give the 1644 in the
    // message. Matching the exact text keeps the negative check tied to this file.
    EXPECT_FALSE(Logged('E', 3, "Loading a big sound file : 'small' (1644 bytes)"));
    small->Release();

    // 102,401 bytes: one byte above the limit.
    std::vector<uint8_t> big = WavImage(std::vector<int16_t>((102401 - 44) / 2, 0), 1, 22050);
    // (102401 - 44) / 2 rounds down to 51178 samples, which makes an image of 102400 bytes. The
    // resize adds the one odd byte that sample pairs cannot supply.
    big.resize(102401, 0);
    SNDSound* sound = Sound("big", big);
    ASSERT_NE(sound, nullptr);
    EXPECT_TRUE(Logged('E', 3, "Loading a big sound file : 'big' (102401 bytes)"));
    // The size message is only a report: the sound still has its buffer.
    EXPECT_NE(sound->GetSample(), 0u);
    sound->Release();
}

TEST_F(SNDResourceTest, WithoutAnInitialisedDeviceNothingLoads) {
    // Both files are well formed and InitDevice() is deliberately not called, so the device is the
    // only reason left for the loads to fail.
    WriteData("Resources/Sounds/s.snd", WavImage(Tone(300.0, 0.1, 8000), 1, 8000));
    WriteData("Resources/Musics/m.mus", OggVorbis(Tone(300.0, 0.1, 8000), 1, 8000));
    EXPECT_EQ(Get(Resource::kSound, "s"), nullptr);
    EXPECT_EQ(Get(Resource::kMusic, "m"), nullptr);
    // A music that failed to load has no cursor.
    SNDMusic* music = static_cast<SNDMusic*>(Kernel::GetInstance()->GetResourceFactory()->CreateTemporaryResource(Resource::kMusic));
    ASSERT_NE(music, nullptr);
    // A temporary resource is handed out without being loaded, which lets the test call Load()
    // itself and keep the object after the failure. Through GetResource() it would only see null.
    EXPECT_FALSE(music->Load());
    EXPECT_EQ(music->GetPlaybackCursor(), 0.0f);
    EXPECT_TRUE(music->Save());
    music->Release();
}

TEST_F(SNDResourceTest, AMusicThatIsNotOggVorbisFails) {
    ASSERT_TRUE(InitDevice());
    // The same kind of WAV loads as a sound through ALUT, but music has no such fallback.
    EXPECT_EQ(Music("wav", WavImage(Tone(300.0, 0.1, 8000), 1, 8000)), nullptr);
    // Ten bytes that carry the Ogg signature and nothing usable after it: the signature alone must
    // not be enough.
    EXPECT_EQ(Music("fake", {'O', 'g', 'g', 'S', 0, 0, 0, 0, 0, 0}), nullptr);
    // The counterpart with real Vorbis data shows that the two failures above come from the file
    // contents and not from the set-up.
    SNDMusic* music = Music("real", OggVorbis(Tone(300.0, 0.1, 8000), 1, 8000));
    ASSERT_NE(music, nullptr);
    EXPECT_NE(music->GetStream(), 0u);
    music->Release();
}

TEST_F(SNDResourceTest, OggSWithoutVorbisIsHandedToALUTWhichRefusesIt) {
    ASSERT_TRUE(InitDevice());
    std::vector<uint8_t> fake = {'O', 'g', 'g', 'S'};
    fake.resize(200, 0x11);
    SNDDevice::OggInfo info;
    // The helper is asked directly first, to establish that the signature passes but the Vorbis
    // parse does not. That is the condition under which the sound loader turns to ALUT, whose
    // refusal is then found in the log.
    EXPECT_FALSE(SNDDevice::GetOggInfo(fake.data(), static_cast<uint32_t>(fake.size()), info));
    EXPECT_EQ(Sound("fake", fake), nullptr);
    EXPECT_TRUE(Logged('E', 1, "SND Driver Error : Unsupported file type."));
}

TEST_F(SNDResourceTest, DecodeOggReportsWhatDoesNotFit) {
    const std::vector<int16_t> tone = Tone(500.0, 0.5, 11025);
    const std::vector<uint8_t> ogg = OggVorbis(tone, 1, 11025);
    SNDDevice::OggInfo info;
    ASSERT_TRUE(SNDDevice::GetOggInfo(ogg.data(), static_cast<uint32_t>(ogg.size()), info));
    EXPECT_EQ(info.channels, 1u);
    EXPECT_EQ(info.rate, 11025u);
    // pcmSize counts bytes of 16-bit samples, hence twice the sample count for mono.
    EXPECT_EQ(info.pcmSize, tone.size() * 2);
    std::vector<uint8_t> block(info.pcmSize);
    uint32_t decoded = 0;
    // Starts as true so that the later check proves the call clears it and does not merely leave
    // it alone.
    bool truncated = true;
    EXPECT_TRUE(SNDDevice::DecodeOgg(ogg.data(), static_cast<uint32_t>(ogg.size()), info.pcmSize, block.data(), decoded,
                                     truncated));
    EXPECT_EQ(decoded, info.pcmSize);
    EXPECT_FALSE(truncated);
    // The limit passed is 100 although the block is larger, so an overrun would not damage memory
    // here and shows up only in the decoded count. Hitting the limit returns false and sets
    // truncated.
    EXPECT_FALSE(SNDDevice::DecodeOgg(ogg.data(), static_cast<uint32_t>(ogg.size()), 100, block.data(), decoded, truncated));
    EXPECT_TRUE(truncated);
    EXPECT_LE(decoded, 100u);
}

TEST_F(SNDResourceTest, HostileSoundAndMusicFilesFailCleanly) {
    ASSERT_TRUE(InitDevice());
    const std::vector<uint8_t> ogg = OggVorbis(Tone(500.0, 0.3, 11025), 1, 11025);
    const std::vector<uint8_t> wav = WavImage(Tone(500.0, 0.1, 11025), 1, 11025);
    // Guarantees that the cuts up to 120 apply to the Ogg file too. Longer cuts are skipped when
    // the file is shorter than they are.
    ASSERT_GT(ogg.size(), 200u);
    // A fixed seed makes each run produce the same damaged files, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> files;
    // For the WAV, 5 and 28 end inside the 44-byte header, while 60 leaves 16 bytes of sample data
    // behind an otherwise complete header.
    for (size_t cut : {5u, 28u, 60u, 120u, 400u, 1000u}) {
        if (cut < ogg.size()) files.emplace_back(ogg.begin(), ogg.begin() + cut);
        if (cut < wav.size()) files.emplace_back(wav.begin(), wav.begin() + cut);
    }
    for (int i = 0; i < 8; ++i) {
        std::vector<uint8_t> bytes = i % 2 ? ogg : wav;
        // The first 8 bytes stay intact so that the signature still matches and the damage reaches
        // the deeper parsing. Even rounds damage the WAV, odd ones the Ogg, four files each.
        for (int k = 0; k < 12; ++k) bytes[8 + random() % (bytes.size() - 8)] = static_cast<uint8_t>(random());
        files.push_back(bytes);
    }
    // A WAV whose data chunk claims far more than the file holds.
    std::vector<uint8_t> lying = wav;
    // Bytes 40 to 43 hold the data chunk's size in little-endian order, so these values claim
    // 0x7FFFFFFF, or 2147483647 bytes.
    lying[40] = lying[41] = lying[42] = 0xFF;
    lying[43] = 0x7F;
    files.push_back(lying);
    int n = 0;
    for (const std::vector<uint8_t>& file : files) {
        // A new name for each file makes the factory load that file instead of meeting a name it
        // has already seen.
        const std::string name = "h" + std::to_string(n++);
        // Either outcome is accepted, null or a loaded resource. The test passes as long as
        // loading, playing and releasing do not crash.
        if (SNDSound* sound = Sound(name, file)) sound->Release();
        if (SNDMusic* music = Music(name, file)) {
            const int32_t channel = m_device->PlayMusic(music, 1.0f);
            // Damage can sit beyond what loading reads, so a few frames are run to make the stream
            // decode. The channel is stopped before the music is released.
            for (int i = 0; i < 3; ++i) Frame();
            m_device->StopChannel(channel);
            music->Release();
        }
    }
}

}  // namespace
