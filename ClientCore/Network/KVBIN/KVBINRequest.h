#pragma once
// One connection of the binary protocol: a TCP connection with its receive buffer (1 MiB reserved), a
// keep-alive stopwatch and the flag of an unanswered Ping. The binary-protocol connection manager owns
// two of them and drives them from its worker; the main thread only restarts the stopwatch (ResetIdle),
// so the stopwatch and the flag are atomics.

#include "ClientCore/Network/NetworkRequest.h"
#include "EngineCore/LowLevel/Core/Buffer.h"

#include <atomic>
#include <cstdint>

namespace ClientCore {

class KVBINRequest : public NetworkRequest {
public:
    /// Seconds without a received session or stream frame after which the connection is idle.
    static constexpr float kIdleSeconds = 10.0f;

    KVBINRequest();

    /// Restarts the stopwatch and clears the Ping flag (any thread).
    void ResetIdle();
    /// Restarts the stopwatch only (the Ping flag stays).
    void RestartIdleTimer();
    /// More than kIdleSeconds since the stopwatch started.
    bool IsIdle() const;
    bool IsPingSent() const { return m_pingSent.load(std::memory_order_relaxed); }
    void SetPingSent(bool value) { m_pingSent.store(value, std::memory_order_relaxed); }

    /// Worker: reads what is pending and appends all of it to destination; false when not connected.
    bool ReceiveRaw(EngineCore::Buffer& destination);
    /// Worker: reads what is pending and splits the complete frames into the destinations (streams may
    /// be null); false when not connected or when the sending half has failed.
    bool ReceiveFrames(EngineCore::CommandBuffer& messages, EngineCore::Buffer& sessions, EngineCore::Buffer* streams);
    /// Worker: sends the front of source (at most 512 bytes) and drops what went out; false once the
    /// sending half has failed or when not connected.
    bool SendQueue(EngineCore::Buffer& source);

    EngineCore::Buffer& GetReceiveBuffer() { return m_receiveBuffer; }

private:
    std::atomic<bool> m_pingSent{false};
    EngineCore::Buffer m_receiveBuffer;
    std::atomic<uint64_t> m_idleStart{0};
};

}  // namespace ClientCore
