#pragma once
// The application shell on the desktop: it owns the OpenGL ES 1.1 view (an SDL2 window, or an EGL
// surfaceless framebuffer when there is no display), creates and sets up the client through its C entry
// points, drives one client frame per tick of a 1/120 s timer (0.5 s and no frames while the window is
// inactive: without the focus, until it is focused or shown again; the start-up game loads and starts
// whatever the focus), presents each frame (the game draws the handset's 320 x 480 screen turned by the viewport
// rotation; the window shows it upright, scaled to the window with its aspect kept), turns the mouse and
// touch-screen fingers into the client's touches and mouse events through the same scale and turn, feeds
// a simulated accelerometer every 1/30 s and destroys the client when it wants to quit, a frame or time limit
// is reached, or SIGINT, SIGTERM or SIGHUP arrives (the same shutdown as closing the window: the log is
// completed and the configuration saved; a signal during the start-up ends the run as soon as the start-up
// can stop). A signal, or closing the window, while a script runs interrupts the script first
// (AIScriptWatchdog); a window that another program destroys ends the run as closing it does. SIGUSR1 logs
// one line of the memory the process holds. The data folder is locked for the run ("OruPlayer.lock" there).
// Packs that are missing or cannot be run, a run that ends before its start-up game was loaded, a data
// folder that cannot be made or written or that another player holds, and no window when one was asked for
// (--window), end it with one line on the standard error; so does a display whose connection broke, after
// the shutdown that can run without it. A log file, configuration or game's saved data that cannot be
// opened or written is said in one line on the standard error with the system's reason, once per file, as
// is a damaged configuration (kept beside the new one). Main thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace Shell {

struct ShellSettings {
    std::string applicationFolder;  // where "OruStartup.kvk", "OruMain.kvk" and "Default.m4v" lie
    std::string dataFolder;         // the client's writable folder (configuration, log, cache)
    std::string startupPack;        // empty: "file://" + application folder + "/OruStartup.kvk"
    std::string mainPack;           // empty: "file://" + application folder + "/OruMain.kvk"
    bool headless = false;          // no window even when a display exists
    bool window = false;            // a window or nothing: no headless run when no window can be opened
    uint32_t maxFrames = 0;         // 0: no limit (until closed)
    double maxSeconds = 0.0;        // 0: no limit (until closed)
    bool quiet = false;             // no log lines on the standard output (errors on the standard error
                                    // when this run writes no log file)
    bool verbose = false;           // every log line on the standard output (device details included)
    bool help = false;              // --help: print the usage and stop
    bool version = false;           // --version: print the version and stop
    /// Called with the frame's number after each client frame, before it is presented, with the view
    /// current (a test reads the frame back here); false ends the run after this frame.
    std::function<bool(uint32_t frame)> afterFrame;
    /// Called after each picture of the start-up movie is drawn, before it is presented, with the view
    /// current (a test reads the picture back here).
    std::function<void()> afterStartupMoviePicture;
};

/// Reads the command line; false (with a message naming the argument and what is wrong in error) for an
/// unknown option, a missing value, a number that is not a positive decimal, or a third pack. "--" ends the
/// options: what follows are packs. Relative pack, application and data paths become absolute.
bool ParseCommandLine(int argc, char** argv, ShellSettings& settings, std::string& error);
/// The usage text.
const char* Usage();
/// The data folder when --data gives none: $XDG_DATA_HOME/oru-player, or ~/.local/share/oru-player
/// without an absolute XDG_DATA_HOME, ~ being the home folder that ChooseHomeFolder gives for HOME and the
/// user's entry in the password database; "" when there is none to use.
std::string DefaultDataFolder();
/// The home folder: HOME (null when unset) when it is not empty, else the user's home folder in the
/// password database (null when the user has no entry there) when it is an absolute path; "" when neither
/// can be used.
std::string ChooseHomeFolder(const char* home, const char* passwordHome);
/// Takes SIGINT, SIGTERM, SIGHUP (they end the run through the normal shutdown; a second one of a kind
/// during the shutdown ends the process as usual; one that the caller left ignored stays ignored) and
/// SIGUSR1 (the memory line) over, and ignores SIGXFSZ (a write past the file-size limit fails instead).
/// RunShell does so for its run; the player's main does it first thing, so that a signal during the
/// start-up ends the run too.
void TakeOverSignals();
/// The run's summary: "12 frames in 0.50 s: 41.67 ms a frame on average" ("1 frame in ...").
std::string RunSummary(uint32_t frames, double seconds);
/// The version line: "oru-player (Oru player) 2.1.4.5".
std::string VersionLine();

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

/// Why a pack given as a "file://" URI cannot be run before it is even opened ("" when it may be a pack,
/// or when the URI is not a local file): missing, unreadable, a folder or empty.
std::string CheckPackFile(const std::string& uri);

/// When the machine has no sound output (no ALSA playback device, no PulseAudio or PipeWire server) and
/// neither the environment nor the user's configuration chooses one, OpenAL Soft is told to mix into its
/// null output (ALSOFT_DRIVERS=null), so the player runs silent without the sound libraries' errors. True
/// when it chose so.
bool ChooseSilentSoundWhenNoDevice();

/// The console's log sink: every line with --verbose; otherwise errors, warnings and the messages of the
/// packs, the game and its scripts, while the device details (log categories 0 and 2: the graphics and
/// sound drivers, the GL extension list, the factory dumps at exit) and the system lines (110, 113) are
/// left to the log file.
void SetConsoleVerbose(bool verbose);
void LogMessageToConsole(int category, const char* text);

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
/// Once a tick: opens SDL's text input, starting from the edit box's text, when the client wants the
/// virtual keyboard, and closes it when it no longer does.
void UpdateVirtualKeyboard();
bool IsVirtualKeyboardOpen();
/// What the window shows of the frame drawn last (bars included), read from its back buffer as RGBA rows
/// from the bottom up, width x height drawable pixels; false without a window. For the tests, from the
/// frame hook.
bool ReadWindowPicture(int32_t& width, int32_t& height, std::vector<uint8_t>& rgba);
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
