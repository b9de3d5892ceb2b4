#pragma once
// The kernel's sound facade: everything that makes or controls sound goes through it (object and HUD
// sounds, scene music, sound and music resources, buffer streams of the voice chain). It keeps what does
// not depend on the audio back end (the two master volumes, the microphone settings) and forwards every
// channel, sample and stream operation to the driver of its driver kind: kind 1 is the OpenAL driver,
// kinds 2 to 4 are the system's silent driver kinds (2 initialises and answers neutral values, 3 and 4
// never initialise); this platform's output is OpenAL, so nothing selects them but the tests.
//
// The kernel owns the one device: it constructs it, the client initialises it after the graphics device,
// the game frame updates it and the kernel shuts it down. While it is not initialised every request is
// ignored and answers its neutral value (false, 0, 0.0, or -1 for a play), so games run silently.
//
// The microphone: capture (SNDCapture) feeds, once per frame, either the diffusion stream (voice chat,
// encoded by the converter thread) or a recording that becomes an Ogg Vorbis music file in the cache when
// it stops; every captured block also sets the activity level and, with the analyser on, the spectrum.
//
// Channels are small integers naming one source (0 to 7 music and other streams, 8 to 31 sounds; -1 is
// no channel). Samples and streams are driver handles (0 is none). Everything runs on the main thread,
// except AddBufferStream and RemoveBufferStream, which a producer thread (the converter) calls when it
// starts and ends: opening or closing a stream slot also stops, deletes and remakes that slot's source.
// So every driver operation (channels, samples, streams, the refill in Update, Init and Shutdown) runs
// under the device mutex. Lock order: a movie's decoder mutex, then the device mutex, then a movie's
// audio mutex, an SNDAudioBuffer's or an SNDStream's mutex, or the capture mutex. Nothing takes the
// device mutex while holding the converter's list mutex, and no driver operation calls back into the
// device, so the mutex is never taken twice by one thread.

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/FFTransform.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Sound/SNDConverterThread.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class MOVMovie;
class SNDAudioBuffer;
class SNDMusic;
class SNDSound;
class SNDStream;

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

    bool IsInitialized() const { return m_initialised.load(std::memory_order_acquire); }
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
    /// A device stream that plays a movie's sound track (OpenAL only); false for a null movie, a movie
    /// without sound or when no stream can be opened.
    bool AddMovie(MOVMovie* movie);
    /// Closes the device stream of that movie.
    void RemoveMovie(MOVMovie* movie);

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

    /// Hands a voice stream to the converter thread (no initialised check); true.
    bool AddStream(SNDStream* stream);
    void RemoveStream(SNDStream* stream);
    SNDConverterThread& GetConverter() { return m_converter; }

    // ---- Microphone (SNDDeviceMicrophone.cpp) ----
    /// Most spectrum bands.
    static constexpr uint32_t kMaxSpectrumBands = 256;
    /// When initialised: snapped down to 44100, 22050, 11025, 8000 or 5000 Hz.
    void SetCaptureRate(uint32_t rate);
    uint32_t GetCaptureRate() const { return m_captureRate; }
    /// Starts or stops capture (stopping ends a recording first); false when not initialised or it cannot.
    bool EnableCapture(bool enable);
    /// Peak of the last captured block / 32768.
    float GetActivityLevel() const { return m_activityLevel; }
    /// Creates or frees the spectrum analyser; creating needs a device that can capture.
    bool EnableSpectrumAnalyzer(bool enable);
    bool IsSpectrumAnalyzerEnabled() const { return m_analyzer != nullptr; }
    void SetSpectrumWidth(uint32_t bands) { m_spectrumWidth = bands < kMaxSpectrumBands ? bands : kMaxSpectrumBands; }
    uint32_t GetSpectrumWidth() const { return m_spectrumWidth; }
    /// Level 0..1 of a band of the last analysed block; 0 past the table.
    float GetSpectrumLevel(uint32_t band) const { return band < kMaxSpectrumBands ? m_spectrumLevels[band] : 0.0f; }
    /// Vorbis quality of recordings, clamped to 0..1 (also while not initialised).
    void SetRecordingQuality(float quality) { m_recordingQuality = Clamp01(quality); }
    float GetRecordingQuality() const { return m_recordingQuality; }
    /// Starts recording captured sound for a music of that name; false when not initialised or recording.
    bool StartRecordingAsMusic(const String& name);
    /// Starts encoding captured sound for diffusion; false when not initialised or recording.
    bool StartDiffusion();
    /// Ends the recording: a diffusion stream leaves the converter; a music recording is normalised,
    /// encoded and written to the cache under its name.
    void StopRecording();
    bool IsRecording() const { return m_recording; }
    /// Diffusion output as the client fetches it once per frame.
    bool HasDiffusionStream() const { return m_recording && m_diffusionStream != nullptr; }
    void LockDiffusionOutput();
    Buffer& GetDiffusionOutput();
    void UnlockDiffusionOutput();
    void ConsumeDiffusionOutput();
    /// The codec of diffused bytes: 1, IMA ADPCM.
    uint8_t GetDiffusionCodec() const { return 1; }
    SNDStream* GetDiffusionStream() const { return m_diffusionStream; }
    /// The capture hand-off (device mutex held): the bytes go to the recording target and are analysed.
    void ReceiveCapture(const uint8_t* bytes, uint32_t size);
    /// Level and spectrum of n captured 16-bit samples.
    void AnalyzeCapture(const uint8_t* samples, uint32_t n);
    /// The recorded samples scaled so that their peak becomes 32767.
    void NormalizeRecording();
    /// The recorded samples as mono Ogg Vorbis in the encoded buffer; false when the encoder refuses.
    bool EncodeRecording();
    const Buffer& GetRecordBuffer() const { return m_recordBuffer; }
    const Buffer& GetEncodedBuffer() const { return m_encodedBuffer; }

    /// Channels, rate, length and PCM size of Ogg Vorbis data; false when it is not Ogg Vorbis.
    static bool GetOggInfo(const void* data, uint32_t size, OggInfo& info);
    /// Decodes Ogg Vorbis data into block (capacity bytes); decoded receives the bytes written. False when
    /// the data is not Ogg Vorbis or did not fit (truncated is then set; what fitted is in block).
    static bool DecodeOgg(const void* data, uint32_t size, uint32_t capacity, void* block, uint32_t& decoded,
                          bool& truncated);

    int32_t GetDriverKind() const { return m_driverKind.load(std::memory_order_acquire); }
    /// Nothing in the engine selects another kind; tests choose the silent kinds through this.
    void SetDriverKind(int32_t kind) { m_driverKind.store(kind, std::memory_order_release); }
    /// Set by the driver's initialisation.
    bool IsCaptureSupported() const { return m_captureSupported; }
    void SetCaptureSupported(bool supported) { m_captureSupported = supported; }

    /// The last listener given to Update, and how many updates came (also while not initialised).
    const Vector3& GetListenerPosition() const { return m_listenerPosition; }
    const Vector3& GetListenerFront() const { return m_listenerFront; }
    const Vector3& GetListenerUp() const { return m_listenerUp; }
    uint32_t GetUpdateCount() const { return m_updateCount; }

