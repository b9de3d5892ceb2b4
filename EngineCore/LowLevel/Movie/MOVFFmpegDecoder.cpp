/*
 * Turns the bytes of an MP4 source into two queues, pictures with their start times and
 * interleaved 16-bit samples. Open and OpenFile only choose and judge the source; OpenSource then
 * builds the I/O context, demuxer, decoders and resampler over it, and a failure on the way tears
 * it all down through Close. NextPicture and DecodeSound both draw packets from Pump, so a request
 * for one kind of output also fills the queue of the other. Both decoders hand their output over
 * in the one scratch frame m_frame, which must be emptied before the next receive. ConvertPicture
 * works on the picture NextPicture took last.
 */
#include "EngineCore/LowLevel/Movie/MOVFFmpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace EngineCore {

namespace {

// Bytes FFmpeg reads at a time from the movie's memory.
constexpr int kReadBlock = 0x8000;
// Pictures decoded ahead while the sound is wanted further on; beyond that the sound waits.
constexpr uint32_t kMaxWaitingPictures = 32;
// Samples (all channels) decoded ahead at most.
constexpr uint32_t kMaxWaitingSamples = 48000 * 2 * 4;

}  // namespace

// A box's four-byte type follows its four-byte length, hence the comparison at offset 4. The size
// test runs first, so a shorter buffer is not touched.
bool MOVFFmpegDecoder::LooksLikeMP4(const uint8_t* data, uint32_t size) {
    return data && size >= 12 && std::memcmp(data + 4, "ftyp", 4) == 0;
}

// FFmpeg's read callback. A short count is a valid answer, since FFmpeg asks again for the rest.
int MOVFFmpegDecoder::Read(void* self, uint8_t* into, int size) {
    auto* decoder = static_cast<MOVFFmpegDecoder*>(self);
    if (size <= 0) return 0;
    // Seek refuses targets past m_size and this function advances by no more than what is left, so
    // the unsigned subtraction cannot wrap.
    const uint64_t left = decoder->m_size - decoder->m_position;
    if (left == 0) return AVERROR_EOF;
    // Compared in 64 bits, so a large remainder is not cut before the choice: asked for 32768
    // bytes with 5 GiB left it takes 32768, with 100 bytes left it takes 100.
    const uint32_t count = static_cast<uint64_t>(size) < left ? static_cast<uint32_t>(size) : static_cast<uint32_t>(left);
    if (decoder->m_descriptor < 0) {
        std::memcpy(into, decoder->m_data + decoder->m_position, count);
        decoder->m_position += count;
        return static_cast<int>(count);
    }
    ssize_t got;
    // pread takes its offset from m_position and leaves the descriptor's own file offset alone. A
    // read interrupted by a signal is tried again.
    do got = pread(decoder->m_descriptor, into, count, static_cast<off_t>(decoder->m_position));
    while (got < 0 && errno == EINTR);
    // A file cut short while it plays, or a read that fails, ends it where its bytes end: a failed read, told
    // by its owner, never the movie's end.
    if (got <= 0) {
        decoder->m_readError = got == 0 ? FileUtils::kEndedEarly : errno;
        return AVERROR(EIO);
    }
    decoder->m_position += static_cast<uint64_t>(got);
    return static_cast<int>(got);
}

int64_t MOVFFmpegDecoder::Seek(void* self, int64_t offset, int whence) {
    auto* decoder = static_cast<MOVFFmpegDecoder*>(self);
    // FFmpeg may add AVSEEK_FORCE as an extra bit; it has to go before whence is compared with the
    // plain values.
    whence &= ~AVSEEK_FORCE;
    // AVSEEK_SIZE asks for the length of the source and must not move the position.
    if (whence == AVSEEK_SIZE) return static_cast<int64_t>(decoder->m_size);
    int64_t base = 0;
    if (whence == SEEK_CUR) base = static_cast<int64_t>(decoder->m_position);
    else if (whence == SEEK_END) base = static_cast<int64_t>(decoder->m_size);
    else if (whence != SEEK_SET) return -1;
    int64_t target = 0;
    if (__builtin_add_overflow(base, offset, &target)) return -1;
    // A target equal to m_size is allowed; the next Read there reports the end.
    if (target < 0 || static_cast<uint64_t>(target) > decoder->m_size) return -1;
    decoder->m_position = static_cast<uint64_t>(target);
    return target;
}

