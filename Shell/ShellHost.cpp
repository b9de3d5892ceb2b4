// The run: the checks before it starts, the client's start, the frame loop and the end of the run.

#include "Shell/ShellHost.h"

#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/LowLevel/Core/BoundedCall.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "Shell/ClientEntryPoints.h"
#include "Shell/ConsoleOutput.h"
#include "Shell/ShellDataFolder.h"
#include "Shell/ShellEvents.h"
#include "Shell/ShellServices.h"
#include "Shell/ShellSignals.h"
#include "Shell/ShellSoundProbe.h"
#include "Shell/ShellView.h"
#include "Shell/StartupMovie.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>

namespace Shell {

namespace {

bool g_consoleVerbose = false;
// Set when the window was closed while a script ran (seen from inside the script).
bool g_closedWhileScriptRan = false;

constexpr double kActiveInterval = 1.0 / 120.0;
constexpr double kInactiveInterval = 0.5;
constexpr double kAccelerometerInterval = 1.0 / 30.0;

// Whether a file may be at path: one that cannot be examined may be there, and its opening says why not.
bool MayBeThere(const std::string& path) {
    struct stat info;
    return EngineCore::FileUtils::Examine(path.c_str(), info) != ENOENT;
}

// The local path of a "file://" URI (its escapes decoded), or "" for another scheme.
std::string LocalPath(const std::string& uri) {
    const EngineCore::String text(uri.c_str());
    return ClientCore::PackURI::IsFile(text) ? ClientCore::PackURI::LocalPath(text).GetBuffer() : std::string();
}

// A pack given, else the one of that name in the application folder.
std::string PackOrDefault(const std::string& given, const ShellSettings& settings, const char* name) {
    if (!given.empty()) return given;
    return ClientCore::PackURI::FromPath((settings.applicationFolder + "/" + name).c_str()).GetBuffer();
}

// The run's limits, as a script that holds its frame meets them: the end of the --seconds time, or, with
// --frames, a handler that has run for the warning time without returning (the frame it holds would never
// end, so the count would never be reached). Set by RunShell for its run.
struct RunLimits {
    double maxSeconds = 0.0;
    uint32_t maxFrames = 0;
    std::chrono::steady_clock::time_point start;
};
RunLimits g_runLimits;
// Set when a limit stopped a script that held its frame: the frame loop ends the run after that frame.
bool g_limitStoppedScript = false;
// Set once the run's frames are over: what runs scripts now (the last handlers, the finalizers of the close
// of the game's Lua state) holds no frame, and meets the limits all the same.
bool g_shuttingDown = false;

// The log line of the limit that stops a script.
void TellTheLimit(bool timeUp, double runningSeconds) {
    const char* const frames = g_runLimits.maxFrames == 1 ? "frame" : "frames";
    if (timeUp) {
        EngineCore::Log::MessageF(6, "The limit of %g s was reached while a script ran: the player stops",
                                  g_runLimits.maxSeconds);
    } else if (g_shuttingDown) {
        EngineCore::Log::MessageF(6, "A script ran for %.1f s in the shutdown under the limit of %u %s: it is stopped",
                                  runningSeconds, g_runLimits.maxFrames, frames);
    } else {
        EngineCore::Log::MessageF(6, "A script held its frame for %.1f s under the limit of %u %s: the player stops",
                                  runningSeconds, g_runLimits.maxFrames, frames);
    }
}

bool LimitStopsScript(double runningSeconds) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_runLimits.start).count();
    const bool timeUp = g_runLimits.maxSeconds > 0 && elapsed >= g_runLimits.maxSeconds;
    const bool frameHeld =
        g_runLimits.maxFrames > 0 && runningSeconds >= EngineCore::AIScriptWatchdog::GetWarningSeconds();
    if (!timeUp && !frameHeld) return false;
    if (!g_limitStoppedScript) TellTheLimit(timeUp, runningSeconds);
    g_limitStoppedScript = true;
    return true;
}

