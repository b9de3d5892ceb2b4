// The C library's calls on files, defined again so that a test can make one of them fail as a failing disk
// makes it fail, and see what the code that met it leaves behind. Every call passes through here to the C
// library; the calls on the watched files are counted by kind, and the one chosen fails. The code runs
// unchanged, in either of two ways:
//
//  - preloaded (LD_PRELOAD) into one of the project's programs, as libFileFaults.so (built with
//    FILE_FAULTS_PRELOAD), told what to watch by the program's environment (FileFaults.h). Built without
//    the sanitizers, so that it needs no runtime of its own in the program it is loaded into, and loaded
//    after the sanitizer's runtime when the program has one;
//  - linked into a test executable (only those that tests/CMakeLists.txt lists: nearly every executable calls
//    close or write), told through FileFaultPlan.h (by FileCallFault in WriteFaults.h). A definition in the
//    executable comes before the C library's, and before a sanitizer's, which is reached through RTLD_NEXT in
//    its turn, so every caller in the process meets it: the engine, the client, and the libraries they use.
//
// The settings of a preloaded library, in the program's environment:
//
//   ORU_FAULT_PATH    the files watched: those whose path (as the program names it) holds this text
//   ORU_FAULT_CALL    the kind of call that fails, a name of FileFaultsCallName (or several, "rename,unlink");
//                     a kind may give its own nth after a colon ("rename:3,unlink:1")
//   ORU_FAULT_NTH     which of the watched calls of that kind fails, counted from 1 in the order they come
//   ORU_FAULT_FROM    when "1", that call and every later one of its kind fail
//   ORU_FAULT_ERROR   the errno the call fails with: EIO, ENOSPC, EINTR, or for an open or a stat of a file
//                     that is there ENOENT, EACCES, EMFILE; or "short": a read that gives half its bytes, a
//                     write that takes half, after which every write to that file fails with ENOSPC; or
//                     "end": a read that gives 0 bytes, as at the file's end, before it (an early end); or
//                     "fifo", "folder", "loop": the call does not fail, but what is at its path becomes a FIFO,
//                     a folder or a link to itself just before it (FileFaultPlan.h); or "pause": the call
//                     does not fail, the program stops (SIGSTOP) before it makes it and makes it once it
//                     goes on (SIGCONT)
//   ORU_FAULT_COUNTS  a file that gets, at the program's end, how many watched calls of each kind it made
//                     ("open 3\nread 2\n..."), for a test that fails each of them in turn
//   ORU_FAULT_NO_EXCHANGE  when "1", a watched rename that exchanges two names fails with EINVAL
//
// Without a path nothing is watched. A failed close closes the descriptor all the same, as Linux does; a
// failed rename, link, unlink or mkdir changes nothing. A stream's fread counts and fails as a read, and its
// fseek and ftell as seeks; the other calls that a stream makes from its buffer (fgetc, fwrite, fclose) are
// the C library's own and are not reached. The C library's own functions call each other inside it (fopen's
// fstat, scandir's opendir, stat's statx): only the names a program calls are reached, and those are the
// ones defined here (nm -u on the project's objects lists them: stat, lstat, fstat, lseek, opendir,
// readdir, scandir; the C++ library's stat, lstat, fstat64, lseek64, fseeko64, readdir). The library's own
// examinations of a descriptor (which file it holds) go straight to the C library's fstat, uncounted.

// The checked forms of the calls would be inline wrappers of their own: these are the plain definitions.
#undef _FORTIFY_SOURCE
#define _GNU_SOURCE
#include "FileFaultPlan.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

static const char* const kCallNames[kFileFaultCallCount] = {
    "open", "read", "write", "fsync", "mode", "rename", "link", "close", "unlink", "mkdir",
    "list", "stat", "lstat", "fstat", "seek", "access"};

// What is watched, under g_planLock: the threads that make watched calls read it while a test arms the next
// plan.
static pthread_mutex_t g_planLock = PTHREAD_MUTEX_INITIALIZER;
static struct FileFaultPlan g_plan;
static char g_path[4096];
// g_path with each run of slashes made one, as the system names a folder (WatchedAt).
static char g_squashed[4096];
static atomic_int g_armed;
static atomic_int g_fired;
// Set on the thread that runs a plan's change (kFileFaultRunsChange): the calls the change makes are its own,
// neither counted nor failed.
static _Thread_local int g_changing;
static atomic_long g_counts[kFileFaultCallCount];

