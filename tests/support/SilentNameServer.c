// A name server that takes every query and answers none: the C library's getaddrinfo, defined again so that
// the look-up of a name that ends in ".silent" (such as "game.silent") waits, as a look-up waits for such a
// name server; every other name goes on to the C library (through a sanitizer's runtime, when the program has
// one) through RTLD_NEXT. The code runs unchanged, in either of two ways:
//
//  - linked into a test executable (only those that tests/CMakeLists.txt lists), told through
//    SilentNameServer.h: a held look-up waits until the test lets the held ones go (SilentNamesRelease), and
//    then fails as the system's look-up fails once its name servers have timed out (EAI_AGAIN). A definition
//    in the executable comes before the C library's, and before a sanitizer's, so every caller in the process
//    meets it;
//  - preloaded (LD_PRELOAD) into one of the project's programs, as libSilentNameServer.so (built with
//    SILENT_NAMES_PRELOAD and without the sanitizers, loaded after the sanitizer's runtime when the program
//    has one): a held look-up never ends. When ORU_SILENT_NAMES_SEEN names a file, each held look-up
//    appends its name and a line end to it, so that a test knows the look-up is under way.

#define _GNU_SOURCE
#include "SilentNameServer.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netdb.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*LookUpFunction)(const char*, const char*, const struct addrinfo*, struct addrinfo**);

static _Atomic(LookUpFunction) g_next;
static atomic_long g_asked;
static atomic_int g_held;

static int IsSilent(const char* name) {
    static const char kSuffix[] = ".silent";
    const size_t length = name ? strlen(name) : 0;
    return length >= sizeof kSuffix - 1 && strcmp(name + length - (sizeof kSuffix - 1), kSuffix) == 0;
}

#ifdef SILENT_NAMES_PRELOAD

__attribute__((noreturn)) static int Hold(const char* name) {
    atomic_fetch_add(&g_asked, 1);
    atomic_fetch_add(&g_held, 1);
    const char* seen = getenv("ORU_SILENT_NAMES_SEEN");
    if (seen && *seen) {
        const int fd = open(seen, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t written = write(fd, name, strlen(name));
            written += write(fd, "\n", 1);
            (void)written;
            close(fd);
        }
    }
    for (;;) sleep(60);
}

#else

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_released = PTHREAD_COND_INITIALIZER;
static unsigned long g_generation;  // under g_lock

static int Hold(const char* name) {
    (void)name;
    pthread_mutex_lock(&g_lock);
    atomic_fetch_add(&g_asked, 1);
    atomic_fetch_add(&g_held, 1);
    const unsigned long generation = g_generation;
    while (generation == g_generation) pthread_cond_wait(&g_released, &g_lock);
    atomic_fetch_sub(&g_held, 1);
    pthread_mutex_unlock(&g_lock);
    return EAI_AGAIN;
}

void SilentNamesRelease(void) {
    pthread_mutex_lock(&g_lock);
    ++g_generation;
    pthread_cond_broadcast(&g_released);
    pthread_mutex_unlock(&g_lock);
}

#endif

long SilentNamesAsked(void) { return atomic_load(&g_asked); }

int SilentNamesHeld(void) { return atomic_load(&g_held); }

int getaddrinfo(const char* node, const char* service, const struct addrinfo* hints, struct addrinfo** result) {
    if (IsSilent(node)) return Hold(node);
    LookUpFunction next = atomic_load(&g_next);
    if (!next) {
        next = (LookUpFunction)dlsym(RTLD_NEXT, "getaddrinfo");
        atomic_store(&g_next, next);
    }
    return next ? next(node, service, hints, result) : EAI_FAIL;
}
