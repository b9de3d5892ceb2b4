#include "ClientCore/Network/KVBIN/KVBINRequest.h"

#include "ClientCore/Messaging/MessageParser.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace ClientCore {

using namespace EngineCore;

KVBINRequest::KVBINRequest() {
    m_receiveBuffer.Reserve(1u << 20);
    ResetIdle();
}

bool KVBINRequest::Connect() {
    m_receiveBuffer.Empty(false);
    if (m_attempted && SystemClock::SecondsSince(m_lastAttempt) < m_retryPause.load(std::memory_order_relaxed))
        return false;
    m_attempted = true;
    m_lastAttempt = SystemClock::GetTicks();
    if (!NetworkRequest::Connect()) {
        // No host yet (a send before the server is set) and a stop are no failures of a server.
        if (GetHost().IsEmpty() || ConnectWasStopped()) return false;
        // A server that cannot be reached now may come back (it restarts): it stays set and is tried
        // again, less often the longer it stays away. Only the first failure is told.
        if (!m_down.exchange(true, std::memory_order_acq_rel))
            Log::ErrorF(116, "Binary connection to %s:%u failed: %s", GetHost().GetBuffer(), GetPort(),
                        DescribeConnectFailure().GetBuffer());
        SetUnreachable(false);
        const float pause = m_retryPause.load(std::memory_order_relaxed) * 2;
        m_retryPause.store(pause < kMaxRetryPauseSeconds ? pause : kMaxRetryPauseSeconds, std::memory_order_relaxed);
        return false;
    }
    m_retryPause.store(kRetryPauseSeconds, std::memory_order_relaxed);
    if (m_down.exchange(false, std::memory_order_acq_rel))
        Log::MessageF(116, "Binary connection to %s:%u back", GetHost().GetBuffer(), GetPort());
    // An urgent byte is then one more byte of the stream, skipped as any byte outside a frame is, rather
    // than a condition that select reports until someone reads it apart.
    const int one = 1;
    setsockopt(GetSocket(), SOL_SOCKET, SO_OOBINLINE, &one, sizeof one);
    return true;
}

void KVBINRequest::SetHost(const String& host, uint16_t port) {
    // The same server set again stays down until an attempt reaches it: its loss was told already.
    const bool same = host == GetHost() && port == GetPort();
    NetworkRequest::SetHost(host, port);
    m_attempted = false;
    m_retryPause.store(kRetryPauseSeconds, std::memory_order_relaxed);
    if (!same) m_down.store(false, std::memory_order_release);
}

bool KVBINRequest::Reconnect() {
    Close();
    return Connect();
}

void KVBINRequest::Close() {
    NetworkRequest::Close();
    m_receiveBuffer.Empty(false);
}

void KVBINRequest::ResetIdle() {
    RestartIdleTimer();
    SetPingSent(false);
}

void KVBINRequest::RestartIdleTimer() { m_idleStart.store(SystemClock::GetTicks(), std::memory_order_relaxed); }

bool KVBINRequest::IsIdle() const {
    return SystemClock::SecondsSince(m_idleStart.load(std::memory_order_relaxed)) > kIdleSeconds;
}

void KVBINRequest::Lose(int error) {
    m_down.store(true, std::memory_order_release);
    if (error == 0)
        Log::ErrorF(116, "Binary connection to %s:%u closed by the server", GetHost().GetBuffer(), GetPort());
    else
        Log::ErrorF(116, "Binary connection to %s:%u lost: %s", GetHost().GetBuffer(), GetPort(), std::strerror(error));
    Close();
}

bool KVBINRequest::ReadPending() {
    if (GetInput().Receive(m_receiveBuffer) > 0) return true;
    // Nothing pending although the socket may be readable: a quiet stream, or one that has ended or failed.
    int error = 0;
    if (!GetInput().Ended(error)) return true;
    Lose(error);
    return false;
}

bool KVBINRequest::ReceiveRaw(Buffer& destination) {
    if (!Connected() && !Connect()) return false;
    if (!ReadPending()) return false;
    if (!m_receiveBuffer.IsEmpty()) {
        destination.AddData(m_receiveBuffer.GetDataSize(), m_receiveBuffer.GetData());
        m_receiveBuffer.Empty(false);
    }
    return true;
}

bool KVBINRequest::ReceiveFrames(CommandBuffer& messages, Buffer& sessions, Buffer* streams) {
    if (!Connected() && !Connect()) return false;
    if (!ReadPending() || GetOutput().HasFailed()) return false;
    const uint32_t consumed = MessageParser::KVBIN_ReadFrames(&m_receiveBuffer, &messages, &sessions, streams);
    if (consumed >= m_receiveBuffer.GetDataSize()) m_receiveBuffer.Empty(false);
    else if (consumed) m_receiveBuffer.RemoveLeft(consumed);
    return true;
}

bool KVBINRequest::SendQueue(Buffer& source) {
    // Never a connection made here, and a send never waits: the queue's lock is held, which the frames take.
    if (!Connected()) return false;
    const uint32_t count = source.GetDataSize() < NetworkRequestOutput::kMaxSend ? source.GetDataSize()
                                                                                 : NetworkRequestOutput::kMaxSend;
    const int32_t sent = GetOutput().SendSome(source.GetData(), count);
    if (sent < 0) {
        // The stream is broken (the peer has gone): the sending half's flag stays as it is.
        Lose(GetOutput().GetError());
        return false;
    }
    if (sent > 0) {
        if (static_cast<uint32_t>(sent) >= source.GetDataSize()) source.Empty(false);
        else source.RemoveLeft(static_cast<uint32_t>(sent));
    }
    return !GetOutput().HasFailed();
}

}  // namespace ClientCore
