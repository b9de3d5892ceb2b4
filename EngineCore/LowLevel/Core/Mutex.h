#pragma once
// A plain (not recursive) system mutex that its owner embeds, with thin operations over it. The owner
// calls Init before use and Destroy when done; lock order between mutexes belongs to their owners.

#include <pthread.h>

namespace EngineCore {

class Mutex {
public:
    Mutex() : m_mutex(PTHREAD_MUTEX_INITIALIZER) {}

    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    /// Initialises the mutex with default attributes; answers the system's result (0 on success).
    int Init();
    /// Destroys the mutex; answers the system's result.
    int Destroy();
    /// Waits for the mutex and takes it; answers the system's result.
    int Lock();
    /// Gives the mutex back; answers the system's result.
    int Unlock();
    /// Takes the mutex when it is free, without waiting. True only when the mutex was taken.
    bool TryLock();

private:
    pthread_mutex_t m_mutex;
};

/// Holds a mutex for the life of a scope.
class ScopedLock {
public:
    explicit ScopedLock(Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
    ~ScopedLock() { m_mutex.Unlock(); }

    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

private:
    Mutex& m_mutex;
};

}  // namespace EngineCore