private:
    // Whether driver operations reach OpenAL: initialised with kind 1. Initialised silent kinds answer
    // their neutral values, like an uninitialised device.
    bool UsesOpenAL() const { return IsInitialized() && GetDriverKind() == kDriverOpenAL; }
    static float Clamp01(float value) { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }

    bool m_captureSupported = false;
    // Both read by the converter thread when it adds or removes its buffer stream (under the device mutex,
    // which Init and Shutdown hold while they change the initialised flag).
    std::atomic<int32_t> m_driverKind{kDriverOpenAL};
    std::atomic<bool> m_initialised{false};
    bool m_recording = false;
    float m_musicVolume = 1.0f;
    float m_soundVolume = 1.0f;
    uint32_t m_captureRate = 11025;
    float m_activityLevel = 0.0f;
    uint32_t m_spectrumWidth = kMaxSpectrumBands;
    float m_spectrumLevels[kMaxSpectrumBands] = {};
    String m_recordName;
    SNDStream* m_diffusionStream = nullptr;
    Buffer m_recordBuffer;
    Mutex m_recordMutex;
    Buffer m_encodedBuffer;
    FFTransform* m_analyzer = nullptr;
    FFTransform::SampleCursor* m_analyzerInput = nullptr;
    float m_recordingQuality = 0.1f;
    SNDConverterThread m_converter;
    Mutex m_deviceMutex;
    Vector3 m_listenerPosition, m_listenerFront, m_listenerUp;
    uint32_t m_updateCount = 0;
};

}  // namespace EngineCore
