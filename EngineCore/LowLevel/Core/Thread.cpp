#include "EngineCore/LowLevel/Core/Thread.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Timer.h"

#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace EngineCore {

namespace {

// The threads whose refused start the log told in this run: once each, however often their owners try again
// (the network's workers are asked for at every frame that has work for them).
constexpr size_t kToldCapacity = 32;
std::mutex g_toldLock;
const char* g_told[kToldCapacity];
size_t g_toldCount = 0;

bool FirstRefusalOf(const char* name) {
    std::lock_guard<std::mutex> lock(g_toldLock);
    for (size_t i = 0; i < g_toldCount; ++i)
        if (std::strcmp(g_told[i], name) == 0) return false;
    if (g_toldCount < kToldCapacity) g_told[g_toldCount++] = name;
    return true;
}

// pthread_create's answer for a new thread of run (argument), detached unless joinable.
int Create(void* (*run)(void*), void* argument, pthread_t* joinable) {
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error != 0) return error;
    pthread_t id;
    error = pthread_attr_setdetachstate(&attributes, joinable ? PTHREAD_CREATE_JOINABLE : PTHREAD_CREATE_DETACHED);
    if (error == 0) error = pthread_create(joinable ? joinable : &id, &attributes, run, argument);
    pthread_attr_destroy(&attributes);
    return error;
}

}  // namespace

Thread::~Thread() {
    pthread_cond_destroy(&m_wakeCondition);
    pthread_mutex_destroy(&m_wakeMutex);
}

void* Thread::Entry(void* argument) {
    if (!argument) return nullptr;
    Thread* thread = static_cast<Thread*>(argument);
    const uint32_t result = thread->Run();
    // Once the flag is clear the owner may destroy the object: nothing of it is touched after this.
    uint8_t running = 1;
    thread->m_running.compare_exchange_strong(running, 0, std::memory_order_acq_rel);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

bool Thread::Start(const char* name, WithoutThread without) {
    // Set before the system thread exists, so the owner sees it at once.
    m_running.store(1, std::memory_order_release);
    const bool created = StartSystemThread(name, &Thread::Entry, this, without) == 0;
    // No thread will ever clear the flag; owners waiting for it would wait forever.
    if (!created) m_running.store(0, std::memory_order_release);
    return created;
}

void Thread::WaitWhileRunning(uint32_t pollMicroseconds) const {
    while (IsRunning()) SystemClock::Sleep(pollMicroseconds);
}

bool Thread::WaitWhileRunningFor(uint32_t limitMilliseconds, uint32_t pollMicroseconds) const {
    Timer waiting;
    while (IsRunning()) {
        waiting.Update();
        if (waiting.GetDt() * 1000.0f >= static_cast<float>(limitMilliseconds)) return false;
        SystemClock::Sleep(pollMicroseconds);
    }
    return true;
}

void Thread::SleepUnless(const std::atomic<bool>& stop, uint32_t milliseconds) {
    while (milliseconds > 0 && !stop.load(std::memory_order_acquire)) {
        const uint32_t slice = milliseconds < 10 ? milliseconds : 10;
        SystemClock::Sleep(slice * 1000u);
        milliseconds -= slice;
    }
}

void Thread::Wake() {
    pthread_mutex_lock(&m_wakeMutex);
    m_wakeRequested = true;
    pthread_cond_signal(&m_wakeCondition);
    pthread_mutex_unlock(&m_wakeMutex);
}

void Thread::WaitForWake() {
    pthread_mutex_lock(&m_wakeMutex);
    while (!m_wakeRequested) pthread_cond_wait(&m_wakeCondition, &m_wakeMutex);
    m_wakeRequested = false;
    pthread_mutex_unlock(&m_wakeMutex);
}

int StartSystemThread(const char* name, void* (*run)(void*), void* argument, WithoutThread without,
                      pthread_t* joinable, bool quiet) {
    if (!name) name = "a thread";
    sigset_t all, previous;
    if (quiet) {
        sigfillset(&all);
        for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, fault);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
    }
    const int error = Create(run, argument, joinable);
    if (quiet) pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    if (error == 0) return 0;
    switch (without) {
    case WithoutThread::kEndTheRun:
        Memory::EndAsOutOfMemory();
        break;
    case WithoutThread::kGoOn:
        if (FirstRefusalOf(name)) {
            char reason[128];
            Log::ErrorF(0, "No thread could be started for %s: %s", name, strerror_r(error, reason, sizeof reason));
        }
        break;
    case WithoutThread::kGoOnCallerTells:
        break;
    }
    return error;
}

int StartDetachedHelper(void* (*run)(void*), void* argument, const char* name) {
    return StartSystemThread(name, run, argument, WithoutThread::kGoOnCallerTells, nullptr, true);
}

}  // namespace EngineCore