// The descriptors that an opening of a watched file gave, with the file they were opened on: a descriptor
// that a stream closed (its close is the C library's own, not this one) and that another opening the C
// library makes for itself took again is known by its other file.
enum { kUnwatched, kWatched, kDiskFull };
struct Tracked {
    atomic_int state;
    atomic_ulong device;
    atomic_ulong inode;
};
#define kMostDescriptors 65536
static struct Tracked g_tracked[kMostDescriptors];

#ifdef FILE_FAULTS_PRELOAD
static atomic_int g_read;  // 0 not yet, 1 being read, 2 read
static const char* g_countsFile;

// The settings come from the environment once, at the first call: a library loaded before this one (the
// sanitizer's runtime) may open files before this library's constructor runs.
static void ReadSetting(void) {
    int expected = 0;
    if (!atomic_compare_exchange_strong(&g_read, &expected, 1)) {
        while (atomic_load(&g_read) != 2) {
        }
        return;
    }
    struct FileFaultPlan plan = {0};
    plan.path = getenv("ORU_FAULT_PATH");
    const char* call = getenv("ORU_FAULT_CALL");
    for (int i = 0; call && i < kFileFaultCallCount; ++i) {
        const size_t length = strlen(kCallNames[i]);
        for (const char* at = call; (at = strstr(at, kCallNames[i])) != NULL; at += length) {
            if ((at != call && at[-1] != ',') || (at[length] != ',' && at[length] != ':' && at[length] != '\0'))
                continue;
            plan.calls |= 1u << i;
            if (at[length] == ':') plan.nthOf[i] = strtol(at + length + 1, NULL, 10);
        }
    }
    const char* nth = getenv("ORU_FAULT_NTH");
    plan.nth = nth ? strtol(nth, NULL, 10) : 0;
    const char* from = getenv("ORU_FAULT_FROM");
    plan.from = from && strcmp(from, "1") == 0;
    const char* error = getenv("ORU_FAULT_ERROR");
    static const struct {
        const char* name;
        int value;
    } kErrors[] = {{"EIO", EIO},       {"ENOSPC", ENOSPC}, {"EINTR", EINTR},
                   {"ENOENT", ENOENT}, {"EACCES", EACCES}, {"EMFILE", EMFILE},
                   {"end", kFileFaultEarlyEnd}, {"fifo", kFileFaultBecomesFifo},
                   {"folder", kFileFaultBecomesFolder}, {"loop", kFileFaultBecomesLoop}};
    plan.error = error ? 0 : EIO;
    for (size_t i = 0; error && i < sizeof kErrors / sizeof kErrors[0]; ++i)
        if (strcmp(error, kErrors[i].name) == 0) plan.error = kErrors[i].value;
    plan.pause = error && strcmp(error, "pause") == 0;
    plan.fullAfterShort = 1;
    const char* noExchange = getenv("ORU_FAULT_NO_EXCHANGE");
    plan.noExchange = noExchange && strcmp(noExchange, "1") == 0;
    g_countsFile = getenv("ORU_FAULT_COUNTS");
    FileFaultsArm(&plan);
    atomic_store(&g_read, 2);
}

static int Armed(void) {
    if (atomic_load(&g_read) != 2) ReadSetting();
    return !g_changing && atomic_load_explicit(&g_armed, memory_order_acquire);
}
#else
static int Armed(void) { return !g_changing && atomic_load_explicit(&g_armed, memory_order_acquire); }
#endif

// Copies path into to (of the same room) with each run of slashes made one.
static void Squash(char* to, const char* path) {
    size_t n = 0;
    for (const char* at = path; *at; ++at)
        if (*at != '/' || n == 0 || to[n - 1] != '/') to[n++] = *at;
    to[n] = '\0';
}

void FileFaultsArm(const struct FileFaultPlan* plan) {
    pthread_mutex_lock(&g_planLock);
    atomic_store(&g_armed, 0);
    g_plan = *plan;
    snprintf(g_path, sizeof g_path, "%s", plan->path ? plan->path : "");
    g_plan.path = g_path;
    Squash(g_squashed, g_path);
    for (int i = 0; i < kFileFaultCallCount; ++i) atomic_store_explicit(&g_counts[i], 0, memory_order_relaxed);
    for (int i = 0; i < kMostDescriptors; ++i)
        atomic_store_explicit(&g_tracked[i].state, kUnwatched, memory_order_relaxed);
    atomic_store_explicit(&g_fired, 0, memory_order_relaxed);
    if (g_path[0]) atomic_store_explicit(&g_armed, 1, memory_order_release);
    pthread_mutex_unlock(&g_planLock);
}

