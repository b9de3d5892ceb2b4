// HTTP requests end to end against a server on 127.0.0.1: request texts, deliveries, failures,
// time-outs, session cookies, channels, hostile responses, and a name server that never answers.

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Network/HTTP/HTTPConnectionManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "ClientCore/Network/NetworkRequest.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/EnvironmentVariable.h"
#include "support/FakeClock.h"
#include "support/LogCapture.h"
#include "support/LoopbackServer.h"
#include "support/SilentNameServer.h"
#include "support/SlowViewer.h"
#include "support/TestHTTPServer.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace EngineCore;
using namespace ClientCore;
using TestSupport::LogCapture;
using TestSupport::TestHTTPServer;

namespace {

// What a response callback saw, call by call.
struct Recorder {
    struct Call {
        int32_t size;
        uint32_t contentLength;
        bool complete;
        std::string data;
        std::string header;
        std::string failure;  // the manager's reason, on a failure (-2)
    };
    std::vector<Call> calls;
    // Like a real caller: consume what came, done once complete, wait while nothing came.
    std::function<int32_t(const Call&)> answer = [](const Call& c) { return c.complete ? 0 : (c.size > 0 ? c.size : -16); };

    static int32_t Callback(const uint8_t* data, int32_t size, uint32_t contentLength, bool complete,
                            const char* header, void* user1, void* user2) {
        auto* self = static_cast<Recorder*>(user1);
        const auto* manager = static_cast<const HTTPConnectionManager*>(user2);
        Call call{size, contentLength, complete,
                  data && size > 0 ? std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(size)) : "",
                  header ? header : "", size == -2 && manager ? manager->GetLastFailure().GetBuffer() : ""};
        self->calls.push_back(call);
        return self->answer(call);
    }
    bool Finished() const { return !calls.empty() && (calls.back().size == -2 || calls.back().complete); }
    std::string Body() const {
        std::string all;
        for (const Call& c : calls) all += c.data;
        return all;
    }
    // The request ended as expected: failed (size -2) with outcome as its failure, or complete with
    // outcome as its body.
    void ExpectEnded(int32_t size, const std::string& outcome) const {
        ASSERT_FALSE(calls.empty());
        if (size == -2) {
            EXPECT_EQ(calls.back().size, -2);
            EXPECT_EQ(calls.back().failure, outcome);
        } else {
            EXPECT_NE(calls.back().size, -2) << calls.back().failure;
            EXPECT_TRUE(calls.back().complete);
            EXPECT_EQ(Body(), outcome);
        }
    }
};

class HTTPTest : public ::testing::Test {
protected:
    void SetUp() override {
        network.Init(nullptr, &game);
        http = network.GetHTTPNetworkManager();
    }
    void TearDown() override { HTTPConnectionManager::SetSystemLauncher(nullptr); }
    // Frames until the request ended (no channel holds a request and nothing is queued).
    bool RunUntilIdle(int timeoutMs = TestSupport::kStateWaitMs) {
        return TestSupport::PumpUntil(
            [&] {
                if (http->GetQueuedCount()) return false;
                for (uint32_t i = 0; i < http->GetChannelSlotCount(); ++i)
                    if (http->GetChannelRequest(i)) return false;
                return true;
            },
            [&] { network.Update(); }, timeoutMs);
    }
    bool Get(const std::string& url, Recorder& recorder, const char* cookie = "") {
        return http->CreateGetRequest(String(url.c_str()), String(cookie), &Recorder::Callback, &recorder, http);
    }
    // A raw answer to one GET: how the request ends (Recorder::ExpectEnded); a failure is logged once.
    struct Answer {
        const char* what;
        std::string bytes;
        int32_t size;
        std::string outcome;
    };
    void ExpectEachAnswerEnds(const std::vector<Answer>& answers) {
        for (const Answer& a : answers) {
            SCOPED_TRACE(a.what);
            LogCapture log;
            TestHTTPServer server([&](const std::string&) { return TestHTTPServer::Reply{a.bytes}; });
            Recorder recorder;
            ASSERT_TRUE(Get(server.URL("/a"), recorder));
            ASSERT_TRUE(RunUntilIdle());
            ASSERT_NO_FATAL_FAILURE(recorder.ExpectEnded(a.size, a.outcome));
            EXPECT_EQ(log.Count('E', server.URL("/a") + " failed"), a.size == -2 ? 1u : 0u);
            server.Stop();
        }
    }

    GameManager game;
    NetworkManager network;
    HTTPConnectionManager* http = nullptr;
};

TEST_F(HTTPTest, GetDeliversTheBodyAndSendsTheExactText) {
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK("hello"); });
    Recorder recorder;
    Get(server.URL("/a/b?x=1"), recorder);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.Body(), "hello");
    EXPECT_TRUE(recorder.calls.back().complete);
    EXPECT_EQ(recorder.calls.back().contentLength, 5u);
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0],
              "GET /a/b?x=1 HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
                  "\r\nUser-Agent: Dravo3D WebPlayer\r\n"
                  "Content-Type: application/x-www-form-urlencoded\r\nConnection: close\r\n\r\n");
}

// Every request goes out as the canonical URI of its URL, GET, form and file posts and the host's callbacks
// alike: no fragment, no dot segments, a blank and the other bytes a request line cannot carry escaped, and the
// Host with the port (RFC 7230: "Host: 127.0.0.1:PORT"). Before, "#level2", "x/../" and a raw blank were sent
// as spelled (the blank splitting the request line), and every Host left its port out.
TEST_F(HTTPTest, EveryRequestAsksForTheCanonicalURIWithThePortInItsHost) {
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK("ok"); }, 8);
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n";
    const std::vector<std::pair<std::string, std::string>> gets = {
        {"/g/Main.kvk#level2", "GET /g/Main.kvk HTTP/1.0\r\n"},
        {"/g/x/../Main.kvk", "GET /g/Main.kvk HTTP/1.0\r\n"},
        {"/g/Main Game.kvk", "GET /g/Main%20Game.kvk HTTP/1.0\r\n"},
        {"/g/%7e/./a%2fb?k=a b#f", "GET /g/~/a%2Fb?k=a%20b HTTP/1.0\r\n"},
    };
    std::vector<Recorder> recorders(gets.size() + 2);
    for (size_t i = 0; i < gets.size(); ++i) ASSERT_TRUE(Get(server.URL(gets[i].first), recorders[i]));
    http->AddPostField(String("a"), String("1"), 0);
    ASSERT_TRUE(http->CreatePostRequest(String(server.URL("/p/../post#x").c_str()), String(), &Recorder::Callback,
                                        &recorders[gets.size()], nullptr));
    Buffer file;
    file.AddData(2, "ab");
    ASSERT_TRUE(http->CreateFilePostRequest(String(server.URL("/up load").c_str()), String(), file, String("f.bin"),
                                            &Recorder::Callback, &recorders[gets.size() + 1], nullptr));
    ASSERT_TRUE(RunUntilIdle());
    std::vector<std::string> expected;
    for (const auto& get : gets) expected.push_back(get.second + host);
    expected.push_back("POST /post HTTP/1.0\r\n" + host);
    expected.push_back("POST /up%20load HTTP/1.0\r\n" + host);
    std::vector<std::string> heads;
    for (const std::string& request : server.Requests()) {
        const size_t second = request.find("\r\n", request.find("\r\n") + 2);
        heads.push_back(request.substr(0, second + 2));
    }
    std::sort(heads.begin(), heads.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(heads, expected);
    for (const Recorder& recorder : recorders) EXPECT_EQ(recorder.Body(), "ok");
}

