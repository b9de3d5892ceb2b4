// The scene's music manager against a recorder of its sound device calls: the cross-fade and volume-fade
// state machine, requests ignored while a cross-fade is pending, the current music asked for again, the
// pause of the scene, and the reference the manager holds on its musics.

#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "../Object/ObjectTesting.h"

#include <vector>

using namespace EngineCore;
using namespace ObjectTesting;

namespace {

// Every device call, in order: 'P' play (music, volume; answers the next channel), 'S' stop, 'V' volume.
class Recorder : public SceneMusicManager::Output {
public:
    struct Call {
        char kind;
        int32_t channel;
        float volume;
        const SNDMusic* music;
    };
    int32_t PlayMusic(const SNDMusic* music, float volume) override {
        const int32_t channel = next++;
        calls.push_back({'P', channel, volume, music});
        return channel;
    }
    void StopChannel(int32_t channel) override { calls.push_back({'S', channel, 0.0f, nullptr}); }
    void SetChannelVolume(int32_t channel, float volume) override { calls.push_back({'V', channel, volume, nullptr}); }
    /// The calls since the last Take.
    std::vector<Call> Take() {
        std::vector<Call> taken;
        taken.swap(calls);
        return taken;
    }

    std::vector<Call> calls;
    int32_t next = 3;
};

// Frames of 1/8 s: the fades' sums stay exact in floats.
constexpr float kFrame = 0.125f;

class SceneMusicManagerTest : public ObjectTest {
protected:
    void SetUp() override {
        ObjectTest::SetUp();
        ResourceFactory* resources = Kernel::GetInstance()->GetResourceFactory();
        for (SNDMusic*& music : m_music) music = static_cast<SNDMusic*>(resources->CreateTemporaryResource(Resource::kMusic));
        m_manager.SetOutput(&m_device);
        m_manager.AddMusic(m_music[0]);
        m_manager.AddMusic(m_music[1]);
    }
    void TearDown() override {
        m_manager.Clear();
        for (SNDMusic* music : m_music) music->Release();
        ObjectTest::TearDown();
    }
    /// Plays listed music index with a fade of 1/8 s and runs frames until it is current.
    void PlayNow(uint32_t index) {
        m_manager.Play(index, kFrame);
        for (int i = 0; i < 4; ++i) m_manager.Update(kFrame);
        ASSERT_EQ(m_manager.GetCurrentMusic(), m_music[index]);
        m_device.Take();
    }

    Recorder m_device;
    SceneMusicManager m_manager;
    SNDMusic* m_music[2] = {};
};

TEST_F(SceneMusicManagerTest, TheFirstMusicFadesInWhileTheVolumeRisesThenFollowsTheVolume) {
    EXPECT_EQ(m_manager.GetMusicCount(), 2u);
    m_manager.AddMusic(m_music[0]);  // listed already
    m_manager.AddMusic(nullptr);
    EXPECT_EQ(m_manager.GetMusicCount(), 2u);

    m_manager.Play(0, 2.0f);
    auto calls = m_device.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 'P');
    EXPECT_EQ(calls[0].music, m_music[0]);
    EXPECT_EQ(calls[0].volume, 0.0f);  // the new channel starts silent
    const int32_t channel = calls[0].channel;
    EXPECT_EQ(m_manager.GetNextChannel(), channel);

    // 2 s of cross-fade: the channel gets t x volume while the volume rises from 0 to 1 in 0.5 s.
    for (int k = 1; k <= 16; ++k) {
        SCOPED_TRACE(k);
        m_manager.Update(kFrame);
        const float volume = k < 4 ? 0.25f * static_cast<float>(k) : 1.0f;
        EXPECT_EQ(m_manager.GetVolume(), volume);
        calls = m_device.Take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, 'V');
        EXPECT_EQ(calls[0].channel, channel);
        EXPECT_FLOAT_EQ(calls[0].volume, static_cast<float>(k - 1) * kFrame / 2.0f * volume);
    }
    // The frame that ends the cross-fade sets no volume; the music is current from then on.
    m_manager.Update(kFrame);
    EXPECT_TRUE(m_device.Take().empty());
    EXPECT_EQ(m_manager.GetCurrentMusic(), m_music[0]);
    EXPECT_EQ(m_manager.GetCurrentChannel(), channel);
    EXPECT_EQ(m_manager.GetNextChannel(), -1);
    for (int k = 0; k < 3; ++k) {
        m_manager.Update(kFrame);
        calls = m_device.Take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].kind, 'V');
        EXPECT_EQ(calls[0].channel, channel);
        EXPECT_EQ(calls[0].volume, 1.0f);
    }
}

TEST_F(SceneMusicManagerTest, VolumeFades) {
    PlayNow(0);
    const int32_t channel = m_manager.GetCurrentChannel();
    // A fade time of 0 jumps at the next update.
    m_manager.SetVolume(0.2f, 0.0f);
    m_manager.Update(kFrame);
    auto calls = m_device.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].channel, channel);
    EXPECT_EQ(calls[0].volume, 0.2f);

    // Toward 3 over 1 s: clamped to 1 while the fade runs, 3 once its time has run out.
    m_manager.SetVolume(3.0f, 1.0f);
    for (int k = 0; k < 8; ++k) {
        m_manager.Update(kFrame);
        EXPECT_LE(m_manager.GetVolume(), 1.0f);
    }
    EXPECT_EQ(m_manager.GetVolume(), 1.0f);
    m_manager.Update(kFrame);
    EXPECT_EQ(m_manager.GetVolume(), 3.0f);
    calls = m_device.Take();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().volume, 3.0f);
}

