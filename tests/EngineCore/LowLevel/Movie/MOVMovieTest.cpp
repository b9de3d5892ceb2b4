// Movies on a real GL ES context: test movies encoded here with libtheora and libvorbis, decoded through
// the Theora back end into their textures and probed as drawn pixels. Most tests drive the decoding
// steps themselves with the player thread destroyed, moving the movie's clock by hand; the player tests
// run the real thread and stop it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Core/Vector3.h"
#include "EngineCore/LowLevel/Graphics/TextureTesting.h"
#include "EngineCore/LowLevel/Movie/MOVFFmpegDecoder.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"
#include "EngineCore/LowLevel/Movie/MOVTheoraBackEnd.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "EngineCore/Kernel/KernelTesting.h"
#include "tools/DemoBuilder/DemoBuilder.h"
#include "tools/PackWriter/PackWriter.h"
#include "support/LogCapture.h"
#include "support/MovieTesting.h"
#include "support/SoundTesting.h"

using namespace EngineCore;
using MovieTesting::FrameColours;
using MovieTesting::MovieSpec;

namespace {

bool Logged(const TestSupport::LogCapture& log, const std::string& text) { return log.Count('E', text) > 0; }

// Y'CbCr colours of the test frames and what they convert to.
constexpr FrameColours kLightOverDark = {{200, 128, 128}, {50, 128, 128}};
constexpr FrameColours kOrangeOverLight = {{100, 50, 200}, {200, 128, 128}};
constexpr FrameColours kDarkOverOrange = {{50, 128, 128}, {100, 50, 200}};

struct RGB {
    int r, g, b;
};
RGB Converted(const uint8_t yuv[3]) {
    uint8_t rgb[3];
    MOVTheoraBackEnd::ConvertPixel(yuv[0], yuv[1], yuv[2], rgb);
    return {rgb[0], rgb[1], rgb[2]};
}

class MovieTest : public TextureTesting::TextureFixture {
protected:
    void SetUp() override {
        TextureFixture::SetUp();
        if (HasFatalFailure()) return;
        // Without its thread the player registers nothing: the tests run the decoding steps.
        if (!mThreaded) Kernel::GetInstance()->GetMoviePlayer()->Destroy();
    }
    void TearDown() override {
        for (MOVMovie* movie : mMovies) movie->Release();
        mMovies.clear();
        TextureFixture::TearDown();
    }

    std::string WriteMovie(const std::string& file, const std::vector<uint8_t>& bytes) {
        return Write("Resources/Movies/" + file, bytes);
    }
    MOVMovie* Keep(MOVMovie* movie) {
        if (movie) mMovies.push_back(movie);
        return movie;
    }
    MOVMovie* Get(const char* name) {
        return Keep(static_cast<MOVMovie*>(mFactory->GetResource(Resource::kMovie, String(name))));
    }
    MOVMovie* External(const char* path) { return Keep(MOVMovie::CreateFromExternalFile(String(path))); }

    // One pass of the player thread's work on a playing movie, with the clock moved by dt.
    static bool Step(MOVMovie* movie, float dt) {
        EXPECT_TRUE(movie->TryLockDecoder());
        movie->AdvanceClock(dt);
        movie->DecodeAudio();
        const bool decoded = movie->DecodeFrame();
        movie->ConvertFrame();
        movie->UnlockDecoder();
        return decoded;
    }
    // The colours drawn at the upper and lower half of the movie's texture.
    void ExpectPicture(MOVMovie* movie, const FrameColours& colours) {
        GFXTexture* texture = movie->GetTexture();
        ASSERT_NE(texture, nullptr);
        Draw(texture->DeviceTexture);
        const RGB top = Converted(colours.top), bottom = Converted(colours.bottom);
        const TestSupport::Pixel up = Probe(0.5f, 0.75f), down = Probe(0.5f, 0.25f);
        EXPECT_TRUE(Near(up, top.r, top.g, top.b, 10))
            << int(up.r) << "," << int(up.g) << "," << int(up.b) << " want " << top.r << "," << top.g << "," << top.b;
        EXPECT_TRUE(Near(down, bottom.r, bottom.g, bottom.b, 10))
            << int(down.r) << "," << int(down.g) << "," << int(down.b) << " want " << bottom.r << "," << bottom.g
            << "," << bottom.b;
    }

    void ExpectOneOfThePictures(MOVMovie* movie, const MovieSpec& spec) {
        GFXTexture* texture = movie->GetTexture();
        ASSERT_NE(texture, nullptr);
        Draw(texture->DeviceTexture);
        const TestSupport::Pixel up = Probe(0.5f, 0.75f), down = Probe(0.5f, 0.25f);
        bool found = false;
        for (const FrameColours& colours : spec.frames) {
            const RGB top = Converted(colours.top), bottom = Converted(colours.bottom);
            found = found || (Near(up, top.r, top.g, top.b, 10) && Near(down, bottom.r, bottom.g, bottom.b, 10));
        }
        EXPECT_TRUE(found) << int(up.r) << "," << int(up.g) << "," << int(up.b) << " over " << int(down.r) << ","
                           << int(down.g) << "," << int(down.b);
    }

    // Plays a movie to its end, the clock following its pictures so that none is late and each one is
    // shown, while the file manager's thread tops up a file that still streams in; bounded by passes.
    // Whether its progress never went back, and stayed at 0.99 at most while it played.
    bool PlayEachPicture(MOVMovie* movie) {
        float progress = 0.0f;
        bool steady = true;
        for (int i = 0; i < 20000 && !movie->HasMovieFlag(MOVMovie::kPaused); ++i) {
            // A playing movie that waits for its data opens again as it is drawn.
            if (movie->HasMovieFlag(MOVMovie::kWaitingForData)) movie->GetTexture();
            // A paused movie uploads its waiting picture at once, so no picture waits when the next comes.
            movie->Pause();
            movie->GetTexture();
            movie->Play();
            Step(movie, std::max(0.0f, movie->GetPlaybackCursor() + 0.001f - movie->GetClock()));
            if (movie->HasMovieFlag(MOVMovie::kBuffering)) {
                EXPECT_TRUE(movie->TryLockDecoder());
                movie->EndBufferingWhenReady();
                movie->UnlockDecoder();
            }
            const float now = movie->GetPlaybackProgress();
            steady = steady && now >= progress && (movie->HasMovieFlag(MOVMovie::kPaused) || now <= 0.99f);
            progress = now;
            usleep(100);
        }
        return steady;
    }

