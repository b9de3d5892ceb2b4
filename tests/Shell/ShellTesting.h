#pragma once
// The demo game started through the client's entry points on the current context, for the shell's tests.

#include "support/FileTesting.h"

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

}  // namespace ShellTesting
