/*
 * Runs a callback for every connection that the loopback server hands over, recording the request
 * before the callback chooses the reply.
 */
#include "TestHTTPServer.h"

namespace TestSupport {

TestHTTPServer::TestHTTPServer(Respond respond, int maxConnections, int lifetimeMs)
    : m_respond(std::move(respond)),
      m_server(
          [this](LoopbackConnection& connection) {
              const std::string request = connection.ReadHTTPRequest();
              {
                  // Held only while recording, so that m_respond may itself call Requests without
                  // a deadlock, and finds the current request there.
                  std::lock_guard<std::mutex> lock(m_mutex);
                  m_requests.push_back(request);
              }
              const Reply reply = m_respond(request);
              if (!reply.silent) connection.Write(reply.bytes);
              // Waiting here keeps the handler from returning, and with it the connection open,
              // until the client closes.
              if (reply.keepOpen || reply.silent) connection.WaitForClose();
          },
          maxConnections, lifetimeMs) {}

std::string TestHTTPServer::URL(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(Port()) + path;
}

std::vector<std::string> TestHTTPServer::Requests() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

TestHTTPServer::Reply TestHTTPServer::OK(const std::string& body, const std::string& extraHeaders) {
    Reply reply;
    // extraHeaders must end each of its lines with CRLF, because the blank line that ends the
    // headers follows directly.
    reply.bytes = "HTTP/1.0 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extraHeaders +
                  "\r\n" + body;
    return reply;
}

}  // namespace TestSupport
