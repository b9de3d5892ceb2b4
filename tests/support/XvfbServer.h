#pragma once
// A private X server for window tests: starts Xvfb on a display number it picks itself, points DISPLAY
// at it, and stops it again (the process is killed and waited for).

#include <sys/types.h>

#include <string>

namespace TestSupport {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /// Starts the server and waits until it accepts clients; sets DISPLAY. False when Xvfb cannot start.
    bool Start();
    /// Stops the server and restores DISPLAY. Safe to call twice.
    void Stop();
    const std::string& Display() const { return mDisplay; }

private:
    pid_t mPid = -1;
    std::string mDisplay;
    std::string mOldDisplay;
    bool mHadDisplay = false;
};

/// A display name (":N") that no X server of this machine has: DISPLAY set to it names a display that does
/// not answer.
std::string DisplayWithNoServer();

}  // namespace TestSupport
