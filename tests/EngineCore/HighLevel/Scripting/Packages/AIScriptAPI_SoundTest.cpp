// The sound package over an object's sound controller, with real sounds played by OpenAL Soft into a
// wave file: the channel rules of play, pause, resume and stop, names from the bank, and objects
// without a controller treated like bad handles.

#include "EngineCore/HighLevel/AI/Handle.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/ScriptPackageFixture.h"
#include "support/SoundTesting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace EngineCore;

namespace {

// The tests run script text against two object handles and check the outcome through the script's
// own answers and, where channels or settings matter, through the SoundController directly. SetUp
// writes two sounds and a bank into a temporary folder, loads the bank through the kernel's
// resource factory and attaches it to the controller of the object known to scripts as o. The
// object known as mute gets no controller. TearDown detaches the bank before releasing it, because
// both objects live until the fixture itself is destroyed.
class SoundPackage : public TestSupport::ScriptPackageFixture {
protected:
    void SetUp() override {
        // Comes first so that the choice of output is in place before the sound device is
        // initialised below.
        SoundTesting::UseWaveOutput();
        TestSupport::ScriptPackageFixture::SetUp();
        // The process id keeps test processes that run at the same time out of each other's
        // folder. The closing slash is needed because Write joins paths by plain appending.
        base = ::testing::TempDir() + "sound_package_" + std::to_string(getpid()) + "/";
        Write("Resources/Sounds/short.snd", SoundTesting::WavImage(SoundTesting::Tone(300.0, 0.03, 8000, 200), 1, 8000));
        Write("Resources/Sounds/long.snd", SoundTesting::WavImage(SoundTesting::Tone(300.0, 2.0, 8000, 200), 1, 8000));
        // The lengths are explicit because the data holds zero bytes: built from the bare literal,
        // the first piece would end after 1 of its 8 bytes. A changed name needs a changed length,
        // as 13 is 8 bytes plus the 5 letters of short. The order of entries gives the indices
        // used by the tests, short at 0 and long at 1.
        const std::string bankBytes = std::string("\x03\x00\x00\x00RbX\x02", 8) + std::string("\x02\x00\x00\x00", 4) +
                                      std::string("\x00\x00\x00\x00\x05\x00\x00\x00short", 13) +
                                      std::string("\x01\x00\x00\x00\x04\x00\x00\x00long", 12);
        Write("Resources/SoundBanks/bank.snb", std::vector<uint8_t>(bankBytes.begin(), bankBytes.end()));
        Kernel* kernel = Kernel::GetInstance();
        // The files must exist and the base path must be set before the bank is requested, since
        // it is asked for by bare name.
        kernel->SetBasePath(String(base.c_str()));
        ASSERT_TRUE(kernel->GetSoundDevice()->Init());
        bank = static_cast<SoundBank*>(kernel->GetResourceFactory()->GetResource(Resource::kSoundBank, "bank"));
        // A failed assertion here skips the test body but not TearDown, which is why TearDown
        // checks both the controller and the bank for null.
        ASSERT_NE(bank, nullptr);
        ASSERT_TRUE(object.CreateSoundController());
        object.GetSoundController()->SetSoundBank(bank);
        SetHandle("o", Handle::kObject, &object);
        SetHandle("mute", Handle::kObject, &silent);
    }
    void TearDown() override {
        if (object.GetSoundController()) {
            object.GetSoundController()->StopAllSounds();
            object.GetSoundController()->SetSoundBank(nullptr);
        }
        if (bank) bank->Release();
        TestSupport::ScriptPackageFixture::TearDown();
        std::filesystem::remove_all(base);
    }

    void Write(const std::string& relative, const std::vector<uint8_t>& bytes) {
        std::filesystem::create_directories(std::filesystem::path(base + relative).parent_path());
        // The temporary stream closes at the end of the statement, so the file is complete on disk
        // when Write returns.
        std::ofstream(base + relative, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    std::string base;
    SoundBank* bank = nullptr;
    Object object;
    Object silent;  // no sound controller
};

TEST_F(SoundPackage, PlayPauseResumeAndStopKeepOneChannelPerIndex) {
    SoundController* sounds = object.GetSoundController();
    ASSERT_TRUE(Run("sound.play(o, 1, 0.5, true, 1)"));
    // The channel is remembered so that later steps can tell a reused channel from a newly taken
    // one.
    const int32_t channel = sounds->GetChannel(1);
    ASSERT_NE(channel, -1);
    EXPECT_EQ(Value("sound.isPlaying(o, 1)").Describe(), "true");
    ASSERT_TRUE(Run("sound.play(o, 1, 1, false, 1)"));
    EXPECT_EQ(sounds->GetChannel(1), channel);
    ASSERT_TRUE(Run("sound.pause(o, 1)"));
    EXPECT_EQ(Value("sound.isPaused(o, 1)").Describe(), "true");
    // Playing a paused index resumes it on the channel it already had.
    ASSERT_TRUE(Run("sound.play(o, 1, 1, false, 1)"));
    EXPECT_EQ(Value("sound.isPaused(o, 1)").Describe(), "false");
    EXPECT_EQ(sounds->GetChannel(1), channel);
    ASSERT_TRUE(Run("sound.stop(o, 1)"));
    EXPECT_EQ(Value("sound.isPlaying(o, 1)").Describe(), "false");
    EXPECT_EQ(sounds->GetChannel(1), -1);
    // playSound is play at full volume, once, priority 1.
    ASSERT_TRUE(Run("sound.playSound(o, 0)"));
    EXPECT_NE(sounds->GetChannel(0), -1);
}

TEST_F(SoundPackage, NamesAndIndicesOutsideTheBank) {
    EXPECT_EQ(Text("sound.getName(o, 0)"), "short");
    EXPECT_EQ(Text("sound.getName(o, 1)"), "long");
    EXPECT_EQ(Text("sound.getName(o, 2)"), "");
    EXPECT_EQ(Text("sound.getName(o, -1)"), "short");  // a negative index reads as 0
    // The bank ends at index 1, so the script line itself succeeds but nothing starts.
    ASSERT_TRUE(Run("sound.play(o, 5, 1, false, 1)"));
    EXPECT_EQ(Value("sound.isPlaying(o, 5)").Describe(), "false");
    EXPECT_EQ(Number("sound.getPlaybackProgress(o, 5)"), 0);
}

// Calls on such an object raise no script error: commands do nothing visible and queries answer
// with an empty text, false or 0.
TEST_F(SoundPackage, AnObjectWithoutAControllerIsABadHandle) {
    ASSERT_TRUE(Run("sound.play(mute, 0, 1, false, 1) sound.enableSpatialization(mute, true)"));
    EXPECT_EQ(Text("sound.getName(mute, 0)"), "");
    EXPECT_EQ(Value("sound.isPlaying(mute, 0)").Describe(), "false");
    EXPECT_EQ(Number("sound.getPlaybackProgress(mute, 0)"), 0);
}

TEST_F(SoundPackage, SpatialisationSettings) {
    SoundController* sounds = object.GetSoundController();
    ASSERT_TRUE(Run("sound.enableSpatialization(o, true) sound.setSpatializationRolloffFactor(o, 2.5)"
                    " sound.setSpatializationReferenceDistance(o, -4)"));
    EXPECT_TRUE(sounds->IsSpatializationEnabled());
    EXPECT_EQ(sounds->GetRolloffFactor(), 2.5f);
    EXPECT_EQ(sounds->GetReferenceDistance(), -4.0f);  // unclamped
}

}  // namespace
