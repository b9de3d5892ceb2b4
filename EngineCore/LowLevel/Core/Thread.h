#pragma once
// Base of the engine's worker threads. A subclass implements Run; the owner calls Start, and Run runs
// once on a detached system thread. Nothing joins the thread: the running flag tells the owner when Run
// has returned. To stop a worker, its owner sets the subclass's stop request (a std::atomic that Run
// reads), wakes it, and then waits with WaitWhileRunning before it frees anything the worker uses.
//
// A worker with nothing to do sleeps in WaitForWake until someone calls Wake: whoever queues work (or asks
// it to stop) wakes it, so it takes the work up at once and costs nothing while idle.
//
// Every thread of the player and the tools starts through StartSystemThread (Thread::Start and
// StartDetachedHelper call it), which answers a start that the system refuses the way its caller chose.

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace EngineCore {

/// What a thread start that the system refuses (EAGAIN: no room for the thread's stack, or the count of
/// threads at its limit) does, chosen for each thread (docs/DEVELOPMENT.md, "Out of memory: one rule").
enum class WithoutThread {
    /// The run cannot keep its promises without the thread (a watchdog, the file manager): it ends as when the
    /// heap refuses a block of its own (Memory::EndAsOutOfMemory: one line, status 1, nothing more written).
    kEndTheRun,
    /// The work goes on without it: one line in the log names the thread and the system's reason (once per
    /// thread in a run), and the start answers the failure for the caller's own way without it.
    kGoOn,
    /// As kGoOn, but the caller tells the failure in a line of its own (a bounded call, a look-up, the
    /// console's courier, which the log itself writes through).
    kGoOnCallerTells,
};

class Thread {
public:
    Thread() : m_running(0) {}
    /// An owner destroys a thread only once it is no longer running.
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// The thread's work; its result becomes the system thread's exit value.
    virtual uint32_t Run() = 0;

    /// Sets the running flag, then starts Run on a detached system thread (StartSystemThread; name says what
    /// it is for in the line of a refused start). Returns whether the system thread was created; when it was
    /// not, the running flag is cleared again.
    bool Start(const char* name = "a worker", WithoutThread without = WithoutThread::kGoOn);
    /// Whether the thread was started and Run has not returned yet.
    bool IsRunning() const { return m_running.load(std::memory_order_acquire) != 0; }
    /// Waits while the thread runs, sleeping pollMicroseconds (through SystemClock) between looks.
    void WaitWhileRunning(uint32_t pollMicroseconds = 10000) const;
    /// WaitWhileRunning for at most limitMilliseconds; true once the thread has ended, false when it still
    /// runs at the limit.
    bool WaitWhileRunningFor(uint32_t limitMilliseconds, uint32_t pollMicroseconds = 10000) const;
    /// Ends the worker's current or next WaitForWake. A wake while the worker is busy is kept, so work
    /// queued during a pass is seen by the next one. Any thread may call it.
    void Wake();

protected:
    /// Blocks until Wake has been called since this last returned (at once when it has).
    void WaitForWake();
    /// Sleeps milliseconds (through SystemClock) in slices of 10 ms, ending early once stop is set: an owner
    /// that waits for the worker to stop does not wait out a long pause.
    static void SleepUnless(const std::atomic<bool>& stop, uint32_t milliseconds);

private:
    static void* Entry(void* argument);

    std::atomic<uint8_t> m_running;
    pthread_mutex_t m_wakeMutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_wakeCondition = PTHREAD_COND_INITIALIZER;
    bool m_wakeRequested = false;  // guarded by m_wakeMutex
};

/// The one start of every thread of the player and the tools: run (argument) on a new system thread, detached,
/// or joinable when joinable is given (the thread's id goes there, for pthread_join). With quiet, the thread
/// takes no signal sent to the process (the stop signals go to the threads that act on them); the signals of
/// its own faults stay open, for the handlers that report them. 0 once the thread runs; otherwise the error
/// of its creation, answered as without says (kEndTheRun returns only when a test's end of the run did).
/// Never throws.
int StartSystemThread(const char* name, void* (*run)(void*), void* argument, WithoutThread without,
                      pthread_t* joinable = nullptr, bool quiet = false);

/// Starts run (argument) on a detached, quiet system thread (StartSystemThread), whose caller tells a refusal
/// itself. 0, or the error of the thread's creation.
int StartDetachedHelper(void* (*run)(void*), void* argument, const char* name = "a helper");

}  // namespace EngineCore
