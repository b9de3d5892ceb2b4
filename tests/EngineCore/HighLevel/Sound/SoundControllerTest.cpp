// The sound controller of an object: channels per bank index through the real sound device.

#include "EngineCore/HighLevel/Sound/SoundController.h"

#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDriverOpenAL.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/SoundFixture.h"

#include <AL/al.h>

#include <algorithm>
#include <cstdlib>

using namespace EngineCore;
using namespace SoundTesting;

namespace {

// Gives each test a controller with an object and a two-sound bank on an initialised device.
// Expectations are checked on three levels: the controller's channel table, the device's channels
// and the OpenAL source behind a channel.
class SoundControllerTest : public SoundFixture {
protected:
    void SetUp() override {
        SoundFixture::SetUp();
        ASSERT_TRUE(InitDevice());
        // Sound 0 is short, sound 1 long; the bank holds both.
        WriteData("Resources/Sounds/short.snd", WavImage(Tone(300.0, 0.03, 8000, 200), 1, 8000));
        WriteData("Resources/Sounds/long.snd", WavImage(Tone(300.0, 2.0, 8000, 200), 1, 8000));
        // Explicit lengths are needed because the literals contain zero bytes: 8 for the header, 4
        // for the count, then 4 + 4 + 5 and 4 + 4 + 4 for the entries. A hex escape swallows
        // following hex digits, so a name starting with a to f could not directly follow one.
        const std::string bank = std::string("\x03\x00\x00\x00RbX\x02", 8) + std::string("\x02\x00\x00\x00", 4) +
                                 std::string("\x00\x00\x00\x00\x05\x00\x00\x00short", 13) +
                                 std::string("\x01\x00\x00\x00\x04\x00\x00\x00long", 12);
        WriteData("Resources/SoundBanks/bank.snb", std::vector<uint8_t>(bank.begin(), bank.end()));
        m_bank = static_cast<SoundBank*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kSoundBank, "bank"));
        ASSERT_NE(m_bank, nullptr);
        ASSERT_EQ(m_bank->GetSoundCount(), 2u);
        m_controller.SetObject(&m_object);
        m_controller.SetSoundBank(m_bank);
    }
    void TearDown() override {
        // Sounds stop before their bank is taken away, and the base fixture goes last. gtest calls
        // TearDown even after a failed assertion in SetUp, hence the null test on the bank.
        m_controller.StopAllSounds();
        m_controller.SetSoundBank(nullptr);
        if (m_bank) m_bank->Release();
        SoundFixture::TearDown();
    }

    // Declared before the controller, which is given its address, so it is destroyed after it.
    Object m_object;
    SoundController m_controller;
    SoundBank* m_bank = nullptr;
};

TEST_F(SoundControllerTest, IndicesOutsideTheBankDoNothing) {
    // The bank holds indices 0 and 1, so 2 is the first one refused. None of these calls may grow
    // the channel table.
    m_controller.PlaySound(3, 1.0f, false, 1.0f);
    m_controller.PauseSound(2);
    m_controller.StopSound(7);
    EXPECT_EQ(m_controller.GetChannelCount(), 0u);
    EXPECT_FALSE(m_controller.IsPlaying(3));
    EXPECT_EQ(m_controller.GetPlaybackProgress(3), 0.0f);
    // An index rule operation inside the bank grows the channels, with -1 entries.
    m_controller.SetVolume(1, 0.5f);
    EXPECT_EQ(m_controller.GetChannelCount(), 2u);
    EXPECT_EQ(m_controller.GetChannel(0), -1);
    EXPECT_EQ(m_controller.GetChannel(1), -1);
    // Without a bank nothing happens at all.
    SoundController alone;
    alone.PlaySound(0, 1.0f, false, 1.0f);
    EXPECT_EQ(alone.GetChannelCount(), 0u);
}

TEST_F(SoundControllerTest, APlayingSoundStartsOnceAndAgainAfterItEnded) {
    m_controller.PlaySound(0, 1.0f, false, 1.0f);
    const int32_t channel = m_controller.GetChannel(0);
    EXPECT_EQ(channel, 8);
    // A second play of a running sound must not take another channel. The first one was 8, so a
    // duplicate would show up on 9.
    m_controller.PlaySound(0, 1.0f, false, 1.0f);
    EXPECT_EQ(m_controller.GetChannel(0), channel);
    EXPECT_FALSE(m_device->IsChannelPlaying(9));
    // IsPlaying turns false as soon as the sound has ended, while the remembered channel number
    // stays until RefreshChannels resets it to -1.
    EXPECT_TRUE(FramesWhile([&] { return m_controller.IsPlaying(0); }));
    // Still remembered until the object's frame refreshes the channels.
    EXPECT_EQ(m_controller.GetChannel(0), channel);
    m_controller.RefreshChannels();
    EXPECT_EQ(m_controller.GetChannel(0), -1);
    m_controller.PlaySound(0, 1.0f, false, 1.0f);
    EXPECT_NE(m_controller.GetChannel(0), -1);
    EXPECT_TRUE(m_controller.IsPlaying(0));
}

