/*
 * Plays MP4 and M4V movies from a file held whole in memory, driven by the movie's clock. Open
 * either leaves the movie waiting for streamed data or opens the decoder and publishes the movie's
 * size, rate and sound format. After that DecodeFrame advances the picture when its time is up,
 * ConvertFrame writes it into the movie's frame buffer, and DecodeAudio moves due sound into the
 * movie's sample queue. That queue is changed under the audio lock, while progress is answered
 * from atomics without touching the decoder.
 */
#include "EngineCore/LowLevel/Movie/MOVFFmpegBackEnd.h"

#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVTheoraBackEnd.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

namespace EngineCore {

bool MOVFFmpegBackEnd::HandlesExtension(const char* extension) {
    return extension && (strcasecmp(extension, "mp4") == 0 || strcasecmp(extension, "m4v") == 0);
}

// A streaming source makes this return true with the decoder still closed; the decoding methods
// refuse to work while kWaitingForData is set. Decoding needs an Open that finds the source no
// longer streaming.
bool MOVFFmpegBackEnd::Open(MOVMovie& movie, const char* path) {
    File& source = movie.m_source;
    if (!movie.OpenSource(path)) return false;
    // The container's index may lie at its end: the movie waits until the whole file is there. A streamed
    // file's buffer is filled only as far as its allocation, so it gets room for all of the file as far as
    // its size is known, and a byte more, by which the end of the file is seen.
    if (source.IsStreaming()) {
        source.Lock(true);
        const uint32_t size = source.GetFileSize();
        // The size is tested first, so size + 1 cannot wrap. A file of 1000 bytes reserves 1001.
        const bool room = size < File::kMaxWholeFileSize && source.GetBuffer().Reserve(size + 1);
        source.Lock(false);
        if (!room) {
            Log::ErrorF(3, "Movie '%s' : the file cannot be held whole (%u bytes)", path ? path : movie.GetName().GetBuffer(),
                        size);
            // Cleared before Close, which leaves the source open as long as this flag is set.
            movie.ClearMovieFlags(MOVMovie::kWaitingForData);
            Close(movie);
            return false;
        }
        movie.SetMovieFlags(MOVMovie::kWaitingForData);
        return true;
    }
    movie.ClearMovieFlags(MOVMovie::kWaitingForData);
    // A file cut short by a failed read is not the movie (the log said why).
    if (source.GetStreamFlags() & File::kReadFailed) {
        Close(movie);
        return false;
    }
    // The source stays locked while the decoder opens on the buffer's own pointer and size.
    source.Lock(true);
    const Buffer& bytes = source.GetBuffer();
    const bool decodes = m_decoder.Open(bytes.GetData(), bytes.GetDataSize());
    source.Lock(false);
    if (!decodes) {
        Log::ErrorF(3, "Movie '%s' : %s", path ? path : movie.GetName().GetBuffer(), m_decoder.GetError());
        Close(movie);
        return false;
    }
    // An interval of 0.04 seconds gives 25 frames per second, and the same 0.04 becomes the audio
    // lead, the margin DecodeAudio allows on either side of the clock.
    const double interval = m_decoder.GetFrameInterval();
    movie.m_frameRate.store(static_cast<float>(1.0 / interval), std::memory_order_release);
    movie.m_frameInterval = static_cast<float>(interval);
    movie.m_audioLead = static_cast<float>(interval);
    movie.m_videoWidth = static_cast<uint16_t>(m_decoder.GetWidth());
    movie.m_videoHeight = static_cast<uint16_t>(m_decoder.GetHeight());
    m_duration.store(m_decoder.GetDuration(), std::memory_order_release);
    m_audioChannels.store(m_decoder.GetAudioChannels(), std::memory_order_release);
    m_audioRate.store(m_decoder.GetAudioRate(), std::memory_order_release);
    return true;
}

// Also the clean-up path of a failed Open. Resetting the ended flag and both times brings the
// playback progress back to 0.
void MOVFFmpegBackEnd::Close(MOVMovie& movie) {
    movie.LockAudio();
    ClearAudio(movie);
    movie.UnlockAudio();
    m_decoder.Close();
    m_videoTime.store(0.0, std::memory_order_release);
    m_duration.store(0.0, std::memory_order_release);
    m_ended.store(false, std::memory_order_release);
    m_audioChannels.store(0, std::memory_order_release);
    m_audioRate.store(0, std::memory_order_release);
    // A movie still waiting keeps its source open, so the data already streamed is not given up.
    if (!movie.HasMovieFlag(MOVMovie::kWaitingForData)) movie.m_source.Close();
    movie.m_frameRate.store(0.0f, std::memory_order_release);
    movie.m_readPosition = 0;
}

bool MOVFFmpegBackEnd::DecodeFrame(MOVMovie& movie) {
    if (movie.HasMovieFlag(MOVMovie::kWaitingForData) || !m_decoder.IsOpen()) return false;
    const double clock = movie.GetClock();
    // The stored time is the end of the current picture: with 0.08 stored, a clock of 0.05 keeps
    // that picture and 0.08 asks for the next. The initial 0 lets the first picture through at
    // once.
    if (m_videoTime.load(std::memory_order_relaxed) > clock) return false;
    double end = 0.0;
    if (!m_decoder.NextPicture(clock, end)) {
        // The last picture has been shown: the movie ends.
        m_ended.store(true, std::memory_order_release);
        movie.Pause();
        return false;
    }
    m_videoTime.store(end, std::memory_order_release);
    return true;
}

bool MOVFFmpegBackEnd::ConvertFrame(MOVMovie& movie) {
    if (movie.HasMovieFlag(MOVMovie::kWaitingForData) || !movie.m_frameDecoded.load(std::memory_order_acquire) ||
        !movie.m_frameBuffer || !movie.m_texture || !m_decoder.IsOpen())
        return false;
    const uint32_t bytesPerPixel = movie.m_bytesPerPixel;
    const uint8_t format = movie.m_textureFormat;
    // In these formats the first byte of a pixel is blue; the flag steers both the conversion and
    // the colour-key test below.
    const bool blueFirst = format == 2 || format == 5 || format == 6 || format == 9 || format == 10;
    if (!m_decoder.ConvertPicture(movie.m_frameBuffer, movie.m_textureWidth, movie.m_textureHeight, bytesPerPixel,
                                  blueFirst))
        return false;
    // The key result goes into the fourth byte of a pixel, so textures with fewer bytes skip this
    // pass.
    if (movie.HasMovieFlag(MOVMovie::kColourKey) && bytesPerPixel == 4) {
        // The rows of the picture lie bottom-up from the buffer's start.
        for (uint32_t row = 0; row < m_decoder.GetHeight(); ++row) {
            // Rows are a texture width apart, not a picture width: at 512 texels, row 2 starts at
            // byte 4096. Texels beyond the picture's width are left alone.
            uint8_t* pixel = movie.m_frameBuffer + static_cast<size_t>(row) * movie.m_textureWidth * 4;
            for (uint32_t x = 0; x < m_decoder.GetWidth(); ++x, pixel += 4) {
                // The key test gets red first, so the outer bytes are swapped for blue-first
                // formats. A match becomes fully transparent, all else opaque.
                const uint8_t rgb[3] = {blueFirst ? pixel[2] : pixel[0], pixel[1], blueFirst ? pixel[0] : pixel[2]};
                pixel[3] = MOVTheoraBackEnd::MatchesColourKey(rgb, movie.m_colourKey) ? 0 : 255;
            }
        }
    }
    return true;
}

// Takes no lock itself; Close holds the audio lock around the call.
void MOVFFmpegBackEnd::ClearAudio(MOVMovie& movie) {
    movie.m_audioSamples.RemoveAll(false);
    m_audioReady.store(false, std::memory_order_release);
}

bool MOVFFmpegBackEnd::DecodeAudio(MOVMovie& movie) {
    if (movie.HasMovieFlag(MOVMovie::kWaitingForData) || !m_decoder.IsOpen()) return false;
    // Sound still pending is announced again and nothing is added, which keeps the queue from
    // growing ahead of the device.
    if (movie.HasPendingAudio()) {
        m_audioReady.store(true, std::memory_order_release);
        return true;
    }
    const uint32_t channels = m_decoder.GetAudioChannels(), rate = m_decoder.GetAudioRate();
    // A movie without sound counts as success, so silence is not taken for a failure.
    if (channels == 0 || rate == 0) return true;
    const double clock = movie.GetClock();
    const double lead = movie.m_audioLead;
    m_decoder.DecodeSound(clock + lead);
    // Sound that is already late is dropped; what falls due before clock + lead goes to the sound device.
    const double late = clock - lead - m_decoder.GetSoundTime();
    // With clock 10, lead 0.04, sound time 9.90 and 48000 Hz stereo, 0.06 seconds are late: 2880
    // frames, or 5760 samples. Multiplying by the channels after the cast drops whole frames, so
    // left and right stay in step. The cap keeps the cast within range.
    if (late > 0.0) m_decoder.DropSamples(static_cast<uint32_t>(std::min(late * rate, 1e9)) * channels);
    // The sound time is read again because dropping late samples may have moved it.
    const double due = clock + lead - m_decoder.GetSoundTime();
    uint32_t count = due > 0.0 ? static_cast<uint32_t>(std::min(due * rate, 1e9)) * channels : 0;
    if (count > m_decoder.GetSampleCount()) count = m_decoder.GetSampleCount();
    if (count > 0) {
        movie.LockAudio();
        Array<int16_t, 0>& samples = movie.m_audioSamples;
        const uint32_t at = samples.AddEmpty(count, false);
        // When the queue cannot grow, nothing is copied, yet the samples are dropped below all the
        // same, so the sound goes on from a later point.
        if (at != 0xFFFFFFFFu) std::memcpy(samples.GetData() + at, m_decoder.GetSamples(), sizeof(int16_t) * count);
        movie.UnlockAudio();
        m_decoder.DropSamples(count);
    }
    movie.LockAudio();
    m_audioReady.store(!movie.m_audioSamples.IsEmpty(), std::memory_order_release);
    movie.UnlockAudio();
    return true;
}

float MOVFFmpegBackEnd::GetPlaybackProgress() const {
    if (m_ended.load(std::memory_order_acquire)) return 1.0f;
    const double duration = m_duration.load(std::memory_order_acquire);
    if (duration <= 0.0) return 0.0f;
    const double progress = m_videoTime.load(std::memory_order_acquire) / duration;
    // Held at 0.99 until the decoder has run out of pictures, so 1 means ended: 59.8 of 60 seconds
    // gives 0.99, not 0.997.
    return progress < 0.99 ? static_cast<float>(progress) : 0.99f;
}

float MOVFFmpegBackEnd::GetBufferingProgress(const MOVMovie& movie) const {
    // All or nothing, since playback cannot begin on part of the file.
    return movie.HasMovieFlag(MOVMovie::kWaitingForData) ? 0.0f : 1.0f;
}

}  // namespace EngineCore
