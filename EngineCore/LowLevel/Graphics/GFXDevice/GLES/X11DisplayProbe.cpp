#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/X11DisplayProbe.h"

#include "EngineCore/LowLevel/Core/NameLookUp.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/DisplayProbeSocket.h"

#include <X11/X.h>
#include <X11/Xauth.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace EngineCore {
namespace X11DisplayProbe {

namespace {

using DisplayProbeSocket::Clock;
using DisplayProbeSocket::ConnectTo;
using DisplayProbeSocket::Socket;
using DisplayProbeSocket::WaitFor;

// How long a connection that the server dropped unanswered waits before it is made again.
constexpr std::chrono::milliseconds kAgainAfter(20);

// The local server's socket: the abstract name first, then the file, as Xlib tries them on Linux.
int ConnectLocal(Socket& socket, int number, Clock::time_point deadline, bool (*stop)()) {
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
    for (const bool abstract : {true, false}) {
        sockaddr_un address;
        std::memset(&address, 0, sizeof address);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path + (abstract ? 1 : 0), path.c_str(), path.size());
        const socklen_t size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
        const int connected =
            ConnectTo(socket, AF_UNIX, reinterpret_cast<const sockaddr*>(&address), size, deadline, stop);
        if (connected != 0) return connected;
    }
    return 0;
}

// The host's name is looked up on a helper (NameLookUp): a name server that never answers holds the probe
// until its deadline or a stop, as a display that does not answer does, and the look-up ends on its own.
int ConnectTCP(Socket& socket, const char* host, int number, Clock::time_point deadline, bool (*stop)()) {
    if (number < 0 || number > 0xFFFF - 6000) return 0;
    NameLookUp lookUp;
    if (!lookUp.Begin(host, static_cast<uint16_t>(6000 + number), AF_UNSPEC)) return 0;
    NameLookUp::State state;
    while ((state = lookUp.Look()) == NameLookUp::State::kWaiting) {
        if ((stop && stop()) || Clock::now() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    int connected = 0;
    for (const addrinfo* at = lookUp.GetAddresses(); at && connected == 0; at = at->ai_next)
        connected = ConnectTo(socket, at->ai_family, at->ai_addr, at->ai_addrlen, deadline, stop);
    return connected;
}

// The authority file's entry for the connection, chosen as Xlib chooses it: a local socket or the loopback
// address by the machine's name, another address by itself. Null when none fits.
Xauth* FindAuthorisation(int fd, int number) {
    sockaddr_storage peer;
    socklen_t size = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) != 0) return nullptr;
    unsigned short family = FamilyLocal;
    const char* address = nullptr;
    unsigned short length = 0;
    if (peer.ss_family == AF_INET6) {
        const in6_addr& ip = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
        if (!IN6_IS_ADDR_V4MAPPED(&ip) && !IN6_IS_ADDR_LOOPBACK(&ip)) family = FamilyInternet6;
        address = reinterpret_cast<const char*>(&ip) + (IN6_IS_ADDR_V4MAPPED(&ip) ? 12 : 0);
        length = IN6_IS_ADDR_V4MAPPED(&ip) ? 4 : 16;
    } else if (peer.ss_family == AF_INET) {
        address = reinterpret_cast<const char*>(&reinterpret_cast<const sockaddr_in&>(peer).sin_addr);
        length = 4;
    }
    if (length == 4) {
        uint32_t ip = 0;
        std::memcpy(&ip, address, 4);
        if (ip != htonl(INADDR_LOOPBACK)) family = FamilyInternet;
    }
    char host[256] = "";
    if (family == FamilyLocal) {
        if (gethostname(host, sizeof host - 1) != 0) return nullptr;
        address = host;
        length = static_cast<unsigned short>(std::strlen(host));
    }
    const std::string display = std::to_string(number);
    char xdm[] = "XDM-AUTHORIZATION-1";
    char cookie[] = "MIT-MAGIC-COOKIE-1";
    char* names[] = {xdm, cookie};
    int nameLengths[] = {static_cast<int>(sizeof xdm - 1), static_cast<int>(sizeof cookie - 1)};
    return XauGetBestAuthByAddr(family, length, address, static_cast<unsigned short>(display.size()),
                                display.c_str(), 2, names, nameLengths);
}

void AppendPadded(std::string& out, const char* bytes, size_t size) {
    out.append(bytes, size);
    out.append((4 - size % 4) % 4, '\0');
}

// Reads exactly size bytes before the deadline; false when they do not all come (closed: because the
// server closed or reset the connection first).
bool ReadAll(int fd, char* out, size_t size, Clock::time_point deadline, bool (*stop)(), bool& stopped,
             bool& closed) {
    size_t done = 0;
    while (done < size) {
        const int ready = WaitFor(fd, POLLIN, deadline, stop);
        if (ready < 0 && stop && stop()) stopped = true;
        if (ready <= 0) return false;
        const ssize_t got = recv(fd, out + done, size - done, 0);
        closed = got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR);
        if (closed) return false;
        if (got > 0) done += static_cast<size_t>(got);
    }
    return true;
}

