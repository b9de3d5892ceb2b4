#pragma once
// The demo game started through the client's entry points on the current context, for the shell's tests.

#include "support/FileTesting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace EngineCore {
class GamePlayer;
}

namespace ShellTesting {

/// Builds the demo pack into the folder, creates the client with its data folder there and hands it the
/// pack as the start-up pack. False (with a test failure recorded) when one of them fails. The caller ends
/// with Client_Destroy.
bool CreateDemoClient(const FileTesting::TempFolder& folder);
/// Runs the client's first two frames, in which the demo starts: the game's first player, or null (with a
/// test failure recorded) when the demo did not start.
EngineCore::GamePlayer* RunToTheDemoPlayer();

/// Asks the top-level window of that title on the X display of $DISPLAY to close, as a window manager
/// does when its close button is pressed (WM_DELETE_WINDOW). False when no such window is there.
bool CloseWindowNamed(const char* title);
/// Destroys the top-level window of that title on the X display of $DISPLAY from a connection of its own,
/// as a tool such as `xdotool windowclose` or a crashing window manager does. False when no such window is
/// there.
bool DestroyWindowNamed(const char* title);
/// Has the X server close the connection of the client that made the top-level window of that title, as
/// `xkill -id` and `xdotool windowkill` do. False when no such window is there.
bool KillClientOfWindowNamed(const char* title);
/// Unmaps the top-level window of that title and maps it again, as `xdotool windowunmap` then `windowmap`
/// do. False when no such window is there.
bool UnmapAndMapWindowNamed(const char* title);
/// Types kTypedKeys times the key "a" (each pressed and released) into the top-level window of that title on the
/// X display of $DISPLAY, as key events sent to it. False when no such window is there.
bool TypeKeysIntoWindowNamed(const char* title);
constexpr int kTypedKeys = 40;
/// Presses and releases Return in that window the same way.
bool PressReturnInWindowNamed(const char* title);
/// A window of its own on the X display of $DISPLAY that takes the input focus back whenever another window
/// gets it, from a thread of its own, for the life of the object: no other window keeps the focus for more
/// than a few milliseconds (as with a window manager that focuses another window, or, without one, each new
/// SDL window taking the focus from the ones before).
class FocusThief {
public:
    FocusThief();
    ~FocusThief();
    FocusThief(const FocusThief&) = delete;
    FocusThief& operator=(const FocusThief&) = delete;
    /// Whether its window is mapped and holds the focus.
    bool Running() const { return m_running.load(); }

private:
    void Run();
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_started{false};
    std::thread m_thread;
};

/// Does act (one of the above) to the player's window "Oru Player", trying again for ten seconds while it
/// is not there yet (a player that has just started). False when it never was.
bool ActOnThePlayersWindow(bool (*act)(const char* title));

/// The demo's content folder copied into folder/"content" with one more model, "Probe", whose frame handler
/// logs kProbeFrameLine: the demo itself logs no line a frame. Returns the copy's path.
std::string DemoContentWithFrameProbe(const FileTesting::TempFolder& folder);
constexpr const char* kProbeFrameLine = "Probe: frame";

/// An RGB picture, rows from the top.
struct Picture {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;

    /// From RGBA rows that run from the bottom up (GL order).
    static Picture FromBottomUpRGBA(int32_t width, int32_t height, const std::vector<uint8_t>& rgba);
    const uint8_t* At(int32_t x, int32_t y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
    bool Is(int32_t x, int32_t y, int r, int g, int b, int tolerance) const;
    /// The centre of the pixels of a colour (within tolerance) and their count, in picture pixels.
    bool CentreOf(int r, int g, int b, int tolerance, float& x, float& y, int& count) const;
};

/// What the X server shows of the top-level window of that title on the display of $DISPLAY (an empty
/// picture when there is no such window).
Picture ShownPictureOfWindowNamed(const char* title);

/// The demo's colours as the frame shows them: the clear colour and the button (0x20407F, doubled).
constexpr int kDemoSky[3] = {0x20, 0x30, 0x48};
constexpr int kDemoButton[3] = {0x40, 0x80, 0xFE};

/// Whether a picture of the demo's first second (the ball not dropped yet), at any scale, stands upright
/// as the game is laid out: sky at the top and ground at the bottom, the ball's orange above the floor's,
/// the title's white letters at the top with its first letter left of the centre, the button at the
/// bottom right.
testing::AssertionResult DemoStandsUpright(const Picture& picture);

}  // namespace ShellTesting
