// The C heap's allocation functions, defined again so that a test can make the heap refuse one block of a
// program it runs (or that block and every later one), as a heap that runs out refuses it, and see what the
// program does then. Preloaded (LD_PRELOAD) into one of the project's programs as libHeapRefusals.so (used
// through HeapRefusals.h), told what to refuse by the program's environment. The C++ library's operator new
// takes its blocks from malloc, so its blocks are among them.
//
// Only the blocks that the main thread asks for from the first line of main on are counted (and may be
// refused): what the loader and the libraries' own start-up take comes before a program's work, and the
// order of other threads' requests changes from run to run. With ORU_HEAP_FROM_START they are counted from
// the program's own first code on: its static initialisers, which run after the libraries' start-up, right
// before main. ODE's start (dInitODE2) and Mesa's teardown of an EGL display (eglMakeCurrent, eglDestroyContext,
// eglTerminate, eglReleaseThread), which crash on a refused block of their own, are spared.
//
//   ORU_HEAP_REFUSE      which block is refused, counted from 1 in the order they are asked for (0: none)
//   ORU_HEAP_LATER       when "1", every block asked for after it is refused too
//   ORU_HEAP_COUNTS      a file that gets, at the program's end, how many blocks it asked for ("846\n")
//   ORU_HEAP_FROM_START  when "1", the blocks of the program's static initialisers are counted too
//   ORU_HEAP_AT_MAIN     a file that gets, at the first line of main, how many blocks were asked for before
//   ORU_HEAP_SITES       a file that gets, for each counted block in turn, a line naming where it was asked
//                        for: the function that asked the heap and the program's own calls on the way to it
//                        (addresses of this run), so that a walk can tell blocks asked at the same place apart
//                        from the others
//
// It passes every request on to the C library's own functions (__libc_malloc and the rest), so it needs no
// look-up while it runs. Built without the sanitizers; a program built with AddressSanitizer has its own
// allocator, which this one cannot stand in for, so tests run it only in builds without them.

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ProgramCode.h"

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);
extern void* __libc_valloc(size_t size);
extern void* __libc_pvalloc(size_t size);

static unsigned long g_refused;     // the block refused (0: none)
static int g_later;                 // every later one too
static const char* g_countsPath;    // where the count goes at the end
static const char* g_atMainPath;    // where the count at main's first line goes
static unsigned long g_asked;       // blocks asked for by the main thread since main began
static __thread int t_counted;      // this thread is the main thread, in main
static __thread int t_spared;       // inside a library call whose blocks are spared (dInitODE2, EGL's end)
static int g_sites = -1;            // the file the blocks' places go to (-1: none)
static __thread int t_unwinding;    // this thread is reading its own stack (its blocks are the unwinder's)
static uintptr_t g_programStart, g_programEnd;  // the program's own code

// The place of the block being counted, written as one line: the address of the caller of the heap, then the
// first of the program's own return addresses on the stack. Neither it nor Refuse is inlined, so that the
// caller of the heap's function is the fourth frame.
__attribute__((noinline)) static void WriteSite(void) {
    enum { kFrames = 48, kOwn = 6 };
    void* frames[kFrames];
    ++t_unwinding;
    const int count = backtrace(frames, kFrames);
    --t_unwinding;
    char line[kOwn * 20 + 40];
    // frames[0] is here, frames[1] Refuse, frames[2] the heap function, frames[3] its caller.
    int at = snprintf(line, sizeof line, "%lx", count > 3 ? (unsigned long)(uintptr_t)frames[3] : 0ul);
    int own = 0;
    for (int i = 3; i < count && own < kOwn; ++i) {
        const uintptr_t address = (uintptr_t)frames[i];
        if (address < g_programStart || address >= g_programEnd) continue;
        at += snprintf(line + at, sizeof line - (size_t)at, " %lx", (unsigned long)address);
        ++own;
    }
    line[at++] = '\n';
    if (write(g_sites, line, (size_t)at) < 0) {
    }
}

// Counts one block asked for; whether it is refused (errno then says so).
__attribute__((noinline)) static int Refuse(void) {
    if (!t_counted || t_spared || t_unwinding) return 0;
    const unsigned long n = ++g_asked;
    if (g_sites >= 0) WriteSite();
    if (g_refused == 0 || n < g_refused || (n > g_refused && !g_later)) return 0;
    errno = ENOMEM;
    return 1;
}

