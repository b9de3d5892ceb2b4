/*
 * Serves each accepted connection with one loop that takes turns at writing what the test queued
 * and reading what the client sent. A connection's slot is its place in accept order, and the
 * slots are made beforehand, so that none moves while a loop uses it. The test's calls and the
 * loops meet in these slots under one mutex.
 */
#include "KVBINTestPeer.h"

#include <poll.h>
#include <sys/socket.h>

#include <thread>

namespace TestSupport {

KVBINTestPeer::KVBINTestPeer(int maxConnections, int lifetimeMs)
    : m_peers(static_cast<size_t>(maxConnections)),
      m_server(
          [this](LoopbackConnection& connection) {
              const size_t index = static_cast<size_t>(m_next.fetch_add(1));
              while (!connection.Stopping()) {
                  std::string outgoing;
                  bool close = false;
                  {
                      std::lock_guard<std::mutex> lock(m_mutex);
                      // Taken by swap and written after the lock is gone, so that a slow write
                      // does not hold up the test's calls. A requested close wins: bytes taken in
                      // that turn are dropped unsent.
                      outgoing.swap(m_peers[index].outgoing);
                      close = m_peers[index].closeRequested;
                  }
                  if (close) return;
                  if (!outgoing.empty() && !connection.Write(outgoing)) return;
                  const std::string bytes = connection.ReadAvailable(2);
                  if (!bytes.empty()) {
                      std::lock_guard<std::mutex> lock(m_mutex);
                      m_peers[index].received += bytes;
                  }
              }
          },
          maxConnections, lifetimeMs) {}

KVBINTestPeer::~KVBINTestPeer() { m_server.Stop(); }

std::string KVBINTestPeer::Received(size_t index) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return index < m_peers.size() ? m_peers[index].received : std::string();
}

void KVBINTestPeer::Send(const std::string& bytes, size_t index) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (index < m_peers.size()) m_peers[index].outgoing += bytes;
}

void KVBINTestPeer::CloseAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Peer& p : m_peers) p.closeRequested = true;
}

std::string KVBINTestPeer::U32(uint32_t value) {
    std::string out(4, '\0');
    // Lowest byte first on any machine: 0x01020304 becomes 04 03 02 01.
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

std::string KVBINTestPeer::Str(const std::string& text) { return U32(static_cast<uint32_t>(text.size() + 1)) + text + '\0'; }

std::string KVBINTestPeer::Frame(char kind, uint32_t userId, uint32_t param, const std::string& payload,
                                 const char* tag) {
    // 17 bytes stand before the payload (4 + 1 + 4 + 4 + 4); tag must have at least four
    // characters.
    return std::string(tag, 4) + kind + U32(static_cast<uint32_t>(payload.size())) + U32(userId) + U32(param) + payload;
}

}  // namespace TestSupport
