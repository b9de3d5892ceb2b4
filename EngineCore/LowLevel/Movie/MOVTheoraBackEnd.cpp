/*
 * Pictures and sound come out of the same Ogg bytes: ReadChunk copies source bytes into m_sync,
 * QueuePages cuts them into pages for the two streams, and DecodeFrame and DecodeAudio take
 * packets from their own stream, asking for another chunk when it runs dry. Because a chunk
 * fetched for one also feeds the other, both share m_sync, m_page, m_packet, the byte counter and
 * the movie's read position, and must not run at the same time. Open has to get through the
 * headers before either decodes. Close undoes whatever Open reached, and Open itself calls it when
 * the headers fail.
 */
#include "EngineCore/LowLevel/Movie/MOVTheoraBackEnd.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include <cmath>
#include <cstring>

namespace EngineCore {

namespace {

// One second of sound is reserved at open, up to this many samples.
constexpr uint64_t kMaxReservedSamples = 48000 * 2;
// A buffering movie whose picture is more than this late sets the buffering flag.
constexpr double kBufferingDelay = 2.0;

// Needed because the conversion overshoots a byte: luma 255 with the largest red chroma gives 255
// + 178 = 433, which must end as 255 and not wrap to 177.
uint8_t Clamp255(int value) { return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value)); }

// The product shifted right by 16 bits with sign (16.16 fixed point).
int Fixed(int factor, int value) { return (factor * value) >> 16; }

}  // namespace

// ---- colour conversion ----

void MOVTheoraBackEnd::ConvertPixel(int y, int u, int v, uint8_t rgb[3]) {
    // Chroma 128 means no colour, so both values are centred on 0 first. The factors are 1.402,
    // 0.714, 0.344 and 1.772 times 65536. With y 100, u 128 and v 228 the pixel becomes red 100 +
    // 140 = 240, green 100 - 71 = 29 and blue 100.
    u -= 128;
    v -= 128;
    rgb[0] = Clamp255(y + Fixed(91881, v));
    rgb[1] = Clamp255(y - (Fixed(46801, v) + Fixed(22553, u)));
    rgb[2] = Clamp255(y + Fixed(116129, u));
}

bool MOVTheoraBackEnd::MatchesColourKey(const uint8_t rgb[3], uint32_t key) {
    // The lowest byte is the tolerance and applies to the three channels alike. Key 0x00FF0010 has
    // tolerance 16, so it accepts red 0 to 16, green 239 to 255 and blue 0 to 16.
    const int tolerance = static_cast<int>(key & 0xFF);
    for (int channel = 0; channel < 3; ++channel) {
        const int wanted = static_cast<int>((key >> (24 - 8 * channel)) & 0xFF);
        const int low = wanted - tolerance < 0 ? 0 : wanted - tolerance;
        const int high = wanted + tolerance > 255 ? 255 : wanted + tolerance;
        if (rgb[channel] < low || rgb[channel] > high) return false;
    }
    return true;
}

