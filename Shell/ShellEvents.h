#pragma once
// The window's events and the client's input: SDL's events of each tick (closing, focus, the mouse, touch-
// screen fingers, the keyboard), the virtual keyboard as SDL's text input, and the forwarders that hand
// input and frames to the client unless it is held (paused, or waiting for the start-up movie to end). The
// mouse and fingers become the client's touches and mouse events at the frame's points under them, through
// the window's scale and turn (TouchTracker); the arrow keys tilt the simulated accelerometer. Main thread
// only.

#include <cstdint>

namespace Shell {

/// A view point of the 320 x 480 portrait screen in the client's normalised space (x -1..1 left to right,
/// y 1..-1 top to bottom).
void NormalizeTouch(float x, float y, float& outX, float& outY);

/// The window's events of one tick; false when the window was closed. The left mouse button and SDL's
/// fingers are touches at the frame's points under them (TouchTracker); a touch that starts in the bars
/// around the picture is ignored. While the virtual keyboard is open, typed text (SDL text input) goes to
/// the focused edit box as its whole text, Backspace erases the last character and Return closes the
/// keyboard. A window that another program destroyed counts as closed, and so does a display whose
/// connection broke. A window loses its activity with the focus and gets it back with the focus or by
/// being shown again; losing it holds the client only once the start-up game was loaded.
bool PumpEvents(bool& active, double tilt[2]);
/// A run starts with no finger down and the virtual keyboard closed.
void ForgetInput();
/// Once a tick: opens SDL's text input, starting from the edit box's text, when the client wants the
/// virtual keyboard, and closes it when it no longer does. SDL's text input is on only then: the window
/// opens with it off (GLESWindowContext).
void UpdateVirtualKeyboard();
bool IsVirtualKeyboardOpen();

/// The shell's pause flag: while set, no client frame runs and no input is forwarded.
void SetClientPaused(bool paused);
bool IsClientPaused();
/// Whether the start-up movie plays: while it does, the client is held as by the pause flag, whatever
/// the window's focus does to that flag; the focus rule applies again once it has ended.
void SetStartupMoviePlaying(bool playing);
/// The pause flag or the start-up movie holds the client.
bool IsClientHeld();
/// The forwarders: the client entries, held back while the client is held.
bool FrameClient();
void ForwardMouseMove(float x, float y);
void ForwardMouseButton(bool down);
void ForwardAccelerometer(double x, double y, double z);
void ForwardTouches(const int phase[3], const int taps[3], const float x[3], const float y[3]);

}  // namespace Shell