    bool mThreaded = false;
    std::vector<MOVMovie*> mMovies;
};

class MoviePlayerTest : public MovieTest {
protected:
    MoviePlayerTest() { mThreaded = true; }
};

MovieSpec ThreeFrames() {
    MovieSpec spec;
    spec.frames = {kLightOverDark, kOrangeOverLight, kDarkOverOrange};
    return spec;
}

// A movie of noisy pictures, larger than one and a half first windows of a streamed file; its last picture
// is orange over light.
MovieSpec LargerThanAWindow() {
    MovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.noisyFrames = 14;
    for (int i = 0; i < 16; ++i) spec.frames.push_back(i < 15 ? kLightOverDark : kOrangeOverLight);
    return spec;
}

}  // namespace

// ---- colour conversion ----

TEST(MOVTheoraConversion, PixelsConvertInFixedPointAndClamp) {
    struct Case {
        int y, u, v;
        int r, g, b;
    } cases[] = {
        {255, 128, 255, 255, 165, 255}, {0, 0, 0, 0, 137, 0}, {128, 128, 128, 128, 128, 128}, {100, 50, 200, 200, 76, 0},
    };
    for (const Case& c : cases) {
        uint8_t rgb[3];
        MOVTheoraBackEnd::ConvertPixel(c.y, c.u, c.v, rgb);
        EXPECT_EQ(rgb[0], c.r) << c.y << " " << c.u << " " << c.v;
        EXPECT_EQ(rgb[1], c.g) << c.y << " " << c.u << " " << c.v;
        EXPECT_EQ(rgb[2], c.b) << c.y << " " << c.u << " " << c.v;
    }
    // Green with a tolerance of 10: bounds are inclusive and clamped.
    const uint32_t key = (0u << 24) | (255u << 16) | (0u << 8) | 10u;
    const uint8_t inside[3] = {5, 250, 8}, outside[3] = {11, 250, 8}, edge[3] = {10, 245, 10};
    EXPECT_TRUE(MOVTheoraBackEnd::MatchesColourKey(inside, key));
    EXPECT_FALSE(MOVTheoraBackEnd::MatchesColourKey(outside, key));
    EXPECT_TRUE(MOVTheoraBackEnd::MatchesColourKey(edge, key));
}

TEST(MOVTheoraConversion, PicturesTurnUpsideDownShareChromaAndKeyTheirAlpha) {
    // A 4 x 2 picture: luma rows 10 20 30 40 / 50 60 70 80, one chroma row of two neutral samples.
    const uint8_t luma[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    const uint8_t cb[2] = {128, 128}, cr[2] = {128, 128};
    MOVTheoraBackEnd::Picture picture{{luma, cb, cr}, {4, 2, 2}, 4, 2, 2, 1};
    std::vector<uint8_t> out(8 * 4 * 4, 0xEE);  // an 8 x 4 texture, RGBA
    MOVTheoraBackEnd::ConvertPicture(picture, out.data(), 8, 4, 4, false, true, (50u << 24) | (50u << 16) | (50u << 8) | 0);
    // Destination row 0 holds the bottom source row.
    EXPECT_EQ(out[0], 50);
    EXPECT_EQ(out[3], 0);  // keyed out
    EXPECT_EQ(out[4 * 3], 80);
    EXPECT_EQ(out[4 * 3 + 3], 255);
    EXPECT_EQ(out[8 * 4], 10);  // row 1 = the top source row
    // Columns and rows past the picture stay as they were.
    EXPECT_EQ(out[4 * 4], 0xEE);
    EXPECT_EQ(out[2 * 8 * 4], 0xEE);
    // Blue first, without a key the fourth byte is left alone.
    MOVTheoraBackEnd::Picture coloured{{luma, cb, cr}, {4, 2, 2}, 4, 2, 2, 1};
    const uint8_t orangeCb[2] = {50, 128}, orangeCr[2] = {200, 128};
    coloured.planes[1] = orangeCb;
    coloured.planes[2] = orangeCr;
    std::vector<uint8_t> bgr(4 * 2 * 4, 0xEE);
    MOVTheoraBackEnd::ConvertPicture(coloured, bgr.data(), 4, 2, 4, true, false, 0);
    uint8_t expected[3];
    MOVTheoraBackEnd::ConvertPixel(60, 50, 200, expected);
    EXPECT_EQ(bgr[4 + 0], expected[2]);
    EXPECT_EQ(bgr[4 + 2], expected[0]);
    EXPECT_EQ(bgr[4 + 3], 0xEE);
}

TEST(MOVMovieSizes, TextureSidesArePowersOfTwoFromFour) {
    const uint16_t cases[][2] = {{320, 512}, {240, 256}, {256, 256}, {3, 4}, {1, 1}, {2, 2}, {17, 32}, {4096, 4096}};
    for (const auto& c : cases) EXPECT_EQ(MOVMovie::TextureSide(c[0]), c[1]) << c[0];
}

// ---- decoding into the texture ----

TEST_F(MovieTest, PicturesDecodeIntoTheTextureWhenTheyFallDue) {
    WriteMovie("Clip.ogg", MovieTesting::EncodeMovie(ThreeFrames()));
    MOVMovie* movie = Get("Clip");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetBackEnd(), MOVMovie::kBackEndTheora);
    EXPECT_EQ(movie->GetVideoWidth(), 32);
    EXPECT_EQ(movie->GetTextureWidth(), 32);
    EXPECT_FLOAT_EQ(movie->GetFrameRate(), 10.0f);
    EXPECT_FLOAT_EQ(movie->GetFrameInterval(), 0.1f);
    EXPECT_EQ(movie->GetAudioChannels(), 0u);
    EXPECT_EQ(movie->GetAudioRate(), 0u);
    // The cleared picture: opaque black.
    ExpectPicture(movie, {{0, 128, 128}, {0, 128, 128}});

    ASSERT_TRUE(Step(movie, 0.0f));
    EXPECT_TRUE(movie->IsFrameConverted());
    // A playing movie uploads at most one picture per frame interval.
    movie->GetTexture();
    EXPECT_TRUE(movie->IsFrameConverted());
    EXPECT_FALSE(Step(movie, 0.05f));  // the next picture is not due
    movie->AdvanceClock(0.05f);
    ExpectPicture(movie, kLightOverDark);
    EXPECT_FALSE(movie->IsFrameConverted());
    EXPECT_NEAR(movie->GetPlaybackCursor(), 0.1f, 1e-5);

    ASSERT_TRUE(Step(movie, 0.0f));
    movie->AdvanceClock(0.1f);
    ExpectPicture(movie, kOrangeOverLight);
    ASSERT_TRUE(Step(movie, 0.0f));
    movie->AdvanceClock(0.1f);
    ExpectPicture(movie, kDarkOverOrange);
    EXPECT_LT(movie->GetPlaybackProgress(), 1.0f);

    // The end: the movie pauses itself and its progress is exactly 1.
    for (int i = 0; i < 10 && !movie->HasMovieFlag(MOVMovie::kPaused); ++i) Step(movie, 0.1f);
    EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused));
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
    ExpectPicture(movie, kDarkOverOrange);
}

