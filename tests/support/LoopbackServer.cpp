#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace TestSupport {

using Clock = std::chrono::steady_clock;

bool LoopbackServer::Stopping() const { return m_stop.load() || Clock::now() >= m_deadline; }
bool LoopbackConnection::Stopping() const { return m_server.Stopping(); }

// True means that recv will not block, not that bytes came: poll also reports a closed or failed
// peer, so callers treat a recv result of 0 or less as the end. With waitMs 0 it returns false
// without polling.
bool LoopbackConnection::WaitReadable(int waitMs) {
    if (m_fd < 0) return false;
    const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
    while (!Stopping() && Clock::now() < until) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) return true;
    }
    return false;
}

// Bytes after text stay in m_pending: with "ab\r\n\r\ncd" pending and "\r\n\r\n" sought, it
// returns "ab\r\n\r\n" and keeps "cd". If the wait or recv ends first, it returns everything
// pending without text, so a caller that must know has to check the result.
std::string LoopbackConnection::ReadUntil(const std::string& text) {
    for (;;) {
        const size_t at = m_pending.find(text);
        if (at != std::string::npos) {
            std::string out = m_pending.substr(0, at + text.size());
            m_pending.erase(0, at + text.size());
            return out;
        }
        // This wait is longer than the default server lifetime, so there the stop flag or the
        // deadline ends it first.
        if (!WaitReadable(1000000)) break;
        char chunk[4096];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        m_pending.append(chunk, static_cast<size_t>(n));
    }
    std::string out;
    out.swap(m_pending);
    return out;
}

std::string LoopbackConnection::ReadBytes(size_t count) {
    while (m_pending.size() < count) {
        if (!WaitReadable(1000000)) break;
        char chunk[4096];
        const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        m_pending.append(chunk, static_cast<size_t>(n));
    }
    std::string out = m_pending.substr(0, count < m_pending.size() ? count : m_pending.size());
    m_pending.erase(0, out.size());
    return out;
}

// Pending bytes are returned at once without touching the socket. Otherwise it does a single recv,
// so a longer message may come back in parts of up to 4096 bytes.
std::string LoopbackConnection::ReadAvailable(int waitMs) {
    std::string out;
    out.swap(m_pending);
    if (!out.empty() || !WaitReadable(waitMs)) return out;
    char chunk[4096];
    const ssize_t n = recv(m_fd, chunk, sizeof chunk, 0);
    if (n > 0) out.append(chunk, static_cast<size_t>(n));
    return out;
}

std::string LoopbackConnection::ReadHTTPRequest() {
    std::string request = ReadUntil("\r\n\r\n");
    const size_t at = request.find("Content-Length: ");
    // 16 is the length of "Content-Length: ", so strtoul starts at the digits and ends at the
    // "\r". Body bytes that arrived along with the header are already in m_pending, where
    // ReadBytes takes them first.
    if (at != std::string::npos) request += ReadBytes(std::strtoul(request.c_str() + at + 16, nullptr, 10));
    return request;
}

