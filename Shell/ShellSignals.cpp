// The signals: the stop signals and SIGUSR1's memory line, the run's hold on them, and the stop's watchdog.

#include "Shell/ShellSignals.h"

#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Thread.h"
#include "Shell/ConsoleOutput.h"
#include "Shell/ShellHost.h"

#include <malloc.h>
#include <semaphore.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace Shell {

namespace {

// The flags the handlers set are lock-free atomics, not volatile sig_atomic_t: the kernel runs a handler on
// any thread that does not block the signal (a worker's, the stop watchdog's), and the frame loop reads the
// flags from the main thread.
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers' flags must be lock-free");

// The stop signal that arrived (0: none); set by the signal handler, read by the frame loop.
std::atomic<int> g_stopSignal{0};
// Set by SIGUSR1: the frame loop logs the memory line once.
std::atomic<int> g_memoryReportAsked{0};

// Posted by every stop signal, for the stop's watchdog (sem_post is async-signal-safe). Made once, before
// the first handler is installed.
sem_t g_stopPosted;
std::atomic<int> g_stopPostedMade{0};

void MakeStopSemaphore() {
    if (g_stopPostedMade) return;
    sem_init(&g_stopPosted, 0, 0);
    g_stopPostedMade = 1;
}

// When the first SIGINT and the first SIGTERM of the run came, in nanoseconds of the monotonic clock
// (0: none yet).
std::atomic<int64_t> g_firstInterrupt{0};
std::atomic<int64_t> g_firstTermination{0};
static_assert(std::atomic<int64_t>::is_always_lock_free, "the signal handlers' times must be lock-free");

// The monotonic clock, read as a handler may (clock_gettime is async-signal-safe); never 0.
int64_t NowInNanoseconds() {
    struct timespec now = {0, 0};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec + 1;
}

// A script that is running is interrupted too, so the frame loop gets to read the flag. A second SIGINT or
// SIGTERM ends the process at once, as the signal's default action does: only a user sends one again, when
// the first did not stop the player (a script that the stop cannot reach). One stop often comes as copies
// at once, which the kernel keeps apart when the first was delivered before the next was sent: coreutils'
// timeout (without --foreground) signals the player and then its own process group, a supervisor may signal
// the player and its group, and a Ctrl-C reaches the player from the terminal and again from a wrapper that
// passes it on (timeout again). Those that come within a moment of the first are that stop, whoever sent
// them. The kernel drops a signal that the first process of a PID namespace (a container's) sends itself
// with the default action, so that one exits with the status the signal would have given. A closing
// terminal sends SIGHUP more than once (the shell passes its own on to its jobs, and the kernel sends
// another when the shell has gone): each one after the first changes nothing. The handler runs on any
// thread that does not block the signal, so copies may be handled on two threads at the same time.
void OnStopSignal(int signal) {
    const int saved = errno;
    if (signal != SIGHUP) {
        std::atomic<int64_t>& first = signal == SIGINT ? g_firstInterrupt : g_firstTermination;
        const int64_t now = NowInNanoseconds();
        int64_t came = 0;
        if (!first.compare_exchange_strong(came, now)) {
            if (now - came < static_cast<int64_t>(kStopCopiesMilliseconds) * 1000000) {
                errno = saved;
                return;
            }
            if (getpid() == 1) _exit(128 + signal);
            struct sigaction byDefault;
            std::memset(&byDefault, 0, sizeof byDefault);
            byDefault.sa_handler = SIG_DFL;
            sigaction(signal, &byDefault, nullptr);
            raise(signal);  // delivered once the handler returns
            errno = saved;
            return;
        }
    }
    g_stopSignal = signal;
    EngineCore::AIScriptWatchdog::RequestStop();
    if (g_stopPostedMade) sem_post(&g_stopPosted);
    errno = saved;
}

void OnMemoryReportSignal(int) { g_memoryReportAsked = 1; }

// The signals the run takes over: the stop signals (SIGHUP comes when the terminal is closed), then SIGUSR1.
constexpr int kTakenSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
constexpr size_t kTakenSignalCount = sizeof kTakenSignals / sizeof kTakenSignals[0];

static_assert(kTakenSignalCount == 4, "StopSignals keeps the previous action of each signal taken over");

// One line on what the process holds: its resident memory, the engine allocator's bytes (every tag, the
// large Lua blocks included), the Lua pools' blocks in use and the running game's Lua heap.
void LogMemory() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    const double residentKiB = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
    uint32_t luaKiB = 0;
    if (const EngineCore::GameFactory* games = EngineCore::Kernel::GetInstance()->GetGameFactory()) {
        for (uint32_t i = 0; i < games->GetGamesCount(); ++i)
            if (const EngineCore::AIScriptHost* host = games->GetGameAt(i)->GetScriptHost()) luaKiB += host->GetMemoryUsed();
    }
    // What the C heap hands out (the engine allocator's blocks and the libraries' own).
    const struct mallinfo2 heap = mallinfo2();
    EngineCore::Log::MessageF(6, "Memory: resident %.0f KiB, C heap %zu bytes in use, engine allocator %u bytes, Lua pools "
                                 "%u/%u/%u blocks, Lua heap %u KiB",
                              residentKiB, heap.uordblks + heap.hblkhd, EngineCore::Memory::GetAllocatedBytes(),
                              EngineCore::LUAMemoryWrapper::GetUsedCount(0), EngineCore::LUAMemoryWrapper::GetUsedCount(1),
                              EngineCore::LUAMemoryWrapper::GetUsedCount(2), luaKiB);
}

}  // namespace

