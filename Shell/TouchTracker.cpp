#include "Shell/TouchTracker.h"

#include "Shell/ClientEntryPoints.h"
#include "Shell/ShellEvents.h"

#include <cmath>

namespace Shell {

namespace {

float Distance(float ax, float ay, float bx, float by) { return std::hypot(ax - bx, ay - by); }

}  // namespace

bool TouchTracker::IsDown(int64_t id) const {
    for (const Finger& f : m_fingers)
        if (f.id == id) return true;
    return false;
}

void TouchTracker::OnFinger(int64_t id, int phase, float x, float y, double seconds) {
    for (size_t i = 0; i < m_ignored.size(); ++i) {
        if (m_ignored[i] != id) continue;
        if (phase == kEnded || phase == kCancelled) m_ignored.erase(m_ignored.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    size_t at = 0;
    while (at < m_fingers.size() && m_fingers[at].id != id) ++at;
    const bool down = at < m_fingers.size();
    if (phase == kBegan) {
        if (down) return;
        // With multi-touch off the handset's view is handed one touch only: the first finger goes on
        // alone, as the mouse pointer, and a finger beside it never reaches the game.
        if (!m_fingers.empty() && !Client_IsMultiTouchEnabled()) {
            m_ignored.push_back(id);
            return;
        }
        const bool again = m_tapTime >= 0.0 && seconds - m_tapTime <= kTapInterval &&
                           Distance(x, y, m_tapX, m_tapY) <= kTapDistance;
        const uint8_t taps = again && m_tapCount < 255 ? static_cast<uint8_t>(m_tapCount + 1) : uint8_t(1);
        m_fingers.push_back(Finger{id, x, y, x, y, taps, kBegan});
        Report(m_fingers.back());
        return;
    }
    if (!down || (phase != kMoved && phase != kEnded && phase != kCancelled)) return;
    Finger& finger = m_fingers[at];
    finger.x = x;
    finger.y = y;
    finger.phase = phase;
    Report(finger);
    if (phase == kMoved) return;
    // A finger lifted near where it went down was a tap; the next one there soon after counts one more.
    if (phase == kEnded && Distance(x, y, finger.startX, finger.startY) <= kTapDistance) {
        m_tapX = x;
        m_tapY = y;
        m_tapTime = seconds;
        m_tapCount = finger.taps;
    } else {
        m_tapTime = -1.0;
    }
    m_fingers.erase(m_fingers.begin() + static_cast<std::ptrdiff_t>(at));
}

void TouchTracker::CancelAll(double seconds) {
    m_ignored.clear();
    while (!m_fingers.empty()) {
        const Finger& last = m_fingers.back();
        OnFinger(last.id, kCancelled, last.x, last.y, seconds);
    }
}

void TouchTracker::Report(const Finger& changed) {
    // A lone touch is also the mouse pointer with button 0.
    if (m_fingers.size() == 1) {
        float x = 0, y = 0;
        NormalizeTouch(changed.x, changed.y, x, y);
        ForwardMouseMove(x, y);
        if (changed.phase == kBegan) ForwardMouseButton(true);
        if (changed.phase == kEnded || changed.phase == kCancelled) ForwardMouseButton(false);
    }
    if (!Client_IsMultiTouchEnabled()) return;
    int phases[3] = {kNoTouch, kNoTouch, kNoTouch};
    int taps[3] = {0, 0, 0};
    float xs[3] = {0, 0, 0};
    float ys[3] = {0, 0, 0};
    for (size_t i = 0; i < m_fingers.size() && i < 3; ++i) {
        const Finger& f = m_fingers[i];
        phases[i] = &f == &changed ? f.phase : kStationary;
        // A finger that has ended or been cancelled carries tap count 0: it no longer counts as a touch.
        taps[i] = phases[i] == kEnded || phases[i] == kCancelled ? 0 : f.taps;
        NormalizeTouch(f.x, f.y, xs[i], ys[i]);
    }
    ForwardTouches(phases, taps, xs, ys);
}

}  // namespace Shell
