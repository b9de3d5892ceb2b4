#pragma once
// An HTTP/1.0 server for tests on 127.0.0.1: each connection reads one request, records it, and writes
// the reply that respond gives for it (raw bytes, so tests can send broken and hostile responses). Bounded
// like LoopbackServer (connection count, lifetime), and stops and joins when it goes.

#include "LoopbackServer.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace TestSupport {

class TestHTTPServer {
public:
    struct Reply {
        std::string bytes;
        /// After the reply, keep the connection open until the client closes it (or the server stops).
        bool keepOpen = false;
        /// Write nothing and close at once / keep silent until the client closes.
        bool silent = false;
    };
    using Respond = std::function<Reply(const std::string& request)>;

    explicit TestHTTPServer(Respond respond, int maxConnections = 4, int lifetimeMs = kServerLifetimeMs);

    uint16_t Port() const { return m_server.Port(); }
    /// "http://127.0.0.1:<port>" + path.
    std::string URL(const std::string& path) const;
    /// The requests received so far, in arrival order.
    std::vector<std::string> Requests() const;
    void Stop() { m_server.Stop(); }

    /// A "200 OK" reply with a Content-Length and the body.
    static Reply OK(const std::string& body, const std::string& extraHeaders = "");

private:
    Respond m_respond;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    LoopbackServer m_server;
};

}  // namespace TestSupport
