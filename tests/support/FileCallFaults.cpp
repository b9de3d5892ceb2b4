// The C library's calls on files, defined again by the test executable so that a test can fail one of them
// (FileCallFault in WriteFaults.h). A definition in the executable comes before the C library's (and
// before a sanitizer's, which is reached through RTLD_NEXT in its turn), so every caller in the process
// meets it: the engine, the client, and the libraries they use. Unarmed, each call goes straight on.
//
// Only the executables that tests/CMakeLists.txt lists link this file: in the support library it would
// come into every test executable, since nearly every one calls close or write.

// The checked forms of the calls would be inline wrappers of their own: these are the plain definitions.
#undef _FORTIFY_SOURCE

#include "WriteFaults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

using TestSupport::FileCallFault;

// What the armed fault asks; written only while unarmed.
struct Plan {
    char prefix[4096] = {};
    size_t prefixLength = 0;
    FileCallFault::Call call = FileCallFault::kOpen;
    uint32_t nth = 0;
    int error = 0;
};
Plan g_plan;
std::atomic<bool> g_armed{false};
std::atomic<bool> g_fired{false};
std::atomic<uint32_t> g_counts[FileCallFault::kCallCount];

// The descriptors that an opening of a file under the prefix gave, with the file they were opened on: a
// descriptor that a stream closed (its close is the C library's own, not this one) and another opening
// took again is known by its other file.
struct Tracked {
    std::atomic<bool> on{false};
    dev_t device = 0;
    ino_t inode = 0;
};
constexpr int kMostDescriptors = 16384;
Tracked g_tracked[kMostDescriptors];