void MOVTheoraBackEnd::ConvertPicture(const Picture& picture, uint8_t* destination, uint32_t destinationWidth,
                                      uint32_t destinationHeight, uint32_t bytesPerPixel, bool blueFirst,
                                      bool colourKey, uint32_t key) {
    // Three bytes are written per pixel, so a smaller pixel size would spill into the neighbour
    // and past the end of the last row.
    if (!destination || bytesPerPixel < 3 || picture.width == 0 || picture.height == 0) return;
    const uint32_t rows = picture.height < destinationHeight ? picture.height : destinationHeight;
    const uint32_t columns = picture.width < destinationWidth ? picture.width : destinationWidth;
    // Halved chroma takes one sample per two pixels (rows), full chroma one per pixel.
    const uint32_t xShift = picture.chromaWidth < picture.width ? 1 : 0;
    // The two directions are judged apart, since chroma may be halved across but full in height.
    const uint32_t yShift = picture.chromaHeight < picture.height ? 1 : 0;
    // The step between rows follows the destination's width, not the copied columns. A narrower
    // picture leaves the right part of each row as it was.
    const uint32_t stride = destinationWidth * bytesPerPixel;
    // Without a colour key the fourth byte is not written at all, so it keeps what the buffer
    // held.
    const bool keyed = colourKey && bytesPerPixel >= 4;
    for (uint32_t i = 0; i < rows; ++i) {
        // With a height of 480, destination row 0 takes source row 479 and, with halved chroma,
        // chroma row 239. A destination with fewer rows than the picture therefore shows the
        // picture's lower part.
        const uint32_t sourceRow = picture.height - 1 - i;
        const uint32_t chromaRow = sourceRow >> yShift;
        // An odd height whose chroma was rounded down has no sample for its last row: height 5
        // with 2 chroma rows asks for row 4 >> 1 = 2. Such a row is left unwritten instead of read
        // past the plane.
        if (chromaRow >= picture.chromaHeight) continue;
        // The offset is computed as signed 64-bit because a stride may be negative, and an
        // unsigned product would then point far outside the plane.
        const uint8_t* luma = picture.planes[0] + static_cast<int64_t>(sourceRow) * picture.strides[0];
        const uint8_t* cb = picture.planes[1] + static_cast<int64_t>(chromaRow) * picture.strides[1];
        const uint8_t* cr = picture.planes[2] + static_cast<int64_t>(chromaRow) * picture.strides[2];
        uint8_t* out = destination + static_cast<size_t>(i) * stride;
        for (uint32_t x = 0; x < columns; ++x, out += bytesPerPixel) {
            const uint32_t chroma = x >> xShift;
            // The chroma index only grows along the row, so the first one outside the plane ends
            // the row.
            if (chroma >= picture.chromaWidth) break;
            uint8_t rgb[3];
            ConvertPixel(luma[x], cb[chroma], cr[chroma], rgb);
            out[0] = blueFirst ? rgb[2] : rgb[0];
            out[1] = rgb[1];
            out[2] = blueFirst ? rgb[0] : rgb[2];
            // A pixel that matches the key becomes fully transparent, any other fully opaque.
            if (keyed) out[3] = MatchesColourKey(rgb, key) ? 0 : 255;
        }
    }
}

// ---- reading ----

uint32_t MOVTheoraBackEnd::ReadChunk(MOVMovie& movie) {
    File& source = movie.m_source;
    uint32_t count = 0;
    // The lock covers both the size check and the copy, because the buffer can change under the
    // same lock while the file arrives, and the pointer from GetData must stay good until the copy
    // is done.
    source.Lock(true);
    const Buffer& buffer = source.GetBuffer();
    const uint32_t used = buffer.GetDataSize();
    if (used > movie.m_readPosition) {
        count = used - movie.m_readPosition;
        if (count > kChunkSize) count = kChunkSize;
        // libogg lends the space, and the bytes count as received only after ogg_sync_wrote with
        // the same number. Answering 0 means either no new bytes or no space, and the callers stop
        // on both.
        char* into = ogg_sync_buffer(&m_sync, static_cast<long>(count));
        if (into) {
            std::memcpy(into, buffer.GetData(movie.m_readPosition), count);
            ogg_sync_wrote(&m_sync, static_cast<long>(count));
            // m_sync now has its own copy, so the bytes before this position are free to be
            // dropped by DropParsedBytes.
            movie.m_readPosition += count;
        } else {
            count = 0;
        }
    }
    source.Lock(false);
    return count;
}

void MOVTheoraBackEnd::QueuePage() {
    // The page is offered to both streams. libogg refuses a page whose serial number is not the
    // stream's own, which sorts the pages. A header count above 0 also tells that the stream was
    // set up.
    if (m_theoraHeaders) ogg_stream_pagein(&m_theoraStream, &m_page);
    if (m_vorbisHeaders) ogg_stream_pagein(&m_vorbisStream, &m_page);
}

void MOVTheoraBackEnd::QueuePages() {
    // A negative answer skipped bytes that were no page; the next call goes on after them.
    for (int result; (result = ogg_sync_pageout(&m_sync, &m_page)) != 0;)
        if (result > 0) QueuePage();
}

uint32_t MOVTheoraBackEnd::UnparsedBytes(MOVMovie& movie) {
    File& source = movie.m_source;
    source.Lock(true);
    const uint32_t used = source.GetBuffer().GetDataSize();
    source.Lock(false);
    // The position may have reached the end, and the unsigned difference must not wrap below 0.
    return used > movie.m_readPosition ? used - movie.m_readPosition : 0;
}

