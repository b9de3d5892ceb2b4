// The command line: its options, its packs, the usage text and the version line.

#include "Shell/ShellCommandLine.h"

#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/ClientEngine.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace Shell {

namespace {

// The largest limits taken: the most frames a count holds, and ten years.
constexpr uint32_t kMostFrames = 0xFFFFFFFFu;
// 3650 days of 86400 seconds, leap days not counted. The limit itself is accepted, since
// ParseSeconds refuses only what is greater. The same number stands as text in Usage and in
// ParseCommandLine's message, so the three change together.
constexpr double kMostSeconds = 315360000.0;

// A positive whole number in decimal digits (no sign, no spaces), at most kMostFrames; tooLarge tells a
// number above it from no number.
bool ParseCount(const char* text, uint32_t& out, bool& tooLarge) {
    // Wider than the result, so that a value just past kMostFrames can still be told from one that
    // fits.
    uint64_t value = 0;
    tooLarge = false;
    if (!*text) return false;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        // Adding stops once the value has passed kMostFrames, so a number of any length cannot
        // overflow: the greatest value reached is 4294967295 * 10 + 9 = 42949672959. The loop
        // still runs to the end, because a stray character further on makes the text no number at
        // all: "99999999999x" is refused without tooLarge.
        if (value <= kMostFrames) value = value * 10 + static_cast<uint64_t>(*c - '0');
    }
    tooLarge = value > kMostFrames;
    // Written even when the number is refused, and cut to 32 bits then: 4294967296 gives 0. The
    // caller must go by the return value.
    out = static_cast<uint32_t>(value);
    // Zero is refused because a maxFrames of 0 stands for no limit.
    return value > 0 && !tooLarge;
}