template <typename Function> Function Real(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

bool UnderPrefix(const char* path) {
    return path && g_armed.load(std::memory_order_acquire) &&
           std::strncmp(path, g_plan.prefix, g_plan.prefixLength) == 0;
}

void Track(int descriptor, bool on) {
    if (descriptor < 0 || descriptor >= kMostDescriptors) return;
    Tracked& tracked = g_tracked[descriptor];
    struct stat info;
    if (on && fstat(descriptor, &info) == 0) {
        tracked.device = info.st_dev;
        tracked.inode = info.st_ino;
        tracked.on.store(true, std::memory_order_release);
    } else {
        tracked.on.store(false, std::memory_order_release);
    }
}

bool Tracks(int descriptor) {
    if (!g_armed.load(std::memory_order_acquire) || descriptor < 0 || descriptor >= kMostDescriptors) return false;
    Tracked& tracked = g_tracked[descriptor];
    if (!tracked.on.load(std::memory_order_acquire)) return false;
    struct stat info;
    if (fstat(descriptor, &info) == 0 && info.st_dev == tracked.device && info.st_ino == tracked.inode) return true;
    tracked.on.store(false, std::memory_order_release);
    return false;
}

// Counts a call of a kind on the file; true when it is the one to fail.
bool Due(FileCallFault::Call call) {
    const uint32_t count = g_counts[call].fetch_add(1, std::memory_order_acq_rel) + 1;
    if (call != g_plan.call || count != g_plan.nth) return false;
    g_fired.store(true, std::memory_order_release);
    return true;
}

// The failure of a call that is due: -1 with the plan's error (EIO for a short one that cannot be short).
int Fail() {
    errno = g_plan.error ? g_plan.error : EIO;
    return -1;
}

// A short read or write takes half of what it is asked (a byte asked is taken whole).
bool Short() { return g_plan.error == 0; }
size_t Half(size_t count) { return count > 1 ? count / 2 : count; }

int Opened(const char* path, int descriptor) {
    if (descriptor >= 0 && g_armed.load(std::memory_order_acquire)) Track(descriptor, UnderPrefix(path));
    return descriptor;
}

mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

namespace TestSupport {

const char* FileCallFault::Name(Call call) {
    static const char* const kNames[kCallCount] = {"open", "read", "write", "fsync", "mode", "rename", "link", "close"};
    return call < kCallCount ? kNames[call] : "";
}

FileCallFault::FileCallFault(const std::string& prefix, Call call, uint32_t nth, int error) {
    g_armed.store(false, std::memory_order_release);
    std::snprintf(g_plan.prefix, sizeof g_plan.prefix, "%s", prefix.c_str());
    g_plan.prefixLength = std::strlen(g_plan.prefix);
    g_plan.call = call;
    g_plan.nth = nth;
    g_plan.error = error;
    for (auto& count : g_counts) count.store(0, std::memory_order_relaxed);
    for (auto& tracked : g_tracked) tracked.on.store(false, std::memory_order_relaxed);
    g_fired.store(false, std::memory_order_relaxed);
    g_armed.store(true, std::memory_order_release);
}

FileCallFault::~FileCallFault() { g_armed.store(false, std::memory_order_release); }

uint32_t FileCallFault::Count(Call call) const { return g_counts[call].load(std::memory_order_acquire); }

bool FileCallFault::Fired() const { return g_fired.load(std::memory_order_acquire); }

}  // namespace TestSupport

extern "C" {

int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (UnderPrefix(path) && Due(FileCallFault::kOpen)) return Fail();
    static auto real = Real<int (*)(const char*, int, ...)>("open");
    return Opened(path, real(path, flags, mode));
}

// The same call as open on this 64-bit system.
int open64(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    return open(path, flags, mode);
}

int openat(int folder, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    const bool named = (folder == AT_FDCWD || path[0] == '/') && UnderPrefix(path);
    if (named && Due(FileCallFault::kOpen)) return Fail();
    static auto real = Real<int (*)(int, const char*, int, ...)>("openat");
    const int descriptor = real(folder, path, flags, mode);
    if (descriptor >= 0 && g_armed.load(std::memory_order_acquire)) Track(descriptor, named);
    return descriptor;
}

ssize_t read(int descriptor, void* data, size_t count) {
    static auto real = Real<ssize_t (*)(int, void*, size_t)>("read");
    if (Tracks(descriptor) && Due(FileCallFault::kRead)) {
        if (!Short()) return Fail();
        count = Half(count);
    }
    return real(descriptor, data, count);
}

ssize_t pread(int descriptor, void* data, size_t count, off_t offset) {
    static auto real = Real<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    if (Tracks(descriptor) && Due(FileCallFault::kRead)) {
        if (!Short()) return Fail();
        count = Half(count);
    }
    return real(descriptor, data, count, offset);
}

// The same call as pread on this 64-bit system.
ssize_t pread64(int descriptor, void* data, size_t count, off_t offset) { return pread(descriptor, data, count, offset); }

ssize_t write(int descriptor, const void* data, size_t count) {
    static auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
    if (Tracks(descriptor) && Due(FileCallFault::kWrite)) {
        if (!Short()) return Fail();
        count = Half(count);
    }
    return real(descriptor, data, count);
}

ssize_t writev(int descriptor, const struct iovec* pieces, int count) {
    static auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
    if (Tracks(descriptor) && Due(FileCallFault::kWrite)) {
        if (!Short()) return Fail();
        // The first piece, or half of it: a part of what was asked.
        for (int i = 0; i < count; ++i) {
            if (pieces[i].iov_len == 0) continue;
            static auto realWrite = Real<ssize_t (*)(int, const void*, size_t)>("write");
            return realWrite(descriptor, pieces[i].iov_base, Half(pieces[i].iov_len));
        }
    }
    return real(descriptor, pieces, count);
}

int fsync(int descriptor) {
    static auto real = Real<int (*)(int)>("fsync");
    if (Tracks(descriptor) && Due(FileCallFault::kSync)) return Fail();
    return real(descriptor);
}

int fdatasync(int descriptor) {
    static auto real = Real<int (*)(int)>("fdatasync");
    if (Tracks(descriptor) && Due(FileCallFault::kSync)) return Fail();
    return real(descriptor);
}

int fchmod(int descriptor, mode_t mode) {
    static auto real = Real<int (*)(int, mode_t)>("fchmod");
    if (Tracks(descriptor) && Due(FileCallFault::kMode)) return Fail();
    return real(descriptor, mode);
}

int rename(const char* from, const char* to) {
    static auto real = Real<int (*)(const char*, const char*)>("rename");
    if ((UnderPrefix(from) || UnderPrefix(to)) && Due(FileCallFault::kRename)) return Fail();
    return real(from, to);
}

int link(const char* from, const char* to) {
    static auto real = Real<int (*)(const char*, const char*)>("link");
    if ((UnderPrefix(from) || UnderPrefix(to)) && Due(FileCallFault::kLink)) return Fail();
    return real(from, to);
}

int close(int descriptor) {
    static auto real = Real<int (*)(int)>("close");
    const bool due = Tracks(descriptor) && Due(FileCallFault::kClose);
    if (descriptor >= 0 && descriptor < kMostDescriptors) g_tracked[descriptor].on.store(false, std::memory_order_release);
    const int result = real(descriptor);
    // The descriptor is gone, as after a close that fails on Linux; the error is the plan's.
    return due ? Fail() : result;
}

}  // extern "C"