TEST_F(HTTPTest, FormAndFilePosts) {
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK("ok"); });
    http->AddPostField(String("a"), String("1"), 0);
    http->AddPostField(String(""), String("ignored"), 0);
    http->AddPostField(String("b"), String("2&=x"), 16);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(http->GetPostData().GetData()), http->GetPostData().GetDataSize()),
              "a=1&b=2%26%3Dx");
    Recorder form, file;
    ASSERT_TRUE(http->CreatePostRequest(String(server.URL("/post").c_str()), String(), &Recorder::Callback, &form,
                                        nullptr));
    EXPECT_TRUE(http->GetPostData().IsEmpty());
    Buffer data;
    data.AddData(3, "xyz");
    ASSERT_TRUE(http->CreateFilePostRequest(String(server.URL("/up").c_str()), String(), data, String("f.bin"),
                                            &Recorder::Callback, &file, nullptr));
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_EQ(server.Requests().size(), 2u);
    EXPECT_NE(server.Requests()[0].find("Content-Length: 14\r\n\r\na=1&b=2%26%3Dx"), std::string::npos);
    EXPECT_NE(server.Requests()[1].find("filename=\"f.bin\"\r\nContent-Type: application/octet-stream\r\n"
                                        "Content-Transfer-Encoding: binary\r\n\r\nxyz\r\n--BirchFile--\r\n"),
              std::string::npos);
    EXPECT_EQ(form.Body(), "ok");
    EXPECT_EQ(file.Body(), "ok");
}

TEST_F(HTTPTest, FailuresReachTheCallbackAsMinusTwo) {
    LogCapture log;
    TestHTTPServer server([](const std::string&) {
        TestHTTPServer::Reply r;
        r.bytes = "HTTP/1.0 404 Not Found\r\nContent-Length: 4\r\n\r\nnope";
        return r;
    });
    Recorder missing;
    Get(server.URL("/missing?token=secret"), missing);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_FALSE(missing.calls.empty());
    EXPECT_EQ(missing.calls.back().size, -2);
    EXPECT_EQ(missing.calls.back().failure, "the server answered 404 Not Found");
    const std::string failed = server.URL("/missing") + " failed";
    EXPECT_EQ(log.Count('E', failed), 1u);
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos);

    // Nothing listens: the callback hears -2 once.
    TestSupport::RefusingPort refusing;
    const uint16_t closedPort = refusing.Port();
    Recorder unreachable;
    Get("http://127.0.0.1:" + std::to_string(closedPort) + "/x", unreachable);
    ASSERT_TRUE(RunUntilIdle());
    // (Frames before the connection attempt may deliver "nothing yet"; the failure comes once.)
    ASSERT_FALSE(unreachable.calls.empty());
    EXPECT_EQ(unreachable.calls.back().size, -2);
    size_t failures = 0;
    for (const Recorder::Call& c : unreachable.calls) failures += c.size == -2;
    EXPECT_EQ(failures, 1u);
    EXPECT_EQ(unreachable.calls.back().failure, "Connection refused");

    // A callback that cannot process the data.
    TestHTTPServer ok([](const std::string&) { return TestHTTPServer::OK("x"); });
    Recorder refuses;
    refuses.answer = [](const Recorder::Call&) { return -2; };
    Get(ok.URL("/r?k=v"), refuses);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(log.Count('E', ok.URL("/r") + " cannot be processed."), 1u);
}

TEST_F(HTTPTest, RefusedRequests) {
    network.SetClientType(1);  // so that the caller's cookie is sent
    LogCapture log;
    Recorder recorder;
    EXPECT_FALSE(Get("https://secure.example/p?session=abc", recorder));
    EXPECT_STREQ(http->GetLastFailure().GetBuffer(), "HTTPS is not available (no TLS)");
    EXPECT_FALSE(Get("http://h/a\r\nX-Injected: 1", recorder));
    EXPECT_STREQ(http->GetLastFailure().GetBuffer(), "Control character in an HTTP request line or header");
    Get("http://h/a", recorder, "sid=1\r\nX: y");
    Buffer data;
    EXPECT_FALSE(http->CreateFilePostRequest(String("http://h/up"), String(), data, String("f\".bin\n"),
                                             &Recorder::Callback, &recorder, nullptr));
    EXPECT_EQ(http->GetQueuedCount(), 0u);
    EXPECT_EQ(log.Count('E', "HTTPS is not available (no TLS): request to https://secure.example/p refused"), 1u);
    EXPECT_EQ(log.Count('E', "Failed to create HTTP Get Request."), 3u);
    EXPECT_EQ(log.Count('E', "Failed to create HTTP File Post Request."), 1u);
    EXPECT_EQ(log.Count('E', "Control character in an HTTP request line or header: request to http://h/a refused"), 2u);
    EXPECT_EQ(log.Count('E', "Control character in an HTTP request line or header: request to http://h/up refused"), 1u);
    network.Update();
    EXPECT_TRUE(recorder.calls.empty());
}

// A URL's user name and password tell nothing of where the request goes, and the password is never logged
// (nor the query); a bracketed IPv6 address is told as not supported (the connections here are IPv4), not
// as a URL without a host.
TEST_F(HTTPTest, AURLsPasswordIsNeverLoggedAndAnIPv6AddressIsToldAsNotSupported) {
    const struct {
        const char* url;
        const char* logged;
    } forms[] = {
        {"http://ada:secret@h/x?k=v", "http://ada@h/x"},   {"http://ada@h/x", "http://ada@h/x"},
        {"http://ada:secret@h", "http://ada@h"},           {"HTTP://a:b:c@h:8/x#f", "HTTP://a@h:8/x"},
        {"http://:secret@h/", "http://@h/"},                {"http://h/a:b@c", "http://h/a:b@c"},
        {"file:///a:b@c/x.kvk", "file:///a:b@c/x.kvk"},     {"http://a@b:secret@h/", "http://a@b@h/"},
    };
    for (const auto& form : forms) EXPECT_STREQ(HTTPRequest::URLForLog(String(form.url)).GetBuffer(), form.logged) << form.url;

    LogCapture log;
    TestHTTPServer server([](const std::string&) {
        TestHTTPServer::Reply r;
        r.bytes = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
        return r;
    });
    const std::string port = std::to_string(server.Port());
    Recorder withPassword, ipv6;
    Get("http://ada:secret@127.0.0.1:" + port + "/missing?key=secret", withPassword);
    Get("http://[::1]:" + port + "/x.kvk", ipv6);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(server.Requests()[0].rfind("GET /missing?key=secret HTTP/1.0\r\nHost: 127.0.0.1:" + port + "\r\n", 0),
              0u)
        << server.Requests()[0];
    ASSERT_FALSE(withPassword.calls.empty());
    EXPECT_EQ(withPassword.calls.back().failure, "the server answered 404 Not Found");
    EXPECT_EQ(log.Count('E', "http://ada@127.0.0.1:" + port + "/missing failed"), 1u);
    ASSERT_FALSE(ipv6.calls.empty());
    EXPECT_EQ(ipv6.calls.back().size, -2);
    EXPECT_EQ(ipv6.calls.back().failure, "IPv6 addresses are not supported");
    for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
}

TEST_F(HTTPTest, ResponsesOfEveryLength) {
    TestHTTPServer server(
        [](const std::string& request) {
            TestHTTPServer::Reply r;
            if (request.find("/empty") != std::string::npos) r.bytes = "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n";
            else if (request.find("/open") != std::string::npos) r.bytes = "HTTP/1.0 200 OK\r\n\r\nto the end";
            return r;
        },
        2);
    Recorder empty, open;
    Get(server.URL("/empty"), empty);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_FALSE(empty.calls.empty());
    EXPECT_TRUE(empty.calls.back().complete);
    EXPECT_EQ(empty.calls.back().size, 0);
    // Without a Content-Length the response ends when the server closes.
    Get(server.URL("/open"), open);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(open.Body(), "to the end");
    EXPECT_TRUE(open.calls.back().complete);
}

TEST_F(HTTPTest, KeptBodyGrowsAcrossDeliveries) {
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK(std::string(300000, 'k')); });
    Recorder recorder;
    recorder.answer = [](const Recorder::Call& c) { return c.complete ? 0 : -1; };
    Get(server.URL("/big"), recorder);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_EQ(recorder.calls.back().data.size(), 300000u);
    for (size_t i = 1; i < recorder.calls.size(); ++i)
        EXPECT_GE(recorder.calls[i].data.size(), recorder.calls[i - 1].data.size());
}