// A positive decimal number of seconds: digits with at most one '.', no sign, exponent or hexadecimal;
// at most kMostSeconds, tooLarge telling a number above it from no number.
bool ParseSeconds(const char* text, double& out, bool& tooLarge) {
    // At least one digit is needed: "." alone is refused, while ".5" and "5." pass.
    bool digits = false;
    bool point = false;
    tooLarge = false;
    for (const char* c = text; *c; ++c) {
        if (*c >= '0' && *c <= '9') {
            digits = true;
        } else if (*c == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (!digits) return false;
    // The loop above has let only digits and one point through, so strtod never sees the "inf",
    // "nan", exponent or hexadecimal forms it would take. A number too big for a double comes back
    // as infinity and counts as too large; one so small that it becomes 0 is refused below as not
    // positive.
    out = std::strtod(text, nullptr);
    tooLarge = out > kMostSeconds;
    return out > 0.0 && !tooLarge;
}

// An absolute form of a path given on the command line: the current folder, as the system gives it, in front
// of a relative one, its "." and empty parts left out. A ".." stays: the system takes the part before it as
// it finds it (a link followed), which its text alone cannot tell.
std::string Absolute(const std::string& path) {
    // An absolute path is returned as it stands, with its "." parts and doubled slashes.
    if (path.empty() || path[0] == '/') return path;
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    // Without a current folder (it was removed, say) the path stays relative and no error is
    // reported.
    if (error) return path;
    std::string full = current.string();
    // Goes from slash to slash: in /home/u, "./packs//a.kvk" gives the parts ".", "packs", "" and
    // "a.kvk", and so "/home/u/packs/a.kvk". When no slash is left, end is the path's size and the
    // next at lies past it, which ends the loop. A slash at the end only adds an empty part, so
    // "data/" loses it.
    for (size_t at = 0; at <= path.size();) {
        const size_t end = std::min(path.find('/', at), path.size());
        const std::string part = path.substr(at, end - at);
        // The current folder ends in a slash only when it is the root; a second one is not added
        // then.
        if (!part.empty() && part != ".") full += (full.back() == '/' ? "" : "/") + part;
        at = end + 1;
    }
    return full;
}

// A pack given on the command line as a URI: a path as a "file://" URI, a URI with its scheme in lower case,
// a local file's other URI forms ("file:/PATH", "file://localhost/PATH") as "file:///PATH".
std::string PackURIOf(const std::string& pack) {
    // A text without a scheme is taken as a path, and it is the pack as typed, not this canonical
    // text, that is made absolute. The returned string is built before the temporary that
    // GetBuffer belongs to goes away.
    const EngineCore::String text = ClientCore::PackURI::CanonicalFileURI(pack.c_str());
    return (ClientCore::PackURI::Scheme(text).IsEmpty() ? ClientCore::PackURI::FromPath(Absolute(pack).c_str())
                                                       : ClientCore::PackURI::LowerCaseScheme(text))
        .GetBuffer();
}

}  // namespace

// One string literal: the caller does not free it, and it ends with its own newline.
const char* Usage() {
    return "usage: oru-player [--headless] [--frames N] [--seconds S] [--data DIR] [--app DIR] [--quiet | --verbose]\n"
           "                  [--window] [--] [STARTUP_PACK [MAIN_PACK]]\n"
           "       oru-player --help | --version\n"
           "Runs the player: first the start-up pack, whose game is handed the main pack's URI (the local\n"
           "user's variable OruStartUpOptions.PackURI) and may launch it. By default the packs are\n"
           "\"OruStartup.kvk\" and \"OruMain.kvk\" in the application folder: beside the executable, or in\n"
           "an installed copy <prefix>/share/OruPlayer (the demo).\n"
           "Without a display that answers (or with --headless) it draws into an offscreen framebuffer. It\n"
           "runs until the game ends, the window is closed, or SIGINT, SIGTERM or SIGHUP arrives (the\n"
           "configuration is saved and the log completed then too).\n"
           "\n"
           "  --headless     no window, even when a display exists\n"
           "  --window       a window or nothing: when no window can be opened, stop (status 1) instead of\n"
           "                 running headless\n"
           "  --frames N     stop after N frames (a positive whole number, at most 4294967295)\n"
           "  --seconds S    stop after S seconds (a positive decimal number, such as 2.5, at most 315360000:\n"
           "                 ten years)\n"
           "  --data DIR     the folder of the configuration (OruClient.cfg), the log (OruLog.txt) and the\n"
           "                 cache; made when missing (default: $XDG_DATA_HOME/oru-player, without\n"
           "                 XDG_DATA_HOME ~/.local/share/oru-player, ~ being HOME or, when HOME is unset\n"
           "                 or empty, the home folder the password database gives). One player at a time\n"
           "                 uses a data folder: it holds OruPlayer.lock there while it runs\n"
           "  --app DIR      the application folder where the default packs lie\n"
           "  --quiet        no log lines on the standard output; when this run writes no log file, errors\n"
           "                 go to the standard error\n"
           "  --verbose      every log line on the standard output, device details included\n"
           "  --help         this text\n"
           "  --version      the player's version\n"
           "  --             the end of the options: what follows are packs, even when they start with '-'\n"
           "\n"
           "The log file (OruLog.txt in the data folder) is written while OruClient.cfg there holds no settings\n"
           "(a new data folder) or holds ShowLog=1. Every run writes its version into OruClient.cfg, so from\n"
           "the second run on a data folder the log file is off until ShowLog=1 is added; the run says so.\n"
           "\n"
           "Exit status: 0 when the game ran (stopped by a signal or a limit included); 1 when a pack cannot\n"
           "be used, the run ended before the start-up game was loaded (a limit or a signal that came\n"
           "first), the data folder cannot be used (it cannot be made or written, another player holds it, or\n"
           "without --data there is no home folder), the configuration or a game's saved data cannot be\n"
           "written, no window opens with --window, the display is lost, or the player could not answer a\n"
           "stop signal within 5 s (it waited outside the game); 2 for a bad command line.\n";
}

// No newline is added here, unlike at the end of the usage text.
std::string VersionLine() { return std::string("oru-player (Oru player) ") + ClientCore::ClientEngine::kVersion; }

// One pass from left to right, in which options go straight into settings: a repeated option's
// last value counts, and after a false return settings may be partly filled. --help and --version
// do not end the pass, so a bad argument after them still fails the whole line.
bool ParseCommandLine(int argc, char** argv, ShellSettings& settings, std::string& error) {
    std::vector<std::string> packs;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Only the first "--" ends the options; a second one is a pack of that name.
        if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        // After "--" nothing takes a value, so "-- --data x" gives two packs.
        const bool takesValue =
            !optionsEnded && (arg == "--frames" || arg == "--seconds" || arg == "--data" || arg == "--app");
        if (takesValue && i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        // The next argument is the value whatever it looks like: "--data --quiet" names a folder
        // "--quiet". In the branches of the four options below, value is never null.
        const char* value = takesValue ? argv[++i] : nullptr;
        // The empty test comes before the look at the first character. A lone "-" before "--" is
        // no pack; it ends as an unknown option.
        if (optionsEnded || arg.empty() || arg[0] != '-') {
            if (arg.empty()) {
                error = "an empty pack name";
                return false;
            }
            if (packs.size() == 2) {
                error = "too many packs: '" + arg + "' (at most a start-up pack and a main pack)";
                return false;
            }
            packs.push_back(arg);
        } else if (arg == "--help" || arg == "-h") {
            settings.help = true;
        } else if (arg == "--version") {
            settings.version = true;
        } else if (arg == "--headless") {
            settings.headless = true;
        } else if (arg == "--window") {
            settings.window = true;
        } else if (arg == "--quiet") {
            settings.quiet = true;
        } else if (arg == "--verbose") {
            settings.verbose = true;
        } else if (arg == "--frames") {
            bool tooLarge = false;
            if (!ParseCount(value, settings.maxFrames, tooLarge)) {
                error = tooLarge ? "--frames takes at most 4294967295 frames, not '" + std::string(value) + "'"
                                 : "--frames takes a positive whole number of frames, not '" + std::string(value) + "'";
                return false;
            }
        } else if (arg == "--seconds") {
            bool tooLarge = false;
            if (!ParseSeconds(value, settings.maxSeconds, tooLarge)) {
                error = tooLarge ? "--seconds takes at most 315360000 seconds (ten years), not '" + std::string(value) + "'"
                                 : "--seconds takes a positive decimal number of seconds, not '" + std::string(value) + "'";
                return false;
            }
        } else if (arg == "--data" || arg == "--app") {
            // Absolute would hand an empty path back unchanged, and the setting would then look as
            // if the option had not been given.
            if (!*value) {
                error = arg + " needs a folder";
                return false;
            }
            (arg == "--data" ? settings.dataFolder : settings.applicationFolder) = Absolute(value);
        } else {
            error = "unknown option '" + arg + "'";
            return false;
        }
    }
    // Checked after the pass, so the order of the two options does not matter.
    if (settings.quiet && settings.verbose) {
        error = "--quiet and --verbose exclude each other";
        return false;
    }
    if (settings.headless && settings.window) {
        error = "--headless and --window exclude each other";
        return false;
    }
    // Packs become URIs only once the whole line has been accepted.
    for (std::string& pack : packs) pack = PackURIOf(pack);
    // A pack not given leaves its setting untouched; empty there means the default pack in the
    // application folder.
    if (packs.size() > 0) settings.startupPack = packs[0];
    if (packs.size() > 1) settings.mainPack = packs[1];
    return true;
}

}  // namespace Shell
