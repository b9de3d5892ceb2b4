#pragma once
// One connection of the binary protocol: a TCP connection with its receive buffer (1 MiB reserved), a
// keep-alive stopwatch and the flag of an unanswered Ping. The binary-protocol connection manager owns
// two of them and drives them from its worker; the main thread only restarts the stopwatch (ResetIdle),
// so the stopwatch and the flag are atomics.
//
// The bytes of one connection are never read together with another's: opening and closing empty the
// receive buffer. The end of the stream and a socket error are noticed by the read that meets them, which
// closes the connection; connection attempts start at least kRetryPauseSeconds apart, so that a server
// that closes every connection at once sees a few a second. Urgent data arrives in line with the rest.
//
// A server that cannot be reached (refused, reset, a name that cannot be found) is tried again for as long
// as it is set, the pause between failed attempts doubling from kRetryPauseSeconds to kMaxRetryPauseSeconds.
// The connection is "down" from its first failure or loss until an attempt succeeds: one line says it went
// ("... failed: reason", "... lost: reason", "... closed by the server") and one that it is back.

#include "ClientCore/Network/NetworkRequest.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <atomic>
#include <cstdint>

namespace ClientCore {

class KVBINRequest : public NetworkRequest {
public:
    /// Seconds without a received session or stream frame after which the connection is idle.
    static constexpr float kIdleSeconds = 10.0f;
    /// Shortest time between the starts of two connection attempts, in seconds.
    static constexpr float kRetryPauseSeconds = 0.5f;
    /// Longest pause between failed attempts, in seconds.
    static constexpr float kMaxRetryPauseSeconds = 4.0f;

    KVBINRequest();

    /// The base's operations, each emptying the receive buffer. Connect makes no attempt within
    /// kRetryPauseSeconds of the previous one (false, and the request stays alive); a failed attempt is
    /// logged with the server and the reason.
    bool Connect();
    bool Reconnect();
    void Close();
    /// The base's SetHost; a new server (or the same one set again) is tried at once, with the pause
    /// between attempts back at its shortest. The same server set again stays down until it is reached.
    void SetHost(const EngineCore::String& host, uint16_t port);
    /// The connection is down: an attempt failed or the connection was lost, and none has succeeded since
    /// (any thread).
    bool IsDown() const { return m_down.load(std::memory_order_acquire); }
    /// The next attempt comes kRetryPauseSeconds after the last (any thread).
    void RetrySoon() { m_retryPause.store(kRetryPauseSeconds, std::memory_order_relaxed); }
    /// The pause that now separates two attempts, in seconds.
    float GetRetryPause() const { return m_retryPause.load(std::memory_order_relaxed); }

    /// Restarts the stopwatch and clears the Ping flag (any thread).
    void ResetIdle();
    /// Restarts the stopwatch only (the Ping flag stays).
    void RestartIdleTimer();
    /// More than kIdleSeconds since the stopwatch started.
    bool IsIdle() const;
    bool IsPingSent() const { return m_pingSent.load(std::memory_order_relaxed); }
    void SetPingSent(bool value) { m_pingSent.store(value, std::memory_order_relaxed); }

    /// Worker: reads what is pending and appends all of it to destination; false when not connected or
    /// when the stream has ended or failed (the connection is closed then).
    bool ReceiveRaw(EngineCore::Buffer& destination);
    /// Worker: reads what is pending and splits the complete frames into the destinations (streams may
    /// be null); false when not connected, when the stream has ended or failed (the connection is closed
    /// then) or when the sending half has failed.
    bool ReceiveFrames(EngineCore::CommandBuffer& messages, EngineCore::Buffer& sessions, EngineCore::Buffer* streams);
    /// Sends what the socket takes now of the front of source (at most 512 bytes, never waiting) and drops
    /// what went out; false once the sending half has failed, when not connected, or when the stream is
    /// broken (the connection is closed then).
    bool SendQueue(EngineCore::Buffer& source);

    EngineCore::Buffer& GetReceiveBuffer() { return m_receiveBuffer; }

private:
    // Reads what is pending into the receive buffer. When nothing came, looks whether the stream has
    // ended or failed: then logs it, closes the connection and answers false.
    bool ReadPending();
    // Logs the end of the connection (error 0: the server closed it; else the system's reason) and
    // closes it.
    void Lose(int error);

    std::atomic<bool> m_pingSent{false};
    EngineCore::Buffer m_receiveBuffer;
    std::atomic<uint64_t> m_idleStart{0};
    // When the last connection attempt started (used by the thread that connects: the worker, or the
    // owner once the worker has ended).
    uint64_t m_lastAttempt = 0;
    bool m_attempted = false;
    std::atomic<float> m_retryPause{kRetryPauseSeconds};
    std::atomic<bool> m_down{false};
};

}  // namespace ClientCore