TEST_F(HTTPTest, HostileResponsesFailCleanly) {
    LogCapture log;
    std::vector<std::string> replies = {
        "HTTP/1.0 200 OK\r\nContent-Length: 2000000\r\n\r\nshort",     // promises far more, then closes
        "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n\r\ntoo long body",     // more than announced
        "HTTP/1.0 200 OK\r\nX: " + std::string(70000, 'h'),             // a header that never ends
        "HTTP/1.0 200 OK\r\nContent-Len",                               // cut inside the header
    };
    // Why each of them failed, as the manager tells the callback.
    const std::vector<std::string> reasons = {"the connection closed before the whole answer",
                                              "the answer is longer than its Content-Length",
                                              "the answer is too large", "the connection closed without an answer"};
    std::mt19937 random(7);
    for (int i = 0; i < 6; ++i) {
        std::string noise(1 + random() % 3000, '\0');
        for (char& c : noise) c = static_cast<char>(random());
        replies.push_back(noise);
    }
    for (const std::string& bytes : replies) {
        TestHTTPServer server([&](const std::string&) {
            TestHTTPServer::Reply r;
            r.bytes = bytes;
            return r;
        });
        Recorder recorder;
        recorder.answer = [](const Recorder::Call&) { return -16; };
        Get(server.URL("/h"), recorder);
        ASSERT_TRUE(RunUntilIdle());
        ASSERT_FALSE(recorder.calls.empty());
        EXPECT_EQ(recorder.calls.back().size, -2) << bytes.substr(0, 60);
        EXPECT_FALSE(recorder.calls.back().failure.empty()) << bytes.substr(0, 60);
        const size_t index = static_cast<size_t>(&bytes - replies.data());
        if (index < reasons.size()) {
            EXPECT_EQ(recorder.calls.back().failure, reasons[index]);
        }
    }
}

// A TCP urgent byte in the middle of an answer neither stalls the transfer nor joins its body: the
// answer arrives whole, as it would without it. Time stands still: a stalled transfer would never end by
// its idle limit, so only the answer ends the wait, however slow the machine.
TEST_F(HTTPTest, AnUrgentByteNeitherStallsNorChangesTheAnswer) {
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    TestSupport::LoopbackServer server([](TestSupport::LoopbackConnection& connection) {
        connection.ReadHTTPRequest();
        connection.Write("HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nhello");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection.WriteUrgent('!');
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        connection.Write("world");
        connection.WaitForClose();
    });
    Recorder recorder;
    Get("http://127.0.0.1:" + std::to_string(server.Port()) + "/u", recorder);
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_FALSE(recorder.calls.empty());
    EXPECT_TRUE(recorder.calls.back().complete) << recorder.calls.back().failure;
    EXPECT_EQ(recorder.Body(), "helloworld");
    server.Stop();
}

TEST_F(HTTPTest, OneChannelRunsOneRequestAtATime) {
    http->SetHTTPChannel(0);
    EXPECT_EQ(http->GetHTTPChannel(), 1);
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK("1"); }, 2);
    Recorder first, second;
    Get(server.URL("/1"), first);
    Get(server.URL("/2"), second);
    network.Update();
    EXPECT_EQ(http->GetQueuedCount(), 1u);
    TestSupport::PumpUntil([&] { return first.Finished(); }, [&] { network.Update(); });
    EXPECT_TRUE(second.calls.empty());
    EXPECT_EQ(http->GetQueuedCount(), 1u);  // the frame that ended the first starts nothing
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(second.Body(), "1");
    http->SetHTTPChannel(12);
    EXPECT_EQ(http->GetHTTPChannel(), 8);
    EXPECT_EQ(http->GetChannelSlotCount(), 8u);
}

// A server whose connection never completes (its accept queue full: the kernel drops the opening
// packets) holds neither the frames nor the other channels: while the worker's connection to it is under
// way, the frames run, a request on another channel is answered, and the end of the requests (as the
// player's shutdown makes it) comes at once and ends the attempt. Time stands still, so the attempt never
// times out by itself. Before, the worker held the manager's mutex for the whole connection wait (10 s),
// and the frame that started the next request, or ended the requests, waited for it.
TEST_F(HTTPTest, AConnectionThatNeverCompletesHoldsNeitherTheFramesNorTheOtherChannels) {
    auto stalled = std::make_unique<TestSupport::StalledListener>();
    ASSERT_NE(stalled->Port(), 0);
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK("ok"); });
    http->SetHTTPChannel(2);
    Recorder never, answered;
    std::atomic<bool> answeredDone{false};
    answered.answer = [&](const Recorder::Call& c) {
        if (c.complete) answeredDone = true;
        return c.complete ? 0 : (c.size > 0 ? c.size : -16);
    };
    ASSERT_TRUE(Get("http://127.0.0.1:" + std::to_string(stalled->Port()) + "/never", never));
    // The frames run on a thread of their own: a frame that waits for the worker is seen waiting, and the
    // test ends all the same.
    std::atomic<int> phase{0};  // 0: frames; 1: the second request asked for; 2: frames end, then the requests
    std::atomic<bool> ended{false};
    std::atomic<int> framesSinceAsked{0};
    std::thread frames([&] {
        for (bool asked = false; phase.load() < 2; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
            if (phase.load() == 1 && !asked) {
                asked = Get(server.URL("/ok"), answered);
                if (!asked) break;
            }
            network.Update();
            if (asked) ++framesSinceAsked;
        }
        network.Reset(false);
        ended = true;
    });
    const bool connecting = TestSupport::PumpUntil([&] { return stalled->Waiting() > 0; }, [] {});
    phase = 1;
    const bool otherAnswered = TestSupport::PumpUntil([&] { return answeredDone.load(); }, [] {});
    const bool stillConnecting = stalled->Waiting() > 0;
    phase = 2;
    const bool endedAtOnce = TestSupport::PumpUntil([&] { return ended.load(); }, [] {});
    // A worker that held the frames gives up once the server goes (a refusal answers its next attempt).
    stalled.reset();
    frames.join();
    EXPECT_TRUE(connecting);
    EXPECT_TRUE(otherAnswered) << framesSinceAsked.load() << " frames ran after the second request was asked";
    EXPECT_TRUE(stillConnecting);
    EXPECT_TRUE(endedAtOnce);
    EXPECT_EQ(answered.Body(), "ok");
    EXPECT_FALSE(never.Finished());
}

TEST_F(HTTPTest, SessionCookiesForEmbeddedClients) {
    network.SetClientType(1);
    TestHTTPServer server(
        [](const std::string&) { return TestHTTPServer::OK("x", "Set-Cookie: sid=abc; Path=/\r\n"); }, 3);
    Recorder a, b, c;
    Get(server.URL("/login"), a);
    ASSERT_TRUE(RunUntilIdle());
    Get(server.URL("/next"), b);
    ASSERT_TRUE(RunUntilIdle());
    Get(server.URL("/given"), c, "mine=1");
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(server.Requests()[0].find("Cookie:"), std::string::npos);
    EXPECT_NE(server.Requests()[1].find("Cookie: sid=abc;\r\n"), std::string::npos);
    EXPECT_NE(server.Requests()[2].find("Cookie: mine=1;\r\n"), std::string::npos);

    // A standalone client never sends a cookie.
    network.SetClientType(0);
    TestHTTPServer plain([](const std::string&) { return TestHTTPServer::OK("x"); });
    Recorder d;
    Get(plain.URL("/p"), d, "mine=1");
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(plain.Requests()[0].find("Cookie:"), std::string::npos);
}

