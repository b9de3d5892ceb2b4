// Movies that a game fetches into the cache (cache.addFile) or streams through it (cache.addStreamFile),
// played as the engine plays a movie resource on a real GL ES context: fetched whole before they open, or
// still arriving while they play (from a server on 127.0.0.1 that holds the rest of its answer), and
// damaged files that are no movie. The movie player's steps are run by hand, the clock following the
// pictures, and every pass is a frame of the client.

#include "CacheRun.h"

#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "support/GLESTestContext.h"
#include "support/LogCapture.h"
#include "support/MovieTesting.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace EngineCore;
using CacheTesting::AnsweringServer;
using CacheTesting::CacheRun;

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A clip of noisy pictures, larger than one and a half windows of a stream's buffer.
std::string NoisyClip() {
    MovieTesting::MovieSpec spec;
    spec.width = 320;
    spec.height = 240;
    spec.noisyFrames = 14;
    spec.frames.assign(16, {{200, 128, 128}, {50, 128, 128}});
    return Text(MovieTesting::EncodeMovie(spec));
}

class CacheMovies : public TestSupport::GLESHeadlessTest {
protected:
    void SetUp() override {
        GLESHeadlessTest::SetUp();
        if (HasFatalFailure()) return;
        run = std::make_unique<CacheRun>(folder.Path());
        TestSupport::LogCapture quiet;
        ASSERT_EQ(Kernel::GetInstance()->GetGraphicDevice()->Init(0, 0, kWidth, kHeight, 0, 1, 0, 0, 0, 0, 0), 1);
        // The tests run the player's steps themselves, but for those that play on its thread.
        if (!threaded) Kernel::GetInstance()->GetMoviePlayer()->Destroy();
    }
    void TearDown() override {
        for (MOVMovie* movie : movies) movie->Release();
        movies.clear();
        if (game) {
            Kernel::GetInstance()->SetCurrentGame(nullptr);
            game->Release();
        }
        run.reset();
        GLESHeadlessTest::TearDown();
    }

    // Asks for name.ogg from uri as a game does, as a stream or not.
    void Fetch(const std::string& name, const std::string& uri, bool stream) {
        Kernel::GetInstance()->AddCacheFile(String((name + ".ogg").c_str()), String(uri.c_str()), String(), stream);
    }
    float Status(const std::string& name) {
        return Kernel::GetInstance()->GetCacheFileStatus(String((name + ".ogg").c_str()));
    }
    // The movie resource of that name (hud.setMovieClip's), or null.
    MOVMovie* Open(const std::string& name) {
        Resource* resource = Kernel::GetInstance()->GetResourceFactory()->GetResource(Resource::kMovie, String(name.c_str()));
        if (resource) movies.push_back(static_cast<MOVMovie*>(resource));
        return static_cast<MOVMovie*>(resource);
    }
    // Frames until the first 500,000 bytes of a held answer came (and, kept on disk, the first of them are
    // in the download's file).
    void ArriveInPart(const std::string& key, bool stream) {
        const std::string part = run->PathOf(key) + ".part";
        ASSERT_TRUE(run->Pump([&] {
            ClientCore::CacheFileEntry* entry = run->Entry(key);
            return entry && entry->GetReceived() >= 500000 &&
                   (stream || (std::filesystem::exists(part) && std::filesystem::file_size(part) > 200000));
        }));
    }
    // Asks for name.ogg from the server's path and opens its movie once the first 500,000 bytes of the
    // answer came; the rest of the answer then comes. Null when the movie does not open.
    MOVMovie* OpenWhileArriving(AnsweringServer& server, const std::string& name, const std::string& path,
                                bool stream) {
        server.Hold(500000);
        Fetch(name, server.URL(path), stream);
        ArriveInPart(Kernel::GetCacheFilePath(String((name + ".ogg").c_str())).GetBuffer(), stream);
        MOVMovie* movie = Open(name);
        server.Release();
        return movie;
    }
    // One frame of the client, the movie drawn, and one pass of the player on it, its clock moved to its
    // next picture so that none is late. A short pause lets the bytes still to come arrive, however slow the
    // machine.
    void Frame(MOVMovie* movie) {
        usleep(200);
        run->Frame();
        movie->GetTexture();
        if (movie->GetFrameRate() <= 0.0f || !movie->TryLockDecoder()) return;
        if (movie->HasMovieFlag(MOVMovie::kBuffering)) {
            movie->DecodeFrame();
            movie->DecodeAudio();
            movie->EndBufferingWhenReady();
        } else if (!movie->HasMovieFlag(MOVMovie::kPaused)) {
            movie->AdvanceClock(std::max(0.0f, movie->GetPlaybackCursor() + 0.001f - movie->GetClock()));
            movie->DecodeAudio();
            movie->DecodeFrame();
            movie->ConvertFrame();
        }
        movie->UnlockDecoder();
    }