bool StopSignalCame() { return g_stopSignal != 0; }

int StopSignalNumber() { return g_stopSignal; }

void LogMemoryWhenAsked() {
    if (!g_memoryReportAsked.exchange(0)) return;
    LogMemory();
}

void TakeOverSignals() {
    MakeStopSemaphore();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStopSignal;
    action.sa_flags = 0;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A stop signal that the caller ignored stays ignored, as in any program: SIGHUP under nohup, SIGINT
        // in a script's background job.
        struct sigaction inherited;
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    action.sa_handler = OnMemoryReportSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    // A write past the file-size limit (ulimit -f) fails with EFBIG and is told as any failed write, where
    // SIGXFSZ would end the process with nothing saved.
    signal(SIGXFSZ, SIG_IGN);
}

StopSignals::StopSignals() {
    for (size_t i = 0; i < kTakenSignalCount; ++i) sigaction(kTakenSignals[i], nullptr, &m_previous[i]);
    if (g_stopSignal == 0) TakeOverSignals();
}

StopSignals::~StopSignals() {
    for (size_t i = 0; i < kTakenSignalCount; ++i) sigaction(kTakenSignals[i], &m_previous[i], nullptr);
    g_stopSignal = 0;
    g_firstInterrupt = 0;
    g_firstTermination = 0;
    g_memoryReportAsked = 0;
}

StopWatchdog::StopWatchdog() {
    MakeStopSemaphore();
    // Posts of earlier runs are forgotten; a stop that came before this run (during the start-up)
    // counts.
    while (sem_trywait(&g_stopPosted) == 0) {
    }
    if (g_stopSignal != 0) sem_post(&g_stopPosted);
    m_started = EngineCore::StartSystemThread("the stop's watchdog", &StopWatchdog::Entry, this,
                                              EngineCore::WithoutThread::kEndTheRun, &m_thread) == 0;
}

StopWatchdog::~StopWatchdog() {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_wake.notify_all();
    sem_post(&g_stopPosted);
    if (m_started) pthread_join(m_thread, nullptr);
}

void StopWatchdog::Note(Step step) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_step = step;
    }
    m_wake.notify_all();
}

void StopWatchdog::SetSavedByShutdown(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_savedByShutdown = what;
}

void* StopWatchdog::Entry(void* watchdog) {
    static_cast<StopWatchdog*>(watchdog)->Run();
    return nullptr;
}

void StopWatchdog::Run() {
    for (;;) {
        while (sem_wait(&g_stopPosted) != 0 && errno == EINTR) {
        }
        std::unique_lock<std::mutex> lock(m_lock);
        if (m_quit) return;
        if (g_stopSignal != 0) break;
    }
    std::unique_lock<std::mutex> lock(m_lock);
    while (!m_quit) {
        const Step step = m_step;
        const int grace = step == kShuttingDown ? kShutdownGraceSeconds : kStopGraceSeconds;
        if (!m_wake.wait_for(lock, std::chrono::seconds(grace), [&] { return m_quit || m_step != step; }))
            GiveUp(step, grace);
    }
}

// The one line, written straight to the descriptor (the main thread may hold the standard streams'
// locks), then the end.
void StopWatchdog::GiveUp(Step step, int grace) {
    char line[1024];
    const int signal = g_stopSignal;
    if (step == kSaved) {
        std::snprintf(line, sizeof line,
                      "oru-player: stopped by signal %d: the window did not go within %d s (its display does not "
                      "answer); the player ends now, with everything saved",
                      signal, grace);
    } else {
        std::snprintf(line, sizeof line,
                      "oru-player: stopped by signal %d: the player did not %s within %d s (it waits outside the "
                      "game, as for a display that does not answer); it ends now without its shutdown: %s not "
                      "saved and the log not completed",
                      signal, step == kRunning ? "come to its shutdown" : "end its shutdown", grace,
                      m_savedByShutdown.empty() ? "the configuration and the game's data are"
                                                : m_savedByShutdown.c_str());
    }
    // A second at most: a standard error that nobody reads must not hold the end. As the first process of a
    // PID namespace, the end waits for what writes the line (a second SIGINT or SIGTERM ends it at once).
    ConsoleOutput::WriteLastErrorLine(line);
    ConsoleOutput::AwaitFinishers(nullptr);
    _exit(kExitCannotRun);
}

}  // namespace Shell
