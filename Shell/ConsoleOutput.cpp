#include "Shell/ConsoleOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>

namespace Shell {
namespace ConsoleOutput {

namespace {

// A standard stream as the console writes it: never waiting. A pipe, FIFO or terminal is opened again
// through /proc with O_NONBLOCK, which gives the player a description of its own (setting O_NONBLOCK on
// the inherited one would change it for the programs that share it, the user's shell included); a socket
// is sent to without waiting; a regular file is written as it is (it takes its lines at once).
struct Stream {
    int descriptor = -1;
    bool own = false;        // descriptor is the player's own non-blocking opening
    bool socket = false;     // sent to with MSG_DONTWAIT
    bool pollFirst = false;  // could not be opened again: asked whether it takes bytes, then written a
                             // pipe's atomic size at most
    bool open = false;
    dev_t device = 0;  // what the standard stream was when it was opened
    ino_t inode = 0;
};

Stream OpenStream(int descriptor) {
    Stream stream;
    stream.descriptor = descriptor;
    stream.open = true;
    struct stat info;
    if (fstat(descriptor, &info) != 0) return stream;
    stream.device = info.st_dev;
    stream.inode = info.st_ino;
    if (S_ISREG(info.st_mode)) return stream;
    if (S_ISSOCK(info.st_mode)) {
        stream.socket = true;
        return stream;
    }
    char path[40];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", descriptor);
    const int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own >= 0) {
        stream.descriptor = own;
        stream.own = true;
    } else {
        stream.pollFirst = true;
    }
    return stream;
}

void CloseStream(Stream& stream) {
    if (stream.own) close(stream.descriptor);
    stream = Stream();
}

// Bytes the stream takes now: > 0 written, 0 when it takes none now (or is gone), errno then EAGAIN for a
// stream that is full.
size_t WriteSome(const Stream& stream, const char* data, size_t size) {
    for (;;) {
        ssize_t written = 0;
        if (stream.socket) {
            written = send(stream.descriptor, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (stream.pollFirst) {
            struct pollfd ready = {stream.descriptor, POLLOUT, 0};
            if (poll(&ready, 1, 0) != 1 || !(ready.revents & POLLOUT)) {
                errno = EAGAIN;
                return 0;
            }
            written = write(stream.descriptor, data, size < PIPE_BUF ? size : PIPE_BUF);
        } else {
            written = write(stream.descriptor, data, size);
        }
        if (written > 0) return static_cast<size_t>(written);
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = EAGAIN;
        return 0;
    }
}

// A printf-style line, whole whatever its length (a path can be long).
std::string Formatted(const char* format, va_list arguments) {
    va_list measured;
    va_copy(measured, arguments);
    char line[1024];
    const int length = std::vsnprintf(line, sizeof line, format, measured);
    va_end(measured);
    if (length < 0) return std::string();
    if (static_cast<size_t>(length) < sizeof line) return std::string(line, static_cast<size_t>(length));
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(&text[0], text.size() + 1, format, arguments);
    return text;
}

std::mutex g_lock;
Stream g_out;
// Lines that wait for the output, in order, the first maybe written in part; at most kWaitingLimit bytes.
// A burst of lines (a terminal that draws slower than the game logs) waits here instead of being left out.
struct Waiting {
    std::string text;
    size_t sent = 0;
    uint64_t tells = 0;  // for the line that tells what was left out: how many lines it tells of
};
constexpr size_t kWaitingLimit = 128 * 1024;
std::deque<Waiting> g_waiting;
size_t g_waitingBytes = 0;
// Lines left out and not told yet, and since the last Finish.
uint64_t g_untold = 0;
uint64_t g_leftOut = 0;

// The standard output, opened again when it became another file (a caller redirected it).
void OpenOutput() {
    struct stat info;
    const bool same = fstat(STDOUT_FILENO, &info) == 0 && info.st_dev == g_out.device && info.st_ino == g_out.inode;
    if (g_out.open && same) return;
    CloseStream(g_out);
    g_out = OpenStream(STDOUT_FILENO);
}

void Queue(const std::string& text, uint64_t tells) {
    g_waitingBytes += text.size();
    g_waiting.push_back(Waiting{text, 0, tells});
}

// Writes the waiting lines as far as the output takes them; once all are out, the line that tells what was
// left out follows. True when nothing waits any more.
bool FlushLocked() {
    OpenOutput();
    for (;;) {
        while (!g_waiting.empty()) {
            Waiting& first = g_waiting.front();
            const size_t n = WriteSome(g_out, first.text.data() + first.sent, first.text.size() - first.sent);
            if (n == 0) return false;
            first.sent += n;
            if (first.sent < first.text.size()) continue;
            g_waitingBytes -= first.text.size();
            g_waiting.pop_front();
        }
        if (g_untold == 0) return true;
        char line[128];
        std::snprintf(line, sizeof line, "%llu console %s left out while the output was not read\n",
                      static_cast<unsigned long long>(g_untold), g_untold == 1 ? "line was" : "lines were");
        Queue(line, g_untold);
        g_untold = 0;
    }
}

}  // namespace

bool WriteLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_lock);
    FlushLocked();
    const std::string line = text + '\n';
    if (g_waitingBytes + line.size() > kWaitingLimit) {
        ++g_untold;
        ++g_leftOut;
        return false;
    }
    Queue(line, 0);
    FlushLocked();
    return true;
}

void WritePrintedLine(const char* line) { WriteLine(line ? line : ""); }

bool WriteLineF(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string line = Formatted(format, arguments);
    va_end(arguments);
    return WriteLine(line);
}

void Flush() {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_waiting.empty() || g_untold != 0) FlushLocked();
}

void Finish() {
    std::lock_guard<std::mutex> lock(g_lock);
    FlushLocked();
    // What still waits is left out (a line written in part too); a telling line tells its lines again.
    for (const Waiting& waiting : g_waiting) {
        const uint64_t lines = waiting.tells ? waiting.tells : 1;
        g_untold += lines;
        if (!waiting.tells) g_leftOut += lines;
    }
    if (g_untold != 0)
        WriteErrorLineF("oru-player: %llu console %s left out: the standard output was not read",
                        static_cast<unsigned long long>(g_untold), g_untold == 1 ? "line was" : "lines were");
    g_waiting.clear();
    g_waitingBytes = 0;
    g_untold = 0;
    g_leftOut = 0;
    CloseStream(g_out);
}

uint64_t LeftOutCount() {
    std::lock_guard<std::mutex> lock(g_lock);
    return g_leftOut;
}

bool WriteErrorLine(const char* text) {
    const std::string line = std::string(text ? text : "") + '\n';
    // An opening of its own each time: the stop watchdog writes here while another thread may be anywhere.
    Stream error = OpenStream(STDERR_FILENO);
    size_t written = 0;
    while (written < line.size()) {
        const size_t n = WriteSome(error, line.data() + written, line.size() - written);
        if (n == 0) break;
        written += n;
    }
    CloseStream(error);
    return written == line.size();
}

bool WriteErrorLineF(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string line = Formatted(format, arguments);
    va_end(arguments);
    return WriteErrorLine(line.c_str());
}

}  // namespace ConsoleOutput
}  // namespace Shell