TEST_F(MovieTest, LatePicturesAreDroppedAndTheSoundLeadFollows) {
    MovieSpec spec;
    spec.frames = {kLightOverDark, kLightOverDark, kLightOverDark, kDarkOverOrange, kOrangeOverLight};
    WriteMovie("Late.ogg", MovieTesting::EncodeMovie(spec));
    MOVMovie* movie = Get("Late");
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(Step(movie, 0.0f));
    movie->Pause();
    movie->GetTexture();
    movie->Play();
    // The clock two frames past the next picture: two pictures go and the third shows.
    ASSERT_TRUE(Step(movie, 0.35f));
    EXPECT_NEAR(movie->GetPlaybackCursor(), 0.4f, 1e-5);
    EXPECT_NEAR(movie->GetAudioLead(), 0.3f, 1e-5);
    movie->Pause();
    ExpectPicture(movie, kDarkOverOrange);
}

TEST_F(MovieTest, StopShowsAClearedPictureAndPlayStartsAgain) {
    WriteMovie("Again.ogg", MovieTesting::EncodeMovie(ThreeFrames()));
    MOVMovie* movie = Get("Again");
    ASSERT_NE(movie, nullptr);
    ASSERT_TRUE(Step(movie, 0.0f));
    ASSERT_TRUE(Step(movie, 0.1f));
    movie->Stop();
    // The next draw rewinds: a cleared picture and the clock back at 0.
    ExpectPicture(movie, {{0, 128, 128}, {0, 128, 128}});
    EXPECT_EQ(movie->GetClock(), 0.0f);
    EXPECT_FALSE(movie->HasMovieFlag(MOVMovie::kRewindPending));
    movie->Play();
    ASSERT_TRUE(Step(movie, 0.0f));
    movie->Pause();
    ExpectPicture(movie, kLightOverDark);
}

TEST_F(MovieTest, TheColourKeyClearsAlphaUntilItIsDropped) {
    WriteMovie("Key.ogg", MovieTesting::EncodeMovie(MovieTesting::SolidMovie(2, kLightOverDark)));
    MOVMovie* movie = Get("Key");
    ASSERT_NE(movie, nullptr);
    const RGB dark = Converted(kLightOverDark.bottom);
    movie->SetTransparentColor((uint32_t(dark.r) << 24) | (uint32_t(dark.g) << 16) | (uint32_t(dark.b) << 8) | 12);
    ASSERT_TRUE(Step(movie, 0.0f));
    const uint8_t* pixels = movie->GetFrameBuffer();
    ASSERT_NE(pixels, nullptr);
    const uint32_t stride = movie->GetTextureWidth() * 4;
    EXPECT_EQ(pixels[2 * stride + 8 * 4 + 3], 0);     // lower half: keyed out
    EXPECT_EQ(pixels[30 * stride + 8 * 4 + 3], 255);  // upper half: opaque
    movie->ClearTransparentColor();
    EXPECT_FALSE(movie->HasMovieFlag(MOVMovie::kColourKey));
    EXPECT_EQ(pixels[2 * stride + 8 * 4 + 3], 255);
}

TEST_F(MovieTest, ExternalFilesOpenByTheirExtension) {
    const std::vector<uint8_t> bytes = MovieTesting::EncodeMovie(ThreeFrames());
    Write("Films/Upper.OGG", bytes);
    Write("Films/clip.avi", bytes);
    TestSupport::LogCapture log;
    MOVMovie* movie = External("Films/Upper.OGG");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetVideoHeight(), 32);
    EXPECT_TRUE(Step(movie, 0.0f));
    EXPECT_EQ(External("Films/clip.avi"), nullptr);
    EXPECT_TRUE(Logged(log, "Error while opening movie 'Films/clip.avi' : unsupported file extension."));
    EXPECT_EQ(External("Films/x.mkv"), nullptr);
    EXPECT_TRUE(Logged(log, "Error while opening movie 'Films/x.mkv' : unsupported file extension."));
    EXPECT_EQ(External("Films/x.mp4"), nullptr);
    EXPECT_TRUE(Logged(log, "Error while opening movie 'Films/x.mp4'"));
    const size_t lines = log.Lines().size();
    EXPECT_EQ(External("Films/Upperogg"), nullptr);
    EXPECT_EQ(log.Lines().size(), lines);
    // Paths stay inside the base folder.
    EXPECT_EQ(External("../Films/Upper.ogg"), nullptr);
    EXPECT_EQ(External("/Films/Upper.ogg"), nullptr);
    EXPECT_EQ(External("Films/missing.ogg"), nullptr);
    EXPECT_TRUE(Logged(log, "Error while opening movie 'Films/missing.ogg'"));
}

