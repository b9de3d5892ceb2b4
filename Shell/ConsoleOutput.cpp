#include "Shell/ConsoleOutput.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "Shell/OutputCourier.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace Shell {
namespace ConsoleOutput {

namespace {

using Clock = std::chrono::steady_clock;

// A standard stream as the console writes it: never waiting, whoever owns it. A pipe, FIFO or terminal is
// opened again through /proc with O_NONBLOCK, which gives the player a description of its own (setting
// O_NONBLOCK on the inherited one would change it for the programs that share it, the user's shell
// included). Another user's terminal refuses that opening (`su`, `runuser`, `setpriv`): it is opened
// through /dev/tty when it is the process's controlling terminal. A pipe that cannot be opened again is
// written with the system's no-wait flag for each write; what is left (another user's terminal in another
// session, a device) is written by a courier thread, which waits in the player's place. A socket is sent to
// without waiting; a regular file is written as it is (it takes its lines at once).
struct Stream {
    int descriptor = -1;
    bool own = false;            // descriptor is the player's own non-blocking opening
    bool socket = false;         // sent to with MSG_DONTWAIT
    bool noWait = false;         // each write asks not to wait (RWF_NOWAIT)
    bool courierNeeded = false;  // written by courier, started with the first line
    OutputCourier* courier = nullptr;
    bool pipe = false;
    bool regular = false;
    bool open = false;
    dev_t device = 0;  // what the standard stream was when it was opened
    ino_t inode = 0;
};

// The controlling terminal opened again without waiting, when it is the terminal of info; else -1.
int OpenControllingTerminal(const struct stat& info) {
    const int terminal = open("/dev/tty", O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened;
    if (terminal >= 0 && fstat(terminal, &opened) == 0 && S_ISCHR(opened.st_mode) && opened.st_rdev == info.st_rdev)
        return terminal;
    if (terminal >= 0) close(terminal);
    return -1;
}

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
    int own = open(path, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (own < 0 && S_ISCHR(info.st_mode) && isatty(descriptor)) own = OpenControllingTerminal(info);
    if (own >= 0) {
        stream.descriptor = own;
        stream.own = true;
    } else if (stream.pipe) {
        stream.noWait = true;
    } else {
        stream.courierNeeded = true;
    }
    return stream;
}

// Closes the stream; its courier must have been ended.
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
// stream that is full. Not for a courier's stream. A pipe whose system has no no-wait flag for its writes
// takes none, and gets a courier.
size_t WriteSome(Stream& stream, const char* data, size_t size) {
    for (;;) {
        ssize_t written = 0;
        if (stream.socket) {
            written = send(stream.descriptor, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
        } else if (stream.noWait) {
            struct iovec bytes = {const_cast<char*>(data), size};
            written = pwritev2(stream.descriptor, &bytes, 1, -1, RWF_NOWAIT);
            if (written < 0 && (errno == EOPNOTSUPP || errno == EINVAL)) {
                stream.noWait = false;
                stream.courierNeeded = true;
                errno = EAGAIN;
                return 0;
            }
        } else {
            written = write(stream.descriptor, data, size);
        }
        if (written > 0) return static_cast<size_t>(written);
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = EAGAIN;
        return 0;
    }
}

// Whether a line not begun yet may go into the stream now: a pipe takes a line longer than PIPE_BUF in part
// when it lacks the pages for it, so such a line waits until the pipe surely has them (or, longer than the
// pipe, until it is empty): then a reader that stops reading does not leave it in part.
bool TakesWhole(const Stream& stream, size_t size) {
    return !stream.pipe || EngineCore::FileUtils::PipeTakesWhole(stream.descriptor, size);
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
    bool kept = false;   // one of the player's own lines on the standard error: never left out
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

// The bytes that a courier wrote go to the lines they came from.
void Advance(Output& output, size_t taken) {
    while (taken > 0 && !output.lines.empty()) {
        Line& first = output.lines.front();
        const size_t part = taken < first.text.size() - first.sent ? taken : first.text.size() - first.sent;
        first.sent += part;
        taken -= part;
        if (first.sent == first.text.size()) {
            output.waiting[first.kind][first.isLong] -= first.text.size();
            output.lines.pop_front();
        }
    }
}

// Stops the output's courier where its write stands, its bytes told to the lines; false when the write did
// not stop (what it took is not known).
bool StopCourier(Output& output) {
    OutputCourier* courier = output.stream.courier;
    if (!courier) return true;
    const bool stopped = courier->Stop();
    bool idle = false;
    int failure = 0;
    Advance(output, courier->TakeWritten(idle, failure));
    if (idle && failure) output.failure = failure;
    return stopped;
}

// Closes the output's stream, its courier stopped and ended first.
void CloseOutput(Output& output) {
    StopCourier(output);
    OutputCourier::End(output.stream.courier);
    output.stream.courier = nullptr;
    CloseStream(output.stream);
}

// The standard streams, opened again when one became another file (a caller redirected it). Both are one
// output when they are one pipe, terminal or socket, so that a line of one is never cut by a line of the
// other. (Not a regular file: two openings of one file keep offsets of their own.)
void OpenOutputs() {
    const int descriptors[2] = {STDOUT_FILENO, STDERR_FILENO};
    for (int i = 0; i < 2; ++i) {
        if (StillTheSame(g_outputs[i].stream, descriptors[i])) continue;
        CloseOutput(g_outputs[i]);
        g_outputs[i].stream = OpenStream(descriptors[i]);
        g_outputs[i].cut = false;
        g_outputs[i].failure = 0;
    }
    const Stream& out = g_outputs[0].stream;
    const Stream& error = g_outputs[1].stream;
    g_sharedOutput = !out.regular && out.inode != 0 && out.device == error.device && out.inode == error.inode;
}

// Takes a line into its output's lines in waiting, or leaves it out (false) when they have no room for it;
// always when a line of the end must be said. A standard error line taken whatever the room (the player's
// own: why a run cannot start or failed, a file it cannot write, the count at the end) is kept: what its
// output has not taken by the end goes to a finisher. There are few of them, each said once.
bool Queue(std::string text, Kind kind, uint64_t tells, bool always = false) {
    Output& output = OutputFor(kind);
    const size_t size = text.size();
    const bool isLong = size > kRoom;
    size_t& waiting = output.waiting[kind][isLong];
    if (!always && (isLong ? waiting >= kLongLinesRoom : waiting + size > kRoom + g_extraRoom)) return false;
    waiting += size;
    output.lines.push_back(Line{std::move(text), 0, kind, isLong, tells, kind == kError && always});
    return true;
}

void Unqueue(Output& output) {
    const Line& first = output.lines.front();
    output.waiting[first.kind][first.isLong] -= first.text.size();
    output.lines.pop_front();
}

// The most bytes a courier gets at once: whole lines, the first whatever its length.
constexpr size_t kCourierBytes = 64 * 1024;

// An output written by a courier: what it wrote since last asked goes to the lines; once it has none in hand
// it gets the lines that wait. The bytes it took.
size_t FlushThroughCourier(Output& output) {
    Stream& stream = output.stream;
    if (!stream.courier) {
        if (output.lines.empty() || output.cut) return 0;
        stream.courier = OutputCourier::Start(stream.descriptor);
        // Without a thread the lines wait, and are left out as for an output that is not read.
        if (!stream.courier) return 0;
    }
    bool idle = false;
    int failure = 0;
    const size_t taken = stream.courier->TakeWritten(idle, failure);
    Advance(output, taken);
    if (!idle) return taken;
    output.failure = failure;
    if (output.lines.empty() || output.cut) return taken;
    const Line& first = output.lines.front();
    std::string bytes = first.text.substr(first.sent);
    for (size_t i = 1; i < output.lines.size() && bytes.size() + output.lines[i].text.size() <= kCourierBytes; ++i)
        bytes += output.lines[i].text;
    stream.courier->Give(std::move(bytes));
    return taken;
}

// Writes an output's lines as far as it takes them now; the bytes it took. A regular file takes a line
// whole or, when it fails (a full disk), keeps nothing of it.
size_t FlushOutput(Output& output) {
    if (output.stream.courierNeeded) return FlushThroughCourier(output);
    size_t taken = 0;
    while (!output.lines.empty() && !output.cut) {
        Line& first = output.lines.front();
        if (first.sent == 0 && !TakesWhole(output.stream, first.text.size())) break;
        size_t n = 0;
        if (output.stream.regular) {
            const EngineCore::FileUtils::Piece line = {first.text.data() + first.sent, first.text.size() - first.sent};
            if (EngineCore::FileUtils::WriteWhole(output.stream.descriptor, &line, 1)) n = line.size;
        } else {
            n = WriteSome(output.stream, first.text.data() + first.sent, first.text.size() - first.sent);
        }
        if (n == 0) {
            output.failure = errno == EAGAIN ? 0 : errno;
            break;
        }
        output.failure = 0;
        taken += n;
        first.sent += n;
        if (first.sent == first.text.size()) Unqueue(output);
    }
    // A pipe without the no-wait flag goes on through a courier.
    if (output.stream.courierNeeded) taken += FlushThroughCourier(output);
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

// What an output is left with at the end of a run: the rest of a line in part and the kept lines that
// wait, and whether lines were left out.
struct Leftover {
    std::string rest;
    bool held = false;  // it did not take all its lines
};

// What still waits is left out, but for the kept lines; the standard output's lines are counted (a telling
// line tells its lines again). The rest of a line in part and the kept lines, in their order, are set aside
// for a finisher (HandOver), unless the output failed or a courier's write could not be stopped (what it
// took is not known); either way the output takes nothing more: the next line would be cut into it.
void SetAsideWhatIsLeft(Leftover (&leftovers)[2]) {
    for (int i = 0; i < 2; ++i) {
        Output& output = g_outputs[i];
        const bool known = StopCourier(output);
        if (output.lines.empty()) continue;
        leftovers[i].held = true;
        const bool handedOn = known && output.failure == 0;
        const Line& first = output.lines.front();
        if (first.sent > 0) {
            output.cut = true;
            if (handedOn) leftovers[i].rest += first.text.substr(first.sent);
            Unqueue(output);
        }
        for (const Line& line : output.lines) {
            if (line.kind == kOut) g_untold += line.tells ? line.tells : 1;
            if (line.kept && handedOn) leftovers[i].rest += line.text;
        }
        output.lines.clear();
        std::memset(output.waiting, 0, sizeof output.waiting);
    }
}

// The descriptor of a standard stream while it is still the file its output opened, else -1.
int StandardDescriptorOf(int output) {
    const int descriptor = output == 0 ? STDOUT_FILENO : STDERR_FILENO;
    return StillTheSame(g_outputs[output].stream, descriptor) ? descriptor : -1;
}

// Whether this process is the first of its PID namespace.
bool IsFirstProcess() { return getpid() == 1; }

// The finishers that the first process of a PID namespace waits for before it ends. Their own lock: the
// stop watchdog's line hands over without the console's lock when it cannot have it.
std::mutex g_finishersLock;
std::vector<pid_t> g_finishers;

// The state of the process pid as /proc tells it ('R', 'S', ...), or 0.
char StateOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
    const int file = open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) return 0;
    char text[512];
    const ssize_t size = read(file, text, sizeof text - 1);
    close(file);
    if (size <= 0) return 0;
    text[size] = '\0';
    const char* end = std::strrchr(text, ')');
    return end && end[1] == ' ' ? end[2] : 0;
}

// What an output could not take by the end of the run (the rest of a line in part, the line that tells what
// was left out) goes to a finisher, cat, which writes it when the output takes it, after the player has gone,
// so that the output never ends in the middle of a line and its reader learns what was left out. cat reads
// the bytes from memory and writes to the standard descriptor as it was inherited (its own waiting write);
// it runs in a session of its own, so that no terminal's job control stops it, and ends with the output
// (a terminal closed, a reader gone). The player waits until cat has taken the bytes and waits on the
// output (a second at most), so that what a shell writes next, its prompt, comes after them. The first
// process of a PID namespace (a container's) takes every other process of the namespace along when it
// ends: there cat is noted, and the process waits for it before it ends (AwaitFinishers).
void HandOver(int descriptor, const std::string& bytes) {
    if (descriptor < 0 || bytes.empty()) return;
    const int memory = memfd_create("oru-player-console", MFD_CLOEXEC);
    if (memory < 0) return;
    const EngineCore::FileUtils::Piece piece = {bytes.data(), bytes.size()};
    if (!EngineCore::FileUtils::WriteWhole(memory, &piece, 1) || lseek(memory, 0, SEEK_SET) != 0) {
        close(memory);
        return;
    }
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_adddup2(&files, memory, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&files, descriptor, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&files, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK);
    char name[] = "cat";
    char* arguments[] = {name, nullptr};
    char* environment[] = {nullptr};
    pid_t pid = -1;
    const int failed = posix_spawn(&pid, "/bin/cat", &files, &attributes, arguments, environment);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    bool ended = failed != 0;
    for (int i = 0; !ended && i < 200; ++i) {
        int status = 0;
        ended = waitpid(pid, &status, WNOHANG) == pid;
        if (!ended && lseek(memory, 0, SEEK_CUR) > 0 && StateOf(pid) == 'S') break;
        if (!ended) poll(nullptr, 0, 5);
    }
    close(memory);
    if (!ended && IsFirstProcess()) {
        std::lock_guard<std::mutex> lock(g_finishersLock);
        g_finishers.push_back(pid);
    }
}

// Hands each output's leftover to a finisher; the outputs take nothing more.
void HandOverLeftovers(const Leftover (&leftovers)[2]) {
    for (int i = 0; i < 2; ++i) HandOver(StandardDescriptorOf(i), leftovers[i].rest);
}

// A last line for the standard error: written while its output takes it (a second at most after a stop),
// else after what the output's finisher writes, unless the output failed.
void SayAtTheEnd(const std::string& line, std::unique_lock<std::mutex>& lock, EndWait& wait,
                 Leftover (&leftovers)[2]) {
    const int errors = g_sharedOutput ? 0 : 1;
    Output& output = g_outputs[errors];
    if (!leftovers[errors].held && !output.cut) {
        Queue(line, kError, 0, true);
        WriteWhileTaken(lock, wait);
        SetAsideWhatIsLeft(leftovers);
        return;
    }
    if (output.failure == 0) leftovers[errors].rest += line;
}

// One line straight to the standard error, from an opening of its own, as far as it takes it now; what it
// does not take goes to a finisher, unless it failed.
void WriteStraight(const std::string& line) {
    Stream error = OpenStream(STDERR_FILENO);
    size_t written = 0;
    int failure = 0;
    if (error.regular) {
        const EngineCore::FileUtils::Piece piece = {line.data(), line.size()};
        if (EngineCore::FileUtils::WriteWhole(error.descriptor, &piece, 1))
            written = line.size();
        else
            failure = errno;
    }
    while (written < line.size() && failure == 0 && !error.courierNeeded) {
        const size_t n = WriteSome(error, line.data() + written, line.size() - written);
        if (n == 0) {
            if (errno != EAGAIN) failure = errno;
            break;
        }
        written += n;
    }
    CloseStream(error);
    if (written < line.size() && failure == 0) HandOver(STDERR_FILENO, line.substr(written));
}

// Queues one line (the newline added) on the standard error and writes what its output takes now, without
// waiting; always: whatever the room (Queue). False when it was left out.
bool QueueErrorLine(const char* text, bool always) {
    try {
        // A line may hold a script's text of any length: no memory for it leaves it out.
        const EngineCore::Memory::FallibleNew fallible;
        std::lock_guard<std::mutex> lock(g_lock);
        FlushLocked();
        const bool taken = Queue(std::string(text ? text : "") + '\n', kError, 0, always);
        FlushLocked();
        return taken;
    } catch (...) {
        // No memory for the line: it is left out, and the player goes on.
        return false;
    }
}

}  // namespace

bool WriteLine(const char* text) {
    std::lock_guard<std::mutex> lock(g_lock);
    try {
        // A line may hold a script's text of any length: no memory for it leaves it out.
        const EngineCore::Memory::FallibleNew fallible;
        FlushLocked();
        if (Queue(std::string(text ? text : "") + '\n', kOut, 0)) {
            FlushLocked();
            return true;
        }
    } catch (...) {
        // No memory for the line: it is left out as a line the output has no room for, and the player goes on.
    }
    ++g_untold;
    return false;
}

bool WriteLine(const std::string& text) { return WriteLine(text.c_str()); }

void WritePrintedLine(const char* line) { WriteLine(line); }

bool WriteLineF(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    char line[1024];
    const int length = std::vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length >= 0 && static_cast<size_t>(length) < sizeof line) return WriteLine(line);
    // A longer line is formatted again whole.
    va_start(arguments, format);
    bool taken = false;
    try {
        // A line may hold a script's text of any length: no memory for it leaves it out.
        const EngineCore::Memory::FallibleNew fallible;
        taken = WriteLine(Formatted(format, arguments));
    } catch (...) {
        std::lock_guard<std::mutex> lock(g_lock);
        ++g_untold;
    }
    va_end(arguments);
    return taken;
}

void Flush() {
    std::lock_guard<std::mutex> lock(g_lock);
    try {
        // The lines' blocks are as long as the lines: no memory for them leaves them waiting.
        const EngineCore::Memory::FallibleNew fallible;
        if (!g_outputs[0].lines.empty() || !g_outputs[1].lines.empty() || g_untold != 0) FlushLocked();
    } catch (...) {
        // What waits is written at the next flush.
    }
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
    Leftover leftovers[2];
    SetAsideWhatIsLeft(leftovers);
    if (g_untold != 0) {
        const int failure = g_outputs[0].failure;
        char line[256];
        std::snprintf(line, sizeof line, "oru-player: %llu console %s left out: the standard output %s%s\n",
                      static_cast<unsigned long long>(g_untold), g_untold == 1 ? "line was" : "lines were",
                      failure ? "cannot be written: " : "was not read", failure ? std::strerror(failure) : "");
        g_untold = 0;
        // On the standard error when it takes it, else after what its finisher writes (one output with the
        // standard output, or not read either).
        SayAtTheEnd(line, lock, wait, leftovers);
    }
    HandOverLeftovers(leftovers);
    g_untold = 0;
    g_extraRoom = 0;
    for (Output& output : g_outputs) {
        CloseOutput(output);
        output.cut = false;
        output.failure = 0;
    }
}

void WriteErrorLine(const char* text) { (void)QueueErrorLine(text, true); }

void WriteErrorLineF(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    try {
        // A line may hold a script's text of any length: no memory for it leaves it out.
        const EngineCore::Memory::FallibleNew fallible;
        WriteErrorLine(Formatted(format, arguments).c_str());
    } catch (...) {
        // No memory for the line: it is left out, and the player goes on.
    }
    va_end(arguments);
}

bool WriteLoggedErrorLine(const char* text) { return QueueErrorLine(text, false); }

void AwaitFinishers(bool (*stopAsked)()) {
    std::vector<pid_t> finishers;
    {
        std::lock_guard<std::mutex> lock(g_finishersLock);
        finishers.swap(g_finishers);
    }
    for (const pid_t pid : finishers) {
        for (;;) {
            int status = 0;
            const pid_t ended = waitpid(pid, &status, WNOHANG);
            if (ended == pid || (ended < 0 && errno != EINTR)) break;
            if (stopAsked && stopAsked()) return;
            poll(nullptr, 0, 10);
        }
    }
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
    EndWait wait;
    wait.stopBy = Clock::now() + std::chrono::seconds(1);
    // The process ends next: what the outputs have not taken whole goes to their finishers.
    Leftover leftovers[2];
    SayAtTheEnd(line, lock, wait, leftovers);
    HandOverLeftovers(leftovers);
}

}  // namespace ConsoleOutput
}  // namespace Shell
