#pragma once
// The socket work both display probes share: a stream socket closed with its owner, a wait for readiness
// that asks the caller's stop question, and a connection that never blocks past a deadline.
#include <sys/socket.h>

#include <chrono>

namespace EngineCore {
namespace DisplayProbeSocket {

using Clock = std::chrono::steady_clock;

/// A socket descriptor, closed when the owner goes. -1 when none is open.
struct Socket {
    int fd = -1;
    Socket() = default;
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    ~Socket() { Close(); }
    void Close();
};

/// Waits until the socket is ready for events: 1 when it is, 0 at the deadline, -1 when stop (may be null)
/// says so or the wait fails. A signal that interrupts the wait is met by the next question to stop.
int WaitFor(int fd, short events, Clock::time_point deadline, bool (*stop)());

/// ConnectTo's answer when no socket can be made here at all; errno says why (the descriptors ran out).
constexpr int kNoSocket = -2;

/// Opens a new non-blocking stream socket of the family into socket (closing what it held) and connects it
/// without blocking past the deadline: 1 when connected, 0 when it could not be (nothing listens there),
/// -1 when stopped or out of time, kNoSocket when no socket could be made.
int ConnectTo(Socket& socket, int family, const sockaddr* address, socklen_t size, Clock::time_point deadline,
              bool (*stop)());

}  // namespace DisplayProbeSocket
}  // namespace EngineCore
