// What a cache entry tells a game (its status, 1 meaning complete) and what a read or a send of it gives,
// against what its file holds: a write that fails, a file written again over what the engine holds in
// memory, a removed entry written or fetched again, answers without a length (now and at the next run), a
// file asked for again while it arrives (from the same URI or another one, in every window of its fetch), a
// file larger than a read window, headers that cannot be read as one answer, the status against reads,
// copies and uploads in every window of a fetch or a write, a streamed file sent, and a local file's name
// fetched from the network. Every server is on 127.0.0.1; the full disk is the process's file size limit.

#include "CacheRun.h"

#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/WriteFaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace EngineCore;
using CacheTesting::AnsweringServer;
using CacheTesting::CacheRun;
using CacheTesting::TGA;

namespace {

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::string Chunked(const std::string& body) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", body.size());
    return std::string(size) + "\r\n" + body + "\r\n0\r\n\r\n";
}

// The bytes a server answers for a name: each name its own bytes and its own length.
std::string BodyOf(const std::string& name) {
    const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>()(name));
    return Text(FileTesting::Pattern(3000 + seed % 5000, seed));
}

// Answers "GET /<shape>/<name>" with BodyOf(name) in a shape: with a Content-Length, ended by the close,
// chunked, or "404 Not Found". Half the answer goes at once, the rest once Release() is called (at once
// when it was). Records the names asked for and the requests of "POST /up/<n>", answered "ok".
class HoldingServer {
public:
    enum Shape { kLength, kClosed, kChunked, kNotFound };
    static const char* ShapeName(Shape shape) {
        static const char* const kNames[] = {"with a Content-Length", "ended by the close", "chunked", "404"};
        return kNames[shape];
    }

    HoldingServer()
        : m_server([this](TestSupport::LoopbackConnection& connection) { Serve(connection); }, 256) {}
    std::string URL(Shape shape, const std::string& name) const {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/" + std::to_string(shape) + "/" + name;
    }
    std::string UploadURL(int n) const {
        return "http://127.0.0.1:" + std::to_string(m_server.Port()) + "/up/" + std::to_string(n);
    }
    void Hold() { m_released = false; }
    void Release() { m_released = true; }
    int Asked(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_asked[name];
    }
    std::string Uploaded(int n) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_uploads[n];
    }

private:
    void Serve(TestSupport::LoopbackConnection& connection) {
        const std::string request = connection.ReadHTTPRequest();
        int n = 0;
        if (std::sscanf(request.c_str(), "POST /up/%d", &n) == 1) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_uploads[n] = request;
            }
            connection.Write("HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok");
            connection.Close();
            return;
        }
        int shape = 0;
        char name[64] = {};
        if (std::sscanf(request.c_str(), "GET /%d/%63s", &shape, name) != 2) {
            connection.Close();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_asked[name];
        }
        const std::string body = BodyOf(name);
        std::string answer;
        switch (shape) {
        case kLength: answer = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body; break;
        case kClosed: answer = "HTTP/1.0 200 OK\r\nETag: \"" + std::string(name) + "\"\r\n\r\n" + body; break;
        case kChunked: answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(body); break;
        default: answer = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n"; break;
        }
        if (shape != kNotFound) {
            const size_t half = answer.size() - body.size() / 2;
            connection.Write(answer.substr(0, half));
            answer.erase(0, half);
            while (!m_released.load() && !connection.Stopping())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        connection.Write(answer);
        connection.Close();
    }

    std::atomic<bool> m_released{true};
    std::mutex m_mutex;
    std::map<std::string, int> m_asked;
    std::map<int, std::string> m_uploads;
    TestSupport::LoopbackServer m_server;
};

class CacheAgreement : public ::testing::Test {
protected:
    bool SendTo(const std::string& name, const std::string& uri) {
        return run.Manager().SendFile(String(name.c_str()), String(uri.c_str()));
    }
    FileTesting::TempFolder folder;
    CacheRun run{folder.Path()};
};