// MPEG-4 movies made by Debian's ffmpeg, in MP4 containers, decode through FFmpeg with their sound.
TEST_F(MovieTest, MP4MoviesDecodeTheirPicturesAndSoundThroughFFmpeg) {
    MovieTesting::MP4Spec spec;
    spec.width = 48;
    spec.colours = {0xC83232, 0x3232C8};
    spec.toneHz = 440.0;
    const std::vector<uint8_t> bytes = MovieTesting::EncodeMP4(spec);
    ASSERT_FALSE(bytes.empty());
    Write("Films/clip.M4V", bytes);
    MOVMovie* movie = External("Films/clip.M4V");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetBackEnd(), MOVMovie::kBackEndFFmpeg);
    EXPECT_EQ(movie->GetVideoWidth(), 48);
    EXPECT_EQ(movie->GetVideoHeight(), 32);
    EXPECT_EQ(movie->GetTextureWidth(), 64);
    EXPECT_FLOAT_EQ(movie->GetFrameRate(), 10.0f);
    EXPECT_EQ(movie->GetAudioChannels(), 1u);
    EXPECT_EQ(movie->GetAudioRate(), 22050u);
    auto expectColour = [&](int r, int g, int b) {
        GFXTexture* texture = movie->GetTexture();
        ASSERT_NE(texture, nullptr);
        Draw(texture->DeviceTexture);
        // The picture fills the left three quarters of the texture.
        for (const float y : {0.25f, 0.75f}) {
            const TestSupport::Pixel p = Probe(0.375f, y);
            EXPECT_TRUE(Near(p, r, g, b, 12)) << int(p.r) << "," << int(p.g) << "," << int(p.b);
        }
    };

    ASSERT_TRUE(Step(movie, 0.0f));
    EXPECT_NEAR(movie->GetPlaybackCursor(), 0.1f, 1e-5);
    movie->AdvanceClock(0.1f);
    expectColour(200, 50, 50);
    // Its sound, a little ahead of the clock, waits for the sound device.
    EXPECT_TRUE(movie->IsAudioReady());
    movie->LockAudio();
    EXPECT_GT(movie->GetAudioSampleCount(), 0u);
    movie->UnlockAudio();
    // Late pictures are skipped: at 0.75 s the second colour shows.
    ASSERT_TRUE(Step(movie, 0.65f));
    movie->AdvanceClock(0.1f);
    expectColour(50, 50, 200);
    EXPECT_GT(movie->GetPlaybackProgress(), 0.5f);
    EXPECT_LT(movie->GetPlaybackProgress(), 1.0f);
    for (int i = 0; i < 30 && !movie->HasMovieFlag(MOVMovie::kPaused); ++i) Step(movie, 0.1f);
    EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused));
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);

    // Stopped, it starts again from its first picture.
    movie->Stop();
    movie->GetTexture();
    movie->Play();
    ASSERT_TRUE(Step(movie, 0.0f));
    movie->AdvanceClock(0.1f);
    expectColour(200, 50, 50);

    // Damaged copies fail with the movie's line, or play to their end.
    TestSupport::LogCapture log;
    Write("Films/half.mp4", std::vector<uint8_t>(bytes.begin(), bytes.begin() + bytes.size() / 2));
    std::vector<uint8_t> garbage(bytes.begin(), bytes.begin() + 64);
    garbage.resize(4096, 0x5A);
    Write("Films/garbage.mp4", garbage);
    Write("Films/empty.mp4", {});
    for (const char* name : {"Films/half.mp4", "Films/garbage.mp4", "Films/empty.mp4"}) {
        if (MOVMovie* damaged = External(name)) {
            for (int i = 0; i < 30 && !damaged->HasMovieFlag(MOVMovie::kPaused); ++i) Step(damaged, 0.1f);
        } else {
            EXPECT_TRUE(Logged(log, std::string("Error while opening movie '") + name + "'")) << name;
        }
    }
    // A file too large to be held whole is refused at once, never waited for.
    std::filesystem::resize_file(Write("Films/huge.mp4", bytes), File::kMaxWholeFileSize);
    EXPECT_EQ(External("Films/huge.mp4"), nullptr);
    EXPECT_TRUE(Logged(log, "Movie '" + mBase + "Films/huge.mp4' : the file cannot be held whole (268435456 bytes)"));
    EXPECT_TRUE(Logged(log, "Error while opening movie 'Films/huge.mp4'"));
}

// An MP2 sound track that opens as stereo and goes on in mono (two MP2 streams joined by ffmpeg): the
// mono half is converted as the stereo half is, both channels alike, with no line in the log.
TEST(MOVFFmpegDecoderSound, SoundThatChangesItsChannelsMidStreamIsStillConverted) {
    MovieTesting::MP4Spec spec;
    spec.width = spec.height = 16;
    spec.colours = {0xC83232, 0x3232C8};
    spec.toneHz = 440.0;
    spec.mp2Channels = {2, 1};
    const std::vector<uint8_t> bytes = MovieTesting::EncodeMP4(spec);
    ASSERT_FALSE(bytes.empty());
    TestSupport::LogCapture log;
    MOVFFmpegDecoder decoder;
    ASSERT_TRUE(decoder.Open(bytes.data(), static_cast<uint32_t>(bytes.size()))) << decoder.GetError();
    ASSERT_EQ(decoder.GetAudioChannels(), 2u);
    ASSERT_EQ(decoder.GetAudioRate(), 22050u);

    std::vector<int16_t> samples;
    for (double time = 0.1; time < 5.0 && !decoder.HasSoundEnded(); time += 0.1) {
        decoder.DecodeSound(time);
        samples.insert(samples.end(), decoder.GetSamples(), decoder.GetSamples() + decoder.GetSampleCount());
        decoder.DropSamples(decoder.GetSampleCount());
    }
    EXPECT_TRUE(decoder.HasSoundEnded());
    const size_t frames = samples.size() / 2;
    EXPECT_GE(frames, 22050u * 9 / 10);
    EXPECT_LE(frames, 22050u * 12 / 10);
    // Each half carries its tone; the mono one fills both channels alike.
    struct Part {
        double from, to;
        bool mono;
    };
    for (const Part& part : {Part{0.1, 0.4, false}, Part{0.6, 0.9, true}}) {
        int peak = 0;
        size_t unlike = 0;
        for (size_t i = static_cast<size_t>(part.from * 22050); i < static_cast<size_t>(part.to * 22050) && i < frames;
             ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(samples[2 * i])));
            if (samples[2 * i] != samples[2 * i + 1]) ++unlike;
        }
        EXPECT_GT(peak, 1000) << part.from << " s";
        if (part.mono) {
            EXPECT_EQ(unlike, 0u) << part.from << " s";
        }
    }
    EXPECT_EQ(log.CountLevel('W') + log.CountLevel('E'), 0u);
}

