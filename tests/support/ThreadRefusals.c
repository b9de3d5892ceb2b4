// The C library's start of a thread, defined again so that a test can have the system refuse one thread start
// of a program it runs (or that start and every later one) as a system short of memory refuses it (EAGAIN: no
// room for the thread's stack), and see what the program does then. Preloaded (LD_PRELOAD, after a sanitizer's
// runtime when the program has one) into one of the project's programs as libThreadRefusals.so (used through
// ThreadRefusals.h), told what to refuse by the program's environment:
//
//   ORU_THREAD_REFUSE  which start is refused, counted from 1 in the order they are asked for (0: none)
//   ORU_THREAD_LATER   when "1", every start asked for after it is refused too
//   ORU_THREAD_COUNTS  a file that gets how many starts the program asked for ("9\n"), written again at each
//                      start (a program may end by _exit)
//
//   ORU_THREAD_PROGRAM the name of the program that counts and refuses (others that inherit the environment, a
//                      shell or `timeout` before it, a program it starts, do neither)
//
// Only the program's own starts count and may be refused: those its own code asks for, directly or through the
// C++ library's std::thread. The libraries' own threads start as asked: how a library answers a thread it is
// refused is the library's (Mesa's software rasteriser waits for ever for the queue it could not start).

#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ProgramCode.h"

typedef int (*Create)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

static unsigned long g_refused;   // the start refused (0: none)
static int g_later;               // every later one too
static const char* g_countsPath;  // where the count goes at the end
static unsigned long g_asked;     // starts asked for so far
static uintptr_t g_programStart, g_programEnd;  // the program's own code


// Whether the program's own code asked for this start: the first caller on the stack that is neither this
// library, the C library, the C++ library (std::thread) nor a sanitizer's runtime lies in the program.
static int AskedByTheProgram(void) {
    void* frames[32];
    const int count = backtrace(frames, 32);
    for (int i = 1; i < count; ++i) {
        const uintptr_t address = (uintptr_t)frames[i];
        if (address >= g_programStart && address < g_programEnd) return 1;
        Dl_info object;
        if (!dladdr(frames[i], &object) || !object.dli_fname) return 0;
        const char* name = strrchr(object.dli_fname, '/');
        name = name ? name + 1 : object.dli_fname;
        if (strncmp(name, "libThreadRefusals", 17) != 0 && strncmp(name, "libc.so", 7) != 0 &&
            strncmp(name, "libstdc++", 9) != 0 && strncmp(name, "libasan", 7) != 0 && strncmp(name, "libtsan", 7) != 0)
            return 0;
    }
    return 0;
}

// Writes count over the file of the counts (pwrite at 0 of a line of fixed width: no truncation, so that two
// threads that start threads at once leave a whole line, the later count or the earlier).
static void WriteCount(unsigned long count) {
    static int file = -1;
    if (!g_countsPath) return;
    if (file < 0) file = open(g_countsPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) return;
    char text[32];
    const int n = snprintf(text, sizeof text, "%10lu\n", count);
    if (n > 0 && pwrite(file, text, (size_t)n, 0) < 0) {
    }
}

__attribute__((constructor)) static void ReadPlan(void) {
    const char* program = getenv("ORU_THREAD_PROGRAM");
    if (program && strcmp(program, program_invocation_short_name) != 0) return;
    const char* refused = getenv("ORU_THREAD_REFUSE");
    const char* later = getenv("ORU_THREAD_LATER");
    g_refused = refused ? strtoul(refused, NULL, 10) : 0;
    g_later = later && strcmp(later, "1") == 0;
    g_countsPath = getenv("ORU_THREAD_COUNTS");
    FindProgramCode(&g_programStart, &g_programEnd);
    // The unwinder's own start (it loads a library) before any thread.
    void* frames[2];
    backtrace(frames, 2);
    WriteCount(0);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*run)(void*), void* argument) {
    static Create next;
    if (!next) next = (Create)dlsym(RTLD_NEXT, "pthread_create");
    if (!next || !g_programEnd || !AskedByTheProgram()) return next ? next(thread, attributes, run, argument) : EAGAIN;
    const unsigned long n = __atomic_add_fetch(&g_asked, 1, __ATOMIC_ACQ_REL);
    WriteCount(n);
    if (g_refused != 0 && (n == g_refused || (g_later && n > g_refused))) return EAGAIN;
    return next(thread, attributes, run, argument);
}
