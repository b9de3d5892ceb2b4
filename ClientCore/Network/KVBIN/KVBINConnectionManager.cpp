#include "ClientCore/Network/KVBIN/KVBINConnectionManager.h"

#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Messaging/MessageParser.h"
#include "ClientCore/Network/KVBIN/KVBINRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <sys/select.h>

#include <new>

namespace ClientCore {

using namespace EngineCore;

namespace {

KVBINRequest* NewRequest(NetworkManager* manager, const std::atomic<bool>* stop) {
    void* block = Memory::AllocBlock(sizeof(KVBINRequest), 0, __FILE__, __LINE__);
    if (!block) return nullptr;
    KVBINRequest* request = new (block) KVBINRequest();
    request->SetNetworkManager(manager);
    request->SetStopFlag(stop);
    return request;
}

// Waits up to 100 ms for one socket; the select result, with its states. The error set wakes the wait for
// urgent data too, which the read then takes in line: an exceptional condition never holds up the stream,
// and a socket error shows as readable, so that the read meets it.
int SelectOne(int s, bool& readable, bool& writable) {
    readable = writable = false;
    if (s < 0 || s >= FD_SETSIZE) return -1;
    fd_set readSet, writeSet, errorSet;
    FD_ZERO(&readSet);
    FD_ZERO(&writeSet);
    FD_ZERO(&errorSet);
    FD_SET(s, &readSet);
    FD_SET(s, &writeSet);
    FD_SET(s, &errorSet);
    timeval timeout{0, 100000};
    const int n = select(s + 1, &readSet, &writeSet, &errorSet, &timeout);
    if (n > 0) {
        readable = FD_ISSET(s, &readSet) || FD_ISSET(s, &errorSet);
        writable = FD_ISSET(s, &writeSet);
    }
    return n;
}

// Moves all of source to the end of destination when it fits under the cap; source is emptied either way.
bool MoveBounded(Buffer& source, Buffer& destination, DropLog& drops) {
    if (source.IsEmpty()) return true;
    bool moved = false;
    if (uint64_t{destination.GetDataSize()} + source.GetDataSize() <= KVBINConnectionManager::kMaxQueuedBytes)
        moved = destination.AddData(source.GetDataSize(), source.GetData());
    if (!moved) drops.Add(source.GetDataSize());
    source.Empty(false);
    return moved;
}

// The size of the whole message records at the front of records that fit in budget bytes (at least one
// record); all of it when a record runs past the end, which the message manager then reports.
uint32_t RecordsWithin(const Buffer& records, uint32_t budget) {
    const uint32_t size = records.GetDataSize();
    uint32_t at = 0;
    while (size - at >= 2) {
        const uint32_t record = 2u + ReadLittle16(records.GetData(at));
        if (record > size - at) return size;
        if (at != 0 && uint64_t{at} + record > budget) break;
        at += record;
    }
    return size - at < 2 ? size : at;
}

// Set on the worker's own thread: the worker never starts or waits for itself.
thread_local bool t_inWorker = false;

}  // namespace

KVBINConnectionManager::KVBINConnectionManager() {
    m_inputLock.Init();
    m_streamInputLock.Init();
    m_outputLock.Init();
    m_streamOutputLock.Init();
    m_pingStart.store(SystemClock::GetTicks(), std::memory_order_relaxed);
    CreateConnections();
}

KVBINConnectionManager::~KVBINConnectionManager() {
    // The owner frees this object only once the worker has ended (StopAndWait answered true).
    StopAndWait();
    NetworkManager::NetworkInfos* infos = m_networkManager ? m_networkManager->GetNetworkInfo() : nullptr;
    if (infos && !infos->gameServers.IsEmpty()) SendLeave();
    DestroyConnections();
    m_inputLock.Destroy();
    m_streamInputLock.Destroy();
    m_outputLock.Destroy();
    m_streamOutputLock.Destroy();
}

void KVBINConnectionManager::CreateConnections() {
    m_serverRequest = NewRequest(m_networkManager, &m_stopRequested);
    m_streamRequest = NewRequest(m_networkManager, &m_stopRequested);
}

void KVBINConnectionManager::DestroyConnections() {
    Memory::Free(m_serverRequest, true);
    Memory::Free(m_streamRequest, true);
}

void KVBINConnectionManager::SetManager(NetworkManager* manager) {
    m_networkManager = manager;
    if (m_serverRequest) m_serverRequest->SetNetworkManager(manager);
    if (m_streamRequest) m_streamRequest->SetNetworkManager(manager);
}

bool KVBINConnectionManager::StopAndWait() {
    m_stopRequested.store(true, std::memory_order_release);
    return WaitForWorker();
}

bool KVBINConnectionManager::WaitForWorker() {
    if (m_abandoned && IsRunning()) return false;
    m_abandoned = !WaitWhileRunningFor(kStopWaitMs);
    if (m_abandoned)
        Log::ErrorF(116, "Binary connection worker still busy after %u ms: going on without it", kStopWaitMs);
    return !m_abandoned;
}

void KVBINConnectionManager::StartThreadWhenNeeded() {
    if (!WantStop() && IsRunning()) return;
    // A worker that is ending finishes its pass first: two workers must never share the connections.
    if (IsRunning() && !WaitForWorker()) return;
    // A server set that waited for the worker starts its own.
    ApplyEndedState();
    if (IsRunning()) return;
    StartWorker();
}

void KVBINConnectionManager::StartWorker() {
    m_stopRequested.store(false, std::memory_order_release);
    // A worker gone on without has ended: the next wait is for the new one.
    m_abandoned = false;
    // Without it the frames wait in their queues: the next send tries again.
    Start("the game server's connection", EngineCore::WithoutThread::kGoOn);
}

void KVBINConnectionManager::ZeroStatuses() {
    if (!m_networkManager) return;
    if (NetworkManager::NetworkInfos* infos = m_networkManager->GetNetworkInfo()) {
        infos->serverStatus = 0;
        infos->sessionStatus = 0;
        infos->currentServerId = 0;
        infos->currentSessionId = 0;
    }
    if (Kernel::NetworkInfos* kernel = Kernel::GetInstance()->GetNetworkInfos()) {
        kernel->currentServerStatus = 0;
        kernel->currentSessionStatus = 0;
        kernel->currentServer = 0;
        kernel->currentSession = 0;
    }
}

void KVBINConnectionManager::ApplyEndedState() {
    if ((m_owedReset || m_owedServer) && !IsRunning()) PayOwed();
    if (m_endedPending.exchange(false)) ZeroStatuses();
}

void KVBINConnectionManager::PayOwed() {
    if (m_owedReset) {
        m_owedReset = false;
        if (m_networkManager && m_serverRequest && m_serverRequest->Connected()) SendLeave();
        DestroyConnections();
        CreateConnections();
    }
    if (m_owedServer) {
        m_owedServer = false;
        ApplyServer(m_owedHost, m_owedPort);
    }
}

void KVBINConnectionManager::SendLeave() {
    if (!m_networkManager || !m_serverRequest) return;
    m_commandBuffer.Empty(false);
    if (!MessageBuilder::KVBIN_WriteSessionCommand(m_networkManager->GetGameManager(), kSessionLeave, &m_commandBuffer))
        return;
    ScopedLock lock(m_outputLock);
    MoveBounded(m_commandBuffer, m_outputQueue, m_outputDrops);
    // What the socket takes now: a peer that reads nothing never holds the main thread (the Leave is then
    // left out), and no connection is made for it.
    m_serverRequest->SendQueue(m_outputQueue);
}

void KVBINConnectionManager::SetServer(const String& host, uint16_t port) {
    if (!m_serverRequest || !m_streamRequest) return;
    // The worker must be done with the connections before they change: it lets go of a look-up or a
    // connection under way at once. One held up outside this code is gone on without, and the server is
    // set once it has ended.
    m_owedServer = false;
    if (!StopAndWait()) {
        m_owedServer = true;
        m_owedHost = host;
        m_owedPort = port;
        if (host.IsEmpty()) ZeroStatuses();
        return;
    }
    PayOwed();
    ApplyServer(host, port);
}

void KVBINConnectionManager::ApplyServer(const String& host, uint16_t port) {
    if (!m_serverRequest || !m_streamRequest) return;
    if (!host.IsEmpty()) {
        // Another server: the open connections belong to the old one.
        if (host != m_serverRequest->GetHost() || port != m_serverRequest->GetPort()) {
            m_serverRequest->Close();
            m_streamRequest->Close();
        }
        m_serverRequest->SetHost(host, port);
        m_streamRequest->SetHost(host, port);
        m_endedPending.store(false);
        StartWorker();
        return;
    }
    if (m_networkManager && m_serverRequest->Connected()) SendLeave();
    ZeroStatuses();
    m_endedPending.store(false);
    m_serverRequest->SetHost(host, port);
    m_streamRequest->SetHost(host, port);
    m_serverRequest->Close();
    m_streamRequest->Close();
}

bool KVBINConnectionManager::AppendBounded(Buffer& queue, Mutex& lock, const uint8_t* data, uint32_t size,
                                           DropLog& drops) {
    if (!size) return true;
    ScopedLock hold(lock);
    if (uint64_t{queue.GetDataSize()} + size > kMaxQueuedBytes || !queue.AddData(size, data)) {
        drops.Add(size);
        return false;
    }
    return true;
}

void KVBINConnectionManager::FlushDropLogs() {
    {
        ScopedLock lock(m_outputLock);
        m_outputDrops.Flush();
    }
    {
        ScopedLock lock(m_streamOutputLock);
        m_streamOutputDrops.Flush();
    }
    {
        ScopedLock lock(m_inputLock);
        m_messageInputDrops.Flush();
        m_sessionInputDrops.Flush();
    }
    ScopedLock lock(m_streamInputLock);
    m_streamInputDrops.Flush();
}

void KVBINConnectionManager::SendMessages(const Buffer& frames) {
    StartThreadWhenNeeded();
    AppendBounded(m_outputQueue, m_outputLock, frames.GetData(), frames.GetDataSize(), m_outputDrops);
}

void KVBINConnectionManager::SendStream(const Buffer& frames) {
    StartThreadWhenNeeded();
    AppendBounded(m_streamOutputQueue, m_streamOutputLock, frames.GetData(), frames.GetDataSize(),
                  m_streamOutputDrops);
}

bool KVBINConnectionManager::SendCommand(uint32_t code) {
    // The worker sends its own Ping and Application frames while it runs; only the main thread starts it.
    if (!t_inWorker) StartThreadWhenNeeded();
    Buffer frames;
    GameManager* game = m_networkManager ? m_networkManager->GetGameManager() : nullptr;
    if (MessageBuilder::KVBIN_WriteSessionCommand(game, code, &frames))
        AppendBounded(m_outputQueue, m_outputLock, frames.GetData(), frames.GetDataSize(), m_outputDrops);
    return true;
}

void KVBINConnectionManager::ResetPingTimer() {
    m_pingStart.store(SystemClock::GetTicks(), std::memory_order_relaxed);
    m_pingInFlight.store(true, std::memory_order_release);
}

float KVBINConnectionManager::GetPingTime() const {
    return static_cast<float>(SystemClock::SecondsSince(m_pingStart.load(std::memory_order_relaxed)));
}

bool KVBINConnectionManager::TakePingAnswer(float& seconds) {
    if (!m_pingInFlight.exchange(false, std::memory_order_acq_rel)) return false;
    seconds = GetPingTime();
    return true;
}

void KVBINConnectionManager::ResetIdleTimeOut() {
    if (m_serverRequest) m_serverRequest->ResetIdle();
    if (m_streamRequest) m_streamRequest->ResetIdle();
}

void KVBINConnectionManager::RetrySoonWhenDown() {
    if (!m_serverRequest || !m_serverRequest->IsDown()) return;
    m_serverRequest->RetrySoon();
    StartThreadWhenNeeded();
}

uint32_t KVBINConnectionManager::GetOutputQueueSize() {
    ScopedLock lock(m_outputLock);
    return m_outputQueue.GetDataSize();
}

void KVBINConnectionManager::ApplyServerDown() {
    // While the server connection is down the server is pending again (its next answer to the
    // announcement makes it connected), and the session went with the connection.
    const bool down = m_serverRequest && m_serverRequest->IsDown();
    if (down == m_downApplied) return;
    m_downApplied = down;
    if (!down || !m_networkManager) return;
    if (NetworkManager::NetworkInfos* infos = m_networkManager->GetNetworkInfo()) {
        if (infos->serverStatus != 0) infos->serverStatus = 1;
        infos->sessionStatus = 0;
        infos->currentSessionId = 0;
    }
    if (Kernel::NetworkInfos* kernel = Kernel::GetInstance()->GetNetworkInfos()) {
        if (kernel->currentServerStatus != 0) {
            kernel->currentServerStatus = 1;
            // Pending for the server already current, not a request for another.
            if (NetworkManager::NetworkInfos* infos = m_networkManager->GetNetworkInfo())
                kernel->currentServer = infos->currentServerId;
        }
        kernel->currentSessionStatus = 0;
        kernel->currentSession = 0;
    }
}

void KVBINConnectionManager::ProcessIncoming() {
    if (WantStop()) return;
    ApplyServerDown();
    FlushDropLogs();
    // Frames beyond the frame's share stay in the pump buffers, in front of what arrives next.
    {
        ScopedLock lock(m_inputLock);
        MoveBounded(m_sessionInput, m_pumpBuffer, m_sessionInputDrops);
    }
    if (!m_pumpBuffer.IsEmpty())
        MessageParser::KVBIN_ProcessSessionFrames(&m_pumpBuffer, m_networkManager, kMaxSessionBytesPerFrame);
    {
        ScopedLock lock(m_streamInputLock);
        MoveBounded(m_streamInput, m_pumpStreamBuffer, m_streamInputDrops);
    }
    if (!m_pumpStreamBuffer.IsEmpty())
        MessageParser::KVBIN_ProcessStreamFrames(&m_pumpStreamBuffer, m_networkManager, kMaxStreamBytesPerFrame);

    GameManager* gameManager = m_networkManager ? m_networkManager->GetGameManager() : nullptr;
    Game* game = gameManager ? gameManager->GetGame() : nullptr;
    if (!game || !game->IsRunning() || !game->GetMessageManager()) return;
    {
        ScopedLock lock(m_inputLock);
        MoveBounded(m_messageInput, m_pumpMessages, m_messageInputDrops);
    }
    if (!m_pumpMessages.IsEmpty()) {
        // The message manager checks every record and clears the object tokens it carries. It takes the
        // whole records of the frame's share: the buffer is shortened to them for the call.
        const uint32_t all = m_pumpMessages.GetDataSize();
        const uint32_t share = RecordsWithin(m_pumpMessages, kMaxMessageBytesPerFrame);
        m_pumpMessages.SetDataSize(share);
        game->GetMessageManager()->AppendRawMessages(m_pumpMessages);
        m_pumpMessages.SetDataSize(all);
        m_pumpMessages.RemoveLeft(share);
    }
}

void KVBINConnectionManager::Reset() {
    const bool wasRunning = IsRunning() && !WantStop();
    // A server set that waited for the worker is gone with the reset.
    m_owedServer = false;
    if (!StopAndWait()) {
        // The worker still uses its connections: the reset goes on without them, and they are recreated once
        // it has ended.
        ZeroStatuses();
        m_owedReset = true;
        return;
    }
    m_owedReset = false;
    if (m_networkManager && m_serverRequest && m_serverRequest->Connected()) SendLeave();
    ZeroStatuses();
    m_endedPending.store(false);
    DestroyConnections();
    CreateConnections();
    m_stopRequested.store(false, std::memory_order_release);
    if (wasRunning) StartWorker();
}

// ---- The worker ----

bool KVBINConnectionManager::PassServer() {
    KVBINRequest* r = m_serverRequest;
    if (r->Connected() && r->IsIdle()) {
        // Keep-alive: a Ping after 10 quiet seconds; no answer in the next 10 seconds reopens the connection.
        if (r->IsPingSent()) {
            r->Reconnect();
            m_pingInFlight.store(false, std::memory_order_release);
        } else {
            SendCommand(kSessionPing);
            r->SetPingSent(true);
        }
        r->RestartIdleTimer();
    }
    if (!r->IsDead() && !r->Connected()) {
        // A stop request ends the attempt (Connect answers false).
        if (r->Connect() && !r->IsDead()) {
            // A Ping sent on an earlier connection is answered on none.
            m_pingInFlight.store(false, std::memory_order_release);
            SendCommand(kSessionApplication);
        }
    }
    if (!r->Connected() || r->IsDead() || WantStop()) return false;
    bool readable, writable;
    const int n = SelectOne(r->GetSocket(), readable, writable);
    if (n <= 0) {
        m_sleepMs.store(m_sleepMs.load() + 1 < kMaxSleepMs ? m_sleepMs.load() + 1 : kMaxSleepMs);
        return false;
    }
    m_sleepMs.store(1);
    if (WantStop()) return true;
    if (readable) {
        // One read of at most NetworkRequestInput::kMaxRead bytes, split in time linear in its size. A
        // stream that has ended or failed is closed by the read; the next passes connect again.
        const bool streamOpen = m_streamRequest->Connected();
        if (!r->ReceiveFrames(m_passMessages, m_passSessions, streamOpen ? nullptr : &m_passStreams) &&
            !r->Connected())
            return true;
        if (!m_passStreams.IsEmpty()) {
            ScopedLock lock(m_streamInputLock);
            MoveBounded(m_passStreams, m_streamInput, m_streamInputDrops);
        }
        if (!m_passMessages.IsEmpty() || !m_passSessions.IsEmpty()) {
            ScopedLock lock(m_inputLock);
            MoveBounded(m_passMessages, m_messageInput, m_messageInputDrops);
            MoveBounded(m_passSessions, m_sessionInput, m_sessionInputDrops);
        }
    }
    if (WantStop()) return true;
    if (writable) {
        ScopedLock lock(m_outputLock);
        r->SendQueue(m_outputQueue);
    }
    return true;
}

bool KVBINConnectionManager::PassStream() {
    KVBINRequest* r = m_streamRequest;
    bool queued;
    {
        ScopedLock lock(m_streamOutputLock);
        queued = !m_streamOutputQueue.IsEmpty();
    }
    if ((!queued && !r->Connected()) || WantStop()) return false;
    if (!r->IsDead() && !r->Connected()) r->Connect();
    if (!r->Connected() || r->IsDead() || WantStop()) return false;
    bool readable, writable;
    if (SelectOne(r->GetSocket(), readable, writable) <= 0) return false;
    m_sleepMs.store(1);
    if (readable) {
        if (!r->ReceiveRaw(m_passStreams)) return true;  // the stream has ended: the connection is closed
        ScopedLock lock(m_streamInputLock);
        MoveBounded(m_passStreams, m_streamInput, m_streamInputDrops);
    }
    if (writable) {
        ScopedLock lock(m_streamOutputLock);
        r->SendQueue(m_streamOutputQueue);
    }
    return true;
}

uint32_t KVBINConnectionManager::Run() {
    t_inWorker = true;
    while (!WantStop()) {
        if (m_serverRequest && m_streamRequest && (m_serverRequest->IsDead() || m_streamRequest->IsDead()))
            m_stopRequested.store(true, std::memory_order_release);
        if (m_serverRequest) PassServer();
        if (m_streamRequest) PassStream();
        SleepUnless(m_stopRequested, static_cast<uint32_t>(m_sleepMs.load()));
    }
    m_endedPending.store(true);
    return 0;
}

}  // namespace ClientCore
