#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include "support/LogCapture.h"
#include "support/ThreadRefusals.h"

#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <string>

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
    GatedWorker worker;
    worker.m_gate = true;
    bool started = true;
    {
        const TestSupport::ThreadsRefused refused;
        started = worker.Start();
    }
    worker.WaitWhileRunning(1000);  // must not hang either way
    EXPECT_FALSE(started);
    EXPECT_FALSE(worker.IsRunning());
    EXPECT_EQ(worker.m_runs.load(), 0u);
}

namespace {
std::atomic<uint32_t> g_endsOfRun{0};
void NoteEndOfRun() { ++g_endsOfRun; }
void* Nothing(void*) { return nullptr; }
// The process's signals that a quiet thread blocks, as the thread sees them.
void* ReadMask(void* mask) {
    pthread_sigmask(SIG_SETMASK, nullptr, static_cast<sigset_t*>(mask));
    return nullptr;
}
}  // namespace

// A thread start that the system refuses is answered as its caller chose: a run that cannot go without the
// thread ends as when memory runs out (the program's end; here a test's end that returns, and the start then
// answers the refusal), work that can goes on after one line in the log naming the thread and the system's
// reason, once however often it is tried, or after its caller's own line. Before, a refused start said
// nothing wherever it came from, and the owners that ignored it (the file manager) went on without a word.
TEST(Thread, AStartTheSystemRefusesIsAnsweredAsItsCallerChose) {
    const struct {
        WithoutThread without;
        const char* name;
        uint32_t ends;
        size_t lines;
    } cases[] = {
        {WithoutThread::kEndTheRun, "a thread the run needs", 1, 0},
        {WithoutThread::kGoOn, "a thread of work that goes on", 0, 1},
        {WithoutThread::kGoOnCallerTells, "a thread whose caller tells", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TestSupport::LogCapture log;
        g_endsOfRun = 0;
        Memory::SetEndOfMemory(&NoteEndOfRun);
        for (int attempt = 0; attempt < 2; ++attempt) {
            const TestSupport::ThreadsRefused refused;
            EXPECT_EQ(StartSystemThread(c.name, &Nothing, nullptr, c.without), EAGAIN);
        }
        Memory::SetEndOfMemory(nullptr);
        EXPECT_EQ(g_endsOfRun.load(), 2 * c.ends);
        EXPECT_EQ(log.Count('E', std::string("No thread could be started for ") + c.name +
                                     ": Resource temporarily unavailable"),
                  c.lines);
        EXPECT_EQ(log.CountLevel('E'), c.lines);
        // Granted again, it starts.
        EXPECT_EQ(StartSystemThread(c.name, &Nothing, nullptr, c.without), 0);
    }
}

// A joinable start hands its thread over for the join; a quiet one takes none of the process's signals but
// the signals of its own faults.
TEST(Thread, AJoinableStartIsJoinedAndAQuietOneTakesNoSignalOfTheProcess) {
    for (const bool quiet : {false, true}) {
        sigset_t mask;
        sigemptyset(&mask);
        pthread_t thread;
        ASSERT_EQ(StartSystemThread("a joinable thread", &ReadMask, &mask, WithoutThread::kGoOn, &thread, quiet), 0);
        ASSERT_EQ(pthread_join(thread, nullptr), 0);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) EXPECT_EQ(sigismember(&mask, signal) == 1, quiet);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) EXPECT_EQ(sigismember(&mask, fault), 0);
    }
}

// The file manager's thread serves the preloads and the streamed files of packs, which would wait for it
// for ever: a run whose file manager the system refuses its thread ends as when memory runs out. Before, the
// refused start went unseen.
TEST(Thread, AFileManagerWhoseThreadIsRefusedEndsTheRun) {
    g_endsOfRun = 0;
    Memory::SetEndOfMemory(&NoteEndOfRun);
    {
        const TestSupport::ThreadsRefused refused;
        FileManager manager;
        EXPECT_EQ(g_endsOfRun.load(), 1u);
        EXPECT_FALSE(manager.IsRunning());
    }
    Memory::SetEndOfMemory(nullptr);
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
