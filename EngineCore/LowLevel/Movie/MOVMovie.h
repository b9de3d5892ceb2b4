#pragma once
// A movie resource (kind 16): an Ogg Theora video, with an optional Vorbis sound track, decoded into a
// texture while it plays; movies opened from files may also be MPEG-4 in an MP4 container. The decoding
// runs on the movie player's thread (MOVPlayer) through the back end chosen by backEnd (1:
// MOVTheoraBackEnd, 3: MOVFFmpegBackEnd); the main thread only uploads the finished picture when
// something draws the movie (GetTexture), and the sound device pulls the decoded samples.
//
// Threads and locks: decoderMutex is held by the player thread while it works on the movie, and by the
// main thread while it opens, reopens or rewinds it or sets or drops its colour key (which the player
// thread reads as it converts a picture); a movie's decoderMutex comes before the sound device's mutex.
// audioMutex guards the samples between the back end (player thread) and the sound driver (main thread,
// under the sound device's mutex). The frame buffer is handed over by frameConverted: the player thread
// writes it only while that is clear, the main thread uploads it only while it is set. The flags word is
// changed by both threads with atomic bit operations.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Resource/Resource.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class GFXTexture;
class MOVFFmpegBackEnd;
class MOVTheoraBackEnd;

class MOVMovie : public Resource {
public:
    /// Movie flags.
    static constexpr uint32_t kPaused = 0x1;
    static constexpr uint32_t kRewindPending = 0x2;
    static constexpr uint32_t kBuffering = 0x4;
    static constexpr uint32_t kWaitingForData = 0x10;
    static constexpr uint32_t kColourKey = 0x20;
    /// Its data turned out not to be a movie, or could not be read to its end (the log said why): it does
    /// not play on, and an overlay of it ends.
    static constexpr uint32_t kFailed = 0x40;

    /// Back-end kinds.
    static constexpr int32_t kBackEndNone = 0;
    static constexpr int32_t kBackEndTheora = 1;
    static constexpr int32_t kBackEndStub = 2;
    static constexpr int32_t kBackEndFFmpeg = 3;

    MOVMovie();
    /// Leaves the sound device and the player, closes the back end, frees the picture and the texture.
    ~MOVMovie() override;

    /// The resource factory's creator; logs "Not enougth memory to allocate movie" when memory runs out.
    static bool Create(Resource*& out);

    /// Opens the movie's own resource file through the Theora back end and makes its texture; on failure
    /// logs "Error while opening movie '%s'" and answers false.
    bool Load() override;
    /// Writes nothing.
    [[nodiscard]] bool Save() override;

    /// Clears the paused flag; true.
    bool Play();
    void Pause();
    /// Pauses and asks for a rewind at the next draw.
    void Stop();

    /// Opens "base path + path" when it ends in ".ogg" (Ogg Theora), ".mp4" or ".m4v" (MP4), any case;
    /// answers whether it plays.
    bool OpenFile(const String& path);
    /// The back end that plays a movie file of that name, by its extension in any case: kBackEndTheora for
    /// ".ogg", kBackEndFFmpeg for ".mp4" and ".m4v", kBackEndNone for any other. Movie files (the movies
    /// of a pack's "Movies/" folder among them) are read as streams, so a pack stores them raw.
    static int32_t BackEndForFileName(const char* name);
    /// A temporary movie opened with OpenFile, or null.
    static MOVMovie* CreateFromExternalFile(const String& path);
    /// A temporary movie of a file the host names by its full path (a file of the application's own folder,
    /// outside the base path), with the same extension rule; null when it cannot be played.
    static MOVMovie* CreateFromHostFile(const String& fullPath);
    /// The movie of that name in the kernel's current pack, with one reference for the caller, or null.
    static MOVMovie* GetFromCurrentPack(const String& name);

    /// Per-draw step on the main thread: rewinds, reopens a movie waiting for data, uploads a converted
    /// picture when one is due. The texture, or null before the first picture size is known.
    GFXTexture* GetTexture();

    /// Seconds of the last decoded picture, playback and buffering progress 0..1 (0 without a back end).
    float GetPlaybackCursor() const;
    float GetPlaybackProgress() const;
    float GetBufferingProgress() const;

    /// Colour key red << 24 | green << 16 | blue << 8 | tolerance: matching pixels get alpha 0.
    void SetTransparentColor(uint32_t colour);
    /// Drops the colour key and makes the waiting picture opaque again.
    void ClearTransparentColor();

    /// Makes the texture and the frame buffer for the picture size and registers the movie with the
    /// player and the sound device; true without doing anything while the size is unknown.
    bool CreateFrameTexture();
    /// Clears the frame buffer (opaque black) and uploads it.
    void ClearFrameBuffer();

    // ---- back-end dispatch (player thread, decoderMutex held) ----
    bool DecodeAudio();
    bool DecodeFrame();
    bool ConvertFrame();
    /// A buffering movie plays on once enough data is there and its next picture is not late: the sound
    /// clock moves to that picture and the buffering flag clears.
    void EndBufferingWhenReady();

