// The X display probe against an X server of the test's own on 127.0.0.1 that refuses the connection with
// words of its choosing: the refusal's reason comes back printable, whatever bytes the server sent; and
// against a display host whose name no name server answers (support/SilentNameServer.c).

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/X11DisplayProbe.h"
#include "support/EnvironmentVariable.h"
#include "support/SilentNameServer.h"
#include "support/XvfbServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace Probe = EngineCore::X11DisplayProbe;

// Takes the next connection on listener and reads the client's 12-byte set-up (byte order, version and two
// empty lengths: no authorisation). The connection, or -1.
int AcceptSetUp(int listener) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return -1;
    char setup[12];
    size_t got = 0;
    for (ssize_t n = 1; got < sizeof setup && n > 0; got += n > 0 ? static_cast<size_t>(n) : 0)
        n = recv(client, setup + got, sizeof setup - got, 0);
    return client;
}

// An X server on 127.0.0.1:6000+N (N from 60 up, the first free) that takes one connection, reads its
// set-up and refuses it with the given words.
class RefusingXServer {
public:
    explicit RefusingXServer(const std::string& words) {
        m_listener = TestSupport::ListenOnFreeXPort(1, m_display);
        if (m_listener >= 0) m_thread = std::thread([this, words] { Serve(words); });
    }
    ~RefusingXServer() {
        if (m_thread.joinable()) m_thread.join();
        if (m_listener >= 0) close(m_listener);
    }
    RefusingXServer(const RefusingXServer&) = delete;
    RefusingXServer& operator=(const RefusingXServer&) = delete;
    /// "127.0.0.1:N"; "" when no port was free.
    const std::string& Display() const { return m_display; }

private:
    void Serve(const std::string& words) {
        const int client = AcceptSetUp(m_listener);
        if (client < 0) return;
        // Refused (0), the reason's length, protocol 11.0, the rest's length in 4-byte units, the reason
        // padded to 4 bytes.
        const size_t padded = (words.size() + 3) / 4 * 4;
        std::string answer = {0, static_cast<char>(words.size()), 11, 0, 0, 0,
                              static_cast<char>(padded / 4 & 0xFF), static_cast<char>(padded / 4 >> 8)};
        answer += words;
        answer.append(padded - words.size(), '\0');
        send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
        close(client);
    }

    int m_listener = -1;
    std::string m_display;
    std::thread m_thread;
};

TEST(X11DisplayProbe, ARefusalsReasonIsPrintableWhateverTheServerSent) {
    // No cookie to send: the set-up goes without an authorisation.
    const std::string none = (std::filesystem::temp_directory_path() / "x11-probe-no-such-authority").string();
    TestSupport::EnvironmentVariable authority("XAUTHORITY", none.c_str());
    struct Case {
        const char* name;
        std::string words;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"plain words", "No protocol specified", "No protocol specified"},
        {"a terminal's escape sequences and a bell", "Go away\x1b]0;owned\x07\x1b[2J",
         "Go away\\x1b]0;owned\\x07\\x1b[2J"},
        {"a line end inside, one at the end", "one\rtwo\n", "one\\x0dtwo"},
        {"bytes above ASCII", "caf\xc3\xa9 \x9b" "31m", "caf\\xc3\\xa9 \\x9b31m"},
        // 39 escapes of 4 characters fill 156 of the 159 characters; the 40th does not fit whole.
        {"more escapes than fit", std::string(100, '\x1b'), [] {
             std::string cut;
             for (int i = 0; i < 39; ++i) cut += "\\x1b";
             return cut;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefusingXServer server(c.words);
        ASSERT_FALSE(server.Display().empty()) << "no port free for a display";
        const Probe::Result result = Probe::Ask(server.Display().c_str(), 30.0, nullptr);
        EXPECT_EQ(result.answer, Probe::Answer::kRefused);
        EXPECT_EQ(std::string(result.reason), c.reason);
    }
}

// An X server that starts afresh when its last client leaves drops the connections that arrive meanwhile:
// the first connections are closed or reset (SO_LINGER 0) unanswered, the next one is accepted. The probe
// connects again and hears the answer; it took the dropped connection for a display that does not answer.
TEST(X11DisplayProbe, AConnectionDroppedUnansweredIsMadeAgain) {
    const std::string none = (std::filesystem::temp_directory_path() / "x11-probe-no-such-authority").string();
    TestSupport::EnvironmentVariable authority("XAUTHORITY", none.c_str());
    for (const bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        std::string display;
        const int listener = TestSupport::ListenOnFreeXPort(4, display);
        ASSERT_GE(listener, 0) << "no port free for a display";
        std::thread server([listener, reset] {
            for (int dropped = 0; dropped < 2; ++dropped) {
                const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;
                if (reset) {
                    const linger abort = {1, 0};
                    setsockopt(client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                }
                close(client);
            }
            const int client = AcceptSetUp(listener);
            if (client < 0) return;
            // Accepted (1), protocol 11.0, no more bytes: the probe reads no further.
            const char answer[8] = {1, 0, 11, 0, 0, 0, 0, 0};
            send(client, answer, sizeof answer, MSG_NOSIGNAL);
            close(client);
        });
        const Probe::Result result = Probe::Ask(display.c_str(), 30.0, nullptr);
        // A probe that gave up leaves the server waiting for a connection: that wait ends.
        shutdown(listener, SHUT_RDWR);
        server.join();
        close(listener);
        EXPECT_EQ(result.answer, Probe::Answer::kAccepted);
    }
}

// A display on a host whose name no name server answers is silent at the probe's time limit, or stopped at
// the caller's stop, and the look-up is left to end on its own. Before, the probe waited in the look-up,
// past its limit and past a stop (the player's start-up in a window held so, a stop signal unanswered).
TEST(X11DisplayProbe, AHostThatNoNameServerAnswersIsSilentAtTheLimitOrStopped) {
    struct Case {
        const char* name;
        double seconds;
        bool (*stop)();
        Probe::Answer answer;
    };
    const Case cases[] = {
        {"the limit", 0.2, nullptr, Probe::Answer::kSilent},
        {"a stop once the name is looked up", 600.0, [] { return SilentNamesHeld() > 0; }, Probe::Answer::kStopped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestSupport::SilentNames silent;
        // On a thread of its own: a probe that waits in the look-up is seen waiting, and the test ends all the
        // same once the name server lets the look-up go.
        std::atomic<bool> answered{false};
        Probe::Result result;
        std::thread probe([&] {
            result = Probe::Ask("display.silent:0", c.seconds, c.stop);
            answered = true;
        });
        const bool inTime = TestSupport::PumpUntil([&] { return answered.load(); }, [] {});
        const bool leftBehind = silent.WaitUntilHeld();
        silent.Release();
        probe.join();
        EXPECT_TRUE(inTime);
        EXPECT_TRUE(leftBehind);
        EXPECT_EQ(result.answer, c.answer);
    }
}

}  // namespace
