/*
 * Gives window tests X displays in a known state: a live Xvfb child, a name nothing answers on,
 * and loopback listeners that stay silent or answer one client. XvfbServer holds the child's pid
 * and the DISPLAY found before it, which Stop puts back. Both listener classes get their port from
 * ListenOnFreeXPort and hold accepted connections open until destruction, since a closed one would
 * look to its client like a server that ended.
 */
#include "XvfbServer.h"

#include "LoopbackServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

extern char** environ;

namespace TestSupport {

bool XvfbServer::Start(const std::vector<std::string>& arguments) {
    // A second Start would otherwise lose the running child's pid and save that child's display as
    // the old one.
    Stop();
    int fds[2];
    // No O_CLOEXEC here: Xvfb must inherit the write end.
    if (pipe(fds) != 0) return false;
    // Xvfb writes its display number to this descriptor once it accepts connections.
    const std::string fdText = std::to_string(fds[1]);
    std::vector<const char*> argv = {"Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "640x480x24", "-nolisten",
                                     "tcp"};
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy open, the read below would never see EOF from a child that died.
    close(fds[1]);
    if (spawned != 0) {
        close(fds[0]);
        return false;
    }
    mPid = pid;
    std::string number;
    char c = 0;
    for (;;) {
        const ssize_t got = read(fds[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || c == '\n') break;  // EOF means the server died before it was ready
        number += c;
    }
    close(fds[0]);
    if (number.empty()) {
        // Reaps the child; DISPLAY is left alone, as mDisplay is still empty.
        Stop();
        return false;
    }
    const char* old = getenv("DISPLAY");
    // Unset and empty are kept apart, so that Stop unsets a variable that was not there.
    mHadDisplay = old != nullptr;
    mOldDisplay = old ? old : "";
    mDisplay = ":" + number;
    setenv("DISPLAY", mDisplay.c_str(), 1);
    return true;
}

void XvfbServer::Pause() {
    if (mPid > 0) kill(mPid, SIGSTOP);
}

void XvfbServer::Resume() {
    if (mPid > 0) kill(mPid, SIGCONT);
}

void XvfbServer::Stop() {
    if (mPid <= 0) return;
    // A paused process would not act on SIGTERM until continued, and waitpid would hang.
    kill(mPid, SIGCONT);
    kill(mPid, SIGTERM);
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
    if (!mDisplay.empty()) {
        if (mHadDisplay) {
            setenv("DISPLAY", mOldDisplay.c_str(), 1);
        } else {
            unsetenv("DISPLAY");
        }
    }
    mDisplay.clear();
}

std::string DisplayWithNoServer() {
    // Goes by the local socket files: with X4000 and X4001 there, the answer is ":4002".
    int number = 4000;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    return ":" + std::to_string(number);
}

int ListenOnFreeXPort(int backlog, std::string& display) {
    for (int number = 60; number < 200; ++number) {
        const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (listener < 0) continue;
        sockaddr_in address;
        std::memset(&address, 0, sizeof address);
        address.sin_family = AF_INET;
        // Display 60 is port 6060; a port already taken fails bind, and the next number is tried.
        address.sin_port = htons(static_cast<uint16_t>(6000 + number));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
            listen(listener, backlog) == 0) {
            display = "127.0.0.1:" + std::to_string(number);
            return listener;
        }
        close(listener);
    }
    return -1;
}

SilentXDisplay::SilentXDisplay() { mListener = ListenOnFreeXPort(16, mDisplay); }

SilentXDisplay::~SilentXDisplay() {
    for (const int client : mClients) close(client);
    if (mListener >= 0) close(mListener);
}

bool SilentXDisplay::WaitForClient(int seconds) {
    pollfd waiting = {mListener, POLLIN, 0};
    if (mListener < 0 || poll(&waiting, 1, seconds * 1000) != 1) return false;
    const int client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return false;
    mClients.push_back(client);
    return true;
}

XDisplayThatHangsAfterItsFirstAnswer::XDisplayThatHangsAfterItsFirstAnswer() {
    mListener = ListenOnFreeXPort(16, mDisplay);
    if (mListener < 0 || pipe2(mStop, O_CLOEXEC) != 0) return;
    mThread = std::thread([this] { Serve(); });
}

XDisplayThatHangsAfterItsFirstAnswer::~XDisplayThatHangsAfterItsFirstAnswer() {
    if (mThread.joinable()) {
        const char stop = 1;
        // Serve polls without a timeout, so if this byte were not written, join would never
        // return.
        if (write(mStop[1], &stop, 1) != 1) std::abort();
        mThread.join();
    }
    // Closed only after the join, because Serve adds to mClients without a lock.
    for (const int fd : mClients) close(fd);
    for (const int fd : {mListener, mStop[0], mStop[1]})
        if (fd >= 0) close(fd);
}

void XDisplayThatHangsAfterItsFirstAnswer::Serve() {
    for (;;) {
        pollfd ready[2] = {{mListener, POLLIN, 0}, {mStop[0], POLLIN, 0}};
        // An interrupted poll leaves revents at zero, so the checks below lead back to another
        // poll.
        if (poll(ready, 2, -1) < 0 && errno != EINTR) return;
        if (ready[1].revents) return;
        if (!(ready[0].revents & POLLIN)) continue;
        const int client = accept4(mListener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        mClients.push_back(client);
        // fetch_add gives the count before this client: 0 for the first, which is answered, 1 or
        // more for later ones, left silent.
        if (mConnections.fetch_add(1) > 0) continue;
        // The set-up's first 12 bytes, then "accepted", protocol 11.0 and no more to read: all the probe reads.
        char setup[12];
        size_t got = 0;
        pollfd in = {client, POLLIN, 0};
        // Ends at 12 bytes, at a wait that runs out or when the client closes; the answer is sent
        // in each case. The stop pipe is not watched meanwhile, so the destructor may have to wait
        // for this loop.
        while (got < sizeof setup && poll(&in, 1, kStateWaitMs) == 1) {
            const ssize_t n = recv(client, setup + got, sizeof setup - got, 0);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        const unsigned char accepted[8] = {1, 0, 11, 0, 0, 0, 0, 0};
        // MSG_NOSIGNAL turns a client that has gone into a failed send, where SIGPIPE could end
        // the test process.
        if (send(client, accepted, sizeof accepted, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof accepted)) continue;
    }
}

}  // namespace TestSupport
