/*
 * Builds test movies in memory by two separate routes. EncodeMovie drives the Theora and Vorbis
 * encoders itself and appends their Ogg pages to one byte vector: headers first, then for each
 * frame its picture pages followed by the sound of the same span. EncodeMP4 writes ffmpeg command
 * lines instead, lets the tool work on files under /tmp, and reads the finished movie back before
 * removing them.
 */
#include "MovieTesting.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace MovieTesting {

namespace {

// Header and body lie in separate memory that belongs to the stream and holds only until its next
// call, so both are copied at once.
void AppendPage(std::vector<uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

// Flushing forces out a page that is not full yet, so the stream ends on a page boundary after
// each call; the interleaving in EncodeMovie rests on that.
void FlushAll(std::vector<uint8_t>& out, ogg_stream_state& stream) {
    ogg_page page;
    while (ogg_stream_flush(&stream, &page) > 0) AppendPage(out, page);
}

struct Vorbis {
    vorbis_info info;
    vorbis_comment comment;
    vorbis_dsp_state dsp;
    vorbis_block block;
    ogg_stream_state stream;
    // Samples per channel fed so far: the time base that keeps the tone's phase continuous from
    // one FeedVorbis call to the next.
    uint64_t written = 0;
};

// Feeds count frames of the tone (or the end of the data when count is 0) and queues what comes out.
void FeedVorbis(Vorbis& v, const MovieSpec& spec, uint32_t count) {
    if (count > 0) {
        float** buffer = vorbis_analysis_buffer(&v.dsp, static_cast<int>(count));
        for (uint32_t i = 0; i < count; ++i) {
            // With a rate of 22050 and 2205 samples a call, the second call starts at t = 2205 /
            // 22050 = 0.1 s, just where the first one stopped.
            const double t = static_cast<double>(v.written + i) / spec.audioRate;
            const float sample = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * spec.toneHz * t));
            for (uint32_t c = 0; c < spec.audioChannels; ++c) buffer[c][i] = sample;
        }
        v.written += count;
    }
    // A count of 0 tells libvorbis that the sound is over, which lets the loop below draw out what
    // it still holds and marks the last packet as the end of the stream.
    vorbis_analysis_wrote(&v.dsp, static_cast<int>(count));
    while (vorbis_analysis_blockout(&v.dsp, &v.block) == 1) {
        // No packet is taken here, because the bitrate manager gets the block and hands the
        // packets out in the inner loop.
        vorbis_analysis(&v.block, nullptr);
        vorbis_bitrate_addblock(&v.block);
        ogg_packet packet;
        while (vorbis_bitrate_flushpacket(&v.dsp, &packet) == 1) ogg_stream_packetin(&v.stream, &packet);
    }
}

}  // namespace

MovieSpec SolidMovie(uint32_t count, FrameColours colours, uint32_t fps) {
    MovieSpec spec;
    spec.fps = fps;
    spec.frames.assign(count, colours);
    return spec;
}

