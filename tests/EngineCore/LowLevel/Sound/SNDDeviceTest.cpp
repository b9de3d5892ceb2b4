// The facade: driver kinds, the dispatch rule while not initialised, master volumes.

#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include "EngineCore/LowLevel/Sound/SNDAudioBuffer.h"
#include "EngineCore/LowLevel/Sound/SNDDriverOpenAL.h"
#include "support/SoundFixture.h"

#include <AL/al.h>

using namespace EngineCore;
using SoundTesting::SoundFixture;

namespace {

class SNDDeviceTest : public SoundFixture {};

// Every driver operation of a device that does not reach OpenAL answers its neutral value.
void ExpectNeutral(SNDDevice& device) {
    const std::vector<int16_t> pcm(64, 0);
    // Starts away from 0 so that the check below proves a failed CreateSample resets the handle.
    uint32_t handle = 77;
    SNDAudioBuffer record;
    EXPECT_EQ(device.PlaySound(nullptr, 1.0f, false, 0.5f, nullptr, 0.0f, 1.0f, 0.0f), -1);
    EXPECT_EQ(device.PlayMusic(nullptr, 1.0f), -1);
    EXPECT_FALSE(device.CreateSample(handle, pcm.data(), 128, true, 1, 22050));
    EXPECT_EQ(handle, 0u);
    EXPECT_FALSE(device.OpenStream(handle, "OggS....", 8));
    EXPECT_FALSE(device.AddBufferStream(&record));
    // Takes a negative channel, the first one, one in the middle and the last of the 32. The
    // pause, stop and pitch calls return nothing to check; they only have to be harmless on each
    // of these.
    for (int32_t channel : {-1, 0, 8, 31}) {
        EXPECT_FALSE(device.IsChannelPlaying(channel));
        EXPECT_FALSE(device.IsChannelPaused(channel));
        EXPECT_EQ(device.GetChannelPlaybackProgress(channel), 0.0f);
        device.PauseChannel(channel, true);
        device.StopChannel(channel);
        device.SetChannelPitch(channel, 2.0f);
    }
    EXPECT_EQ(device.GetSampleLength(1), 0.0f);
    EXPECT_EQ(device.GetStreamLength(1), 0.0f);
    EXPECT_EQ(device.GetStreamCursor(1), 0.0f);
    device.StopAllChannels();
    device.Update(Vector3(), Vector3(0, 0, -1), Vector3(0, 1, 0));
}

// The volume setters are dropped as well, not stored for later: after asking for 0.3 both getters
// still answer 1.0. Shutdown answers true even though Init never ran.
TEST_F(SNDDeviceTest, BeforeInitEveryRequestIsIgnoredAndVolumesStay) {
    ASSERT_FALSE(m_device->IsInitialized());
    EXPECT_EQ(m_device->GetDriverKind(), SNDDevice::kDriverOpenAL);
    m_device->SetMusicVolume(0.3f);
    m_device->SetSoundVolume(0.3f);
    EXPECT_EQ(m_device->GetMusicVolume(), 1.0f);
    EXPECT_EQ(m_device->GetSoundVolume(), 1.0f);
    ExpectNeutral(*m_device);
    EXPECT_TRUE(m_device->Shutdown());
}

TEST_F(SNDDeviceTest, StandInKindsAnswerTheirTable) {
    // Kind 2 initialises and is silent; kinds 3 and 4 never initialise; an unknown kind neither.
    const struct {
        int32_t kind;
        bool initialises;
    } cases[] = {{2, true}, {3, false}, {4, false}, {9, false}};
    // The same device goes through every kind, so each round has to shut down before the next kind
    // is chosen. Kind 2 reports itself initialised and must still pass ExpectNeutral. The trace
    // names the kind in failures raised inside that helper, which does not know it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        m_device->SetDriverKind(c.kind);
        EXPECT_EQ(m_device->Init(), c.initialises);
        EXPECT_EQ(m_device->IsInitialized(), c.initialises);
        ExpectNeutral(*m_device);
        EXPECT_TRUE(m_device->Shutdown());
        EXPECT_FALSE(m_device->IsInitialized());
    }
}

