#pragma once
// A binary-protocol peer for tests on 127.0.0.1: it accepts up to maxConnections connections, records
// every byte each one sends, and writes the bytes a test queues for it. Bounded like LoopbackServer, and
// stops and joins when it goes. Also builds frames the way a game server writes them.

#include "LoopbackServer.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class KVBINTestPeer {
public:
    explicit KVBINTestPeer(int maxConnections = 4, int lifetimeMs = kServerLifetimeMs);
    ~KVBINTestPeer();

    uint16_t Port() const { return m_server.Port(); }
    int Accepted() const { return m_server.Accepted(); }
    /// Bytes received on connection index (in accept order) so far.
    std::string Received(size_t index = 0) const;
    /// Queues bytes for connection index (written as soon as it exists).
    void Send(const std::string& bytes, size_t index = 0);
    /// Closes every connection from this side.
    void CloseAll();
    void Stop() { m_server.Stop(); }

    /// One frame: tag, kind, length, user id, param, payload.
    static std::string Frame(char kind, uint32_t userId, uint32_t param, const std::string& payload,
                             const char* tag = "SMN3");
    static std::string U32(uint32_t value);
    /// A u32 length counting the NUL, the characters and the NUL.
    static std::string Str(const std::string& text);

private:
    struct Peer {
        std::string received;
        std::string outgoing;
        bool closeRequested = false;
    };
    mutable std::mutex m_mutex;
    std::atomic<int> m_next{0};
    std::vector<Peer> m_peers;
    LoopbackServer m_server;
};

}  // namespace TestSupport