// The plan as it stands (its path is read by Watched alone).
static struct FileFaultPlan Plan(void) {
    pthread_mutex_lock(&g_planLock);
    const struct FileFaultPlan plan = g_plan;
    pthread_mutex_unlock(&g_planLock);
    return plan;
}

void FileFaultsDisarm(void) { atomic_store_explicit(&g_armed, 0, memory_order_release); }

long FileFaultsCount(enum FileFaultCall call) {
    return call < kFileFaultCallCount ? atomic_load_explicit(&g_counts[call], memory_order_acquire) : 0;
}

int FileFaultsFired(void) { return atomic_load_explicit(&g_fired, memory_order_acquire); }

const char* FileFaultsCallName(enum FileFaultCall call) { return call < kFileFaultCallCount ? kCallNames[call] : ""; }

static int Watched(const char* path) {
    if (!path || !Armed()) return 0;
    pthread_mutex_lock(&g_planLock);
    const int watched = strstr(path, g_path) != NULL;
    pthread_mutex_unlock(&g_planLock);
    return watched;
}

// Whether a call that names path relative to a folder descriptor (the *at calls) is on a watched file: the
// path as the caller names it is the folder's own (its link in /proc/self/fd) joined with path; an absolute
// path, or one relative to the current folder, is taken as it is.
static int WatchedAt(int folder, const char* path) {
    if (!path || !Armed()) return 0;
    if (path[0] == '/' || folder == AT_FDCWD) return Watched(path);
    char link[40];
    char whole[8192];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t n = readlink(link, whole, sizeof whole / 2);
    if (n <= 0 || (size_t)n >= sizeof whole / 2) return Watched(path);
    snprintf(whole + n, sizeof whole - (size_t)n, "/%s", path);
    // The system names the folder with single slashes: the watched path is compared so too.
    char squashed[8192];
    Squash(squashed, whole);
    pthread_mutex_lock(&g_planLock);
    const int watched = strstr(squashed, g_squashed) != NULL;
    pthread_mutex_unlock(&g_planLock);
    return watched;
}

// The C library's own function of this name (or the sanitizer's before it), looked up at the first call.
static void* Next(_Atomic(void*)* slot, const char* name) {
    void* next = atomic_load_explicit(slot, memory_order_acquire);
    if (!next) {
        next = dlsym(RTLD_NEXT, name);
        atomic_store_explicit(slot, next, memory_order_release);
    }
    return next;
}
#define REAL(type, name)            \
    static _Atomic(void*) realSlot; \
    __typeof__(type) const real = (__typeof__(type))Next(&realSlot, name)

// The C library's fstat, for this library's own look at which file a descriptor holds: never counted.
static int Examine(int descriptor, struct stat* info) {
    REAL(int (*)(int, struct stat*), "fstat");
    return real(descriptor, info);
}

static void Track(int descriptor, int watched) {
    if (descriptor < 0 || descriptor >= kMostDescriptors) return;
    struct Tracked* tracked = &g_tracked[descriptor];
    struct stat info;
    if (watched && Examine(descriptor, &info) == 0) {
        atomic_store_explicit(&tracked->device, info.st_dev, memory_order_relaxed);
        atomic_store_explicit(&tracked->inode, info.st_ino, memory_order_relaxed);
        atomic_store_explicit(&tracked->state, kWatched, memory_order_release);
    } else {
        atomic_store_explicit(&tracked->state, kUnwatched, memory_order_release);
    }
}

// The state of a descriptor: kUnwatched unless an opening here gave it for a watched file it still holds.
static int StateOf(int descriptor) {
    if (descriptor < 0 || descriptor >= kMostDescriptors || !Armed()) return kUnwatched;
    struct Tracked* tracked = &g_tracked[descriptor];
    const int state = atomic_load_explicit(&tracked->state, memory_order_acquire);
    if (state == kUnwatched) return kUnwatched;
    struct stat info;
    if (Examine(descriptor, &info) == 0 && info.st_dev == atomic_load_explicit(&tracked->device, memory_order_relaxed) &&
        info.st_ino == atomic_load_explicit(&tracked->inode, memory_order_relaxed))
        return state;
    atomic_store_explicit(&tracked->state, kUnwatched, memory_order_release);
    return kUnwatched;
}

