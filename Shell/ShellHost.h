#pragma once
// The application shell's run on the desktop: it checks the packs and takes the data folder, makes the view
// (ShellView), creates and sets up the client through its C entry points, plays the start-up movie, drives
// one client frame per tick of a 1/120 s timer (0.5 s and no frames while the window is inactive: without
// the focus, until it is focused or shown again; the start-up game loads and starts whatever the focus),
// presents each frame, feeds a simulated accelerometer every 1/30 s and destroys the client when it wants
// to quit, a frame or time limit is reached, the window is closed, or a stop signal arrives (ShellSignals).
// Packs that are missing or cannot be run, a run that ends before its start-up game was loaded, a data
// folder that cannot be made or written or that another player holds, and no window when one was asked for
// (--window), end it with one line on the standard error; so does a display whose connection broke, after
// the shutdown that can run without it. A log file, configuration or game's saved data that cannot be
// opened or written is said in one line on the standard error with the system's reason, once per file, as
// is a damaged configuration (kept beside the new one). Main thread only.
//
// The shell's other parts: ShellCommandLine (the options), ShellDataFolder (the data folder and its lock),
// ShellSignals (the signals and the stop's watchdog), ShellView (the window or headless framebuffer),
// ShellEvents (SDL's events, touches and keyboard, and the forwarders to the client), ShellSoundProbe (a
// silent run without a sound output), ShellServices (movies, ads, URLs), ConsoleOutput (the console lines).

#include "Shell/ShellCommandLine.h"

#include <cstdint>
#include <string>

namespace Shell {

/// Exit statuses of the player.
enum ExitStatus { kExitRan = 0, kExitCannotRun = 1, kExitBadArguments = 2 };

/// Runs the shell to its end; the process exit status: kExitRan when the game ran (and ended, reached a
/// limit or was stopped by a signal), kExitCannotRun after one line on the standard error when a pack is
/// missing or cannot be run, the run ended before its start-up game was loaded (a limit or a signal that
/// came first: no summary then), the data folder cannot be made or written or another player holds it, no
/// view (no window with settings.window) or client could be made, the configuration or a game's saved data
/// could not be written, or the window's display was lost (its connection broke). A stop signal that the
/// main thread does not take within a few seconds (it waits outside the game, for a display that stopped
/// answering) ends the process with status 1 after one line naming what is not saved. A run's limit
/// interrupts a script that holds its frame (at the end of maxSeconds; with maxFrames once a handler has
/// run the script watchdog's warning time). Console lines never wait for the standard output
/// (ConsoleOutput).
int RunShell(const ShellSettings& settings);

/// The run's summary: "12 frames in 0.50 s: 41.67 ms a frame on average" ("1 frame in ...").
std::string RunSummary(uint32_t frames, double seconds);

/// Why a pack given as a "file://" URI cannot be run before it is even opened ("" when it may be a pack,
/// or when the URI is not a local file): missing, unreadable, a folder or empty.
std::string CheckPackFile(const std::string& uri);

/// Whether the client has loaded a game: the start-up game is the first.
bool StartupGameLoaded();

/// The console's log sink: every line with --verbose; otherwise errors, warnings and the messages of the
/// packs, the game and its scripts, while the device details (log categories 0 and 2: the graphics and
/// sound drivers, the GL extension list, the factory dumps at exit) and the system lines (110, 113) are
/// left to the log file.
void SetConsoleVerbose(bool verbose);
void LogMessageToConsole(int category, const char* text);

}  // namespace Shell