// Close leaves m_error and m_readError alone, so a read failure behind this one can still be asked
// for afterwards. Only the pointer is kept: error must be a string that outlives the decoder, such
// as a literal.
void MOVFFmpegDecoder::Fail(const char* error) {
    Close();
    m_error = error;
}

bool MOVFFmpegDecoder::Open(const uint8_t* data, uint32_t size) {
    Close();
    m_error = "";
    m_readError = 0;
    if (!LooksLikeMP4(data, size)) {
        m_error = "not an MP4 container";
        return false;
    }
    m_data = data;
    m_size = size;
    return OpenSource();
}

bool MOVFFmpegDecoder::OpenFile(int descriptor, uint64_t size) {
    Close();
    m_error = "";
    m_readError = 0;
    // Judged from its header before FFmpeg reads anything, read on after a short or an interrupted read.
    uint8_t head[12];
    size_t got = 0;
    const int error = descriptor >= 0 && size >= sizeof head ? FileUtils::ReadFully(descriptor, 0, head, sizeof head, got)
                                                             : 0;
    // A size under twelve skips the read and ends below as no MP4 container; only a file that
    // claims enough bytes and does not deliver them counts as a read failure.
    if (size >= sizeof head && (error || got != sizeof head)) {
        m_readError = error ? error : FileUtils::kEndedEarly;
        m_error = FileUtils::Reason(m_readError);
        return false;
    }
    // Seek reports sizes and positions as signed 64-bit numbers, so a larger size could not be
    // expressed.
    if (got != sizeof head || !LooksLikeMP4(head, sizeof head) || size > static_cast<uint64_t>(INT64_MAX)) {
        m_error = "not an MP4 container";
        return false;
    }
    // From here on a descriptor of 0 or more makes Read use the file instead of m_data.
    m_descriptor = descriptor;
    m_size = size;
    return OpenSource();
}

