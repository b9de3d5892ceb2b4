/*
 * Forwards to the pthread calls and keeps their results unchecked; TryLock alone folds its result,
 * so busy and error both read as false.
 */
#include "EngineCore/LowLevel/Core/Mutex.h"

namespace EngineCore {

int Mutex::Init() { return pthread_mutex_init(&m_mutex, nullptr); }

int Mutex::Destroy() { return pthread_mutex_destroy(&m_mutex); }

int Mutex::Lock() { return pthread_mutex_lock(&m_mutex); }

int Mutex::Unlock() { return pthread_mutex_unlock(&m_mutex); }

bool Mutex::TryLock() { return pthread_mutex_trylock(&m_mutex) == 0; }

}  // namespace EngineCore
