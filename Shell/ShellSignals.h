#pragma once
// The signals and the stop's watchdog. SIGINT, SIGTERM and SIGHUP end the run through the normal shutdown
// (the same as closing the window: the log is completed and the configuration saved); one that comes while
// a script runs interrupts the script first (AIScriptWatchdog), and one that comes during the start-up ends
// the run as soon as the start-up can stop. SIGUSR1 logs one line of the memory the process holds. The
// stop's watchdog ends the process when the main thread does not come out of a stop within a few seconds.
// Main thread, except the handlers and the watchdog's own thread.

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <string>

namespace Shell {

/// A SIGINT or SIGTERM that comes within this many milliseconds of the first of its kind is a copy of that
/// stop, whoever sent it (a sender that signals the player and then its process group, as coreutils' timeout
/// does; a terminal's Ctrl-C and a wrapper that passes it on), never the user's second signal. A whole second:
/// a busy machine may hold the sender between its copies, and a user sends the second only on seeing that the
/// first did not stop the player.
constexpr int kStopCopiesMilliseconds = 1000;

/// Takes SIGINT, SIGTERM, SIGHUP (they end the run through the normal shutdown; a second SIGINT or SIGTERM,
/// once its copies' moment (kStopCopiesMilliseconds) has passed, ends the process at once, as its default
/// action does, or, in the first process of a PID namespace, which no default action ends, by exiting with
/// 128 + the signal, while a second SIGHUP, which a closing terminal sends, changes nothing; one that the
/// caller left ignored stays ignored) and
/// SIGUSR1 (the memory line) over, and ignores SIGXFSZ (a write past the file-size limit fails instead).
/// RunShell does so for its run; the player's main does it first thing, so that a signal during the
/// start-up ends the run too.
void TakeOverSignals();

/// Whether a stop signal came (during the run, or during the start-up before it).
bool StopSignalCame();
/// The stop signal that came; 0 when none.
int StopSignalNumber();
/// Once a tick: logs the memory line when SIGUSR1 asked for it since the last time.
void LogMemoryWhenAsked();

/// The run's hold on the signals: the handlers that were there before come back when it ends, and the
/// signals it answered are forgotten. A stop signal that came before the run (main takes the signals over
/// first thing) is kept: the run ends as soon as it can, and a second SIGINT or SIGTERM ends the process.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction m_previous[4];  // one for each signal taken over
};

/// The stop's watchdog: a stop signal must end the run within a few seconds even when the main thread
/// waits where no signal reaches it (inside the GL driver or the X library for a display that stopped
/// answering, a write that never ends). Once a stop signal came, each step of the way out must follow the
/// one before within its grace: the frame loop takes the stop, the client's shutdown saves what the user
/// keeps, the view goes. When a step does not come, the watchdog says so in one line on the standard
/// error, naming what is not saved, and ends the process with status 1 (the first process of a PID
/// namespace once the line is written: ConsoleOutput::AwaitFinishers). A run whose watchdog the system
/// refuses a thread ends at once, as when memory runs out (EngineCore::WithoutThread::kEndTheRun).
class StopWatchdog {
public:
    enum Step { kRunning, kShuttingDown, kSaved };
    static constexpr int kStopGraceSeconds = 5;
    static constexpr int kShutdownGraceSeconds = 30;

    StopWatchdog();
    ~StopWatchdog();
    StopWatchdog(const StopWatchdog&) = delete;
    StopWatchdog& operator=(const StopWatchdog&) = delete;

    /// The main thread has come to this step of the way out.
    void Note(Step step);
    /// What the shutdown saves (for the line that says it was not saved).
    void SetSavedByShutdown(const std::string& what);

private:
    static void* Entry(void* watchdog);
    void Run();
    [[noreturn]] void GiveUp(Step step, int grace);

    std::mutex m_lock;
    std::condition_variable m_wake;
    Step m_step = kRunning;
    bool m_quit = false;
    std::string m_savedByShutdown;
    pthread_t m_thread;
    bool m_started = false;
};

}  // namespace Shell
