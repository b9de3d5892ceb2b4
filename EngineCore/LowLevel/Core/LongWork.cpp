/*
 * Counts the steps of long work and runs a look when enough steps or time have passed. Step finds
 * the thread's innermost Turns, lets its Pace decide whether a look is due, and goes through
 * LookNow. A refusal is kept in that Turns, so later steps answer false without looking again.
 */
#include "EngineCore/LowLevel/Core/LongWork.h"

#include "EngineCore/LowLevel/Core/SystemClock.h"

namespace EngineCore {
namespace LongWork {

namespace {

// The innermost turns open on this thread.
thread_local Turns* t_turns = nullptr;

}  // namespace

Pace::Pace() : m_lastLook(SystemClock::GetTicks()) {}

void Pace::Restart() {
    m_left = kStepsBetweenLooks;
    m_untilClock = kStepsBetweenClockReads;
    m_lastLook = SystemClock::GetTicks();
}

bool Pace::DueNow() {
    // Reached with steps left only when a clock reading is due; a recent look renews just the
    // clock count, so m_left keeps falling.
    if (m_left > 0 && SystemClock::SecondsSince(m_lastLook) < kSecondsBetweenLooks) {
        m_untilClock = kStepsBetweenClockReads;
        return false;
    }
    Restart();
    return true;
}

Turns::Turns(Look look, void* context) : m_outer(t_turns), m_look(look), m_context(context) { t_turns = this; }

Turns::~Turns() { t_turns = m_outer; }

bool Step(int32_t count) {
    Turns* turns = t_turns;
    if (!turns) return true;
    if (turns->m_ended) return false;
    if (!turns->m_pace.Take(count)) return true;
    return LookNow();
}

bool StepBytes(uint64_t bytes) {
    const uint64_t steps = bytes / kBytesPerStep;
    // Capping before the cast keeps a huge byte count from overflowing int32_t; 262144 bytes or
    // more make a look due at once.
    return Step(steps >= static_cast<uint64_t>(kStepsBetweenLooks) ? kStepsBetweenLooks : static_cast<int32_t>(steps));
}

bool Ended() { return t_turns && t_turns->m_ended; }

bool LookNow() {
    Turns* turns = t_turns;
    if (!turns) return true;
    // A look that runs the work again (a collection that a look's own allocation makes) does not look again.
    if (turns->m_ended || turns->m_looking) return !turns->m_ended;
    turns->m_pace.Restart();
    turns->m_looking = true;
    const bool goesOn = turns->m_look(turns->m_context);
    turns->m_looking = false;
    if (!goesOn) turns->m_ended = true;
    return !turns->m_ended;
}

}  // namespace LongWork
}  // namespace EngineCore