    FileTesting::TempFolder folder;
    std::unique_ptr<CacheRun> run;
    std::vector<MOVMovie*> movies;
    Game* game = nullptr;
    bool threaded = false;
};

class CacheMoviesOnThePlayersThread : public CacheMovies {
protected:
    CacheMoviesOnThePlayersThread() { threaded = true; }
};

// A movie fetched with cache.addFile or cache.addStreamFile, whole before it opens or arriving while it
// plays, plays to its end: its buffering progress reads 1 once all of it came, and it pauses itself at its
// end with its playback progress at 1 (255 in the HUD's terms). A streamed one stayed below 1 and never
// ended, its file still taken for arriving.
TEST_F(CacheMovies, AMovieFromTheCachePlaysToItsEnd) {
    const std::string clip = NoisyClip();
    ASSERT_GT(clip.size(), 800000u);
    AnsweringServer server("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(clip.size()) + "\r\n\r\n", clip);
    for (const bool stream : {false, true}) {
        for (const bool arriving : {false, true}) {
            SCOPED_TRACE(std::string(stream ? "cache.addStreamFile" : "cache.addFile") +
                         (arriving ? ", arriving while it plays" : ", whole before it opens"));
            const std::string name = std::string("clip") + (stream ? "s" : "f") + (arriving ? "a" : "w");
            TestSupport::LogCapture log;
            if (arriving) server.Hold(500000);
            Fetch(name, server.URL("/clip.ogg"), stream);
            const std::string key = Kernel::GetCacheFilePath(String((name + ".ogg").c_str())).GetBuffer();
            if (arriving) {
                ArriveInPart(key, stream);
                EXPECT_LT(Status(name), 1.0f);
            } else {
                ASSERT_EQ(run->Settle(key), 1.0f);
            }
            MOVMovie* movie = Open(name);
            ASSERT_NE(movie, nullptr);
            server.Release();
            float buffered = 0.0f;
            for (int pass = 0; pass < 20000 && !movie->HasMovieFlag(MOVMovie::kPaused); ++pass) {
                Frame(movie);
                buffered = std::max(buffered, movie->GetBufferingProgress());
            }
            EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused));
            EXPECT_FALSE(movie->HasMovieFlag(MOVMovie::kFailed));
            EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
            EXPECT_EQ(buffered, 1.0f);
            EXPECT_EQ(run->Settle(key), 1.0f);
            EXPECT_EQ(log.CountLevel('E'), 0u);
        }
    }
}

// A movie whose fetch fails while it plays (its answer ends short of its length) stops where its bytes
// end, failed, with a line that says its file could not be read to its end: it never waits for bytes that
// cannot come, and an overlay of it ends.
TEST_F(CacheMovies, AMovieWhoseFetchFailsWhileItPlaysStopsWithALine) {
    const std::string clip = NoisyClip();
    ASSERT_GT(clip.size(), 800000u);
    // The answer announces the whole clip and ends after 700,000 bytes.
    AnsweringServer server("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(clip.size()) + "\r\n\r\n",
                           clip.substr(0, 700000));
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "cache.addStreamFile" : "cache.addFile");
        const std::string name = std::string("cut") + (stream ? "s" : "f");
        const std::string key = Kernel::GetCacheFilePath(String((name + ".ogg").c_str())).GetBuffer();
        TestSupport::LogCapture log;
        MOVMovie* movie = OpenWhileArriving(server, name, "/cut.ogg", stream);
        ASSERT_NE(movie, nullptr);
        for (int pass = 0; pass < 20000 && !movie->HasMovieFlag(MOVMovie::kPaused); ++pass) Frame(movie);
        EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused));
        EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kFailed));
        EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
        EXPECT_EQ(run->Settle(key), -2.0f);
        EXPECT_EQ(log.CountContaining('E', key + "' cannot be read: its source is gone"), 1u);
    }
}

