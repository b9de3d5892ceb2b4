#pragma once
// A private X server for window tests: starts Xvfb on a display number it picks itself, points DISPLAY
// at it, and stops it again (the process is killed and waited for).

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /// Starts the server, with more arguments for Xvfb when given (such as "-auth", FILE), and waits until
    /// it accepts clients; sets DISPLAY. False when Xvfb cannot start.
    bool Start(const std::vector<std::string>& arguments = {});
    /// Stops the server and restores DISPLAY. Safe to call twice.
    void Stop();
    const std::string& Display() const { return mDisplay; }
    /// Stops the server's process (SIGSTOP): its connections stay open and nothing on them is answered, as
    /// with a forwarded display whose far end went quiet. Resume (or Stop) lets it go on.
    void Pause();
    void Resume();

private:
    pid_t mPid = -1;
    std::string mDisplay;
    std::string mOldDisplay;
    bool mHadDisplay = false;
};

/// A display name (":N") that no X server of this machine has: DISPLAY set to it names a display that does
/// not answer.
std::string DisplayWithNoServer();

/// A listening socket on 127.0.0.1:6000+N for the first free N from 60 up (an X display's TCP port), with
/// the backlog given: its descriptor, with display set to "127.0.0.1:N"; -1 (display left alone) when no
/// port was free.
int ListenOnFreeXPort(int backlog, std::string& display);

/// An X display that takes connections and never answers, as a dead forwarded display does: a listener on
/// 127.0.0.1:6000+N (N from 60 up, the first free) whose connections are accepted and left silent.
class SilentXDisplay {
public:
    SilentXDisplay();
    ~SilentXDisplay();
    SilentXDisplay(const SilentXDisplay&) = delete;
    SilentXDisplay& operator=(const SilentXDisplay&) = delete;
    /// "127.0.0.1:N"; "" when no port was free.
    const std::string& Display() const { return mDisplay; }
    /// Waits (at most seconds) for a client to connect, and takes its connection in; false when none came.
    bool WaitForClient(int seconds);

private:
    int mListener = -1;
    std::vector<int> mClients;
    std::string mDisplay;
};

/// An X display that answers the first connection's set-up (the player's probe) and takes every later one
/// without ever answering, as a server that hangs right after a client came: a listener on 127.0.0.1:6000+N
/// (N from 60 up, the first free) served by a thread of its own until the object goes.
class XDisplayThatHangsAfterItsFirstAnswer {
public:
    XDisplayThatHangsAfterItsFirstAnswer();
    ~XDisplayThatHangsAfterItsFirstAnswer();
    XDisplayThatHangsAfterItsFirstAnswer(const XDisplayThatHangsAfterItsFirstAnswer&) = delete;
    XDisplayThatHangsAfterItsFirstAnswer& operator=(const XDisplayThatHangsAfterItsFirstAnswer&) = delete;
    /// "127.0.0.1:N"; "" when no port was free.
    const std::string& Display() const { return mDisplay; }
    /// Connections taken so far.
    int Connections() const { return mConnections.load(); }

private:
    void Serve();

    int mListener = -1;
    int mStop[2] = {-1, -1};
    std::vector<int> mClients;
    std::string mDisplay;
    std::atomic<int> mConnections{0};
    std::thread mThread;
};

}  // namespace TestSupport
