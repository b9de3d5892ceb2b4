// The sound device against its voice worker: the converter thread opens its mix's buffer stream when it
// starts and closes it (with the slot and its source) when it ends by itself, while the main thread goes on
// using channels and streams. Run under ThreadSanitizer by scripts/test-threads.

#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDDriverOpenAL.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"
#include "support/SoundFixture.h"

#include <AL/al.h>

#include <set>

using namespace EngineCore;
using namespace SoundTesting;

namespace {

constexpr uint32_t kVoiceRate = 22050;
// The music takes slot 0, so the worker's mix takes slot 1 and its source.
constexpr int32_t kMusicChannel = 0;
constexpr int32_t kVoiceChannel = 1;

// What the main thread does while a game runs or stops, on every slot the worker may hold.
enum class MainCall { kStopAll, kStopOne, kPauseAndResume, kPlayMusic, kStreamLength, kStreamCursor };

class SNDDeviceThreadsTest : public SoundFixture, public ::testing::WithParamInterface<MainCall> {
protected:
    SNDMusic* LoadMusic(const std::string& name, const std::vector<uint8_t>& file) {
        WriteData("Resources/Musics/" + name + ".mus", file);
        return static_cast<SNDMusic*>(
            Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kMusic, String(name.c_str())));
    }

    // Starts the converter with one mixing voice stream and plays what its mix holds until the worker's
    // buffer stream is heard on its channel.
    void StartVoice(SNDStream& voice) {
        voice.SetTask(SNDStream::kTaskDecode | SNDStream::kTaskMix);
        voice.SetChannels(1);
        voice.SetRate(kVoiceRate);
        ASSERT_TRUE(m_device->AddStream(&voice));
        SNDAudioBuffer& mix = m_device->GetConverter().GetMixBuffer();
        const std::vector<int16_t> tone = Tone(330.0, 0.5, kVoiceRate);
        const std::vector<int16_t> stereo = Interleave(tone, tone);
        mix.Lock();
        mix.GetData().AddData(static_cast<uint32_t>(stereo.size() * 2), stereo.data());
        mix.Unlock();
        ASSERT_TRUE(FramesWhile([&] { return !m_device->IsChannelPlaying(kVoiceChannel); }));
    }

    void Call(MainCall call, SNDMusic* music) {
        switch (call) {
            case MainCall::kStopAll: m_device->StopAllChannels(); break;
            case MainCall::kStopOne: m_device->StopChannel(kVoiceChannel); break;
            case MainCall::kPauseAndResume: m_device->PauseChannel(kVoiceChannel, m_pause = !m_pause); break;
            case MainCall::kPlayMusic: m_device->PlayMusic(music, 1.0f); break;
            case MainCall::kStreamLength:
                for (uint32_t handle = 1; handle <= kOpenALStreamSlotCount; ++handle) m_device->GetStreamLength(handle);
                break;
            case MainCall::kStreamCursor:
                for (uint32_t handle = 1; handle <= kOpenALStreamSlotCount; ++handle) m_device->GetStreamCursor(handle);
                break;
        }
    }

    // Every source is a live AL source of its own.
    void ExpectEverySourceValid() {
        ASSERT_EQ(OpenAL_GetSourceCount(), kOpenALSourceCount);
        std::set<uint32_t> names;
        for (uint32_t channel = 0; channel < kOpenALSourceCount; ++channel) {
            const uint32_t name = OpenAL_GetSourceName(static_cast<int32_t>(channel));
            EXPECT_TRUE(alIsSource(name)) << "channel " << channel;
            names.insert(name);
        }
        EXPECT_EQ(names.size(), kOpenALSourceCount);
    }

    bool m_pause = false;
};

TEST_P(SNDDeviceThreadsTest, ChannelCallsWhileTheVoiceWorkerEndsByItselfLeaveEverySlotPlayable) {
    ASSERT_TRUE(InitDevice());
    const std::vector<uint8_t> ogg = OggVorbis(Tone(880.0, 0.2, kVoiceRate), 1, kVoiceRate);
    ASSERT_FALSE(ogg.empty());
    SNDMusic* music = LoadMusic("theme", ogg);
    ASSERT_NE(music, nullptr);
    ASSERT_EQ(music->GetStream(), static_cast<uint32_t>(kMusicChannel + 1));

    SNDConverterThread& converter = m_device->GetConverter();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(m_device->PlayMusic(music, 1.0f), kMusicChannel);
        SNDStream voice;
        StartVoice(voice);
        if (HasFatalFailure()) return;
        // The list is empty now: the worker's next pass ends it, and it closes its stream on its way out.
        m_device->RemoveStream(&voice);
        for (int calls = 0; calls < 100000 && converter.IsRunning(); ++calls) Call(GetParam(), music);
        converter.Stop();
        EXPECT_FALSE(converter.IsRunning());
        ExpectEverySourceValid();
    }
    m_device->StopChannel(kMusicChannel);
    music->Release();

    // A stream opened on every slot plays on that slot's source.
    SNDMusic* musics[kOpenALStreamSlotCount] = {};
    for (uint32_t slot = 0; slot < kOpenALStreamSlotCount; ++slot) {
        musics[slot] = LoadMusic("slot" + std::to_string(slot), ogg);
        ASSERT_NE(musics[slot], nullptr) << slot;
        ASSERT_EQ(musics[slot]->GetStream(), slot + 1);
        EXPECT_EQ(m_device->PlayMusic(musics[slot], 1.0f), static_cast<int32_t>(slot));
    }
    bool moved[kOpenALStreamSlotCount] = {};
    auto allMoved = [&] {
        bool all = true;
        for (uint32_t slot = 0; slot < kOpenALStreamSlotCount; ++slot) {
            if (SourceInt(static_cast<int32_t>(slot), AL_SAMPLE_OFFSET) > 0) moved[slot] = true;
            all = all && moved[slot];
        }
        return all;
    };
    EXPECT_TRUE(FramesWhile([&] { return !allMoved(); }));
    for (uint32_t slot = 0; slot < kOpenALStreamSlotCount; ++slot) {
        EXPECT_TRUE(moved[slot]) << slot;
        EXPECT_EQ(SourceInt(static_cast<int32_t>(slot), AL_SOURCE_STATE), AL_PLAYING) << slot;
        musics[slot]->Release();
    }
}

std::string CallName(const ::testing::TestParamInfo<MainCall>& info) {
    static const char* const names[] = {"StopAll", "StopOne", "PauseAndResume", "PlayMusic", "StreamLength",
                                        "StreamCursor"};
    return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(MainCalls, SNDDeviceThreadsTest,
                         ::testing::Values(MainCall::kStopAll, MainCall::kStopOne, MainCall::kPauseAndResume,
                                           MainCall::kPlayMusic, MainCall::kStreamLength, MainCall::kStreamCursor),
                         CallName);

}  // namespace