bool MOVFFmpegDecoder::OpenSource() {
    // The libraries' own messages would go to the standard error: the callers log what failed.
    static std::once_flag quiet;
    // The log level is global to the process, so setting it once serves all decoders.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    m_position = 0;
    // The block must come from FFmpeg's allocator, because the I/O context may replace it with
    // another. Close therefore frees m_io->buffer and not this pointer.
    uint8_t* block = static_cast<uint8_t*>(av_malloc(kReadBlock));
    // The context keeps this object's address for the callbacks, so the decoder must not move
    // while it is open. There is no write callback: the source is read only.
    m_io = block ? avio_alloc_context(block, kReadBlock, 0, this, &Read, nullptr, &Seek) : nullptr;
    if (!m_io) {
        av_free(block);
        Fail("not enough memory");
        return false;
    }
    m_format = avformat_alloc_context();
    if (!m_format) {
        Fail("not enough memory");
        return false;
    }
    m_format->pb = m_io;
    // The flag keeps avformat_close_input from closing m_io, which Close frees itself.
    m_format->flags |= AVFMT_FLAG_CUSTOM_IO;
    const AVInputFormat* mp4 = av_find_input_format("mp4");
    // On failure avformat_open_input frees the context.
    if (avformat_open_input(&m_format, nullptr, mp4, nullptr) < 0) {
        m_format = nullptr;
        Fail("the container does not read");
        return false;
    }
    // Packets read here to learn about the streams are kept by FFmpeg and come out of
    // av_read_frame later, so no picture is lost by looking ahead.
    if (avformat_find_stream_info(m_format, nullptr) < 0) {
        Fail("the streams do not read");
        return false;
    }

    // Gives null for an unknown codec, a lack of memory or a decoder that does not open;
    // avcodec_free_context resets the pointer, so the last case returns null too.
    auto openDecoder = [this](int stream) -> AVCodecContext* {
        const AVCodecParameters* parameters = m_format->streams[stream]->codecpar;
        const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
        AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
        if (!context) return nullptr;
        context->thread_count = 1;
        if (avcodec_parameters_to_context(context, parameters) < 0 || avcodec_open2(context, codec, nullptr) < 0)
            avcodec_free_context(&context);
        return context;
    };
    // FFmpeg ranks the streams and gives the best one, which need not be the first in the
    // container.
    m_videoStream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (m_videoStream < 0 || !(m_video = openDecoder(m_videoStream))) {
        Fail("no video stream that decodes");
        return false;
    }
    const AVStream* video = m_format->streams[m_videoStream];
    m_width = static_cast<uint32_t>(m_video->width > 0 ? m_video->width : 0);
    m_height = static_cast<uint32_t>(m_video->height > 0 ? m_video->height : 0);
    // Some containers carry no average rate; the stream's base rate then stands in. If neither is
    // positive, the test below refuses the movie before anything is divided by the rate.
    AVRational rate = video->avg_frame_rate;
    if (rate.num <= 0 || rate.den <= 0) rate = video->r_frame_rate;
    if (m_width == 0 || m_height == 0 || m_width > kMaxPictureSide || m_height > kMaxPictureSide || rate.num <= 0 ||
        rate.den <= 0 || av_q2d(rate) > 1000.0) {
        Fail("a picture size or frame rate out of range");
        return false;
    }
    // At 25 frames per second a picture stays 0.04 s.
    m_frameInterval = 1.0 / av_q2d(rate);
    m_videoTimeBase = av_q2d(video->time_base);
    m_videoStart = video->start_time != AV_NOPTS_VALUE ? video->start_time : 0;
    // The container's duration counts in units of AV_TIME_BASE, a millionth of a second: 90500000
    // becomes 90.5 s.
    if (m_format->duration > 0) m_duration = static_cast<double>(m_format->duration) / AV_TIME_BASE;

    // A sound stream that does not decode leaves the movie silent.
    m_audioStream = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, m_videoStream, nullptr, 0);
    if (m_audioStream >= 0) m_audio = openDecoder(m_audioStream);
    if (m_audio) {
        // Channels and rate must be set before SetUpResampler runs, which reads them as its output
        // format. A stream of six channels gives 2 here and is mixed down to stereo.
        m_audioChannels = m_audio->ch_layout.nb_channels >= 2 ? 2 : 1;
        m_audioRate = static_cast<uint32_t>(m_audio->sample_rate);
        SetUpResampler(m_audio->ch_layout, m_audio->sample_fmt, m_audio->sample_rate);
    }
    // A missing resampler stands for every way of having no usable sound: no stream, no decoder or
    // a refused set-up. Clearing the stream index makes Pump pass over sound packets, and zero
    // channels tells callers the movie is silent.
    if (!m_resampler) {
        if (m_audio) avcodec_free_context(&m_audio);
        m_audioStream = -1;
        m_audioChannels = 0;
        m_audioRate = 0;
    }
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    if (!m_packet || !m_frame) {
        Fail("not enough memory");
        return false;
    }
    m_audioEnded = m_audio == nullptr;
    return true;
}

// Works after a failure at any stage of opening and when called twice, since FFmpeg's free
// functions take null and the pointers are reset. Queued pictures are freed one by one before
// their array is emptied, because the array holds bare pointers.
void MOVFFmpegDecoder::Close() {
    for (uint32_t i = 0; i < m_pictures.GetCount(); ++i) av_frame_free(&m_pictures[i]);
    m_pictures.RemoveAll(true);
    m_pictureTimes.RemoveAll(true);
    av_frame_free(&m_current);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    swr_free(&m_resampler);
    // The uninit releases what the layout holds, the free below it the structure itself.
    if (m_resamplerLayout) av_channel_layout_uninit(m_resamplerLayout);
    av_freep(&m_resamplerLayout);
    m_resamplerFormat = AV_SAMPLE_FMT_NONE;
    m_resamplerRate = 0;
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
    // The demuxer reads through m_io, so it is closed before the I/O context goes.
    if (m_format) avformat_close_input(&m_format);
    if (m_io) {
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
    }
    m_samples.RemoveAll(true);
    m_data = nullptr;
    m_descriptor = -1;
    m_size = m_position = 0;
    m_videoStream = m_audioStream = -1;
    m_videoTimeBase = 0.0;
    m_videoStart = 0;
    m_demuxEnded = m_videoEnded = m_audioEnded = false;
    m_soundDropLogged = false;
    m_width = m_height = 0;
    m_frameInterval = m_duration = 0.0;
    m_audioChannels = m_audioRate = 0;
    m_lastPictureTime = -1.0;
    m_soundTime = 0.0;
}