TEST_F(HTTPTest, OpenURL) {
    static std::vector<std::string> opened;
    opened.clear();
    HTTPConnectionManager::SetSystemLauncher([](const char* path) {
        opened.push_back(std::string("system ") + path);
        return true;
    });
    HTTPConnectionManager::HostCallbacks host;
    host.openURL = [](const char* url, const char* target) { opened.push_back(std::string(url) + " " + target); };
    http->OpenURL(String("http://a/"), String());
    http->SetHostCallbacks(host);
    http->OpenURL(String("http://a/"), String());
    http->OpenURL(String("file:///doc.pdf"), String("t"));
    network.SetClientType(1);
    http->OpenURL(String("file:///doc.pdf; rm -rf /"), String("t"));
    http->OpenURL(String(), String("t"));
    EXPECT_EQ(opened, (std::vector<std::string>{"http://a/ _self", "file:///doc.pdf t", "system /doc.pdf; rm -rf /"}));
}

// The system's launcher starts the viewer and goes on without waiting for it: a viewer that takes its
// time (here one that waits for the test's word) holds up no frame, and it is reaped once it ends.
TEST_F(HTTPTest, OpenURLDoesNotWaitForTheViewer) {
    TestSupport::SlowViewer viewer;
    network.SetClientType(1);
    const std::string document = (viewer.Folder() / "doc.pdf").string();
    http->OpenURL(String(("file://" + document).c_str()), String());
    // Back before the viewer has ended: it waits for the release, which has not come.
    EXPECT_FALSE(viewer.Finished());
    EXPECT_EQ(HTTPConnectionManager::GetRunningLauncherCount(), 1u);
    viewer.Release();
    EXPECT_TRUE(TestSupport::PumpUntil([] { return HTTPConnectionManager::GetRunningLauncherCount() == 0; },
                                       [&] { network.Update(); }));
    EXPECT_TRUE(viewer.Finished());
    EXPECT_EQ(viewer.Opened(), document);
}

// A viewer that is not there, or that cannot be run, is told once and not tried again in the run, however
// often a game asks; at most kMaxRunningLaunchers viewers run at once, a URL past them is told and not
// opened, and once they end the next one is started again.
TEST_F(HTTPTest, TheViewerIsToldOnceWhenItCannotRunAndAtMostSixteenRunAtOnce) {
    namespace fs = std::filesystem;
    network.SetClientType(1);
    const std::string document = "file:///tmp/doc.pdf";
    struct Case {
        const char* name;
        bool viewer;  // an "xdg-open" that is not executable lies in the folder on PATH
        const char* line;
    };
    const Case cases[] = {
        {"no viewer", false, "No URL opener (xdg-open) is installed: URLs are not opened"},
        {"a viewer that cannot be run", true,
         "The URL opener (xdg-open) cannot be started: Permission denied: URLs are not opened"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const fs::path folder = fs::temp_directory_path() / ("oru-no-viewer-" + std::to_string(getpid()));
        fs::create_directories(folder);
        if (c.viewer) std::ofstream(folder / "xdg-open") << "#!/bin/sh\n";
        {
            TestSupport::EnvironmentVariable path("PATH", folder.c_str());
            for (int i = 0; i < 100; ++i) http->OpenURL(String(document.c_str()), String());
        }
        EXPECT_EQ(log.Count('E', c.line), 1u);
        EXPECT_EQ(log.CountLevel('E'), 1u);
        EXPECT_EQ(HTTPConnectionManager::GetRunningLauncherCount(), 0u);
        HTTPConnectionManager::SetSystemLauncher(nullptr);
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }

    LogCapture log;
    TestSupport::SlowViewer viewer;
    const uint32_t most = HTTPConnectionManager::kMaxRunningLaunchers;
    for (uint32_t i = 0; i < most + 4; ++i) http->OpenURL(String(document.c_str()), String());
    EXPECT_EQ(HTTPConnectionManager::GetRunningLauncherCount(), most);
    EXPECT_GE(log.Count('E', std::to_string(most) + " URL openers still running: URL not opened"), 1u);
    viewer.Release();
    EXPECT_TRUE(TestSupport::PumpUntil([] { return HTTPConnectionManager::GetRunningLauncherCount() == 0; },
                                       [&] { network.Update(); }));
    http->OpenURL(String(document.c_str()), String());
    EXPECT_EQ(HTTPConnectionManager::GetRunningLauncherCount(), 1u);
    EXPECT_TRUE(TestSupport::PumpUntil([] { return HTTPConnectionManager::GetRunningLauncherCount() == 0; },
                                       [&] { network.Update(); }));
}

TEST_F(HTTPTest, SilentServerTimesOut) {
    LogCapture log;
    TestHTTPServer server([](const std::string&) {
        TestHTTPServer::Reply r;
        r.silent = true;
        return r;
    });
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    Recorder recorder;
    recorder.answer = [](const Recorder::Call&) { return -16; };
    Get(server.URL("/slow?secret=1"), recorder);
    // Frames go on while the clock moves; the request ends once more than 20 idle seconds have passed.
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return recorder.Finished(); },
                                       [&] {
                                           network.Update();
                                           clock.AdvanceNanoseconds(500000000ull);
                                       }));
    EXPECT_EQ(recorder.calls.back().size, -2);
    EXPECT_EQ(recorder.calls.back().failure, "no answer within 20 seconds");
    EXPECT_EQ(log.Count('E', server.URL("/slow") + " timeout"), 1u);
    ASSERT_TRUE(RunUntilIdle());
    server.Stop();
}

// A request whose host's name no name server answers ends as one that gets no answer, and the request behind
// it on the one channel runs: the look-up is left behind. Before, the worker waited in the look-up, and the
// request behind it was never sent.
TEST_F(HTTPTest, ALookUpThatNeverEndsTimesOutAndTheNextRequestRuns) {
    LogCapture log;
    TestSupport::SilentNames silent;
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK("ok"); });
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    Recorder held, next;
    ASSERT_TRUE(Get("http://files.silent/held.xml", held));
    ASSERT_TRUE(Get(server.URL("/next"), next));
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return silent.Held() == 1; }, [&] { network.Update(); }));
    // Frames go on while the clock moves; the request ends once more than 20 idle seconds have passed.
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return held.Finished(); },
                                       [&] {
                                           network.Update();
                                           clock.AdvanceNanoseconds(500000000ull);
                                       }));
    ASSERT_NO_FATAL_FAILURE(held.ExpectEnded(-2, "no answer within 20 seconds"));
    ASSERT_TRUE(RunUntilIdle());
    ASSERT_NO_FATAL_FAILURE(next.ExpectEnded(1, "ok"));
    EXPECT_EQ(silent.Held(), 1);
    EXPECT_EQ(log.Count('E', "http://files.silent/held.xml timeout"), 1u);
}

}  // namespace

namespace {

// A host that moves the bytes itself: one scripted response, delivered in two polls.
struct Host {
    static std::vector<std::string>& Events() {
        static std::vector<std::string> events;
        return events;
    }
    static int polls;
    static void StartGet(int32_t channel, const char* url, const char*, void*) {
        Events().push_back("get " + std::to_string(channel) + " " + url);
    }
    static void StartPost(int32_t, const char*, const uint8_t*, uint32_t, bool, const char*, void*) {}
    static bool Poll(int32_t, uint32_t* transferred, uint32_t* contentLength, uint8_t*, const uint8_t** data,
                     const char** header, void*) {
        static const char* chunks[] = {"hel", "lo"};
        *header = "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n";
        *contentLength = 5;
        *data = reinterpret_cast<const uint8_t*>(chunks[polls % 2]);
        *transferred = polls < 2 ? static_cast<uint32_t>(std::strlen(chunks[polls])) : 0;
        return ++polls < 2;
    }
    static void Cancel(int32_t channel, void*) { Events().push_back("cancel " + std::to_string(channel)); }
};
int Host::polls = 0;

TEST_F(HTTPTest, HostModeMovesTheBytesThroughTheCallbacks) {
    Host::Events().clear();
    Host::polls = 0;
    HTTPConnectionManager::HostCallbacks host;
    host.startGetWithUser = &Host::StartGet;
    host.startPostWithUser = &Host::StartPost;
    host.pollWithUser = &Host::Poll;
    host.cancelWithUser = &Host::Cancel;
    http->SetHostCallbacks(host);
    EXPECT_TRUE(http->HasExternalCallback());
    Recorder recorder;
    // The host is asked for the canonical URI, as the client's own connection asks for it.
    Get("http://Host:80/x/../a#f", recorder);
    ASSERT_TRUE(RunUntilIdle());
    EXPECT_EQ(recorder.Body(), "hello");
    EXPECT_EQ(Host::Events(), (std::vector<std::string>{"get 0 http://host/a", "cancel 0"}));
    EXPECT_FALSE(http->IsRunning());
}

}  // namespace