TEST_F(SoundControllerTest, PausedSoundsKeepTheirChannelAndPlayResumesThem) {
    m_controller.PlaySound(1, 1.0f, false, 1.0f);
    const int32_t channel = m_controller.GetChannel(1);
    ASSERT_NE(channel, -1);
    m_controller.PauseSound(1);
    EXPECT_TRUE(m_controller.IsPaused(1));
    // A paused channel is not playing either, so these refreshes check that it is not taken for an
    // ended one and dropped.
    for (int i = 0; i < 3; ++i) {
        Frame();
        m_controller.RefreshChannels();
    }
    EXPECT_EQ(m_controller.GetChannel(1), channel);
    m_controller.ResumeSound(1);
    EXPECT_TRUE(m_controller.IsPlaying(1));
    m_controller.PauseSound(1);
    // Play on a paused index resumes it with the new volume and loop flag.
    m_controller.PlaySound(1, 0.5f, true, 1.0f);
    EXPECT_EQ(m_controller.GetChannel(1), channel);
    EXPECT_FALSE(m_controller.IsPaused(1));
    // Read from the OpenAL source, which shows that the values reached the channel and not just
    // the controller.
    EXPECT_FLOAT_EQ(SourceFloat(channel, AL_GAIN), 0.5f);
    EXPECT_EQ(SourceInt(channel, AL_LOOPING), AL_TRUE);
    m_controller.SetPitch(1, 2.0f);
    EXPECT_FLOAT_EQ(SourceFloat(channel, AL_PITCH), 2.0f);
    m_controller.StopSound(1);
    EXPECT_EQ(m_controller.GetChannel(1), -1);
    // Uses the number saved at the start, since the controller's own entry is -1 by now.
    EXPECT_FALSE(m_device->IsChannelPlaying(channel));
}

TEST_F(SoundControllerTest, SpatialSoundsUseTheDistancesOfTheirStart) {
    m_controller.EnableSpatialization(true);
    // Both values differ from the default of 1, so finding them on the source proves they were
    // passed on.
    m_controller.SetRolloffFactor(2.0f);
    m_controller.SetReferenceDistance(3.0f);
    m_controller.PlaySound(1, 1.0f, false, 1.0f);
    const int32_t spatial = m_controller.GetChannel(1);
    EXPECT_EQ(SourceInt(spatial, AL_SOURCE_RELATIVE), AL_FALSE);
    EXPECT_FLOAT_EQ(SourceFloat(spatial, AL_ROLLOFF_FACTOR), 2.0f);
    EXPECT_FLOAT_EQ(SourceFloat(spatial, AL_REFERENCE_DISTANCE), 3.0f);
    // The new factor is set while the sound plays. Even the update for a moved object leaves the
    // source at 2, the value it started with.
    m_controller.SetRolloffFactor(5.0f);
    m_controller.OnObjectMoved();
    EXPECT_FLOAT_EQ(SourceFloat(spatial, AL_ROLLOFF_FACTOR), 2.0f);
    // Not spatial: listener-relative, not attenuated.
    m_controller.EnableSpatialization(false);
    // Index 0 has not been played yet, so this is a fresh start under the changed setting and not
    // a resume.
    m_controller.PlaySound(0, 1.0f, false, 1.0f);
    const int32_t flat = m_controller.GetChannel(0);
    EXPECT_EQ(SourceInt(flat, AL_SOURCE_RELATIVE), AL_TRUE);
    EXPECT_FLOAT_EQ(SourceFloat(flat, AL_ROLLOFF_FACTOR), 0.0f);
    m_controller.StopAllSounds();
    EXPECT_EQ(m_controller.GetChannel(0), -1);
    EXPECT_EQ(m_controller.GetChannel(1), -1);
}

// Peak magnitude of one channel over frames [from, to).
int PeakBetween(const Capture& capture, uint32_t channel, size_t from, size_t to) {
    int peak = 0;
    for (size_t frame = from; frame < to; ++frame) {
        // Samples are interleaved by frame: in stereo, frame 10 of channel 1 is at 10 * 2 + 1 =
        // 21. The caller keeps the range inside the capture; an empty range gives 0.
        const int v = std::abs(int(capture.samples[frame * capture.channels + channel]));
        if (v > peak) peak = v;
    }
    return peak;
}

