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
#include "support/LoopbackServer.h"
#include "support/MovieTesting.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <random>
#include <string>
#include <thread>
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
            for (const TestSupport::Deadline deadline; !deadline.Passed() && !movie->HasMovieFlag(MOVMovie::kPaused);) {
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
        for (const TestSupport::Deadline deadline; !deadline.Passed() && !movie->HasMovieFlag(MOVMovie::kPaused);)
            Frame(movie);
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
        for (const TestSupport::Deadline deadline; !deadline.Passed() && !movie->HasMovieFlag(MOVMovie::kPaused);) {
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
// application.playOverlayMovie answer false), with one line, as from a pack. One opened while it arrives,
// streamed or fetched, waits for its data; once all of it came and it is no movie, it fails with one line,
// and an overlay of it ends. The movie used to open and wait for ever, said nothing, and the overlay held
// the HUD.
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
            if (!arriving) {
                EXPECT_EQ(Open(name), nullptr);
                server.Release();
                EXPECT_EQ(log.Count('E', "Error while opening movie '" + name + "'"), 1u);
                continue;
            }
            // As an overlay: it plays (waiting for its data) until all of it came.
            if (!game) {
                game = new Game;
                ASSERT_TRUE(game->Restart());
                Kernel::GetInstance()->SetCurrentGame(game);
            }
            ASSERT_TRUE(game->PlayOverlayMovie(String(name.c_str())));
            MOVMovie* movie = game->GetOverlayMovie();
            ASSERT_NE(movie, nullptr);
            movie->AddRef();
            movies.push_back(movie);
            server.Release();
            for (const TestSupport::Deadline deadline; !deadline.Passed() && !game->GetOverlayMovieName().IsEmpty();) {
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


// ---- The cache's ways in against its ways out, for each shape of answer ----

// Answers "GET /<shape>/<name>" with the bytes of name in a shape, and records the requests of
// "POST /up/<n>" (answered "ok"). A hold stops the next answers after that many of their bytes until
// Release; an answer reset in its body always waits for Release before its reset, so that the client has
// its first bytes.
class ShapeServer {
public:
    enum Shape { kLength, kClosed, kChunked, kNotFound, kReset, kShort };

    explicit ShapeServer(std::map<std::string, std::string> bodies)
        : m_bodies(std::move(bodies)),
          m_server([this](TestSupport::LoopbackConnection& connection) { Serve(connection); }, 512) {}
    std::string URL(Shape shape, const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/" + std::to_string(shape) + "/" + name;
    }
    std::string UploadURL(int n) const {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/up/" + std::to_string(n);
    }
    void Hold(size_t bytes) {
        m_released = false;
        m_held = bytes;
    }
    void Release() { m_released = true; }
    int Asked() const { return m_asked.load(); }
    std::string Uploaded(int n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uploads[n];
    }

private:
    void Serve(TestSupport::LoopbackConnection& connection) {
        const std::string request = connection.ReadHTTPRequest();
        int n = 0, shape = 0;
        char name[64] = {};
        if (std::sscanf(request.c_str(), "POST /up/%d", &n) == 1) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_uploads[n] = request;
            }
            connection.Write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
            connection.Close();
            return;
        }
        if (std::sscanf(request.c_str(), "GET /%d/%63s", &shape, name) != 2 || !m_bodies.count(name)) {
            connection.Close();
            return;
        }
        ++m_asked;
        const std::string& body = m_bodies.find(name)->second;
        const std::string length = "Content-Length: " + std::to_string(body.size()) + "\r\n";
        std::string answer;
        switch (shape) {
        case kLength: answer = "HTTP/1.0 200 OK\r\n" + length + "\r\n" + body; break;
        case kClosed: answer = "HTTP/1.0 200 OK\r\n\r\n" + body; break;
        case kChunked: {
            char size[16];
            std::snprintf(size, sizeof size, "%zx", body.size());
            answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(size) + "\r\n" + body +
                     "\r\n0\r\n\r\n";
            break;
        }
        case kNotFound: answer = "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found"; break;
        default: answer = "HTTP/1.0 200 OK\r\n" + length + "\r\n" + body.substr(0, body.size() / 2); break;
        }
        const bool reset = shape == kReset;
        const size_t held = std::min(m_held.load(), answer.size());
        connection.Write(answer.substr(0, held));
        while ((held < answer.size() || reset) && !m_released.load() && !connection.Stopping())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (held < answer.size()) connection.Write(answer.substr(held));
        if (reset) connection.Reset();
        else connection.Close();
    }

    const std::map<std::string, std::string> m_bodies;
    std::atomic<size_t> m_held{std::string::npos};
    std::atomic<bool> m_released{true};
    std::atomic<int> m_asked{0};
    std::mutex m_mutex;
    std::map<int, std::string> m_uploads;
    TestSupport::LoopbackServer m_server;
};

// Every way into the cache against every way out of it, in one row for each shape of answer a server
// gives (with a length, HTTP/1.0 ended by the close, chunked, 404, reset in its body, shorter than its
// length) and one for a file the game wrote (no server). In: cache.addFile (an image, a movie),
// cache.addStreamFile (a movie), a file the game wrote. Out: the status; a resource read; getFileProperty;
// cache.sendFile to a "file://" destination and to an HTTP server; a movie opened before its first bytes,
// while it arrives and once it is there; the next run; the next run with a copy that cannot be read. A
// whole answer gives the file every way out; a failed fetch is told once with its reason ("URL cannot be
// fetched: the server answered 404 Not Found"), reads and sends give nothing, a movie of it fails or ends
// failed, and nothing is kept for the next run. (Launched packs, and what a switch of packs drops, are the
// client's tables: ClientEngineTest.)
// Before: a movie opened before or while it arrived with cache.addFile, or before its first bytes with
// cache.addStreamFile, did not open ("Error while opening movie"); a streamed movie without a length never
// ended (progress 0); a copy of a fetched file to "file://" answered false, send status -1; a failed fetch
// said only "URL cannot be processed." or "URL failed"; a copy that could not be read was never fetched
// again.
TEST_F(CacheMovies, EveryWayInAgainstEveryWayOutForEachShapeOfAnswer) {
    MovieTesting::MovieSpec spec;
    spec.width = 64;
    spec.height = 48;
    spec.frames.assign(12, {{200, 128, 128}, {50, 128, 128}});
    const std::string clip = Text(MovieTesting::EncodeMovie(spec));
    ASSERT_GT(clip.size(), 1000u);
    const std::string image = CacheTesting::TGA(40, 30, 9);
    ShapeServer server({{"img.tga", image}, {"clip.ogg", clip}});

    struct Row {
        const char* what;
        int shape;             // -1: the game wrote its files
        const char* failure;   // why the fetch fails, or nullptr
    };
    const std::vector<Row> rows = {
        {"with a Content-Length", ShapeServer::kLength, nullptr},
        {"HTTP/1.0 ended by the close", ShapeServer::kClosed, nullptr},
        {"chunked", ShapeServer::kChunked, nullptr},
        {"404 Not Found", ShapeServer::kNotFound, "the server answered 404 Not Found"},
        {"reset in its body", ShapeServer::kReset, "the connection broke before the whole answer"},
        {"shorter than its length", ShapeServer::kShort, "the connection closed before the whole answer"},
        {"no answer: the game wrote its files", -1, nullptr},
    };
    Kernel* kernel = Kernel::GetInstance();
    int uploads = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const bool written = row.shape < 0;
        const bool whole = row.failure == nullptr;
        const std::string n = std::to_string(&row - rows.data());
        const ShapeServer::Shape shape = static_cast<ShapeServer::Shape>(written ? 0 : row.shape);
        // Asks for name from the row's server (or writes its bytes), as a stream or not.
        auto add = [&](const std::string& name, const std::string& served, bool stream) {
            if (written) {
                const std::string& bytes = served == "img.tga" ? image : clip;
                Buffer content;
                content.AddData(static_cast<uint32_t>(bytes.size()), bytes.data());
                EXPECT_TRUE(kernel->WriteCacheFile(String(name.c_str()), content));
                return;
            }
            kernel->AddCacheFile(String(name.c_str()), String(server.URL(shape, served).c_str()), String(), stream);
        };
        auto key = [](const std::string& name) {
            return std::string(Kernel::GetCacheFilePath(String(name.c_str())).GetBuffer());
        };
        // Frames until the fetch of name has told its end; the server is released once bytes came.
        auto settle = [&](const std::string& name) {
            float status = 0.5f;
            run->Pump([&] {
                ClientCore::CacheFileEntry* entry = run->Entry(key(name));
                if (!entry || entry->GetReceived() != 0) server.Release();
                status = kernel->GetCacheFileStatus(String(name.c_str()));
                return status == 1.0f || status == -1.0f || status == -2.0f;
            });
            return status;
        };
        // A failed fetch is told once, with its reason; a whole one says nothing of the kind.
        auto toldOnce = [&](const TestSupport::LogCapture& log, const std::string& served) {
            if (written) return;
            const std::string line = server.URL(shape, served) + " cannot be fetched: " + (whole ? "" : row.failure);
            EXPECT_EQ(log.Count('E', line), whole ? 0u : 1u) << line;
            EXPECT_EQ(log.CountContaining('E', " cannot be fetched: "), whole ? 0u : 1u);
        };
        // The image's fetch ends as the shape makes it, told once when it fails, and a read gives it whole.
        auto settlesAsTheImage = [&](const std::string& name, const TestSupport::LogCapture& log) {
            EXPECT_EQ(settle(name), whole ? 1.0f : -2.0f);
            toldOnce(log, "img.tga");
            const std::optional<std::string> read = run->Read(key(name));
            EXPECT_EQ(read.has_value(), whole);
            if (read && whole) {
                EXPECT_TRUE(*read == image);
            }
        };
        // The next run of the player, on the same data folder.
        auto restart = [&] {
            for (MOVMovie* movie : movies) movie->Release();
            movies.clear();
            run->Restart();
            TestSupport::LogCapture quiet;
            ASSERT_EQ(kernel->GetGraphicDevice()->Init(0, 0, kWidth, kHeight, 0, 1, 0, 0, 0, 0, 0), 1);
            kernel->GetMoviePlayer()->Destroy();
        };

        // An image: its status, a read, its width, a copy and an upload.
        {
            SCOPED_TRACE("an image");
            const std::string name = "img" + n + ".tga";
            TestSupport::LogCapture log;
            add(name, "img.tga", false);
            settlesAsTheImage(name, log);
            float width = 0.0f;
            EXPECT_EQ(kernel->GetCacheFileProperty(String(name.c_str()), 1, width), whole);
            EXPECT_EQ(width, whole ? 40.0f : 0.0f);
            const std::string copy = "copy" + n + ".tga";
            EXPECT_EQ(kernel->SendCacheFile(String(name.c_str()), String(("file://" + copy).c_str())), whole);
            EXPECT_EQ(kernel->GetCacheFileSendStatus(String(name.c_str())), whole ? 1.0f : -1.0f);
            EXPECT_EQ(std::filesystem::exists(folder / copy), whole);
            if (whole && std::filesystem::exists(folder / copy)) {
                EXPECT_TRUE(Text(FileTesting::ReadBytes(folder / copy)) == image);
            }
            const int upload = ++uploads;
            EXPECT_EQ(kernel->SendCacheFile(String(name.c_str()), String(server.UploadURL(upload).c_str())), whole);
            if (whole) {
                EXPECT_TRUE(run->Pump([&] { return kernel->GetCacheFileSendStatus(String(name.c_str())) == 1.0f; }));
                EXPECT_NE(server.Uploaded(upload).find(image), std::string::npos);
            }
        }

        // Movies: fetched or streamed, opened before their first bytes, while they arrive, once there.
        for (const bool stream : {false, true}) {
            for (const int when : {0, 1, 2}) {
                if (written && (stream || when != 2)) continue;
                static const char* const kWhen[] = {"opened before its first bytes", "opened while it arrives",
                                                    "opened once it is there"};
                SCOPED_TRACE(std::string(stream ? "cache.addStreamFile" : "cache.addFile") + ", " + kWhen[when]);
                const std::string movieName = std::string("clip") + n + (stream ? "s" : "f") + std::to_string(when);
                TestSupport::LogCapture log;
                if (!written) server.Hold(when == 0 ? 0 : when == 1 ? 60 + clip.size() / 2 : std::string::npos);
                add(movieName + ".ogg", "clip.ogg", stream);
                if (when == 1) {
                    run->Pump([&] {
                        ClientCore::CacheFileEntry* entry = run->Entry(key(movieName + ".ogg"));
                        return !entry || entry->GetReceived() < 0 ||
                               entry->GetReceived() >= static_cast<int32_t>(clip.size() / 4);
                    });
                }
                if (when == 2) settle(movieName + ".ogg");
                MOVMovie* movie = Open(movieName);
                server.Release();
                // A whole one plays to its end; one whose fetch failed does not open, or ends failed.
                if (whole) {
                    ASSERT_NE(movie, nullptr) << "the movie does not open";
                }
                if (movie) {
                    for (const TestSupport::Deadline deadline; !deadline.Passed() && !movie->HasMovieFlag(MOVMovie::kPaused);)
            Frame(movie);
                    EXPECT_TRUE(movie->HasMovieFlag(MOVMovie::kPaused)) << "the movie never ends";
                    EXPECT_EQ(movie->HasMovieFlag(MOVMovie::kFailed), !whole);
                    if (whole) {
                        EXPECT_EQ(movie->GetPlaybackProgress(), 1.0f);
                    }
                }
                toldOnce(log, "clip.ogg");
            }
        }

        // The next run: a whole file is there again once asked for (confirmed, or fetched anew); nothing
        // of a failed fetch was kept, and asked for again it fails again, told again.
        const std::string name = "img" + n + ".tga";
        {
            SCOPED_TRACE("the next run");
            restart();
            TestSupport::LogCapture log;
            if (!written) add(name, "img.tga", false);
            settlesAsTheImage(name, log);
        }
        if (!whole) continue;

        // The next run with a copy that cannot be read: its status is -2 with one line; asked for again it
        // is fetched again, and the new copy takes its place once whole. A file the game wrote has no server:
        // it stays, and is there once it reads.
        {
            SCOPED_TRACE("the next run, its copy unreadable");
            const int asked = server.Asked();
            {
                TestSupport::FileCallFault faults(run->PathOf(key(name)), TestSupport::FileCallFault::kRead, 1, EIO,
                                                  true);
                restart();
                TestSupport::LogCapture log;
                EXPECT_EQ(kernel->GetCacheFileStatus(String(name.c_str())), -2.0f);
                EXPECT_EQ(log.Count('E', "Cache : " + key(name) + " could not be read from '" + run->PathOf(key(name)) +
                                             "': Input/output error"),
                          1u);
                if (!written) {
                    add(name, "img.tga", false);
                    EXPECT_TRUE(run->Pump([&] { return server.Asked() == asked + 1; })) << "not fetched again";
                }
            }
            EXPECT_EQ(settle(name), 1.0f);
            EXPECT_EQ(server.Asked(), asked + (written ? 0 : 1));
            const std::optional<std::string> read = run->Read(key(name));
            EXPECT_TRUE(read && *read == image);
        }
    }
}

}  // namespace
