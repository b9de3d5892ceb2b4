#pragma once
// The movie player's worker: every millisecond one pass over the registered movies, each worked on only
// when its decoderMutex is free (TryLockDecoder), so the thread never waits on a movie. A playing movie's
// clock advances by the time since the previous pass, then its sound and its next picture are decoded and
// the picture converted; a buffering movie only decodes until enough data is there. The list mutex is held
// for a whole pass; the list holds no references. An exception raised while one movie is worked on is
// caught and logged, and the pass goes on with the others. The thread ends by itself once the list is empty;
// AddMovie starts it again.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/Mutex.h"
#include "EngineCore/LowLevel/Core/Thread.h"

#include <atomic>
#include <cstdint>

namespace EngineCore {

class MOVMovie;

class MOVPlayerThread : public Thread {
public:
    MOVPlayerThread();
    /// Stops the thread, waits in 10 ms sleeps until it has ended, frees the list.
    ~MOVPlayerThread() override;

    uint32_t Run() override;

    /// Appends the movie unless it is listed, then starts the thread when it is not working; false when
    /// the thread could not start.
    bool AddMovie(MOVMovie* movie);
    /// Removes the movie; once this returns the thread no longer touches it.
    void RemoveMovie(MOVMovie* movie);
    uint32_t GetMovieCount();
    /// Asks the thread to end and waits until it has.
    void Stop();

protected:
    /// One movie's share of a pass, its decoderMutex held by the pass: a buffering movie decodes until it
    /// can play on; a playing one advances its clock by dt, decodes its sound and next picture and converts
    /// the picture. Tests replace it to make one movie's work fail.
    virtual void WorkOn(MOVMovie& movie, float dt, bool buffering);

private:
    // One pass over the list (list mutex held); dt in seconds since the previous pass.
    void Pass(float dt);

    Mutex m_mutex;
    Array<MOVMovie*, 0> m_movies;
    std::atomic<bool> m_stop{false};
    // Set while a started thread still takes movies; cleared by the thread under the list mutex when the
    // list is empty, so AddMovie knows it must start a new one.
    std::atomic<bool> m_active{false};
};

}  // namespace EngineCore
