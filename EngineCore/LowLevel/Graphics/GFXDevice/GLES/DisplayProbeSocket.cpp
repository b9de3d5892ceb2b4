/*
 * Carries out connections and waits that a caller can abandon. ConnectTo starts a non-blocking
 * connect and, if it is still pending, leaves the waiting to WaitFor, which sleeps in short polls
 * between looks at the stop callback and the clock.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/DisplayProbeSocket.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace EngineCore {
namespace DisplayProbeSocket {

// Resetting fd makes a second call harmless, so the destructor may follow an explicit Close.
void Socket::Close() {
    if (fd >= 0) close(fd);
    fd = -1;
}

int WaitFor(int fd, short events, Clock::time_point deadline, bool (*stop)()) {
    for (;;) {
        if (stop && stop()) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Less than a whole millisecond left truncates to 0 and counts as expired.
        if (left <= 0) return 0;
        pollfd ready = {fd, events, 0};
        const int got = poll(&ready, 1, static_cast<int>(std::min<long long>(left, 50)));
        if (got > 0) return 1;
        if (got < 0 && errno != EINTR) return -1;
    }
}

int ConnectTo(Socket& socket, int family, const sockaddr* address, socklen_t size, Clock::time_point deadline,
              bool (*stop)()) {
    socket.Close();
    socket.fd = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (socket.fd < 0) return kNoSocket;
    if (connect(socket.fd, address, size) == 0) return 1;
    if (errno != EINPROGRESS && errno != EAGAIN) return 0;
    const int ready = WaitFor(socket.fd, POLLOUT, deadline, stop);
    if (ready <= 0) return -1;
    int error = 0;
    socklen_t length = sizeof error;
    // Writability only says that the attempt has finished; SO_ERROR holds its outcome.
    if (getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
    errno = error;
    return error == 0 ? 1 : 0;
}

}  // namespace DisplayProbeSocket
}  // namespace EngineCore