TEST_F(MovieTest, StreamsWithoutPicturesFailAndPicturesWithoutSoundPlay) {
    MovieSpec soundOnly;
    soundOnly.audioChannels = 1;
    WriteMovie("SoundOnly.ogg", MovieTesting::EncodeMovie(soundOnly));
    TestSupport::LogCapture log;
    EXPECT_EQ(Get("SoundOnly"), nullptr);
    EXPECT_TRUE(Logged(log, "Error while opening movie 'SoundOnly'"));

    MovieSpec both = ThreeFrames();
    both.audioChannels = 2;
    WriteMovie("Both.ogg", MovieTesting::EncodeMovie(both));
    MOVMovie* movie = Get("Both");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetAudioChannels(), 2u);
    EXPECT_EQ(movie->GetAudioRate(), 22050u);
    // Sound is decoded ahead of the clock into the samples, channels interleaved.
    for (int i = 0; i < 4; ++i) Step(movie, 0.1f);
    movie->LockAudio();
    const uint32_t count = movie->GetAudioSampleCount();
    int peak = 0;
    for (uint32_t i = 0; i < count; ++i) peak = std::max(peak, std::abs(int(movie->GetAudioSamples()[i])));
    movie->UnlockAudio();
    EXPECT_GT(count, 0u);
    EXPECT_EQ(count % 2, 0u);
    EXPECT_GT(peak, 8000);
    EXPECT_TRUE(movie->IsAudioReady());
    movie->LockAudio();
    movie->ClearAudio();
    movie->UnlockAudio();
    EXPECT_FALSE(movie->IsAudioReady());
}

TEST_F(MovieTest, HostileFilesFailOrPlayToTheirEndWithoutCrashing) {
    // Headers take the first few kilobytes; many pictures follow them.
    MovieSpec spec;
    for (int i = 0; i < 40; ++i) spec.frames.push_back(i % 2 ? kLightOverDark : kOrangeOverLight);
    spec.audioChannels = 1;
    const std::vector<uint8_t> good = MovieTesting::EncodeMovie(spec);
    ASSERT_GT(good.size(), 1000u);
    std::vector<std::vector<uint8_t>> files;
    for (size_t cut = 0; cut < good.size(); cut += good.size() / 40 + 1)
        files.emplace_back(good.begin(), good.begin() + static_cast<long>(cut));
    std::mt19937 random(7);
    for (int i = 0; i < 12; ++i) {
        std::vector<uint8_t> flipped = good;
        for (int k = 0; k < 20; ++k) flipped[random() % flipped.size()] ^= static_cast<uint8_t>(1 + random() % 255);
        files.push_back(flipped);
        std::vector<uint8_t> noise(static_cast<size_t>(1 + random() % 5000));
        for (uint8_t& b : noise) b = static_cast<uint8_t>(random());
        files.push_back(noise);
    }
    TestSupport::LogCapture log;
    int opened = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string name = "Hostile" + std::to_string(i);
        WriteMovie(name + ".ogg", files[i]);
        MOVMovie* movie = static_cast<MOVMovie*>(mFactory->GetResource(Resource::kMovie, String(name.c_str())));
        if (!movie) {
            EXPECT_TRUE(Logged(log, "Error while opening movie '" + name + "'")) << name;
            continue;
        }
        ++opened;
        for (int pass = 0; pass < 80 && !movie->HasMovieFlag(MOVMovie::kPaused); ++pass) {
            Step(movie, 0.1f);
            movie->GetTexture();
        }
        EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused)) << name;
        movie->Release();
    }
    // The longer cuts keep all their headers and play what they hold.
    EXPECT_GT(opened, 10);
}

// ---- the player thread ----

TEST_F(MoviePlayerTest, TheThreadPlaysMoviesToTheirEndAndStopsWhenNoneIsLeft) {
    WriteMovie("Played.ogg", MovieTesting::EncodeMovie(ThreeFrames()));
    MOVPlayerThread* thread = Kernel::GetInstance()->GetMoviePlayer()->GetThread();
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->IsRunning());
    MOVMovie* movie = static_cast<MOVMovie*>(mFactory->GetResource(Resource::kMovie, String("Played")));
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(thread->GetMovieCount(), 1u);
    EXPECT_TRUE(thread->IsRunning());
    // Bounded by passes of the main loop, not by time.
    for (int i = 0; i < 20000 && !movie->HasMovieFlag(MOVMovie::kPaused); ++i) {
        movie->GetTexture();
        usleep(200);
    }
    EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused));
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
    // A picture decoded while the one before still waits for its upload is dropped, so which picture the
    // movie ends on depends on how the two threads meet (the steps above show the last one when the main
    // loop keeps up): it is one of the movie's own.
    ExpectOneOfThePictures(movie, ThreeFrames());
    movie->Release();
    EXPECT_EQ(thread->GetMovieCount(), 0u);
    thread->WaitWhileRunning(1000);
    EXPECT_FALSE(thread->IsRunning());

    // A new movie starts the thread again; a stop and play replays it.
    MOVMovie* again = Keep(static_cast<MOVMovie*>(mFactory->GetResource(Resource::kMovie, String("Played"))));
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(thread->IsRunning());
    for (int i = 0; i < 20000 && !again->HasMovieFlag(MOVMovie::kPaused); ++i) usleep(200);
    again->Stop();
    again->GetTexture();
    EXPECT_EQ(again->GetClock(), 0.0f);
    again->Play();
    for (int i = 0; i < 20000 && !again->HasMovieFlag(MOVMovie::kPaused); ++i) {
        again->GetTexture();
        usleep(200);
    }
    EXPECT_EQ(again->GetPlaybackProgress(), 1.0f);
}

