#pragma once
// The player's command line: the settings of a run (ShellSettings) as the options and packs give them,
// the usage text (--help) and the version line (--version). Relative pack, application and data paths
// become absolute; packs become URIs.

#include <cstdint>
#include <functional>
#include <string>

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
[[nodiscard]] bool ParseCommandLine(int argc, char** argv, ShellSettings& settings, std::string& error);
/// The usage text.
const char* Usage();
/// The version line: "oru-player (Oru player) 2.1.4.5".
std::string VersionLine();

}  // namespace Shell
