#pragma once
// One outgoing TCP connection of the client: a host name and port, a blocking IPv4 socket, an optional
// SOCKS 4 proxy negotiation, and two halves that read from and write to the socket. HTTP requests and
// the binary protocol's connections derive from it. A request is driven by one worker thread at a time;
// its owner sets the host before the worker uses it. The owner may set the cancelled flag at any time
// (atomic), which makes the request dead for the worker.
//
// The connection is made without blocking: a server that never completes it (a full accept queue, a
// firewall that drops the packets) costs at most kConnectTimeoutMs, and the cancelled flag or the owner's
// stop request (SetStopFlag) ends the attempt sooner. A host name is looked up the same way (NameLookUp): a
// name server that never answers holds the attempt until the system gives up, and a stop, a cancel, Close or
// another host lets go of the look-up at once, which ends on its own. Connect waits for it all; a worker
// that must not wait (it serves other connections meanwhile) starts it with BeginConnect and looks at it
// with ContinueConnect.

#include "EngineCore/LowLevel/Core/NameLookUp.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <netinet/in.h>

#include <atomic>
#include <cstdint>

namespace EngineCore {
class Buffer;
}

namespace ClientCore {

class NetworkManager;
class NetworkRequest;

/// The receiving half.
class NetworkRequestInput {
public:
    /// Reads what is pending (never blocks) into destination's free space, at most kMaxRead bytes; the
    /// count read, 0 when the stream has ended or there is no room, -1 when nothing was pending (would-block)
    /// or on an error (failed set unless it was would-block) or without a socket.
    int32_t Receive(EngineCore::Buffer& destination);
    /// After a Receive that took nothing: true when the stream has ended (error 0: the peer closed it) or
    /// broken (error: the system's reason, also when Receive failed), told by a look at the next byte that
    /// never waits; false while bytes are pending or nothing is. A count of pending bytes cannot tell: it
    /// reads 0 at an urgent byte.
    bool Ended(int& error) const;
    bool HasFailed() const { return m_failed.load(std::memory_order_relaxed); }

    /// Largest size a destination grows to by itself; a full destination of that size reads nothing.
    static constexpr uint32_t kMaxGrowth = 16u << 20;
    /// Most bytes one call reads, so that a worker's pass over a flood stays short.
    static constexpr uint32_t kMaxRead = 1u << 20;

private:
    friend class NetworkRequest;
    int m_socket = -1;
    NetworkRequest* m_request = nullptr;
    std::atomic<bool> m_failed{false};
    std::atomic<int> m_error{0};  // the system's reason for the failure
};

/// The sending half.
class NetworkRequestOutput {
public:
    /// Sends the first min(used size, 512) bytes of source; the count sent, 0 for an empty source, -1 on
    /// an error (failed set only when it was would-block, or without a socket).
    int32_t Send(const EngineCore::Buffer& source);
    /// Sends as many of the count bytes at data as the socket takes now, without waiting: the count sent,
    /// 0 when it takes nothing now (or count is 0), -1 on an error (its reason in GetError) or without a
    /// socket. It leaves the failed flag alone.
    int32_t SendSome(const uint8_t* data, uint32_t count);
    /// The system's reason for the last error of SendSome.
    int GetError() const { return m_error; }
    bool HasFailed() const { return m_failed.load(std::memory_order_relaxed); }

    /// Most bytes one call of Send sends.
    static constexpr uint32_t kMaxSend = 512;

private:
    friend class NetworkRequest;
    int m_socket = -1;
    NetworkRequest* m_request = nullptr;
    std::atomic<bool> m_failed{false};
    int m_error = 0;
};

class NetworkRequest {
public:
    /// Empty host, port 65535, no socket, no manager, both flags clear.
    NetworkRequest();
    /// Closes the connection.
    ~NetworkRequest();
    NetworkRequest(const NetworkRequest&) = delete;
    NetworkRequest& operator=(const NetworkRequest&) = delete;

    void SetNetworkManager(NetworkManager* manager) { m_networkManager = manager; }
    NetworkManager* GetNetworkManager() const { return m_networkManager; }
    /// The owner's stop request (null for none; it must outlive the request): while it is set, Connect
    /// gives up at once, without a proxy attempt or a wake-up query, and leaves the request alive.
    void SetStopFlag(const std::atomic<bool>* stop) { m_stopFlag = stop; }
    /// Stores host and port and clears unreachable (not cancelled); an open socket stays as it is, a look-up
    /// of the earlier host's name is let go.
    void SetHost(const EngineCore::String& host, uint16_t port);
    const EngineCore::String& GetHost() const { return m_host; }
    uint16_t GetPort() const { return m_port; }