namespace {

TEST_F(HTTPTest, IdleLimitsOfWorkingResponses) {
    LogCapture log;
    TestHTTPServer server(
        [](const std::string& request) {
            TestHTTPServer::Reply r;
            r.keepOpen = true;
            // Without a length: ends 5 s after its last byte, complete and without a message.
            if (request.find("/open") != std::string::npos) r.bytes = "HTTP/1.0 200 OK\r\n\r\npart";
            // With a length never reached: a callback that answers the same count every time is idle.
            else r.bytes = "HTTP/1.0 200 OK\r\nContent-Length: 100\r\n\r\npart";
            return r;
        },
        2);
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    Recorder open, stuck;
    stuck.answer = [](const Recorder::Call& c) { return c.size == -2 ? 0 : 4; };
    Get(server.URL("/open"), open);
    Get(server.URL("/stuck"), stuck);
    http->SetHTTPChannel(2);
    // Both responses arrive before time moves, however slowly the server thread runs.
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return !open.Body().empty() && !stuck.Body().empty(); },
                                       [&] { network.Update(); }));
    auto step = [&] {
        network.Update();
        clock.AdvanceNanoseconds(250000000ull);
    };
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return open.Finished() && stuck.Finished(); }, step));
    EXPECT_TRUE(open.calls.back().complete);
    EXPECT_EQ(open.Body(), "part");
    EXPECT_EQ(log.Count('E', server.URL("/open") + " timeout"), 0u);
    // The stuck one is known to be short of its length: it fails.
    EXPECT_EQ(stuck.calls.back().size, -2);
    EXPECT_EQ(log.Count('E', server.URL("/stuck") + " timeout"), 1u);
    ASSERT_TRUE(RunUntilIdle());
    server.Stop();
}

TEST_F(HTTPTest, AFailedPostStillEmptiesThePendingBody) {
    LogCapture log;
    http->AddPostField(String("a"), String("1"), 0);
    EXPECT_FALSE(http->CreatePostRequest(String("https://h/p"), String(), &Recorder::Callback, nullptr, nullptr));
    EXPECT_TRUE(http->GetPostData().IsEmpty());
    EXPECT_EQ(log.Count('E', "Failed to create HTTP Post Request."), 1u);
}

}  // namespace

namespace {

// A callback that takes the bytes as they come without keeping them: how many came, and how it ended.
struct ByteCounter {
    uint64_t bytes = 0;
    uint32_t largestDelivery = 0;
    bool finished = false;
    bool complete = false;
    std::string failure;
    // While true, the bytes are left with the request (-16), as a consumer that cannot take them yet.
    bool holding = false;

    static int32_t Callback(const uint8_t*, int32_t size, uint32_t, bool complete, const char*, void* user1,
                            void* user2) {
        auto* self = static_cast<ByteCounter*>(user1);
        if (size == -2) {
            self->finished = true;
            self->failure = static_cast<HTTPConnectionManager*>(user2)->GetLastFailure().GetBuffer();
            return 0;
        }
        self->largestDelivery = std::max(self->largestDelivery, static_cast<uint32_t>(size));
        if (self->holding) return -16;
        self->bytes += static_cast<uint64_t>(size);
        if (complete) {
            self->finished = self->complete = true;
            return 0;
        }
        return static_cast<int32_t>(self->bytes % 1000000000) + 3;
    }
};

// A server whose answer never ends: its header, then the same block for as long as the client reads.
TestSupport::LoopbackServer EndlessServer(const std::string& header) {
    return TestSupport::LoopbackServer(
        [header](TestSupport::LoopbackConnection& connection) { connection.AnswerForEver(header); }, 1);
}

std::string LocalURL(uint16_t port, const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
}

// An answer past its limit (announced, or without a length and never ending) ends the transfer with one
// line naming the URL without its query; its callback hears -2 with the reason, having been given at
// most the limit. A document's limit is 64 MiB; a body stored as it arrives has the limit it is given.
TEST_F(HTTPTest, AnAnswerPastItsLimitEndsWithOneLine) {
    struct Case {
        const char* what;
        std::string header;
        uint32_t storedLimit;
        uint32_t limitMiB;
        bool announced;
    };
    const std::vector<Case> cases = {
        {"a document without a length that never ends", "HTTP/1.0 200 OK\r\n\r\n", 0, 64, false},
        {"a stored body without a length", "HTTP/1.0 200 OK\r\n\r\n", 2u << 20, 2, false},
        {"a stored body announced at 4 GiB - 1", "HTTP/1.0 200 OK\r\nContent-Length: 4294967295\r\n\r\n", 2u << 20, 2,
         true},
        {"a document announced past its limit", "HTTP/1.0 200 OK\r\nContent-Length: 67108865\r\n\r\n", 0, 64, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        TestSupport::LoopbackServer server = EndlessServer(c.header);
        ByteCounter counter;
        const std::string url = LocalURL(server.Port(), "/endless");
        ASSERT_TRUE(http->CreateGetRequest(String((url + "?key=secret").c_str()), String(), &ByteCounter::Callback,
                                           &counter, http, c.storedLimit));
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return counter.finished; }, [&] { network.Update(); }));
        ASSERT_TRUE(RunUntilIdle());
        const std::string reason = "the answer is larger than " + std::to_string(c.limitMiB) + " MiB";
        EXPECT_EQ(counter.failure, reason);
        EXPECT_FALSE(counter.complete);
        EXPECT_LE(counter.bytes, uint64_t{c.limitMiB} << 20);
        if (c.announced) {
            EXPECT_EQ(counter.bytes, 0u);
        }
        EXPECT_EQ(log.Count('E', url + ": " + reason), 1u);
        for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("secret"), std::string::npos) << line.text;
        server.Stop();
    }
}

