#include "EngineCore/LowLevel/Core/Thread.h"

#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Timer.h"

#include <pthread.h>
#include <signal.h>

#include <initializer_list>

namespace EngineCore {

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

bool Thread::Start() {
    // Set before the system thread exists, so the owner sees it at once.
    m_running.store(1, std::memory_order_release);
    pthread_attr_t attributes;
    bool created = false;
    if (pthread_attr_init(&attributes) == 0) {
        pthread_t id;
        if (pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0)
            created = pthread_create(&id, &attributes, &Thread::Entry, this) == 0;
        pthread_attr_destroy(&attributes);
    }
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

int StartDetachedHelper(void* (*run)(void*), void* argument) {
    sigset_t all, previous;
    sigfillset(&all);
    for (const int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}) sigdelset(&all, fault);
    pthread_sigmask(SIG_SETMASK, &all, &previous);
    pthread_attr_t attributes;
    int error = pthread_attr_init(&attributes);
    if (error == 0) {
        pthread_t id;
        error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
        if (error == 0) error = pthread_create(&id, &attributes, run, argument);
        pthread_attr_destroy(&attributes);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

}  // namespace EngineCore