bool MOVTheoraBackEnd::EndOfData(MOVMovie& movie) {
    File& source = movie.m_source;
    // While the file still arrives, running out of received bytes means buffering, not the end.
    if (source.IsStreaming()) return false;
    source.Lock(true);
    Buffer& buffer = source.GetBuffer();
    bool stop = false;
    // The end takes two calls. The first finds everything handed over and empties the buffer in
    // the branch below; the next one arrives here and pauses the movie. In between, packets
    // already queued in the streams can still be decoded.
    if (m_decodedBytes.load(std::memory_order_relaxed) >= 1 && buffer.IsEmpty()) {
        // A file cut short by a failed read ends where its bytes end, as failed.
        if (source.GetStreamFlags() & File::kReadFailed) movie.SetMovieFlags(MOVMovie::kFailed);
        movie.Pause();
        // The counter sums packet bytes, which leave out Ogg's page headers, so it would stop
        // short of the file size. Setting it to the full size lets GetPlaybackProgress answer 1.
        m_decodedBytes.store(source.GetFileSize(), std::memory_order_release);
        stop = true;
    } else if (movie.m_readPosition >= buffer.GetDataSize()) {
        // Everything received was parsed: the next look ends the movie.
        buffer.SetDataSize(0);
        movie.m_readPosition = 0;
        stop = true;
    }
    source.Lock(false);
    return stop;
}

bool MOVTheoraBackEnd::DropParsedBytes(MOVMovie& movie) {
    File& source = movie.m_source;
    // A completely received file is never trimmed here. While streaming, nothing happens until
    // more than 256 KiB lie before the position.
    if (!source.IsStreaming() || movie.m_readPosition <= kKeptParsedBytes) return false;
    source.Lock(true);
    source.GetBuffer().RemoveLeft(movie.m_readPosition);
    // The first unparsed byte is now the front of the buffer. Both changes belong under one lock,
    // or a reader would pair the old position with the shortened buffer.
    movie.m_readPosition = 0;
    source.Lock(false);
    return true;
}

double MOVTheoraBackEnd::FrameTime(const MOVMovie& movie, ogg_int64_t granule) const {
    // The frame index starts at 0, so the time is the end of the frame: at 25 frames a second
    // frame 0 gives 0.04 and frame 24 gives 1.0. DecodeFrame relies on the first picture's time
    // being above 0, as 0 stands for no picture yet.
    const ogg_int64_t frame = th_granule_frame(m_theoraDecoder, granule);
    return static_cast<double>(frame + 1) * movie.m_frameInterval;
}

// ---- open and close ----

