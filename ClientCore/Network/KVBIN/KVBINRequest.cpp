#include "ClientCore/Network/KVBIN/KVBINRequest.h"

#include "ClientCore/Messaging/MessageParser.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

namespace ClientCore {

using namespace EngineCore;

KVBINRequest::KVBINRequest() {
    m_receiveBuffer.Reserve(1u << 20);
    ResetIdle();
}

void KVBINRequest::ResetIdle() {
    RestartIdleTimer();
    SetPingSent(false);
}

void KVBINRequest::RestartIdleTimer() { m_idleStart.store(SystemClock::GetTicks(), std::memory_order_relaxed); }

bool KVBINRequest::IsIdle() const {
    return SystemClock::SecondsSince(m_idleStart.load(std::memory_order_relaxed)) > kIdleSeconds;
}

bool KVBINRequest::ReceiveRaw(Buffer& destination) {
    if (!Connected() && !Connect()) return false;
    GetInput().Receive(m_receiveBuffer);
    if (!m_receiveBuffer.IsEmpty()) {
        destination.AddData(m_receiveBuffer.GetDataSize(), m_receiveBuffer.GetData());
        m_receiveBuffer.Empty(false);
    }
    return true;
}

bool KVBINRequest::ReceiveFrames(CommandBuffer& messages, Buffer& sessions, Buffer* streams) {
    if (!Connected() && !Connect()) return false;
    GetInput().Receive(m_receiveBuffer);
    if (GetOutput().HasFailed()) return false;
    const uint32_t consumed = MessageParser::KVBIN_ReadFrames(&m_receiveBuffer, &messages, &sessions, streams);
    if (consumed >= m_receiveBuffer.GetDataSize()) m_receiveBuffer.Empty(false);
    else if (consumed) m_receiveBuffer.RemoveLeft(consumed);
    return true;
}

bool KVBINRequest::SendQueue(Buffer& source) {
    if (!Connected() && !Connect()) return false;
    const int32_t sent = GetOutput().Send(source);
    if (sent > 0) {
        if (static_cast<uint32_t>(sent) >= source.GetDataSize()) source.Empty(false);
        else source.RemoveLeft(static_cast<uint32_t>(sent));
    }
    return !GetOutput().HasFailed();
}

}  // namespace ClientCore
