/*
 * Makes an outgoing IPv4 TCP connection, directly or through a SOCKS 4 proxy, and moves bytes over
 * it through a receiving and a sending half. An attempt runs from StartAddress through an optional
 * name look-up to a non-blocking connect that LookAtConnection polls; Connect repeats these steps
 * with sleeps, while BeginConnect and ContinueConnect give them to a caller one look at a time. A
 * socket under way stays in m_connecting, and only once it stands does SetSocket hand it to both
 * halves. Failures leave their reason in m_connectError, and most pass through
 * ConnectAfterFailure, where the proxy attempt does wait.
 */
#include "ClientCore/Network/NetworkRequest.h"

#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ClientCore {

using namespace EngineCore;

namespace {

bool IsWouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// The IPv4 address of a dotted address.
bool ParseAddress(const char* host, in_addr& out) { return inet_pton(AF_INET, host, &out) == 1; }

}  // namespace

// ---- Halves ----

int32_t NetworkRequestInput::Receive(Buffer& destination) {
    if (m_socket == -1) {
        m_failed = true;
        return -1;
    }
    if (destination.GetAllocSize() == destination.GetDataSize()) {
        // Full: grow (a destination reserves its working size ahead; this is the fallback).
        const uint32_t size = destination.GetAllocSize();
        // An unallocated destination starts at 4096 bytes and a larger one doubles, so a full 4096
        // becomes 8192. The 0 returned when it cannot grow is also what a closed stream gives;
        // Ended tells the two apart.
        if (size >= kMaxGrowth || !destination.Reserve(size ? size * 2 : 4096)) return 0;
    }
    const uint32_t used = destination.GetDataSize();
    const uint32_t space = destination.GetAllocSize() - used;
    const uint32_t room = space < kMaxRead ? space : kMaxRead;
    // No count of pending bytes is asked first: at an urgent byte it reads 0 while bytes wait behind it.
    const ssize_t n =
        recv(m_socket, destination.GetAllocSize() ? destination.GetData() + used : nullptr, room, MSG_DONTWAIT);
    if (n < 0) {
        // Would-block and EINTR also return -1 but leave the half usable, so a caller must ask
        // HasFailed or Ended before giving the connection up.
        if (m_request && !IsWouldBlock(errno) && errno != EINTR) {
            m_error = errno;
            m_failed = true;
        }
        return -1;
    }
    if (n == 0) return 0;
    destination.SetDataSize(used + static_cast<uint32_t>(n));
    // Growing right after a read that filled the buffer gives the next call room at once. The
    // result of Reserve can be ignored here, because the check at the top of the next call tries
    // again.
    if (destination.GetDataSize() == destination.GetAllocSize() && destination.GetAllocSize() < kMaxGrowth)
        destination.Reserve(destination.GetAllocSize() * 2);
    return static_cast<int32_t>(n);
}

