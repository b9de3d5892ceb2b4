#include "Shell/ConsoleOutput.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>

namespace Shell {
namespace ConsoleOutput {

namespace {

using Clock = std::chrono::steady_clock;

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
    bool pipe = false;
    bool regular = false;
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
    stream.regular = S_ISREG(info.st_mode);
    stream.pipe = S_ISFIFO(info.st_mode);
    if (stream.regular) return stream;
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

// Whether the standard stream descriptor is still the file that stream was opened on.
bool StillTheSame(const Stream& stream, int descriptor) {
    struct stat info;
    return stream.open && fstat(descriptor, &info) == 0 && info.st_dev == stream.device && info.st_ino == stream.inode;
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

// Whether a line not begun yet may go into the stream now. A pipe takes up to PIPE_BUF bytes whole or not at
// all, but a longer write in part, as far as its pages go, so a longer line waits until the pipe surely
// has the pages for all of it (or, longer than the pipe, until it is empty): then a reader that stops
// reading does not leave it in part. The pages that the pipe's unread bytes take are not told, but writes
// fill them half on average at least (a write goes on in the last page when its first bytes fit there),
// and the first and last page may hold a byte or two.
bool TakesWhole(const Stream& stream, size_t size) {
    if (!stream.pipe || size <= PIPE_BUF) return true;
    int unread = 0;
    const int capacity = fcntl(stream.descriptor, F_GETPIPE_SZ);
    if (capacity <= 0 || ioctl(stream.descriptor, FIONREAD, &unread) != 0 || unread <= 0) return true;
    return 2 * static_cast<size_t>(unread) + size + 4 * PIPE_BUF <= static_cast<size_t>(capacity);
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

// The lines that may wait for each stream: kRoom bytes of lines, and lines longer than that on their own as
// long as those waiting come to less than kLongLinesRoom. After MakeRoomForTheLastLines, kLastLinesRoom more.
constexpr size_t kRoom = 128 * 1024;
constexpr size_t kLongLinesRoom = 8 * 1024 * 1024;
constexpr size_t kLastLinesRoom = 64 * 1024;
// The end of a run waits for outputs that take nothing this long at most, and this long after a stop.
constexpr auto kIdleAtTheEnd = std::chrono::seconds(2);
constexpr auto kAfterAStop = std::chrono::seconds(2);

enum Kind { kOut, kError };

struct Line {
    std::string text;  // with its newline
    size_t sent = 0;
    Kind kind = kOut;
    bool isLong = false;
    uint64_t tells = 0;  // for the line that tells what was left out: how many lines it tells of
};

// What one file takes from the console: the standard output's lines, and the standard error's too when both
// streams are that file. Its lines go out in order, one in part finished before the next.
struct Output {
    Stream stream;
    std::deque<Line> lines;
    size_t waiting[2][2] = {};  // bytes of the lines that wait, by kind, then long or not
    int failure = 0;   // the errno of the last write when it failed otherwise than for a full output
    bool cut = false;  // a line was left in part: nothing more goes here
};

// A plain mutex: a timed wait for it (pthread_mutex_clocklock) is a lock that ThreadSanitizer's
// interceptors do not see, and the stop watchdog's line only needs a bounded wait (WriteLastErrorLine).
std::mutex g_lock;
Output g_outputs[2];  // the standard output's, and the standard error's when it is another file
bool g_sharedOutput = false;
size_t g_extraRoom = 0;
// Standard output lines left out and not told yet.
uint64_t g_untold = 0;

Output& OutputFor(Kind kind) { return kind == kError && !g_sharedOutput ? g_outputs[1] : g_outputs[0]; }

// The standard streams, opened again when one became another file (a caller redirected it). Both are one
// output when they are one pipe, terminal or socket, so that a line of one is never cut by a line of the
// other. (Not a regular file: two openings of one file keep offsets of their own.)
void OpenOutputs() {
    const int descriptors[2] = {STDOUT_FILENO, STDERR_FILENO};
    for (int i = 0; i < 2; ++i) {
        if (StillTheSame(g_outputs[i].stream, descriptors[i])) continue;
        CloseStream(g_outputs[i].stream);
        g_outputs[i].stream = OpenStream(descriptors[i]);
        g_outputs[i].cut = false;
        g_outputs[i].failure = 0;
    }
    const Stream& out = g_outputs[0].stream;
    const Stream& error = g_outputs[1].stream;
    g_sharedOutput = !out.regular && out.inode != 0 && out.device == error.device && out.inode == error.inode;
}

// Takes a line into its output's lines in waiting, or leaves it out (false) when they have no room for it;
// always when a line of the end must be said.
bool Queue(std::string text, Kind kind, uint64_t tells, bool always = false) {
    Output& output = OutputFor(kind);
    const size_t size = text.size();
    const bool isLong = size > kRoom;
    size_t& waiting = output.waiting[kind][isLong];
    if (!always && (isLong ? waiting >= kLongLinesRoom : waiting + size > kRoom + g_extraRoom)) return false;
    waiting += size;
    output.lines.push_back(Line{std::move(text), 0, kind, isLong, tells});
    return true;
}

void Unqueue(Output& output) {
    const Line& first = output.lines.front();
    output.waiting[first.kind][first.isLong] -= first.text.size();
    output.lines.pop_front();
}

// Writes an output's lines as far as it takes them now; the bytes it took.
size_t FlushOutput(Output& output) {
    size_t taken = 0;
    while (!output.lines.empty() && !output.cut) {
        Line& first = output.lines.front();
        if (first.sent == 0 && !TakesWhole(output.stream, first.text.size())) break;
        const size_t n = WriteSome(output.stream, first.text.data() + first.sent, first.text.size() - first.sent);
        if (n == 0) {
            output.failure = errno == EAGAIN ? 0 : errno;
            break;
        }
        output.failure = 0;
        taken += n;
        first.sent += n;
        if (first.sent == first.text.size()) Unqueue(output);
    }
    return taken;
}

// Writes the lines in waiting as far as the outputs take them; once the standard output's are all out, the
// line that tells what was left out follows. The bytes they took.
size_t FlushLocked() {
    OpenOutputs();
    size_t taken = FlushOutput(g_outputs[1]);
    for (;;) {
        taken += FlushOutput(g_outputs[0]);
        if (!g_outputs[0].lines.empty() || g_untold == 0) return taken;
        char line[128];
        std::snprintf(line, sizeof line, "%llu console %s left out while the output was not read\n",
                      static_cast<unsigned long long>(g_untold), g_untold == 1 ? "line was" : "lines were");
        Queue(line, kOut, g_untold, true);
        g_untold = 0;
    }
}

// Whether an output has lines that it may still take.
bool Waits(const Output& output) { return !output.lines.empty() && !output.cut && output.failure == 0; }

// The end's wait for the outputs: when they last took bytes, and until when a stop lets it go on.
struct EndWait {
    Clock::time_point taken = Clock::now();
    Clock::time_point stopBy = Clock::time_point::max();
    bool (*stopAsked)() = nullptr;
};

// Writes what waits while the outputs take it, letting go of the lock between tries, until nothing waits
// that an output may still take, the outputs have taken nothing for kIdleAtTheEnd, or the stop's time is
// up.
void WriteWhileTaken(std::unique_lock<std::mutex>& lock, EndWait& wait) {
    for (;;) {
        if (FlushLocked() > 0) wait.taken = Clock::now();
        if (!Waits(g_outputs[0]) && !Waits(g_outputs[1])) return;
        const Clock::time_point now = Clock::now();
        if (wait.stopBy == Clock::time_point::max() && wait.stopAsked && wait.stopAsked())
            wait.stopBy = now + kAfterAStop;
        if (now - wait.taken >= kIdleAtTheEnd || now >= wait.stopBy) return;
        lock.unlock();
        poll(nullptr, 0, 10);
        lock.lock();
    }
}

// What still waits is left out; the standard output's lines are counted (a telling line tells its lines
// again). An output left with a line in part takes nothing more: the next line would be cut into it.
void LeaveOutWhatWaits() {
    for (Output& output : g_outputs) {
        if (!output.lines.empty() && output.lines.front().sent > 0) output.cut = true;
        for (const Line& line : output.lines)
            if (line.kind == kOut) g_untold += line.tells ? line.tells : 1;
        output.lines.clear();
        std::memset(output.waiting, 0, sizeof output.waiting);
    }
}

// One line straight to the standard error, from an opening of its own, as far as it takes it now.
void WriteStraight(const std::string& line) {
    Stream error = OpenStream(STDERR_FILENO);
    size_t written = 0;
    while (written < line.size()) {
        const size_t n = WriteSome(error, line.data() + written, line.size() - written);
        if (n == 0) break;
        written += n;
    }
    CloseStream(error);
}

}  // namespace

bool WriteLine(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_lock);
    FlushLocked();
    if (!Queue(text + '\n', kOut, 0)) {
        ++g_untold;
        return false;
    }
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
    if (!g_outputs[0].lines.empty() || !g_outputs[1].lines.empty() || g_untold != 0) FlushLocked();
}

void MakeRoomForTheLastLines() {
    std::lock_guard<std::mutex> lock(g_lock);
    g_extraRoom = kLastLinesRoom;
}

void Finish(bool (*stopAsked)()) {
    std::unique_lock<std::mutex> lock(g_lock);
    EndWait wait;
    wait.stopAsked = stopAsked;
    WriteWhileTaken(lock, wait);
    LeaveOutWhatWaits();
    if (g_untold != 0) {
        const int failure = g_outputs[0].failure;
        char line[256];
        std::snprintf(line, sizeof line, "oru-player: %llu console %s left out: the standard output %s%s\n",
                      static_cast<unsigned long long>(g_untold), g_untold == 1 ? "line was" : "lines were",
                      failure ? "cannot be written: " : "was not read", failure ? std::strerror(failure) : "");
        Queue(line, kError, 0, true);
        g_untold = 0;
        WriteWhileTaken(lock, wait);
        LeaveOutWhatWaits();
    }
    g_untold = 0;
    g_extraRoom = 0;
    for (Output& output : g_outputs) {
        CloseStream(output.stream);
        output.cut = false;
        output.failure = 0;
    }
}

bool WriteErrorLine(const char* text) {
    std::lock_guard<std::mutex> lock(g_lock);
    FlushLocked();
    const bool taken = Queue(std::string(text ? text : "") + '\n', kError, 0);
    FlushLocked();
    return taken;
}

bool WriteErrorLineF(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const std::string line = Formatted(format, arguments);
    va_end(arguments);
    return WriteErrorLine(line.c_str());
}

void WriteLastErrorLine(const char* text) {
    const std::string line = std::string(text ? text : "") + '\n';
    std::unique_lock<std::mutex> lock(g_lock, std::try_to_lock);
    // A second at most, in tries 10 ms apart.
    for (int tries = 0; !lock.owns_lock() && tries < 100; ++tries) {
        poll(nullptr, 0, 10);
        lock.try_lock();
    }
    if (!lock.owns_lock()) {
        WriteStraight(line);
        return;
    }
    FlushLocked();
    Queue(line, kError, 0, true);
    EndWait wait;
    wait.stopBy = Clock::now() + std::chrono::seconds(1);
    WriteWhileTaken(lock, wait);
}

}  // namespace ConsoleOutput
}  // namespace Shell