// Asked from inside a script that keeps running: a signal, a limit of the run, or (in a window) a request
// to close it. The quit event stays queued.
bool ScriptShouldStop(bool windowed, double runningSeconds) {
    if (StopSignalCame()) return true;
    if (LimitStopsScript(runningSeconds)) return true;
    if (!windowed) return false;
    SDL_PumpEvents();
    if (WindowWasDestroyed() || DisplayWasLost()) {
        g_closedWhileScriptRan = true;
        return true;
    }
    SDL_Event quit;
    if (SDL_PeepEvents(&quit, 1, SDL_PEEKEVENT, SDL_QUIT, SDL_QUIT) <= 0) return false;
    g_closedWhileScriptRan = true;
    return true;
}
bool HeadlessScriptShouldStop(double runningSeconds) { return ScriptShouldStop(false, runningSeconds); }
bool WindowedScriptShouldStop(double runningSeconds) { return ScriptShouldStop(true, runningSeconds); }

// The client's creation and the host's set-up, in the order the client expects.
bool CreateAndSetUpClient(const ShellSettings& settings) {
    if (!Client_Create(settings.dataFolder.c_str())) return false;
    const std::string startup = PackOrDefault(settings.startupPack, settings, "OruStartup.kvk");
    const std::string main = PackOrDefault(settings.mainPack, settings, "OruMain.kvk");
    Client_SetViewportRotation(kShellRotation);
    Client_SetViewport(0, 0, 0, kFrameWidth, kFrameHeight);
    Client_SetFullscreen(true);
    Client_SetClientType(1);
    Client_SetOpenURLCallback(&OpenURLInSystem, nullptr);
    Client_SetWakeUpWWANCallback(&WakeUpWWAN, nullptr);
    Client_SetPlayMovieCallback(&PlayMovieFromBundle, nullptr);
    Client_SetStopMovieCallback(&OnOverlayMovieStopped, nullptr);
    Client_SetStartupPacks(startup.c_str(), main.c_str(), nullptr);
    const struct {
        const char* handler;
        ClientNativeAIHandler function;
    } adHandlers[] = {{"onRegisterPublisher", &OnAdRegisterPublisher}, {"onRegisterUseTestAd", &OnAdRegisterUseTestAd},
                      {"onRegisterBackColor", &OnAdRegisterBackColor}, {"onRegisterTextColor", &OnAdRegisterTextColor},
                      {"onSetVisible", &OnAdSetVisible}};
    // Names of their own in a client just made: only a lack of memory refuses one, which leaves that ad
    // message unanswered, as every ad message is answered "not available" here anyway.
    for (const auto& ad : adHandlers) (void)Client_RegisterNativeHandler("AdMob", ad.handler, ad.function, nullptr);
    return true;
}

// A pack on its way over the network: one line of its progress.
void ShowPackDownload() {
    const ClientCore::ClientEngine* engine = GetClientEngine();
    EngineCore::String uri;
    uint32_t received = 0, total = 0;
    if (!engine || !engine->GetPackDownload(uri, received, total)) return;
    if (total > 0) {
        ConsoleOutput::WriteLineF("Downloading %s: %u of %u bytes (%u%%)", uri.GetBuffer(), received, total,
                    static_cast<uint32_t>(uint64_t{received} * 100 / total));
    } else {
        ConsoleOutput::WriteLineF("Downloading %s: %u bytes", uri.GetBuffer(), received);
    }
}

// A pack as the player's lines name it: a local file by its path, a network pack without its query.
std::string PackForMessage(const std::string& uri) {
    const std::string path = LocalPath(uri);
    return path.empty() ? ClientCore::HTTPRequest::URLForLog(uri.c_str()).GetBuffer() : path;
}

// What ended a run before its game started, in a few words ("" when none of these).
std::string WhyTheRunEnded(const ShellSettings& settings, uint32_t frames, double seconds, bool windowed) {
    char why[96] = "";
    if (StopSignalCame()) {
        std::snprintf(why, sizeof why, "stopped by signal %d", StopSignalNumber());
    } else if (settings.maxFrames && frames >= settings.maxFrames) {
        std::snprintf(why, sizeof why, "the limit of %u %s came first", settings.maxFrames,
                      settings.maxFrames == 1 ? "frame" : "frames");
    } else if (settings.maxSeconds > 0 && seconds >= settings.maxSeconds) {
        std::snprintf(why, sizeof why, "the limit of %g s came first", settings.maxSeconds);
    } else if (g_limitStoppedScript) {
        std::snprintf(why, sizeof why, "a script held its frame under the limit of %u %s", settings.maxFrames,
                      settings.maxFrames == 1 ? "frame" : "frames");
    } else if (windowed) {
        std::snprintf(why, sizeof why, "the window was closed");
    }
    return why;
}