namespace {

// A player thread whose work on one movie throws, as an allocation that fails inside a decoder would.
// The main thread changes a playing movie's settings while the player thread decodes it: its colour key
// set to other colours or dropped, and play asked again. The ThreadSanitizer run of the suite checks that
// the two threads never touch the key at once (the thread converts each picture with it).
TEST_F(MoviePlayerTest, ItsSettingsChangeWhileTheThreadDecodesIt) {
    MovieSpec spec;
    spec.fps = 30;
    for (int i = 0; i < 30; ++i) spec.frames.push_back(i % 2 ? kLightOverDark : kOrangeOverLight);
    WriteMovie("Keyed.ogg", MovieTesting::EncodeMovie(spec));
    MOVMovie* movie = Get("Keyed");
    ASSERT_NE(movie, nullptr);
    const RGB dark = Converted(kLightOverDark.bottom);
    const uint32_t key = (uint32_t(dark.r) << 24) | (uint32_t(dark.g) << 16) | (uint32_t(dark.b) << 8);
    // Bounded by passes of the main loop, not by time; each pass draws the movie once.
    for (int i = 0; i < 200000 && movie->GetPlaybackProgress() < 1.0f; ++i) {
        for (uint32_t tolerance = 0; tolerance < 16; ++tolerance) {
            if (tolerance == 15) movie->ClearTransparentColor();
            else movie->SetTransparentColor(key | tolerance);
            movie->Play();
        }
        movie->GetTexture();
        usleep(50);
    }
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
    movie->SetTransparentColor(key | 12);
    EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kColourKey));
    EXPECT_EQ(movie->GetColourKey(), key | 12);
}

class FailingPlayerThread : public MOVPlayerThread {
public:
    explicit FailingPlayerThread(const MOVMovie* failing) : m_failing(failing) {}
    uint32_t GetFailures() const { return m_failures.load(); }

protected:
    void WorkOn(MOVMovie& movie, float dt, bool buffering) override {
        if (&movie == m_failing) {
            ++m_failures;
            throw std::bad_alloc();
        }
        MOVPlayerThread::WorkOn(movie, dt, buffering);
    }

private:
    const MOVMovie* m_failing;
    std::atomic<uint32_t> m_failures{0};
};

}  // namespace

TEST_F(MovieTest, AMovieWhoseWorkFailsIsPassedOverAndTheOthersPlayOn) {
    for (const char* file : {"Before.ogg", "Failing.ogg", "After.ogg"})
        WriteMovie(file, MovieTesting::EncodeMovie(ThreeFrames()));
    MOVMovie* before = Get("Before");
    MOVMovie* failing = Get("Failing");
    MOVMovie* after = Get("After");
    ASSERT_TRUE(before && failing && after);
    TestSupport::LogCapture log;
    FailingPlayerThread thread(failing);
    // The failing movie stands between the other two in every pass.
    for (MOVMovie* movie : {before, failing, after}) ASSERT_TRUE(thread.AddMovie(movie));
    // Bounded by polls, not by time: both others decode and convert their first picture while the failing
    // movie's work fails pass after pass.
    for (int i = 0; i < 150000 && !(before->IsFrameConverted() && after->IsFrameConverted() && thread.GetFailures() >= 3);
         ++i)
        usleep(200);
    EXPECT_TRUE(before->IsFrameConverted());
    EXPECT_TRUE(after->IsFrameConverted());
    EXPECT_GE(thread.GetFailures(), 3u);
    EXPECT_TRUE(thread.IsRunning());
    EXPECT_GT(before->GetClock(), 0.0f);
    EXPECT_GT(after->GetClock(), 0.0f);
    EXPECT_EQ(failing->GetClock(), 0.0f);
    thread.Stop();
    EXPECT_FALSE(thread.IsRunning());
    // Its decoder is free again after each failed pass, so the main thread can still rewind it. (Asked once
    // the thread has stopped: while it runs, a pass may hold the decoder at that very moment.)
    EXPECT_TRUE(failing->TryLockDecoder());
    failing->UnlockDecoder();
    EXPECT_GE(log.Count('E', "Movie 'Failing' : decoding raised an exception (std::bad_alloc); the other movies go on"), 1u);
}

// ---- the sound track and the game's overlay ----

TEST_F(MovieTest, TheSoundTrackPlaysThroughTheSoundDevicesMovieStream) {
    SoundTesting::UseWaveOutput();
    SNDDevice* sound = Kernel::GetInstance()->GetSoundDevice();
    ASSERT_TRUE(sound->Init());
    MovieSpec spec;
    for (int i = 0; i < 20; ++i) spec.frames.push_back(kLightOverDark);
    spec.audioChannels = 1;
    spec.toneHz = 660.0f;
    WriteMovie("Voiced.ogg", MovieTesting::EncodeMovie(spec));
    MOVMovie* movie = Get("Voiced");
    ASSERT_NE(movie, nullptr);
    // A movie without sound gets no stream.
    WriteMovie("Mute.ogg", MovieTesting::EncodeMovie(ThreeFrames()));
    MOVMovie* mute = Get("Mute");
    ASSERT_NE(mute, nullptr);
    EXPECT_FALSE(sound->AddMovie(mute));
    EXPECT_FALSE(sound->AddMovie(nullptr));

    const Vector3 origin(0.0f, 0.0f, 0.0f), forward(0.0f, 0.0f, -1.0f), up(0.0f, 1.0f, 0.0f);
    for (int i = 0; i < 30 && !movie->HasMovieFlag(MOVMovie::kPaused); ++i) {
        Step(movie, 0.1f);
        sound->Update(origin, forward, up);
        usleep(20000);
    }
    for (int i = 0; i < 50; ++i) {
        sound->Update(origin, forward, up);
        usleep(5000);
    }
    movie->Release();
    mMovies.erase(mMovies.begin());
    sound->Shutdown();
    SoundTesting::Capture capture;
    ASSERT_TRUE(SoundTesting::ReadCapture(SoundTesting::CapturePath(), capture));
    EXPECT_GT(capture.Peak(0), 4000);
    EXPECT_GT(capture.Power(0, 660.0), 10.0 * capture.Power(0, 440.0));
}

