#include "tools/PackWriter/PackWriter.h"

#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/System/StandardStreams.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace PackTools {

namespace {

constexpr uint32_t kHeaderSize = 25;
constexpr uint32_t kStreamScrambledBytes = 4096;
// The header block of a pack that says which entries are stored raw, and the flag that says it.
constexpr uint8_t kRawFlagsBlock[8] = {'O', 'r', 'u', 'R', 'a', 'w', 'F', '1'};
constexpr uint16_t kStoredRawFlag = 0x8000;

void PutU16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutU32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// XORs bytes [begin, begin + count) of the buffer with the key bytes, the first one with key[phase].
void Scramble(std::vector<uint8_t>& bytes, size_t begin, size_t count, uint32_t key, uint32_t phase) {
    for (size_t i = 0; i < count; ++i)
        bytes[begin + i] ^= static_cast<uint8_t>(key >> (8 * ((phase + i) % 4)));
}

// Writes bits the way the UCL NRV2B decoder with an 8-bit bit buffer consumes them: a bit byte is
// reserved in the output where its first bit is put, and the bytes put meanwhile follow it.
class BitWriter {
public:
    explicit BitWriter(std::vector<uint8_t>& out) : m_out(out) {}
    void PutBit(unsigned bit) {
        if (m_count == 8) Flush();
        if (m_count == 0) {
            m_slot = m_out.size();
            m_out.push_back(0);
        }
        m_bits = static_cast<uint8_t>((m_bits << 1) | (bit & 1));
        ++m_count;
    }
    void PutByte(uint8_t byte) { m_out.push_back(byte); }
    void Flush() {
        if (m_count == 0) return;
        m_out[m_slot] = static_cast<uint8_t>(m_bits << (8 - m_count));
        m_bits = 0;
        m_count = 0;
    }
    // The gamma-like code whose decoded value is value + 2 (two bits per step: data, then 1 to stop).
    void PutPrefix(uint32_t value) {
        if (value >= 2) {
            uint64_t v = uint64_t(value) + 2;
            uint64_t t = 4;
            do t <<= 1; while (v >= t);
            t >>= 1;
            do {
                t >>= 1;
                PutBit((v & t) ? 1 : 0);
                PutBit(0);
            } while (t > 2);
            PutBit(static_cast<unsigned>(v & 1));
        } else {
            PutBit(value & 1);
        }
        PutBit(1);
    }
    // How many bytes at the front of the output are final: all but the bit byte still being filled and the
    // bytes put after it.
    size_t Settled() const { return m_count == 0 ? m_out.size() : m_slot; }
    // Removes the first count bytes of the output (settled ones, handed on).
    void Drop(size_t count) {
        m_out.erase(m_out.begin(), m_out.begin() + static_cast<std::ptrdiff_t>(count));
        m_slot -= count;
    }

private:
    std::vector<uint8_t>& m_out;
    size_t m_slot = 0;
    uint8_t m_bits = 0;
    unsigned m_count = 0;
};

void SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
}

std::string Reason(int error) { return EngineCore::FileUtils::Reason(error ? error : EIO); }

// Whether the bytes read of an open regular file, once a read gave no more, fall short of the size it has
// now: a read that ended before the file's end failed, as one the system failed (a file system that gave
// up); kEndedEarly then, else 0. A file saved over in place meanwhile is read as it now is. A measure that
// fails is that failure (its reason), never the file's end.
int EndedEarly(int descriptor, uint64_t read) {
    struct stat now {};
    if (fstat(descriptor, &now) != 0) return errno ? errno : EIO;
    return S_ISREG(now.st_mode) && read < static_cast<uint64_t>(now.st_size) ? EngineCore::FileUtils::kEndedEarly : 0;
}

// "the entry name a is given more than once", or for several names "the entry names a, b and c are ...",
// the first five named.
std::string RepeatedNamesLine(const std::vector<std::string>& names) {
    const size_t shown = std::min<size_t>(names.size(), 5);
    std::string list = names[0];
    for (size_t i = 1; i < shown; ++i) list += (i + 1 == shown && shown == names.size() ? " and " : ", ") + names[i];
    if (shown < names.size()) list += " and " + std::to_string(names.size() - shown) + " more";
    return names.size() == 1 ? "the entry name " + list + " is given more than once"
                             : "the entry names " + list + " are given more than once";
}

constexpr size_t kBlockSize = 65536;

// Appends what descriptor gives until its end: 0, or the reason it could not be read. Waits for bytes when
// it has none yet, also when it was opened without waiting (a pipe whose writer has not written yet). No
// entry holds more than 4 GiB: an endless device stops there rather than at the end of memory.
int ReadAll(int descriptor, std::vector<uint8_t>& bytes) {
    uint8_t block[kBlockSize];
    for (;;) {
        pollfd ready{descriptor, POLLIN, 0};
        if (poll(&ready, 1, -1) < 0 && errno != EINTR) return errno;
        const ssize_t n = read(descriptor, block, sizeof(block));
        if (n > 0 && bytes.size() + static_cast<size_t>(n) > 0xFFFFFFFFu) return EFBIG;
        if (n > 0) bytes.insert(bytes.end(), block, block + n);
        else if (n == 0) return 0;
        else if (errno != EINTR && errno != EAGAIN) return errno;
    }
}

// Opens the file of an entry for reading, never waiting (a FIFO put in its place has no writer): the
// descriptor of a regular file, else -1 with the line that says why in error: "cannot read <path>: <the
// system's reason>", or "<path> changed while it was packed" when it is a regular file no more.
int OpenRegular(const std::string& path, std::string* error) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    const int failure = file < 0 || fstat(file, &info) != 0 ? errno : 0;
    if (!failure && S_ISREG(info.st_mode)) return file;
    if (file >= 0) close(file);
    SetError(error, failure ? "cannot read " + path + ": " + Reason(failure) : path + " changed while it was packed");
    return -1;
}

// The folder part of a path, with its final '/' ("" for a bare name).
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Follows the links at path until a path that is no link (or where nothing is): where a write to path lands
// (EngineCore::FileUtils::FollowLinks). False, with errno set, when a link on the way cannot be examined or
// read, or after too many links (ELOOP).
bool FollowLinks(const std::string& path, std::string& target) {
    // The engine's texts leave a copy the heap refused empty: a path so cut is no answer.
    const EngineCore::Memory::RefusalWatch watch;
    const EngineCore::String from(path.c_str());
    EngineCore::String followed;
    const bool followedAll = EngineCore::FileUtils::FollowLinks(from, followed);
    if (watch.Refused()) {
        errno = ENOMEM;
        return false;
    }
    if (!followedAll) return false;
    target = followed.GetBuffer();
    return true;
}

