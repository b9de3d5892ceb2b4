#pragma once
// Back end 3 of MOVMovie: an MPEG-4 movie in an MP4 container (".mp4", ".m4v") decoded through FFmpeg
// (MOVFFmpegDecoder). The whole file must be there before it plays: a file that still arrives (or streams
// in from its disk file or its pack) keeps the movie waiting for data, with room made for the whole file.
// Pictures are decoded when they fall due on the movie's clock (late ones are skipped), converted into the
// movie's frame buffer, and sound is decoded a little ahead of the clock into the movie's samples; the
// movie pauses at the end of its pictures.
//
// Everything runs with the movie's decoderMutex held.

#include "EngineCore/LowLevel/Movie/MOVFFmpegDecoder.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class MOVMovie;

class MOVFFmpegBackEnd {
public:
    MOVFFmpegBackEnd() = default;
    ~MOVFFmpegBackEnd() = default;
    MOVFFmpegBackEnd(const MOVFFmpegBackEnd&) = delete;
    MOVFFmpegBackEnd& operator=(const MOVFFmpegBackEnd&) = delete;

    /// Whether a file name asks for this back end (extension "mp4" or "m4v", any case).
    static bool HandlesExtension(const char* extension);

    /// Opens the movie from path (or its own resource file when null). True also while the file still
    /// arrives (the movie then waits with kWaitingForData).
    bool Open(MOVMovie& movie, const char* path);
    void Close(MOVMovie& movie);
    bool DecodeFrame(MOVMovie& movie);
    bool ConvertFrame(MOVMovie& movie);
    bool DecodeAudio(MOVMovie& movie);
    float GetPlaybackCursor() const { return static_cast<float>(m_videoTime.load(std::memory_order_acquire)); }
    float GetPlaybackProgress() const;
    float GetBufferingProgress(const MOVMovie& movie) const;
    bool IsAudioReady() const { return m_audioReady.load(std::memory_order_acquire); }
    /// Under the movie's audioMutex.
    void ClearAudio(MOVMovie& movie);
    uint32_t GetAudioChannels() const { return m_audioChannels.load(std::memory_order_acquire); }
    uint32_t GetAudioRate() const { return m_audioRate.load(std::memory_order_acquire); }

private:
    MOVFFmpegDecoder m_decoder;
    std::atomic<double> m_videoTime{0.0};
    std::atomic<double> m_duration{0.0};
    std::atomic<bool> m_ended{false};
    std::atomic<bool> m_audioReady{false};
    // Read by the sound driver on the main thread.
    std::atomic<uint32_t> m_audioChannels{0};
    std::atomic<uint32_t> m_audioRate{0};
};

}  // namespace EngineCore