bool WritesLogFile() {
    const ClientCore::ClientEngine* engine = GetClientEngine();
    const ClientCore::OptionsManager* options = engine ? engine->GetOptionsManager() : nullptr;
    return options && options->IsLogFileOpen();
}

void LogErrorToStandardError(int, const char* text) { ConsoleOutput::WriteLoggedErrorLine(text); }

// The log file is written while the configuration holds no settings or holds ShowLog=1, and the player
// writes settings at every exit: from the second run on an older OruLog.txt stays as an earlier run left
// it. Say so once, so that nobody reads it as this run's.
void TellWhetherTheLogFileIsWritten() {
    const ClientCore::ClientEngine* engine = GetClientEngine();
    const ClientCore::OptionsManager* options = engine ? engine->GetOptionsManager() : nullptr;
    if (!options || options->GetShowLog()) return;
    const std::string log = std::filesystem::path(options->GetLogFileName().GetBuffer()).lexically_normal();
    const std::string config = std::filesystem::path(ClientCore::Config::GetDefaultPath().GetBuffer()).lexically_normal();
    std::string earlier;
    struct stat info;
    if (stat(log.c_str(), &info) == 0) {
        char when[32] = "";
        struct tm local;
        if (localtime_r(&info.st_mtime, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
        earlier = std::string(" (the one there was written by an earlier run, last at ") + when + ")";
    }
    EngineCore::Log::MessageF(6, "The log file is off: %s is not written by this run%s. Add ShowLog=1 to %s to "
                                 "write it",
                              log.c_str(), earlier.c_str(), config.c_str());
}

// What cannot work is said before anything starts: packs that are no files, and a main pack that cannot
// be handed to the start-up game. False after one line on the standard error.
bool PacksCanRun(const ShellSettings& settings) {
    const std::string startup = PackOrDefault(settings.startupPack, settings, "OruStartup.kvk");
    for (const std::string& pack : {startup, settings.mainPack}) {
        const std::string problem = CheckPackFile(pack);
        if (!problem.empty()) {
            // No pack was named: say how to name one.
            const char* hint = settings.startupPack.empty() && pack == startup
                                   ? "; give a pack (oru-player PACK) or the folder of OruStartup.kvk and OruMain.kvk "
                                     "(--app DIR)"
                                   : "";
            ConsoleOutput::WriteErrorLineF("oru-player: %s: %s%s", PackForMessage(pack).c_str(), problem.c_str(), hint);
            return false;
        }
    }
    // The start-up game is handed the main pack's URI in a document: a main pack that cannot be named there
    // would never run.
    const std::string main = PackOrDefault(settings.mainPack, settings, "OruMain.kvk");
    EngineCore::String startupXML, mainURI;
    std::string unnamed;
    if (!ComposeStartupXML(main.c_str(), nullptr, startupXML, mainURI, unnamed)) {
        ConsoleOutput::WriteErrorLineF("oru-player: %s: the main pack cannot be handed to the start-up game: %s",
                                       PackForMessage(main).c_str(), unnamed.c_str());
        return false;
    }
    return true;
}

// The host's part before the view: the application folder, where the log lines go and the sound output.
// True when the run is silent (no sound output).
bool SetUpHost(const ShellSettings& settings) {
    SetApplicationFolder(settings.applicationFolder);
    SetConsoleVerbose(settings.verbose);
    if (!settings.quiet) Client_SetLogCallbacks(&LogMessageToConsole, &LogToConsole, &LogToConsole);
    return ChooseSilentSoundWhenNoDevice();
}

// The run starts afresh on its view: what a script that keeps running is asked, and the limits.
void BeginRun(ShellView& view) {
    SetRunningView(&view);
    g_closedWhileScriptRan = false;
    g_limitStoppedScript = false;
    g_shuttingDown = false;
    g_runLimits = RunLimits();
    EngineCore::AIScriptWatchdog::SetStopQuestion(view.windowed ? &WindowedScriptShouldStop : &HeadlessScriptShouldStop);
}

// Creates the client, unless a stop signal ended the start-up, and says what the user should know of it;
// false when there is no client.
bool StartClient(const ShellSettings& settings, bool stoppedInStartUp, bool silent, StopWatchdog& stopWatchdog) {
    const bool created = !stoppedInStartUp && CreateAndSetUpClient(settings);
    if (!created && !stoppedInStartUp) ConsoleOutput::WriteErrorLine("oru-player: the client did not start");
    if (silent) EngineCore::Log::Warning(7, "No sound device: the player runs silent");
    if (!created) return false;
    TellWhetherTheLogFileIsWritten();
    const std::string config =
        std::filesystem::path(ClientCore::Config::GetDefaultPath().GetBuffer()).lexically_normal().string();
    stopWatchdog.SetSavedByShutdown("the configuration (" + config + ") and the game's data are");
    // Quiet, a run that writes no log file would show its errors nowhere: they go to the standard error.
    if (settings.quiet && !WritesLogFile()) Client_SetLogCallbacks(nullptr, &LogErrorToStandardError, nullptr);
    return true;
}

// The start-up movie plays first; the client stands still at its start until the movie ends, whatever
// the window's focus does meanwhile.
void OpenStartupMovie(const ShellSettings& settings, bool created, ShellView& view, StartupMovie& startupMovie) {
    SetClientPaused(false);
    SetStartupMoviePlaying(false);
    if (!created || !MayBeThere(settings.applicationFolder + "/Default.m4v")) return;
    view.MakeCurrent();
    if (startupMovie.Open(settings.applicationFolder + "/Default.m4v")) {
        SetClientPaused(true);
        SetStartupMoviePlaying(true);
    }
}

using Clock = std::chrono::steady_clock;

// What the frame loop did: when it began, the frames it ran and whether the start-up game was loaded.
struct FramesRun {
    Clock::time_point start;
    uint32_t frames = 0;
    bool gameStarted = false;
};

// The start-up movie's next picture while it plays; once it has ended, the client goes on.
void ShowStartupMovie(const ShellSettings& settings, ShellView& view, StartupMovie& startupMovie) {
    if (startupMovie.HasEnded()) return;
    view.MakeCurrent();
    if (startupMovie.Draw()) {
        ForgetGLState();
        if (settings.afterStartupMoviePicture) settings.afterStartupMoviePicture();
        // The movie is drawn upright in the frame, not turned as the game draws.
        view.Present(0);
    }
    if (startupMovie.HasEnded()) {
        startupMovie.Close();
        SetStartupMoviePlaying(false);
        SetClientPaused(false);
    }
}

// One client frame, presented; false when the run ends after it (the frame hook or the client wants so).
bool RunClientFrame(const ShellSettings& settings, ShellView& view, bool active, FramesRun& run) {
    view.MakeCurrent();
    FrameClient();
    const bool startedNow = !run.gameStarted && StartupGameLoaded();
    run.gameStarted = run.gameStarted || startedNow;
    // A window that lost the focus while its game was on the way holds the game from now on.
    if (startedNow && !active) SetClientPaused(true);
    // A full-screen movie covers the client's frame while the client goes on, and leaves the banner as it is.
    if (!DrawFullScreenMovie()) UpdateAdBanner();
    ++run.frames;
    const bool goOn = !settings.afterFrame || settings.afterFrame(run.frames);
    view.Present(RotationDegrees());
    return goOn && !Client_WantsToQuit();
}

// The run's frame or time limit was reached.
bool LimitReached(const ShellSettings& settings, const FramesRun& run) {
    if (settings.maxFrames && run.frames >= settings.maxFrames) return true;
    return settings.maxSeconds > 0 &&
           std::chrono::duration<double>(Clock::now() - run.start).count() >= settings.maxSeconds;
}

// Sleeps until the next tick: 1/120 s after the last one while active, 0.5 s while not.
void WaitForNextTick(Clock::time_point& nextTick, bool active) {
    nextTick += std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(active ? kActiveInterval : kInactiveInterval));
    if (nextTick < Clock::now()) nextTick = Clock::now();  // a slow frame does not queue ticks
    std::this_thread::sleep_until(nextTick);
}

// The frames of the run, one a tick, until the game or the window ends it, a limit is reached or a stop
// signal comes; none without a client.
FramesRun RunFrames(const ShellSettings& settings, bool created, ShellView& view, StartupMovie& startupMovie) {
    FramesRun run;
    run.start = Clock::now();
    g_runLimits.maxSeconds = settings.maxSeconds;
    g_runLimits.maxFrames = settings.maxFrames;
    g_runLimits.start = run.start;
    Clock::time_point nextTick = run.start;
    Clock::time_point nextSample = run.start;
    Clock::time_point nextProgress = run.start + std::chrono::seconds(1);
    bool active = true;
    double tilt[2] = {0, 0};
    while (created && !StopSignalCame() && !g_closedWhileScriptRan && !g_limitStoppedScript) {
        if (view.windowed) {
            // A full-screen movie leaves the keyboard as it is.
            if (!GetFullScreenMovie()) UpdateVirtualKeyboard();
            if (!PumpEvents(active, tilt)) break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= nextSample) {
            // Resting face up: gravity along -z, tilted by the arrow keys.
            ForwardAccelerometer(tilt[0], tilt[1], -1.0);
            nextSample = now + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(kAccelerometerInterval));
        }
        ShowStartupMovie(settings, view, startupMovie);
        if (now >= nextProgress) {
            if (!settings.quiet) ShowPackDownload();
            nextProgress = now + std::chrono::seconds(1);
        }
        if (!IsClientHeld() && !RunClientFrame(settings, view, active, run)) break;
        LogMemoryWhenAsked();
        // Console lines that waited for the output go out as it takes them again.
        ConsoleOutput::Flush();
        if (LimitReached(settings, run)) break;
        WaitForNextTick(nextTick, active || !run.gameStarted);
    }
    return run;
}