bool MOVTheoraBackEnd::Open(MOVMovie& movie, const char* path) {
    movie.m_readPosition = 0;
    File& source = movie.m_source;
    if (!movie.OpenSource(path)) return false;
    source.Lock(true);
    const bool empty = source.GetBuffer().IsEmpty();
    source.Lock(false);
    if (empty) {
        // Nothing received yet: the next draw tries again. A complete empty file never plays.
        if (!source.IsStreaming()) {
            movie.ClearMovieFlags(MOVMovie::kWaitingForData);
            source.Close();
            return false;
        }
        movie.SetMovieFlags(MOVMovie::kWaitingForData);
        return true;
    }

    movie.ClearMovieFlags(MOVMovie::kWaitingForData);
    ogg_sync_init(&m_sync);
    vorbis_info_init(&m_vorbisInfo);
    vorbis_comment_init(&m_vorbisComment);
    th_comment_init(&m_theoraComment);
    th_info_init(&m_theoraInfo);
    // From here on Close has to clear these five library states, whichever step below fails.
    m_stateInitialised = true;

    bool failed = false;
    // Header pages: every stream begins with a page of its own; the first other page ends them.
    while (!m_headerPagesDone && !failed) {
        if (ReadChunk(movie) == 0) break;
        for (int result; !m_headerPagesDone && (result = ogg_sync_pageout(&m_sync, &m_page)) != 0;) {
            // Negative means bytes that were no page were skipped, and the search goes on behind
            // them.
            if (result < 0) continue;
            if (!ogg_page_bos(&m_page)) {
                // This page already carries data of a stream found above, so it is queued before
                // leaving; m_sync will not hand it out again.
                QueuePage();
                m_headerPagesDone = 1;
                break;
            }
            // The codec of a stream is unknown until its first packet is tried, so each beginning
            // page gets a stream state of its own for the trial.
            ogg_stream_state trial;
            if (ogg_stream_init(&trial, ogg_page_serialno(&m_page)) != 0) continue;
            ogg_stream_pagein(&trial, &m_page);
            if (ogg_stream_packetout(&trial, &m_packet) != 1) {
                ogg_stream_clear(&trial);
                continue;
            }
            m_decodedBytes.fetch_add(static_cast<uint32_t>(m_packet.bytes), std::memory_order_relaxed);
            if (!m_theoraHeaders &&
                th_decode_headerin(&m_theoraInfo, &m_theoraComment, &m_theoraSetup, &m_packet) > 0) {
                // The copy takes over the heap memory the trial state points to. That is why trial
                // is not cleared on this path; clearing it would free the memory under
                // m_theoraStream.
                std::memcpy(&m_theoraStream, &trial, sizeof(trial));
                m_theoraHeaders = 1;
            } else if (!m_vorbisHeaders && vorbis_synthesis_headerin(&m_vorbisInfo, &m_vorbisComment, &m_packet) >= 0) {
                std::memcpy(&m_vorbisStream, &trial, sizeof(trial));
                m_vorbisHeaders = 1;
            } else {
                // A stream of another codec, or a second one of a kind already found, is given up.
                // Its later pages match neither serial number and are refused in QueuePage.
                ogg_stream_clear(&trial);
            }
        }
    }

    // The remaining header packets of each stream.
    while (!failed && ((m_theoraHeaders && m_theoraHeaders < 3) || (m_vorbisHeaders && m_vorbisHeaders < 3))) {
        // The loop stops at exactly three, which leaves the first data packet in the stream for
        // DecodeFrame. A gap or a packet that is no header fails the whole open, since no decoder
        // can be built without it.
        for (int result; !failed && m_theoraHeaders && m_theoraHeaders < 3 &&
                         (result = ogg_stream_packetout(&m_theoraStream, &m_packet)) != 0;) {
            if (result < 0 || th_decode_headerin(&m_theoraInfo, &m_theoraComment, &m_theoraSetup, &m_packet) <= 0) {
                failed = true;
                break;
            }
            m_decodedBytes.fetch_add(static_cast<uint32_t>(m_packet.bytes), std::memory_order_relaxed);
            ++m_theoraHeaders;
        }
        for (int result; !failed && m_vorbisHeaders && m_vorbisHeaders < 3 &&
                         (result = ogg_stream_packetout(&m_vorbisStream, &m_packet)) != 0;) {
            if (result < 0 || vorbis_synthesis_headerin(&m_vorbisInfo, &m_vorbisComment, &m_packet) != 0) {
                failed = true;
                break;
            }
            m_decodedBytes.fetch_add(static_cast<uint32_t>(m_packet.bytes), std::memory_order_relaxed);
            ++m_vorbisHeaders;
        }
        if (failed || !((m_theoraHeaders && m_theoraHeaders < 3) || (m_vorbisHeaders && m_vorbisHeaders < 3))) break;
        // Pages already in m_sync are used up before another chunk is read. Running out of source
        // bytes here counts as failure, which the end of Open turns into waiting if the file still
        // arrives.
        const int result = ogg_sync_pageout(&m_sync, &m_page);
        if (result > 0) QueuePage();
        else if (result == 0 && ReadChunk(movie) == 0) failed = true;
    }

    // The decoders.
    if (!failed && m_theoraHeaders >= 3) {
        const uint32_t width = m_theoraInfo.frame_width, height = m_theoraInfo.frame_height;
        // The frame rate's two parts must not be 0, because the rate and its inverse are computed
        // from them below.
        if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
            m_theoraInfo.fps_numerator == 0 || m_theoraInfo.fps_denominator == 0)
            failed = true;
        if (!failed) m_theoraDecoder = th_decode_alloc(&m_theoraInfo, m_theoraSetup);
        if (!m_theoraDecoder) failed = true;
        // The decoder keeps what it needs from the setup, so it can go at once, also after a
        // failure. The null keeps Close from freeing it again.
        th_setup_free(m_theoraSetup);
        m_theoraSetup = nullptr;
        if (!failed) {
            // Post-processing starts at the highest level the decoder offers; DecodeFrame lowers
            // it when pictures come late and raises it again when there is time to spare.
            int level = 0;
            th_decode_ctl(m_theoraDecoder, TH_DECCTL_GET_PPLEVEL_MAX, &level, sizeof(level));
            m_ppLevelMax = level;
            th_decode_ctl(m_theoraDecoder, TH_DECCTL_SET_PPLEVEL, &level, sizeof(level));
            m_ppLevel = m_ppLevelMax;
            m_ppInc = 0;
        }
        if (!failed && m_vorbisHeaders >= 3) {
            if (vorbis_synthesis_init(&m_vorbisDsp, &m_vorbisInfo) != 0) {
                failed = true;
            } else {
                vorbis_block_init(&m_vorbisDsp, &m_vorbisBlock);
                m_vorbisStarted = true;
                // The product is 64-bit so that an odd rate or channel count in the file cannot
                // wrap. 44100 Hz stereo reserves 88200 samples, 192000 Hz stereo is held to 96000.
                const uint64_t second = static_cast<uint64_t>(m_vorbisInfo.rate) * m_vorbisInfo.channels;
                movie.LockAudio();
                movie.m_audioSamples.Reserve(static_cast<uint32_t>(second < kMaxReservedSamples ? second : kMaxReservedSamples));
                movie.UnlockAudio();
            }
        } else if (!failed && m_vorbisHeaders) {
            // A sound track without all its headers plays as no sound track.
            ogg_stream_clear(&m_vorbisStream);
            m_vorbisHeaders = 0;
        }
    } else {
        failed = true;
    }

    if (failed) {
        // Headers that are still to arrive are read again at the next draw.
        const bool arriving = source.IsStreaming();
        // The flag has to be settled before Close, which reads it to decide whether the source
        // stays open. Close also puts the read position back to 0, so the next try parses the
        // headers from the first byte.
        if (arriving) movie.SetMovieFlags(MOVMovie::kWaitingForData);
        else movie.ClearMovieFlags(MOVMovie::kWaitingForData);
        Close(movie);
        return arriving;
    }
    // A short file may already lie completely in m_sync. Its pages must reach the streams now,
    // because EndOfData looks only at the source bytes and would end the movie without them.
    QueuePages();
    const double rate = static_cast<double>(m_theoraInfo.fps_numerator) / m_theoraInfo.fps_denominator;
    movie.m_frameRate.store(static_cast<float>(rate), std::memory_order_release);
    movie.m_videoWidth = static_cast<uint16_t>(m_theoraInfo.frame_width);
    movie.m_videoHeight = static_cast<uint16_t>(m_theoraInfo.frame_height);
    // 30000 / 1001 gives a rate of 29.97 and an interval of about 0.0334 seconds. A rate too close
    // to 0 gets interval 0 instead of a huge one.
    const float interval = std::fabs(rate) >= 1e-6 ? static_cast<float>(1.0 / rate) : 0.0f;
    movie.m_frameInterval = interval;
    movie.m_audioLead = interval;
    return true;
}