// One call handles one packet, which may yield no output at all, so callers loop and look at their
// queue after each call. The call that meets the end still returns true, because draining may have
// added pictures or sound; the one after it returns false.
bool MOVFFmpegDecoder::Pump() {
    if (!m_format || m_demuxEnded) return false;
    const int read = av_read_frame(m_format, m_packet);
    if (read < 0) {
        // The end of the data (or data that does not read on): the decoders give what they still hold.
        m_demuxEnded = true;
        // A null packet puts a decoder into draining: it gives the frames it still holds and then
        // reports AVERROR_EOF, which sets the ended flags.
        avcodec_send_packet(m_video, nullptr);
        ReceivePictures();
        if (m_audio) {
            avcodec_send_packet(m_audio, nullptr);
            ReceiveSound();
        }
        return true;
    }
    if (m_packet->stream_index == m_videoStream) {
        // The receive functions run until a decoder has nothing more to give, so it has room for
        // the next packet. A packet it refuses is skipped and the movie goes on.
        if (avcodec_send_packet(m_video, m_packet) == 0) ReceivePictures();
    } else if (m_audio && m_packet->stream_index == m_audioStream) {
        if (avcodec_send_packet(m_audio, m_packet) == 0) ReceiveSound();
    }
    av_packet_unref(m_packet);
    return true;
}

void MOVFFmpegDecoder::ReceivePictures() {
    for (;;) {
        const int result = avcodec_receive_frame(m_video, m_frame);
        if (result == AVERROR_EOF) m_videoEnded = true;
        if (result < 0) return;
        if (m_frame->width != static_cast<int>(m_width) || m_frame->height != static_cast<int>(m_height)) {
            // A picture of another size than the stream's: not shown.
            av_frame_unref(m_frame);
            continue;
        }
        // Times count from the stream's first picture; a picture without one follows the last.
        const int64_t stamp = m_frame->best_effort_timestamp;
        // With a time base of 1/12800 and a stream that starts at 1024, stamp 1536 gives 512 /
        // 12800 = 0.04 s.
        double start = stamp == AV_NOPTS_VALUE ? m_lastPictureTime + m_frameInterval
                                               : (static_cast<double>(stamp) - static_cast<double>(m_videoStart)) * m_videoTimeBase;
        // Written as a negation so that NaN is caught too. A first picture without a stamp comes
        // to -1 + 0.04 = -0.96 and is set to 0; a later one before 0 takes the time of the picture
        // before it.
        if (!(start >= 0.0)) start = m_lastPictureTime >= 0.0 ? m_lastPictureTime : 0.0;
        m_lastPictureTime = start;
        AVFrame* kept = av_frame_alloc();
        if (!kept || m_pictures.Add(kept) == 0xFFFFFFFFu) {
            av_frame_free(&kept);
            av_frame_unref(m_frame);
            continue;
        }
        // Both arrays must keep the same length, since one index means the same picture in each; a
        // time that cannot be added takes its picture out again.
        if (m_pictureTimes.Add(start) == 0xFFFFFFFFu) {
            m_pictures.RemoveLast();
            av_frame_free(&kept);
            av_frame_unref(m_frame);
            continue;
        }
        // Moves the reference without copying pixels and leaves m_frame blank for the next
        // receive.
        av_frame_move_ref(kept, m_frame);
    }
}

