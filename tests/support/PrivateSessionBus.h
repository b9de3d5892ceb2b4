#pragma once
// A session bus of the test's own: dbus-daemon on a Unix socket in a folder of the test's, with a
// configuration that lets every client in, started and stopped (killed and waited for) with the object.

#include <sys/types.h>

#include <string>

namespace TestSupport {

class PrivateSessionBus {
public:
    /// Starts the bus at folder/bus (folder's path short enough for a socket) and waits until it takes clients.
    explicit PrivateSessionBus(const std::string& folder);
    ~PrivateSessionBus();
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
    /// Whether it runs.
    bool Runs() const { return mPid > 0; }
    /// Its address (DBUS_SESSION_BUS_ADDRESS's form); "" when it does not run.
    const std::string& Address() const { return mAddress; }
    /// Ends the bus now (killed and waited for): the connections of its clients break.
    void Stop();

private:

    pid_t mPid = -1;
    std::string mAddress;
};

}  // namespace TestSupport