// Each part is released by its own mark, so this works after any stage of Open and also when
// called twice. The Vorbis decoder goes before vorbis_info_clear, because it still refers to the
// info while it is being cleared.
void MOVTheoraBackEnd::Close(MOVMovie& movie) {
    movie.LockAudio();
    ClearAudio(movie);
    movie.UnlockAudio();
    if (m_vorbisHeaders) {
        ogg_stream_clear(&m_vorbisStream);
        m_vorbisHeaders = 0;
    }
    if (m_vorbisStarted) {
        vorbis_block_clear(&m_vorbisBlock);
        vorbis_dsp_clear(&m_vorbisDsp);
        m_vorbisStarted = false;
    }
    if (m_theoraHeaders) {
        ogg_stream_clear(&m_theoraStream);
        m_theoraHeaders = 0;
    }
    if (m_theoraSetup) {
        th_setup_free(m_theoraSetup);
        m_theoraSetup = nullptr;
    }
    if (m_theoraDecoder) {
        th_decode_free(m_theoraDecoder);
        m_theoraDecoder = nullptr;
    }
    if (m_stateInitialised) {
        vorbis_comment_clear(&m_vorbisComment);
        vorbis_info_clear(&m_vorbisInfo);
        th_comment_clear(&m_theoraComment);
        th_info_clear(&m_theoraInfo);
        ogg_sync_clear(&m_sync);
        m_stateInitialised = false;
    }
    m_audioReady.store(false, std::memory_order_release);
    // Zero tells DecodeAudio to line the sound up with the clock again.
    m_audioTime = 0.0;
    m_frameReady = 0;
    m_lastGranule = 0;
    m_videoTime.store(0.0, std::memory_order_release);
    m_decodedBytes.store(0, std::memory_order_release);
    // A movie waiting for data keeps its source open, so the file can go on arriving for the next
    // Open.
    if (!movie.HasMovieFlag(MOVMovie::kWaitingForData)) movie.m_source.Close();
    movie.m_frameRate.store(0.0f, std::memory_order_release);
    movie.m_readPosition = 0;
    m_headerPagesDone = 0;
}

