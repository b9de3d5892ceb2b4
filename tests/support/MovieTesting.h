#pragma once
// Test movies made on the spot with libtheora's and libvorbis's encoders: an Ogg file with a Theora video
// stream of solid-coloured frames (each frame a top and a bottom half of its own Y'CbCr colour), an
// optional Vorbis sound track of a sine tone, or a Vorbis stream alone. MPEG-4 movies in an MP4 container
// are made by Debian's ffmpeg tool.

#include <cstdint>
#include <vector>

namespace MovieTesting {

struct FrameColours {
    uint8_t top[3];     ///< Y', Cb, Cr of the upper half of the picture
    uint8_t bottom[3];  ///< of the lower half
};

struct MovieSpec {
    uint32_t width = 32;   ///< picture size; the coded frame is rounded up to whole 16-pixel blocks
    uint32_t height = 32;
    uint32_t fps = 10;
    std::vector<FrameColours> frames;  ///< empty: no video stream at all
    uint32_t noisyFrames = 0;          ///< the first frames get random luma (large, hard to compress)
    uint32_t audioChannels = 0;        ///< 0: no sound track
    uint32_t audioRate = 22050;
    float toneHz = 440.0f;
};

/// The Ogg file's bytes; empty when an encoder refused the settings.
std::vector<uint8_t> EncodeMovie(const MovieSpec& spec);

/// A spec of count frames all of one colour pair.
MovieSpec SolidMovie(uint32_t count, FrameColours colours, uint32_t fps = 10);

/// An MPEG-4 (part 2) movie in an MP4 container: one solid R, G, B colour (0xRRGGBB) after the other, each
/// for secondsEach, at fps; with a sine tone of toneHz in AAC when toneHz is not 0. Empty when ffmpeg failed.
struct MP4Spec {
    uint32_t width = 32;
    uint32_t height = 32;
    uint32_t fps = 10;
    std::vector<uint32_t> colours;
    double secondsEach = 0.5;
    double toneHz = 0.0;
    /// Not empty (with a tone): the sound is MP2 instead, MP2 streams of the tone joined one after the
    /// other, one per entry with that many channels, each for secondsEach; the container keeps the first
    /// stream's settings, so the channels change mid-stream.
    std::vector<uint32_t> mp2Channels;
    /// Not 0: noise of that strength (1-100) moves over each picture, so that the file grows large.
    uint32_t noise = 0;
};
std::vector<uint8_t> EncodeMP4(const MP4Spec& spec);

}  // namespace MovieTesting