// A write that the disk does not take (a full disk, a read-only folder, a write that stops halfway) answers
// false and its entry says it failed (-2) at once and from then on, never complete: nothing reads or sends
// it. An older file of the same name stays on disk as it was.
TEST_F(CacheAgreement, AWriteThatFailsLeavesTheEntryFailedAndTheOlderFileAsItWas) {
    std::vector<std::string> notMade;
    std::filesystem::create_directories(run.Manager().GetCacheFolder().GetBuffer());
    for (const TestSupport::WriteFault::Kind kind : TestSupport::WriteFault::All()) {
        for (const bool older : {false, true}) {
            SCOPED_TRACE(std::string(TestSupport::WriteFault::Name(kind)) + (older ? ", over an older file" : ""));
            const std::string name = "shot" + std::to_string(kind) + (older ? "o" : "n") + ".tga";
            if (older) {
                ASSERT_TRUE(run.Write(name, "older"));
                ASSERT_EQ(run.Settle(name), 1.0f);
            }
            {
                TestSupport::WriteFault fault(kind, run.Manager().GetCacheFolder().GetBuffer(), 6);
                if (!fault.Active()) {
                    notMade.push_back(TestSupport::WriteFault::Name(kind));
                    continue;
                }
                EXPECT_FALSE(run.Write(name, "the newer version"));
                for (int i = 0; i < 50; ++i) {
                    run.Frame();
                    const float status = run.Status(name);
                    if (status != -2.0f) {
                        ADD_FAILURE() << "status " << status << " at frame " << i;
                        break;
                    }
                }
            }
            EXPECT_EQ(run.Status(name), -2.0f);
            EXPECT_EQ(run.Stored(name), older ? std::optional<std::string>("older") : std::nullopt);
            EXPECT_EQ(run.Read(name), std::nullopt);
            EXPECT_FALSE(SendTo(name, "file://copy.tga"));
            EXPECT_FALSE(std::filesystem::exists(folder / "copy.tga"));
            // Written again once the disk takes it, it is complete with its new bytes.
            ASSERT_TRUE(run.Write(name, "the newer version"));
            EXPECT_EQ(run.Settle(name), 1.0f);
            EXPECT_EQ(run.Read(name), std::optional<std::string>("the newer version"));
        }
    }
    if (notMade.size() == TestSupport::WriteFault::All().size()) GTEST_SKIP() << "no write fault can be made here";
    for (const std::string& kind : notMade) std::printf("note: %s cannot be made here\n", kind.c_str());
}

// A file written again (as a game saves a screenshot twice) is read, measured and sent as its new bytes,
// never as the copy of the old ones that the engine loaded into memory, whether the old one was written or
// downloaded (a "KVC2" file, whose header the new "SEC2" file does not have).
TEST_F(CacheAgreement, AFileWrittenAgainIsReadMeasuredAndSentAsItsNewBytes) {
    const std::string first = TGA(480, 320, 1);
    const std::string second = TGA(240, 160, 2);
    AnsweringServer server("HTTP/1.0 200 OK\r\nETag: \"v1\"\r\nContent-Length: " + std::to_string(first.size()) +
                               "\r\n\r\n",
                           first);
    Kernel* kernel = Kernel::GetInstance();
    for (const bool downloaded : {false, true}) {
        SCOPED_TRACE(downloaded ? "the first version downloaded" : "the first version written");
        const String name(downloaded ? "d.tga" : "w.tga");
        const std::string key = Kernel::GetCacheFilePath(name).GetBuffer();
        Buffer bytes;
        bytes.AddData(static_cast<uint32_t>(first.size()), first.data());
        if (downloaded) kernel->AddCacheFile(name, String(server.URL("/v.tga").c_str()), String(), false);
        else ASSERT_TRUE(kernel->WriteCacheFile(name, bytes));
        ASSERT_TRUE(run.Pump([&] { return kernel->GetCacheFileStatus(name) == 1.0f; }));
        float width = 0.0f, height = 0.0f;
        ASSERT_TRUE(kernel->GetCacheFileProperty(name, 1, width));
        EXPECT_EQ(width, 480.0f);

        bytes.Empty(false);
        bytes.AddData(static_cast<uint32_t>(second.size()), second.data());
        ASSERT_TRUE(kernel->WriteCacheFile(name, bytes));
        ASSERT_TRUE(run.Pump([&] { return kernel->GetCacheFileStatus(name) == 1.0f; }));
        ASSERT_TRUE(kernel->GetCacheFileProperty(name, 1, width));
        ASSERT_TRUE(kernel->GetCacheFileProperty(name, 2, height));
        EXPECT_EQ(width, 240.0f);
        EXPECT_EQ(height, 160.0f);
        EXPECT_TRUE(run.Read(key) == second);
        const std::string copy = std::string(downloaded ? "d" : "w") + "copy.tga";
        ASSERT_TRUE(kernel->SendCacheFile(name, String(("file://" + copy).c_str())));
        EXPECT_TRUE(Text(FileTesting::ReadBytes(folder / copy)) == second);
    }
}

