#pragma once
// The kernel's sound facade: everything that makes or controls sound goes through it (object and HUD
// sounds, scene music, sound and music resources, buffer streams of the voice chain). It keeps what does
// not depend on the audio back end (the two master volumes, the microphone settings) and forwards every
// channel, sample and stream operation to the driver of its driver kind: kind 1 is the OpenAL driver,
// kinds 2 to 4 are silent stand-ins (2 initialises and answers neutral values, 3 and 4 never initialise).
//
// The kernel owns the one device: it constructs it, the client initialises it after the graphics device,
// the game frame updates it and the kernel shuts it down. While it is not initialised every request is
// ignored and answers its neutral value (false, 0, 0.0, or -1 for a play), so games run silently.
//
// Channels are small integers naming one source (0 to 7 music and other streams, 8 to 31 sounds; -1 is
// no channel). Samples and streams are driver handles (0 is none). Everything runs on the main thread,
// except AddBufferStream and RemoveBufferStream, which a producer thread may call; the device mutex
// serialises changes of the driver's stream table with the per-frame refill in Update.

#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

#include <cstdint>

namespace EngineCore {

class SNDAudioBuffer;
class SNDMusic;
class SNDSound;

class SNDDevice {
public:
    /// Driver kinds.
    enum DriverKind : int32_t {
        kDriverOpenAL = 1,
        kDriverSilent = 2,
        kDriverNone3 = 3,
        kDriverNone4 = 4,
    };
    /// What GetOggInfo reads from an Ogg Vorbis stream.
    struct OggInfo {
        uint32_t channels = 0;
        uint32_t rate = 0;
        float length = 0.0f;     ///< seconds
        uint32_t pcmSize = 0;    ///< bytes of the whole stream as 16-bit PCM
    };

    /// Kind 1, not initialised, volumes 1.0.
    SNDDevice();
    /// Shuts down when still initialised.
    ~SNDDevice();
    SNDDevice(const SNDDevice&) = delete;
    SNDDevice& operator=(const SNDDevice&) = delete;

    bool IsInitialized() const { return m_initialised; }
    /// Initialises the driver of the current kind and remembers its answer.
    bool Init();
    /// Stops the microphone and the driver; answers true (also when not initialised).
    bool Shutdown();
    /// When a game stops: every channel of the driver stops.
    void StopAllChannels();
    /// Once per frame: places the listener and refills the streams.
    void Update(const Vector3& position, const Vector3& forward, const Vector3& up);

    /// Starts a sound at gain volume x sound volume; the channel, or -1. Without a position, or with a
    /// rolloff factor of 1e-6 or less, the sound is listener-relative. The priority has no effect.
    int32_t PlaySound(const SNDSound* sound, float volume, bool loop, float priority, const Vector3* position,
                      float rolloffFactor, float referenceDistance, float startOffset);
    /// Starts a music's stream at gain volume x music volume; the channel, or -1.
    int32_t PlayMusic(const SNDMusic* music, float volume);
    /// A device stream that plays whatever the buffer holds (OpenAL only); false when none can be opened.
    bool AddBufferStream(SNDAudioBuffer* buffer);
    /// Closes the device stream of that buffer.
    void RemoveBufferStream(SNDAudioBuffer* buffer);

    bool IsChannelPlaying(int32_t channel);
    bool IsChannelPaused(int32_t channel);
    /// Fraction 0..1 of the channel's sample played.
    float GetChannelPlaybackProgress(int32_t channel);
    void SetChannelPlaybackProgress(int32_t channel, float fraction);
    /// Pauses (true) or resumes (false) a channel.
    void PauseChannel(int32_t channel, bool pause);
    void StopChannel(int32_t channel);
    void SetMusicChannelVolume(int32_t channel, float volume);
    void SetSoundChannelVolume(int32_t channel, float volume);
    void SetChannelPitch(int32_t channel, float pitch);
    void SetChannelLooping(int32_t channel, bool loop);
    void SetChannelPosition(int32_t channel, const Vector3* position);

    /// Makes a sample from raw 16-bit PCM (mono or stereo, at rate) or from a WAV / AU file image.
    bool CreateSample(uint32_t& handle, const void* data, uint32_t size, bool raw, uint32_t channels, uint32_t rate);
    void FreeSample(uint32_t handle);
    /// Length of a sample in seconds.
    float GetSampleLength(uint32_t handle);
    /// Opens a music stream over Ogg Vorbis data, which must stay alive until CloseStream.
    bool OpenStream(uint32_t& handle, const void* data, uint32_t size);
    void CloseStream(uint32_t handle);
    float GetStreamLength(uint32_t handle);
    float GetStreamCursor(uint32_t handle);

    /// The master volumes, clamped to 0..1; ignored while not initialised. They apply to channels started
    /// or re-set afterwards.
    void SetMusicVolume(float volume);
    void SetSoundVolume(float volume);
    float GetMusicVolume() const { return m_musicVolume; }
    float GetSoundVolume() const { return m_soundVolume; }

    /// Channels, rate, length and PCM size of Ogg Vorbis data; false when it is not Ogg Vorbis.
    static bool GetOggInfo(const void* data, uint32_t size, OggInfo& info);
    /// Decodes Ogg Vorbis data into block (capacity bytes); decoded receives the bytes written. False when
    /// the data is not Ogg Vorbis or did not fit (truncated is then set; what fitted is in block).
    static bool DecodeOgg(const void* data, uint32_t size, uint32_t capacity, void* block, uint32_t& decoded,
                          bool& truncated);

    int32_t GetDriverKind() const { return m_driverKind; }
    /// Nothing in the engine selects another kind; tests use the stand-in kinds through this.
    void SetDriverKind(int32_t kind) { m_driverKind = kind; }
    /// Set by the driver's initialisation.
    bool IsCaptureSupported() const { return m_captureSupported; }
    void SetCaptureSupported(bool supported) { m_captureSupported = supported; }

    /// The last listener given to Update, and how many updates came (also while not initialised).
    const Vector3& GetListenerPosition() const { return m_listenerPosition; }
    const Vector3& GetListenerFront() const { return m_listenerFront; }
    const Vector3& GetListenerUp() const { return m_listenerUp; }
    uint32_t GetUpdateCount() const { return m_updateCount; }

private:
    // Whether driver operations reach OpenAL: initialised with kind 1. Initialised stand-in kinds answer
    // their neutral values, like an uninitialised device.
    bool UsesOpenAL() const { return m_initialised && m_driverKind == kDriverOpenAL; }
    static float Clamp01(float value) { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }

    bool m_captureSupported = false;
    int32_t m_driverKind = kDriverOpenAL;
    bool m_initialised = false;
    float m_musicVolume = 1.0f;
    float m_soundVolume = 1.0f;
    Mutex m_deviceMutex;
    Vector3 m_listenerPosition, m_listenerFront, m_listenerUp;
    uint32_t m_updateCount = 0;
};

}  // namespace EngineCore