// The run's last lines and its status: the summary of a run whose game started, or one line on the
// standard error for a display that was lost, a pack that the client could not run, or a run that ended
// before its game started.
int TellHowTheRunEnded(const ShellSettings& settings, const ShellView& view, bool created, bool stoppedInStartUp,
                       const FramesRun& run) {
    int status = created ? kExitRan : kExitCannotRun;
    const double seconds = std::chrono::duration<double>(Clock::now() - run.start).count();
    // Only a run whose game started has frames to sum up: any other ends with the line that says why.
    if (created && run.gameStarted) EngineCore::Log::Message(6, RunSummary(run.frames, seconds).c_str());
    const bool displayLost = DisplayWasLost();
    if (displayLost) {
        ConsoleOutput::WriteErrorLineF("oru-player: the display %s was lost: the connection to its X server broke",
                                       view.window.GetDisplayName());
        status = kExitCannotRun;
    }
    // A pack that the client could not run ends the run: say which and why.
    const ClientCore::ClientEngine* engine = GetClientEngine();
    if (engine && !engine->GetLoadFailure().IsEmpty()) {
        const std::string uri = engine->GetFailedPackURI().GetBuffer();
        const std::string path = LocalPath(uri);
        ConsoleOutput::WriteErrorLineF("oru-player: %s: %s", path.empty() ? uri.c_str() : path.c_str(),
                                       engine->GetLoadFailure().GetBuffer());
        status = kExitCannotRun;
    } else if ((created || stoppedInStartUp) && !run.gameStarted && !displayLost) {
        const std::string startup = PackOrDefault(settings.startupPack, settings, "OruStartup.kvk");
        const std::string why = WhyTheRunEnded(settings, run.frames, seconds, view.windowed);
        ConsoleOutput::WriteErrorLineF("oru-player: %s: the run ended before the game started%s%s%s",
                                       PackForMessage(startup).c_str(), why.empty() ? "" : " (", why.c_str(),
                                       why.empty() ? "" : ")");
        status = kExitCannotRun;
    }
    return status;
}

