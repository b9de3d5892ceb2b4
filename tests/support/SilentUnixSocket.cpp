/*
 * Accepts Unix socket connections and holds them open without reading or writing, so that a peer
 * waits for a reply that never comes. A thread polls the listener together with a stop pipe. The
 * destructor writes to that pipe, joins the thread and only then closes the descriptors.
 */
#include "SilentUnixSocket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace TestSupport {

int ListenOnUnixSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return -1;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    // A socket file left at this path would make bind fail with EADDRINUSE.
    unlink(path.c_str());
    const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener < 0) return -1;
    if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(listener, 16) == 0)
        return listener;
    close(listener);
    return -1;
}

SilentUnixSocket::SilentUnixSocket(const std::string& path) : mPath(path) {
    mListener = ListenOnUnixSocket(path);
    // On failure no thread starts, so Listens() answers false; the destructor still closes
    // whatever was opened.
    if (mListener < 0 || pipe2(mStop, O_CLOEXEC) != 0) return;
    mThread = std::thread([this] { Serve(); });
}

SilentUnixSocket::~SilentUnixSocket() {
    if (mThread.joinable()) {
        const char stop = 1;
        // Serve polls without a timeout, so without this byte the join would never return.
        if (write(mStop[1], &stop, 1) != 1) std::abort();
        mThread.join();
    }
    // Needs no lock: the thread that filled mClients has been joined.
    for (const int fd : mClients) close(fd);
    for (const int fd : {mListener, mStop[0], mStop[1]})
        if (fd >= 0) close(fd);
    unlink(mPath.c_str());
}

void SilentUnixSocket::Serve() {
    for (;;) {
        pollfd ready[2] = {{mListener, POLLIN, 0}, {mStop[0], POLLIN, 0}};
        if (poll(ready, 2, -1) < 0 && errno != EINTR) return;
        if (ready[1].revents) return;
        if (!(ready[0].revents & POLLIN)) continue;
        const int client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        mClients.push_back(client);
        mConnections.fetch_add(1);
    }
}

}  // namespace TestSupport
