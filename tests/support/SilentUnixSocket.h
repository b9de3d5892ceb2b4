#pragma once
// A Unix socket of the test's that takes every connection and never answers: a session bus
// (DBUS_SESSION_BUS_ADDRESS=unix:path=...) or a sound server (PULSE_SERVER=unix:...) that stopped answering.
// A thread of its own takes the connections until the object goes.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

/// A Unix socket listening at path (at most 107 bytes), replacing what is there, close-on-exec: its
/// descriptor, or -1.
int ListenOnUnixSocket(const std::string& path);

class SilentUnixSocket {
public:
    /// Listens at path (at most 107 bytes), replacing what is there.
    explicit SilentUnixSocket(const std::string& path);
    ~SilentUnixSocket();
    SilentUnixSocket(const SilentUnixSocket&) = delete;
    SilentUnixSocket& operator=(const SilentUnixSocket&) = delete;
    /// Whether it listens.
    bool Listens() const { return mThread.joinable(); }
    /// Connections taken so far.
    int Connections() const { return mConnections.load(); }

private:
    void Serve();

    std::string mPath;
    int mListener = -1;
    int mStop[2] = {-1, -1};
    std::vector<int> mClients;
    std::atomic<int> mConnections{0};
    std::thread mThread;
};

}  // namespace TestSupport