// The client's shutdown saves the configuration and the games' data. The kernel's shutdown frees GL
// objects: the context stays current until the client is gone.
void ShutDownClient(ShellView& view, StartupMovie& startupMovie) {
    view.MakeCurrent();
    startupMovie.Close();
    SetStartupMoviePlaying(false);
    ReleaseFullScreenMovie();
    Client_Destroy();
    ForgetAdBanner();
}

// Finishes the console when it goes (ConsoleOutput::Finish), after everything declared after it.
struct ConsoleAtTheEnd {
    ~ConsoleAtTheEnd() { ConsoleOutput::Finish(&StopSignalCame); }
};

// The calls into libraries that may wait for ever (a device's opening, BoundedCall) end their wait at a stop
// signal during the run.
struct BoundedCallsStopWithTheRun {
    BoundedCallsStopWithTheRun() { EngineCore::BoundedCall::SetStopQuestion(&StopSignalCame); }
    ~BoundedCallsStopWithTheRun() { EngineCore::BoundedCall::SetStopQuestion(nullptr); }
};

}  // namespace

bool StartupGameLoaded() {
    const ClientCore::ClientEngine* engine = GetClientEngine();
    return engine && engine->GetGame();
}

std::string RunSummary(uint32_t frames, double seconds) {
    char line[128];
    std::snprintf(line, sizeof line, "%u %s in %.2f s: %.2f ms a frame on average", frames,
                  frames == 1 ? "frame" : "frames", seconds, frames ? 1000.0 * seconds / frames : 0.0);
    return line;
}

