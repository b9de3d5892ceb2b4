// A library a test preloads into one of the project's programs (LD_PRELOAD) to make one call on the files it
// writes fail as a failing disk makes it fail, so that the test sees what the program leaves behind. The
// program runs unchanged: its calls to open, read, write, fsync, close, rename, unlink and mkdir pass
// through here to the C library, and the one chosen fails. Set in the program's environment:
//
//   ORU_FAULT_PATH    the files watched: those whose path (as the program names it) contains this text; a
//                     rename is watched when either of its paths is
//   ORU_FAULT_CALL    the kind of call that fails: open, read, write, fsync, close, rename, unlink or mkdir
//                     (or several, "rename,unlink", each counted on its own)
//   ORU_FAULT_NTH     which of the watched calls of that kind fails, counted from 1 in the order they come
//   ORU_FAULT_FROM    when "1", that call and every later one of its kind fail (a disk that stays broken)
//   ORU_FAULT_ERROR   EIO, ENOSPC, or "short": a write that takes half its bytes, after which every write to
//                     that file fails with ENOSPC (a disk that filled up during the write)
//   ORU_FAULT_COUNTS  a file that gets, at the program's end, how many watched calls of each kind it made
//                     ("open 3\nread 2\n..."), for a test that fails each of them in turn
//   ORU_FAULT_NO_EXCHANGE  when "1", a watched rename that exchanges two names (renameat2's RENAME_EXCHANGE)
//                     fails with EINVAL, as on a file system that cannot exchange names (NFS, FAT)
//
// Without ORU_FAULT_PATH nothing is watched. A failed close closes the descriptor all the same, as Linux
// does; a failed rename, unlink or mkdir changes nothing. Written in C, without sanitizers, so that it needs no
// runtime of its own in the program it is loaded into.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

enum Call { kOpen, kRead, kWrite, kFsync, kClose, kRename, kUnlink, kMkdir, kCallCount };
static const char* const kCallNames[kCallCount] = {"open",   "read",   "write", "fsync",
                                                   "close",  "rename", "unlink", "mkdir"};

#define kMaxDescriptors 65536

static struct {
    atomic_int ready;  // 0 not yet, 1 being read, 2 read
    const char* path;
    unsigned calls;  // a bit for each kind of call that fails
    long nth;
    int from;
    int error;  // an errno value, or 0 for a short write
    const char* counts;
    int noExchange;
} g_setting;

static atomic_long g_counts[kCallCount];
// Per descriptor: 1 when it was opened on a watched path, 2 when a short write has filled its disk.
static atomic_char g_watched[kMaxDescriptors];

static void ReadSetting(void) {
    int expected = 0;
    if (!atomic_compare_exchange_strong(&g_setting.ready, &expected, 1)) {
        while (atomic_load(&g_setting.ready) != 2) {
        }
        return;
    }
    const char* path = getenv("ORU_FAULT_PATH");
    g_setting.path = path && *path ? path : NULL;
    g_setting.calls = 0;
    const char* call = getenv("ORU_FAULT_CALL");
    for (int i = 0; call && i < kCallCount; ++i) {
        const size_t length = strlen(kCallNames[i]);
        for (const char* at = call; (at = strstr(at, kCallNames[i])) != NULL; at += length)
            if ((at == call || at[-1] == ',') && (at[length] == ',' || at[length] == '\0')) g_setting.calls |= 1u << i;
    }
    const char* nth = getenv("ORU_FAULT_NTH");
    g_setting.nth = nth ? strtol(nth, NULL, 10) : 0;
    const char* from = getenv("ORU_FAULT_FROM");
    g_setting.from = from && strcmp(from, "1") == 0;
    const char* error = getenv("ORU_FAULT_ERROR");
    g_setting.error = !error || strcmp(error, "EIO") == 0 ? EIO : strcmp(error, "ENOSPC") == 0 ? ENOSPC : 0;
    g_setting.counts = getenv("ORU_FAULT_COUNTS");
    const char* noExchange = getenv("ORU_FAULT_NO_EXCHANGE");
    g_setting.noExchange = noExchange && strcmp(noExchange, "1") == 0;
    atomic_store(&g_setting.ready, 2);
}

