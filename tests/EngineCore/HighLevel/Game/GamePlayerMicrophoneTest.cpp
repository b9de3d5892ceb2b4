// The player's fetch of the microphone's diffusion bytes, from a capture source the test feeds.

#include "EngineCore/HighLevel/Game/GamePlayer.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Sound/SNDCapture.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/SoundFixture.h"

#include <cstring>

using namespace EngineCore;

namespace {

class HandFedSource : public SNDCaptureSource {
public:
    bool Start(uint32_t) override { return true; }
    void Stop() override {}
};

class GamePlayerMicrophoneTest : public SoundTesting::SoundFixture {
protected:
    void SetUp() override {
        SoundFixture::SetUp();
        SNDCapture::SetSource(&m_source);
        m_player = new GamePlayer;
    }
    void TearDown() override {
        m_player->Release();
        m_device->Shutdown();
        SNDCapture::SetSource(nullptr);
        SoundFixture::TearDown();
    }
    HandFedSource m_source;
    GamePlayer* m_player = nullptr;
};

TEST_F(GamePlayerMicrophoneTest, DiffusedVoiceIsFetchedOnceWithItsCodecAndRate) {
    Buffer out;
    uint8_t format = 9;
    uint16_t rate = 9;
    EXPECT_FALSE(m_player->FetchMicrophoneData(out, format, rate));
    ASSERT_TRUE(InitDevice());
    m_device->SetCaptureRate(22050);
    ASSERT_TRUE(m_device->EnableCapture(true));
    ASSERT_TRUE(m_device->StartDiffusion());
    // Nothing encoded yet: false, and the out values stay as they were.
    EXPECT_FALSE(m_player->FetchMicrophoneData(out, format, rate));
    EXPECT_EQ(format, 9);
    EXPECT_EQ(rate, 9);

    const std::vector<int16_t> voice = SoundTesting::Tone(300.0, 0.3, 22050, 6000);
    SNDCapture::Append(voice.data(), static_cast<uint32_t>(voice.size() * 2));
    Frame();
    EXPECT_TRUE(FramesWhile([&] { return !m_player->FetchMicrophoneData(out, format, rate); }));
    EXPECT_EQ(format, 1);
    EXPECT_EQ(rate, 22050);
    ASSERT_GT(out.GetDataSize(), 4u);
    EXPECT_EQ(out.GetData()[0], 0x55);
    // What was fetched is gone from the device. The converter thread may have encoded more of the voice
    // since: whatever the device holds now must not begin with the bytes already fetched.
    m_device->LockDiffusionOutput();
    const Buffer& left = m_device->GetDiffusionOutput();
    EXPECT_FALSE(left.GetDataSize() >= out.GetDataSize() &&
                 std::memcmp(left.GetData(), out.GetData(), out.GetDataSize()) == 0);
    m_device->UnlockDiffusionOutput();
    m_device->StopRecording();
    EXPECT_FALSE(m_player->FetchMicrophoneData(out, format, rate));
}

}  // namespace
