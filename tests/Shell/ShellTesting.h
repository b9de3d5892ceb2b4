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

}  // namespace ShellTesting