bool LoopbackConnection::Write(const std::string& bytes) {
    size_t sent = 0;
    // A peer that stops reading must not hold the server past its stop.
    while (sent < bytes.size() && m_fd >= 0 && !Stopping()) {
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        // POLLOUT promises only some room, so MSG_DONTWAIT keeps a large send from blocking past a
        // stop; the loop sends the rest. MSG_NOSIGNAL turns a vanished peer into an error instead
        // of a SIGPIPE that would end the test process.
        const ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return m_fd >= 0 && sent == bytes.size();
}

void LoopbackConnection::WriteRepeatedly(const std::string& block) {
    size_t at = 0;
    // An empty block must not enter the loop, since the modulo below would divide by zero.
    while (m_fd >= 0 && !block.empty() && !Stopping()) {
        pollfd p{m_fd, POLLOUT, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        if (p.revents & (POLLERR | POLLHUP)) return;
        const ssize_t n = send(m_fd, block.data() + at, block.size() - at, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return;
        }
        // A partial send resumes inside the block, and reaching its end wraps to 0: with 65536
        // bytes, at 65000 and n 536 give 0. The peer thus sees whole blocks back to back.
        at = (at + static_cast<size_t>(n)) % block.size();
    }
}

void LoopbackConnection::AnswerForEver(const std::string& header) {
    ReadHTTPRequest();
    if (Write(header)) WriteRepeatedly(std::string(65536, 'e'));
}

void LoopbackConnection::WaitForClose() {
    // Incoming bytes are read and dropped, because the end of the stream shows only after the data
    // before it.
    while (WaitReadable(1000000)) {
        char chunk[4096];
        if (recv(m_fd, chunk, sizeof chunk, 0) <= 0) return;
    }
}

bool LoopbackConnection::WriteUrgent(char byte) {
    return m_fd >= 0 && send(m_fd, &byte, 1, MSG_OOB | MSG_NOSIGNAL) == 1;
}

void LoopbackConnection::Reset() {
    if (m_fd < 0) return;
    // A zero linger time makes close abort the connection.
    const linger abort{1, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    Close();
}

void LoopbackConnection::Close() {
    if (m_fd < 0) return;
    close(m_fd);
    // Marks the socket as gone, so the Close that follows every handler does nothing if the
    // handler closed or reset it already. A second close could hit a descriptor number that
    // another thread has since been given.
    m_fd = -1;
}

LoopbackServer::LoopbackServer(Handler handler, int maxConnections, int lifetimeMs)
    : m_handler(std::move(handler)), m_maxConnections(maxConnections),
      m_deadline(Clock::now() + std::chrono::milliseconds(lifetimeMs)) {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    const int one = 1;
    setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(m_listen, 16);
    socklen_t length = sizeof address;
    // Binding to port 0 lets the kernel pick a free port; only getsockname tells which.
    getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because the loop uses the listening socket. Clients can connect as soon as the
    // constructor returns, since the kernel queues them until accept.
    m_acceptThread = std::thread([this] { AcceptLoop(); });
}

LoopbackServer::~LoopbackServer() {
    m_stop = true;
    // The accept thread goes first: once it has ended, nothing adds to m_threads and the list can
    // be joined in full. Each join waits for its handler to return, so a handler must not loop
    // without checking Stopping().
    if (m_acceptThread.joinable()) m_acceptThread.join();
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    for (std::thread& t : m_threads) t.join();
    close(m_listen);
}

void LoopbackServer::AcceptLoop() {
    // After maxConnections the loop ends but the socket keeps listening, so later clients may
    // connect and get no answer.
    while (!Stopping() && m_accepted.load() < m_maxConnections) {
        pollfd p{m_listen, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0) continue;
        const int fd = accept(m_listen, nullptr, nullptr);
        if (fd < 0) continue;
        ++m_accepted;
        std::lock_guard<std::mutex> lock(m_threadsMutex);
        m_threads.emplace_back([this, fd] {
            LoopbackConnection connection(fd, *this);
            m_handler(connection);
            connection.Close();
        });
    }
}

bool PumpUntil(const std::function<bool()>& done, const std::function<void()>& step, int timeoutMs) {
    const Deadline deadline(timeoutMs);
    while (!done()) {
        // Asks done once more, so a state reached just before the time ran out still counts.
        if (deadline.Passed()) return done();
        step();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

int AcceptWhilePumping(int listening, const std::function<void()>& step, int timeoutMs) {
    int accepted = -1;
    PumpUntil([&] { return accepted >= 0; },
              [&] {
                  step();
                  pollfd ready{listening, POLLIN, 0};
                  // A zero poll timeout never delays the frames, and accept runs only when a
                  // connection is ready. A failed accept leaves -1, so the pumping goes on.
                  if (poll(&ready, 1, 0) > 0) accepted = accept(listening, nullptr, nullptr);
              },
              timeoutMs);
    return accepted;
}

StalledListener::StalledListener() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listen < 0 || bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(m_listen, 0) != 0 || getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    m_port = ntohs(address.sin_port);
    // Connect until one connection stays waiting: the queue is full from then on.
    for (int i = 0; i < 16 && m_fillersWaiting == 0; ++i) {
        // Non-blocking, so connect returns at once and the poll below tells the outcome: ready
        // within 200 ms means settled, a timeout means still waiting. That one waiting filler ends
        // the loop and is later subtracted in Waiting().
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (fd < 0) break;
        m_fillers.push_back(fd);
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 200) == 0) m_fillersWaiting = 1;
    }
}

StalledListener::~StalledListener() {
    for (int fd : m_fillers) close(fd);
    if (m_listen >= 0) close(m_listen);
}

int StalledListener::Waiting() const {
    // Sockets of this network namespace in SYN_SENT (state 02) whose remote end is 127.0.0.1:port.
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "0100007F:%04X", m_port);
    std::FILE* table = std::fopen("/proc/net/tcp", "r");
    if (!table) return 0;
    int count = 0;
    char line[512];
    while (std::fgets(line, sizeof line, table)) {
        char local[64], remote[64], state[8];
        // Skips the slot column, then takes local address, remote address and state. The heading
        // line drops out because its remote column is no address.
        if (std::sscanf(line, "%*s %63s %63s %7s", local, remote, state) == 3 && std::strcmp(remote, wanted) == 0 &&
            std::strcmp(state, "02") == 0)
            ++count;
    }
    std::fclose(table);
    return count - m_fillersWaiting;
}

RefusingPort::RefusingPort() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    if (m_fd < 0) return;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        m_port = ntohs(address.sin_port);
    }
}

int RefusingPort::Listen() {
    // Listens on the socket already bound, so the port number handed out earlier stays valid.
    if (m_fd < 0 || listen(m_fd, 8) != 0) return -1;
    return m_fd;
}

RefusingPort::~RefusingPort() {
    if (m_fd >= 0) close(m_fd);
}

}  // namespace TestSupport