// Whether a path that cannot be examined for this reason leads nowhere: the system cannot follow it (nothing
// there, a file on the way, a loop, too long, no right to pass), so nothing a walk meets is there, and a write
// there fails with its own line. Any other reason (an I/O error) leaves unknown what is there.
bool LeadsNowhere(int error) {
    return error == ENOENT || error == ENOTDIR || error == ELOOP || error == ENAMETOOLONG || error == EACCES;
}

// What is at path, as EngineCore::FileUtils::Examine finds it: 0, ENOENT when nothing is there (asked twice),
// or the reason it cannot be examined.
int Examine(const std::string& path, struct stat& info, bool followLinks = true) {
    return EngineCore::FileUtils::Examine(path.empty() ? "." : path.c_str(), info, followLinks);
}

// A folder's identity on the file system: the same folder by any path.
using FolderIdentity = std::pair<uint64_t, uint64_t>;

FolderIdentity IdentityOf(const struct stat& info) {
    return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// Whether the regular file at path starts as every pack of ours does: a version byte, the block size 8, a
// block of eight zero bytes or the one that says which entries are raw, and a data offset within the file.
// False with unreadable set to the reason when it cannot be read.
bool LooksLikeAPack(const std::string& path, uint64_t size, int& unreadable) {
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (file < 0) {
        unreadable = errno;
        return false;
    }
    // Still a regular file (no FIFO put in its place), read on after a short or an interrupted read.
    uint8_t header[25];
    size_t got = 0;
    struct stat info {};
    unreadable = fstat(file, &info) != 0 ? errno
                 : !S_ISREG(info.st_mode) ? EngineCore::FileUtils::kNotRegularFile
                                          : EngineCore::FileUtils::ReadFully(file, 0, header, sizeof(header), got);
    // Short of the header that the size promised: a read that ended early, as one the system failed.
    if (!unreadable && size >= sizeof(header) && got < sizeof(header)) unreadable = EngineCore::FileUtils::kEndedEarly;
    close(file);
    if (unreadable || got != sizeof(header)) return false;
    auto u32 = [&](size_t at) {
        return uint32_t(header[at]) | uint32_t(header[at + 1]) << 8 | uint32_t(header[at + 2]) << 16 |
               uint32_t(header[at + 3]) << 24;
    };
    const bool block = std::all_of(header + 5, header + 13, [](uint8_t b) { return b == 0; }) ||
                       std::equal(header + 5, header + 13, kRawFlagsBlock);
    return u32(1) == 8 && block && u32(21) >= 25 && u32(21) <= size;
}

// The regular files below a folder, by their name relative to it, with the path to read each from. The
// folders being walked are kept on a list, not on the stack, so any depth of folders can be walked.
class FolderWalk {
public:
    explicit FolderWalk(const FileSet* leaveOut) : m_leaveOut(leaveOut) {}

    // Walks the folder at path, whose files are named prefix + their path below it; false with the error set
    // when a folder or an entry cannot be read, at a loop, or at a file that may not be packed.
    bool Walk(const std::string& path, const std::string& prefix) {
        if (!Enter(path, prefix)) return false;
        while (!m_open.empty()) {
            Folder& folder = m_open.back();
            if (folder.next == folder.names.size()) {
                m_open.pop_back();
                continue;
            }
            const std::string name = folder.names[folder.next++];
            const std::string base = folder.path.empty() || folder.path.back() == '/' ? folder.path : folder.path + "/";
            const std::string prefixHere = folder.prefix;
            const FolderIdentity identity = folder.identity;
            // Visit may enter a folder, which moves the list: nothing of folder is used after it.
            if (!Visit(base + name, prefixHere + name, identity, name)) return false;
        }
        return true;
    }

    const std::vector<std::pair<std::string, std::string>>& Files() const { return m_files; }
    const std::string& Error() const { return m_error; }

private:
    struct Folder {
        FolderIdentity identity;
        std::string path;
        std::string prefix;
        std::vector<std::string> names;
        size_t next = 0;
    };

    bool Fail(const std::string& path, DIR* dir) {
        m_error = "cannot read " + path + ": " + Reason(errno);
        if (dir) closedir(dir);
        return false;
    }

    // Lists the folder at path and puts it on the list of folders being walked.
    bool Enter(const std::string& path, const std::string& prefix) {
        DIR* dir = opendir(path.c_str());
        struct stat self {};
        if (!dir || fstat(dirfd(dir), &self) != 0) return Fail(path, dir);
        Folder folder{IdentityOf(self), path, prefix, {}, 0};
        for (;;) {
            errno = 0;
            const dirent* entry = readdir(dir);
            if (!entry) break;
            if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
                folder.names.push_back(entry->d_name);
        }
        if (errno != 0) return Fail(path, dir);
        closedir(dir);
        m_open.push_back(std::move(folder));
        return true;
    }

    // One entry of a folder, links followed. Neither a file nor a folder (a FIFO, a device) is left out.
    bool Visit(const std::string& path, const std::string& name, const FolderIdentity& in, const std::string& file) {
        struct stat info {};
        if (const int reason = Examine(path, info)) {
            // A link to an output's new file, which is not there yet, is left out as the file itself is.
            if (reason == ENOENT && Judge(path, in, file, nullptr) == FileSet::kLeaveOut) return true;
            if (!m_error.empty()) return false;
            errno = reason;
            return Fail(path, nullptr);
        }
        if (S_ISDIR(info.st_mode)) {
            for (const Folder& open : m_open) {
                if (open.identity != IdentityOf(info)) continue;
                m_error = "cannot pack " + path + ": it leads back to " + open.path + " (a loop)";
                return false;
            }
            return Enter(path, name + "/");
        }
        if (!S_ISREG(info.st_mode)) return true;
        switch (Judge(path, in, file, &info)) {
        case FileSet::kPack: m_files.emplace_back(name, path); return true;
        case FileSet::kLeaveOut: return true;
        case FileSet::kRefuse: return false;
        }
        return true;
    }

    // The leave-out set's verdict on the file at path (named file in the folder of identity in), by its own
    // place and, for a link, by the place the link leads to. A link that cannot be followed, or whose folder
    // cannot be examined, is refused with the reason: it may lead to an output.
    FileSet::Verdict Judge(const std::string& path, const FolderIdentity& in, const std::string& file,
                           const struct stat* info) {
        if (!m_leaveOut) return FileSet::kPack;
        std::string refusal;
        FileSet::Verdict verdict = m_leaveOut->Judge(in.first, in.second, file, info, refusal);
        std::string target;
        if (verdict == FileSet::kPack && !FollowLinks(path, target)) {
            refusal = "cannot read " + path + ": " + Reason(errno);
            verdict = FileSet::kRefuse;
        } else if (verdict == FileSet::kPack && target != path) {
            const std::string folder = FolderOf(target);
            struct stat there {};
            const int examined = Examine(folder, there);
            if (examined == 0) {
                const FolderIdentity identity = IdentityOf(there);
                verdict = m_leaveOut->Judge(identity.first, identity.second, target.substr(folder.size()), info, refusal);
            } else if (examined != ENOENT) {
                refusal = "cannot read " + path + ": " + Reason(examined);
                verdict = FileSet::kRefuse;
            }
        }
        if (verdict == FileSet::kRefuse) m_error = refusal;
        return verdict;
    }

    const FileSet* m_leaveOut;
    std::vector<Folder> m_open;  // the folders being walked, outermost first
    std::vector<std::pair<std::string, std::string>> m_files;
    std::string m_error;
};

// Turns an entry's content into its stored bytes a block at a time: as it is, as NRV2B literals, or
// compressed by zlib. Each piece of stored bytes goes to emit as soon as it is final.
class Encoder {
public:
    enum Kind { kRaw, kNrv2b, kZlib };
    using Emit = std::function<bool(const uint8_t*, size_t)>;

    Encoder(Kind kind, const Emit& emit) : m_kind(kind), m_emit(emit), m_bits(m_pending) {}
    ~Encoder() {
        if (m_zlibOpen) deflateEnd(&m_zlib);
    }
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;

    // False when zlib cannot have its memory.
    bool Start() {
        if (m_kind != kZlib) return true;
        m_zlibOpen = deflateInit(&m_zlib, 9) == Z_OK;
        return m_zlibOpen;
    }
    // False when emit refused, or zlib failed (Failed() then says so).
    bool Put(const uint8_t* bytes, size_t count) {
        switch (m_kind) {
        case kRaw: return count == 0 || m_emit(bytes, count);
        case kNrv2b:
            for (size_t i = 0; i < count; ++i) {
                m_bits.PutBit(1);
                m_bits.PutByte(bytes[i]);
            }
            return EmitSettled();
        case kZlib: return Deflate(bytes, count, Z_NO_FLUSH);
        }
        return false;
    }
    bool Finish() {
        switch (m_kind) {
        case kRaw: return true;
        case kNrv2b:
            // End marker: a match whose offset code is 0x1000000 followed by the byte 0xFF.
            m_bits.PutBit(0);
            m_bits.PutPrefix(0x1000000);
            m_bits.PutByte(0xFF);
            m_bits.Flush();
            return EmitSettled();
        case kZlib: return Deflate(nullptr, 0, Z_FINISH);
        }
        return false;
    }
    bool Failed() const { return m_failed; }

private:
    bool EmitSettled() {
        const size_t settled = m_bits.Settled();
        if (settled == 0) return true;
        if (!m_emit(m_pending.data(), settled)) return false;
        m_bits.Drop(settled);
        return true;
    }
    bool Deflate(const uint8_t* bytes, size_t count, int flush) {
        // zlib takes at most 4 GiB at a call; blocks are far smaller.
        m_zlib.next_in = const_cast<Bytef*>(bytes);
        m_zlib.avail_in = static_cast<uInt>(count);
        m_out.resize(kBlockSize);
        uint8_t* out = m_out.data();
        for (;;) {
            m_zlib.next_out = out;
            m_zlib.avail_out = static_cast<uInt>(m_out.size());
            const int result = deflate(&m_zlib, flush);
            if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
                m_failed = true;
                return false;
            }
            const size_t produced = m_out.size() - m_zlib.avail_out;
            if (produced > 0 && !m_emit(out, produced)) return false;
            if (flush == Z_FINISH ? result == Z_STREAM_END : m_zlib.avail_out != 0) return true;
        }
    }

    Kind m_kind;
    Emit m_emit;
    std::vector<uint8_t> m_pending;
    BitWriter m_bits;
    std::vector<uint8_t> m_out;  // zlib's output, a block at a time
    z_stream m_zlib{};
    bool m_zlibOpen = false;
    bool m_failed = false;
};

