#pragma once
// Decodes an MPEG-4 movie (an MP4 container such as ".m4v" or ".mp4"), held in memory or read from an open
// file as it plays, through Debian's FFmpeg libraries: the first video stream into pictures, converted to R,G,B(,A) rows written bottom-up, and the
// first sound stream into 16-bit samples (mono, or stereo for two channels and more) at its own rate.
// Pictures and sound come out in time order from 0 s; the caller paces them. Used by the movie back end and
// by the shell's start-up movie.
//
// One thread at a time; FFmpeg decodes on the calling thread. FFmpeg offers no allocation hook: its memory
// comes from the C heap, outside the engine's counters.

#include "EngineCore/LowLevel/Core/Array.h"

#include <cstdint>

struct AVChannelLayout;
struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct SwrContext;
struct SwsContext;

namespace EngineCore {

class MOVFFmpegDecoder {
public:
    /// Largest picture side accepted (the texture side must fit 16 bits).
    static constexpr uint32_t kMaxPictureSide = 4096;

    MOVFFmpegDecoder() = default;
    ~MOVFFmpegDecoder() { Close(); }
    MOVFFmpegDecoder(const MOVFFmpegDecoder&) = delete;
    MOVFFmpegDecoder& operator=(const MOVFFmpegDecoder&) = delete;

    /// Whether the bytes begin like an MP4 container (a "ftyp" box).
    static bool LooksLikeMP4(const uint8_t* data, uint32_t size);

    /// Opens the movie in the bytes, which must stay alive and unchanged until Close. False (closed again)
    /// when they hold no video stream that decodes, or its picture size or frame rate is unusable; the
    /// reason is in GetError.
    bool Open(const uint8_t* data, uint32_t size);
    /// Opens the movie of an open file of size bytes, read in blocks as the movie needs them (never whole):
    /// the descriptor must stay open until Close, which leaves it open. Its first bytes are judged before
    /// anything else is read: a file that does not begin as an MP4 container fails at once. False as Open;
    /// a file whose first bytes cannot be read fails with its read failure (GetReadError).
    bool OpenFile(int descriptor, uint64_t size);
    /// Frees every decoder; the decoder can open again.
    void Close();
    bool IsOpen() const { return m_format != nullptr; }
    /// Why the last Open failed.
    const char* GetError() const { return m_error; }
    /// Why a read of the file failed (an errno value, or FileUtils::kEndedEarly for one that ended before its
    /// size), 0 while none did: the movie then ends where its bytes end, and is not the whole movie.
    int GetReadError() const { return m_readError; }

    uint32_t GetWidth() const { return m_width; }
    uint32_t GetHeight() const { return m_height; }
    /// Seconds a picture stays (1 / frames per second).
    double GetFrameInterval() const { return m_frameInterval; }
    /// The movie's length in seconds (0 when the container does not say).
    double GetDuration() const { return m_duration; }
    /// 0 without a sound stream; otherwise 1 or 2.
    uint32_t GetAudioChannels() const { return m_audioChannels; }
    uint32_t GetAudioRate() const { return m_audioRate; }

    /// Decodes pictures until one still shows at time: pictures whose end lies before it are skipped.
    /// True with that picture's end time (its start plus the frame interval) in end; false when the video
    /// has no picture left.
    bool NextPicture(double time, double& end);
    /// Whether the video has ended (no picture left).
    bool HasEnded() const { return m_videoEnded && m_pictures.IsEmpty(); }
    /// Writes the last picture of NextPicture into a destination of destinationWidth x destinationHeight
    /// pixels of bytesPerPixel (3 or 4; a fourth byte is 255), its rows bottom-up, B, G, R when blueFirst.
    /// False when there is no picture or the destination cannot hold it.
    bool ConvertPicture(uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
                        uint32_t bytesPerPixel, bool blueFirst);

    /// Decodes sound until the samples waiting reach time (or the sound ends).
    void DecodeSound(double time);
    /// The waiting samples, channels interleaved, the first one at GetSoundTime.
    const int16_t* GetSamples() const { return m_samples.GetData(); }
    uint32_t GetSampleCount() const { return m_samples.GetCount(); }
    /// Seconds of the first waiting sample.
    double GetSoundTime() const { return m_soundTime; }
    /// Drops the first count samples (whole frames of all channels).
    void DropSamples(uint32_t count);
    /// Whether the sound has ended (or there is none) and no sample waits.
    bool HasSoundEnded() const { return (m_audio == nullptr || m_audioEnded) && m_samples.IsEmpty(); }

private:
    // Reads one packet and hands it to its decoder (the decoders are drained at the end of the data).
    // False when nothing more can come.
    bool Pump();
    void ReceivePictures();
    void ReceiveSound();
    // Sets the resampler up for sound of that layout, sample format and rate, converted to the movie's
    // channels and rate, and keeps the three as its input. False when it cannot be: sound of no channel,
    // an invalid layout or a rate out of 1..192000 Hz leaves the resampler as it was; a failed set-up
    // leaves none.
    bool SetUpResampler(const AVChannelLayout& layout, int format, int rate);
    // Whether the resampler takes the decoded frame as it is: the sound's layout, format or rate may change
    // from one frame to the next.
    bool ResamplerTakes(const AVFrame& frame) const;
    void Fail(const char* error);

    static int Read(void* self, uint8_t* into, int size);
    static int64_t Seek(void* self, int64_t offset, int whence);

    // Opens the container of the source set (bytes or a file); the reasons as Open.
    bool OpenSource();

    // The source: bytes in memory, or a file read at the position (m_descriptor >= 0).
    const uint8_t* m_data = nullptr;
    int m_descriptor = -1;
    uint64_t m_size = 0;
    uint64_t m_position = 0;
    const char* m_error = "";
    int m_readError = 0;

    AVIOContext* m_io = nullptr;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_video = nullptr;
    AVCodecContext* m_audio = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    SwsContext* m_scaler = nullptr;
    SwrContext* m_resampler = nullptr;
    // The resampler's input: layout (owned, FFmpeg's heap), sample format and rate.
    AVChannelLayout* m_resamplerLayout = nullptr;
    int m_resamplerFormat = -1;
    int m_resamplerRate = 0;
    int m_videoStream = -1;
    int m_audioStream = -1;
    double m_videoTimeBase = 0.0;
    int64_t m_videoStart = 0;
    bool m_demuxEnded = false;
    bool m_videoEnded = false;
    bool m_audioEnded = false;
    bool m_soundDropLogged = false;

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    double m_frameInterval = 0.0;
    double m_duration = 0.0;
    uint32_t m_audioChannels = 0;
    uint32_t m_audioRate = 0;

    // Decoded pictures waiting, oldest first, with their start times; the one NextPicture chose.
    Array<AVFrame*, 0> m_pictures;
    Array<double, 0> m_pictureTimes;
    AVFrame* m_current = nullptr;
    double m_lastPictureTime = -1.0;

    Array<int16_t, 0> m_samples;
    double m_soundTime = 0.0;
};

}  // namespace EngineCore