    /// Opens the connection, directly or through the SOCKS proxy; true when a socket is connected.
    bool Connect();
    /// How far a connection attempt came.
    enum class ConnectStep { kConnected, kWaiting, kFailed };
    /// Starts the connection without waiting for the server or a name server (a host name is looked up
    /// first): kConnected, kWaiting while the name or the server has not answered (ContinueConnect tells the
    /// rest), or kFailed as Connect fails (unreachable, or alive after a stop request). While a connection is
    /// under way it goes on with it (ContinueConnect).
    ConnectStep BeginConnect();
    /// Looks at the connection BeginConnect started, without waiting: kWaiting until the name is found and
    /// the connection stands (kConnected) or fails: the name not found, refused, kConnectTimeoutMs after the
    /// connection began, at a stop request or once cancelled. A failed direct attempt then tries the SOCKS
    /// proxy, as Connect does, which waits (and gives up at a stop request).
    ConnectStep ContinueConnect();
    /// A look-up or a connection begun by BeginConnect is under way.
    bool IsConnecting() const { return m_connecting != -1 || m_lookUp.IsBegun(); }
    /// The socket of the connection under way, -1 when there is none (none either while the name is looked
    /// up).
    int GetConnectingSocket() const { return m_connecting; }
    /// Close, then Connect.
    bool Reconnect();
    /// Shuts the socket down both ways and closes it (and a connection under way; a look-up under way is
    /// let go).
    void Close();
    bool Connected() const { return m_socket != -1; }
    /// Cancelled by its owner or unreachable.
    bool IsDead() const { return IsCancelled() || IsUnreachable(); }
    int GetSocket() const { return m_socket; }
    void SetSocket(int socket);
    /// The socket's pending error (SO_ERROR).
    int GetLastSocketError() const;
    /// Why the last Connect failed ("Connection refused", "the host name cannot be found", ...); read it
    /// after IsUnreachable answered true.
    EngineCore::String DescribeConnectFailure() const;
    /// The last Connect was given up for a stop request or the cancelled flag, not for the server.
    bool ConnectWasStopped() const;

    bool IsCancelled() const { return m_cancelled.load(std::memory_order_acquire); }
    void SetCancelled() { m_cancelled.store(true, std::memory_order_release); }
    bool IsUnreachable() const { return m_unreachable.load(std::memory_order_acquire); }
    void SetUnreachable(bool value) { m_unreachable.store(value, std::memory_order_release); }

    NetworkRequestInput& GetInput() { return m_input; }
    NetworkRequestOutput& GetOutput() { return m_output; }

    /// SOCKS 4 CONNECT on the socket just connected to the proxy; false also at a stop request.
    bool NegotiateSocks();

    /// Longest the proxy's reply is waited for.
    static constexpr uint32_t kSocksReplyTimeoutMs = 10000;
    /// Longest a connection is waited for (a real server answers within a few seconds).
    static constexpr uint32_t kConnectTimeoutMs = 10000;

private:
    // How far the address of a connection came.
    enum class AddressStep { kKnown, kLookingUp, kNone };
    // Fills the address with the target's (the proxy's when viaProxy and one is set): kKnown for an address,
    // kLookingUp while its name is looked up (LookAtLookUp tells the rest), kNone when there is none
    // (m_connectError says why).
    AddressStep StartAddress(bool viaProxy);
    // The look-up under way, never waiting: kLookingUp while it runs, then kKnown (its first IPv4 address in
    // out) or kNone (the name not found); the look-up is let go once it has ended.
    AddressStep LookAtLookUp(in_addr& out);
    // StartAddress, waiting for the look-up; false when there is no address, or at a stop request
    // (ECANCELED).
    bool WaitForAddress(bool viaProxy);
    // LookAtLookUp until the look-up has ended, giving up at a stop request: true with the address in out.
    // The look-up is let go either way.
    bool AwaitLookUp(in_addr& out);
    // Starts the connection to the address filled: kConnected, kWaiting, or kFailed as BeginConnect.
    ConnectStep StartConnection();
    // A connected TCP socket to address (TCP_NODELAY when asked), or -1 with the reason in m_connectError.
    int OpenSocket(bool noDelay);
    // A new non-blocking TCP socket to address whose connection has started: 0 when it stands already,
    // EINPROGRESS while it is under way, or why not (s then -1).
    int StartSocket(bool noDelay, int& s);
    // Looks at the connection under way on s since the ticks started, without waiting: 0 once it stands
    // (s back in blocking mode, which the reads and writes of both halves are written for), EINPROGRESS
    // while it may still come, else why not (its error, ETIMEDOUT after kConnectTimeoutMs, ECANCELED when
    // the request is cancelled or its owner stops).
    int LookAtConnection(int s, uint64_t started) const;
    // The connection to the server itself failed (m_connectError): the proxy is tried, as Connect does.
    ConnectStep ConnectAfterFailure();
    bool StopRequested() const {
        return IsCancelled() || (m_stopFlag && m_stopFlag->load(std::memory_order_acquire));
    }

    // m_connectError beyond the errno values.
    static constexpr int kNoAddress = -1;
    static constexpr int kHostNotFound = -2;
    static constexpr int kProxyRefused = -3;
    static constexpr int kIPv6Address = -4;

    NetworkManager* m_networkManager = nullptr;
    NetworkRequestInput m_input;
    NetworkRequestOutput m_output;
    EngineCore::String m_host;
    uint16_t m_port = 0xFFFF;
    int m_socket = -1;
    sockaddr_in m_address{};
    std::atomic<bool> m_cancelled{false};
    std::atomic<bool> m_unreachable{false};
    const std::atomic<bool>* m_stopFlag = nullptr;
    // Written by the worker before it sets unreachable (release), read after IsUnreachable (acquire).
    int m_connectError = 0;
    // The socket of the connection under way, and when it began (ticks).
    int m_connecting = -1;
    uint64_t m_connectStart = 0;
    // The look-up of the name of the host (or of the proxy) under way.
    EngineCore::NameLookUp m_lookUp;
};

}  // namespace ClientCore