// An answer whose body the heap has no room for as it grows (every block past 1 MiB refused, as a heap that
// runs out refuses them) is never delivered in part as the whole: a body with its length, one in chunks, one
// that ends with the connection, and an answer a server sends at once whole, each end failed (-2) with one
// line, "URL: not enough memory to take the answer"; with the room they arrive whole. Before, the bytes that
// found no room were counted and dropped, and a body of 3 MiB arrived as 1 MiB, complete.
TEST_F(HTTPTest, AnAnswerWhoseBodyFindsNoRoomFailsAndNeverArrivesInPart) {
    const std::string body = std::string(3u << 20, 'b');
    std::string chunked;
    for (size_t at = 0; at < body.size(); at += 65536) chunked += "10000\r\n" + body.substr(at, 65536) + "\r\n";
    chunked += "0\r\n\r\n";
    const struct {
        const char* what;
        std::string answer;
    } answers[] = {
        {"a body with its length", "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body},
        {"a body in chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" + chunked},
        {"a body that ends with the connection", "HTTP/1.0 200 OK\r\n\r\n" + body},
    };
    static std::atomic<uint32_t> largest{0};
    for (const auto& a : answers) {
        for (const bool room : {true, false}) {
            SCOPED_TRACE(std::string(a.what) + (room ? ", with room" : ", without room"));
            LogCapture log;
            TestHTTPServer server([&](const std::string&) { return TestHTTPServer::Reply{a.answer}; });
            // A document is taken once it is whole (as an XML document's reader takes it): the body grows.
            Recorder recorder;
            recorder.answer = [](const Recorder::Call& c) { return c.complete ? 0 : -16; };
            largest = room ? 0xFFFFFFFFu : (1u << 20);
            Memory::SetAllocHook([](uint32_t size) { return size <= largest.load(); });
            ASSERT_TRUE(Get(server.URL("/big"), recorder));
            const bool ended = RunUntilIdle();
            Memory::SetAllocHook(nullptr);
            ASSERT_TRUE(ended);
            ASSERT_FALSE(recorder.calls.empty());
            const Recorder::Call& last = recorder.calls.back();
            if (room) {
                EXPECT_TRUE(last.complete);
                EXPECT_TRUE(last.data == body) << last.data.size() << " bytes";
                EXPECT_EQ(log.CountLevel('E'), 0u);
            } else {
                for (const Recorder::Call& call : recorder.calls) EXPECT_FALSE(call.complete && call.size >= 0);
                EXPECT_EQ(last.size, -2);
                EXPECT_EQ(last.failure, "not enough memory to take the answer");
                EXPECT_EQ(log.Count('E', server.URL("/big") + ": not enough memory to take the answer"), 1u);
            }
            server.Stop();
        }
    }
}

// A body stored as it arrives is read no further ahead of its callback than the read-ahead (plus one read):
// while the callback cannot take the bytes, the server waits, however long, and nothing times out; once
// it takes them the transfer goes on to its end.
TEST_F(HTTPTest, AStoredBodyIsReadNoFurtherAheadThanItsCallbackTakes) {
    const size_t size = 24u << 20;
    TestSupport::LoopbackServer server(
        [&](TestSupport::LoopbackConnection& connection) {
            connection.ReadHTTPRequest();
            connection.Write("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n" +
                             std::string(size, 's'));
            connection.WaitForClose();
        },
        1);
    TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
    ByteCounter counter;
    counter.holding = true;
    ASSERT_TRUE(http->CreateGetRequest(String(LocalURL(server.Port(), "/big").c_str()), String(),
                                       &ByteCounter::Callback, &counter, http, 64u << 20));
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return counter.largestDelivery >= HTTPRequest::kReadAheadBytes; },
                                       [&] { network.Update(); }));
    // Far past the idle limit while the callback holds the bytes.
    for (int i = 0; i < 60; ++i) {
        network.Update();
        clock.AdvanceNanoseconds(1000000000ull);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(counter.finished) << counter.failure;
    EXPECT_LE(counter.largestDelivery, HTTPRequest::kReadAheadBytes + NetworkRequestInput::kMaxRead);
    counter.holding = false;
    ASSERT_TRUE(TestSupport::PumpUntil([&] { return counter.finished; }, [&] { network.Update(); }));
    EXPECT_TRUE(counter.complete) << counter.failure;
    EXPECT_EQ(counter.bytes, size);
    EXPECT_LE(counter.largestDelivery, HTTPRequest::kReadAheadBytes + NetworkRequestInput::kMaxRead);
    ASSERT_TRUE(RunUntilIdle());
}

// A server that drips its answer is never idle, but a transfer that moves less than 1 KiB in the idle time
// (20 s) ends as an idle one does, and the request queued behind it on the one channel runs then. One that is
// slow but moves more goes on to its end. The clock moves one second for each frame that saw new bytes,
// so no transfer is ever idle.
TEST_F(HTTPTest, ATransferSlowerThan1KiBIn20SecondsEndsAndTheNextRequestRuns) {
    struct Case {
        const char* what;
        size_t block;
        bool ends;
    };
    for (const Case& c : std::vector<Case>{{"a byte at a time", 1, true}, {"100 bytes at a time", 100, false}}) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        const size_t length = 3000;
        TestSupport::LoopbackServer dripping(
            [&](TestSupport::LoopbackConnection& connection) {
                connection.ReadHTTPRequest();
                bool open = connection.Write("HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n");
                for (size_t sent = 0; open && sent < length; sent += c.block) {
                    open = connection.Write(std::string(c.block, 'd'));
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
                connection.WaitForClose();
            },
            1);
        TestHTTPServer healthy([](const std::string&) { return TestHTTPServer::OK("behind"); });
        TestSupport::FakeClock clock(0, {1, 1}, TestSupport::FakeClock::SleepMode::Real);
        ByteCounter drip;
        Recorder behind;
        const std::string url = LocalURL(dripping.Port(), "/drip");
        ASSERT_TRUE(http->CreateGetRequest(String(url.c_str()), String(), &ByteCounter::Callback, &drip, http));
        Get(healthy.URL("/behind"), behind);
        uint64_t seen = 0;
        ASSERT_TRUE(TestSupport::PumpUntil([&] { return drip.finished; },
                                           [&] {
                                               network.Update();
                                               if (drip.bytes > seen) {
                                                   seen = drip.bytes;
                                                   clock.AdvanceNanoseconds(1000000000ull);
                                               }
                                           }));
        if (c.ends) {
            EXPECT_EQ(drip.failure, "less than 1 KiB in 20 seconds");
            EXPECT_LT(drip.bytes, 1024u);
            EXPECT_EQ(log.Count('E', url + " timeout"), 1u);
        } else {
            EXPECT_TRUE(drip.complete) << drip.failure;
            EXPECT_EQ(drip.bytes, length);
        }
        ASSERT_TRUE(RunUntilIdle());
        EXPECT_EQ(behind.Body(), "behind");
        dripping.Stop();
    }
}

// A server that answers while the request is still being sent (it reads only the request's header, then
// answers and keeps the connection open without reading): the answer is read apart from the request text
// that is still going out, and it ends the sending. An error is a failed transfer; a success is the
// answer of a form POST, but an upload that did not reach the server whole is never taken for done.
TEST_F(HTTPTest, AnAnswerDuringTheSendingEndsIt) {
    struct Case {
        const char* what;
        bool upload;  // a file POST, else a form POST
        std::string answer;
        int32_t size;           // what the callback hears last
        std::string outcome;    // the body, or the failure
    };
    const std::vector<Case> cases = {
        {"an upload refused", true, "HTTP/1.0 500 Internal Server Error\r\nContent-Length: 5\r\n\r\nerror", -2,
         "the server answered 500 Internal Server Error"},
        {"a form POST refused", false, "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\n\r\n", -2,
         "the server answered 413 Payload Too Large"},
        {"a form POST answered early", false, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n<ok/>", 5, "<ok/>"},
        {"an upload answered early", true, "HTTP/1.0 200 OK\r\nContent-Length: 5\r\n\r\n<ok/>", -2,
         "the server answered before the whole upload was sent"},
    };
    // Far more than the sockets between the two sides hold while the server does not read.
    const std::string payload(16u << 20, 'u');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        std::atomic<bool> answered{false};
        TestSupport::LoopbackServer server(
            [&](TestSupport::LoopbackConnection& connection) {
                connection.ReadUntil("\r\n\r\n");
                answered = connection.Write(c.answer);
                // Reads nothing more until the test is done with it.
                while (!connection.Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            },
            1);
        Recorder recorder;
        const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/up";
        Buffer data;
        data.AddData(static_cast<uint32_t>(payload.size()), payload.data());
        if (c.upload) {
            ASSERT_TRUE(http->CreateFilePostRequest(String(url.c_str()), String(), data, String("f.bin"),
                                                    &Recorder::Callback, &recorder, http));
        } else {
            http->AddPostFieldBuffer(String("xml"), data, 0);
            ASSERT_TRUE(http->CreatePostRequest(String(url.c_str()), String(), &Recorder::Callback, &recorder, http));
        }
        ASSERT_TRUE(RunUntilIdle());
        EXPECT_TRUE(answered.load());
        ASSERT_NO_FATAL_FAILURE(recorder.ExpectEnded(c.size, c.outcome));
        EXPECT_EQ(log.Count('E', url + " sent a response header too large"), 0u);
        server.Stop();
    }
}

// HTTP/1.1 answers: a chunked body is decoded (its framing never reaches the caller), interim answers
// are skipped, and a content coding the player cannot read fails the request with one line.
TEST_F(HTTPTest, HTTP11AnswersAreRead) {
    struct Case {
        const char* what;
        std::string answer;
        bool keepOpen;
        int32_t size;          // what the callback hears last
        std::string outcome;   // the body, or the failure
        std::string line;      // an error line expected once ("" for none)
    };
    const std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nContent-Length: 3\r\n\r\n";
    const std::vector<Case> cases = {
        {"chunked, the connection kept open", chunked + "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\nX-T: y\r\n\r\n",
         true, 11, "hello world", ""},
        {"chunked, lower-case field, large chunk",
         "HTTP/1.1 200 OK\r\ntransfer-encoding:  Chunked \r\n\r\n" + std::string("1F40\r\n") + std::string(8000, 'c') +
             "\r\n0\r\n\r\n",
         true, 8000, std::string(8000, 'c'), ""},
        {"100 Continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 2,
         "ok", ""},
        {"two interim answers, then chunked",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" + chunked + "2\r\nab\r\n0\r\n\r\n", true, 2,
         "ab", ""},
        {"100 Continue, then a refusal", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 404 Not Found\r\n\r\n", false, -2,
         "the server answered 404 Not Found", ""},
        {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x00", false, -2,
         "the answer's content coding cannot be read", ": the answer's content coding 'gzip' cannot be read"},
        {"identity coding", "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 2\r\n\r\nid", false, 2,
         "id", ""},
        {"chunked, cut short", chunked + "5\r\nhel", false, -2, "the connection closed before the whole answer", ""},
        {"chunked, malformed", chunked + "zz\r\nhello\r\n0\r\n\r\n", true, -2, "the answer's chunked body is malformed",
         ": the answer's chunked body is malformed"},
        {"another transfer coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", true, -2,
         "the answer's transfer coding cannot be read", ": the answer's transfer coding cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        TestHTTPServer server([&](const std::string&) {
            TestHTTPServer::Reply r;
            r.bytes = c.answer;
            r.keepOpen = c.keepOpen;
            return r;
        });
        Recorder recorder;
        Get(server.URL("/a"), recorder);
        ASSERT_TRUE(RunUntilIdle());
        ASSERT_NO_FATAL_FAILURE(recorder.ExpectEnded(c.size, c.outcome));
        if (!c.line.empty()) {
            EXPECT_EQ(log.Count('E', server.URL("/a") + c.line), 1u);
        }
        server.Stop();
    }
}