// Closes a descriptor, and lets go of the file made under a temporary name (TemporaryFiles::Create),
// removing it unless it was kept.
struct NewFile {
    std::string path;
    int descriptor = -1;
    bool kept = false;
    ~NewFile() {
        if (descriptor >= 0) close(descriptor);
        if (!path.empty()) TemporaryFiles::Release(path, !kept);
    }
};

// The signals that stop a tool, and the thread that answers them.
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
std::atomic<pid_t> g_stopThread{0};
std::mutex g_temporariesLock;

// The temporary files held. Changed only with the stop signals held back on the thread that changes them,
// so that the handler, which runs on the thread that installed it, never meets a change half made. Never
// destroyed: a signal may come while the program exits.
// The scratch folder held (HoldFolder): a path of its own, so that its end takes no memory.
char g_heldFolder[PATH_MAX];

std::vector<std::string>& HeldTemporaries() {
    static std::vector<std::string>& held = *new std::vector<std::string>();
    return held;
}

sigset_t StopSignalSet() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : kStopSignals) sigaddset(&set, signal);
    return set;
}

// How many random letters and digits tell a new file of a run from another's (TemporaryFiles::Create).
constexpr size_t kNewFileLetters = 6;
constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Puts kNewFileLetters random letters and digits into name from position at on.
void PutRandomLetters(std::string& name, size_t at) {
    uint8_t bytes[kNewFileLetters];
    if (getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        // No random bytes yet (early in a boot): the clock, the process and a count, mixed (splitmix64).
        static std::atomic<uint64_t> count{0};
        uint64_t x = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                     (uint64_t(getpid()) << 32) ^ count.fetch_add(0x9E3779B97F4A7C15u);
        x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9u;
        x = (x ^ (x >> 27)) * 0x94D049BB133111EBu;
        for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(x >>= 8);
    }
    for (size_t i = 0; i < kNewFileLetters; ++i) name[at + i] = kLetters[bytes[i] % (sizeof kLetters - 1)];
}