std::vector<uint8_t> EncodeMovie(const MovieSpec& spec) {
    std::vector<uint8_t> out;
    const bool video = !spec.frames.empty();
    const bool audio = spec.audioChannels > 0;

    th_info info;
    th_info_init(&info);
    // Theora codes whole 16-pixel blocks: a width of 33 becomes (33 + 15) & ~15 = 48, while 32
    // stays 32.
    info.frame_width = (spec.width + 15) & ~15u;
    info.frame_height = (spec.height + 15) & ~15u;
    info.pic_width = spec.width;
    info.pic_height = spec.height;
    info.pic_x = 0;
    info.pic_y = 0;
    info.colorspace = TH_CS_UNSPECIFIED;
    info.pixel_fmt = TH_PF_420;
    // Without a target bitrate the encoder goes by quality, and 63 is the top of its scale, which
    // keeps the decoded colours near those of the spec.
    info.target_bitrate = 0;
    info.quality = 63;
    info.fps_numerator = spec.fps;
    info.fps_denominator = 1;
    info.aspect_numerator = 1;
    info.aspect_denominator = 1;
    // The low 6 bits of a granule position count the frames since the last keyframe, so keyframes
    // are at most 64 frames apart.
    info.keyframe_granule_shift = 6;
    th_enc_ctx* encoder = video ? th_encode_alloc(&info) : nullptr;
    if (video && !encoder) return out;
    th_comment comment;
    th_comment_init(&comment);
    ogg_stream_state theora;
    // The two serial numbers must differ, since a reader tells the interleaved streams apart by
    // them.
    ogg_stream_init(&theora, 0x1234);

    Vorbis v;
    ogg_stream_init(&v.stream, 0x5678);
    vorbis_info_init(&v.info);
    vorbis_comment_init(&v.comment);
    if (audio) {
        if (vorbis_encode_init_vbr(&v.info, static_cast<long>(spec.audioChannels), static_cast<long>(spec.audioRate), 0.1f) != 0)
            return out;
        vorbis_analysis_init(&v.dsp, &v.info);
        vorbis_block_init(&v.dsp, &v.block);
    }

    // Headers: each stream's first packet on a page of its own (Theora first), then the others.
    ogg_packet packet;
    if (video) {
        bool first = true;
        while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
            ogg_stream_packetin(&theora, &packet);
            if (first) FlushAll(out, theora);
            first = false;
        }
    }
    if (audio) {
        ogg_packet identification, commentPacket, codebooks;
        vorbis_analysis_headerout(&v.dsp, &v.comment, &identification, &commentPacket, &codebooks);
        // The three Vorbis headers must go in as identification, comment, codebooks: a decoder
        // takes them in this order only.
        ogg_stream_packetin(&v.stream, &identification);
        FlushAll(out, v.stream);
        ogg_stream_packetin(&v.stream, &commentPacket);
        ogg_stream_packetin(&v.stream, &codebooks);
    }
    // The remaining headers wait until both first pages are out, because Ogg wants the opening
    // page of every stream ahead of any other page. Flushing them here also makes the data start
    // on a fresh page.
    if (video) FlushAll(out, theora);
    if (audio) FlushAll(out, v.stream);

    // Sound alone runs for ten rounds, which is one second at the default 10 fps.
    const uint32_t frames = video ? static_cast<uint32_t>(spec.frames.size()) : 10;
    // Whole samples only: 22050 / 10 gives 2205, but 22050 / 24 gives 918 and drops 0.75 of a
    // sample per frame. The rate fps counts for sound alone too and must not be 0.
    const uint32_t samplesPerFrame = spec.audioRate / spec.fps;
    std::vector<uint8_t> planes[3];
    // The fixed seed makes the noise the same for the same spec on every run.
    uint32_t noise = 1;
    for (uint32_t f = 0; f < frames; ++f) {
        if (video) {
            th_ycbcr_buffer buffer;
            for (int p = 0; p < 3; ++p) {
                // In 4:2:0 each chroma plane has half the width and half the height: 32x32 luma
                // goes with 16x16 Cb and Cr.
                const uint32_t w = p == 0 ? info.frame_width : info.frame_width / 2;
                const uint32_t h = p == 0 ? info.frame_height : info.frame_height / 2;
                planes[p].assign(w * h, 0);
                for (uint32_t y = 0; y < h; ++y) {
                    // Row 0 is the top of the picture.
                    const bool top = y < h / 2;
                    const uint8_t value = top ? spec.frames[f].top[p] : spec.frames[f].bottom[p];
                    for (uint32_t x = 0; x < w; ++x) {
                        noise = noise * 1103515245u + 12345u;
                        const bool noisy = p == 0 && f < spec.noisyFrames;
                        // The higher bits are taken because the low bits of such a generator
                        // repeat after a short period.
                        planes[p][y * w + x] = noisy ? static_cast<uint8_t>(noise >> 16) : value;
                    }
                }
                buffer[p].width = static_cast<int>(w);
                buffer[p].height = static_cast<int>(h);
                buffer[p].stride = static_cast<int>(w);
                buffer[p].data = planes[p].data();
            }
            // Each frame's packets are drawn before the next frame goes in; the flag f + 1 ==
            // frames lets the encoder mark the last packet as the end of the stream.
            th_encode_ycbcr_in(encoder, buffer);
            while (th_encode_packetout(encoder, f + 1 == frames, &packet) > 0) ogg_stream_packetin(&theora, &packet);
            FlushAll(out, theora);
        }
        if (audio) {
            FeedVorbis(v, spec, samplesPerFrame);
            if (f + 1 == frames) FeedVorbis(v, spec, 0);
            FlushAll(out, v.stream);
        }
    }

    if (encoder) th_encode_free(encoder);
    th_comment_clear(&comment);
    th_info_clear(&info);
    ogg_stream_clear(&theora);
    // The block and the analysis state were set up for sound only, whereas the other structures
    // were initialised in either case. They go in reverse order, the state before the vorbis_info
    // it refers to.
    if (audio) {
        vorbis_block_clear(&v.block);
        vorbis_dsp_clear(&v.dsp);
    }
    vorbis_comment_clear(&v.comment);
    vorbis_info_clear(&v.info);
    ogg_stream_clear(&v.stream);
    return out;
}

