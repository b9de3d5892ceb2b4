#pragma once
// Back end 1 of MOVMovie: an Ogg file with one Theora video stream and at most one Vorbis sound stream.
// It hands the movie's source bytes to the Ogg parser in chunks of at most 16 KiB, decodes pictures when
// they fall due on the movie's clock (dropping late ones), converts them from Y'CbCr to the movie's
// R,G,B(,A) frame buffer, decodes sound a little ahead of the clock into the movie's samples, keeps
// playing while the file still arrives (buffering when data runs short, dropping parsed bytes from the
// front of the buffer) and pauses the movie at its end.
//
// Everything runs with the movie's decoderMutex held; the source buffer is read under File::Lock.
// libogg, libtheora and libvorbis use the C heap.

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <atomic>
#include <cstdint>

namespace EngineCore {

class MOVMovie;

class MOVTheoraBackEnd {
public:
    /// Bytes handed to the Ogg parser at most per read.
    static constexpr uint32_t kChunkSize = 0x4000;
    /// Parsed bytes kept at the front of a streaming buffer before they are dropped.
    static constexpr uint32_t kKeptParsedBytes = 0x40000;
    /// Largest picture side accepted (the texture side must fit 16 bits).
    static constexpr uint32_t kMaxPictureSide = 4096;

    MOVTheoraBackEnd() = default;
    ~MOVTheoraBackEnd() = default;
    MOVTheoraBackEnd(const MOVTheoraBackEnd&) = delete;
    MOVTheoraBackEnd& operator=(const MOVTheoraBackEnd&) = delete;

    /// Opens the movie from path (or its own resource file when null) and reads the headers. True also
    /// when the data has not arrived yet (the movie then waits with kWaitingForData).
    bool Open(MOVMovie& movie, const char* path);
    void Close(MOVMovie& movie);
    bool DecodeFrame(MOVMovie& movie);
    bool ConvertFrame(MOVMovie& movie);
    bool DecodeAudio(MOVMovie& movie);
    float GetPlaybackCursor() const { return static_cast<float>(m_videoTime.load(std::memory_order_acquire)); }
    float GetPlaybackProgress(MOVMovie& movie) const;
    float GetBufferingProgress(MOVMovie& movie) const;
    bool IsAudioReady() const { return m_audioReady.load(std::memory_order_acquire); }
    /// Under the movie's audioMutex.
    void ClearAudio(MOVMovie& movie);
    uint32_t GetAudioChannels() const { return m_vorbisHeaders ? static_cast<uint32_t>(m_vorbisInfo.channels) : 0; }
    uint32_t GetAudioRate() const { return m_vorbisHeaders ? static_cast<uint32_t>(m_vorbisInfo.rate) : 0; }
    /// Sets the time up to which sound has been decoded (the player thread, when buffering ends).
    void SetAudioTime(double time) { m_audioTime = time; }

    /// One pixel: Y'CbCr to R, G, B in 16.16 fixed point, luma at full range.
    static void ConvertPixel(int y, int u, int v, uint8_t rgb[3]);
    /// Whether the pixel lies within the colour key (red << 24 | green << 16 | blue << 8 | tolerance).
    static bool MatchesColourKey(const uint8_t rgb[3], uint32_t key);

    /// The planes of one picture and where it goes: rows are written bottom-up (destination row i takes
    /// source row height - 1 - i), two pixels per chroma sample across (when the chroma is halved).
    struct Picture {
        const uint8_t* planes[3];
        int32_t strides[3];
        uint32_t width, height;                 // luma plane
        uint32_t chromaWidth, chromaHeight;     // chroma planes
    };
    /// Converts min(picture, destination) rows and columns; blueFirst writes B, G, R; with a colour key
    /// and 4 bytes per pixel the fourth byte becomes the key's alpha.
    static void ConvertPicture(const Picture& picture, uint8_t* destination, uint32_t destinationWidth,
                               uint32_t destinationHeight, uint32_t bytesPerPixel, bool blueFirst, bool colourKey,
                               uint32_t key);

private:
    // Hands the next chunk of received bytes to the sync state; answers how many.
    uint32_t ReadChunk(MOVMovie& movie);
    // Queues every page the sync state holds into the streams found.
    void QueuePages();
    void QueuePage();
    // Rules a and b of the data shortfall: end of the movie, all received data parsed. True when one
    // applied (the caller stops).
    bool EndOfData(MOVMovie& movie);
    // Drops the parsed bytes at the front of a streaming buffer once more than kKeptParsedBytes lie there.
    bool DropParsedBytes(MOVMovie& movie);
    uint32_t UnparsedBytes(MOVMovie& movie);
    double FrameTime(const MOVMovie& movie, ogg_int64_t granule) const;

    ogg_sync_state m_sync{};
    ogg_page m_page{};
    ogg_packet m_packet{};
    ogg_stream_state m_theoraStream{};
    ogg_stream_state m_vorbisStream{};
    th_info m_theoraInfo{};
    th_comment m_theoraComment{};
    th_setup_info* m_theoraSetup = nullptr;
    th_dec_ctx* m_theoraDecoder = nullptr;
    vorbis_info m_vorbisInfo{};
    vorbis_comment m_vorbisComment{};
    vorbis_dsp_state m_vorbisDsp{};
    vorbis_block m_vorbisBlock{};
    bool m_stateInitialised = false;
    bool m_vorbisStarted = false;
    int32_t m_theoraHeaders = 0;
    int32_t m_vorbisHeaders = 0;
    int32_t m_headerPagesDone = 0;
    int32_t m_frameReady = 0;
    int64_t m_lastGranule = 0;
    std::atomic<double> m_videoTime{0.0};
    std::atomic<uint32_t> m_decodedBytes{0};
    int32_t m_ppLevelMax = 0;
    int32_t m_ppLevel = 0;
    int32_t m_ppInc = 0;
    std::atomic<bool> m_audioReady{false};
    double m_audioTime = 0.0;
};

}  // namespace EngineCore