TEST_F(SceneMusicManagerTest, RequestsDuringAPendingCrossFadeChangeNothing) {
    m_manager.Play(0, 2.0f);
    m_device.Take();
    m_manager.Update(kFrame);
    m_device.Take();
    for (uint32_t index : {1u, 0u, 0xFFFFFFFFu}) {
        m_manager.Play(index, 0.5f);
        m_manager.PlayMusic(m_music[1], 0.5f);
    }
    EXPECT_TRUE(m_device.Take().empty());
    EXPECT_EQ(m_manager.GetNextMusic(), m_music[0]);
    EXPECT_EQ(m_manager.GetCurrentMusic(), nullptr);
}

TEST_F(SceneMusicManagerTest, FadingToSilenceStopsTheChannelAndBlocksNothing) {
    PlayNow(0);
    const int32_t channel = m_manager.GetCurrentChannel();
    m_manager.Play(0xFFFFFFFFu, 1.0f);
    EXPECT_TRUE(m_device.Take().empty());
    for (int k = 0; k < 8; ++k) {
        m_manager.Update(kFrame);
        const auto calls = m_device.Take();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].channel, channel);
        EXPECT_FLOAT_EQ(calls[0].volume, 1.0f - static_cast<float>(k) * kFrame);
    }
    m_manager.Update(kFrame);
    auto calls = m_device.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 'S');
    EXPECT_EQ(calls[0].channel, channel);
    EXPECT_EQ(m_manager.GetCurrentMusic(), nullptr);
    EXPECT_EQ(m_manager.GetCurrentChannel(), -1);

    // An index past the list is silence too; a fade to silence never blocks the next request.
    m_manager.Play(2, 1.0f);
    m_manager.Play(1, 1.0f);
    calls = m_device.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].music, m_music[1]);
}

TEST_F(SceneMusicManagerTest, AskingForTheCurrentMusicRestartsItAndLocksNothingOut) {
    PlayNow(0);
    const int32_t channel = m_manager.GetCurrentChannel();
    m_manager.Play(0, 1.0f);
    auto calls = m_device.Take();
    ASSERT_EQ(calls.size(), 2u);
    // The channel stops first, which rewinds the music on the device, then the music plays again.
    EXPECT_EQ(calls[0].kind, 'S');
    EXPECT_EQ(calls[0].channel, channel);
    EXPECT_EQ(calls[1].kind, 'P');
    EXPECT_EQ(calls[1].music, m_music[0]);
    EXPECT_EQ(calls[1].volume, m_manager.GetVolume());
    EXPECT_EQ(m_manager.GetCurrentChannel(), calls[1].channel);
    EXPECT_EQ(m_manager.GetNextChannel(), -1);
    m_manager.Update(kFrame);
    calls = m_device.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 'V');

    // Later requests still work.
    m_manager.Play(1, kFrame);
    calls = m_device.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].music, m_music[1]);

    // And while the current music fades out, asking for it again brings it back at once.
    PlayNow(1);
    m_manager.Play(0xFFFFFFFFu, 1.0f);
    m_manager.Update(kFrame);
    m_device.Take();
    m_manager.PlayMusic(m_music[1], 1.0f);
    EXPECT_EQ(m_manager.GetNextMusic(), m_music[1]);
    m_device.Take();
    m_manager.Update(kFrame);
    calls = m_device.Take();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, 'V');
    EXPECT_EQ(calls[0].volume, m_manager.GetVolume());
}

TEST_F(SceneMusicManagerTest, ReinitForgetsTheMusicsPlayingAndKeepsTheList) {
    m_manager.Play(0, 2.0f);
    m_manager.Update(kFrame);
    const uint32_t references = m_music[0]->GetRefCount();
    m_manager.Reinit();
    EXPECT_EQ(m_music[0]->GetRefCount(), references - 1);
    EXPECT_EQ(m_manager.GetNextChannel(), -1);
    EXPECT_EQ(m_manager.GetVolume(), 0.0f);
    EXPECT_EQ(m_manager.GetMusicCount(), 2u);
    m_device.Take();
    m_manager.Play(1, 1.0f);
    EXPECT_EQ(m_device.Take().size(), 1u);
    // The list holds one reference per music, the playing ones one more each; Clear drops them all.
    m_manager.Clear();
    EXPECT_EQ(m_music[0]->GetRefCount(), 1u);
    EXPECT_EQ(m_music[1]->GetRefCount(), 1u);
    EXPECT_EQ(m_manager.GetSpectrumLevel(440.0f), 0.0f);
}

TEST_F(SceneMusicManagerTest, APausedSceneStillFadesItsMusic) {
    Scene* scene = Kernel::GetInstance()->GetSceneFactory()->GetScene(ConstString("Paused"));
    ASSERT_NE(scene->GetMusicManager(), nullptr);
    SceneMusicManager& musics = *scene->GetMusicManager();
    musics.SetOutput(&m_device);
    musics.AddMusic(m_music[0]);
    scene->SetPaused(true);
    musics.Play(0, 1.0f);
    m_device.Take();
    scene->Update(kFrame);
    scene->Update(kFrame);
    const auto calls = m_device.Take();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_FLOAT_EQ(calls[1].volume, kFrame * 0.5f);
    // Unloading the scene lets the musics go.
    scene->Unload();
    EXPECT_EQ(musics.GetMusicCount(), 0u);
    scene->Release();
}

}  // namespace