TEST_F(MovieTest, TheGamesOverlayMoviePlaysUntilItsEnd) {
    WriteMovie("Intro.ogg", MovieTesting::EncodeMovie(ThreeFrames()));
    Game* game = new Game;
    static int stops;
    stops = 0;
    game->SetOverlayMovieStoppedCallback([](Game*, void*) { ++stops; }, nullptr);
    EXPECT_FALSE(game->PlayOverlayMovie(String("Missing")));
    EXPECT_TRUE(game->PlayOverlayMovie(String("Intro")));
    EXPECT_TRUE(game->PlayOverlayMovie(String("Intro")));
    EXPECT_EQ(stops, 2);
    MOVMovie* movie = game->GetOverlayMovie();
    ASSERT_NE(movie, nullptr);
    EXPECT_STREQ(game->GetOverlayMovieName().GetBuffer(), "Intro");
    // The frame step ends the overlay once its movie has played to its end.
    game->RunOneFrame();
    EXPECT_EQ(game->GetOverlayMovie(), movie);
    for (int i = 0; i < 10 && !movie->HasMovieFlag(MOVMovie::kPaused); ++i) Step(movie, 0.1f);
    game->RunOneFrame();
    EXPECT_EQ(game->GetOverlayMovie(), nullptr);
    EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());
    EXPECT_EQ(stops, 3);

    // Without the client's hook an external movie plays in the engine too.
    Write("Films/Outro.ogg", MovieTesting::EncodeMovie(ThreeFrames()));
    EXPECT_TRUE(game->PlayOverlayExternalMovie(String("Films/Outro.ogg")));
    EXPECT_NE(game->GetOverlayMovie(), nullptr);
    EXPECT_FALSE(game->PlayOverlayExternalMovie(String("Films/None.ogg")));
    EXPECT_EQ(game->GetOverlayMovie(), nullptr);
    game->Release();
}

TEST_F(MovieTest, AMovieLargerThanItsFirstWindowPlaysWhileTheRestArrives) {
    const std::vector<uint8_t> bytes = MovieTesting::EncodeMovie(LargerThanAWindow());
    ASSERT_GT(bytes.size(), size_t(File::kStreamWindow) * 3 / 2);
    WriteMovie("Long.ogg", bytes);
    MOVMovie* movie = Get("Long");
    ASSERT_NE(movie, nullptr);
    EXPECT_EQ(movie->GetTextureWidth(), 512);
    EXPECT_EQ(movie->GetTextureHeight(), 256);
    // The file manager's thread tops the buffer up while the movie plays.
    EXPECT_TRUE(PlayEachPicture(movie));
    ASSERT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused));
    EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
    ExpectPicture(movie, kOrangeOverLight);
}

// ---- movies, music and sounds from packs ----

namespace {

// Where the files come from: the content folder itself, as the data folder, or a pack of it made by the
// game builder (which stores movie files raw), by the pack writer as it stores every file (compressed), or
// by the pack writer told to store the files of these kinds raw.
enum class Packer { kNone, kBuilder, kPackWriter, kPackWriterRaw };

// A game's content folder with a file of each kind that the player plays from its pack: movies, which it
// reads as streams a window at a time (resource movies and movie files opened by their path, Theora and MP4,
// small and larger than a first window), and music and sounds, which it reads whole; packed once by each
// packer for the whole suite.
class PackedMediaTest : public MovieTest, public testing::WithParamInterface<Packer> {
protected:
    static void SetUpTestSuite() {
        char folder[] = "/tmp/packedmediaXXXXXX";
        if (!mkdtemp(folder)) return;
        s_folder = folder;
        const std::string content = s_folder + "/content/";
        const std::vector<int16_t> tone = SoundTesting::Tone(440.0, 1.0, 22050);
        const std::vector<int16_t> beep = SoundTesting::Tone(880.0, 0.3, 22050);
        MovieTesting::MP4Spec mp4;
        mp4.colours = {0xC83232, 0x3232C8};
        MovieTesting::MP4Spec large = mp4;
        large.width = 320;
        large.height = 240;
        large.noise = 60;
        large.secondsEach = 1.0;
        const std::vector<std::pair<std::string, std::vector<uint8_t>>> files = {
            {"Resources/Scripts/Media_Handler_onInit.lub", {'-', '-'}},
            {"Resources/Movies/Clip.ogg", MovieTesting::EncodeMovie(ThreeFrames())},
            {"Resources/Movies/Large.ogg", MovieTesting::EncodeMovie(LargerThanAWindow())},
            {"Films/Clip.ogg", MovieTesting::EncodeMovie(ThreeFrames())},
            {"Films/Clip.mp4", MovieTesting::EncodeMP4(mp4)},
            {"Films/Large.mp4", MovieTesting::EncodeMP4(large)},
            {"Resources/Musics/Tune.mus", SoundTesting::OggVorbis(tone, 1, 22050)},
            {"Resources/Sounds/Beep.snd", SoundTesting::OggVorbis(beep, 1, 22050)},
        };
        for (const auto& [name, bytes] : files) {
            // The large movies stream in while they play (or wait for the whole file).
            if (bytes.empty() || (name.find("Large") != std::string::npos && bytes.size() < File::kStreamWindow * 3 / 2))
                return;
            SoundTesting::WriteFile(content + name, bytes);
        }
        std::vector<uint8_t> built;
        std::vector<std::string> notes;
        std::string error;
        if (!DemoTools::BuildGamePackBytes(content, "Media", built, notes, error)) return;
        SoundTesting::WriteFile(PackPath(Packer::kBuilder), built);
        for (const Packer packer : {Packer::kPackWriter, Packer::kPackWriterRaw}) {
            std::vector<std::string> args = {"oru-pack", "-o", PackPath(packer)};
            if (packer == Packer::kPackWriterRaw)
                for (const char* suffix : {".ogg", ".mp4", ".mus", ".snd"}) args.insert(args.end(), {"-s", suffix});
            args.push_back(content);
            std::vector<const char*> argv;
            for (const std::string& arg : args) argv.push_back(arg.c_str());
            std::string out, err;
            if (PackTools::RunPackWriterCli(static_cast<int>(argv.size()), argv.data(), &out, &err) != 0) return;
        }
        s_ready = true;
    }
    static void TearDownTestSuite() {
        if (!s_folder.empty()) std::filesystem::remove_all(s_folder);
    }
    static std::string PackPath(Packer packer) {
        return s_folder + (packer == Packer::kBuilder ? "/built.kvk" : packer == Packer::kPackWriter ? "/packed.kvk" : "/raw.kvk");
    }

