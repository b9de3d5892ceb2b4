#pragma once
// Work whose length a script sets (a text, a tree, a table or a queue of events that it built) looks in on the
// run's stop as it goes, however deep in the engine it runs. Whoever starts such work opens a LongWork::Turns
// on its thread with the look to run (the script's hook for a script's call, the stop and the run's limits
// for the engine's own work); the work counts its steps with Step, which runs the look every
// kStepsBetweenLooks steps or once kSecondsBetweenLooks have passed since the last look, whichever comes
// first: steps are not equally long, and a slow or busy machine, or a sanitizer build, takes many times
// longer over the same steps, so the clock (read every kStepsBetweenClockReads steps) keeps the looks as
// frequent there. Once a look says the work must end, Step answers false until the Turns close:
// the work ends there, leaving what it did whole, and tells its caller that it did not finish. Without a
// Turns open on the thread Step always answers true, so code that runs as well outside such work (a save
// that the engine makes, a worker thread's parse) needs nothing else.
//
// Turns nest: the innermost one looks. A Turns is a local of the function that opens it, whose scope nothing
// may leave by longjmp (a Lua error): open it around the work alone, not around a push into Lua.

#include <cstdint>

namespace EngineCore {
namespace LongWork {

/// Steps of work between two looks: about as long as the thousand instructions of a script between two
/// looks of the script watchdog.
constexpr int32_t kStepsBetweenLooks = 4096;
/// Bytes written, copied or compared that count as one step.
constexpr uint32_t kBytesPerStep = 64;
/// The longest time between two looks, however slow the steps.
constexpr double kSecondsBetweenLooks = 0.01;
/// Steps between two readings of the clock.
constexpr int32_t kStepsBetweenClockReads = 256;

/// When the next look is due: after kStepsBetweenLooks steps, or at the first reading of the clock (every
/// kStepsBetweenClockReads steps) that finds kSecondsBetweenLooks passed since the last look.
class Pace {
public:
    Pace();
    /// count more steps done: true when a look is due (the pace then starts again from now).
    bool Take(int32_t count) {
        m_left -= count;
        m_untilClock -= count;
        if (m_left > 0 && m_untilClock > 0) return false;
        return DueNow();
    }
    /// Starts again from now, as after a look.
    void Restart();

private:
    bool DueNow();

    int32_t m_left = kStepsBetweenLooks;
    int32_t m_untilClock = kStepsBetweenClockReads;
    uint64_t m_lastLook = 0;
};

/// What a Turns runs to look in on the stop: false when the work must end.
using Look = bool (*)(void* context);

class Turns {
public:
    /// Opens the turns of a work on this thread: look(context) runs at the pace of Pace.
    Turns(Look look, void* context);
    /// Closes them: the turns that were open before are the thread's again.
    ~Turns();
    Turns(const Turns&) = delete;
    Turns& operator=(const Turns&) = delete;

    /// Whether a look said that the work must end.
    bool Ended() const { return m_ended; }

private:
    friend bool Step(int32_t count);
    friend bool LookNow();
    friend bool Ended();

    Turns* m_outer;
    Look m_look;
    void* m_context;
    Pace m_pace;
    bool m_ended = false;
    bool m_looking = false;
};

/// count more steps of the work done: false once the work must end.
bool Step(int32_t count = 1);
/// bytes more bytes of the work done: false once the work must end.
bool StepBytes(uint64_t bytes);
/// Whether the work that runs now must end (a look said so).
bool Ended();
/// A look now, whatever the steps counted (before an item of the work that may take long by itself): false
/// once the work must end.
bool LookNow();

}  // namespace LongWork
}  // namespace EngineCore