// The same on the movie player's thread, which decodes while the client's frames bring the rest of the
// file (and, under ThreadSanitizer, while they top up what the movie reads).
TEST_F(CacheMoviesOnThePlayersThread, AMovieArrivingFromTheCachePlaysToItsEnd) {
    const std::string clip = NoisyClip();
    AnsweringServer server("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(clip.size()) + "\r\n\r\n", clip);
    for (const bool stream : {false, true}) {
        SCOPED_TRACE(stream ? "cache.addStreamFile" : "cache.addFile");
        const std::string name = std::string("thread") + (stream ? "s" : "f");
        MOVMovie* movie = OpenWhileArriving(server, name, "/clip.ogg", stream);
        ASSERT_NE(movie, nullptr);
        for (int pass = 0; pass < 20000 && !movie->HasMovieFlag(MOVMovie::kPaused); ++pass) {
            run->Frame();
            movie->GetTexture();
            usleep(1000);
        }
        EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused));
        EXPECT_FALSE(movie->HasMovieFlag(MOVMovie::kFailed));
        EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
    }
}

// Random bytes named .ogg, fetched whole, are no movie: the movie does not open (hud.setMovieClip and
// application.playOverlayMovie answer false), with one line, as from a pack. A streamed one opened while
// it arrives waits for its data; once all of it came and it is no movie, it fails with one line, and an
// overlay of it ends. The movie used to open and wait for ever, said nothing, and the overlay held the HUD.
TEST_F(CacheMovies, ADamagedMovieFromTheCacheFailsToOpenWithOneLine) {
    std::mt19937 random(5);
    std::string junk(20000, '\0');
    for (char& c : junk) c = static_cast<char>(random());
    AnsweringServer server("HTTP/1.0 200 OK\r\nContent-Length: 20000\r\n\r\n", junk);
    for (const bool stream : {false, true}) {
        for (const bool arriving : {false, true}) {
            SCOPED_TRACE(std::string(stream ? "cache.addStreamFile" : "cache.addFile") +
                         (arriving ? ", arriving at the open" : ", whole before the open"));
            const std::string name = std::string("bad") + (stream ? "s" : "f") + (arriving ? "a" : "w");
            const std::string key = Kernel::GetCacheFilePath(String((name + ".ogg").c_str())).GetBuffer();
            TestSupport::LogCapture log;
            if (arriving) server.Hold(10000);
            Fetch(name, server.URL("/bad.ogg"), stream);
            if (arriving) {
                ASSERT_TRUE(run->Pump([&] {
                    ClientCore::CacheFileEntry* entry = run->Entry(key);
                    return entry && entry->GetReceived() >= 10000;
                }));
            } else {
                ASSERT_EQ(run->Settle(key), 1.0f);
            }
            if (!stream || !arriving) {
                EXPECT_EQ(Open(name), nullptr);
                server.Release();
                EXPECT_EQ(log.Count('E', "Error while opening movie '" + name + "'"), 1u);
                continue;
            }
            // As an overlay: it plays (waiting for its data) until all of it came.
            game = new Game;
            ASSERT_TRUE(game->Restart());
            Kernel::GetInstance()->SetCurrentGame(game);
            ASSERT_TRUE(game->PlayOverlayMovie(String(name.c_str())));
            MOVMovie* movie = game->GetOverlayMovie();
            ASSERT_NE(movie, nullptr);
            movie->AddRef();
            movies.push_back(movie);
            server.Release();
            for (int pass = 0; pass < 20000 && !game->GetOverlayMovieName().IsEmpty(); ++pass) {
                Frame(movie);
                game->RunOneFrame();
            }
            EXPECT_TRUE(game->GetOverlayMovieName().IsEmpty());
            EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kFailed));
            EXPECT_EQ(log.Count('E', "Error while opening movie '" + name + "'"), 1u);
            EXPECT_EQ(log.CountLevel('E'), 1u);
        }
    }
}

}  // namespace