// ---- pictures ----

bool MOVTheoraBackEnd::DecodeFrame(MOVMovie& movie) {
    if (movie.HasMovieFlag(MOVMovie::kWaitingForData) || !m_theoraDecoder) return false;
    const double clock = movie.GetClock();
    // The last picture's time is still ahead of the clock, so that picture stays and nothing is
    // decoded.
    if (m_videoTime.load(std::memory_order_relaxed) > clock) return false;

    m_frameReady = 0;
    int level = 0;
    th_decode_ctl(m_theoraDecoder, TH_DECCTL_SET_PPLEVEL, &level, sizeof(level));
    // The step was chosen by the call before, so the level moves by at most one per call and is
    // then held between 0 and the maximum.
    m_ppLevel += m_ppInc;
    if (m_ppLevel < 0) m_ppLevel = 0;
    if (m_ppLevel > m_ppLevelMax) m_ppLevel = m_ppLevelMax;
    // Counts the pictures this call decodes, the shown one included.
    uint32_t taken = 1;
    const double interval = movie.m_frameInterval;
    const double rate = movie.GetFrameRate();

    while (m_theoraHeaders && !m_frameReady) {
        if (ogg_stream_packetout(&m_theoraStream, &m_packet) > 0) {
            m_decodedBytes.fetch_add(static_cast<uint32_t>(m_packet.bytes), std::memory_order_relaxed);
            // Each packet is submitted once; a late picture is decoded and not shown.
            level = m_ppLevel;
            th_decode_ctl(m_theoraDecoder, TH_DECCTL_SET_PPLEVEL, &level, sizeof(level));
            ogg_int64_t granule = -1;
            // A damaged packet is skipped and the next one tried; the time stays where it was.
            if (th_decode_packetin(m_theoraDecoder, &m_packet, &granule) < 0) continue;
            const double previous = m_videoTime.load(std::memory_order_relaxed);
            if (previous > 0.0) {
                m_lastGranule = granule;
                const double due = FrameTime(movie, granule);
                m_videoTime.store(due, std::memory_order_release);
                // Late pictures still have to be decoded because later ones build on them. With
                // interval 0.04, clock 0.99 and the last time 0.88, the pictures for 0.92 and 0.96
                // are passed over and the one for 1.00 is shown, so taken ends at 3.
                if (due - clock < 0.0) {
                    m_ppInc = m_ppLevel > 0 ? -1 : 0;
                    ++taken;
                    continue;
                }
            }
            const double lead = previous > 0.0 ? m_videoTime.load(std::memory_order_relaxed) - clock : 0.0;
            // The first picture is shown whatever its time, and only sets the time for those that
            // follow.
            if (previous <= 0.0) {
                m_lastGranule = granule;
                m_videoTime.store(FrameTime(movie, granule), std::memory_order_release);
            }
            // Being more than a quarter of a frame early leaves room for one more level of
            // post-processing at the next call.
            if (lead > interval * 0.25) m_ppInc = m_ppLevel < m_ppLevelMax ? 1 : 0;
            // Sound is decoded ahead by as long as the pictures lagged: 3 taken at 0.04 gives 0.12
            // seconds. When a call needs fewer than the remembered count, the lead falls to 0 and
            // the count shrinks by one, until the two meet again. A lag of a second or more is not
            // taken over.
            if (taken >= movie.m_leadFrames && static_cast<double>(taken) < rate) {
                movie.m_leadFrames = taken;
                movie.m_audioLead = static_cast<float>(taken * interval);
            } else {
                movie.m_audioLead = 0.0f;
                if (movie.m_leadFrames > 0) --movie.m_leadFrames;
            }
            m_frameReady = 1;
            continue;
        }
        // More data is needed.
        if (EndOfData(movie)) break;
        if (movie.m_source.IsStreaming()) {
            if (DropParsedBytes(movie)) break;
            // While the file arrives, reading waits for a full chunk. A shorter rest is read after
            // the streaming has ended.
            if (UnparsedBytes(movie) < kChunkSize) {
                if (clock - m_videoTime.load(std::memory_order_relaxed) > kBufferingDelay)
                    movie.SetMovieFlags(MOVMovie::kBuffering);
                else
                    movie.ClearMovieFlags(MOVMovie::kBuffering);
                return m_frameReady != 0;
            }
        }
        if (ReadChunk(movie) == 0) break;
        QueuePages();
    }
    // The loop ends by itself, since a drop puts the position to 0 and the next test answers
    // false.
    while (DropParsedBytes(movie)) {
    }
    return m_frameReady != 0;
}