// Counts a watched call of a kind; true when it is to fail. A call due in a plan that pauses stops the
// process here, and goes on (false) once it is let go on.
static int Due(enum FileFaultCall call) {
    const long number = atomic_fetch_add(&g_counts[call], 1) + 1;
    const struct FileFaultPlan plan = Plan();
    const long nth = plan.nthOf[call] > 0 ? plan.nthOf[call] : plan.nth;
    if (!(plan.calls & (1u << call)) || nth <= 0) return 0;
    if (number != nth && !(plan.from && number > nth)) return 0;
    atomic_store_explicit(&g_fired, 1, memory_order_release);
    if (!plan.pause) return 1;
    const int saved = errno;
    kill(getpid(), SIGSTOP);
    errno = saved;
    return 0;
}

// The failure of a call that is due: -1 with the plan's error (EIO for a short one or an early end that this
// call cannot make).
static int Fail(void) {
    const int error = Plan().error;
    errno = error > 0 ? error : EIO;
    return -1;
}

static int IsChange(int error) { return error <= kFileFaultBecomesFifo && error >= kFileFaultRunsChange; }

// Runs the plan's change (kFileFaultRunsChange) on this thread, its own calls going straight on.
static void RunChange(void) {
    const struct FileFaultPlan plan = Plan();
    if (!plan.change) return;
    const int saved = errno;
    g_changing = 1;
    plan.change(plan.changeData);
    g_changing = 0;
    errno = saved;
}

// What is at path (in folder) becomes what the change makes it: a FIFO, an empty folder, or a link that
// leads to itself. A file there is removed first, a folder renamed aside to path + "~". The calls go straight
// to the C library, uncounted; errno is kept.
static void Become(int folder, const char* path, int change) {
    REAL(int (*)(int, const char*, int), "unlinkat");
    static _Atomic(void*) renameSlot, mkdirSlot;
    int (*const renameAt)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))Next(&renameSlot, "renameat");
    int (*const mkdirAt)(int, const char*, mode_t) = (int (*)(int, const char*, mode_t))Next(&mkdirSlot, "mkdirat");
    const int saved = errno;
    if (real(folder, path, 0) != 0 && errno == EISDIR) {
        char aside[4096];
        snprintf(aside, sizeof aside, "%s~", path);
        renameAt(folder, path, folder, aside);
    }
    const char* slash = strrchr(path, '/');
    if (change == kFileFaultBecomesFifo) mkfifoat(folder, path, 0644);
    else if (change == kFileFaultBecomesFolder) mkdirAt(folder, path, 0755);
    else symlinkat(slash ? slash + 1 : path, folder, path);
    errno = saved;
}

// Whether a call that is due, naming path (in folder; null for none), fails: a change of kind is made
// instead, and the call goes on as it is.
static int Failing(int folder, const char* path) {
    const int error = Plan().error;
    if (!IsChange(error)) return 1;
    if (error == kFileFaultRunsChange) RunChange();
    else if (path) Become(folder, path, error);
    return 0;
}

// How much of a short read or write of count bytes goes through: half of it (a byte asked is taken whole,
// unless the short write fills the disk: then it cannot go, and 0 is the answer).
static size_t ShortOf(int descriptor, size_t count, int write) {
    if (!write || !Plan().fullAfterShort) return count > 1 ? count / 2 : count;
    atomic_store_explicit(&g_tracked[descriptor].state, kDiskFull, memory_order_release);
    return count / 2;
}

static int Full(void) {
    errno = ENOSPC;
    return -1;
}

static mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

static int Opened(int descriptor, int watched) {
    if (descriptor >= 0 && Armed()) Track(descriptor, watched);
    return descriptor;
}

