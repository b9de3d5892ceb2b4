#include "Shell/OutputCourier.h"

#include "EngineCore/LowLevel/Core/Thread.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

namespace Shell {

namespace {

// The signal that stops a courier's write: sent to the courier's thread alone (which blocks every other
// signal sent to the process), with a handler that does nothing and no SA_RESTART, so that the write returns what it took, or
// fails with EINTR.
int StopSignal() { return SIGRTMAX - 2; }

void OnStopSignal(int) {}

void TakeStopSignal() {
    static std::once_flag taken;
    std::call_once(taken, [] {
        struct sigaction action;
        std::memset(&action, 0, sizeof action);
        sigemptyset(&action.sa_mask);
        action.sa_handler = OnStopSignal;
        action.sa_flags = 0;
        sigaction(StopSignal(), &action, nullptr);
    });
}

// The most one write takes: a terminal that draws slowly shows the courier's progress piece by piece.
constexpr size_t kPiece = PIPE_BUF;

}  // namespace

OutputCourier* OutputCourier::Start(int descriptor) {
    TakeStopSignal();
    OutputCourier* courier = new (std::nothrow) OutputCourier(descriptor);
    if (!courier) return nullptr;
    // The thread starts with the process's signals blocked (they go to the other threads), and lets only its
    // stop signal in. A thread the system refuses is told by the console (its lines wait, as for an output
    // that is not read), not by the log, which writes through it.
    const int failed = EngineCore::StartSystemThread("the console's courier", &OutputCourier::Run, courier,
                                                     EngineCore::WithoutThread::kGoOnCallerTells, &courier->m_thread,
                                                     true);
    if (failed) {
        delete courier;
        return nullptr;
    }
    return courier;
}

void OutputCourier::End(OutputCourier* courier) {
    if (!courier) return;
    const bool stopped = courier->Stop();
    {
        std::lock_guard<std::mutex> lock(courier->m_lock);
        courier->m_quit = true;
    }
    courier->m_wake.notify_all();
    if (!stopped) {
        pthread_detach(courier->m_thread);
        return;
    }
    pthread_join(courier->m_thread, nullptr);
    delete courier;
}

void* OutputCourier::Run(void* courier) {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, StopSignal());
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    static_cast<OutputCourier*>(courier)->Work();
    return nullptr;
}

void OutputCourier::Work() {
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || m_busy; });
        if (m_quit) return;
        // The bytes in hand change only once they are done, so they are read without the lock.
        while (m_written < m_bytes.size() && !m_stop) {
            const char* data = m_bytes.data() + m_written;
            const size_t size = m_bytes.size() - m_written < kPiece ? m_bytes.size() - m_written : kPiece;
            lock.unlock();
            const ssize_t written = write(m_descriptor, data, size);
            const int error = errno;
            lock.lock();
            if (written > 0) {
                m_written += static_cast<size_t>(written);
            } else if (written < 0 && error == EINTR) {
                continue;
            } else {
                m_failure = written == 0 ? EIO : error;
                break;
            }
        }
        m_busy = false;
        m_idle.notify_all();
    }
}

void OutputCourier::Give(std::string bytes) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_busy) return;
        m_bytes = std::move(bytes);
        m_written = m_told = 0;
        m_failure = 0;
        m_stop = false;
        m_busy = true;
    }
    m_wake.notify_all();
}

size_t OutputCourier::TakeWritten(bool& idle, int& failure) {
    std::lock_guard<std::mutex> lock(m_lock);
    const size_t written = m_written - m_told;
    m_told = m_written;
    idle = !m_busy;
    failure = m_failure;
    return written;
}

bool OutputCourier::Stop() {
    std::unique_lock<std::mutex> lock(m_lock);
    m_stop = true;
    // A signal that comes just before the thread enters its write stops nothing: it is sent again.
    for (int i = 0; i < 100 && m_busy; ++i) {
        pthread_kill(m_thread, StopSignal());
        m_idle.wait_for(lock, std::chrono::milliseconds(10), [this] { return !m_busy; });
    }
    return !m_busy;
}

}  // namespace Shell