static int Watched(const char* path) {
    if (atomic_load(&g_setting.ready) != 2) ReadSetting();
    return g_setting.path && path && strstr(path, g_setting.path) != NULL;
}

static int WatchedDescriptor(int descriptor) {
    if (atomic_load(&g_setting.ready) != 2) ReadSetting();
    return descriptor >= 0 && descriptor < kMaxDescriptors && atomic_load(&g_watched[descriptor]) != 0;
}

// Counts a watched call; true when it is to fail.
static int Fails(enum Call call) {
    const long number = atomic_fetch_add(&g_counts[call], 1) + 1;
    if (!(g_setting.calls & (1u << call)) || g_setting.nth <= 0) return 0;
    return number == g_setting.nth || (g_setting.from && number > g_setting.nth);
}

static void* Next(const char* name) { return dlsym(RTLD_NEXT, name); }

typedef int (*OpenCall)(const char*, int, ...);
typedef int (*OpenAtCall)(int, const char*, int, ...);
typedef ssize_t (*ReadCall)(int, void*, size_t);
typedef ssize_t (*WriteCall)(int, const void*, size_t);
typedef int (*DescriptorCall)(int);
typedef int (*RenameCall)(const char*, const char*);
typedef int (*RenameAtCall)(int, const char*, int, const char*);
typedef int (*RenameAt2Call)(int, const char*, int, const char*, unsigned int);
typedef int (*PathCall)(const char*);
typedef int (*UnlinkAtCall)(int, const char*, int);
typedef int (*MkdirCall)(const char*, mode_t);
typedef int (*MkdirAtCall)(int, const char*, mode_t);

// The C library's own function of this name, looked up at the first call.
#define REAL(type, name) \
    static type real = NULL; \
    if (!real) real = (type)Next(name)

static int Opened(int descriptor, const char* path) {
    if (descriptor >= 0 && descriptor < kMaxDescriptors) atomic_store(&g_watched[descriptor], Watched(path) ? 1 : 0);
    return descriptor;
}

static int OpenFails(const char* path) {
    if (!Watched(path) || !Fails(kOpen)) return 0;
    errno = g_setting.error ? g_setting.error : EIO;
    return 1;
}

static mode_t ModeOf(int flags, va_list arguments) {
    return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? (mode_t)va_arg(arguments, int) : 0;
}

int open(const char* path, int flags, ...) {
    REAL(OpenCall, "open");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (OpenFails(path)) return -1;
    return Opened(real(path, flags, mode), path);
}

// One function by both names, as in the C library of a 64-bit system.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int openat(int folder, const char* path, int flags, ...) {
    REAL(OpenAtCall, "openat");
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = ModeOf(flags, arguments);
    va_end(arguments);
    if (OpenFails(path)) return -1;
    return Opened(real(folder, path, flags, mode), path);
}

int openat64(int folder, const char* path, int flags, ...) __attribute__((alias("openat")));

ssize_t read(int descriptor, void* bytes, size_t count) {
    REAL(ReadCall, "read");
    if (WatchedDescriptor(descriptor) && Fails(kRead)) {
        errno = g_setting.error ? g_setting.error : EIO;
        return -1;
    }
    return real(descriptor, bytes, count);
}

ssize_t write(int descriptor, const void* bytes, size_t count) {
    REAL(WriteCall, "write");
    if (!WatchedDescriptor(descriptor)) return real(descriptor, bytes, count);
    if (atomic_load(&g_watched[descriptor]) == 2) {
        errno = ENOSPC;
        return -1;
    }
    if (!Fails(kWrite)) return real(descriptor, bytes, count);
    if (g_setting.error) {
        errno = g_setting.error;
        return -1;
    }
    atomic_store(&g_watched[descriptor], 2);
    if (count / 2 == 0) {
        errno = ENOSPC;
        return -1;
    }
    return real(descriptor, bytes, count / 2);
}

