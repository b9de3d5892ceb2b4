// The music package over a scene loaded from a file that lists two real musics (Ogg Vorbis tones made by
// oggenc), heard through OpenAL Soft's wave output: play with -1 plays the first music, stop fades it
// out, playAdditional takes any music resource, and the functions that have no effect keep their answers.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "support/LittleEndianBytes.h"
#include "support/LogCapture.h"
#include "support/ScriptPackageFixture.h"
#include "support/SoundTesting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

using namespace EngineCore;
using TestSupport::Bytes;

namespace {

class MusicPackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        SoundTesting::UseWaveOutput();
        TestSupport::ScriptPackageFixture::SetUp();
        base = ::testing::TempDir() + "music_package_" + std::to_string(getpid()) + "/";
        const auto low = SoundTesting::OggVorbis(SoundTesting::Tone(330.0, 3.0, 22050, 12000), 1, 22050);
        const auto high = SoundTesting::OggVorbis(SoundTesting::Tone(1320.0, 3.0, 22050, 12000), 1, 22050);
        ASSERT_FALSE(low.empty());
        Write("Resources/Musics/low.mus", low);
        Write("Resources/Musics/high.mus", high);
        // A scene whose music chunk names both, with an empty name between them.
        Bytes file;
        file.str("RbX").u8(28).chunk(Bytes().u32(0));
        for (int i = 0; i < 10; ++i) file.chunk(Bytes());
        file.u32(0).u32(0xFFFFFFFFu).chunk(Bytes().u32(0)).chunk(Bytes());
        file.chunk(Bytes().u8(1).u32(3).str("low").str("").str("high"));
        for (int i = 0; i < 4; ++i) file.chunk(Bytes());
        Write("Scenes/Tunes.scn", std::vector<uint8_t>(file.s.begin(), file.s.end()));
        Kernel* kernel = Kernel::GetInstance();
        kernel->SetBasePath(String(base.c_str()));
        ASSERT_TRUE(kernel->GetSoundDevice()->Init());
        scene = kernel->GetSceneFactory()->GetScene(ConstString("Tunes"));
        ASSERT_TRUE(scene->Load());
        SetHandle("s", Handle::kScene, scene);
    }
    void TearDown() override {
        if (scene) scene->Release();
        TestSupport::ScriptPackageFixture::TearDown();
        std::filesystem::remove_all(base);
    }
    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(std::filesystem::path(base + relative).parent_path());
        std::ofstream(base + relative, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    /// Scene and sound device frames of 1/100 s, each followed by a short real pause.
    void Frames(int count) {
        SNDDevice* device = Kernel::GetInstance()->GetSoundDevice();
        for (int i = 0; i < count; ++i) {
            scene->Update(0.01f);
            device->Update(Vector3(0, 0, 0), Vector3(0, 0, -1), Vector3(0, 1, 0));
            usleep(5000);
        }
    }

    std::string base;
    Scene* scene = nullptr;
};

TEST_F(MusicPackage, PlayWithMinusOnePlaysTheFirstMusicAndItIsHeard) {
    SceneMusicManager* musics = scene->GetMusicManager();
    ASSERT_EQ(musics->GetMusicCount(), 2u);
    EXPECT_EQ(std::string(musics->GetMusicAt(0)->GetName().GetBuffer()), "low");
    EXPECT_EQ(std::string(musics->GetMusicAt(1)->GetName().GetBuffer()), "high");
    EXPECT_EQ(Number("music.getPlaybackProgress(s)"), 0);

    ASSERT_TRUE(Run("music.play(s, -1, 0)"));
    EXPECT_EQ(musics->GetNextMusic(), musics->GetMusicAt(0));
    Frames(100);
    EXPECT_EQ(musics->GetCurrentMusic(), musics->GetMusicAt(0));
    const double progress = Number("music.getPlaybackProgress(s)");
    EXPECT_GT(progress, 0.0);
    EXPECT_LT(progress, 1.0);

    SoundTesting::Capture capture;
    ASSERT_TRUE(Kernel::GetInstance()->GetSoundDevice()->Shutdown());
    ASSERT_TRUE(SoundTesting::ReadCapture(SoundTesting::CapturePath(), capture));
    EXPECT_GT(capture.Peak(0), 2000);
    EXPECT_GT(capture.Power(0, 330.0), 10.0 * capture.Power(0, 1320.0));
}