bool MOVFFmpegDecoder::SetUpResampler(const AVChannelLayout& layout, int format, int rate) {
    // Sound it cannot take leaves the resampler as it was.
    if (rate <= 0 || rate > 192000 || layout.nb_channels <= 0 || !av_channel_layout_check(&layout)) return false;
    swr_free(&m_resampler);
    if (!m_resamplerLayout)
        m_resamplerLayout = static_cast<AVChannelLayout*>(av_mallocz(sizeof(AVChannelLayout)));
    else
        av_channel_layout_uninit(m_resamplerLayout);
    if (!m_resamplerLayout || av_channel_layout_copy(m_resamplerLayout, &layout) < 0) return false;
    m_resamplerFormat = format;
    m_resamplerRate = rate;
    // The output stays at the movie's channels and rate whatever comes in, so sound from before
    // and after a change can wait in one queue.
    AVChannelLayout out;
    av_channel_layout_default(&out, static_cast<int>(m_audioChannels));
    if (swr_alloc_set_opts2(&m_resampler, &out, AV_SAMPLE_FMT_S16, static_cast<int>(m_audioRate), m_resamplerLayout,
                            static_cast<AVSampleFormat>(format), rate, 0, nullptr) < 0 ||
        swr_init(m_resampler) < 0) {
        swr_free(&m_resampler);
    }
    av_channel_layout_uninit(&out);
    return m_resampler != nullptr;
}

// Without a resampler this is false, so a failed set-up is tried again with the next frame. A
// layout comparison that fails gives a negative number and counts as a difference.
bool MOVFFmpegDecoder::ResamplerTakes(const AVFrame& frame) const {
    return m_resampler && frame.format == m_resamplerFormat && frame.sample_rate == m_resamplerRate &&
           av_channel_layout_compare(m_resamplerLayout, &frame.ch_layout) == 0;
}

void MOVFFmpegDecoder::ReceiveSound() {
    for (;;) {
        const int result = avcodec_receive_frame(m_audio, m_frame);
        if (result == AVERROR_EOF) m_audioEnded = true;
        if (result < 0) return;
        // A stream may change its sound between frames (an MP2 stream that goes from stereo to mono): the
        // resampler follows, since it reads exactly the planes it was set up for. Sound it cannot take is
        // dropped.
        if (!ResamplerTakes(*m_frame) && !SetUpResampler(m_frame->ch_layout, m_frame->format, m_frame->sample_rate)) {
            if (!m_soundDropLogged)
                Log::WarningF(3, "Movie : sound of %d channels at %d Hz that cannot be converted is dropped",
                              m_frame->ch_layout.nb_channels, m_frame->sample_rate);
            m_soundDropLogged = true;
            av_frame_unref(m_frame);
            continue;
        }
        // An upper bound per channel, which includes sound the resampler still holds from earlier
        // frames.
        const int room = swr_get_out_samples(m_resampler, m_frame->nb_samples);
        if (room > 0 && m_samples.GetCount() < kMaxWaitingSamples) {
            // Room is made for the upper bound and the unused tail cut off after converting: with
            // room 1056 in stereo 2112 samples are added, and if 1024 come out per channel 2048
            // stay and 64 go. A failed conversion removes them all.
            const uint32_t at = m_samples.AddEmpty(static_cast<uint32_t>(room) * m_audioChannels, false);
            if (at != 0xFFFFFFFFu) {
                uint8_t* out = reinterpret_cast<uint8_t*>(m_samples.GetData() + at);
                const int made = swr_convert(m_resampler, &out, room, const_cast<const uint8_t**>(m_frame->extended_data),
                                             m_frame->nb_samples);
                const uint32_t kept = made > 0 ? static_cast<uint32_t>(made) * m_audioChannels : 0;
                m_samples.RemoveAt(at + kept, m_samples.GetCount() - at - kept);
            }
        }
        av_frame_unref(m_frame);
    }
}