    void SetUp() override {
        MovieTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_TRUE(s_ready) << "the content or its packs could not be made";
        SoundTesting::UseWaveOutput();
        ASSERT_TRUE(Kernel::GetInstance()->GetSoundDevice()->Init());
    }

    // Plays a movie picture by picture to its end (PlayEachPicture); whether it got there.
    bool PlayToTheEnd(MOVMovie* movie) {
        return PlayEachPicture(movie) && movie->HasMovieFlag(MOVMovie::kPaused) && movie->GetPlaybackProgress() == 1.0f;
    }

    static bool s_ready;
    static std::string s_folder;
};

bool PackedMediaTest::s_ready = false;
std::string PackedMediaTest::s_folder;

}  // namespace

TEST_P(PackedMediaTest, EveryKindPlays) {
    const Packer packer = GetParam();
    // How the pack stores each file: raw (its stored bytes are its bytes) or compressed.
    if (packer == Packer::kNone) {
        Kernel::GetInstance()->SetBasePath(String((s_folder + "/content/").c_str()));
    } else {
        PakFile pack;
        ASSERT_TRUE(pack.Open(String(PackPath(packer).c_str()), 0, nullptr, String(), 0));
        for (uint32_t i = 0; i < pack.GetEntryCount(); ++i) {
            const PakFile::PakFileEntry& entry = pack.GetEntry(i);
            const std::string name = entry.name.GetBuffer();
            if (name.rfind("Resources/Scripts/", 0) == 0 || name.rfind("Resources/AIModels/", 0) == 0 ||
                name.rfind("Games/", 0) == 0)
                continue;
            const bool movie = name.rfind("Resources/Movies/", 0) == 0 || name.rfind("Films/", 0) == 0;
            const bool raw = packer == Packer::kPackWriterRaw || (packer == Packer::kBuilder && movie);
            EXPECT_EQ(entry.storedSize == entry.expandedSize, raw) << name;
        }
        ASSERT_TRUE(KernelTesting::MountPack(PackPath(packer)));
    }
    TestSupport::LogCapture log;

    // Ogg Theora movies, resources and a file opened by its path, and MP4 files: each plays picture by
    // picture to its end and shows its last picture. The large ones stream in while they play when the
    // pack stores them raw (an MP4 movie plays once it is there whole).
    const struct {
        const char* name;  // a resource's, or a file's path
        uint16_t width;
        const FrameColours* last;  // Theora: the last picture
        int lastRGB;               // MP4: the last picture's colour, 0xRRGGBB; -1: noisy
    } movies[] = {
        {"Clip", 32, &kDarkOverOrange, -1},
        {"Large", 320, &kOrangeOverLight, -1},
        {"Films/Clip.ogg", 32, &kDarkOverOrange, -1},
        {"Films/Clip.mp4", 32, nullptr, 0x3232C8},
        {"Films/Large.mp4", 320, nullptr, -1},
    };
    for (const auto& m : movies) {
        SCOPED_TRACE(m.name);
        MOVMovie* movie = std::strchr(m.name, '/') ? External(m.name) : Get(m.name);
        ASSERT_NE(movie, nullptr);
        EXPECT_TRUE(PlayToTheEnd(movie));
        EXPECT_EQ(movie->GetVideoWidth(), m.width);
        if (m.last) ExpectPicture(movie, *m.last);
        if (m.lastRGB < 0) continue;
        GFXTexture* texture = movie->GetTexture();
        ASSERT_NE(texture, nullptr);
        Draw(texture->DeviceTexture);
        const TestSupport::Pixel p = Probe(0.5f, 0.5f);
        EXPECT_TRUE(Near(p, m.lastRGB >> 16, (m.lastRGB >> 8) & 0xFF, m.lastRGB & 0xFF, 12))
            << int(p.r) << "," << int(p.g) << "," << int(p.b);
    }

    // Music and sounds, read whole.
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    auto* music = static_cast<SNDMusic*>(factory->GetResource(Resource::kMusic, String("Tune")));
    ASSERT_NE(music, nullptr);
    EXPECT_NE(music->GetStream(), 0u);
    EXPECT_NEAR(music->GetLength(), 1.0f, 0.05f);
    music->Release();
    auto* sound = static_cast<SNDSound*>(factory->GetResource(Resource::kSound, String("Beep")));
    ASSERT_NE(sound, nullptr);
    EXPECT_NEAR(sound->GetLength(), 0.3f, 0.05f);
    sound->Release();
    for (const TestSupport::LogCapture::Line& line : log.Lines()) EXPECT_NE(line.level, 'E') << line.text;
}

INSTANTIATE_TEST_SUITE_P(Sources, PackedMediaTest,
                         testing::Values(Packer::kNone, Packer::kBuilder, Packer::kPackWriter, Packer::kPackWriterRaw),
                         [](const testing::TestParamInfo<Packer>& info) {
                             return info.param == Packer::kNone         ? std::string("Folder")
                                    : info.param == Packer::kBuilder    ? std::string("Builder")
                                    : info.param == Packer::kPackWriter ? std::string("PackWriter")
                                                                        : std::string("PackWriterRaw");
                         });