// An upload moves what the socket takes in each of the worker's passes (bounded), not a few hundred
// bytes: one pass to a server that reads hands the socket far more than 512 bytes.
TEST_F(HTTPTest, OneSendMovesWhatTheSocketTakes) {
    TestSupport::LoopbackServer server([](TestSupport::LoopbackConnection& connection) { connection.WaitForClose(); },
                                       1);
    Buffer data;
    const std::string payload(4u << 20, 'p');
    data.AddData(static_cast<uint32_t>(payload.size()), payload.data());
    HTTPRequest* request = HTTPRequest::CreateFilePost(String(LocalURL(server.Port(), "/up").c_str()), String(), data,
                                                       String("f.bin"), nullptr, nullptr, nullptr, false);
    ASSERT_NE(request, nullptr);
    request->SetHost(String("127.0.0.1"), server.Port());
    // The worker connects a request before it sends.
    ASSERT_TRUE(request->Connect());
    const uint32_t before = request->GetUnsentCount();
    request->Send();
    const uint32_t moved = before - request->GetUnsentCount();
    EXPECT_GT(moved, NetworkRequestOutput::kMaxSend);
    EXPECT_LE(moved, HTTPRequest::kMaxSendPerPass);
    // Pass by pass (each when the socket takes more), the whole request goes.
    while (request->IsSending()) {
        pollfd ready{request->GetSocket(), POLLOUT, 0};
        poll(&ready, 1, 1000);
        request->Send();
    }
    EXPECT_FALSE(request->IsSending());
    EXPECT_EQ(request->GetUnsentCount(), 0u);
    EXPECT_FALSE(request->IsSendCutShort());
    HTTPRequest::Destroy(request);
    server.Stop();
}

}  // namespace