TEST_F(SoundControllerTest, ASpatialSoundPlaysAtItsObjectAndFollowsIt) {
    // A listener at the origin facing -Z: +X is on its right. The sound starts at x = +5, then its object
    // moves to x = -5 while it plays.
    WriteData("Resources/Sounds/loud.snd", WavImage(Tone(300.0, 2.0, 8000), 1, 8000));
    const std::string bank = std::string("\x03\x00\x00\x00RbX\x02", 8) + std::string("\x01\x00\x00\x00", 4) +
                             std::string("\x00\x00\x00\x00\x04\x00\x00\x00loud", 12);
    WriteData("Resources/SoundBanks/loud.snb", std::vector<uint8_t>(bank.begin(), bank.end()));
    auto* loud = static_cast<SoundBank*>(Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kSoundBank, "loud"));
    ASSERT_NE(loud, nullptr);
    m_controller.SetSoundBank(loud);
    // The controller keeps its own reference, so the test can give up its own at once. TearDown
    // drops the controller's by setting a null bank.
    loud->Release();
    m_controller.EnableSpatialization(true);
    // Placed before the play call, so that the sound starts on the right.
    m_object.GetTransform().translation = Vector3(5.0f, 0.0f, 0.0f);
    m_controller.PlaySound(0, 1.0f, false, 1.0f);
    ASSERT_NE(m_controller.GetChannel(0), -1);
    for (int i = 0; i < 60; ++i) Frame();
    m_object.GetTransform().translation = Vector3(-5.0f, 0.0f, 0.0f);
    // Writing the transform does not tell the controller; this call passes the new position to the
    // playing channel.
    m_controller.OnObjectMoved();
    for (int i = 0; i < 60; ++i) Frame();
    m_controller.StopAllSounds();
    const Capture capture = FinishCapture();
    ASSERT_EQ(capture.channels, 2u);
    size_t first = 0, last = 0, leftFirst = 0, leftLast = 0;
    capture.Audible(1, 200, first, last);
    capture.Audible(0, 200, leftFirst, leftLast);
    // The audible range is the union of both sides, because the quieter side may cross the
    // threshold later or fall below it earlier.
    first = std::min(first, leftFirst);
    last = std::max(last, leftLast);
    ASSERT_GT(last, first);
    // Comparing only the outer thirds keeps the move in the middle out of both windows. With sound
    // from frame 300 to 900 they are 300 to 500 and 700 to 900.
    const size_t third = (last - first) / 3;
    const int rightAtFirst = PeakBetween(capture, 1, first, first + third);
    const int leftAtFirst = PeakBetween(capture, 0, first, first + third);
    const int rightAtLast = PeakBetween(capture, 1, last - third, last);
    const int leftAtLast = PeakBetween(capture, 0, last - third, last);
    // A factor of two asks for a clear lean to one side, not just a small difference between the
    // channels.
    EXPECT_GT(rightAtFirst, 2 * leftAtFirst);
    EXPECT_GT(leftAtLast, 2 * rightAtLast);
}

TEST_F(SoundControllerTest, TheBlockKeepsTheBankButNotTheSpatialSettings) {
    m_controller.EnableSpatialization(true);
    m_controller.SetRolloffFactor(4.0f);
    const std::string path = m_base + "controller.bin";
    File out;
    ASSERT_TRUE(out.OpenForWrite(path.c_str(), true));
    ASSERT_TRUE(m_controller.Save(out));
    SoundController empty;
    // A second block without a bank follows in the same file, to be read by the second Load below.
    ASSERT_TRUE(empty.Save(out));
    ASSERT_TRUE(out.Close());

    File in;
    ASSERT_TRUE(in.OpenForRead(path.c_str(), true, " ", true));
    // Both blocks together take 20 bytes. The spatial settings are not among them, so the loaded
    // controller shows its defaults: off, 1 and 1.
    EXPECT_EQ(in.GetFileSize(), 4u + 4u + 4u + 4u + 4u);
    SoundController loaded;
    ASSERT_TRUE(loaded.Load(in));
    EXPECT_EQ(loaded.GetSoundBank(), m_bank);
    EXPECT_FALSE(loaded.IsSpatializationEnabled());
    EXPECT_EQ(loaded.GetRolloffFactor(), 1.0f);
    EXPECT_EQ(loaded.GetReferenceDistance(), 1.0f);
    // The same controller reads the next block, so the bank from the first must be replaced by
    // none.
    ASSERT_TRUE(loaded.Load(in));
    EXPECT_EQ(loaded.GetSoundBank(), nullptr);
    // Past the end: no bank.
    loaded.SetSoundBank(m_bank);
    loaded.Load(in);
    EXPECT_EQ(loaded.GetSoundBank(), nullptr);
    in.Close();
}

TEST_F(SoundControllerTest, ReferencesNameTheBankAndItsSounds) {
    Array<ResourceRef, 0> refs;
    EXPECT_TRUE(m_controller.SearchReferencedResources(Resource::kAnyType, refs, false));
    // The bank itself comes first, followed by its two sounds.
    ASSERT_EQ(refs.GetCount(), 3u);
    EXPECT_EQ(refs[0], ResourceRef(Resource::kSoundBank, "bank"));
    Array<ResourceRef, 0> banks;
    EXPECT_TRUE(m_controller.SearchReferencedResources(Resource::kSoundBank, banks, false));
    EXPECT_EQ(banks.GetCount(), 1u);
    Array<ResourceRef, 0> modified;
    // The last argument limits the search to modified resources, and neither the bank nor its
    // sounds were changed after loading.
    EXPECT_FALSE(m_controller.SearchReferencedResources(Resource::kAnyType, modified, true));
    SoundController alone;
    // The result is false although refs still holds three entries from above: only what this call
    // adds counts.
    EXPECT_FALSE(alone.SearchReferencedResources(Resource::kAnyType, refs, false));
}

}  // namespace