bool MOVTheoraBackEnd::ConvertFrame(MOVMovie& movie) {
    if (movie.HasMovieFlag(MOVMovie::kWaitingForData) || !movie.m_frameDecoded.load(std::memory_order_acquire) ||
        !movie.m_frameBuffer || !movie.m_texture || !m_theoraDecoder)
        return false;
    th_ycbcr_buffer planes;
    // The planes belong to the decoder and hold the last decoded picture; they must be converted
    // before another packet is decoded.
    if (th_decode_ycbcr_out(m_theoraDecoder, planes) != 0) return false;
    Picture picture{};
    for (int i = 0; i < 3; ++i) {
        picture.planes[i] = planes[i].data;
        picture.strides[i] = planes[i].stride;
        if (!planes[i].data) return false;
    }
    picture.width = static_cast<uint32_t>(planes[0].width);
    picture.height = static_cast<uint32_t>(planes[0].height);
    // Cb and Cr have the same size, so plane 1 speaks for both.
    picture.chromaWidth = static_cast<uint32_t>(planes[1].width);
    picture.chromaHeight = static_cast<uint32_t>(planes[1].height);
    const uint32_t bytesPerPixel = movie.m_bytesPerPixel;
    const uint8_t format = movie.m_textureFormat;
    const bool blueFirst = format == 2 || format == 5 || format == 6 || format == 9 || format == 10;
    ConvertPicture(picture, movie.m_frameBuffer, movie.m_textureWidth, movie.m_textureHeight, bytesPerPixel, blueFirst,
                   movie.HasMovieFlag(MOVMovie::kColourKey), movie.m_colourKey);
    return true;
}

// ---- sound ----

void MOVTheoraBackEnd::ClearAudio(MOVMovie& movie) {
    movie.m_audioSamples.RemoveAll(false);
    m_audioReady.store(false, std::memory_order_release);
}