bool NetworkRequestInput::Ended(int& error) const {
    error = 0;
    // The stored reason comes before a new look at the socket: the system hands out a pending
    // socket error once, so a peek after the failed recv may no longer show it.
    if (HasFailed()) {
        error = m_error.load(std::memory_order_relaxed);
        return true;
    }
    if (m_socket == -1) return false;
    char next;
    // MSG_PEEK leaves the byte queued, so the next Receive still delivers it. A result of 0 means
    // the peer closed in order, and falls through to true with error 0.
    const ssize_t n = recv(m_socket, &next, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return false;
    if (n < 0) {
        if (IsWouldBlock(errno) || errno == EINTR) return false;
        error = errno;
    }
    return true;
}

int32_t NetworkRequestOutput::Send(const Buffer& source) {
    if (source.IsEmpty()) return 0;
    if (m_socket == -1) {
        m_failed = true;
        return -1;
    }
    // The source is not consumed, so the caller must drop the sent bytes itself before calling
    // again. A source of 1300 bytes takes at least three calls: 512, 512 and 276.
    const uint32_t count = source.GetDataSize() < kMaxSend ? source.GetDataSize() : kMaxSend;
    // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error; without it SIGPIPE would by
    // default end the process.
    const ssize_t n = send(m_socket, source.GetData(), count, MSG_NOSIGNAL);
    if (n < 0) {
        // Only a would-block report marks the half failed; other errors leave it clear.
        if (!m_request || IsWouldBlock(errno)) m_failed = true;
        return -1;
    }
    return static_cast<int32_t>(n);
}

int32_t NetworkRequestOutput::SendSome(const uint8_t* data, uint32_t count) {
    if (!data || count == 0) return 0;
    if (m_socket == -1) {
        m_error = ENOTCONN;
        return -1;
    }
    // The socket is in blocking mode once connected, so MSG_DONTWAIT is what keeps this call from
    // waiting. The count may be smaller than asked, and the caller keeps the rest for later.
    const ssize_t n = send(m_socket, data, count, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
        if (IsWouldBlock(errno) || errno == EINTR) return 0;
        m_error = errno;
        return -1;
    }
    return static_cast<int32_t>(n);
}

// ---- Request ----

NetworkRequest::NetworkRequest() {
    // The halves test this pointer only for null, to decide which errors mark them failed.
    m_input.m_request = this;
    m_output.m_request = this;
}

NetworkRequest::~NetworkRequest() { Close(); }

void NetworkRequest::SetHost(const String& host, uint16_t port) {
    // The old look-up has to go before the host changes, or ContinueConnect would take the earlier
    // name's address for the new host.
    m_lookUp.Abandon();
    m_host = host;
    m_port = port;
    SetUnreachable(false);
}

// Keeps the three copies of the descriptor equal. It does not close the socket it replaces; that
// is up to the caller, as Close does before passing -1.
void NetworkRequest::SetSocket(int socket) {
    m_socket = socket;
    m_input.m_socket = socket;
    m_output.m_socket = socket;
    // A new connection has not failed to read: an earlier one's failure would end it at once.
    m_input.m_failed = false;
    m_input.m_error = 0;
}

int NetworkRequest::GetLastSocketError() const {
    int error = 0;
    socklen_t length = sizeof error;
    // Reading SO_ERROR also clears it, so a second call returns 0 unless a new error came in
    // between.
    if (m_socket == -1 || getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return 0;
    return error;
}

void NetworkRequest::Close() {
    m_lookUp.Abandon();
    // A socket under way was never given to the halves and m_socket does not hold it, so it needs
    // its own close.
    if (m_connecting != -1) {
        close(m_connecting);
        m_connecting = -1;
    }
    if (m_socket == -1) return;
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    SetSocket(-1);
}

bool NetworkRequest::Reconnect() {
    Close();
    return Connect();
}

String NetworkRequest::DescribeConnectFailure() const {
    // The class's own codes are negative and errno values positive, so they cannot collide; every
    // errno, ECANCELED included, is worded by the default case.
    switch (m_connectError) {
    case 0: return String("the connection failed");
    case kNoAddress: return String("no host and port to connect to");
    case kHostNotFound: return String("the host name cannot be found");
    case kProxyRefused: return String("the SOCKS proxy did not connect");
    case kIPv6Address: return String("IPv6 addresses are not supported");
    default: return String(std::strerror(m_connectError));
    }
}

bool NetworkRequest::ConnectWasStopped() const { return m_connectError == ECANCELED; }

NetworkRequest::AddressStep NetworkRequest::StartAddress(bool viaProxy) {
    m_lookUp.Abandon();
    // The reason is set ahead of each check, so that an early return already carries the right
    // one; it is reset to 0 once both checks are passed.
    m_connectError = kNoAddress;
    // The host and port must be set even for the proxy, since NegotiateSocks sends them to it as
    // the destination.
    if (m_host.IsEmpty() || m_port == 0) return AddressStep::kNone;
    String target = m_host;
    uint16_t port = m_port;
    if (viaProxy && m_networkManager) {
        const String proxy = m_networkManager->GetSocksServer();
        if (!proxy.IsEmpty()) {
            target = proxy;
            port = static_cast<uint16_t>(m_networkManager->GetSocksPort());
        }
    }
    // A bracketed IPv6 address ("[::1]"): the connections here are IPv4 only.
    m_connectError = kIPv6Address;
    if (target[0] == '[') return AddressStep::kNone;
    std::memset(&m_address, 0, sizeof m_address);
    m_address.sin_family = AF_INET;
    m_address.sin_port = htons(port);
    m_connectError = 0;
    if (ParseAddress(target.GetBuffer(), m_address.sin_addr)) return AddressStep::kKnown;
    if (m_lookUp.Begin(target.GetBuffer(), 0, AF_INET)) return AddressStep::kLookingUp;
    m_connectError = ENOMEM;
    return AddressStep::kNone;
}

NetworkRequest::AddressStep NetworkRequest::LookAtLookUp(in_addr& out) {
    const NameLookUp::State state = m_lookUp.Look();
    if (state == NameLookUp::State::kWaiting) return AddressStep::kLookingUp;
    const addrinfo* found = state == NameLookUp::State::kFound ? m_lookUp.GetAddresses() : nullptr;
    // The address is copied before Abandon lets go of the look-up that handed out the list. When
    // nothing was found, out stays unchanged.
    if (found) out = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
    m_lookUp.Abandon();
    return found ? AddressStep::kKnown : AddressStep::kNone;
}

bool NetworkRequest::AwaitLookUp(in_addr& out) {
    AddressStep step;
    while ((step = LookAtLookUp(out)) == AddressStep::kLookingUp) {
        if (StopRequested()) {
            m_lookUp.Abandon();
            return false;
        }
        SystemClock::Sleep(10000);
    }
    return step == AddressStep::kKnown;
}

bool NetworkRequest::WaitForAddress(bool viaProxy) {
    const AddressStep step = StartAddress(viaProxy);
    if (step != AddressStep::kLookingUp) return step == AddressStep::kKnown;
    if (AwaitLookUp(m_address.sin_addr)) return true;
    // AwaitLookUp answers false both for a stop and for an unknown name, so the stop request is
    // asked again to tell them apart.
    m_connectError = StopRequested() ? ECANCELED : kHostNotFound;
    return false;
}

int NetworkRequest::StartSocket(bool noDelay, int& s) {
    s = -1;
    if (StopRequested()) return ECANCELED;
    s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == -1) return errno;
    if (noDelay) {
        const int one = 1;
        setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    int error = connect(s, reinterpret_cast<const sockaddr*>(&m_address), sizeof m_address) == 0 ? 0 : errno;
    // A connect that succeeds at once takes this path too, because LookAtConnection is what puts
    // the socket back into blocking mode. On EINPROGRESS the socket stays open and belongs to the
    // caller.
    if (error == 0) error = LookAtConnection(s, SystemClock::GetTicks());
    if (error != 0 && error != EINPROGRESS) {
        close(s);
        s = -1;
    }
    return error;
}

int NetworkRequest::LookAtConnection(int s, uint64_t started) const {
    pollfd p{s, POLLOUT, 0};
    int error = EINPROGRESS;
    // A zero timeout makes this a pure look. The socket polls ready when the connect has succeeded
    // or failed, and SO_ERROR tells which. This comes before the stop and time checks, so a
    // connection already decided is reported as such even past the deadline. The socket is never
    // closed here, whatever the result.
    if (poll(&p, 1, 0) > 0) {
        socklen_t length = sizeof error;
        if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        // Connected: back to blocking mode, which the reads and writes of both halves are written for.
        const int flags = error == 0 ? fcntl(s, F_GETFL, 0) : 0;
        if (error == 0 && (flags == -1 || fcntl(s, F_SETFL, flags & ~O_NONBLOCK) == -1)) error = errno;
        return error;
    }
    if (StopRequested()) return ECANCELED;
    if (SystemClock::SecondsSince(started) * 1000.0 >= static_cast<double>(kConnectTimeoutMs)) return ETIMEDOUT;
    return EINPROGRESS;
}

int NetworkRequest::OpenSocket(bool noDelay) {
    int s = -1;
    const uint64_t started = SystemClock::GetTicks();
    int error = StartSocket(noDelay, s);
    while (error == EINPROGRESS) {
        SystemClock::Sleep(10000);
        error = LookAtConnection(s, started);
    }
    if (error) {
        m_connectError = error;
        // Only a failure seen in the loop leaves a socket open; StartSocket closes its own and
        // sets s to -1.
        if (s != -1) close(s);
        return -1;
    }
    return s;
}

bool NetworkRequest::Connect() {
    ConnectStep step = BeginConnect();
    while (step == ConnectStep::kWaiting) {
        SystemClock::Sleep(10000);
        step = ContinueConnect();
    }
    return step == ConnectStep::kConnected;
}

NetworkRequest::ConnectStep NetworkRequest::BeginConnect() {
    if (IsConnecting()) return ContinueConnect();
    const AddressStep step = StartAddress(false);
    if (step == AddressStep::kLookingUp) return ConnectStep::kWaiting;
    if (step == AddressStep::kKnown) return StartConnection();
    // Without a host or port a proxy would have no destination either, so none is tried. Other
    // reasons, such as a bracketed address, go on to the proxy step.
    if (m_host.IsEmpty() || m_port == 0) {
        SetUnreachable(true);
        return ConnectStep::kFailed;
    }
    return ConnectAfterFailure();
}

NetworkRequest::ConnectStep NetworkRequest::StartConnection() {
    // The clock starts after the name is known, so the time of the look-up does not count towards
    // kConnectTimeoutMs.
    m_connectStart = SystemClock::GetTicks();
    int s = -1;
    const int error = StartSocket(false, s);
    if (error == EINPROGRESS) {
        m_connecting = s;
        return ConnectStep::kWaiting;
    }
    if (error) {
        m_connectError = error;
        return ConnectAfterFailure();
    }
    SetSocket(s);
    SetUnreachable(false);
    return ConnectStep::kConnected;
}

NetworkRequest::ConnectStep NetworkRequest::ContinueConnect() {
    if (m_lookUp.IsBegun()) {
        // A stop lets go of the look-up, which ends on its own whatever the name servers do.
        if (StopRequested()) {
            m_connectError = ECANCELED;
            return ConnectAfterFailure();
        }
        const AddressStep step = LookAtLookUp(m_address.sin_addr);
        if (step == AddressStep::kLookingUp) return ConnectStep::kWaiting;
        if (step == AddressStep::kKnown) return StartConnection();
        m_connectError = kHostNotFound;
        return ConnectAfterFailure();
    }
    // With nothing under way, a repeated call just reports whether a socket stands.
    if (m_connecting == -1) return Connected() ? ConnectStep::kConnected : ConnectStep::kFailed;
    const int error = LookAtConnection(m_connecting, m_connectStart);
    if (error == EINPROGRESS) return ConnectStep::kWaiting;
    const int s = m_connecting;
    // Cleared before the error path, because ConnectAfterFailure calls Close, which would
    // otherwise close the same descriptor a second time.
    m_connecting = -1;
    if (error) {
        m_connectError = error;
        close(s);
        return ConnectAfterFailure();
    }
    SetSocket(s);
    SetUnreachable(false);
    return ConnectStep::kConnected;
}

NetworkRequest::ConnectStep NetworkRequest::ConnectAfterFailure() {
    Close();
    // A stop request ends the attempt here: an owner that waits for its worker must not wait for a proxy,
    // and one that gave up waiting may already have freed the network manager.
    if (StopRequested()) return ConnectStep::kFailed;
    if (m_networkManager && !m_networkManager->GetSocksServer().IsEmpty() && WaitForAddress(true)) {
        const int s = OpenSocket(true);
        if (s != -1) {
            SetSocket(s);
            if (NegotiateSocks()) {
                SetUnreachable(false);
                return ConnectStep::kConnected;
            }
            m_connectError = kProxyRefused;
            Close();
        }
    }
    SetSocket(-1);
    // A stop that came meanwhile (the look-up of the proxy's name given up) ends it as above.
    if (StopRequested()) return ConnectStep::kFailed;
    // A wake-up of the cellular link under way keeps the request alive for another attempt.
    if (!m_networkManager || !m_networkManager->CallWakeUpCallback()) SetUnreachable(true);
    return ConnectStep::kFailed;
}

bool NetworkRequest::NegotiateSocks() {
    in_addr destination{};
    // A name that cannot be resolved here is sent as 255.255.255.255.
    if (!ParseAddress(m_host.GetBuffer(), destination) &&
        !(m_lookUp.Begin(m_host.GetBuffer(), 0, AF_INET) && AwaitLookUp(destination)))
        destination.s_addr = 0xFFFFFFFFu;
    if (StopRequested()) return false;
    // SOCKS 4 wants version 4, command 1 (connect), the port with its high byte first, four
    // address bytes and a user id ended by zero, empty here. Port 8080 (0x1F90) gives 1F 90;
    // s_addr is already in network order and is copied as it is.
    uint8_t request[9] = {0x04, 0x01, static_cast<uint8_t>(m_port >> 8), static_cast<uint8_t>(m_port & 0xFF)};
    std::memcpy(request + 4, &destination.s_addr, 4);
    request[8] = 0;

    for (uint32_t attempt = 0;; ++attempt) {
        if (send(m_socket, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request)) break;
        // At most three sends: attempts 0 and 1 may reopen the proxy connection, attempt 2 gives
        // up.
        if (!IsWouldBlock(errno) || attempt >= 2) return false;
        SystemClock::Sleep(attempt == 0 ? 0 : 10000);
        // Reopen the proxy connection only (no new direct attempt, no nested negotiation).
        Close();
        if (!WaitForAddress(true)) return false;
        const int s = OpenSocket(true);
        if (s == -1) return false;
        SetSocket(s);
    }

    // The reply: everything that arrives until at least 3 bytes are in and nothing more is pending.
    uint8_t reply[8192];
    uint32_t have = 0;
    uint32_t waited = 0;
    for (;;) {
        int pending = 0;
        // Reading only when bytes are pending keeps recv from blocking, so the time limit and a
        // stop request stay in effect. An 8-byte reply that arrives whole is read in one round,
        // and the next finds nothing pending and leaves the loop.
        if (ioctl(m_socket, FIONREAD, &pending) == 0 && pending > 0) {
            const ssize_t n = recv(m_socket, reply + (have < sizeof reply ? have : 0),
                                   have < sizeof reply ? sizeof reply - have : sizeof reply, 0);
            if (n < 0) {
                if (!IsWouldBlock(errno)) return false;
            } else if (have < sizeof reply) {
                have += static_cast<uint32_t>(n);
            }
            if (n == 0) return false;  // the proxy closed
        } else if (have >= 3) {
            break;
        } else if (waited >= kSocksReplyTimeoutMs || StopRequested()) {
            return false;
        }
        SystemClock::Sleep(10000);
        waited += 10;
    }
    // The second byte is the reply code, and 0x5A means the request was granted.
    if (reply[1] == 0x5A) return true;
    // After a stop the owner may already have freed the manager, so it is not touched then.
    if (m_networkManager && !StopRequested()) m_networkManager->SetLastError(String("Proxy NetworkRequest Denied"));
    return false;
}

}  // namespace ClientCore