void OnStopSignal(int signal) {
    const pid_t stopThread = g_stopThread.load();
    if (gettid() != stopThread) {
        // Another thread (an engine's worker) took the signal: the thread that holds the files answers it.
        const int saved = errno;
        tgkill(getpid(), stopThread, signal);
        errno = saved;
        return;
    }
    for (const std::string& path : HeldTemporaries()) unlink(path.c_str());
    // Held back while this runs, the signal raised again ends the program as soon as it returns.
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

}  // namespace

bool FindOutputPlace(const std::string& path, OutputPlace& place, std::string& error) {
    place = OutputPlace();
    // A place that cannot be examined is not written: a device there would be replaced by a file.
    auto cannot = [&](int reason) {
        error = "cannot write " + path + ": " + Reason(reason);
        return false;
    };
    // The file behind the standard output is the shell's to place: the pack goes at its descriptor.
    int unknown = 0;
    if (IsStandardOutput(path, &unknown)) {
        place.target = path;
        place.direct = place.standardOutput = true;
        return true;
    }
    if (unknown) return cannot(unknown);
    // What the path leads to, as the system follows it (the links of /proc/self/fd too, which name pipes
    // that no path reaches).
    struct stat info {};
    const int examined = Examine(path, info);
    if (examined && examined != ENOENT) return cannot(examined);
    if (!examined && !S_ISREG(info.st_mode)) {
        const char* problem = S_ISDIR(info.st_mode)    ? std::strerror(EISDIR)
                              : S_ISBLK(info.st_mode)  ? "it is a block device"
                              : S_ISSOCK(info.st_mode) ? "it is a socket"
                                                       : nullptr;
        if (problem) {
            error = "cannot write " + path + ": " + problem;
            return false;
        }
        place.target = path;
        place.direct = true;
        return true;
    }
    // A file, or none yet: the new one takes the place of what the links lead to.
    if (FollowLinks(path, place.target)) return true;
    return cannot(errno);
}

namespace TemporaryFiles {

void RemoveOnStop() {
    g_stopThread.store(gettid());
    // Made now: the handler must find it made.
    HeldTemporaries();
    for (const int signal : kStopSignals) {
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) continue;
        struct sigaction handler {};
        handler.sa_handler = &OnStopSignal;
        sigemptyset(&handler.sa_mask);
        handler.sa_flags = SA_RESTART;
        sigaction(signal, &handler, nullptr);
    }
}

int Create(const std::string& place, std::string& path) {
    StopsHeldBack held;
    const std::lock_guard<std::mutex> lock(g_temporariesLock);
    // Room for the names first: once the file is there, nothing may fail before it is held.
    std::string name = place + "." + std::string(kNewFileLetters, 'X') + ".tmp";
    path.reserve(name.size());
    std::vector<std::string>& files = HeldTemporaries();
    files.reserve(files.size() + 1);
    // Another run writing the same file at the same time has a name of its own: neither takes the other's
    // file. O_EXCL never follows a link planted under a name.
    for (int tries = 0; tries < 100; ++tries) {
        PutRandomLetters(name, place.size() + 1);
        const int descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (descriptor < 0 && errno == EEXIST) continue;
        if (descriptor < 0) return -1;
        path.assign(name);
        files.push_back(std::move(name));
        return descriptor;
    }
    return -1;
}

void HoldFolder(const char* folder) {
    const size_t length = folder ? std::strlen(folder) : 0;
    if (length >= sizeof g_heldFolder) return;
    std::memcpy(g_heldFolder, folder ? folder : "", length + 1);
}

void Release(const std::string& path, bool remove) {
    StopsHeldBack held;
    if (remove) unlink(path.c_str());
    const std::lock_guard<std::mutex> lock(g_temporariesLock);
    std::vector<std::string>& files = HeldTemporaries();
    const auto found = std::find(files.begin(), files.end(), path);
    if (found != files.end()) files.erase(found);
}

StopsHeldBack::StopsHeldBack() {
    const sigset_t stops = StopSignalSet();
    pthread_sigmask(SIG_BLOCK, &stops, &m_before);
}

StopsHeldBack::~StopsHeldBack() { pthread_sigmask(SIG_SETMASK, &m_before, nullptr); }

}  // namespace TemporaryFiles

