#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"

#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/SystemClock.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

#include <exception>

namespace EngineCore {

namespace {

constexpr uint32_t kPassSleepMicroseconds = 1000;
constexpr uint32_t kStopPollMicroseconds = 10000;
constexpr int kLogCategory = 3;

void LogFailure(const MOVMovie& movie, const char* what) {
    Log::ErrorF(kLogCategory, "Movie '%s' : decoding raised an exception (%s); the other movies go on",
                movie.GetName().GetBuffer(), what);
}

}  // namespace

MOVPlayerThread::MOVPlayerThread() { m_mutex.Init(); }

MOVPlayerThread::~MOVPlayerThread() {
    Stop();
    m_movies.RemoveAll(true);
    m_mutex.Destroy();
}

void MOVPlayerThread::Stop() {
    m_stop.store(true, std::memory_order_release);
    WaitWhileRunning(kStopPollMicroseconds);
}

bool MOVPlayerThread::AddMovie(MOVMovie* movie) {
    if (!movie) return false;
    m_mutex.Lock();
    m_movies.AddIfNotPresent(movie);
    const bool start = !m_active.load(std::memory_order_acquire);
    if (start) m_active.store(true, std::memory_order_release);
    m_mutex.Unlock();
    if (!start) return true;
    // A thread that found the list empty is on its way out: let it end before a new one starts.
    WaitWhileRunning(kPassSleepMicroseconds);
    m_stop.store(false, std::memory_order_release);
    if (Start("the movie player", WithoutThread::kGoOn)) return true;
    m_active.store(false, std::memory_order_release);
    return false;
}

void MOVPlayerThread::RemoveMovie(MOVMovie* movie) {
    ScopedLock lock(m_mutex);
    uint32_t index = 0;
    if (m_movies.Search(movie, index)) m_movies.RemoveAt(index, 1);
}

uint32_t MOVPlayerThread::GetMovieCount() {
    ScopedLock lock(m_mutex);
    return m_movies.GetCount();
}

uint32_t MOVPlayerThread::Run() {
    Timer timer;
    while (!m_stop.load(std::memory_order_acquire)) {
        timer.Update();
        const float dt = timer.GetDt();
        timer.Reset();
        m_mutex.Lock();
        if (m_movies.IsEmpty()) {
            // Decided under the list mutex, so an AddMovie after this starts a new thread.
            m_active.store(false, std::memory_order_release);
            m_mutex.Unlock();
            break;
        }
        Pass(dt);
        m_mutex.Unlock();
        SystemClock::Sleep(kPassSleepMicroseconds);
    }
    m_active.store(false, std::memory_order_release);
    return 0;
}

void MOVPlayerThread::Pass(float dt) {
    for (uint32_t i = 0; i < m_movies.GetCount(); ++i) {
        MOVMovie* movie = m_movies[i];
        if (!movie || movie->GetFrameRate() <= 0.0f) continue;
        const uint32_t flags = movie->GetMovieFlags();
        const bool buffering = (flags & MOVMovie::kBuffering) != 0;
        // A paused movie, or one whose rewind is pending, waits for the main thread.
        if (!buffering && (flags & (MOVMovie::kPaused | MOVMovie::kRewindPending))) continue;
        if (!movie->TryLockDecoder()) continue;
        // One movie's failure (an allocation refused inside a decoder) costs that movie its turn, not the
        // pass or the thread.
        try {
            WorkOn(*movie, dt, buffering);
        } catch (const std::exception& e) {
            LogFailure(*movie, e.what());
        } catch (...) {
            LogFailure(*movie, "unknown exception");
        }
        movie->UnlockDecoder();
    }
}

void MOVPlayerThread::WorkOn(MOVMovie& movie, float dt, bool buffering) {
    if (buffering) {
        movie.DecodeFrame();
        movie.DecodeAudio();
        movie.EndBufferingWhenReady();
        return;
    }
    movie.AdvanceClock(dt);
    movie.DecodeAudio();
    movie.DecodeFrame();
    movie.ConvertFrame();
}

}  // namespace EngineCore
