#pragma once
// A scene's musics: the list of music resources the scene file names, and the one music that plays at a
// time. Play and PlayMusic start a cross-fade from the playing music to another one (or to silence) over
// a chosen time; SetVolume fades the overall music volume toward a target. Update, run every frame (also
// while the scene is paused), moves both fades on and hands the volumes to the sound device's channels.
//
// While a cross-fade toward a music is pending (a channel was asked for the next music) every further
// request is ignored; a fade to silence blocks nothing. Asking for the music that already plays restarts
// it: the new channel fades in while the old one fades out, like a cross-fade between two musics.
//
// Main thread only.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Resource/ResourceRef.h"

#include <cstdint>

namespace EngineCore {

class File;
class Scene;
class SNDMusic;

class SceneMusicManager {
public:
    /// The sound device calls the manager makes; the kernel's sound device unless one is installed.
    class Output {
    public:
        virtual ~Output() = default;
        /// Starts the music's stream at that volume; the channel, or -1.
        virtual int32_t PlayMusic(const SNDMusic* music, float volume) = 0;
        virtual void StopChannel(int32_t channel) = 0;
        virtual void SetChannelVolume(int32_t channel, float volume) = 0;
    };
    /// Version byte of the music chunks written.
    static constexpr uint8_t kChunkVersion = 1;

    SceneMusicManager();
    ~SceneMusicManager();
    SceneMusicManager(const SceneMusicManager&) = delete;
    SceneMusicManager& operator=(const SceneMusicManager&) = delete;

    void SetScene(Scene* scene) { m_scene = scene; }
    /// Replaces the sound device (null: the kernel's again).
    void SetOutput(Output* output) { m_output = output; }

    /// Releases the current and next musics and every listed one; channels, times and volumes stay.
    void Clear();
    void Reset() { Clear(); }
    /// Forgets both musics and channels (without stopping them) and puts the fades back to their start
    /// values; the list stays.
    void Reinit();

    /// Lists a music (one reference) unless it is null or listed already.
    void AddMusic(SNDMusic* music);
    uint32_t GetMusicCount() const { return m_musics.GetCount(); }
    SNDMusic* GetMusicAt(uint32_t index) const { return index < m_musics.GetCount() ? m_musics[index] : nullptr; }

    /// Cross-fades to the listed music at index, or to silence for -1 or an index past the list.
    void Play(uint32_t index, float fadeTime);
    /// Cross-fades to any music (null: silence).
    void PlayMusic(SNDMusic* music, float fadeTime);
    /// The volume moves to volume over fadeTime seconds (clamped to 0..1 while it moves).
    void SetVolume(float volume, float fadeTime) {
        m_targetVolume = volume;
        m_volumeFadeTime = fadeTime;
    }
    /// The frame: volume fade, then cross-fade.
    void Update(float frameTime);

    /// Length in seconds of the current music's stream, 0 without one.
    float GetCurrentMusicLength() const;
    /// Position in seconds of the current music's stream, 0 without one.
    float GetCurrentMusicPosition() const;
    /// There is no music spectrum analyser: nothing happens and every level is 0.
    void EnableSpectrumAnalyzer(bool) {}
    float GetSpectrumLevel(float) const { return 0.0f; }

    /// The music chunk: version, count, names.
    bool Save(File& file) const;
    bool Load(File& file);
    /// Adds (kind 13, name) for each listed music (only the modified ones when modifiedOnly), then asks
    /// each music for its own; true when something was added.
    bool SearchReferencedResources(uint32_t kind, Array<ResourceRef, 0>& references, bool modifiedOnly) const;

    SNDMusic* GetCurrentMusic() const { return m_currentMusic; }
    SNDMusic* GetNextMusic() const { return m_nextMusic; }
    int32_t GetCurrentChannel() const { return m_currentChannel; }
    int32_t GetNextChannel() const { return m_nextChannel; }
    float GetVolume() const { return m_volume; }
    float GetTargetVolume() const { return m_targetVolume; }

private:
    Output* GetOutput() const;

    Scene* m_scene = nullptr;
    Output* m_output = nullptr;
    Array<SNDMusic*> m_musics;
    SNDMusic* m_currentMusic = nullptr;
    int32_t m_currentChannel = -1;
    SNDMusic* m_nextMusic = nullptr;
    int32_t m_nextChannel = -1;
    float m_crossFadeTime = 0.5f;
    float m_crossFadeElapsed = 0.0f;
    float m_volume = 0.0f;
    float m_targetVolume = 1.0f;
    float m_volumeFadeTime = 0.5f;
};

}  // namespace EngineCore