bool MOVTheoraBackEnd::DecodeAudio(MOVMovie& movie) {
    if (movie.HasMovieFlag(MOVMovie::kWaitingForData)) return false;
    // Samples not yet fetched are announced again, and nothing new is decoded on top of them.
    if (movie.HasPendingAudio()) {
        m_audioReady.store(true, std::memory_order_release);
        return true;
    }
    const double clock = movie.GetClock();
    const double lead = movie.m_audioLead;
    // Zero marks sound that has not started. This call only places the sound time at the clock
    // less the lead; decoding begins with a later one.
    if (m_audioTime == 0.0) {
        m_audioTime = clock - lead;
        return true;
    }
    if (m_audioTime - lead <= clock) {
        // Decodes until the sound is one lead past the clock. With clock 10.0, lead 0.04 and sound
        // time 10.02, a block of 1024 samples at 48000 Hz brings it to 10.041 and the loop ends.
        while (m_vorbisHeaders && m_vorbisStarted && m_audioTime < clock + lead) {
            float** pcm = nullptr;
            const int count = vorbis_synthesis_pcmout(&m_vorbisDsp, &pcm);
            if (count > 0) {
                // Late sound is decoded and thrown away, but its time still counts below, which is
                // how the sound catches up with the clock.
                const bool late = movie.HasMovieFlag(MOVMovie::kBuffering) || m_audioTime + lead < clock;
                const int channels = m_vorbisInfo.channels;
                if (!late && channels > 0) {
                    movie.LockAudio();
                    Array<int16_t, 0>& samples = movie.m_audioSamples;
                    // Counted in 64 bits so the sum cannot wrap before it is compared with the
                    // limit.
                    const uint64_t wanted = uint64_t(samples.GetCount()) + uint64_t(count) * channels;
                    if (wanted <= 0x7FFFFFFF) {
                        const uint32_t at = samples.AddEmpty(static_cast<uint32_t>(uint64_t(count) * channels), false);
                        if (at != 0xFFFFFFFFu) {
                            int16_t* out = samples.GetData() + at;
                            for (int i = 0; i < count; ++i) {
                                for (int c = 0; c < channels; ++c) {
                                    // Vorbis gives one float array per channel; the output
                                    // alternates the channels sample by sample. A value of 0.25
                                    // becomes 8192, and anything beyond 1 is held at 32767, as the
                                    // cast would otherwise overflow.
                                    const float sample = pcm[c][i];
                                    *out++ = sample > 1.0f ? 32767
                                                           : (sample < -1.0f ? -32767
                                                                             : static_cast<int16_t>(lrintf(sample * 32767.0f)));
                                }
                            }
                        }
                    }
                    movie.UnlockAudio();
                }
                // Tells libvorbis the samples are used, stored or not. Without it the next
                // vorbis_synthesis_pcmout would offer the same ones again and the loop would not
                // move on.
                vorbis_synthesis_read(&m_vorbisDsp, count);
                m_audioTime += static_cast<double>(count) / m_vorbisInfo.rate;
            } else if (ogg_stream_packetout(&m_vorbisStream, &m_packet) > 0) {
                m_decodedBytes.fetch_add(static_cast<uint32_t>(m_packet.bytes), std::memory_order_relaxed);
                // A packet that does not decode is left out, and the loop takes the next one.
                if (vorbis_synthesis(&m_vorbisBlock, &m_packet) == 0) vorbis_synthesis_blockin(&m_vorbisDsp, &m_vorbisBlock);
            } else {
                if (EndOfData(movie)) break;
                DropParsedBytes(movie);
                // The rest of a complete file is read by DecodeFrame.
                if (UnparsedBytes(movie) < kChunkSize) break;
                if (ReadChunk(movie) == 0) break;
                QueuePages();
            }
        }
    }
    // The sample array is shared with whoever fetches the sound, so it is looked at under the
    // audio lock.
    movie.LockAudio();
    const bool ready = !movie.HasMovieFlag(MOVMovie::kBuffering) && !movie.m_audioSamples.IsEmpty();
    m_audioReady.store(ready, std::memory_order_release);
    movie.UnlockAudio();
    return true;
}

// ---- progress ----

float MOVTheoraBackEnd::GetPlaybackProgress(MOVMovie& movie) const {
    File& source = movie.m_source;
    // The file manager's thread learns the size while the file arrives.
    source.Lock(true);
    const uint32_t total = source.GetFileSize();
    source.Lock(false);
    if (total == 0) return 0.0f;
    const uint32_t decoded = m_decodedBytes.load(std::memory_order_acquire);
    // Full progress needs both the whole file received and the counter at its size, which
    // EndOfData arranges. Until then the answer stops at 0.99, as with 995000 of 1000000 bytes.
    if (decoded >= total && !source.IsStreaming()) return 1.0f;
    const float progress = static_cast<float>(decoded) / static_cast<float>(total);
    return progress < 0.99f ? progress : 0.99f;
}

float MOVTheoraBackEnd::GetBufferingProgress(MOVMovie& movie) const {
    File& source = movie.m_source;
    source.Lock(true);
    const Buffer& buffer = source.GetBuffer();
    const uint32_t used = buffer.GetDataSize(), allocated = buffer.GetAllocSize();
    source.Lock(false);
    if (used == 0) return 0.0f;
    if (!source.IsStreaming() || movie.m_readPosition >= used) return 1.0f;
    if (allocated == 0) return 0.0f;
    // While the file arrives, the fill of the allocated buffer is the measure: 250000 bytes of
    // 1000000 give 0.25.
    const float progress = static_cast<float>(used) / static_cast<float>(allocated);
    return progress < 0.99f ? progress : 0.99f;
}

}  // namespace EngineCore
