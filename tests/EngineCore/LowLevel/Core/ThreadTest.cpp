#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>

using namespace EngineCore;

namespace {

void WaitFor(const std::atomic<bool>& flag) {
    while (!flag.load()) SystemClock::Sleep(1000);
}

// A worker that polls its stop request, the way every worker of the engine does.
class PollingWorker : public Thread {
public:
    ~PollingWorker() override {
        m_stopRequested = true;
        WaitWhileRunning();
    }
    uint32_t Run() override {
        while (!m_stopRequested) {
            ++m_passes;
            m_started = true;
            SystemClock::Sleep(1000);
        }
        m_leftLoop = true;  // the last thing Run does
        return 7;
    }
    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_leftLoop{false};
    std::atomic<uint32_t> m_passes{0};
};

// A worker that runs once, held at a gate until the test opens it.
class GatedWorker : public Thread {
public:
    uint32_t Run() override {
        WaitFor(m_gate);
        ++m_runs;
        return 0;
    }
    std::atomic<bool> m_gate{false};
    std::atomic<uint32_t> m_runs{0};
};

// A worker that try-locks a mutex, reports, and keeps what it took until it is released.
class TryLockWorker : public Thread {
public:
    explicit TryLockWorker(Mutex& mutex) : m_mutex(mutex) {}
    uint32_t Run() override {
        m_took = m_mutex.TryLock();
        m_answered = true;
        if (m_took) {
            WaitFor(m_release);
            m_mutex.Unlock();
        }
        return 0;
    }
    Mutex& m_mutex;
    std::atomic<bool> m_took{false};
    std::atomic<bool> m_answered{false};
    std::atomic<bool> m_release{false};
};

}  // namespace

TEST(Thread, StartsRunsAndStopsOnRequest) {
    PollingWorker worker;
    EXPECT_FALSE(worker.IsRunning());
    ASSERT_TRUE(worker.Start());
    WaitFor(worker.m_started);
    EXPECT_TRUE(worker.IsRunning());
    worker.m_stopRequested = true;
    worker.WaitWhileRunning();
    // The wait ends only after Run has finished its last step.
    EXPECT_TRUE(worker.m_leftLoop);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_GT(worker.m_passes.load(), 0u);
}

TEST(Thread, ABoundedWaitGivesUpAtItsLimitAndAnswersOnceTheWorkerHasEnded) {
    GatedWorker worker;
    EXPECT_TRUE(worker.WaitWhileRunningFor(0));  // never started: nothing to wait for
    ASSERT_TRUE(worker.Start());
    EXPECT_FALSE(worker.WaitWhileRunningFor(30));
    EXPECT_TRUE(worker.IsRunning());
    worker.m_gate = true;
    EXPECT_TRUE(worker.WaitWhileRunningFor(60000));
    EXPECT_EQ(worker.m_runs.load(), 1u);
    EXPECT_FALSE(worker.IsRunning());
}

TEST(Thread, OwnerDestroyingARunningWorkerWaitsForIt) {
    PollingWorker* worker = new PollingWorker;
    ASSERT_TRUE(worker->Start());
    WaitFor(worker->m_started);
    delete worker;  // sets the stop request and waits; ASan would report a worker touching freed memory
}

TEST(Thread, RunningFromStartUntilRunReturnsAndCanStartAgain) {
    GatedWorker worker;
    for (uint32_t round = 1; round <= 2; ++round) {
        worker.m_gate = false;
        ASSERT_TRUE(worker.Start());
        // Set before the system thread exists, so true even though Run is held at the gate.
        EXPECT_TRUE(worker.IsRunning());
        EXPECT_EQ(worker.m_runs.load(), round - 1);
        worker.m_gate = true;
        worker.WaitWhileRunning(1000);
        EXPECT_EQ(worker.m_runs.load(), round);
    }
}

TEST(Thread, FailedStartClearsTheRunningFlag) {
    // A default stack far larger than the address space makes pthread_create fail.
    pthread_attr_t saved;
    ASSERT_EQ(pthread_getattr_default_np(&saved), 0);
    pthread_attr_t huge;
    ASSERT_EQ(pthread_attr_init(&huge), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&huge, size_t{1} << 50), 0);
    ASSERT_EQ(pthread_setattr_default_np(&huge), 0);
    GatedWorker worker;
    worker.m_gate = true;
    const bool started = worker.Start();
    ASSERT_EQ(pthread_setattr_default_np(&saved), 0);
    pthread_attr_destroy(&huge);
    pthread_attr_destroy(&saved);
    worker.WaitWhileRunning(1000);  // must not hang either way
    EXPECT_FALSE(started);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.m_runs.load(), 0u);
}

TEST(Mutex, TryLockAnswersWhetherTheMutexWasTaken) {
    Mutex mutex;
    ASSERT_EQ(mutex.Init(), 0);

    // Held here: another thread's TryLock answers false without waiting.
    ASSERT_EQ(mutex.Lock(), 0);
    {
        TryLockWorker worker(mutex);
        ASSERT_TRUE(worker.Start());
        worker.WaitWhileRunning(1000);
        EXPECT_TRUE(worker.m_answered);
        EXPECT_FALSE(worker.m_took);
    }
    ASSERT_EQ(mutex.Unlock(), 0);

    // Free: the other thread's TryLock takes it and holds it, so ours now answers false.
    {
        TryLockWorker worker(mutex);
        ASSERT_TRUE(worker.Start());
        WaitFor(worker.m_answered);
        EXPECT_TRUE(worker.m_took);
        EXPECT_FALSE(mutex.TryLock());
        worker.m_release = true;
        worker.WaitWhileRunning(1000);
    }

    // Free again: TryLock takes it; the mutex is not recursive, so a second TryLock answers false.
    EXPECT_TRUE(mutex.TryLock());
    EXPECT_FALSE(mutex.TryLock());
    EXPECT_EQ(mutex.Unlock(), 0);
    EXPECT_EQ(mutex.Destroy(), 0);
}

TEST(Mutex, ScopedLockGuardsAnIncrementFromSeveralThreads) {
    struct Adder : Thread {
        Mutex* mutex = nullptr;
        uint32_t* total = nullptr;
        uint32_t Run() override {
            for (int i = 0; i < 10000; ++i) {
                ScopedLock lock(*mutex);
                ++*total;
            }
            return 0;
        }
    };
    Mutex mutex;
    ASSERT_EQ(mutex.Init(), 0);
    uint32_t total = 0;
    Adder adders[4];
    for (Adder& adder : adders) {
        adder.mutex = &mutex;
        adder.total = &total;
        ASSERT_TRUE(adder.Start());
    }
    for (Adder& adder : adders) adder.WaitWhileRunning(1000);
    mutex.Lock();
    EXPECT_EQ(total, 40000u);
    mutex.Unlock();
    mutex.Destroy();
}