namespace {

// The tone of the movie's description as MP2 streams, one for each channel count, joined byte after byte
// into one file at path.
bool JoinMP2Streams(const MP4Spec& spec, const std::string& path) {
    std::ofstream joined(path, std::ios::binary | std::ios::trunc);
    for (size_t i = 0; i < spec.mp2Channels.size(); ++i) {
        const std::string part = path + "." + std::to_string(i);
        char command[512];
        std::snprintf(command, sizeof(command),
                      "ffmpeg -hide_banner -loglevel error -y -f lavfi -i sine=frequency=%g:sample_rate=22050:duration=%g "
                      "-ac %u -c:a mp2 -b:a 64k -f mp2 '%s'",
                      spec.toneHz, spec.secondsEach, spec.mp2Channels[i], part.c_str());
        const bool made = std::system(command) == 0;
        std::ifstream in(part, std::ios::binary);
        // Inserting an empty buffer sets the fail bit of joined, so a part without any bytes makes
        // the final check return false as well.
        joined << in.rdbuf();
        // The part goes before the result is looked at, so a failed command leaves none behind;
        // the joined file itself is the caller's to remove.
        std::remove(part.c_str());
        if (!made) return false;
    }
    return static_cast<bool>(joined);
}

}  // namespace

std::vector<uint8_t> EncodeMP4(const MP4Spec& spec) {
    static int serial = 0;
    // The process id and the counter keep the files of parallel test processes and of successive
    // calls apart.
    const std::string path = "/tmp/movie_mp4_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".mp4";
    const std::string mp2 = path + ".mp2";
    const bool joined = spec.toneHz > 0.0 && !spec.mp2Channels.empty();
    if (joined && !JoinMP2Streams(spec, mp2)) {
        std::remove(mp2.c_str());
        return {};
    }
    std::string command = "ffmpeg -hide_banner -loglevel error -y";
    char input[160];
    for (uint32_t colour : spec.colours) {
        // The mask drops bits above the colour and %06X keeps leading zeros: 0xFF0000FF is written
        // as 0x0000FF.
        std::snprintf(input, sizeof(input), " -f lavfi -i color=c=0x%06X:s=%ux%u:r=%u:d=%g", colour & 0xFFFFFFu,
                      spec.width, spec.height, spec.fps, spec.secondsEach);
        command += input;
        // The comma chains the noise filter onto the colour source just added, within the same
        // input.
        if (spec.noise) command += ",noise=alls=" + std::to_string(spec.noise) + ":allf=t+u";
    }
    const double seconds = spec.secondsEach * static_cast<double>(spec.colours.size());
    if (joined) {
        command += " -f mp3 -i '" + mp2 + "'";  // FFmpeg's MP3 reader reads MP2 streams too
    } else if (spec.toneHz > 0.0) {
        std::snprintf(input, sizeof(input), " -f lavfi -i sine=frequency=%g:sample_rate=22050:duration=%g", spec.toneHz,
                      seconds);
        command += input;
    }
    command += " -filter_complex '";
    // The colours are inputs 0 to n - 1, so the sound added after them has index n. Two colours
    // give [0:v][1:v]concat=n=2:v=1:a=0[v], and the sound is mapped as 2:a.
    for (size_t i = 0; i < spec.colours.size(); ++i) command += "[" + std::to_string(i) + ":v]";
    command += "concat=n=" + std::to_string(spec.colours.size()) + ":v=1:a=0[v]' -map '[v]'";
    // Copying passes the MP2 frames through unchanged, which keeps the change of channels
    // mid-stream; encoding them again would give the track one layout.
    if (joined) command += " -map " + std::to_string(spec.colours.size()) + ":a -c:a copy";
    else if (spec.toneHz > 0.0) command += " -map " + std::to_string(spec.colours.size()) + ":a -c:a aac -b:a 64k";
    command += " -c:v mpeg4 -q:v 2 -pix_fmt yuv420p -f mp4 '" + path + "'";
    std::vector<uint8_t> bytes;
    if (std::system(command.c_str()) == 0) {
        std::ifstream in(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(path.c_str());
    std::remove(mp2.c_str());
    return bytes;
}

}  // namespace MovieTesting
