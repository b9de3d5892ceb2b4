#include "XvfbServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

extern char** environ;

namespace TestSupport {

bool XvfbServer::Start() {
    Stop();
    int fds[2];
    if (pipe(fds) != 0) return false;
    // Xvfb writes its display number to this descriptor once it accepts connections.
    const std::string fdText = std::to_string(fds[1]);
    const char* argv[] = {"Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp",
                          nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "Xvfb", &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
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
        Stop();
        return false;
    }
    const char* old = getenv("DISPLAY");
    mHadDisplay = old != nullptr;
    mOldDisplay = old ? old : "";
    mDisplay = ":" + number;
    setenv("DISPLAY", mDisplay.c_str(), 1);
    return true;
}

void XvfbServer::Stop() {
    if (mPid <= 0) return;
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
    int number = 4000;
    while (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) ++number;
    return ":" + std::to_string(number);
}

}  // namespace TestSupport