std::string CheckPackFile(const std::string& uri) {
    const std::string unsupported = ClientCore::PackURI::WhyUnsupported(uri.c_str()).GetBuffer();
    if (!unsupported.empty()) return unsupported;
    const std::string path = LocalPath(uri);
    if (path.empty()) return std::string();
    struct stat info;
    if (const int examined = EngineCore::FileUtils::Examine(path.c_str(), info)) return std::strerror(examined);
    if (S_ISDIR(info.st_mode)) return "a folder, not a pack";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_size == 0) return "an empty file, not a pack";
    const int file = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (file < 0) return std::strerror(errno);
    close(file);
    return std::string();
}

void SetConsoleVerbose(bool verbose) { g_consoleVerbose = verbose; }

void LogMessageToConsole(int category, const char* text) {
    if (!g_consoleVerbose && (category == 0 || category == 2 || category == 110 || category == 113)) return;
    LogToConsole(category, text);
}

int RunShell(const ShellSettings& settings) {
    // First: a signal from here on ends the run through the normal shutdown.
    StopSignals signals;
    // And ends it within a few seconds even when the main thread waits where the signal cannot reach it.
    StopWatchdog stopWatchdog;
    // The console's last lines go last, whichever way the run ends (its view gone, its data folder free):
    // they reach an output that is read, even slowly.
    const ConsoleAtTheEnd console;
    const BoundedCallsStopWithTheRun boundedCalls;
    // What cannot work is said before anything starts: the packs, and the data folder.
    if (!PacksCanRun(settings)) return kExitCannotRun;
    if (!settings.dataFolder.empty() && !MakeDataFolder(settings.dataFolder)) return kExitCannotRun;
    DataFolderLock lock;
    if (!settings.dataFolder.empty() && !lock.Take(settings.dataFolder)) return kExitCannotRun;

    const bool silent = SetUpHost(settings);
    ShellView view;
    ForgetInput();
    // A stop signal during the start-up ends the run before the next step that takes time: the view, then
    // the client. (SDL leaves the signal handlers that it finds in place.)
    if (!StopSignalCame() && !view.Create(settings) && !StopSignalCame()) {
        Client_SetLogCallbacks(nullptr, nullptr, nullptr);
        return kExitCannotRun;
    }
    BeginRun(view);
    // A script's print is a console line: in order with the player's own, and never waiting.
    EngineCore::AIBaseLibrary::SetPrintOutput(&ConsoleOutput::WritePrintedLine);
    FileProblems fileProblems;
    const bool stoppedInStartUp = StopSignalCame();
    const bool created = StartClient(settings, stoppedInStartUp, silent, stopWatchdog);
    StartupMovie startupMovie;
    OpenStartupMovie(settings, created, view, startupMovie);

    const FramesRun run = RunFrames(settings, created, view, startupMovie);
    ConsoleOutput::MakeRoomForTheLastLines();

    stopWatchdog.Note(StopWatchdog::kShuttingDown);
    if (StopSignalCame()) EngineCore::Log::MessageF(6, "Stopped by signal %d", StopSignalNumber());
    // The scripts that the stop interrupted are done: the shutdown's own calls into Lua run as usual, under
    // the run's limits and the signals still (a script that keeps running is stopped as during the run).
    g_shuttingDown = true;
    EngineCore::AIScriptWatchdog::ClearStop();
    int status = TellHowTheRunEnded(settings, view, created, stoppedInStartUp, run);
    ShutDownClient(view, startupMovie);
    EngineCore::AIScriptWatchdog::SetStopQuestion(nullptr);
    stopWatchdog.Note(StopWatchdog::kSaved);
    // A configuration or saved data that the run could not write is a run that failed the user.
    if (fileProblems.SomethingUnsaved() && status == kExitRan) status = kExitCannotRun;
    Client_SetLogCallbacks(nullptr, nullptr, nullptr);
    EngineCore::AIBaseLibrary::SetPrintOutput(nullptr);
    SetRunningView(nullptr);
    view.Destroy();
    return status;
}

}  // namespace Shell
