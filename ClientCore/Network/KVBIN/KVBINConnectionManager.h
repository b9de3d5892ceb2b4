#pragma once
// Carries the binary protocol between the client and its game server on a worker thread started on
// demand. Two connections go to the same host and port: the server connection (AI messages and session
// commands) and the stream connection (voice frames; opened only when voice data is queued). The main
// thread queues outgoing frames (SendMessages, SendStream, SendCommand); the worker sends them, splits
// what arrives and appends it to the input buffers; once per frame the main thread takes the input under
// its lock and acts on it (ProcessIncoming).
//
// The network manager creates, resets and deletes the one instance. Threads: the worker runs Run and
// SendCommand (Ping, Application); the main thread everything else. The main thread stops the worker and
// waits for it before it touches a connection (SetServer with an empty host, Reset, destruction). When the
// worker ends, the statuses and current ids of the server and session drop to 0: the worker only raises a
// flag, and the main thread writes the zeros (ApplyEndedState), so the kernel's record is only ever
// written by the main thread.
//
// Stopping is prompt: every step of a pass is bounded (a host name's look-up and a connection attempt are
// let go at the stop request, the select waits 100 ms, one read, work linear in what it read) and the worker
// looks for the stop request between them, so it ends within about one select time-out; a server set anew
// while the old one's name is looked up is tried at once. The wait for it is still limited (kStopWaitMs, for
// a worker held up outside this code: a host's callback): past it the owner goes on without the worker,
// leaves it its connections and this object, and starts no other worker while it runs; a server set or a
// reset asked for meanwhile is carried out once that worker has ended (ApplyEndedState, every frame).
//
// A connection that the server closes or resets is closed by the read (or send) that meets the end, and
// the next passes open it again, as after a failed attempt; the connections space their attempts, so a
// server that closes every connection at once is not flooded with new ones. A server that cannot be
// reached (it restarts) is tried again for as long as it is set (KVBINRequest): meanwhile the server is
// pending (status 1) and no session is current, until its answer to the announcement connects it again. An urgent byte is read in line
// with the stream, so an exceptional condition never holds a pass up.
//
// Received bytes are outside input: each input buffer and each output queue holds at most kMaxQueuedBytes;
// what does not fit is dropped, told by one line a second at most. The main thread takes a share of each
// input per frame (kMaxSessionBytesPerFrame, kMaxStreamBytesPerFrame, kMaxMessageBytesPerFrame; the rest
// waits for the next one), so that a flood cannot starve the game's frame.

#include "ClientCore/Network/DropLog.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>
#include <cstdint>

namespace ClientCore {

class KVBINRequest;
class NetworkManager;

class KVBINConnectionManager : public EngineCore::Thread {
public:
    /// Most bytes an input buffer or an output queue holds.
    static constexpr uint32_t kMaxQueuedBytes = 4u << 20;
    /// Longest pause between worker passes.
    static constexpr int32_t kMaxSleepMs = 500;
    /// Longest an owner waits for the worker to stop before it goes on without it.
    static constexpr uint32_t kStopWaitMs = 2000;
    /// Session frames, stream frames and message records the main thread takes per frame, in bytes (at
    /// least one frame or record).
    static constexpr uint32_t kMaxSessionBytesPerFrame = 16u << 10;
    static constexpr uint32_t kMaxStreamBytesPerFrame = 64u << 10;
    static constexpr uint32_t kMaxMessageBytesPerFrame = 256u << 10;

    /// Both connections created (no host); the worker is not started.
    KVBINConnectionManager();
    /// Stops the worker, sends Leave when game servers are known, frees both connections.
    ~KVBINConnectionManager() override;

    /// Stores the owner and gives it to both connections.
    void SetManager(NetworkManager* manager);
    /// Connects to a game server (the worker connects on its next pass); an empty host disconnects. While a
    /// worker that was gone on without still runs, the server is set once it has ended (a disconnect zeros
    /// the statuses at once).
    void SetServer(const EngineCore::String& host, uint16_t port);
    /// Queue framed AI messages / stream frames (starting the worker when needed).
    void SendMessages(const EngineCore::Buffer& frames);
    void SendStream(const EngineCore::Buffer& frames);
    /// Writes a session command's frames and queues them. True.
    bool SendCommand(uint32_t code);
    /// Main thread, once per frame: hands received session frames, stream frames and AI messages on.
    void ProcessIncoming();
    /// Main thread, once per frame: once a worker that was gone on without has ended, carries out the reset
    /// and the server set that waited for it; then writes the zeros of an ended worker into the client's and
    /// the kernel's records (none when a server was set meanwhile).
    void ApplyEndedState();
    /// Stops the worker, leaves the session, recreates both connections; restarts the worker when it ran.
    /// A worker that does not stop within kStopWaitMs keeps its connections until it has ended, and is not
    /// restarted; the statuses are zero at once.
    void Reset();
    /// Stops the worker and waits for it, at most kStopWaitMs (logged when it runs on); true once it has
    /// ended. While it runs on, nothing it uses may be freed: not even this object.
    bool StopAndWait();
    bool WantStop() const { return m_stopRequested.load(std::memory_order_acquire); }
    /// A Ping goes out (any thread): restarts the ping stopwatch; the next Pong answers this Ping.
    void ResetPingTimer();
    float GetPingTime() const;
    /// A Pong arrived (main thread): true, with the seconds since the Ping in flight, when it answers one
    /// (which is then answered); false when no Ping is in flight, so that the Pong measures nothing.
    bool TakePingAnswer(float& seconds);
    /// Restarts the idle stopwatch of both connections.
    void ResetIdleTimeOut();
    /// When the server connection is down, its next attempt waits only the shortest pause after the last.
    void RetrySoonWhenDown();

