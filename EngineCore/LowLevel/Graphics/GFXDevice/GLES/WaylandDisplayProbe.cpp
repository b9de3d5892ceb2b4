/*
 * Checks within a time limit that a Wayland compositor answers a sync request. Ask builds the
 * socket's path, connects, sends one request and classifies the header of the first event that
 * comes back, with Word reading its fields and Verdict packing each outcome. The connection and
 * the wait for the answer share one deadline, and the socket serves this one question only.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/WaylandDisplayProbe.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/DisplayProbeSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace EngineCore {
namespace WaylandDisplayProbe {

namespace {

using DisplayProbeSocket::Clock;
using DisplayProbeSocket::ConnectTo;
using DisplayProbeSocket::Socket;
using DisplayProbeSocket::WaitFor;

// The display object, and the callback that the sync request makes.
constexpr uint32_t kDisplayObject = 1;
// The client picks the ids of its new objects; 1 is already the display, so the callback takes 2.
constexpr uint32_t kCallbackObject = 2;
// wl_display's requests and events, and wl_callback's one event.
constexpr uint32_t kSyncRequest = 0;
constexpr uint32_t kErrorEvent = 0;
constexpr uint32_t kDeleteIdEvent = 1;
constexpr uint32_t kDoneEvent = 0;

uint32_t Word(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);  // the wire carries the host's byte order
    return value;
}

Result Verdict(Answer answer, const char* reason = "") {
    // A reason longer than the buffer is cut, and stays terminated.
    Result result;
    result.answer = answer;
    std::snprintf(result.reason, sizeof result.reason, "%s", reason);
    return result;
}

}  // namespace

Result Ask(const char* display, const char* runtimeFolder, double seconds, bool (*stop)()) {
    // The variable's presence alone decides, even when its value is empty.
    if (std::getenv("WAYLAND_SOCKET")) return Verdict(Answer::kUnknown);
    // With no name and the folder "/run/user/1000", the path becomes "/run/user/1000/wayland-0".
    const std::string name = display && *display ? display : "wayland-0";
    std::string path;
    if (name[0] == '/') {
        path = name;
    } else if (runtimeFolder && *runtimeFolder) {
        path = std::string(runtimeFolder) + "/" + name;
    } else {
        return Verdict(Answer::kUnknown);
    }
    sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // An equal length is refused too, because the copy below also takes the terminating zero.
    if (path.size() >= sizeof address.sun_path) return Verdict(Answer::kUnknown);
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);

    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    Socket socket;
    const int connected =
        ConnectTo(socket, AF_UNIX, reinterpret_cast<const sockaddr*>(&address), sizeof address, deadline, stop);
    // errno must still be the one ConnectTo left, so no other call may come between.
    if (connected == DisplayProbeSocket::kNoSocket) return Verdict(Answer::kUnreachable, std::strerror(errno));
    if (connected < 0) return Verdict(stop && stop() ? Answer::kStopped : Answer::kSilent);
    if (connected == 0) return Verdict(Answer::kUnknown);
    // wl_display.sync(new callback): the compositor answers with the callback's done event.
    const uint32_t request[3] = {kDisplayObject, (12u << 16) | kSyncRequest, kCallbackObject};
    if (send(socket.fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
        return Verdict(Answer::kRefused, "it closed the connection");
    // The first event's header (and, for an error, its code) is enough.
    uint8_t answer[16];
    size_t got = 0;
    // A stream may deliver the header in pieces, say 3 bytes and then 5. Each read is limited to
    // the room left in answer, so bytes after the header cannot overrun it.
    while (got < 8) {
        const int ready = WaitFor(socket.fd, POLLIN, deadline, stop);
        if (ready < 0) return Verdict(stop && stop() ? Answer::kStopped : Answer::kUnknown);
        if (ready == 0) return Verdict(Answer::kSilent);
        const ssize_t n = recv(socket.fd, answer + got, sizeof answer - got, 0);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN))
            return Verdict(Answer::kRefused, "it closed the connection");
        if (n > 0) got += static_cast<size_t>(n);
    }
    const uint32_t object = Word(answer);
    // The second word holds the size in its upper half and the opcode in its lower: 0x000C0000 is
    // 12 bytes, opcode 0.
    const uint32_t size = Word(answer + 4) >> 16, opcode = Word(answer + 4) & 0xFFFF;
    // The size includes the 8-byte header and messages are whole words. Text such as "HTTP/1.1"
    // fails on a little-endian host: its second word is 0x312E312F, giving size 12590, not a
    // multiple of 4.
    const bool wellFormed = size >= 8 && size % 4 == 0;
    if (wellFormed && object == kCallbackObject && opcode == kDoneEvent) return Verdict(Answer::kAccepted);
    // The display releasing an id also shows that the compositor is handling requests.
    if (wellFormed && object == kDisplayObject && opcode == kDeleteIdEvent) return Verdict(Answer::kAccepted);
    if (wellFormed && object == kDisplayObject && opcode == kErrorEvent)
        return Verdict(Answer::kRefused, "it answered with an error");
    // A well-formed event from another object or with another opcode ends here too.
    return Verdict(Answer::kRefused, "its answer is not Wayland's");
}

}  // namespace WaylandDisplayProbe
}  // namespace EngineCore
