#pragma once
// Base of the engine's worker threads. A subclass implements Run; the owner calls Start, and Run runs
// once on a detached system thread. Nothing joins the thread: the running flag tells the owner when Run
// has returned. To stop a worker, its owner sets the subclass's stop request (a std::atomic that Run
// reads), wakes it, and then waits with WaitWhileRunning before it frees anything the worker uses.
//
// A worker with nothing to do sleeps in WaitForWake until someone calls Wake: whoever queues work (or asks
// it to stop) wakes it, so it takes the work up at once and costs nothing while idle.

#include <pthread.h>

#include <atomic>
#include <cstdint>

namespace EngineCore {

class Thread {
public:
    Thread() : m_running(0) {}
    /// An owner destroys a thread only once it is no longer running.
    virtual ~Thread();

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    /// The thread's work; its result becomes the system thread's exit value.
    virtual uint32_t Run() = 0;

    /// Sets the running flag, then starts Run on a detached system thread. Returns whether the system
    /// thread was created; when it was not, the running flag is cleared again.
    bool Start();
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

/// Starts run (argument) on a detached system thread that takes no signal sent to the process (the stop
/// signals go to the threads that act on them); the signals of its own faults stay open, for the handlers
/// that report them. 0, or the error of the thread's creation.
int StartDetachedHelper(void* (*run)(void*), void* argument);

}  // namespace EngineCore
