/*
 * Plays a scene's musics one at a time, with cross-fades, through the kernel's sound device unless
 * another output is set. PlayMusic starts the new music silently on a second channel; each Update
 * then moves the overall volume, shifts the balance between the two channels and finally makes the
 * next music the current one. Once a cross-fade is over, current and next hold the same music, or
 * both null, and the next channel is -1. A request made while a next channel is in use is ignored.
 */
#include "EngineCore/HighLevel/Scene/SceneMusicManager.h"

#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"

#include <cmath>

namespace EngineCore {

namespace {

constexpr float kEpsilon = 1e-6f;
// A stored name takes at least its length word.
constexpr uint32_t kMinNameEntry = 4;

// The kernel's sound device (which ignores everything while it is not initialised).
class DeviceOutput final : public SceneMusicManager::Output {
public:
    int32_t PlayMusic(const SNDMusic* music, float volume) override {
        SNDDevice* device = Device();
        return device ? device->PlayMusic(music, volume) : -1;
    }
    void StopChannel(int32_t channel) override {
        if (SNDDevice* device = Device()) device->StopChannel(channel);
    }
    void SetChannelVolume(int32_t channel, float volume) override {
        if (SNDDevice* device = Device()) device->SetMusicChannelVolume(channel, volume);
    }

private:
    // Looked up again on each call. When it is null, PlayMusic reports -1 and the other calls do
    // nothing.
    static SNDDevice* Device() {
        Kernel* kernel = Kernel::GetInstance();
        return kernel ? kernel->GetSoundDevice() : nullptr;
    }
};

DeviceOutput s_deviceOutput;

void Drop(SNDMusic*& music) {
    if (music) music->Release();
    music = nullptr;
}

}  // namespace

SceneMusicManager::SceneMusicManager() = default;

SceneMusicManager::~SceneMusicManager() { Clear(); }

SceneMusicManager::Output* SceneMusicManager::GetOutput() const { return m_output ? m_output : &s_deviceOutput; }

void SceneMusicManager::Clear() {
    Drop(m_currentMusic);
    Drop(m_nextMusic);
    for (uint32_t i = 0; i < m_musics.GetCount(); ++i) m_musics[i]->Release();
    m_musics.RemoveAll(true);
}

void SceneMusicManager::Reinit() {
    Drop(m_currentMusic);
    Drop(m_nextMusic);
    m_currentChannel = -1;
    m_nextChannel = -1;
    m_crossFadeElapsed = 0.0f;
    // The volume restarts at 0 with a target of 1, so Update raises it over half a second. The
    // list of musics is kept.
    m_volume = 0.0f;
    m_crossFadeTime = 0.5f;
    m_targetVolume = 1.0f;
    m_volumeFadeTime = 0.5f;
}

void SceneMusicManager::AddMusic(SNDMusic* music) {
    if (!music) return;
    for (uint32_t i = 0; i < m_musics.GetCount(); ++i)
        if (m_musics[i] == music) return;
    // The reference is taken only when the add worked, so that Clear releases exactly what the
    // list holds.
    if (m_musics.Add(music) != Array<SNDMusic*>::kInvalidIndex) music->AddRef();
}

void SceneMusicManager::Play(uint32_t index, float fadeTime) {
    if (m_nextChannel != -1) return;
    Drop(m_nextMusic);
    // An index past the end becomes null, which fades the current music out to silence.
    PlayMusic(index < m_musics.GetCount() ? m_musics[index] : nullptr, fadeTime);
}

void SceneMusicManager::PlayMusic(SNDMusic* music, float fadeTime) {
    if (m_nextChannel != -1) return;
    if (music && music == m_currentMusic) {
        // The current music starts again from its beginning on its own channel, at once: a cross-fade
        // from a music to itself would stop the channel it fades in, and would never end. Stopping the
        // channel first rewinds the music; the device plays a music on from where its decoder stands.
        if (m_currentChannel != -1) GetOutput()->StopChannel(m_currentChannel);
        m_currentChannel = GetOutput()->PlayMusic(music, m_volume);
        // The two differ when, for example, a fade to silence was under way. Making the current
        // music the next one cancels that fade, as Update then finds them equal.
        if (m_nextMusic != music) {
            Drop(m_nextMusic);
            m_nextMusic = music;
            music->AddRef();
        }
        m_crossFadeTime = 0.0f;
        m_crossFadeElapsed = 0.0f;
        return;
    }
    Drop(m_nextMusic);
    m_crossFadeTime = fadeTime;
    m_crossFadeElapsed = 0.0f;
    if (!music) return;  // the playing music fades out to silence
    music->AddRef();
    m_nextMusic = music;
    m_nextChannel = GetOutput()->PlayMusic(music, 0.0f);
}

void SceneMusicManager::Update(float dt) {
    if (std::fabs(m_volume - m_targetVolume) >= kEpsilon) {
        if (m_volumeFadeTime > kEpsilon) {
            // With volume 0, target 1, fade time 0.5 and dt 0.1, the volume becomes 0.2 and the
            // time left 0.4; the next step adds 0.1 x 0.8 / 0.4 = 0.2 again, so the ramp is
            // straight. A dt longer than the time left would overshoot, hence the clamp.
            m_volume += dt * (m_targetVolume - m_volume) / m_volumeFadeTime;
            m_volume = m_volume < 0.0f ? 0.0f : (m_volume > 1.0f ? 1.0f : m_volume);
            m_volumeFadeTime = m_volumeFadeTime - dt > 0.0f ? m_volumeFadeTime - dt : 0.0f;
        } else {
            m_volume = m_targetVolume;
        }
    }
    Output* output = GetOutput();
    if (m_currentMusic == m_nextMusic) {
        if (m_currentChannel != -1) output->SetChannelVolume(m_currentChannel, m_volume);
        return;
    }
    if (m_crossFadeElapsed >= m_crossFadeTime) {
        if (m_currentChannel != -1) output->StopChannel(m_currentChannel);
        // The next pointer keeps its reference and the current one takes its own, so the music is
        // held twice. With no next music both end up null, which is silence.
        if (m_nextMusic) m_nextMusic->AddRef();
        if (m_currentMusic) m_currentMusic->Release();
        m_currentMusic = m_nextMusic;
        m_currentChannel = m_nextChannel;
        m_nextChannel = -1;
        m_crossFadeTime = 0.0f;
        m_crossFadeElapsed = dt;
        return;
    }
    // With a fade of 2, 0.5 elapsed and volume 0.8, t is 0.25: the old channel gets 0.6 and the
    // new one 0.2, together the full volume.
    const float t = std::fabs(m_crossFadeTime) < kEpsilon ? 0.0f : m_crossFadeElapsed / m_crossFadeTime;
    if (m_currentChannel != -1) output->SetChannelVolume(m_currentChannel, (1.0f - t) * m_volume);
    if (m_nextChannel != -1) output->SetChannelVolume(m_nextChannel, t * m_volume);
    m_crossFadeElapsed += dt;
}

// During a cross-fade this still reports the outgoing music, until Update makes the next one
// current.
float SceneMusicManager::GetCurrentMusicLength() const { return m_currentMusic ? m_currentMusic->GetLength() : 0.0f; }

float SceneMusicManager::GetCurrentMusicPosition() const {
    return m_currentMusic ? m_currentMusic->GetPlaybackCursor() : 0.0f;
}

bool SceneMusicManager::Save(File& file) const {
    file << kChunkVersion << m_musics.GetCount();
    for (uint32_t i = 0; i < m_musics.GetCount(); ++i) file << m_musics[i]->GetName();
    return true;
}

bool SceneMusicManager::Load(File& file) {
    uint8_t version = 0;  // every version reads alike
    uint32_t count = 0;
    file >> version >> count;
    if (file.HasFailed() || count > file.GetChunkBytesLeft() / kMinNameEntry) {
        Log::ErrorF(3, "Bad music count %u", count);
        return true;
    }
    Kernel* kernel = Kernel::GetInstance();
    ResourceFactory* factory = kernel->GetResourceFactory();
    for (uint32_t i = 0; i < count && !file.HasFailed(); ++i) {
        String name;
        file >> name;
        if (file.HasFailed() || name.IsEmpty() || !factory) continue;
        Resource* resource = factory->GetResource(Resource::kMusic, kernel->GetCurrentPack() + name);
        // A name that yields no resource is skipped, so the musics after it take lower indices for
        // Play.
        if (!resource) continue;
        AddMusic(static_cast<SNDMusic*>(resource));
        resource->Release();
    }
    return true;
}

bool SceneMusicManager::SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references,
                                                  bool modifiedOnly) const {
    bool found = false;
    for (uint32_t i = 0; i < m_musics.GetCount(); ++i) {
        const SNDMusic* music = m_musics[i];
        if ((kind == Resource::kAnyType || kind == Resource::kMusic) && (!modifiedOnly || music->IsModified()))
            found |= references.AddIfNotPresent(ResourceRef(Resource::kMusic, music->GetName()));
        // This runs for each music whatever its own kind or modified test gave, because the
        // resources it refers to may match when it does not.
        found |= music->SearchReferencedResources(static_cast<Resource::Type>(kind), references, modifiedOnly, false);
    }
    return found;
}

}  // namespace EngineCore