// With an interval of 0.04 s and time 0.10, the pictures ending at 0.04 and 0.08 are passed over
// and the one ending at 0.12 is returned.
bool MOVFFmpegDecoder::NextPicture(double time, double& end) {
    if (!m_format) return false;
    for (;;) {
        while (m_pictures.IsEmpty()) {
            if (m_videoEnded || !Pump()) {
                // Also set when Pump has run dry without the decoder reporting its end, so that
                // HasEnded becomes true.
                m_videoEnded = true;
                return false;
            }
        }
        AVFrame* picture = m_pictures[0];
        const double pictureEnd = m_pictureTimes[0] + m_frameInterval;
        m_pictures.RemoveAt(0);
        m_pictureTimes.RemoveAt(0);
        // Ownership passes from the queue to m_current, for skipped pictures as well. When the
        // video runs out, m_current stays the last picture taken.
        av_frame_free(&m_current);
        m_current = picture;
        // A late picture is skipped unless it is the last one.
        if (pictureEnd >= time || (m_pictures.IsEmpty() && m_videoEnded)) {
            end = pictureEnd;
            return true;
        }
    }
}

bool MOVFFmpegDecoder::ConvertPicture(uint8_t* destination, uint32_t destinationWidth, uint32_t destinationHeight,
                                      uint32_t bytesPerPixel, bool blueFirst) {
    if (!m_current || !destination || (bytesPerPixel != 3 && bytesPerPixel != 4) || destinationWidth < m_width ||
        destinationHeight < m_height)
        return false;
    const AVPixelFormat format = bytesPerPixel == 4 ? (blueFirst ? AV_PIX_FMT_BGRA : AV_PIX_FMT_RGBA)
                                                     : (blueFirst ? AV_PIX_FMT_BGR24 : AV_PIX_FMT_RGB24);
    // The context is reused while sizes and formats stay the same and replaced when they change.
    // Source and target sizes are equal, so only the pixel format is converted; ReceivePictures
    // lets no other size through.
    m_scaler = sws_getCachedContext(m_scaler, static_cast<int>(m_width), static_cast<int>(m_height),
                                    static_cast<AVPixelFormat>(m_current->format), static_cast<int>(m_width),
                                    static_cast<int>(m_height), format, SWS_POINT, nullptr, nullptr, nullptr);
    if (!m_scaler) return false;
    // Rows go bottom-up: the last destination row of the picture first, walking up.
    const int stride = static_cast<int>(destinationWidth * bytesPerPixel);
    // For a picture 4 rows high in a destination 8 pixels wide with 4 bytes each, the stride is
    // 32: the top row goes to offset 96 and the next ones to 64, 32 and 0. Destination pixels
    // beyond the picture are left as they are.
    uint8_t* planes[4] = {destination + static_cast<size_t>(m_height - 1) * stride, nullptr, nullptr, nullptr};
    const int strides[4] = {-stride, 0, 0, 0};
    return sws_scale(m_scaler, m_current->data, m_current->linesize, 0, static_cast<int>(m_height), planes, strides) > 0;
}

void MOVFFmpegDecoder::DecodeSound(double time) {
    if (!m_audio || m_audioRate == 0) return;
    // The waiting sound ends at its start time plus its length: 9600 stereo samples at 48000 Hz
    // are 4800 per channel, so from 2.0 s they reach 2.1 s. The picture limit is needed because
    // Pump also queues the pictures that lie between the sound packets.
    while (!m_audioEnded && m_soundTime + static_cast<double>(m_samples.GetCount() / m_audioChannels) / m_audioRate < time &&
           m_samples.GetCount() < kMaxWaitingSamples && m_pictures.GetCount() < kMaxWaitingPictures) {
        if (!Pump()) {
            m_audioEnded = true;
            break;
        }
    }
}

void MOVFFmpegDecoder::DropSamples(uint32_t count) {
    if (m_audioChannels == 0) return;
    // Only whole groups of channels may go, or left and right would change places: 9601 in stereo
    // drops 9600, and m_soundTime moves on by 4800 / 48000 = 0.1 s.
    count -= count % m_audioChannels;
    if (count > m_samples.GetCount()) count = m_samples.GetCount() - m_samples.GetCount() % m_audioChannels;
    m_samples.RemoveAt(0, count);
    m_soundTime += static_cast<double>(count / m_audioChannels) / m_audioRate;
}

}  // namespace EngineCore
