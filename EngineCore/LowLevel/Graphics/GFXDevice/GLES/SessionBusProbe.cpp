/*
 * Finds out within a time limit whether the D-Bus session bus named by an address answers. Ask has
 * SocketOf turn the address into a socket address, its value decoded by Unescape, then connects,
 * sends the start of the EXTERNAL authentication and waits for one byte. A single deadline, fixed
 * before connecting, bounds both the connection and the wait for the reply.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/SessionBusProbe.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/DisplayProbeSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace EngineCore {
namespace SessionBusProbe {

namespace {

using DisplayProbeSocket::Clock;
using DisplayProbeSocket::ConnectTo;
using DisplayProbeSocket::Socket;
using DisplayProbeSocket::WaitFor;

// A value of an address's key, its %XX escapes decoded; false for a bad escape.
bool Unescape(const std::string& value, std::string& out) {
    out.clear();
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            out += value[i];
            continue;
        }
        // Both digits must lie inside the value: "%2" at i = 0 gives i + 2 = 2, which is the size,
        // and is refused.
        if (i + 2 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(value[i + 2])))
            return false;
        // "%2f" becomes '/'; the step of 2 below, with the loop's own ++i, passes the whole
        // escape.
        out += static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
        i += 2;
    }
    return true;
}

// The Unix socket of the address's first entry ("unix:path=/run/user/1000/bus,guid=..." or
// "unix:abstract=/tmp/dbus-XXXX"); false for any other kind.
bool SocketOf(const char* address, sockaddr_un& socket, socklen_t& size) {
    std::string entry(address);
    entry = entry.substr(0, entry.find(';'));
    if (entry.compare(0, 5, "unix:") != 0) return false;
    std::string path;
    bool abstract = false;
    size_t at = 5;
    // After the last pair, end is the entry's size, so at becomes size + 1 and the loop ends. At
    // exactly the size, substr still gives an empty pair, which has no '=' and is skipped.
    while (at <= entry.size()) {
        const size_t end = std::min(entry.find(',', at), entry.size());
        const std::string pair = entry.substr(at, end - at);
        const size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals);
        if (equals != std::string::npos && (key == "path" || key == "abstract")) {
            if (!Unescape(pair.substr(equals + 1), path)) return false;
            abstract = key == "abstract";
        }
        at = end + 1;
    }
    std::memset(&socket, 0, sizeof socket);
    socket.sun_family = AF_UNIX;
    const size_t offset = abstract ? 1 : 0;
    // One byte is kept for the leading zero of an abstract name or the closing zero of a file's
    // path.
    if (path.empty() || path.size() + offset >= sizeof socket.sun_path) return false;
    std::memcpy(socket.sun_path + offset, path.data(), path.size());
    // An abstract name has no terminator and its length is part of the name, so an extra zero
    // counted here would address another socket.
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return true;
}

}  // namespace

Answer Ask(const char* address, double seconds, bool (*stop)()) {
    sockaddr_un socketAddress;
    socklen_t size = 0;
    if (!address || !*address || !SocketOf(address, socketAddress, size)) return Answer::kUnknown;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Socket socket;
    const int connected =
        ConnectTo(socket, AF_UNIX, reinterpret_cast<const sockaddr*>(&socketAddress), size, deadline, stop);
    // A negative result covers both a stop and a passed deadline, so stop is asked again to tell
    // them apart.
    if (connected < 0 && connected != DisplayProbeSocket::kNoSocket)
        return stop && stop() ? Answer::kStopped : Answer::kSilent;
    if (connected <= 0) return Answer::kUnknown;
    // A zero byte, then the authentication by the user's id, written in hexadecimal digits of its decimal text.
    char uid[16];
    // User 1000 gives the text "1000", sent as "31303030".
    std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(getuid()));
    std::string request(1, '\0');
    request += "AUTH EXTERNAL ";
    for (const char* c = uid; *c; ++c) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*c));
        request += hex;
    }
    request += "\r\n";
    // MSG_NOSIGNAL turns a closed peer into an error here instead of a SIGPIPE that would end the
    // process.
    if (send(socket.fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
        return Answer::kUnknown;
    // Any byte back is an answer; a bus that closes the connection fails libdbus at once.
    for (;;) {
        const int ready = WaitFor(socket.fd, POLLIN, deadline, stop);
        if (ready < 0) return stop && stop() ? Answer::kStopped : Answer::kUnknown;
        if (ready == 0) return Answer::kSilent;
        char byte;
        const ssize_t got = recv(socket.fd, &byte, 1, 0);
        if (got > 0) return Answer::kAnswered;
        // An interrupted or empty read waits again; the deadline is a fixed point in time, so
        // retries do not extend it.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) return Answer::kUnknown;
    }
}

}  // namespace SessionBusProbe
}  // namespace EngineCore
