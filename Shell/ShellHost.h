#pragma once
// The application shell on the desktop: it owns the OpenGL ES 1.1 view (an SDL2 window, or an EGL
// surfaceless framebuffer when there is no display), creates and sets up the client through its C entry
// points, drives one client frame per tick of a 1/120 s timer (0.5 s and no frames while the window is
// inactive), presents each frame, turns mouse input into the client's touches and mouse events, feeds an
// accelerometer stand-in every 1/30 s and destroys the client when it wants to quit or a frame or time
// limit is reached. Main thread only.

#include <cstdint>
#include <string>

namespace Shell {

struct ShellSettings {
    std::string applicationFolder;  // where "OruStartup.kvk", "OruMain.kvk" and "Default.m4v" lie
    std::string dataFolder;         // the client's writable folder (configuration, log, cache)
    std::string startupPack;        // empty: "file://" + application folder + "/OruStartup.kvk"
    std::string mainPack;           // empty: "file://" + application folder + "/OruMain.kvk"
    bool headless = false;          // no window even when a display exists
    uint32_t maxFrames = 0;         // 0: no limit
    double maxSeconds = 0.0;        // 0: no limit
    bool quiet = false;             // no log lines on the standard output
};

/// Reads the command line; false (with a message in error) for an unknown or malformed option.
bool ParseCommandLine(int argc, char** argv, ShellSettings& settings, std::string& error);
/// The usage text.
const char* Usage();

/// Runs the shell to its end; the process exit status (0 when the client ended normally or a limit was
/// reached, 1 when no view or client could be made).
int RunShell(const ShellSettings& settings);

/// A view point of the 320 x 480 portrait screen in the client's normalised space (x -1..1 left to right,
/// y 1..-1 top to bottom).
void NormalizeTouch(float x, float y, float& outX, float& outY);

/// The shell's pause flag: while set, no client frame runs and no input is forwarded.
void SetClientPaused(bool paused);
bool IsClientPaused();
/// The forwarders: the client entries, held back while paused.
bool FrameClient();
void ForwardMouseMove(float x, float y);
void ForwardMouseButton(bool down);
void ForwardAccelerometer(double x, double y, double z);
void ForwardTouches(const int phase[3], const int taps[3], const float x[3], const float y[3]);

}  // namespace Shell