// A server's words as they may be printed: a byte outside printable ASCII (a terminal's escape sequence, a
// bell) becomes "\xHH"; the text is cut before an escape that would not fit.
void Printable(const char* words, char* out, size_t size) {
    size_t used = 0;
    for (const char* c = words; *c; ++c) {
        const unsigned char byte = static_cast<unsigned char>(*c);
        const bool plain = byte >= 0x20 && byte < 0x7F;
        const size_t length = plain ? 1 : 4;
        if (used + length >= size) break;
        if (plain) {
            out[used] = *c;
        } else {
            std::snprintf(out + used, size - used, "\\x%02x", byte);
        }
        used += length;
    }
    out[used] = '\0';
}

}  // namespace

Result Ask(const char* display, double seconds, bool (*stop)()) {
    Result result;
    // Looked at, never opened: reading a FIFO would wait for a writer.
    const char* authority = XauFileName();
    struct stat info;
    if (display && authority && stat(authority, &info) == 0 && !S_ISREG(info.st_mode)) {
        result.answer = Answer::kUnusableAuthority;
        return result;
    }
    char* host = nullptr;
    int number = 0;
    if (!display || !xcb_parse_display(display, &host, &number, nullptr)) return result;
    const std::string hostName = host ? host : "";
    std::free(host);
    // Other forms ("tcp/host:N", a socket's path) are left to Xlib.
    if (hostName.find('/') != std::string::npos) return result;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Socket socket;
    unsigned char head[8];
    bool stopped = false;
    // An X server drops the connections that arrive while it starts afresh (when its last client has
    // left): one closed or reset before the set-up is answered is made again, shortly after, until the
    // deadline. A server that never answers is silent; one that always hangs up is silent at the deadline.
    for (;;) {
        const int connected = hostName.empty() || hostName == "unix"
                                  ? ConnectLocal(socket, number, deadline, stop)
                                  : ConnectTCP(socket, hostName.c_str(), number, deadline, stop);
        if (connected == DisplayProbeSocket::kNoSocket) {
            result.answer = Answer::kUnreachable;
            std::snprintf(result.reason, sizeof result.reason, "%s", std::strerror(errno));
            return result;
        }
        if (connected < 0) result.answer = stop && stop() ? Answer::kStopped : Answer::kSilent;
        // A connection reset while it was made was dropped as well.
        bool closed = connected == 0 && errno == ECONNRESET;
        if (connected < 0 || (connected == 0 && !closed)) return result;
        if (!closed) {
            Xauth* authorisation = FindAuthorisation(socket.fd, number);
            const bool cookie = !authorisation || (authorisation->name_length == 18 &&
                                                   std::memcmp(authorisation->name, "MIT-MAGIC-COOKIE-1", 18) == 0);
            // The set-up: byte order, protocol 11.0, then the authorisation's name and data, each padded to
            // 4 bytes.
            std::string setup = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            if (authorisation && cookie) {
                setup[6] = static_cast<char>(authorisation->name_length & 0xFF);
                setup[7] = static_cast<char>(authorisation->name_length >> 8);
                setup[8] = static_cast<char>(authorisation->data_length & 0xFF);
                setup[9] = static_cast<char>(authorisation->data_length >> 8);
                AppendPadded(setup, authorisation->name, authorisation->name_length);
                AppendPadded(setup, authorisation->data, authorisation->data_length);
            }
            if (authorisation) XauDisposeAuth(authorisation);
            // Another authorisation than the cookie is Xlib's to send.
            if (!cookie) return result;
            if (send(socket.fd, setup.data(), setup.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(setup.size())) {
                closed = errno == EPIPE || errno == ECONNRESET;
                if (!closed) return result;
            }
        }
        // The answer: a status byte (0 refused, 1 accepted, 2 more authentication wanted), the length of a
        // refusal's reason, the protocol version and the length of the rest in 4-byte units.
        if (!closed && ReadAll(socket.fd, reinterpret_cast<char*>(head), sizeof head, deadline, stop, stopped, closed))
            break;
        if (!closed || stopped || Clock::now() + kAgainAfter >= deadline) {
            result.answer = stopped ? Answer::kStopped : Answer::kSilent;
            return result;
        }
        socket.Close();
        std::this_thread::sleep_for(kAgainAfter);
    }
    if (head[0] == 1) {
        result.answer = Answer::kAccepted;
        return result;
    }
    result.answer = Answer::kRefused;
    char words[sizeof result.reason];
    const size_t rest = std::min<size_t>(4u * (head[6] | head[7] << 8), sizeof words - 1);
    const size_t reasonLength = head[0] == 0 ? std::min<size_t>(head[1], rest) : rest;
    bool closed = false;
    if (ReadAll(socket.fd, words, rest, deadline, stop, stopped, closed)) {
        words[reasonLength] = '\0';
        // Trailing padding and line ends are not the server's words.
        for (size_t end = std::strlen(words); end > 0 && std::strchr("\n\r ", words[end - 1]); --end)
            words[end - 1] = '\0';
        Printable(words, result.reason, sizeof result.reason);
    }
    return result;
}

}  // namespace X11DisplayProbe
}  // namespace EngineCore
