#pragma once
// A small TCP server on 127.0.0.1 for network tests: it listens on a free port, accepts at most
// maxConnections connections and runs the handler for each on its own thread. It stops when it goes out of
// scope (or is stopped), and by itself after lifetimeMs, longer by default than any test may run: every
// wait inside it is bounded by that deadline, and it never stops under a test that a busy machine slows.
// The destructor joins every thread it started.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

/// The bound of a test's wait for a state it needs (an answer, a file in place, a status): far past what
/// the state takes on a busy machine (CI may run on two loaded cores), so that only a state that never
/// comes ends the wait. Never a time the test expects to pass.
constexpr int kStateWaitMs = 60000;
/// The default lifetime of a test's server: longer than a test may run (its time limit is 300 s).
constexpr int kServerLifetimeMs = 600000;

class LoopbackServer;

/// One accepted connection, as its handler sees it. Every read waits at most until the server's deadline.
class LoopbackConnection {
public:
    LoopbackConnection(int fd, LoopbackServer& server) : m_fd(fd), m_server(server) {}
    /// Reads until text appears in what was read (the whole of it returned), the peer closes or time runs out.
    std::string ReadUntil(const std::string& text);
    /// Reads exactly count bytes (fewer when the peer closes or time runs out).
    std::string ReadBytes(size_t count);
    /// Whatever arrives within waitMs ("" when nothing came).
    std::string ReadAvailable(int waitMs);
    /// Reads one HTTP request: the header and as many body bytes as its Content-Length names.
    std::string ReadHTTPRequest();
    /// Writes all of bytes; false when the peer is gone.
    bool Write(const std::string& bytes);
    /// Writes block again and again, as fast as the peer takes it, until the peer goes or the server stops.
    void WriteRepeatedly(const std::string& block);
    /// Reads one HTTP request and answers it with header, then with bytes for as long as the peer reads
    /// (an answer that never ends).
    void AnswerForEver(const std::string& header);
    /// Waits until the peer closes (or time runs out).
    void WaitForClose();
    /// Sends one byte as TCP urgent data (out of band); false when the peer is gone.
    bool WriteUrgent(char byte);
    /// Closes the connection now.
    void Close();
    /// Closes the connection with a reset (RST) instead of the orderly end of the stream.
    void Reset();
    bool Stopping() const;

private:
    // Waits up to waitMs (bounded by the deadline) for readable bytes; false when none came.
    bool WaitReadable(int waitMs);

    int m_fd;
    LoopbackServer& m_server;
    std::string m_pending;
};

/// A port on 127.0.0.1 where connections are refused: a socket bound to it that never listens. Holding it
/// keeps the port from being handed to another test's server while tests run in parallel.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    uint16_t Port() const { return m_port; }
    /// The server comes up on the port: connections to it then complete. Answers the listening socket,
    /// from which the test accepts them itself (-1 on failure); it stays owned by this object.
    int Listen();

private:
    int m_fd = -1;
    uint16_t m_port = 0;
};

/// A listener on 127.0.0.1 whose accept queue is full: nothing accepts, and connections to it never
/// complete (the kernel drops their opening packets, as a firewall would).
class StalledListener {
public:
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;
    uint16_t Port() const { return m_port; }
    /// Connections to the port that are waiting to complete, other than the ones that fill the queue.
    int Waiting() const;

private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::vector<int> m_fillers;
    int m_fillersWaiting = 0;
};

class LoopbackServer {
public:
    using Handler = std::function<void(LoopbackConnection&)>;

    explicit LoopbackServer(Handler handler, int maxConnections = 4, int lifetimeMs = kServerLifetimeMs);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    uint16_t Port() const { return m_port; }
    /// Connections accepted so far.
    int Accepted() const { return m_accepted.load(); }
    /// Asks every handler to finish (their reads return at once) and stops accepting.
    void Stop() { m_stop = true; }
    bool Stopping() const;

private:
    friend class LoopbackConnection;
    void AcceptLoop();

    Handler m_handler;
    int m_maxConnections;
    std::chrono::steady_clock::time_point m_deadline;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_accepted{0};
    std::thread m_acceptThread;
    std::mutex m_threadsMutex;
    std::vector<std::thread> m_threads;
};

/// The end of a wait for a state, kStateWaitMs (or ms) from its making on.
class Deadline {
public:
    explicit Deadline(int ms = kStateWaitMs) : m_end(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    bool Passed() const { return std::chrono::steady_clock::now() >= m_end; }

private:
    std::chrono::steady_clock::time_point m_end;
};

/// Calls step (one frame of the code under test) until done answers true or timeoutMs passes, sleeping
/// 1 ms between frames; answers done's last answer.
bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& step, int timeoutMs = kStateWaitMs);
/// Calls step until a connection to the listening socket comes, and accepts it: its socket (the caller
/// closes it), or -1 when none came within timeoutMs.
int AcceptWhilePumping(int listening, const std::function<void()>& step, int timeoutMs = kStateWaitMs);

}  // namespace TestSupport