static int SyncFails(int descriptor) {
    if (!WatchedDescriptor(descriptor) || !Fails(kFsync)) return 0;
    errno = g_setting.error ? g_setting.error : EIO;
    return 1;
}

int fsync(int descriptor) {
    REAL(DescriptorCall, "fsync");
    return SyncFails(descriptor) ? -1 : real(descriptor);
}

int fdatasync(int descriptor) {
    REAL(DescriptorCall, "fdatasync");
    return SyncFails(descriptor) ? -1 : real(descriptor);
}

int close(int descriptor) {
    REAL(DescriptorCall, "close");
    const int watched = WatchedDescriptor(descriptor);
    if (watched) atomic_store(&g_watched[descriptor], 0);
    const int closed = real(descriptor);
    if (closed != 0 || !watched || !Fails(kClose)) return closed;
    errno = g_setting.error ? g_setting.error : EIO;
    return -1;
}

static int RenameFails(const char* from, const char* to) {
    if (!(Watched(from) || Watched(to)) || !Fails(kRename)) return 0;
    errno = g_setting.error ? g_setting.error : EIO;
    return 1;
}

int rename(const char* from, const char* to) {
    REAL(RenameCall, "rename");
    return RenameFails(from, to) ? -1 : real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    REAL(RenameAtCall, "renameat");
    return RenameFails(from, to) ? -1 : real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) {
    REAL(RenameAt2Call, "renameat2");
    if (RenameFails(from, to)) return -1;
    if ((flags & RENAME_EXCHANGE) && g_setting.noExchange && (Watched(from) || Watched(to))) {
        errno = EINVAL;
        return -1;
    }
    return real(fromFolder, from, toFolder, to, flags);
}

static int UnlinkFails(const char* path) {
    if (!Watched(path) || !Fails(kUnlink)) return 0;
    errno = g_setting.error ? g_setting.error : EIO;
    return 1;
}

int unlink(const char* path) {
    REAL(PathCall, "unlink");
    return UnlinkFails(path) ? -1 : real(path);
}

int unlinkat(int folder, const char* path, int flags) {
    REAL(UnlinkAtCall, "unlinkat");
    return UnlinkFails(path) ? -1 : real(folder, path, flags);
}

static int MkdirFails(const char* path) {
    if (!Watched(path) || !Fails(kMkdir)) return 0;
    errno = g_setting.error ? g_setting.error : EIO;
    return 1;
}

int mkdir(const char* path, mode_t mode) {
    REAL(MkdirCall, "mkdir");
    return MkdirFails(path) ? -1 : real(path, mode);
}

int mkdirat(int folder, const char* path, mode_t mode) {
    REAL(MkdirAtCall, "mkdirat");
    return MkdirFails(path) ? -1 : real(folder, path, mode);
}

// The settings are read as the program starts, before it makes a call of its own.
__attribute__((constructor)) static void Start(void) {
    if (atomic_load(&g_setting.ready) != 2) ReadSetting();
}

__attribute__((destructor)) static void WriteCounts(void) {
    if (!g_setting.counts) return;
    const OpenCall openFile = (OpenCall)Next("open");
    const WriteCall writeFile = (WriteCall)Next("write");
    const DescriptorCall closeFile = (DescriptorCall)Next("close");
    const int file = openFile(g_setting.counts, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    char text[1024];
    int length = 0;
    for (int i = 0; i < kCallCount; ++i)
        length += snprintf(text + length, sizeof(text) - (size_t)length, "%s %ld\n", kCallNames[i],
                           atomic_load(&g_counts[i]));
    (void)!writeFile(file, text, (size_t)length);
    (void)closeFile(file);
}