bool NewFileOf(const std::string& name, std::string& base) {
    const size_t letters = name.size() - std::min(name.size(), kNewFileLetters + 4);  // before "x7Gq2M.tmp"
    if (letters < 2 || name[letters - 1] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    for (size_t i = letters; i < letters + kNewFileLetters; ++i)
        if (!std::strchr(kLetters, name[i]) || name[i] == '\0') return false;
    base = name.substr(0, letters - 1);
    return true;
}

FoldersHeld::~FoldersHeld() {
    for (const int folder : m_folders) close(folder);
}

bool FoldersHeld::Hold(const std::vector<std::string>& targets) {
    std::vector<std::pair<FolderIdentity, int>> folders;
    m_folders.reserve(m_folders.size() + targets.size());
    for (const std::string& target : targets) {
        const std::string folder = FolderOf(target);
        const int descriptor = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (descriptor < 0) return false;
        m_folders.push_back(descriptor);
        struct stat info {};
        if (fstat(descriptor, &info) != 0) return false;
        folders.emplace_back(IdentityOf(info), descriptor);
    }
    // One order for every run, so that two runs never each hold a folder that the other waits for.
    std::sort(folders.begin(), folders.end());
    for (size_t i = 0; i < folders.size(); ++i) {
        if (i > 0 && folders[i].first == folders[i - 1].first) continue;
        while (flock(folders[i].second, LOCK_EX) != 0)
            if (errno != EINTR) return false;
    }
    return true;
}

int OpenInPlace(const OutputPlace& place) {
    if (place.standardOutput) return fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    return open(place.target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
}

bool WriteAll(int descriptor, const uint8_t* bytes, size_t count) {
    while (count > 0) {
        const ssize_t n = write(descriptor, bytes, count);
        if (n > 0) {
            bytes += n;
            count -= static_cast<size_t>(n);
        } else if (n == 0) {
            errno = EIO;
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            pollfd room{descriptor, POLLOUT, 0};
            if (poll(&room, 1, -1) < 0 && errno != EINTR) return false;
        } else if (errno != EINTR) {
            return false;
        }
    }
    return true;
}

bool IsStandardOutput(const std::string& path, int* failure) {
    if (failure) *failure = 0;
    struct stat output {}, standard {};
    // A path that leads nowhere, or no standard output (closed): it is not. Either that cannot be examined
    // otherwise (an I/O error): unknown.
    const int examined = Examine(path, output);
    const int opened = examined ? 0 : fstat(STDOUT_FILENO, &standard) == 0 ? 0 : errno;
    const int unknown = LeadsNowhere(examined) ? 0 : examined;
    if (failure) *failure = unknown ? unknown : opened != EBADF ? opened : 0;
    return !examined && !opened && output.st_dev == standard.st_dev && output.st_ino == standard.st_ino;
}

namespace {

// Writes text at a standard stream's place, as the player writes its own lines there: a regular file that
// takes only a part of it at its end (a full disk, a file-size limit) is cut back to where it stood, so that
// it never ends with a line in part.
bool WriteText(int descriptor, const std::string& text) {
    const EngineCore::FileUtils::Piece piece = {text.data(), text.size()};
    return text.empty() || EngineCore::FileUtils::WriteWhole(descriptor, &piece, 1);
}

}  // namespace

// Holding one descriptor at a time and taking no memory: it does its work also when the heap refuses any
// more, in the destructor that unwinding from such a refusal runs and in EndOutOfMemory. A folder below is
// removed with this one's descriptor closed, and this one is then read again.
int RemoveFolder(const char* folder) {
    int failure = 0;
    char below[PATH_MAX];
    for (bool again = true; again;) {
        again = false;
        below[0] = '\0';
        // Opened as opendir opens a folder, straight through the system, without the block opendir takes.
        const int listing = static_cast<int>(syscall(SYS_openat, AT_FDCWD, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (listing < 0) {
            if (!failure) failure = errno;
            break;
        }
        alignas(8) char entries[4096];
        for (ssize_t got; (got = getdents64(listing, entries, sizeof entries)) != 0;) {
            if (got < 0) {
                if (!failure) failure = errno;
                break;
            }
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                char path[PATH_MAX];
                if (std::snprintf(path, sizeof path, "%s/%s", folder, name) >= static_cast<int>(sizeof path)) {
                    if (!failure) failure = ENAMETOOLONG;
                    continue;
                }
                struct stat info {};
                // One that cannot be examined stays, told by its reason (a folder is never taken for a file).
                int removed = lstat(path, &info) != 0 ? errno : 0;
                if (!removed && S_ISDIR(info.st_mode)) {
                    if (!below[0]) std::memcpy(below, path, std::strlen(path) + 1);
                    continue;
                }
                if (!removed && unlink(path) != 0) removed = errno;
                if (!failure) failure = removed;
            }
        }
        close(listing);
        if (!below[0]) break;
        const int stays = RemoveFolder(below);
        if (stays && !failure) failure = stays;
        again = stays == 0;
    }
    if (rmdir(folder) != 0 && !failure) failure = errno;
    return failure;
}


namespace {

// Held back by RunTool until memory first runs out.
void* g_heldBack = nullptr;
constexpr size_t kHeldBack = 64u << 10;

// The new handler of RunTool's body: the first refusal gives back the memory held back and the block is
// asked again; the next one throws, and the unwinding removes the new files on its way to the one line
// (the exception and the work of its catches and destructors find the memory given back).
void GiveBackHeldMemory() {
    if (g_heldBack) {
        std::free(g_heldBack);
        g_heldBack = nullptr;
        return;
    }
    std::set_new_handler(nullptr);
    throw std::bad_alloc();
}

// The one line of a program that memory ran out for, made of nothing that takes memory; status 1.
int OutOfMemory(const char* program) {
    static const char kReason[] = ": Cannot allocate memory\n";
    const EngineCore::FileUtils::Piece pieces[] = {{program, std::strlen(program)}, {kReason, sizeof kReason - 1}};
    (void)EngineCore::FileUtils::WriteWhole(STDERR_FILENO, pieces, 2);
    return 1;
}

}  // namespace

void TakeOverOutOfMemory() {
    EngineCore::Memory::SetEndOfMemory(&EndOutOfMemory);
    EngineCore::Memory::InstallNewHandler();
}

void EndOutOfMemory() {
    for (const std::string& path : HeldTemporaries()) unlink(path.c_str());
    if (g_heldFolder[0]) RemoveFolder(g_heldFolder);
    EngineCore::Memory::DefaultEndOfMemory();
}

int RunTool(const char* program, int argc, char** argv, int (*body)(int argc, char** argv)) {
    EngineCore::StandardStreams::OpenClosedOnes();
    EngineCore::Memory::SetEndOfMemory(&EndOutOfMemory);
    g_heldBack = std::malloc(kHeldBack);
    if (!g_heldBack) return OutOfMemory(program);
    std::set_new_handler(&GiveBackHeldMemory);
    try {
        // A stop (Ctrl-C, a closed terminal, a reader gone) removes the new files being written first.
        TemporaryFiles::RemoveOnStop();
        // Past a file-size limit (ulimit -f) a write fails and is told, and the new file is removed, instead of
        // the signal ending the program with a file cut short left behind.
        std::signal(SIGXFSZ, SIG_IGN);
        return body(argc, argv);
    } catch (const std::bad_alloc&) {
        // The new files were removed on the way out (their owners' destructors).
        return OutOfMemory(program);
    }
}

int EndProgram(const char* program, int code, const std::string& out, const std::string& outName,
               const std::string& err) {
    // Nothing here takes memory: the files are written by now, and the lines that say so go out whatever the
    // heap has left.
    using Piece = EngineCore::FileUtils::Piece;
    const char* reason = "";
    // A file system may tell a write it could not keep only when the file is closed.
    const bool outLost =
        !out.empty() && (!WriteText(STDOUT_FILENO, out) || (close(STDOUT_FILENO) != 0 && errno != EINTR));
    if (outLost) {
        reason = EngineCore::FileUtils::Reason(errno ? errno : EIO);
        if (code == 0) code = 1;
    }
    const Piece pieces[] = {{err.data(), err.size()},
                            {program, outLost ? std::strlen(program) : 0},
                            {": cannot write ", outLost ? 15u : 0u},
                            {outName.data(), outLost ? outName.size() : 0},
                            {": ", outLost ? 2u : 0u},
                            {reason, std::strlen(reason)},
                            {"\n", outLost ? 1u : 0u}};
    size_t said = 0;
    for (const Piece& piece : pieces) said += piece.size;
    // Nothing is left to tell the standard error's own failure to, but a run whose lines are lost fails.
    if (said && !EngineCore::FileUtils::WriteWhole(STDERR_FILENO, pieces, 7) && code == 0) code = 1;
    return code;
}

bool WriteWholeFile(const std::string& path, const std::function<bool(int descriptor, std::string& error)>& write,
                    std::string& error) {
    OutputPlace place;
    if (!FindOutputPlace(path, place, error)) return false;
    auto fail = [&](int reason) {
        error = "cannot write " + path + ": " + Reason(reason);
        return false;
    };
    NewFile file;
    if (place.direct) {
        // A device, a pipe or the standard output takes the bytes as they come; there is nothing to replace.
        file.descriptor = OpenInPlace(place);
        if (file.descriptor < 0) return fail(errno);
        if (!write(file.descriptor, error)) return false;
        const int descriptor = file.descriptor;
        file.descriptor = -1;
        return close(descriptor) == 0 || fail(errno);
    }
    file.descriptor = TemporaryFiles::Create(place.target, file.path);
    if (file.descriptor < 0) return fail(errno);
    if (!write(file.descriptor, error)) return false;
    // On the disk before it takes the file's name, so a crash never leaves a file cut short under it.
    if (fsync(file.descriptor) != 0) return fail(errno);
    const int descriptor = file.descriptor;
    file.descriptor = -1;
    if (close(descriptor) != 0) return fail(errno);
    FoldersHeld folder;
    if (!folder.Hold({place.target})) return fail(errno);
    if (std::rename(file.path.c_str(), place.target.c_str()) != 0) return fail(errno);
    file.kept = true;
    return true;
}

bool FileSet::AddWithTemporary(const std::string& path, bool earlierAside) {
    Output output;
    output.path = path;
    struct stat info {};
    const int examined = Examine(path, info);
    if (examined == 0 && S_ISREG(info.st_mode)) {
        output.exists = true;
        output.device = static_cast<uint64_t>(info.st_dev);
        output.inode = static_cast<uint64_t>(info.st_ino);
        output.pack = LooksLikeAPack(path, static_cast<uint64_t>(info.st_size), output.unreadable);
    } else if (examined && examined != ENOENT) {
        // What is there cannot be examined: it may be an earlier pack or content, kept and told as one whose
        // start cannot be read, should a walk meet it.
        output.exists = true;
        output.unreadable = examined;
    }
    const size_t index = m_outputs.size();
    m_outputs.push_back(output);
    // Any failure but a path that leads nowhere (an I/O error) leaves unknown what to leave out.
    std::string target;
    if (!FollowLinks(path, target)) {
        if (!LeadsNowhere(errno)) return false;
        target = path;
    }
    for (const std::string& place : {path, target}) {
        const std::string folder = FolderOf(place);
        const std::string name = place.substr(folder.size());
        struct stat there {};
        if (name.empty()) continue;
        if (const int reason = Examine(folder, there)) {
            if (LeadsNowhere(reason)) continue;
            errno = reason;
            return false;
        }
        const FolderIdentity identity = IdentityOf(there);
        m_names[std::make_tuple(identity.first, identity.second, name)] = {index, false};
        m_names[std::make_tuple(identity.first, identity.second, name + ".tmp")] = {index, true};
        if (earlierAside) m_names[std::make_tuple(identity.first, identity.second, name + ".earlier")] = {index, true};
    }
    return true;
}

FileSet::Verdict FileSet::Judge(uint64_t folderDevice, uint64_t folderInode, const std::string& name,
                                const struct stat* file, std::string& refusal) const {
    const auto named = m_names.find(std::make_tuple(folderDevice, folderInode, name));
    // A new file of this run's, another's or an earlier one's is left out by its name, whatever it holds.
    if (named != m_names.end() && named->second.second) return kLeaveOut;
    std::string base;
    if (NewFileOf(name, base) && m_names.count(std::make_tuple(folderDevice, folderInode, base))) return kLeaveOut;
    for (const Output& candidate : m_outputs) {
        const bool same = (named != m_names.end() && &m_outputs[named->second.first] == &candidate) ||
                          (file && candidate.exists && static_cast<uint64_t>(file->st_dev) == candidate.device &&
                           static_cast<uint64_t>(file->st_ino) == candidate.inode);
        if (!same) continue;
        // No file there yet: what lies at its name is the new file to come (a link to it), never content.
        if (!candidate.exists || candidate.pack) return kLeaveOut;
        // A file that cannot be read may be an earlier pack or content: it is kept, and the reason told.
        refusal = candidate.unreadable ? "cannot read " + candidate.path + ": " + Reason(candidate.unreadable)
                                       : "the pack to write, " + candidate.path + ", is one of the inputs";
        return kRefuse;
    }
    return kPack;
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    // Never waiting: a FIFO put in the file's place is no file to read.
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    int failure = file < 0 || fstat(file, &info) != 0 ? errno : 0;
    if (!failure && !S_ISREG(info.st_mode)) failure = EngineCore::FileUtils::kNotRegularFile;
    bytes.clear();
    // The size is where reading starts; a file that grows meanwhile is read to its end all the same.
    if (!failure && info.st_size > 0) bytes.reserve(static_cast<size_t>(info.st_size));
    if (!failure) failure = ReadAll(file, bytes);
    if (!failure) failure = EndedEarly(file, bytes.size());
    if (file >= 0) close(file);
    if (!failure) return true;
    error = "cannot read " + path + ": " + Reason(failure);
    errno = failure;
    return false;
}

// What the first pass over the entries learns: where each one's stored bytes go, and the directory.
struct PackWriter::Layout {
    struct Stored {
        uint32_t offset;    // in the data area
        uint32_t size;      // stored bytes
        uint32_t crc;       // of the plain stored bytes
    };
    std::vector<Stored> entries;
    std::vector<uint8_t> directory;  // plain, padding included
    uint32_t d = 0;                  // where the data area starts
    uint32_t key = 0;
    bool marksRaw = false;           // an entry is stored raw: the header block says the flags tell which
};

namespace {

std::function<bool(const uint8_t*, size_t, std::string*)> IntoVector(std::vector<uint8_t>& out) {
    return [&out](const uint8_t* bytes, size_t count, std::string*) {
        out.insert(out.end(), bytes, bytes + count);
        return true;
    };
}

std::function<bool(const uint8_t*, size_t, std::string*)> IntoDescriptor(int descriptor, const std::string& name) {
    return [descriptor, name](const uint8_t* bytes, size_t count, std::string* error) {
        if (WriteAll(descriptor, bytes, count)) return true;
        SetError(error, "cannot write " + name + ": " + Reason(errno));
        return false;
    };
}

}  // namespace

PackWriter::PackWriter(const PackOptions& options) : m_options(options) {}

bool PackWriter::AddEntry(const std::string& name, const std::vector<uint8_t>& data, bool streamable,
                          uint16_t flags, uint32_t gap) {
    if ((streamable && m_options.version < 5) || ((flags & kStoredRawFlag) && m_options.markRawEntries)) return false;
    m_entries.push_back(PackEntry{name, data, std::string(), false, streamable, flags, gap});
    return true;
}

bool PackWriter::AddFile(const std::string& name, const std::string& path, bool streamable, std::string* error) {
    return Add(name, path, streamable, false, error);
}

bool PackWriter::Add(const std::string& name, const std::string& path, bool streamable, bool walked,
                     std::string* error) {
    if (streamable && m_options.version < 5) {
        SetError(error, "cannot add " + name + ": streamable entries need version 5 or above");
        return false;
    }
    // Opened now, so that a file that cannot be read is told before anything is written. A file a folder's
    // walk found is a regular file still, or it changed while it was packed: a FIFO put in its place is never
    // waited for.
    if (walked) {
        const int file = OpenRegular(path, error);
        if (file < 0) return false;
        close(file);
        m_entries.push_back(PackEntry{name, {}, path, false, streamable, 0, 0});
        return true;
    }
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    if (file < 0 || fstat(file, &info) != 0) {
        SetError(error, "cannot read " + path + ": " + Reason(errno));
        if (file >= 0) close(file);
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        // A pipe or a device named as an input gives its bytes once: they are taken now, whole, from this very
        // opening (a pipe opened again would wait for a writer that has come and gone, and its bytes would be
        // lost).
        std::vector<uint8_t> bytes;
        const int failure = ReadAll(file, bytes);
        close(file);
        if (failure) {
            SetError(error, "cannot read " + path + ": " + Reason(failure));
            return false;
        }
        m_entries.push_back(PackEntry{name, std::move(bytes), std::string(), false, streamable, 0, 0});
        return true;
    }
    close(file);
    m_entries.push_back(PackEntry{name, {}, path, false, streamable, 0, 0});
    return true;
}

bool PackWriter::AddFolder(const std::string& folder, const NameTest& streamable, const FileSet* leaveOut,
                           std::string* error) {
    FolderWalk walk(leaveOut);
    if (!walk.Walk(folder, "")) {
        SetError(error, walk.Error());
        return false;
    }
    // Entries in the order of their whole names, whatever order the folders list them in.
    std::vector<std::pair<std::string, std::string>> files = walk.Files();
    std::sort(files.begin(), files.end());
    const size_t before = m_entries.size();
    for (const auto& [name, path] : files) {
        if (!Add(name, path, streamable && streamable(name), true, error)) {
            m_entries.resize(before);
            return false;
        }
    }
    return true;
}

bool PackWriter::ReadNow(const NameTest& which, std::string* error) {
    for (PackEntry& entry : m_entries) {
        if (entry.path.empty() || entry.held || !which(entry.name)) continue;
        const int file = OpenRegular(entry.path, error);
        if (file < 0) return false;
        int failure = ReadAll(file, entry.data);
        if (!failure) failure = EndedEarly(file, entry.data.size());
        close(file);
        if (failure) {
            SetError(error, "cannot read " + entry.path + ": " + Reason(failure));
            return false;
        }
        entry.held = true;
    }
    return true;
}

bool PackWriter::CheckNames(std::string* error) const {
    // The names by their key, as a reader computes it: over the characters up to the first NUL.
    std::vector<std::pair<uint32_t, std::string>> keyed;
    for (const PackEntry& entry : m_entries)
        keyed.emplace_back(Crc32(reinterpret_cast<const uint8_t*>(entry.name.c_str()), std::strlen(entry.name.c_str())),
                           entry.name);
    std::sort(keyed.begin(), keyed.end());
    // One name's entries lie together, in the order of their key.
    std::vector<std::string> repeated;
    std::pair<std::string, std::string> shared;  // the first two names of one key, in name order
    for (size_t i = 1; i < keyed.size(); ++i) {
        if (keyed[i].first != keyed[i - 1].first) continue;
        const std::pair<std::string, std::string> names(keyed[i - 1].second, keyed[i].second);
        if (names.first == names.second) {
            if (repeated.empty() || repeated.back() != names.first) repeated.push_back(names.first);
        } else if (shared.first.empty() || names < shared) {
            shared = names;
        }
    }
    if (!repeated.empty()) {
        std::sort(repeated.begin(), repeated.end());
        SetError(error, RepeatedNamesLine(repeated));
        return false;
    }
    if (shared.second.empty()) return true;
    SetError(error, "the entry names " + shared.first + " and " + shared.second +
                        " have the same CRC-32, by which a pack finds its entries: one pack cannot hold both");
    return false;
}

bool PackWriter::Store(const PackEntry& entry, const std::function<bool(const uint8_t*, size_t)>& emit,
                       uint64_t& expanded, std::string* error) const {
    const Encoder::Kind kind = entry.streamable           ? Encoder::kRaw
                               : m_options.version <= 2   ? Encoder::kNrv2b
                                                          : Encoder::kZlib;
    Encoder encoder(kind, emit);
    if (!encoder.Start()) {
        SetError(error, "zlib could not compress " + entry.name + ": " + Reason(ENOMEM));
        return false;
    }
    expanded = 0;
    bool put = true;
    if (entry.path.empty() || entry.held) {
        expanded = entry.data.size();
        for (size_t at = 0; put && at < entry.data.size(); at += kBlockSize)
            put = encoder.Put(entry.data.data() + at, std::min(kBlockSize, entry.data.size() - at));
    } else {
        NewFile file;  // only closes: its path stays empty
        file.descriptor = OpenRegular(entry.path, error);
        if (file.descriptor < 0) return false;
        std::vector<uint8_t> block(kBlockSize);
        for (;;) {
            const ssize_t n = read(file.descriptor, block.data(), block.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                SetError(error, "cannot read " + entry.path + ": " + Reason(errno));
                return false;
            }
            if (n == 0) {
                if (const int early = EndedEarly(file.descriptor, expanded)) {
                    SetError(error, "cannot read " + entry.path + ": " + Reason(early));
                    return false;
                }
                break;
            }
            expanded += static_cast<uint64_t>(n);
            if (expanded > 0xFFFFFFFFu) {
                SetError(error, "entry too large: " + entry.name);
                return false;
            }
            if (!(put = encoder.Put(block.data(), static_cast<size_t>(n)))) break;
        }
    }
    if (put) put = encoder.Finish();
    if (put) return true;
    if (encoder.Failed()) SetError(error, "zlib could not compress " + entry.name);
    return false;
}

bool PackWriter::Plan(Layout& layout, std::string* error) const {
    layout = Layout();
    uint64_t dataSize = 0;
    for (const PackEntry& e : m_entries) {
        uint64_t size = 0;
        uLong crc = crc32(0L, Z_NULL, 0);
        uint64_t expanded = 0;
        const bool stored = Store(e, [&](const uint8_t* bytes, size_t count) {
            crc = crc32(crc, bytes, static_cast<uInt>(count));
            size += count;
            return true;
        }, expanded, error);
        if (!stored) return false;
        if (expanded > 0xFFFFFFFFu || size > 0xFFFFFFFFu || e.name.size() > 0xFFFFFFFFu) {
            SetError(error, "entry too large: " + e.name);
            return false;
        }
        dataSize += e.gap;
        if (dataSize > 0xFFFFFFFFu) break;  // told below
        layout.entries.push_back({static_cast<uint32_t>(dataSize), static_cast<uint32_t>(size), static_cast<uint32_t>(crc)});
        PutU32(layout.directory, static_cast<uint32_t>(e.name.size()));
        layout.directory.insert(layout.directory.end(), e.name.begin(), e.name.end());
        PutU32(layout.directory, static_cast<uint32_t>(dataSize));
        PutU32(layout.directory, static_cast<uint32_t>(size));
        PutU32(layout.directory, static_cast<uint32_t>(expanded));
        PutU32(layout.directory, static_cast<uint32_t>(crc));
        const bool marked = e.streamable && m_options.markRawEntries;
        PutU16(layout.directory, static_cast<uint16_t>(e.flags | (marked ? kStoredRawFlag : 0)));
        layout.marksRaw = layout.marksRaw || marked;
        dataSize += size;
    }
    layout.directory.insert(layout.directory.end(), m_options.directoryPadding, 0);
    const uint64_t headerAndDirectory = kHeaderSize + uint64_t(layout.directory.size());
    if (layout.entries.size() < m_entries.size() || headerAndDirectory + dataSize > 0xFFFFFFFFu) {
        SetError(error, "pack larger than 4 GiB");
        return false;
    }
    layout.d = static_cast<uint32_t>(headerAndDirectory);
    layout.key = m_options.version >= 2 ? Crc32(layout.directory.data(), layout.directory.size()) + m_options.keyAdd
                                        : m_options.key;
    return true;
}

bool PackWriter::Emit(const Layout& layout, const Sink& sink, std::string* error) const {
    const uint8_t version = m_options.version;
    std::vector<uint8_t> head;
    head.push_back(version);
    PutU32(head, 8);
    for (const uint8_t byte : kRawFlagsBlock) head.push_back(layout.marksRaw ? byte : 0);
    PutU32(head, layout.key);
    PutU32(head, static_cast<uint32_t>(m_entries.size()));
    PutU32(head, layout.d);
    head.insert(head.end(), layout.directory.begin(), layout.directory.end());
    Scramble(head, kHeaderSize, layout.directory.size(), layout.key, 0);
    if (!sink(head.data(), head.size(), error)) return false;

    const std::vector<uint8_t> zeros(kBlockSize, 0);
    std::vector<uint8_t> scrambled;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const PackEntry& e = m_entries[i];
        const Layout::Stored& planned = layout.entries[i];
        for (uint64_t left = e.gap; left > 0;) {
            const size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
            if (!sink(zeros.data(), n, error)) return false;
            left -= n;
        }
        uint64_t at = 0;  // stored bytes of this entry so far
        uLong crc = crc32(0L, Z_NULL, 0);
        bool grew = false;
        uint64_t expanded = 0;
        const bool stored = Store(e, [&](const uint8_t* bytes, size_t count) {
            crc = crc32(crc, bytes, static_cast<uInt>(count));
            if (at + count > planned.size) {
                grew = true;
                return false;
            }
            scrambled.assign(bytes, bytes + count);
            // Which key byte each stored byte takes: from phase 0 for each entry (version 4 on), only over the
            // first 4096 bytes of a streamable one; one stream through the whole data area below version 4.
            const uint64_t phase = e.streamable || version > 3 ? at : (layout.d + planned.offset - kHeaderSize) + at;
            const size_t covered = e.streamable ? static_cast<size_t>(std::min<uint64_t>(
                                                      count, at < kStreamScrambledBytes ? kStreamScrambledBytes - at : 0))
                                                : count;
            Scramble(scrambled, 0, covered, layout.key, static_cast<uint32_t>(phase % 4));
            at += count;
            return sink(scrambled.data(), count, error);
        }, expanded, error);
        if (grew || (stored && (at != planned.size || static_cast<uint32_t>(crc) != planned.crc))) {
            SetError(error, (e.path.empty() ? e.name : e.path) + " changed while it was packed");
            return false;
        }
        if (!stored) return false;
    }
    return true;
}

bool PackWriter::Build(std::vector<uint8_t>& out, std::string* error) const {
    Layout layout;
    if (!Plan(layout, error)) return false;
    out.clear();
    return Emit(layout, IntoVector(out), error);
}

bool PackWriter::WriteTo(int descriptor, const std::string& name, std::string* error) const {
    Layout layout;
    if (!Plan(layout, error)) return false;
    return Emit(layout, IntoDescriptor(descriptor, name), error);
}

bool PackWriter::WriteToFile(const std::string& path, std::string* error) const {
    // The entries are read, and the directory learnt, before anything is written.
    Layout layout;
    if (!Plan(layout, error)) return false;
    std::string failure;
    const bool written = WriteWholeFile(path, [&](int descriptor, std::string& reason) {
        return Emit(layout, IntoDescriptor(descriptor, path), &reason);
    }, failure);
    if (!written) SetError(error, failure);
    return written;
}

std::vector<uint8_t> PackWriter::EncodeNrv2bLiterals(const uint8_t* bytes, size_t count) {
    std::vector<uint8_t> out;
    out.reserve(count + count / 8 + 16);
    Encoder encoder(Encoder::kNrv2b, [&](const uint8_t* settled, size_t n) {
        out.insert(out.end(), settled, settled + n);
        return true;
    });
    encoder.Start();
    encoder.Put(bytes, count);
    encoder.Finish();
    return out;
}

uint32_t PackWriter::Crc32(const uint8_t* bytes, size_t count) {
    uLong crc = crc32(0L, Z_NULL, 0);
    while (count > 0) {
        const uInt piece = static_cast<uInt>(std::min<size_t>(count, 0x40000000));
        crc = crc32(crc, bytes, piece);
        bytes += piece;
        count -= piece;
    }
    return static_cast<uint32_t>(crc);
}

}  // namespace PackTools