int open(const char* path, int flags, ...) {
    REAL(int (*)(const char*, int, ...), "open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    const int watched = Watched(path);
    if (watched && Due(kFileFaultOpen) && Failing(AT_FDCWD, path)) return Fail();
    return Opened(real(path, flags, mode), watched);
}

// One function by both names, as in the C library of a 64-bit system.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int folder, const char* path, int flags, ...) {
    REAL(int (*)(int, const char*, int, ...), "openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    const int watched = WatchedAt(folder, path);
    if (watched && Due(kFileFaultOpen) && Failing(folder, path)) return Fail();
    return Opened(real(folder, path, flags, mode), watched);
}

int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

ssize_t read(int descriptor, void* bytes, size_t count) {
    REAL(ssize_t (*)(int, void*, size_t), "read");
    if (StateOf(descriptor) != kUnwatched && Due(kFileFaultRead)) {
        const int error = Plan().error;
        if (error == kFileFaultRunsChange) RunChange();
        if (error == kFileFaultEarlyEnd) return 0;
        if (error && !IsChange(error)) return Fail();
        if (!error) count = ShortOf(descriptor, count, 0);
    }
    return real(descriptor, bytes, count);
}

ssize_t pread(int descriptor, void* bytes, size_t count, off_t offset) {
    REAL(ssize_t (*)(int, void*, size_t, off_t), "pread");
    if (StateOf(descriptor) != kUnwatched && Due(kFileFaultRead)) {
        const int error = Plan().error;
        if (error == kFileFaultRunsChange) RunChange();
        if (error == kFileFaultEarlyEnd) return 0;
        if (error && !IsChange(error)) return Fail();
        if (!error) count = ShortOf(descriptor, count, 0);
    }
    return real(descriptor, bytes, count, offset);
}

ssize_t pread64(int descriptor, void* bytes, size_t count, off_t offset) __attribute__((alias("pread")));

// A stream's read from a watched file counts as a read, and fails (the stream's error indicator set, as
// after a read the system failed) or comes short as one does: a reader that reads through a stream meets
// the fault as one that reads through the descriptor.
size_t fread(void* bytes, size_t size, size_t count, FILE* stream) {
    REAL(size_t (*)(void*, size_t, size_t, FILE*), "fread");
    if (stream && size != 0 && count != 0 && StateOf(fileno(stream)) != kUnwatched && Due(kFileFaultRead)) {
        const int error = Plan().error;
        if (error == kFileFaultRunsChange) RunChange();
        if (error == kFileFaultEarlyEnd) {
#ifdef _IO_EOF_SEEN
            stream->_flags |= _IO_EOF_SEEN;
#endif
            return 0;
        }
        if (error && !IsChange(error)) {
#ifdef _IO_ERR_SEEN
            stream->_flags |= _IO_ERR_SEEN;
#endif
            errno = error;
            return 0;
        }
        if (!error) count = count > 1 ? count / 2 : count;
    }
    return real(bytes, size, count, stream);
}

ssize_t write(int descriptor, const void* bytes, size_t count) {
    REAL(ssize_t (*)(int, const void*, size_t), "write");
    const int state = StateOf(descriptor);
    if (state == kDiskFull) return Full();
    if (state == kWatched && Due(kFileFaultWrite) && Failing(AT_FDCWD, NULL)) {
        if (Plan().error) return Fail();
        count = ShortOf(descriptor, count, 1);
        if (count == 0) return Full();
    }
    return real(descriptor, bytes, count);
}

ssize_t writev(int descriptor, const struct iovec* pieces, int count) {
    REAL(ssize_t (*)(int, const struct iovec*, int), "writev");
    const int state = StateOf(descriptor);
    if (state == kDiskFull) return Full();
    if (state == kWatched && Due(kFileFaultWrite) && Failing(AT_FDCWD, NULL)) {
        if (Plan().error) return Fail();
        // The first piece, or half of it: a part of what was asked.
        for (int i = 0; i < count; ++i) {
            if (pieces[i].iov_len == 0) continue;
            const size_t part = ShortOf(descriptor, pieces[i].iov_len, 1);
            if (part == 0) return Full();
            REAL(ssize_t (*)(int, const void*, size_t), "write");
            return real(descriptor, pieces[i].iov_base, part);
        }
    }
    return real(descriptor, pieces, count);
}

int fsync(int descriptor) {
    REAL(int (*)(int), "fsync");
    if (StateOf(descriptor) != kUnwatched && Due(kFileFaultSync) && Failing(AT_FDCWD, NULL)) return Fail();
    return real(descriptor);
}

int fdatasync(int descriptor) {
    REAL(int (*)(int), "fdatasync");
    if (StateOf(descriptor) != kUnwatched && Due(kFileFaultSync) && Failing(AT_FDCWD, NULL)) return Fail();
    return real(descriptor);
}

int fchmod(int descriptor, mode_t mode) {
    REAL(int (*)(int, mode_t), "fchmod");
    if (StateOf(descriptor) != kUnwatched && Due(kFileFaultMode) && Failing(AT_FDCWD, NULL)) return Fail();
    return real(descriptor, mode);
}

int close(int descriptor) {
    REAL(int (*)(int), "close");
    const int due = StateOf(descriptor) != kUnwatched && Due(kFileFaultClose) && Failing(AT_FDCWD, NULL);
    if (descriptor >= 0 && descriptor < kMostDescriptors)
        atomic_store_explicit(&g_tracked[descriptor].state, kUnwatched, memory_order_release);
    const int closed = real(descriptor);
    // The descriptor is gone, as after a close that fails on Linux; the error is the plan's.
    return due ? Fail() : closed;
}

// A second descriptor of an open file (dup, fcntl's F_DUPFD): watched when the first one is.
static int Duplicated(int descriptor, int copy) {
    if (copy >= 0 && Armed()) Track(copy, StateOf(descriptor) != kUnwatched);
    return copy;
}

int dup(int descriptor) {
    REAL(int (*)(int), "dup");
    return Duplicated(descriptor, real(descriptor));
}

int fcntl(int descriptor, int command, ...) {
    REAL(int (*)(int, int, ...), "fcntl");
    va_list arguments;
    va_start(arguments, command);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = real(descriptor, command, argument);
    if (command == F_DUPFD || command == F_DUPFD_CLOEXEC) return Duplicated(descriptor, result);
    return result;
}

int fcntl64(int descriptor, int command, ...) __attribute__((alias("fcntl")));

static int Either(const char* from, const char* to) { return Watched(from) || Watched(to); }

static int EitherAt(int fromFolder, const char* from, int toFolder, const char* to) {
    return WatchedAt(fromFolder, from) || WatchedAt(toFolder, to);
}

int rename(const char* from, const char* to) {
    REAL(int (*)(const char*, const char*), "rename");
    if (Either(from, to) && Due(kFileFaultRename) && Failing(AT_FDCWD, NULL)) return Fail();
    return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    REAL(int (*)(int, const char*, int, const char*), "renameat");
    if (EitherAt(fromFolder, from, toFolder, to) && Due(kFileFaultRename) && Failing(AT_FDCWD, NULL)) return Fail();
    return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    REAL(int (*)(int, const char*, int, const char*, unsigned int), "renameat2");
    const int watched = EitherAt(fromFolder, from, toFolder, to);
    if (watched && Due(kFileFaultRename) && Failing(AT_FDCWD, NULL)) return Fail();
    if (watched && (flags & RENAME_EXCHANGE) && Plan().noExchange) {
        errno = EINVAL;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}

int link(const char* from, const char* to) {
    REAL(int (*)(const char*, const char*), "link");
    if (Either(from, to) && Due(kFileFaultLink) && Failing(AT_FDCWD, NULL)) return Fail();
    return real(from, to);
}

int unlink(const char* path) {
    REAL(int (*)(const char*), "unlink");
    if (Watched(path) && Due(kFileFaultUnlink) && Failing(AT_FDCWD, path)) return Fail();
    return real(path);
}

int unlinkat(int folder, const char* path, int flags) {
    REAL(int (*)(int, const char*, int), "unlinkat");
    if (WatchedAt(folder, path) && Due(kFileFaultUnlink) && Failing(folder, path)) return Fail();
    return real(folder, path, flags);
}

int mkdir(const char* path, mode_t mode) {
    REAL(int (*)(const char*, mode_t), "mkdir");
    if (Watched(path) && Due(kFileFaultMkdir) && Failing(AT_FDCWD, path)) return Fail();
    return real(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode) {
    REAL(int (*)(int, const char*, mode_t), "mkdirat");
    if (WatchedAt(folder, path) && Due(kFileFaultMkdir) && Failing(folder, path)) return Fail();
    return real(folder, path, mode);
}

DIR* opendir(const char* path) {
    REAL(DIR* (*)(const char*), "opendir");
    const int watched = Watched(path);
    if (watched && Due(kFileFaultList) && Failing(AT_FDCWD, path)) {
        Fail();
        return NULL;
    }
    DIR* const folder = real(path);
    // Its entries are read through a descriptor of its own: watched, its readdir calls count as listings.
    if (folder) Opened(dirfd(folder), watched);
    return folder;
}

// Whether a listing of a folder opened while it was watched fails: readdir gives no entry then, with errno
// set, as it tells a failure (it keeps errno at the folder's end).
static int ListingFails(DIR* folder) {
    return StateOf(dirfd(folder)) != kUnwatched && Due(kFileFaultList) && Failing(AT_FDCWD, NULL) && Fail();
}

struct dirent* readdir(DIR* folder) {
    REAL(struct dirent* (*)(DIR*), "readdir");
    return ListingFails(folder) ? NULL : real(folder);
}

struct dirent64* readdir64(DIR* folder) {
    REAL(struct dirent64* (*)(DIR*), "readdir64");
    return ListingFails(folder) ? NULL : real(folder);
}

int scandir(const char* path, struct dirent*** names, int (*filter)(const struct dirent*),
            int (*order)(const struct dirent**, const struct dirent**)) {
    REAL(int (*)(const char*, struct dirent***, int (*)(const struct dirent*),
                 int (*)(const struct dirent**, const struct dirent**)),
         "scandir");
    if (Watched(path) && Due(kFileFaultList) && Failing(AT_FDCWD, path)) return Fail();
    return real(path, names, filter, order);
}

int scandir64(const char* path, struct dirent64*** names, int (*filter)(const struct dirent64*),
              int (*order)(const struct dirent64**, const struct dirent64**)) {
    REAL(int (*)(const char*, struct dirent64***, int (*)(const struct dirent64*),
                 int (*)(const struct dirent64**, const struct dirent64**)),
         "scandir64");
    if (Watched(path) && Due(kFileFaultList) && Failing(AT_FDCWD, path)) return Fail();
    return real(path, names, filter, order);
}

// An examination by path: a stat when it follows links, an lstat when it does not.
static int Examined(int folder, const char* path, int follow) {
    return WatchedAt(folder, path) && Due(follow ? kFileFaultStat : kFileFaultLstat) && Failing(folder, path);
}

// An examination of an open file.
static int ExaminedOpen(int descriptor) {
    return StateOf(descriptor) != kUnwatched && Due(kFileFaultFstat) && Failing(AT_FDCWD, NULL);
}

int stat(const char* path, struct stat* info) {
    REAL(int (*)(const char*, struct stat*), "stat");
    if (Examined(AT_FDCWD, path, 1)) return Fail();
    return real(path, info);
}

int stat64(const char* path, struct stat64* info) {
    REAL(int (*)(const char*, struct stat64*), "stat64");
    if (Examined(AT_FDCWD, path, 1)) return Fail();
    return real(path, info);
}

int lstat(const char* path, struct stat* info) {
    REAL(int (*)(const char*, struct stat*), "lstat");
    if (Examined(AT_FDCWD, path, 0)) return Fail();
    return real(path, info);
}

int lstat64(const char* path, struct stat64* info) {
    REAL(int (*)(const char*, struct stat64*), "lstat64");
    if (Examined(AT_FDCWD, path, 0)) return Fail();
    return real(path, info);
}

int fstat(int descriptor, struct stat* info) {
    REAL(int (*)(int, struct stat*), "fstat");
    if (ExaminedOpen(descriptor)) return Fail();
    return real(descriptor, info);
}

int fstat64(int descriptor, struct stat64* info) {
    REAL(int (*)(int, struct stat64*), "fstat64");
    if (ExaminedOpen(descriptor)) return Fail();
    return real(descriptor, info);
}

// A path of "" with AT_EMPTY_PATH examines the descriptor itself.
static int ExaminedAt(int folder, const char* path, int flags) {
    if ((flags & AT_EMPTY_PATH) && path && !*path) return ExaminedOpen(folder);
    return Examined(folder, path, !(flags & AT_SYMLINK_NOFOLLOW));
}

int fstatat(int folder, const char* path, struct stat* info, int flags) {
    REAL(int (*)(int, const char*, struct stat*, int), "fstatat");
    if (ExaminedAt(folder, path, flags)) return Fail();
    return real(folder, path, info, flags);
}

int fstatat64(int folder, const char* path, struct stat64* info, int flags) {
    REAL(int (*)(int, const char*, struct stat64*, int), "fstatat64");
    if (ExaminedAt(folder, path, flags)) return Fail();
    return real(folder, path, info, flags);
}

int statx(int folder, const char* path, int flags, unsigned int mask, struct statx* info) {
    REAL(int (*)(int, const char*, int, unsigned int, struct statx*), "statx");
    if (ExaminedAt(folder, path, flags)) return Fail();
    return real(folder, path, flags, mask, info);
}

// The names of the stat family in programs built against a C library older than 2.33.
int __xstat(int version, const char* path, struct stat* info) {
    REAL(int (*)(int, const char*, struct stat*), "__xstat");
    if (Examined(AT_FDCWD, path, 1)) return Fail();
    return real(version, path, info);
}

int __lxstat(int version, const char* path, struct stat* info) {
    REAL(int (*)(int, const char*, struct stat*), "__lxstat");
    if (Examined(AT_FDCWD, path, 0)) return Fail();
    return real(version, path, info);
}

int __fxstat(int version, int descriptor, struct stat* info) {
    REAL(int (*)(int, int, struct stat*), "__fxstat");
    if (ExaminedOpen(descriptor)) return Fail();
    return real(version, descriptor, info);
}

// A place in an open file, measured or set.
static int Sought(int descriptor) {
    return StateOf(descriptor) != kUnwatched && Due(kFileFaultSeek) && Failing(AT_FDCWD, NULL);
}

off_t lseek(int descriptor, off_t offset, int whence) {
    REAL(off_t (*)(int, off_t, int), "lseek");
    if (Sought(descriptor)) return Fail();
    return real(descriptor, offset, whence);
}

off64_t lseek64(int descriptor, off64_t offset, int whence) {
    REAL(off64_t (*)(int, off64_t, int), "lseek64");
    if (Sought(descriptor)) return Fail();
    return real(descriptor, offset, whence);
}

// A stream's seek and tell fail as the seek they make would (its error indicator is left as it was).
static int StreamSought(FILE* stream) { return stream && Sought(fileno(stream)); }

int fseek(FILE* stream, long offset, int whence) {
    REAL(int (*)(FILE*, long, int), "fseek");
    if (StreamSought(stream)) return Fail();
    return real(stream, offset, whence);
}

int fseeko(FILE* stream, off_t offset, int whence) {
    REAL(int (*)(FILE*, off_t, int), "fseeko");
    if (StreamSought(stream)) return Fail();
    return real(stream, offset, whence);
}

int fseeko64(FILE* stream, off64_t offset, int whence) {
    REAL(int (*)(FILE*, off64_t, int), "fseeko64");
    if (StreamSought(stream)) return Fail();
    return real(stream, offset, whence);
}

long ftell(FILE* stream) {
    REAL(long (*)(FILE*), "ftell");
    if (StreamSought(stream)) return Fail();
    return real(stream);
}

off_t ftello(FILE* stream) {
    REAL(off_t (*)(FILE*), "ftello");
    if (StreamSought(stream)) return Fail();
    return real(stream);
}

off64_t ftello64(FILE* stream) {
    REAL(off64_t (*)(FILE*), "ftello64");
    if (StreamSought(stream)) return Fail();
    return real(stream);
}

int access(const char* path, int mode) {
    REAL(int (*)(const char*, int), "access");
    if (Watched(path) && Due(kFileFaultAccess) && Failing(AT_FDCWD, path)) return Fail();
    return real(path, mode);
}

int faccessat(int folder, const char* path, int mode, int flags) {
    REAL(int (*)(int, const char*, int, int), "faccessat");
    if (WatchedAt(folder, path) && Due(kFileFaultAccess) && Failing(folder, path)) return Fail();
    return real(folder, path, mode, flags);
}

int eaccess(const char* path, int mode) {
    REAL(int (*)(const char*, int), "eaccess");
    if (Watched(path) && Due(kFileFaultAccess) && Failing(AT_FDCWD, path)) return Fail();
    return real(path, mode);
}

int euidaccess(const char* path, int mode) {
    REAL(int (*)(const char*, int), "euidaccess");
    if (Watched(path) && Due(kFileFaultAccess) && Failing(AT_FDCWD, path)) return Fail();
    return real(path, mode);
}

#ifdef FILE_FAULTS_PRELOAD
// The settings are read as the program starts, before it makes a call of its own.
__attribute__((constructor)) static void Start(void) { (void)Armed(); }

__attribute__((destructor)) static void WriteCounts(void) {
    if (!g_countsFile) return;
    static _Atomic(void*) openSlot, writeSlot, closeSlot;
    int (*const openFile)(const char*, int, ...) = (int (*)(const char*, int, ...))Next(&openSlot, "open");
    ssize_t (*const writeFile)(int, const void*, size_t) = (ssize_t(*)(int, const void*, size_t))Next(&writeSlot, "write");
    int (*const closeFile)(int) = (int (*)(int))Next(&closeSlot, "close");
    const int file = openFile(g_countsFile, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    char text[1024];
    int length = 0;
    for (int i = 0; i < kFileFaultCallCount; ++i)
        length += snprintf(text + length, sizeof(text) - (size_t)length, "%s %ld\n", kCallNames[i],
                           atomic_load(&g_counts[i]));
    (void)!writeFile(file, text, (size_t)length);
    (void)closeFile(file);
}
#endif