namespace {

// A session cookie that could not be sent back (a control character in it) is dropped where it arrives,
// with one line that names the host and never the cookie: the requests after it go out, without it, and
// the host keeps the session cookie it set before.
TEST_F(HTTPTest, ACookieThatCannotBeSentBackIsDroppedWhereItArrives) {
    network.SetClientType(1);
    for (const std::string& bad : {std::string("sid=a\tb\x01" "c"), std::string("sid=a\x7f" "b"), std::string("sid=\x1b[0m")}) {
        SCOPED_TRACE(bad);
        // Every server here is on the same host: each case starts without its session.
        if (NetworkManager::ServerInfos* host = network.GetNetworkInfo()->GetHTTPServer(String("127.0.0.1")))
            host->session.Empty();
        LogCapture log;
        TestHTTPServer server(
            [&](const std::string& request) {
                if (request.find("GET /bad") == 0) return TestHTTPServer::OK("x", "Set-Cookie: " + bad + "; Path=/\r\n");
                if (request.find("GET /good") == 0) return TestHTTPServer::OK("x", "Set-Cookie: sid=good\r\n");
                return TestHTTPServer::OK("x");
            },
            4);
        for (const char* path : {"/bad", "/good", "/bad", "/after"}) {
            Recorder recorder;
            ASSERT_TRUE(Get(server.URL(path), recorder)) << path << ": " << http->GetLastFailure().GetBuffer();
            ASSERT_TRUE(RunUntilIdle());
            ASSERT_NO_FATAL_FAILURE(recorder.ExpectEnded(1, "x"));
        }
        const std::vector<std::string> requests = server.Requests();
        ASSERT_EQ(requests.size(), 4u);
        EXPECT_EQ(requests[1].find("Cookie:"), std::string::npos) << requests[1];
        EXPECT_NE(requests[2].find("Cookie: sid=good;\r\n"), std::string::npos) << requests[2];
        EXPECT_NE(requests[3].find("Cookie: sid=good;\r\n"), std::string::npos) << requests[3];
        EXPECT_EQ(log.Count('W', "127.0.0.1 set a cookie that cannot be sent back (a control character in it): dropped"),
                  2u);
        EXPECT_EQ(log.CountLevel('E'), 0u);
        for (const auto& line : log.Lines()) EXPECT_EQ(line.text.find("sid="), std::string::npos) << line.text;
        server.Stop();
    }
}

// A connection reset in the middle of an answer is a failed transfer, whether its length was given or
// not: only an orderly close ends an answer without a length.
TEST_F(HTTPTest, AResetInTheMiddleOfAnAnswerFailsIt) {
    struct Case {
        const char* what;
        std::string header;
        bool reset;  // else closed in order
        int32_t size;
        std::string outcome;
    };
    const std::string body(100000, 'b');
    const std::vector<Case> cases = {
        {"no length, reset", "HTTP/1.0 200 OK\r\n\r\n", true, -2, "the connection broke before the whole answer"},
        {"a length, reset", "HTTP/1.0 200 OK\r\nContent-Length: 200000\r\n\r\n", true, -2,
         "the connection broke before the whole answer"},
        {"no length, closed", "HTTP/1.0 200 OK\r\n\r\n", false, 1, body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        TestSupport::LoopbackServer server([&](TestSupport::LoopbackConnection& connection) {
            connection.ReadHTTPRequest();
            connection.Write(c.header + body);
            if (c.reset) connection.Reset();
            else connection.Close();
        });
        Recorder recorder;
        const std::string url = LocalURL(server.Port(), "/cut");
        Get(url, recorder);
        ASSERT_TRUE(RunUntilIdle());
        ASSERT_NO_FATAL_FAILURE(recorder.ExpectEnded(c.size, c.outcome));
        EXPECT_EQ(log.Count('E', url + " failed"), c.size == -2 ? 1u : 0u);
        server.Stop();
    }
}

// An answer whose header is not in the usual form is read for what it is, or fails; it is never reported
// done with a body other than the one the server sent. Header lines may end in LF alone, the header then
// ending at the first empty line whatever the body holds; an answer that does not begin with a status
// line (an HTTP/0.9 server, a misconfigured proxy) fails with one line.
TEST_F(HTTPTest, AnAnswerNotInTheUsualFormIsReadForWhatItIsOrFails) {
    struct Case {
        const char* what;
        std::string answer;
        int32_t size;
        std::string outcome;
    };
    const std::string notAnAnswer = "the answer does not begin with an HTTP status line";
    const std::vector<Case> cases = {
        {"lines ended by LF alone, CR LF CR LF in the body",
         "HTTP/1.0 200 OK\nContent-Type: text/plain\n\nfirst\r\n\r\nsecond", 1, "first\r\n\r\nsecond"},
        {"lines ended by LF alone, a length", "HTTP/1.0 200 OK\nContent-Length: 8\n\n\r\n\r\nabcd", 1, "\r\n\r\nabcd"},
        {"an empty line of CR LF after lines of LF", "HTTP/1.1 200 OK\nContent-Length: 4\n\r\nbody", 1, "body"},
        {"no status line", "<p>200 OK</p>\n\nsecond part", -2, notAnAnswer},
        {"no status line, no empty line", "<html>200 OK</html>", -2, notAnAnswer},
        {"a status line without a code", "HTTP/1.0 OK 200 OK\r\n\r\nbody", -2, notAnAnswer},
        {"a status line after an empty line", "\r\nHTTP/1.0 200 OK\r\n\r\nbody", -2, notAnAnswer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture log;
        TestHTTPServer server([&](const std::string&) { return TestHTTPServer::Reply{c.answer}; });
        Recorder recorder;
        Get(server.URL("/a?k=secret"), recorder);
        ASSERT_TRUE(RunUntilIdle());
        ASSERT_NO_FATAL_FAILURE(recorder.ExpectEnded(c.size, c.outcome));
        EXPECT_EQ(log.Count('E', server.URL("/a") + ": " + notAnAnswer), c.size == -2 ? 1u : 0u);
        server.Stop();
    }
}

}  // namespace

namespace {

// Success is the status line's code, 200, whatever its reason text: "200 OK" elsewhere in the header (a
// redirect's Location, a proxy's note of the upstream status) is no success, and the error page that
// follows never reaches the caller as the answer.
TEST_F(HTTPTest, SuccessIsTheStatusLinesCodeAlone) {
    ExpectEachAnswerEnds({
        {"a redirect whose Location holds 200 OK", "HTTP/1.1 302 Found\r\nLocation: /200 OK\r\nContent-Length: 4\r\n\r\npage",
         -2, "the server answered 302 Found"},
        {"an error whose proxy saw 200 OK upstream",
         "HTTP/1.1 500 Internal Server Error\r\nX-Upstream-Status: 200 OK\r\nContent-Length: 4\r\n\r\npage", -2,
         "the server answered 500 Internal Server Error"},
        {"an error whose reason is 200 OK", "HTTP/1.0 404 200 OK\r\nContent-Length: 4\r\n\r\npage", -2,
         "the server answered 404 200 OK"},
        {"200 with another reason", "HTTP/1.1 200 Okay\r\nContent-Length: 4\r\n\r\nbody", 1, "body"},
        {"200 with an empty reason", "HTTP/1.1 200 \r\nContent-Length: 4\r\n\r\nbody", 1, "body"},
        {"200 without a reason", "HTTP/1.0 200\r\nContent-Length: 4\r\n\r\nbody", 1, "body"},
    });
}

// A header field is named at the start of a line, in any case, as HTTP names fields: a name inside another
// field ("X-Note: Set-Cookie: ...", "X-Original-Content-Length") is not that field, and "set-cookie" or
// "content-length" is.
TEST_F(HTTPTest, HeaderFieldsAreNamedAtTheStartOfALineInAnyCase) {
    ExpectEachAnswerEnds({
        {"a length inside another field", "HTTP/1.0 200 OK\r\nX-Original-Content-Length: 10\r\nContent-Length: 4\r\n\r\nabcd",
         1, "abcd"},
        {"a length in lower case, cut short", "HTTP/1.0 200 OK\r\ncontent-length: 10\r\n\r\nabcd", -2,
         "the connection closed before the whole answer"},
        {"a transfer coding inside another field", "HTTP/1.1 200 OK\r\nX-Transfer-Encoding: chunked\r\n\r\nabcd", 1,
         "abcd"},
        {"a transfer coding in lower case", "HTTP/1.1 200 OK\r\ntransfer-encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n", 1,
         "abcd"},
    });

    // Session cookies: only a Set-Cookie field sets the host's session, whatever its case.
    network.SetClientType(1);
    TestHTTPServer server(
        [&](const std::string& request) {
            if (request.find("GET /noted") == 0) return TestHTTPServer::OK("x", "X-Note: Set-Cookie: sid=noted\r\n");
            if (request.find("GET /lower") == 0) return TestHTTPServer::OK("x", "set-cookie: sid=lower; Path=/\r\n");
            return TestHTTPServer::OK("x");
        },
        4);
    for (const char* path : {"/noted", "/next", "/lower", "/last"}) {
        Recorder recorder;
        ASSERT_TRUE(Get(server.URL(path), recorder)) << path;
        ASSERT_TRUE(RunUntilIdle());
        ASSERT_NO_FATAL_FAILURE(recorder.ExpectEnded(1, "x"));
    }
    const std::vector<std::string> requests = server.Requests();
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[1].find("Cookie:"), std::string::npos) << requests[1];
    EXPECT_NE(requests[3].find("Cookie: sid=lower;\r\n"), std::string::npos) << requests[3];
    server.Stop();
}

}  // namespace

namespace {

// A name server that never answers the look-up of one request's host holds neither the request of the other
// channel nor the end of the network manager (the player's end, a stop signal): the other request is
// answered while the name is still looked up, and the network manager goes without waiting for the look-up,
// which is left to end on its own. Before, the worker waited in the look-up, so the other request waited for
// it, and the network manager's end waited for the worker without a bound.
TEST(HTTPNameLookUp, ANameServerThatNeverAnswersHoldsNeitherTheOtherChannelNorTheEnd) {
    TestSupport::SilentNames silent;
    TestHTTPServer server([](const std::string&) { return TestHTTPServer::OK("ok"); });
    GameManager game;
    NetworkManager* network = new NetworkManager;
    network->Init(nullptr, &game);
    HTTPConnectionManager* http = network->GetHTTPNetworkManager();
    http->SetHTTPChannel(2);
    const auto frame = [&] { network->Update(); };
    Recorder held, answered;
    ASSERT_TRUE(http->CreateGetRequest(String("http://files.silent/held.xml"), String(), &Recorder::Callback, &held,
                                       http));
    const bool lookingUp = TestSupport::PumpUntil([&] { return silent.Held() == 1; }, frame);
    ASSERT_TRUE(http->CreateGetRequest(String(server.URL("/ok").c_str()), String(), &Recorder::Callback, &answered,
                                       http));
    const bool otherAnswered = TestSupport::PumpUntil([&] { return answered.Finished(); }, frame);
    const bool stillLookingUp = silent.Held() == 1;
    // The end runs on a thread of its own: one that waits for the look-up is seen waiting, and the test ends
    // all the same once the name server lets the look-up go.
    std::atomic<bool> ended{false};
    std::thread end([&] {
        delete network;
        ended = true;
    });
    const bool endedAtOnce = TestSupport::PumpUntil([&] { return ended.load(); }, [] {});
    const bool lookUpLeftBehind = silent.Held() == 1;
    silent.Release();
    end.join();
    EXPECT_TRUE(lookingUp);
    EXPECT_TRUE(otherAnswered);
    EXPECT_TRUE(stillLookingUp);
    EXPECT_TRUE(endedAtOnce);
    EXPECT_TRUE(lookUpLeftBehind);
    EXPECT_EQ(answered.Body(), "ok");
    EXPECT_FALSE(held.Finished());
}

}  // namespace