TEST_F(SNDDeviceTest, MasterVolumesAreClampedAndScaleTheGains) {
    ASSERT_TRUE(InitDevice());
    // The order matters: the last row leaves both master volumes at 0.25, and the sound gain
    // checked below, 0.25 x 0.8 = 0.2, depends on it.
    const struct {
        float asked, stored;
    } cases[] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.25f, 0.25f}};
    for (const auto& c : cases) {
        m_device->SetMusicVolume(c.asked);
        m_device->SetSoundVolume(c.asked);
        EXPECT_EQ(m_device->GetMusicVolume(), c.stored);
        EXPECT_EQ(m_device->GetSoundVolume(), c.stored);
    }
    // Sound volume 0.25: a channel set to 0.8 gets gain 0.2; music volume 0.5: 0.8 gives 0.4.
    m_device->SetMusicVolume(0.5f);
    m_device->SetSoundChannelVolume(8, 0.8f);
    ALfloat gain = 0.0f;
    // Reading the gain from the OpenAL source itself shows that the master volume reached the
    // driver and was not merely stored by the device.
    alGetSourcef(OpenAL_GetSourceName(8), AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.2f);
    m_device->SetMusicChannelVolume(0, 0.8f);
    alGetSourcef(OpenAL_GetSourceName(0), AL_GAIN, &gain);
    EXPECT_FLOAT_EQ(gain, 0.4f);
}

TEST_F(SNDDeviceTest, InitLogsTheDriverBannerAndMakes32Sources) {
    ASSERT_TRUE(InitDevice());
    EXPECT_TRUE(m_device->IsCaptureSupported());
    EXPECT_EQ(OpenAL_GetSourceCount(), 32u);
    EXPECT_TRUE(Logged('M', 0, "--------------------------------------------"));
    // These are the vendor and renderer names OpenAL Soft reports, so the test passes only with
    // that implementation.
    EXPECT_TRUE(Logged('M', 0, "SND Driver Vendor : OpenAL Community"));
    EXPECT_TRUE(Logged('M', 0, "SND Driver : OpenAL Soft"));
    // A second Init keeps the device as it is.
    EXPECT_TRUE(m_device->Init());
    EXPECT_EQ(OpenAL_GetSourceCount(), 32u);
    // Init works again after a shutdown.
    EXPECT_TRUE(m_device->Shutdown());
    EXPECT_FALSE(m_device->IsInitialized());
    EXPECT_TRUE(InitDevice());
    EXPECT_EQ(OpenAL_GetSourceCount(), 32u);
}

TEST_F(SNDDeviceTest, UpdateRemembersTheListenerEvenWhenSilent) {
    // Runs before InitDevice on purpose: the position and the update count are kept by the device
    // itself, with no OpenAL behind it.
    m_device->Update(Vector3(1, 2, 3), Vector3(0, 0, -1), Vector3(0, 1, 0));
    EXPECT_EQ(m_device->GetListenerPosition(), Vector3(1, 2, 3));
    EXPECT_EQ(m_device->GetUpdateCount(), 1u);
    ASSERT_TRUE(InitDevice());
    m_device->Update(Vector3(4, 5, 6), Vector3(1, 0, 0), Vector3(0, 0, 1));
    ALfloat position[3] = {}, orientation[6] = {};
    alGetListenerfv(AL_POSITION, position);
    alGetListenerfv(AL_ORIENTATION, orientation);
    EXPECT_EQ(Vector3(position[0], position[1], position[2]), Vector3(4, 5, 6));
    // OpenAL returns the forward vector in elements 0 to 2 and the up vector in 3 to 5. Forward
    // (1, 0, 0) puts 1 in element 0 and up (0, 0, 1) puts 1 in element 5, so swapped vectors would
    // fail.
    EXPECT_EQ(orientation[0], 1.0f);
    EXPECT_EQ(orientation[5], 1.0f);
}

}  // namespace