    // ---- the sound driver's side ----
    bool IsAudioReady() const;
    /// Empties the samples (storage kept) and clears audio-ready; the caller holds audioMutex.
    void ClearAudio();
    uint32_t GetAudioChannels() const;
    uint32_t GetAudioRate() const;
    /// The waiting samples, channels interleaved; only while audioMutex is held.
    const int16_t* GetAudioSamples() const { return m_audioSamples.GetData(); }
    uint32_t GetAudioSampleCount() const { return m_audioSamples.GetCount(); }
    void LockAudio() { m_audioMutex.Lock(); }
    void UnlockAudio() { m_audioMutex.Unlock(); }
    /// Whether decoded sound still waits for the sound device to take it (takes the audio lock).
    bool HasPendingAudio() {
        LockAudio();
        const bool pending = !m_audioSamples.IsEmpty();
        UnlockAudio();
        return pending;
    }
    bool TryLockDecoder() { return m_decoderMutex.TryLock(); }
    void UnlockDecoder() { m_decoderMutex.Unlock(); }

    // ---- state ----
    uint32_t GetMovieFlags() const { return m_movieFlags.load(std::memory_order_acquire); }
    bool HasMovieFlag(uint32_t flag) const { return (GetMovieFlags() & flag) != 0; }
    void SetMovieFlags(uint32_t flags) { m_movieFlags.fetch_or(flags, std::memory_order_acq_rel); }
    void ClearMovieFlags(uint32_t flags) { m_movieFlags.fetch_and(~flags, std::memory_order_acq_rel); }
    float GetClock() const { return m_clock.load(std::memory_order_acquire); }
    /// Advanced by the player thread (decoderMutex held).
    void AdvanceClock(float dt) { m_clock.store(GetClock() + dt, std::memory_order_release); }
    float GetFrameRate() const { return m_frameRate.load(std::memory_order_acquire); }
    float GetFrameInterval() const { return m_frameInterval; }
    float GetAudioLead() const { return m_audioLead; }
    int32_t GetBackEnd() const { return m_backEnd; }
    uint16_t GetVideoWidth() const { return m_videoWidth; }
    uint16_t GetVideoHeight() const { return m_videoHeight; }
    uint16_t GetTextureWidth() const { return m_textureWidth; }
    uint16_t GetTextureHeight() const { return m_textureHeight; }
    uint32_t GetColourKey() const { return m_colourKey; }
    bool IsFrameConverted() const { return m_frameConverted.load(std::memory_order_acquire); }
    /// The picture waiting for upload (textureWidth x textureHeight x bytes per pixel), or null.
    const uint8_t* GetFrameBuffer() const { return m_frameBuffer; }
    /// The texture's size rule: 1 and powers of two stay, others become the next power of two from 4.
    static uint16_t TextureSide(uint16_t side);

private:
    /// OpenFile's work on a resolved path; path names it in the log lines.
    bool OpenResolvedFile(const String& resolved, const String& path);
    friend class MOVTheoraBackEnd;
    friend class MOVFFmpegBackEnd;

    // Opens (or reopens) through the back end from externalPath or the resource file, then makes the
    // texture; decoderMutex held by the caller.
    bool OpenBackEnd();
    // The chosen back end's open and close; decoderMutex held by the caller.
    bool OpenCurrentBackEnd(const char* path);
    // The back ends' source: a movie waiting for its data reads on from the source it opened (a stream held
    // in memory cannot be opened again), any other opens it from path or its own resource file.
    bool OpenSource(const char* path);
    // A movie that waited for its data and cannot be read as a movie: said once, and it stops.
    void FailWhileWaiting();
    // Drops the back end and the source of the movie played before (decoderMutex held).
    void CloseForOpen();
    void CloseBackEnd();
    // Closes the back end, reopens it and registers again (Rewind's step 3).
    void Rewind();
    // Uploads the converted picture and hands the buffer back to the player thread.
    void UploadFrame();
    void FreeFrameBuffer();
    void ReleaseTexture();
    // Leaves the sound device and the player.
    void Unregister();

    std::atomic<uint32_t> m_movieFlags{0};
    std::atomic<float> m_clock{0.0f};
    std::atomic<float> m_frameRate{0.0f};
    float m_frameInterval = 0.0f;
    float m_lastUploadTime = 0.0f;
    float m_audioLead = 0.0f;
    uint32_t m_leadFrames = 0;
    uint16_t m_videoWidth = 0;
    uint16_t m_videoHeight = 0;
    uint16_t m_textureWidth = 0;
    uint16_t m_textureHeight = 0;
    GFXTexture* m_texture = nullptr;
    uint8_t* m_frameBuffer = nullptr;
    uint32_t m_frameBufferSize = 0;
    // The texture's pixel format and bytes per pixel, kept for the player thread.
    uint8_t m_textureFormat = 0;
    uint32_t m_bytesPerPixel = 0;
    std::atomic<bool> m_frameDecoded{false};
    std::atomic<bool> m_frameConverted{false};
    uint32_t m_colourKey = 0;
    int32_t m_backEnd = kBackEndNone;
    Array<int16_t, 0> m_audioSamples;
    Mutex m_audioMutex;
    Mutex m_decoderMutex;
    MOVTheoraBackEnd* m_theora = nullptr;
    MOVFFmpegBackEnd* m_ffmpeg = nullptr;
    String m_externalPath;
    File m_source;
    std::atomic<uint32_t> m_readPosition{0};
};

}  // namespace EngineCore
