/*
 * Finds out whether a D-Bus daemon is alive by going through the opening of its handshake. An
 * address, taken from the environment or from IBus's own file, is parsed into a sockaddr_un,
 * connected to without blocking, sent one authentication line and listened to for a single byte.
 * One deadline and one stop callback run through the connection and the wait for the reply. The
 * lookups only produce address text; a caller hands it to Ask, which does all the socket work.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/BusProbe.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"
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
namespace BusProbe {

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
        // Both digits must lie inside the value: "%2" at its end has size 2 and i + 2 = 2, so it
        // is refused before value[i + 2] is read.
        if (i + 2 >= value.size() || !std::isxdigit(static_cast<unsigned char>(value[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(value[i + 2])))
            return false;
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
    // Walks the comma-separated pairs; a missing comma gives npos, which min turns into the
    // entry's end. For "unix:path=/a,guid=1" (19 characters) at goes 5, 13, 20 and the loop ends.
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
    // Leaves at least one byte of the zeroed sun_path after the name, so a path keeps its
    // terminator.
    if (path.empty() || path.size() + offset >= sizeof socket.sun_path) return false;
    std::memcpy(socket.sun_path + offset, path.data(), path.size());
    // An abstract name is ended by this length alone, so trailing zeros must not be counted or
    // they would become part of the name. "/tmp/x" gives offsetof + 7 either way: 6 and the
    // terminator for a path, the leading zero and 6 for an abstract name.
    size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return true;
}

// The first line of a file that begins with key (a regular file's: nothing here waits to open one), without
// key and the line's end; false when there is none.
bool LineOf(const std::string& path, const char* key, std::string& value) {
    std::FILE* file = FileUtils::OpenFile(path.c_str(), "r");
    if (!file) return false;
    char line[1024];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, key, std::strlen(key)) != 0) continue;
        value = line + std::strlen(key);
        value = value.substr(0, value.find_first_of("\r\n"));
        found = true;
    }
    std::fclose(file);
    return found;
}

// Turns getenv's null into an empty string, since std::string must not be built from null; callers
// therefore treat unset and empty alike.
std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace

Answer Ask(const char* address, double seconds, bool (*stop)()) {
    sockaddr_un socketAddress;
    socklen_t size = 0;
    if (!address || !*address || !SocketOf(address, socketAddress, size)) return Answer::kUnknown;
    // Fixed once, so that connecting and waiting for the reply share the same seconds.
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Socket socket;
    const int connected =
        ConnectTo(socket, AF_UNIX, reinterpret_cast<const sockaddr*>(&socketAddress), size, deadline, stop);
    // -1 covers both a stop and a timeout, so stop is asked again to tell them apart; it has to
    // keep returning true once it has.
    if (connected < 0 && connected != DisplayProbeSocket::kNoSocket)
        return stop && stop() ? Answer::kStopped : Answer::kSilent;
    if (connected <= 0) return Answer::kUnknown;
    // A zero byte, then the authentication by the user's id, written in hexadecimal digits of its decimal text.
    char uid[16];
    std::snprintf(uid, sizeof uid, "%u", static_cast<unsigned>(getuid()));
    // Built by count, because a literal beginning with a zero byte would be read as empty.
    std::string request(1, '\0');
    request += "AUTH EXTERNAL ";
    for (const char* c = uid; *c; ++c) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(*c));
        // User id 1000 is the text "1000" and goes out as 31303030.
        request += hex;
    }
    request += "\r\n";
    // MSG_NOSIGNAL makes a connection closed by the bus an error here instead of a SIGPIPE that
    // could end the process. A partial send counts as failure.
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
        // errno is looked at only when recv failed; an interruption or a false readiness goes back
        // to waiting under the same deadline.
        if (got == 0 || (errno != EINTR && errno != EAGAIN)) return Answer::kUnknown;
    }
}

// The result is either the environment's own storage or a literal: don't free it, and don't keep
// it across changes to the environment.
const char* SystemBusAddress() {
    const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return address && *address ? address : "unix:path=/var/run/dbus/system_bus_socket";
}

bool InputMethodAddress(char* out, size_t size) {
    // With size 0 nothing is written, and the length check at the end then refuses every address.
    if (size) *out = 0;
    std::string address = Variable("IBUS_ADDRESS");
    if (address.empty()) {
        // The display's host (unix for a local one) and its number, without the screen's.
        std::string display = Variable("DISPLAY");
        if (display.empty()) display = ":0.0";
        // The last colon splits host from number, as a host may contain colons itself:
        // "remote:10.2" gives "remote" and "10".
        const size_t colon = display.rfind(':');
        if (colon == std::string::npos) return false;
        std::string host = display.substr(0, colon), number = display.substr(colon + 1);
        number = number.substr(0, number.find('.'));
        if (host.empty()) host = Variable("XDG_SESSION_TYPE") == "wayland" ? "unix-wayland" : "unix";
        std::string config = Variable("XDG_CONFIG_HOME");
        if (config.empty() && !Variable("HOME").empty()) config = Variable("HOME") + "/.config";
        std::string machine;
        if (config.empty() || !(LineOf("/var/lib/dbus/machine-id", "", machine) || LineOf("/etc/machine-id", "", machine)) ||
            machine.empty())
            return false;
        // With HOME=/home/u, no XDG_CONFIG_HOME, machine id abc and DISPLAY=:1 outside Wayland,
        // this reads /home/u/.config/ibus/bus/abc-unix-1.
        if (!LineOf(config + "/ibus/bus/" + machine + "-" + host + "-" + number, "IBUS_ADDRESS=", address)) return false;
    }
    // Refuses an address that doesn't fit with its terminator, since a shortened one would name
    // another socket.
    if (address.empty() || address.size() >= size) return false;
    std::snprintf(out, size, "%s", address.c_str());
    return true;
}

}  // namespace BusProbe
}  // namespace EngineCore
