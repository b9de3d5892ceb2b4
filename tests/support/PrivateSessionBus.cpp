/*
 * Writes a configuration into the given folder, spawns dbus-daemon with it and waits on a pipe for
 * the address that the daemon prints once it is ready. The pid and the address hold the outcome,
 * and Stop resets both, so it may be called again, as the destructor does.
 */
#include "PrivateSessionBus.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <vector>

extern char** environ;

namespace TestSupport {

PrivateSessionBus::PrivateSessionBus(const std::string& folder) {
    const std::string config = folder + "/bus.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // daemon reads it.
    std::ofstream(config) << "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" << folder
                          << "/bus</listen>\n  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n    <allow eavesdrop=\"true\"/>\n"
                             "    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n";
    int fds[2];
    if (pipe(fds) != 0) return;
    // The daemon writes its address to this descriptor once it takes clients.
    const std::string configArgument = "--config-file=" + config, print = "--print-address=" + std::to_string(fds[1]);
    const std::vector<const char*> argv = {"dbus-daemon", configArgument.c_str(), "--nofork", "--nopidfile",
                                           print.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    // Its notes (a descriptor limit it may not raise) are not the test's.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    const int spawned =
        posix_spawnp(&pid, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this process's write end closed, the daemon's exit ends the pipe; otherwise the read
    // below would wait forever for a daemon that died early.
    close(fds[1]);
    if (spawned == 0) mPid = pid;
    std::string address;
    char c = 0;
    for (;;) {
        const ssize_t got = spawned == 0 ? read(fds[0], &c, 1) : 0;
        if (got < 0 && errno == EINTR) continue;
        if (got != 1 || c == '\n') break;  // the end: the daemon failed before it was ready
        address += c;
    }
    close(fds[0]);
    if (address.empty()) {
        Stop();
        return;
    }
    mAddress = address;
}

PrivateSessionBus::~PrivateSessionBus() { Stop(); }

void PrivateSessionBus::Stop() {
    mAddress.clear();
    // Besides making a second call harmless, this keeps -1 from kill, which would signal every
    // process it may reach.
    if (mPid <= 0) return;
    kill(mPid, SIGTERM);
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mPid = -1;
}

}  // namespace TestSupport