void* malloc(size_t size) { return Refuse() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return Refuse() ? NULL : __libc_calloc(count, size); }
void* realloc(void* block, size_t size) {
    // A shrink to nothing frees: nothing is asked for.
    if (block && size == 0) return __libc_realloc(block, size);
    return Refuse() ? NULL : __libc_realloc(block, size);
}
void* reallocarray(void* block, size_t count, size_t size) {
    if (size && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    return realloc(block, count * size);
}
void* memalign(size_t alignment, size_t size) { return Refuse() ? NULL : __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
void* valloc(size_t size) { return Refuse() ? NULL : __libc_valloc(size); }
void* pvalloc(size_t size) { return Refuse() ? NULL : __libc_pvalloc(size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    if (Refuse()) return ENOMEM;
    void* block = __libc_memalign(alignment, size);
    if (!block) return ENOMEM;
    *out = block;
    return 0;
}

static void WriteCountTo(const char* path) {
    if (!path) return;
    const int file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    char text[32];
    const int n = snprintf(text, sizeof text, "%lu\n", g_asked);
    if (n > 0 && write(file, text, (size_t)n) < 0) {
    }
    close(file);
}

static void WriteCount(void) { WriteCountTo(g_countsPath); }

// ODE's start writes through a block it never checks (a fault of the library, which its callers cannot
// mend): the blocks it asks for are neither counted nor refused.
int dInitODE2(unsigned int flags) {
    ++t_spared;
    typedef int (*Init)(unsigned int);
    const Init start = (Init)dlsym(RTLD_NEXT, "dInitODE2");
    const int started = start ? start(flags) : 0;
    --t_spared;
    return started;
}

// Mesa's teardown of a display and its context writes through blocks it never checks either: the blocks
// asked for inside these calls of EGL (the player's end of its headless context) are spared too. Its types,
// without its header: a display, a surface and a context are pointers, a boolean an unsigned int.
typedef unsigned int (*EGLCall0)(void);
typedef unsigned int (*EGLCall1)(void*);
typedef unsigned int (*EGLCall2)(void*, void*);
typedef unsigned int (*EGLCall4)(void*, void*, void*, void*);

unsigned int eglMakeCurrent(void* display, void* draw, void* read, void* context) {
    ++t_spared;
    const EGLCall4 next = (EGLCall4)dlsym(RTLD_NEXT, "eglMakeCurrent");
    const unsigned int done = next ? next(display, draw, read, context) : 0;
    --t_spared;
    return done;
}

unsigned int eglDestroyContext(void* display, void* context) {
    ++t_spared;
    const EGLCall2 next = (EGLCall2)dlsym(RTLD_NEXT, "eglDestroyContext");
    const unsigned int done = next ? next(display, context) : 0;
    --t_spared;
    return done;
}

unsigned int eglTerminate(void* display) {
    ++t_spared;
    const EGLCall1 next = (EGLCall1)dlsym(RTLD_NEXT, "eglTerminate");
    const unsigned int done = next ? next(display) : 0;
    --t_spared;
    return done;
}

unsigned int eglReleaseThread(void) {
    ++t_spared;
    const EGLCall0 next = (EGLCall0)dlsym(RTLD_NEXT, "eglReleaseThread");
    const unsigned int done = next ? next() : 0;
    --t_spared;
    return done;
}

typedef int (*MainFunction)(int, char**, char**);
static MainFunction g_main;


// Opens the file of the blocks' places, and unwinds once, so that the unwinder's own start (it loads a
// library) comes before any block is counted.
static void OpenSites(void) {
    const char* sites = getenv("ORU_HEAP_SITES");
    if (!sites) return;
    FindProgramCode(&g_programStart, &g_programEnd);
    void* frames[4];
    ++t_unwinding;
    backtrace(frames, 4);
    --t_unwinding;
    g_sites = open(sites, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_APPEND, 0644);
}

// Reads what to refuse from the environment.
static void ReadPlan(void) {
    const char* refused = getenv("ORU_HEAP_REFUSE");
    const char* later = getenv("ORU_HEAP_LATER");
    g_refused = refused ? strtoul(refused, NULL, 10) : 0;
    g_later = later && strcmp(later, "1") == 0;
    g_countsPath = getenv("ORU_HEAP_COUNTS");
    g_atMainPath = getenv("ORU_HEAP_AT_MAIN");
    OpenSites();
}

static int CountedMain(int argc, char** argv, char** environment) {
    WriteCountTo(g_atMainPath);
    // The count is written at every normal end, exit called from anywhere included.
    atexit(WriteCount);
    t_counted = 1;
    return g_main(argc, argv, environment);
}

typedef int (*StartMain)(MainFunction, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*loaderFini)(void), void* stackEnd) {
    const StartMain start = (StartMain)dlsym(RTLD_NEXT, "__libc_start_main");
    g_main = main;
    ReadPlan();
    // The program's static initialisers run inside the C library's start, before main.
    const char* fromStart = getenv("ORU_HEAP_FROM_START");
    if (fromStart && strcmp(fromStart, "1") == 0) t_counted = 1;
    return start(CountedMain, argc, argv, init, fini, loaderFini, stackEnd);
}
