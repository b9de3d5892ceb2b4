#pragma once
// The fingers on the window (touch-screen fingers, and the left mouse button as one more finger), reported
// to the client as the handset's view reports its touches: a lone touch also as the mouse pointer with
// button 0, and while multi-touch is on every touch of the moment in the touch slots (the first three, in
// the order they went down), the changed one with its phase and the others as stationary. With multi-touch
// off the view sees one finger only, as the handset's does: a finger that goes down while another is down
// is ignored until it lifts. Positions are
// points of the frame from its top left (as the handset's screen gives them); tap counts grow for quick
// touches at the same spot. Main thread only; the forwarders hold input back while the client is paused.

#include <cstdint>
#include <vector>

namespace Shell {

class TouchTracker {
public:
    /// The touch phase codes the client reads.
    enum Phase { kNoTouch = 0, kBegan = 1, kMoved = 2, kStationary = 3, kEnded = 4, kCancelled = 5 };

    /// A touch that repeats the last one within this time (seconds) and distance (frame points) counts one
    /// tap more.
    static constexpr double kTapInterval = 0.5;
    static constexpr float kTapDistance = 20.0f;

    /// One finger's change: id names it among the fingers down (phase kBegan, kMoved, kEnded or
    /// kCancelled; a move or end of a finger that is not down is ignored), at a frame point, at a time in
    /// seconds.
    void OnFinger(int64_t id, int phase, float x, float y, double seconds);
    /// Whether a finger with this id is down.
    bool IsDown(int64_t id) const;
    /// Lifts every finger (cancelled), as when the window loses the focus; ignored fingers are forgotten.
    void CancelAll(double seconds);

private:
    struct Finger {
        int64_t id;
        float x, y;          // where it is
        float startX, startY;  // where it went down
        uint8_t taps;
        int phase;           // in the event being reported
    };
    void Report(const Finger& changed);

    std::vector<Finger> m_fingers;  // in the order they went down
    std::vector<int64_t> m_ignored;  // fingers that went down beside another while multi-touch was off
    // The last finger lifted without moving away: where, when and its tap count.
    float m_tapX = 0, m_tapY = 0;
    double m_tapTime = -1.0;
    uint8_t m_tapCount = 0;
};

}  // namespace Shell
