#pragma once
// A PulseAudio server of the test's own (PULSE_SERVER=unix:PATH) that answers the opening of its first
// connections, as far as a client needs to be connected (the authentication and the client's name; any other
// request gets an error), and takes the later ones without ever answering: a sound server that answered a
// player's first connection and then stopped answering. A thread of its own serves until the object goes.

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace TestSupport {

class StallingSoundServer {
public:
    /// Listens at path (at most 107 bytes), replacing what is there; answers the first answered connections.
    StallingSoundServer(const std::string& path, int answered);
    ~StallingSoundServer();
    StallingSoundServer(const StallingSoundServer&) = delete;
    StallingSoundServer& operator=(const StallingSoundServer&) = delete;
    /// Whether it listens.
    bool Listens() const { return mThread.joinable(); }
    /// Connections taken so far, answered or not.
    int Connections() const { return mConnections.load(); }
    /// Clients that became connected (their name answered).
    int Connected() const { return mConnected.load(); }

private:
    struct Client {
        int fd;
        bool answered;
        std::vector<unsigned char> bytes;  // what came in and is not a whole packet yet
    };
    void Serve();
    // Answers the whole packets in client's bytes; false when the client is to be dropped.
    bool Answer(Client& client);

    std::string mPath;
    int mAnswered;
    int mListener = -1;
    int mStop[2] = {-1, -1};
    std::vector<Client> mClients;
    std::atomic<int> mConnections{0};
    std::atomic<int> mConnected{0};
    std::thread mThread;
};

}  // namespace TestSupport