TEST_F(MusicPackage, StopFadesOutAndPlayAdditionalTakesAnyMusic) {
    SceneMusicManager* musics = scene->GetMusicManager();
    ASSERT_TRUE(Run("music.play(s, 1, 0)"));
    Frames(3);
    ASSERT_EQ(musics->GetCurrentMusic(), musics->GetMusicAt(1));
    ASSERT_TRUE(Run("music.stop(s, 0.05)"));
    Frames(10);
    EXPECT_EQ(musics->GetCurrentMusic(), nullptr);
    EXPECT_EQ(Number("music.getPlaybackProgress(s)"), 0);

    // A music the scene does not list; a name that loads nothing; "" is silence.
    EXPECT_EQ(Value("music.playAdditional(s, 'low', 0)").Describe(), "true");
    EXPECT_EQ(std::string(musics->GetNextMusic()->GetName().GetBuffer()), "low");
    Frames(3);
    EXPECT_EQ(Value("music.playAdditional(s, 'missing', 0)").Describe(), "false");
    EXPECT_EQ(Value("music.playAdditional(s, '', 0)").Describe(), "true");
    Frames(3);
    EXPECT_EQ(musics->GetCurrentMusic(), nullptr);

    ASSERT_TRUE(Run("music.setVolume(s, 0.5, 0)"));
    Frames(1);
    EXPECT_EQ(musics->GetVolume(), 0.5f);
}

// Waits about the given real seconds while the scene and the device run their frames: OpenAL Soft's wave
// output mixes in real time.
void RunFor(const std::function<void()>& frame, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) frame();
}

TEST_F(MusicPackage, AskingForThePlayingMusicAgainStartsItFromItsBeginning) {
    // 10 s of 44100 Hz stereo: a 330 Hz second, then 1320 Hz. The first play queues about 5.9 s of it.
    std::vector<int16_t> mono = SoundTesting::Tone(330.0, 1.0, 44100, 12000);
    const std::vector<int16_t> rest = SoundTesting::Tone(1320.0, 9.0, 44100, 12000);
    mono.insert(mono.end(), rest.begin(), rest.end());
    const auto marked = SoundTesting::OggVorbis(SoundTesting::Interleave(mono, mono), 2, 44100);
    ASSERT_FALSE(marked.empty());
    Write("Resources/Musics/marked.mus", marked);
    SceneMusicManager* musics = scene->GetMusicManager();
    ASSERT_TRUE(Run("music.setVolume(s, 1, 0)"));
    EXPECT_EQ(Value("music.playAdditional(s, 'marked', 0)").Describe(), "true");
    Frames(2);
    ASSERT_NE(musics->GetCurrentMusic(), nullptr);
    // Well into the 1320 Hz part, then the same music again.
    RunFor([this] { Frames(1); }, 1.6);
    EXPECT_EQ(Value("music.playAdditional(s, 'marked', 0)").Describe(), "true");
    EXPECT_EQ(musics->GetCurrentMusic(), musics->GetNextMusic());
    RunFor([this] { Frames(1); }, 0.6);

    SoundTesting::Capture capture;
    ASSERT_TRUE(Kernel::GetInstance()->GetSoundDevice()->Shutdown());
    ASSERT_TRUE(SoundTesting::ReadCapture(SoundTesting::CapturePath(), capture));
    ASSERT_GT(capture.Peak(0), 2000);
    // The tone of each 50 ms window, as runs: 330 Hz (a), then 1320 Hz (b), then 330 Hz again.
    std::string runs;
    const size_t window = capture.rate / 20;
    for (size_t first = 0; (first + window) * capture.channels <= capture.samples.size(); first += window) {
        const double low = capture.PowerIn(0, 330.0, first, first + window - 1);
        const double high = capture.PowerIn(0, 1320.0, first, first + window - 1);
        const char tone = low > 1e5 && low > 20.0 * high ? 'a' : high > 1e5 && high > 20.0 * low ? 'b' : 0;
        if (tone && (runs.empty() || runs.back() != tone)) runs += tone;
    }
    EXPECT_EQ(runs, "aba");
}

TEST_F(MusicPackage, BadHandlesAndTheFunctionsWithoutEffect) {
    TestSupport::LogCapture log;
    ASSERT_TRUE(Run("music.pause(s, 1)"));
    EXPECT_EQ(log.Count('E', "music.pause : not yet implemented"), 1u);
    ASSERT_TRUE(Run("music.pause(nil, 1) music.play(nil, 0, 0) music.stop(7, 0) music.setVolume(nil, 1, 0)"));
    EXPECT_EQ(log.Count('E', "music.pause : not yet implemented"), 1u);
    EXPECT_EQ(scene->GetMusicManager()->GetNextMusic(), nullptr);
    EXPECT_EQ(Value("music.playAdditional(nil, 'low', 0)").Describe(), "false");
    EXPECT_EQ(Number("music.getPlaybackProgress(nil)"), 0);
    ASSERT_TRUE(Run("music.enableSpectrumAnalyzer(s, true)"));
    EXPECT_EQ(Number("music.getSpectrumLevel(s, 440)"), 0);
    EXPECT_EQ(Number("music.getSpectrumLevel(nil, 440)"), 0);
}

}  // namespace
