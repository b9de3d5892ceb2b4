#pragma once
// A thread that writes to a descriptor the console cannot write without waiting (another user's terminal,
// which the player can open neither again nor through /dev/tty, and a device of that kind): the thread
// waits for the output in its place, so the caller never does. The console hands it bytes when it has none
// in hand and asks what it wrote; a write that waits for ever is stopped by a signal sent to that thread
// alone, which makes the write return with what it took. Created by Start, ended by End; the descriptor
// stays the caller's.

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>

namespace Shell {

class OutputCourier {
public:
    /// A courier for descriptor, its thread started; null when no thread can be started.
    static OutputCourier* Start(int descriptor);
    /// Stops the write in hand (as Stop does) and ends the thread, then frees the courier. A write that the
    /// signal does not stop within a second is left to its thread, which then keeps the courier.
    static void End(OutputCourier* courier);

    OutputCourier(const OutputCourier&) = delete;
    OutputCourier& operator=(const OutputCourier&) = delete;

    /// Hands bytes over to be written, in pieces of PIPE_BUF bytes at most. Only when it has none in hand.
    void Give(std::string bytes);
    /// The bytes written since the last call. idle tells whether it has none in hand (all written, or the
    /// write ended: failure then holds the errno of the write that failed, else 0).
    size_t TakeWritten(bool& idle, int& failure);
    /// Stops the write in hand where it stands: the bytes it took are told by TakeWritten. False when the
    /// write did not stop within a second.
    bool Stop();

private:
    explicit OutputCourier(int descriptor) : m_descriptor(descriptor) {}
    static void* Run(void* courier);
    void Work();

    int m_descriptor;
    pthread_t m_thread{};
    std::mutex m_lock;
    std::condition_variable m_wake;  // work, or the end
    std::condition_variable m_idle;  // the bytes in hand are done
    std::string m_bytes;
    size_t m_written = 0;
    size_t m_told = 0;
    int m_failure = 0;
    bool m_busy = false;
    bool m_stop = false;
    bool m_quit = false;
};

}  // namespace Shell