    /// Test access: the connections and queue sizes.
    KVBINRequest* GetServerRequest() const { return m_serverRequest; }
    KVBINRequest* GetStreamRequest() const { return m_streamRequest; }
    uint32_t GetOutputQueueSize();
    int32_t GetSleepMs() const { return m_sleepMs.load(std::memory_order_relaxed); }

    uint32_t Run() override;

private:
    void CreateConnections();
    void DestroyConnections();
    void StartThreadWhenNeeded();
    // Clears the stop request and starts a worker (none runs).
    void StartWorker();
    // Waits for a worker that was asked to stop, as StopAndWait does.
    bool WaitForWorker();
    // Sets the server of both connections (worker stopped), as SetServer does.
    void ApplyServer(const EngineCore::String& host, uint16_t port);
    // Carries out the reset and the server set that waited for a worker gone on without (worker ended).
    void PayOwed();
    // Writes Leave (and its Application frame) into the output queue and sends once (worker stopped).
    void SendLeave();
    // Zeros the statuses and current ids of server and session on both sides (main thread).
    void ZeroStatuses();
    // A server connection that went down makes the server pending and ends the session (main thread).
    void ApplyServerDown();
    // Appends bytes to a bounded queue under its lock; false (counted in drops) when they do not fit.
    static bool AppendBounded(EngineCore::Buffer& queue, EngineCore::Mutex& lock, const uint8_t* data, uint32_t size,
                              DropLog& drops);
    // Tells the drops of the last second (main thread, once a frame).
    void FlushDropLogs();
    // Worker steps.
    bool PassServer();
    bool PassStream();

    KVBINRequest* m_serverRequest = nullptr;
    KVBINRequest* m_streamRequest = nullptr;
    NetworkManager* m_networkManager = nullptr;
    std::atomic<uint64_t> m_pingStart{0};
    // A Ping went out on the current server connection and no Pong has answered it yet.
    std::atomic<bool> m_pingInFlight{false};
    EngineCore::CommandBuffer m_messageInput;
    EngineCore::CommandBuffer m_sessionInput;
    EngineCore::Mutex m_inputLock;
    EngineCore::Buffer m_streamInput;
    EngineCore::Mutex m_streamInputLock;
    EngineCore::CommandBuffer m_outputQueue;
    EngineCore::Mutex m_outputLock;
    EngineCore::Buffer m_streamOutputQueue;
    EngineCore::Mutex m_streamOutputLock;
    EngineCore::CommandBuffer m_pumpBuffer;
    EngineCore::Buffer m_pumpStreamBuffer;
    EngineCore::Buffer m_pumpMessages;
    EngineCore::Buffer m_commandBuffer;
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_endedPending{false};
    std::atomic<int32_t> m_sleepMs{1};
    // Set when a wait for the worker gave up; the next wait looks without waiting again (main thread).
    bool m_abandoned = false;
    // What waits for a worker gone on without to end (main thread): a reset, and a server set.
    bool m_owedReset = false;
    bool m_owedServer = false;
    EngineCore::String m_owedHost;
    uint16_t m_owedPort = 0;
    // The server connection's down state as the main thread last applied it.
    bool m_downApplied = false;
    // What the queues dropped, each guarded by the lock of its queue (the pump buffers count with the
    // inputs they are filled from).
    DropLog m_outputDrops{"Binary output queue full: %u bytes dropped"};
    DropLog m_streamOutputDrops{"Binary stream output queue full: %u bytes dropped"};
    DropLog m_messageInputDrops{"Binary message input full: %u bytes dropped"};
    DropLog m_sessionInputDrops{"Binary session input full: %u bytes dropped"};
    DropLog m_streamInputDrops{"Binary stream input full: %u bytes dropped"};
    // Worker-only scratch for one pass's frames, moved into the inputs under their locks.
    EngineCore::CommandBuffer m_passMessages;
    EngineCore::Buffer m_passSessions;
    EngineCore::Buffer m_passStreams;
};

}  // namespace ClientCore