// A removed entry written again is complete with what was written (it stayed at -1, and sends answered
// false); one fetched again sends its request and is complete with what came (it sent none and read as
// complete with no file).
TEST_F(CacheAgreement, ARemovedEntryIsWrittenOrFetchedAgain) {
    ASSERT_TRUE(run.Write("w.tga", "one"));
    ASSERT_EQ(run.Settle("w.tga"), 1.0f);
    ASSERT_TRUE(run.Remove("w.tga"));
    EXPECT_EQ(run.Status("w.tga"), -1.0f);
    EXPECT_EQ(run.Stored("w.tga"), std::nullopt);
    ASSERT_TRUE(run.Write("w.tga", "two"));
    EXPECT_EQ(run.Settle("w.tga"), 1.0f);
    EXPECT_EQ(run.Read("w.tga"), std::optional<std::string>("two"));
    ASSERT_TRUE(SendTo("w.tga", "file://wcopy.tga"));
    EXPECT_EQ(Text(FileTesting::ReadBytes(folder / "wcopy.tga")), "two");

    const std::string body = Text(FileTesting::Pattern(5000, 7));
    AnsweringServer server("HTTP/1.0 200 OK\r\nContent-Length: 5000\r\n\r\n", body);
    run.Add("f.bin", server.URL("/f.bin"));
    ASSERT_EQ(run.Settle("f.bin"), 1.0f);
    ASSERT_TRUE(run.Remove("f.bin"));
    EXPECT_EQ(run.Status("f.bin"), -1.0f);
    EXPECT_EQ(run.Stored("f.bin"), std::nullopt);
    run.Add("f.bin", server.URL("/f.bin"));
    EXPECT_EQ(run.Settle("f.bin"), 1.0f);
    EXPECT_EQ(server.Requests(), 2);
    EXPECT_TRUE(run.Stored("f.bin") == body);
    EXPECT_TRUE(run.Read("f.bin") == body);
}

// An answer without a Content-Length (chunked, or ended by the close) is stored and read whole, whatever
// validators it carries: an ETag of its own never stands for a copy that is not there. At the next run the
// file is confirmed or fetched again, and read as its bytes (never with its cache header in front), at
// its size.
TEST_F(CacheAgreement, AnAnswerWithoutALengthIsStoredAndReadWholeNowAndAtTheNextRun) {
    const std::string body = TGA(40, 30, 9);
    struct Case {
        const char* what;
        std::string header;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"chunked, with an ETag", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nETag: \"c1\"\r\n\r\n",
         Chunked(body)},
        {"ended by the close, with an ETag", "HTTP/1.0 200 OK\r\nETag: \"c2\"\r\n\r\n", body},
        {"ended by the close, with a Last-Modified",
         "HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 10:00:00 GMT\r\n\r\n", body},
        {"ended by the close, with both",
         "HTTP/1.0 200 OK\r\nLast-Modified: Mon, 01 Jan 2024 10:00:00 GMT\r\nETag: \"c4\"\r\n\r\n", body},
    };
    Kernel* kernel = Kernel::GetInstance();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringServer server(c.header, c.body);
        const String name(("l" + std::to_string(&c - cases.data()) + ".tga").c_str());
        const std::string key = Kernel::GetCacheFilePath(name).GetBuffer();
        for (int runs = 0; runs < 2; ++runs) {
            SCOPED_TRACE(runs == 0 ? "fetched" : "at the next run");
            kernel->AddCacheFile(name, String(server.URL("/l.tga").c_str()), String(), false);
            ASSERT_EQ(run.Settle(key), 1.0f);
            EXPECT_TRUE(run.Stored(key) == body);
            EXPECT_TRUE(run.Read(key) == body);
            float width = 0.0f;
            EXPECT_TRUE(kernel->GetCacheFileProperty(name, 1, width));
            EXPECT_EQ(width, 40.0f);
            run.Restart();
            kernel = Kernel::GetInstance();
        }
    }
}

// A file asked for again while it arrives (added twice, or removed and added in one frame) is stored
// once, whole, on one channel as on eight: the second request joins the transfer under way or starts it
// anew, never a second writer into the file; on one channel the file queued behind it arrives too.
TEST_F(CacheAgreement, AFileAskedForAgainWhileItArrivesIsStoredOnceWhole) {
    const std::string body = Text(FileTesting::Pattern(190000, 3));
    const std::string other = Text(FileTesting::Pattern(3000, 4));
    std::atomic<bool> open{false};
    TestSupport::LoopbackServer server(
        [&](TestSupport::LoopbackConnection& connection) {
            const std::string request = connection.ReadHTTPRequest();
            if (request.find("GET /other") == 0) {
                connection.Write("HTTP/1.0 200 OK\r\nContent-Length: 3000\r\n\r\n" + other);
                connection.Close();
                return;
            }
            // Half the body, then the rest once the test has asked again.
            connection.Write("HTTP/1.0 200 OK\r\nContent-Length: 190000\r\n\r\n" + body.substr(0, 95000));
            while (!open.load() && !connection.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            connection.Write(body.substr(95000));
            connection.Close();
        },
        64);
    const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
    struct Case {
        const char* what;
        bool removeFirst;
        int16_t channels;
    };
    const std::vector<Case> cases = {{"added twice, one channel", false, 1},
                                     {"removed and added, one channel", true, 1},
                                     {"added twice, eight channels", false, 8},
                                     {"removed and added, eight channels", true, 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open = false;
        run.Network().GetHTTPNetworkManager()->SetHTTPChannel(c.channels);
        const std::string big = "big" + std::to_string(&c - cases.data()) + ".bin";
        const std::string queued = "other" + std::to_string(&c - cases.data()) + ".bin";
        run.Add(big, base + "/big.bin");
        run.Add(queued, base + "/other.bin");
        ClientCore::CacheFileEntry* entry = run.Entry(big);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(run.Pump([&] { return entry->GetReceived() > 0; }));
        if (c.removeFirst) {
            ASSERT_TRUE(run.Remove(big));
        }
        run.Add(big, base + "/big.bin");
        open = true;
        EXPECT_EQ(run.Settle(big), 1.0f);
        EXPECT_EQ(run.Settle(queued), 1.0f);
        const std::optional<std::string> stored = run.Stored(big);
        EXPECT_EQ(stored ? stored->size() : 0, body.size());
        EXPECT_TRUE(stored == body);
        EXPECT_TRUE(run.Read(big) == body);
        EXPECT_FALSE(std::filesystem::exists(run.PathOf(big) + ".part"));
        // Nothing is left in the channels for the next case.
        ASSERT_TRUE(run.Pump([&] {
            ClientCore::HTTPConnectionManager* http = run.Network().GetHTTPNetworkManager();
            for (uint32_t k = 0; k < http->GetChannelSlotCount(); ++k)
                if (http->GetChannelRequest(k)) return false;
            return http->GetQueuedCount() == 0;
        }));
    }
}

// A header that cannot be read as one answer fails the transfer (-2) with one line, and nothing of it is
// stored: a content or transfer coding hidden by a folded line, by a NUL in an earlier field or behind an
// "identity" given first, and a Content-Length that is not a number (its body was dropped, and the file was
// complete and empty).
TEST_F(CacheAgreement, AHeaderThatCannotBeReadAsOneAnswerFailsTheTransfer) {
    const std::string gzip = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03packed bytes";
    const std::string plain = "the body";
    struct Case {
        const char* what;
        std::string answer;
        const char* reason;
    };
    const std::string gzipLength = "Content-Length: " + std::to_string(gzip.size()) + "\r\n";
    const std::vector<Case> cases = {
        {"a content coding on a folded line",
         "HTTP/1.1 200 OK\r\n" + gzipLength + "Content-Encoding:\r\n gzip\r\n\r\n" + gzip,
         "the answer's header folds a field onto a line of its own"},
        {"a content coding after a NUL",
         "HTTP/1.1 200 OK\r\n" + gzipLength + std::string("X-Note: a\0b\r\n", 13) + "Content-Encoding: gzip\r\n\r\n" +
             gzip,
         "the answer's header holds a NUL byte"},
        {"a content coding after identity",
         "HTTP/1.1 200 OK\r\n" + gzipLength + "Content-Encoding: identity\r\nContent-Encoding: gzip\r\n\r\n" + gzip,
         "the answer's header gives Content-Encoding twice"},
        {"a transfer coding on a folded line",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n" + Chunked(plain),
         "the answer's header folds a field onto a line of its own"},
        {"a transfer coding after identity",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n\r\n" + Chunked(plain),
         "the answer's header gives Transfer-Encoding twice"},
        {"an empty Content-Length", "HTTP/1.0 200 OK\r\nContent-Length: \r\n\r\n" + plain,
         "the answer's Content-Length is not a number"},
        {"a Content-Length of -1", "HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n" + plain,
         "the answer's Content-Length is not a number"},
        {"a Content-Length of abc", "HTTP/1.0 200 OK\r\nContent-Length: abc\r\n\r\n" + plain,
         "the answer's Content-Length is not a number"},
        {"a Content-Length of 0x10", "HTTP/1.0 200 OK\r\nContent-Length: 0x10\r\n\r\n" + plain,
         "the answer's Content-Length is not a number"},
        {"two Content-Lengths", "HTTP/1.0 200 OK\r\nContent-Length: 3\r\nContent-Length: 8\r\n\r\n" + plain,
         "the answer's header gives two Content-Lengths"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnsweringServer server(c.answer, "");
        const std::string name = "h" + std::to_string(&c - cases.data()) + ".bin";
        TestSupport::LogCapture log;
        run.Add(name, server.URL("/h.bin"));
        EXPECT_EQ(run.Settle(name), -2.0f);
        ClientCore::CacheFileEntry* entry = run.Entry(name);
        ASSERT_NE(entry, nullptr);
        EXPECT_STREQ(entry->GetFailure().GetBuffer(), c.reason);
        EXPECT_EQ(log.CountContaining('E', c.reason), 1u);
        EXPECT_EQ(run.Stored(name), std::nullopt);
        EXPECT_EQ(run.Read(name), std::nullopt);
    }
    // The same answers read as one are stored as their bodies.
    AnsweringServer identity("HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 8\r\n\r\n", plain);
    run.Add("identity.bin", identity.URL("/i.bin"));
    EXPECT_EQ(run.Settle("identity.bin"), 1.0f);
    EXPECT_EQ(run.Stored("identity.bin"), std::optional<std::string>(plain));
    AnsweringServer chunked("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", Chunked(plain));
    run.Add("chunked.bin", chunked.URL("/c.bin"));
    EXPECT_EQ(run.Settle("chunked.bin"), 1.0f);
    EXPECT_EQ(run.Stored("chunked.bin"), std::optional<std::string>(plain));
}

// A cache file larger than the engine's read window (512 KiB) is read whole by a plain open, written or
// downloaded (it was cut at the window).
TEST_F(CacheAgreement, AFileLargerThanAReadWindowIsReadWhole) {
    const std::string body = Text(FileTesting::Pattern(700000, 5));
    AnsweringServer server("HTTP/1.0 200 OK\r\nContent-Length: 700000\r\n\r\n", body);
    run.Add("fetched.bin", server.URL("/big.bin"));
    ASSERT_EQ(run.Settle("fetched.bin"), 1.0f);
    ASSERT_TRUE(run.Write("written.bin", body));
    ASSERT_EQ(run.Settle("written.bin"), 1.0f);
    for (const char* name : {"fetched.bin", "written.bin"}) {
        SCOPED_TRACE(name);
        const std::optional<std::string> read = run.Read(name);
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->size(), body.size());
        EXPECT_TRUE(*read == body);
    }
}

}  // namespace

namespace {

// A file asked for from another URI before its status has told how its fetch ended (1 or -2) is fetched
// from the URI asked for last, whatever the window of the first fetch: while its answer arrives, once every
// byte of it came and is still being written (there an answer without a length read 0, and the second
// request was never sent: the file completed with the first URI's bytes), once it failed. A file asked for
// first as a stream (cache.addStreamFile) is then kept as an ordinary one (it stayed a stream: nothing of it
// was stored, and a copy was refused). A local file likewise. Once its status has read 1 or -2, the file
// asked for again stays as it is.
TEST_F(CacheAgreement, AFileAskedForFromAnotherURIBeforeItsStatusToldTheEndComesFromThere) {
    enum Window { kArriving, kWritten, kToldComplete, kFailed, kToldFailed };
    static const char* const kWindows[] = {"while it arrives", "while every byte of it is written",
                                           "once it read 1", "once it failed, before its status is read",
                                           "once it read -2"};
    struct Case {
        Window window;
        HoldingServer::Shape shape;
        bool streamed = false;  // the first request was cache.addStreamFile's
    };
    std::vector<Case> cases;
    for (const HoldingServer::Shape shape : {HoldingServer::kLength, HoldingServer::kClosed, HoldingServer::kChunked})
        for (const Window window : {kArriving, kWritten, kToldComplete}) cases.push_back({window, shape});
    cases.push_back({kFailed, HoldingServer::kNotFound});
    cases.push_back({kToldFailed, HoldingServer::kNotFound});
    for (const HoldingServer::Shape shape : {HoldingServer::kLength, HoldingServer::kClosed, HoldingServer::kChunked})
        cases.push_back({kArriving, shape, true});
    cases.push_back({kFailed, HoldingServer::kNotFound, true});
    HoldingServer server;
    for (const Case& c : cases) {
        const std::string name = "a" + std::to_string(&c - cases.data()) + ".bin";
        const std::string first = name + "-first", second = name + "-second";
        SCOPED_TRACE(std::string("the first answer ") + HoldingServer::ShapeName(c.shape) + (c.streamed ? ", streamed" : "") +
                     ", asked again " + kWindows[c.window]);
        server.Hold();
        run.Manager().AddFile(String(name.c_str()), String(server.URL(c.shape, first).c_str()), String(""), c.streamed);
        ClientCore::CacheFileEntry* entry = run.Entry(name);
        ASSERT_NE(entry, nullptr);
        switch (c.window) {
        case kArriving: {
            ASSERT_TRUE(run.PumpNetwork([&] { return entry->GetReceived() > 0; }));
            const float status = run.Status(name);
            EXPECT_GE(status, 0.0f);
            EXPECT_LT(status, 0.99f);
            break;
        }
        case kWritten:
            server.Release();
            ASSERT_TRUE(run.PumpNetwork([&] { return entry->IsProcessed(); }));
            ASSERT_TRUE(entry->IsWriting() || entry->GetPendingBytes() > 0);
            EXPECT_EQ(run.Status(name), 0.99f);
            break;
        case kToldComplete:
            server.Release();
            ASSERT_EQ(run.Settle(name), 1.0f);
            break;
        case kFailed:
            ASSERT_TRUE(run.PumpNetwork([&] { return entry->IsProcessed(); }));
            ASSERT_EQ(entry->GetReceived(), -2);
            break;
        case kToldFailed: ASSERT_EQ(run.Settle(name), -2.0f); break;
        }
        run.Add(name, server.URL(HoldingServer::kLength, second));
        server.Release();
        const float status = run.Settle(name);
        if (c.window == kToldComplete || c.window == kToldFailed) {
            EXPECT_EQ(status, c.window == kToldComplete ? 1.0f : -2.0f);
            EXPECT_EQ(server.Asked(second), 0);
            const std::optional<std::string> kept =
                c.window == kToldComplete ? std::optional<std::string>(BodyOf(first)) : std::nullopt;
            EXPECT_TRUE(run.Stored(name) == kept);
            EXPECT_TRUE(run.Read(name) == kept);
        } else {
            EXPECT_EQ(status, 1.0f);
            EXPECT_EQ(server.Asked(second), 1);
            EXPECT_TRUE(run.Stored(name) == BodyOf(second));
            EXPECT_TRUE(run.Read(name) == BodyOf(second));
            const std::string copy = name + "-copy";
            EXPECT_TRUE(SendTo(name, "file://" + copy));
            EXPECT_TRUE(Text(FileTesting::ReadBytes(folder / copy)) == BodyOf(second));
        }
        EXPECT_FALSE(std::filesystem::exists(run.PathOf(name) + ".part"));
    }

    // Local files: the second one asked for before the status was read is the file; a third, asked for
    // once it read 1, changes nothing.
    for (const std::string local : {"one", "two", "three"})
        FileTesting::WriteBytes(folder / (local + ".bin"), std::vector<uint8_t>(local.begin(), local.end()));
    run.Add("local.bin", "file://one.bin");
    run.Add("local.bin", "file://two.bin");
    EXPECT_EQ(run.Settle("local.bin"), 1.0f);
    EXPECT_EQ(run.Read("local.bin"), std::optional<std::string>("two"));
    run.Add("local.bin", "file://three.bin");
    EXPECT_EQ(run.Settle("local.bin"), 1.0f);
    EXPECT_EQ(run.Read("local.bin"), std::optional<std::string>("two"));
}

// What the status says and what a read, a copy ("file://") and an upload of the file give agree in every
// window of a fetch (arriving, every byte come and on its way to the file, put in place) and of a write:
// below 1 nothing is read, copied or uploaded; at 1 each of them gives the file's bytes, a fetched file's
// copy too (it was refused, send status -1). A file written, or fetched and put in place, read 0.99 until
// the engine had read it into its memory, and was read, copied and uploaded meanwhile.
TEST_F(CacheAgreement, TheStatusAndTheReadsAndSendsOfAFileAgreeInEveryWindow) {
    HoldingServer server;
    int copies = 0, uploads = 0;
    // One look at the file: its status (the same before and after), a read, a copy and an upload.
    auto look = [&](const std::string& name, const std::string& bytes, bool copiable) {
        const float status = run.Status(name);
        const std::string copy = "copy" + std::to_string(copies++) + ".bin";
        const bool copied = SendTo(name, "file://" + copy);
        const std::optional<std::string> read = run.Read(name);
        const int upload = uploads++;
        const bool uploaded = SendTo(name, server.UploadURL(upload));
        EXPECT_EQ(run.Status(name), status);
        if (status == 1.0f) {
            EXPECT_TRUE(read == bytes) << "a read at 1 gives " << (read ? read->size() : 0) << " other bytes";
            EXPECT_EQ(copied, copiable);
            if (copied) {
                EXPECT_TRUE(Text(FileTesting::ReadBytes(folder / copy)) == bytes);
            }
            EXPECT_TRUE(uploaded);
            if (uploaded) {
                const String file(name.c_str());
                EXPECT_TRUE(run.Pump([&] { return run.Manager().GetFileSendStatus(file) == 1.0f; }));
                EXPECT_NE(server.Uploaded(upload).find("\r\n\r\n" + bytes + "\r\n--"), std::string::npos);
            }
        } else {
            EXPECT_FALSE(read) << "a read at " << status << " gives " << (read ? read->size() : 0) << " bytes";
            EXPECT_FALSE(copied) << "a copy at " << status;
            EXPECT_FALSE(std::filesystem::exists(folder / copy));
            EXPECT_FALSE(uploaded) << "an upload at " << status;
        }
        return status;
    };

    for (const HoldingServer::Shape shape : {HoldingServer::kLength, HoldingServer::kClosed, HoldingServer::kChunked}) {
        SCOPED_TRACE(HoldingServer::ShapeName(shape));
        const std::string name = "f" + std::to_string(shape) + ".bin";
        const std::string bytes = BodyOf(name);
        server.Hold();
        run.Add(name, server.URL(shape, name));
        ClientCore::CacheFileEntry* entry = run.Entry(name);
        ASSERT_NE(entry, nullptr);
        ASSERT_TRUE(run.PumpNetwork([&] { return entry->GetReceived() > 0; }));
        EXPECT_LT(look(name, bytes, true), 0.99f);
        server.Release();
        ASSERT_TRUE(run.PumpNetwork([&] { return entry->IsProcessed(); }));
        EXPECT_EQ(look(name, bytes, true), 0.99f);
        // Frame by frame until it is complete: written, put in place, read into the engine's memory.
        float status = 0.99f;
        for (const TestSupport::Deadline deadline; status != 1.0f && !HasFailure() && !deadline.Passed();) {
            run.Frame();
            status = look(name, bytes, true);
        }
        EXPECT_EQ(status, 1.0f);
    }

    // Written, and written again over the bytes the engine holds in memory: complete at once.
    for (const char* bytes : {"the first version", "the second version"}) {
        SCOPED_TRACE(bytes);
        ASSERT_TRUE(run.Write("w.bin", bytes));
        EXPECT_EQ(look("w.bin", bytes, true), 1.0f);
        ClientCore::CacheFileEntry* entry = run.Entry("w.bin");
        ASSERT_TRUE(run.Pump([&] { return run.Status("w.bin") == 1.0f && entry->GetFlag(ClientCore::CacheEntry::kLoaded); }));
        EXPECT_EQ(look("w.bin", bytes, true), 1.0f);
    }
    // Removed, or failed: nothing.
    ASSERT_TRUE(run.Remove("w.bin"));
    EXPECT_EQ(look("w.bin", "", true), -1.0f);
    run.Add("gone.bin", server.URL(HoldingServer::kNotFound, "gone.bin"));
    ASSERT_EQ(run.Settle("gone.bin"), -2.0f);
    EXPECT_EQ(look("gone.bin", "", false), -2.0f);
}

// A movie asked for as a stream goes to its movie as it arrives and is not kept: its status says how much
// came (1: all of it), and cache.sendFile answers false with one line, before and after its movie has read
// its bytes. Over an older cache file of its name, once its movie had read every byte, the older file's
// bytes were uploaded.
TEST_F(CacheAgreement, AStreamedFileIsNeverSent) {
    HoldingServer server;
    run.Add("clip.ogv", server.URL(HoldingServer::kLength, "older"));
    ASSERT_EQ(run.Settle("clip.ogv"), 1.0f);
    run.Restart();
    run.Manager().AddFile(String("clip.ogv"), String(server.URL(HoldingServer::kLength, "newer").c_str()), String(""),
                          true);
    ASSERT_EQ(run.Settle("clip.ogv"), 1.0f);
    ClientCore::CacheFileEntry* entry = run.Entry("clip.ogv");
    ASSERT_NE(entry, nullptr);
    ASSERT_TRUE(entry->IsStreamFile());
    int upload = 0;
    for (const bool read : {false, true}) {
        SCOPED_TRACE(read ? "once its movie read it" : "before its movie read it");
        if (read) {
            File movie;
            ASSERT_TRUE(movie.OpenForRead("clip.ogv", true, "", false, nullptr, true));
            EXPECT_TRUE(Text(std::vector<uint8_t>(movie.GetBuffer().GetData(),
                                                  movie.GetBuffer().GetData() + movie.GetBuffer().GetDataSize())) ==
                        BodyOf("newer"));
            movie.Close();
            ASSERT_EQ(entry->GetPendingBytes(), 0u);
        }
        TestSupport::LogCapture log;
        EXPECT_FALSE(SendTo("clip.ogv", server.UploadURL(upload)));
        EXPECT_FALSE(SendTo("clip.ogv", "file://clip-copy.ogv"));
        EXPECT_EQ(log.CountContaining('E', "clip.ogv is streamed to its reader and not kept: it cannot be sent"), 2u);
        EXPECT_EQ(run.Status("clip.ogv"), 1.0f);
        EXPECT_FALSE(std::filesystem::exists(folder / "clip-copy.ogv"));
    }
}

// A name that was a local file, then fetched over the network (at once, or after its removal), is fetched
// into the cache: the local file stays as it was (the download replaced it).
TEST_F(CacheAgreement, ANameFetchedAfterItWasALocalFileLeavesTheLocalFileAsItWas) {
    HoldingServer server;
    for (const bool removed : {false, true}) {
        SCOPED_TRACE(removed ? "removed first" : "asked for at once");
        const std::string name = removed ? "r.bin" : "a.bin";
        const std::string local = "local-" + name;
        FileTesting::WriteBytes(folder / local, {'m', 'i', 'n', 'e'});
        run.Add(name, "file://" + local);
        if (removed) {
            ASSERT_EQ(run.Settle(name), 1.0f);
            ASSERT_TRUE(run.Remove(name));
        }
        run.Add(name, server.URL(HoldingServer::kLength, name));
        EXPECT_EQ(run.Settle(name), 1.0f);
        EXPECT_TRUE(Text(FileTesting::ReadBytes(folder / local)) == "mine");
        EXPECT_TRUE(run.Stored(name) == BodyOf(name));
        EXPECT_TRUE(run.Read(name) == BodyOf(name));
    }
}

}  // namespace
