#include "Shell/ShellHost.h"

#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "EngineCore/External/LUA/LUAMemoryWrapper.h"
#include "EngineCore/HighLevel/AI/AIBaseLibrary.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/AIScriptWatchdog.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileReport.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "Shell/ClientEntryPoints.h"
#include "Shell/ConsoleOutput.h"
#include "Shell/ShellServices.h"
#include "Shell/StartupMovie.h"
#include "Shell/TouchTracker.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESWindowContext.h"

#include <SDL2/SDL.h>
#include <fcntl.h>
#include <glob.h>
#include <malloc.h>
#include <pwd.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Shell {

namespace {

bool g_clientPaused = false;
// The start-up movie plays: the client stands still at its start whatever the pause flag says (the window's
// focus coming and going changes only the pause flag).
bool g_startupMoviePlaying = false;
bool g_consoleVerbose = false;
// The stop signal that arrived (0: none); set by the signal handler, read by the frame loop.
volatile sig_atomic_t g_stopSignal = 0;
// Set when the window was closed while a script ran (seen from inside the script).
bool g_closedWhileScriptRan = false;
// Set by SIGUSR1: the frame loop logs the memory line once.
volatile sig_atomic_t g_memoryReportAsked = 0;

constexpr double kActiveInterval = 1.0 / 120.0;
constexpr double kInactiveInterval = 0.5;
constexpr double kAccelerometerInterval = 1.0 / 30.0;

// The handset's screen, which the game draws and reads touches on, and the shell's viewport rotation
// (index 1: -90 degrees, the handset held sideways).
constexpr uint16_t kFrameWidth = 320;
constexpr uint16_t kFrameHeight = 480;
constexpr uint32_t kShellRotation = 1;
// The left mouse button among the fingers (SDL's finger identifiers are not negative).
constexpr int64_t kMouseFinger = -1;

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// Why no file can be made in a folder ("" when one can): a file is made there and removed again, which
// answers for every cause (permissions, another owner, a read-only file system, root's own rights).
std::string WhyNotWritable(const std::string& folder) {
    std::string probe = folder + "/.oru-player-XXXXXX";
    const int file = mkstemp(probe.data());
    if (file < 0) return std::strerror(errno);
    close(file);
    unlink(probe.c_str());
    return std::string();
}

// The dangling symbolic link on the way to a folder that cannot be made, where making it says only "File
// exists": "it" (the folder itself) or the link's path, with the missing target. "" when there is none.
std::string DanglingLinkOnTheWay(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::path at = folder; at.has_relative_path(); at = at.parent_path()) {
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, error)) ||
            std::filesystem::exists(at, error) || error) {
            continue;
        }
        const std::filesystem::path target = std::filesystem::read_symlink(at, error);
        if (error) return std::string();
        const std::filesystem::path missing = target.is_absolute() ? target : at.parent_path() / target;
        return (at == folder ? std::string("it") : at.string()) + " is a symbolic link to the missing " +
               missing.lexically_normal().string();
    }
    return std::string();
}

// Makes the data folder when it is missing; false, after one line on the standard error naming it and the
// system's reason, when it cannot be made (a symbolic link loop and a path too long included) or written.
bool MakeDataFolder(const std::string& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error)) {
        std::string why = error ? error.message() : "not a folder";
        if (error == std::errc::file_exists) {
            const std::string dangling = DanglingLinkOnTheWay(folder);
            if (!dangling.empty()) why = dangling;
        }
        ConsoleOutput::WriteErrorLineF("oru-player: %s: the data folder cannot be made: %s", folder.c_str(),
                                       why.c_str());
        return false;
    }
    const std::string unwritable = WhyNotWritable(folder);
    if (!unwritable.empty()) {
        ConsoleOutput::WriteErrorLineF("oru-player: %s: the data folder cannot be written: %s", folder.c_str(),
                                       unwritable.c_str());
        return false;
    }
    return true;
}

// The data folder held by this run: an exclusive lock on its "OruPlayer.lock", taken before the client
// opens the log or the configuration. A second player on the folder would truncate this run's log and
// write the same configuration. The lock goes with the descriptor: at the end of the run, or with the
// process; the programs the player starts get no copy of it.
struct DataFolderLock {
    int file = -1;
    DataFolderLock() = default;
    DataFolderLock(const DataFolderLock&) = delete;
    DataFolderLock& operator=(const DataFolderLock&) = delete;
    ~DataFolderLock() {
        if (file >= 0) close(file);
    }
    /// False, after one line on the standard error, when another player holds the folder or it cannot be
    /// locked. The lock file of a player that holds it is opened, never changed.
    bool Take(const std::string& folder) {
        const std::string path = folder + "/OruPlayer.lock";
        file = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0 && flock(file, LOCK_EX | LOCK_NB) == 0) return true;
        if (file >= 0 && errno == EWOULDBLOCK) {
            ConsoleOutput::WriteErrorLineF("oru-player: %s: the data folder is in use by another player",
                                           folder.c_str());
        } else {
            ConsoleOutput::WriteErrorLineF("oru-player: %s: the data folder cannot be locked: %s", path.c_str(),
                                           std::strerror(errno));
        }
        if (file >= 0) close(file);
        file = -1;
        return false;
    }
};

// The largest limits taken: the most frames a count holds, and ten years.
constexpr uint32_t kMostFrames = 0xFFFFFFFFu;
constexpr double kMostSeconds = 315360000.0;

// A positive whole number in decimal digits (no sign, no spaces), at most kMostFrames; tooLarge tells a
// number above it from no number.
bool ParseCount(const char* text, uint32_t& out, bool& tooLarge) {
    uint64_t value = 0;
    tooLarge = false;
    if (!*text) return false;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        if (value <= kMostFrames) value = value * 10 + static_cast<uint64_t>(*c - '0');
    }
    tooLarge = value > kMostFrames;
    out = static_cast<uint32_t>(value);
    return value > 0 && !tooLarge;
}

// A positive decimal number of seconds: digits with at most one '.', no sign, exponent or hexadecimal;
// at most kMostSeconds, tooLarge telling a number above it from no number.
bool ParseSeconds(const char* text, double& out, bool& tooLarge) {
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
    out = std::strtod(text, nullptr);
    tooLarge = out > kMostSeconds;
    return out > 0.0 && !tooLarge;
}

// An absolute form of a path given on the command line (the current folder in front of a relative one).
std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == '/') return path;
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    return error ? path : full.lexically_normal().string();
}

// The local path of a "file://" URI (its escapes decoded), or "" for another scheme.
std::string LocalPath(const std::string& uri) {
    const EngineCore::String text(uri.c_str());
    return ClientCore::PackURI::IsFile(text) ? ClientCore::PackURI::LocalPath(text).GetBuffer() : std::string();
}

// A pack given on the command line as a URI: a path as a "file://" URI, a URI with its scheme in lower case,
// a local file's other URI forms ("file:/PATH", "file://localhost/PATH") as "file:///PATH".
std::string PackURIOf(const std::string& pack) {
    const EngineCore::String text = ClientCore::PackURI::CanonicalFileURI(pack.c_str());
    return (ClientCore::PackURI::Scheme(text).IsEmpty() ? ClientCore::PackURI::FromPath(Absolute(pack).c_str())
                                                       : ClientCore::PackURI::LowerCaseScheme(text))
        .GetBuffer();
}

// A pack given, else the one of that name in the application folder.
std::string PackOrDefault(const std::string& given, const ShellSettings& settings, const char* name) {
    if (!given.empty()) return given;
    return ClientCore::PackURI::FromPath((settings.applicationFolder + "/" + name).c_str()).GetBuffer();
}

bool StopSignalCame() { return g_stopSignal != 0; }

// Posted by every stop signal, for the stop's watchdog (sem_post is async-signal-safe). Made once, before
// the first handler is installed.
sem_t g_stopPosted;
volatile sig_atomic_t g_stopPostedMade = 0;

void MakeStopSemaphore() {
    if (g_stopPostedMade) return;
    sem_init(&g_stopPosted, 0, 0);
    g_stopPostedMade = 1;
}

// A script that is running is interrupted too, so the frame loop gets to read the flag.
void OnStopSignal(int signal) {
    const int saved = errno;
    g_stopSignal = signal;
    EngineCore::AIScriptWatchdog::RequestStop();
    if (g_stopPostedMade) sem_post(&g_stopPosted);
    errno = saved;
}

// The stop's watchdog: a stop signal must end the run within a few seconds even when the main thread
// waits where no signal reaches it (inside the GL driver or the X library for a display that stopped
// answering, a write that never ends). Once a stop signal came, each step of the way out must follow the
// one before within its grace: the frame loop takes the stop, the client's shutdown saves what the user
// keeps, the view goes. When a step does not come, the watchdog says so in one line on the standard
// error, naming what is not saved, and ends the process with status 1.
class StopWatchdog {
public:
    enum Step { kRunning, kShuttingDown, kSaved };
    static constexpr int kStopGraceSeconds = 5;
    static constexpr int kShutdownGraceSeconds = 30;

    StopWatchdog() {
        MakeStopSemaphore();
        // Posts of earlier runs are forgotten; a stop that came before this run (during the start-up)
        // counts.
        while (sem_trywait(&g_stopPosted) == 0) {
        }
        if (g_stopSignal != 0) sem_post(&g_stopPosted);
        m_thread = std::thread(&StopWatchdog::Run, this);
    }
    ~StopWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_quit = true;
        }
        m_wake.notify_all();
        sem_post(&g_stopPosted);
        m_thread.join();
    }
    StopWatchdog(const StopWatchdog&) = delete;
    StopWatchdog& operator=(const StopWatchdog&) = delete;

    /// The main thread has come to this step of the way out.
    void Note(Step step) {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_step = step;
        }
        m_wake.notify_all();
    }
    /// What the shutdown saves (for the line that says it was not saved).
    void SetSavedByShutdown(const std::string& what) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_savedByShutdown = what;
    }

private:
    void Run() {
        for (;;) {
            while (sem_wait(&g_stopPosted) != 0 && errno == EINTR) {
            }
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_quit) return;
            if (g_stopSignal != 0) break;
        }
        std::unique_lock<std::mutex> lock(m_lock);
        while (!m_quit) {
            const Step step = m_step;
            const int grace = step == kShuttingDown ? kShutdownGraceSeconds : kStopGraceSeconds;
            if (!m_wake.wait_for(lock, std::chrono::seconds(grace), [&] { return m_quit || m_step != step; }))
                GiveUp(step, grace);
        }
    }

    // The one line, written straight to the descriptor (the main thread may hold the standard streams'
    // locks), then the end.
    [[noreturn]] void GiveUp(Step step, int grace) {
        char line[1024];
        const int signal = static_cast<int>(g_stopSignal);
        if (step == kSaved) {
            std::snprintf(line, sizeof line,
                          "oru-player: stopped by signal %d: the window did not go within %d s (its display does not "
                          "answer); the player ends now, with everything saved",
                          signal, grace);
        } else {
            std::snprintf(line, sizeof line,
                          "oru-player: stopped by signal %d: the player did not %s within %d s (it waits outside the "
                          "game, as for a display that does not answer); it ends now without its shutdown: %s not "
                          "saved and the log not completed",
                          signal, step == kRunning ? "come to its shutdown" : "end its shutdown", grace,
                          m_savedByShutdown.empty() ? "the configuration and the game's data are"
                                                    : m_savedByShutdown.c_str());
        }
        // Without waiting: a standard error that nobody reads must not hold the end.
        ConsoleOutput::WriteErrorLine(line);
        _exit(kExitCannotRun);
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    Step m_step = kRunning;
    bool m_quit = false;
    std::string m_savedByShutdown;
    std::thread m_thread;
};

bool WindowWasDestroyed();
bool DisplayWasLost();
bool StartupGameLoaded();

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

bool LimitStopsScript(double runningSeconds) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - g_runLimits.start).count();
    const bool timeUp = g_runLimits.maxSeconds > 0 && elapsed >= g_runLimits.maxSeconds;
    const bool frameHeld =
        g_runLimits.maxFrames > 0 && runningSeconds >= EngineCore::AIScriptWatchdog::GetWarningSeconds();
    if (!timeUp && !frameHeld) return false;
    if (!g_limitStoppedScript) {
        if (timeUp) {
            EngineCore::Log::MessageF(6, "The limit of %g s was reached while a script ran: the player stops",
                                      g_runLimits.maxSeconds);
        } else {
            EngineCore::Log::MessageF(6,
                                      "A script held its frame for %.1f s under the limit of %u %s: the player stops",
                                      runningSeconds, g_runLimits.maxFrames,
                                      g_runLimits.maxFrames == 1 ? "frame" : "frames");
        }
    }
    g_limitStoppedScript = true;
    return true;
}

// Asked from inside a script that keeps running: a signal, a limit of the run, or (in a window) a request
// to close it. The quit event stays queued.
bool ScriptShouldStop(bool windowed, double runningSeconds) {
    if (g_stopSignal != 0) return true;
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

void OnMemoryReportSignal(int) { g_memoryReportAsked = 1; }

// The signals the run takes over: the stop signals (SIGHUP comes when the terminal is closed), then SIGUSR1.
constexpr int kTakenSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGUSR1};
constexpr size_t kTakenSignalCount = sizeof kTakenSignals / sizeof kTakenSignals[0];

// The run's hold on the signals: the handlers that were there before come back when it ends, and the
// signals it answered are forgotten. A stop signal that came before the run (main takes the signals over
// first thing) is kept, and so is its handler, which has gone back to the default: the run ends as soon as
// it can, and a second one ends the process.
struct StopSignals {
    struct sigaction previous[kTakenSignalCount];
    StopSignals() {
        for (size_t i = 0; i < kTakenSignalCount; ++i) sigaction(kTakenSignals[i], nullptr, &previous[i]);
        if (g_stopSignal == 0) TakeOverSignals();
    }
    ~StopSignals() {
        for (size_t i = 0; i < kTakenSignalCount; ++i) sigaction(kTakenSignals[i], &previous[i], nullptr);
        g_stopSignal = 0;
        g_memoryReportAsked = 0;
    }
};

// Problems with the files the user keeps (the log, the configuration, a game's saved data): one line
// each on the standard error, naming the file, once per file and problem however often it recurs. The
// log's own problems may come from any thread.
std::mutex g_fileProblemsLock;
std::set<std::string> g_toldFileProblems;
bool g_somethingUnsaved = false;

void TellFileProblem(const char* path, const char* problem, bool unsaved) {
    const std::string file = std::filesystem::path(path).lexically_normal().string();
    std::lock_guard<std::mutex> lock(g_fileProblemsLock);
    g_somethingUnsaved = g_somethingUnsaved || unsaved;
    if (!g_toldFileProblems.insert(file + '\n' + problem).second) return;
    ConsoleOutput::WriteErrorLineF("oru-player: %s: %s", file.c_str(), problem);
}

// Listens to the file problems for the life of the client; whether something the user keeps was not
// saved is known once the client's shutdown has saved the configuration.
struct FileProblems {
    FileProblems() {
        std::lock_guard<std::mutex> lock(g_fileProblemsLock);
        g_toldFileProblems.clear();
        g_somethingUnsaved = false;
        EngineCore::FileReport::SetCallback(&TellFileProblem);
    }
    ~FileProblems() { EngineCore::FileReport::SetCallback(nullptr); }
    bool SomethingUnsaved() const {
        std::lock_guard<std::mutex> lock(g_fileProblemsLock);
        return g_somethingUnsaved;
    }
};

// One line on what the process holds: its resident memory, the engine allocator's bytes (every tag, the
// large Lua blocks included), the Lua pools' blocks in use and the running game's Lua heap.
void LogMemory() {
    long pages = 0, resident = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    const double residentKiB = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1024.0;
    uint32_t luaKiB = 0;
    if (const EngineCore::GameFactory* games = EngineCore::Kernel::GetInstance()->GetGameFactory()) {
        for (uint32_t i = 0; i < games->GetGamesCount(); ++i)
            if (const EngineCore::AIScriptHost* host = games->GetGameAt(i)->GetScriptHost()) luaKiB += host->GetMemoryUsed();
    }
    // What the C heap hands out (the engine allocator's blocks and the libraries' own).
    const struct mallinfo2 heap = mallinfo2();
    EngineCore::Log::MessageF(6, "Memory: resident %.0f KiB, C heap %zu bytes in use, engine allocator %u bytes, Lua pools "
                                 "%u/%u/%u blocks, Lua heap %u KiB",
                              residentKiB, heap.uordblks + heap.hblkhd, EngineCore::Memory::GetAllocatedBytes(),
                              EngineCore::LUAMemoryWrapper::GetUsedCount(0), EngineCore::LUAMemoryWrapper::GetUsedCount(1),
                              EngineCore::LUAMemoryWrapper::GetUsedCount(2), luaKiB);
}

bool HasUserSoundConfiguration() {
    const char* home = std::getenv("HOME");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::vector<std::string> files;
    if (home && *home) {
        files.push_back(std::string(home) + "/.alsoftrc");
        if (!config || !*config) files.push_back(std::string(home) + "/.config/alsoft.conf");
    }
    if (config && *config) files.push_back(std::string(config) + "/alsoft.conf");
    struct stat info;
    for (const std::string& file : files)
        if (stat(file.c_str(), &info) == 0) return true;
    return false;
}

bool HasSoundOutput() {
    // A sound server answers, or the kernel has an ALSA playback device.
    if (std::getenv("PULSE_SERVER")) return true;
    struct stat info;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        for (const char* socket : {"/pulse/native", "/pipewire-0"})
            if (stat((std::string(runtime) + socket).c_str(), &info) == 0) return true;
    }
    glob_t found;
    const bool playback = glob("/dev/snd/pcmC*D*p", 0, nullptr, &found) == 0 && found.gl_pathc > 0;
    globfree(&found);
    return playback;
}

// The viewport rotation in degrees: the client's, or the shell's before the client exists.
int16_t RotationDegrees() {
    int16_t degrees = 0;
    const uint32_t index = GetClientEngine() ? static_cast<uint32_t>(Client_GetViewportRotation()) : kShellRotation;
    ClientCore::ClientEngine::RotationToDegrees(index, degrees);
    return degrees;
}

// Other code drew with GL calls of its own (the start-up movie, the window's presentation): the engine's
// device forgets what GL held and sends its state afresh.
void ForgetGLState() {
    EngineCore::Kernel* kernel = EngineCore::Kernel::GetInstance();
    if (EngineCore::GFXDevice* device = kernel->IsInitialized() ? kernel->GetGraphicDevice() : nullptr)
        device->InvalidateAPIStateCache();
}

// The view: a window when a display answers, else the headless framebuffer.
struct View {
    EngineCore::GLESWindowContext window;
    EngineCore::GLESHeadlessContext headless;
    bool windowed = false;

    /// False, after one line on the standard error, when no view can be made, or no window when one must be;
    /// false with nothing said when a stop signal ended the wait for the display.
    bool Create(const ShellSettings& settings) {
        const bool display = EngineCore::GLESWindowContext::HasDisplay();
        if (settings.window && !display) {
            ConsoleOutput::WriteErrorLine(
                "oru-player: no window could be opened: neither DISPLAY nor WAYLAND_DISPLAY is set");
            return false;
        }
        if (!settings.headless && display) {
            windowed = window.Create("Oru Player", kFrameWidth, kFrameHeight, RotationDegrees(), &StopSignalCame);
            if (windowed) return true;
            // A stop signal ended the wait for the display: the run ends before anything more starts.
            if (g_stopSignal != 0) return false;
            if (settings.window) {
                ConsoleOutput::WriteErrorLineF("oru-player: no window could be opened: %s", window.GetFailure());
                return false;
            }
            ConsoleOutput::WriteLine("No window could be opened: running headless");
        }
        if (headless.Create(kFrameWidth, kFrameHeight)) return true;
        ConsoleOutput::WriteErrorLine("oru-player: no OpenGL ES view could be made");
        return false;
    }
    bool MakeCurrent() { return windowed ? window.MakeCurrent() : headless.MakeCurrent(); }
    /// Shows the frame, turned back by the viewport rotation (degrees) that it was drawn with.
    void Present(int16_t rotation) {
        if (windowed) {
            window.Present(rotation);
            ForgetGLState();
        } else {
            headless.Present();
        }
    }
    void Destroy() {
        window.Destroy();
        headless.Destroy();
    }
};

// The running view (null outside RunShell) and the fingers on it.
View* g_view = nullptr;
TouchTracker g_touches;
bool g_windowGoneTold = false;

// A window that another program destroyed ends the run as closing it does; said once.
bool WindowWasDestroyed() {
    if (!g_view || !g_view->windowed || !g_view->window.IsGone()) return false;
    if (!g_windowGoneTold) EngineCore::Log::Warning(6, "The window was destroyed by another program: the player stops");
    g_windowGoneTold = true;
    return true;
}

// A display whose connection broke ends the run: nothing can be shown on it or read from it any more.
bool DisplayWasLost() { return g_view && g_view->windowed && g_view->window.IsDisplayLost(); }

// A position of the window (its own coordinates from the top left) as a point of the frame; false when it
// lies in the bars around the picture. Without a window of the shell's, positions are the frame's.
bool ToFramePoint(float x, float y, float& frameX, float& frameY) {
    if (!g_view || !g_view->windowed) {
        frameX = x;
        frameY = y;
        return true;
    }
    int32_t width = 0, height = 0;
    g_view->window.GetWindowSize(width, height);
    return EngineCore::GLESFramePresenter::WindowToFrame(kFrameWidth, kFrameHeight, RotationDegrees(), width,
                                                          height, x, y, frameX, frameY);
}

// A finger's change at a window position: a finger goes down only inside the picture; it moves and lifts
// wherever it goes, held to the picture's edge.
void SendFinger(int64_t id, int phase, float x, float y, uint32_t milliseconds) {
    float frameX = 0, frameY = 0;
    const bool inside = ToFramePoint(x, y, frameX, frameY);
    if (phase == TouchTracker::kBegan && !inside) return;
    g_touches.OnFinger(id, phase, frameX, frameY, milliseconds / 1000.0);
}

// SDL's finger positions run from 0 to 1 over the window.
void SendFingerEvent(const SDL_TouchFingerEvent& finger, int phase) {
    int32_t width = kFrameWidth, height = kFrameHeight;
    if (g_view && g_view->windowed) g_view->window.GetWindowSize(width, height);
    SendFinger(finger.fingerId, phase, finger.x * static_cast<float>(width), finger.y * static_cast<float>(height),
               finger.timestamp);
}

// The virtual keyboard: SDL's text input, open while the focused HUD edit box wants it. The whole text
// goes to the client at every change.
bool g_keyboardOpen = false;
std::string g_keyboardText;

void CloseKeyboard() {
    if (!g_keyboardOpen) return;
    SDL_StopTextInput();
    g_keyboardOpen = false;
    g_keyboardText.clear();
}

// Removes the last UTF-8 character.
void EraseLastCharacter(std::string& text) {
    while (!text.empty()) {
        const unsigned char last = static_cast<unsigned char>(text.back());
        text.pop_back();
        if ((last & 0xC0) != 0x80) break;
    }
}

}  // namespace

void UpdateVirtualKeyboard() {
    const bool needed = Client_IsVirtualKeyboardNeeded();
    if (needed && !g_keyboardOpen) {
        const char* text = Client_GetVirtualKeyboardText();
        g_keyboardText = text ? text : "";
        SDL_StartTextInput();
        g_keyboardOpen = true;
    } else if (!needed && g_keyboardOpen) {
        CloseKeyboard();
    }
}

bool IsVirtualKeyboardOpen() { return g_keyboardOpen; }

bool PumpEvents(bool& active, double tilt[2]) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (g_keyboardOpen && !IsClientHeld()) {
            if (event.type == SDL_TEXTINPUT) {
                g_keyboardText += event.text.text;
                Client_SetVirtualKeyboardText(g_keyboardText.c_str());
                continue;
            }
            if (event.type == SDL_KEYDOWN) {
                const SDL_Keycode key = event.key.keysym.sym;
                if (key == SDLK_RETURN || key == SDLK_KP_ENTER) {
                    Client_CloseVirtualKeyboard();
                    CloseKeyboard();
                    continue;
                }
                if (key == SDLK_BACKSPACE) {
                    EraseLastCharacter(g_keyboardText);
                    Client_SetVirtualKeyboardText(g_keyboardText.c_str());
                    continue;
                }
            }
        }
        switch (event.type) {
            case SDL_QUIT:
                return false;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    // Fingers and the mouse button held while the focus goes are lifted before input stops.
                    g_touches.CancelAll(event.window.timestamp / 1000.0);
                    active = false;
                    // The start-up game loads and starts whatever the focus (RunShell holds the client once it
                    // has started): without a window manager, each new SDL window takes the focus from the
                    // ones before it.
                    if (StartupGameLoaded()) SetClientPaused(true);
                } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED ||
                           (event.window.event == SDL_WINDOWEVENT_SHOWN && !active)) {
                    // A window shown again draws again: a window manager gives it the focus as it restores it,
                    // but without one nothing does.
                    active = true;
                    SetClientPaused(false);
                }
                break;
            // The mouse SDL makes of a touch screen's fingers is left out: the fingers come themselves.
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP:
                if (event.button.button == SDL_BUTTON_LEFT && event.button.which != SDL_TOUCH_MOUSEID) {
                    const int phase = event.type == SDL_MOUSEBUTTONDOWN ? TouchTracker::kBegan : TouchTracker::kEnded;
                    SendFinger(kMouseFinger, phase, static_cast<float>(event.button.x),
                               static_cast<float>(event.button.y), event.button.timestamp);
                }
                break;
            case SDL_MOUSEMOTION:
                if (event.motion.which != SDL_TOUCH_MOUSEID && g_touches.IsDown(kMouseFinger)) {
                    SendFinger(kMouseFinger, TouchTracker::kMoved, static_cast<float>(event.motion.x),
                               static_cast<float>(event.motion.y), event.motion.timestamp);
                }
                break;
            case SDL_FINGERDOWN: SendFingerEvent(event.tfinger, TouchTracker::kBegan); break;
            case SDL_FINGERMOTION: SendFingerEvent(event.tfinger, TouchTracker::kMoved); break;
            case SDL_FINGERUP: SendFingerEvent(event.tfinger, TouchTracker::kEnded); break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                // The arrow keys tilt the simulated accelerometer by half a g.
                const double amount = event.type == SDL_KEYDOWN ? 0.5 : 0.0;
                switch (event.key.keysym.sym) {
                    case SDLK_LEFT: tilt[0] = -amount; break;
                    case SDLK_RIGHT: tilt[0] = amount; break;
                    case SDLK_UP: tilt[1] = amount; break;
                    case SDLK_DOWN: tilt[1] = -amount; break;
                    default: break;
                }
                break;
            }
            default:
                break;
        }
    }
    return !WindowWasDestroyed() && !DisplayWasLost();
}

namespace {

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
    Client_RegisterNativeHandler("AdMob", "onRegisterPublisher", &OnAdRegisterPublisher, nullptr);
    Client_RegisterNativeHandler("AdMob", "onRegisterUseTestAd", &OnAdRegisterUseTestAd, nullptr);
    Client_RegisterNativeHandler("AdMob", "onRegisterBackColor", &OnAdRegisterBackColor, nullptr);
    Client_RegisterNativeHandler("AdMob", "onRegisterTextColor", &OnAdRegisterTextColor, nullptr);
    Client_RegisterNativeHandler("AdMob", "onSetVisible", &OnAdSetVisible, nullptr);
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

// Whether the client has loaded a game: the start-up game is the first.
bool StartupGameLoaded() {
    const ClientCore::ClientEngine* engine = GetClientEngine();
    return engine && engine->GetGame();
}

// A pack as the player's lines name it: a local file by its path, a network pack without its query.
std::string PackForMessage(const std::string& uri) {
    const std::string path = LocalPath(uri);
    return path.empty() ? ClientCore::HTTPRequest::URLForLog(uri.c_str()).GetBuffer() : path;
}

// What ended a run before its game started, in a few words ("" when none of these).
std::string WhyTheRunEnded(const ShellSettings& settings, uint32_t frames, double seconds, bool windowed) {
    char why[96] = "";
    if (g_stopSignal != 0) {
        std::snprintf(why, sizeof why, "stopped by signal %d", static_cast<int>(g_stopSignal));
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

void LogErrorToStandardError(int, const char* text) { ConsoleOutput::WriteErrorLine(text); }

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

}  // namespace

std::string DefaultDataFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored, as the XDG base directory rules ask.
    if (data && data[0] == '/') return std::string(data) + "/oru-player";
    const char* home = std::getenv("HOME");
    std::string passwordHome;
    bool listed = false;
    if (!home || !*home) {
        // The database is asked only without HOME, as the shell and other programs do.
        std::vector<char> buffer(16384);
        struct passwd entry;
        struct passwd* found = nullptr;
        int failed = 0;
        while ((failed = getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE &&
               buffer.size() < (1u << 20))
            buffer.resize(buffer.size() * 2);
        listed = failed == 0 && found && found->pw_dir;
        if (listed) passwordHome = found->pw_dir;
    }
    const std::string folder = ChooseHomeFolder(home, listed ? passwordHome.c_str() : nullptr);
    return folder.empty() ? folder : folder + "/.local/share/oru-player";
}

std::string ChooseHomeFolder(const char* home, const char* passwordHome) {
    if (home && *home) return home;
    // An empty or relative folder would put the player's files under "/" or wherever it was started.
    if (passwordHome && passwordHome[0] == '/') return passwordHome;
    return std::string();
}

void TakeOverSignals() {
    MakeStopSemaphore();
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    sigemptyset(&action.sa_mask);
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A stop signal that the caller ignored stays ignored, as in any program: SIGHUP under nohup, SIGINT
        // in a script's background job.
        struct sigaction inherited;
        if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
    action.sa_handler = OnMemoryReportSignal;
    action.sa_flags = SA_RESTART;
    sigaction(SIGUSR1, &action, nullptr);
    // A write past the file-size limit (ulimit -f) fails with EFBIG and is told as any failed write, where
    // SIGXFSZ would end the process with nothing saved.
    signal(SIGXFSZ, SIG_IGN);
}

std::string RunSummary(uint32_t frames, double seconds) {
    char line[128];
    std::snprintf(line, sizeof line, "%u %s in %.2f s: %.2f ms a frame on average", frames,
                  frames == 1 ? "frame" : "frames", seconds, frames ? 1000.0 * seconds / frames : 0.0);
    return line;
}

bool ReadWindowPicture(int32_t& width, int32_t& height, std::vector<uint8_t>& rgba) {
    if (!g_view || !g_view->windowed) return false;
    EngineCore::GLESWindowContext& window = g_view->window;
    window.GetDrawableSize(width, height);
    rgba.assign(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, 0);
    window.Compose(RotationDegrees());
    const bool read = window.ReadPixels(0, 0, width, height, rgba.data());
    window.MakeCurrent();
    ForgetGLState();
    return read;
}

void NormalizeTouch(float x, float y, float& outX, float& outY) {
    outX = x * (1.0f / 160.0f) - 1.0f;
    outY = (480.0f - y) * (1.0f / 240.0f) - 1.0f;
}

void SetClientPaused(bool paused) { g_clientPaused = paused; }
bool IsClientPaused() { return g_clientPaused; }
void SetStartupMoviePlaying(bool playing) { g_startupMoviePlaying = playing; }
bool IsClientHeld() { return g_clientPaused || g_startupMoviePlaying; }

bool FrameClient() { return IsClientHeld() ? true : Client_Frame(); }

void ForwardMouseMove(float x, float y) {
    if (!IsClientHeld()) Client_OnMouseMove(x, y);
}

void ForwardMouseButton(bool down) {
    if (IsClientHeld()) return;
    if (down) {
        Client_OnMouseButtonDown();
    } else {
        Client_OnMouseButtonUp();
    }
}

void ForwardAccelerometer(double x, double y, double z) {
    if (!IsClientHeld()) {
        Client_OnAccelerometer(static_cast<float>(2 * x), static_cast<float>(2 * y), static_cast<float>(-2 * z));
    }
}

void ForwardTouches(const int phase[3], const int taps[3], const float x[3], const float y[3]) {
    if (IsClientHeld()) return;
    Client_OnTouches(phase[0], taps[0], x[0], y[0], phase[1], taps[1], x[1], y[1], phase[2], taps[2], x[2], y[2]);
}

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

std::string VersionLine() { return std::string("oru-player (Oru player) ") + ClientCore::ClientEngine::kVersion; }

bool ParseCommandLine(int argc, char** argv, ShellSettings& settings, std::string& error) {
    std::vector<std::string> packs;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--" && !optionsEnded) {
            optionsEnded = true;
            continue;
        }
        const bool takesValue =
            !optionsEnded && (arg == "--frames" || arg == "--seconds" || arg == "--data" || arg == "--app");
        if (takesValue && i + 1 >= argc) {
            error = arg + " needs a value";
            return false;
        }
        const char* value = takesValue ? argv[++i] : nullptr;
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
    if (settings.quiet && settings.verbose) {
        error = "--quiet and --verbose exclude each other";
        return false;
    }
    if (settings.headless && settings.window) {
        error = "--headless and --window exclude each other";
        return false;
    }
    for (std::string& pack : packs) pack = PackURIOf(pack);
    if (packs.size() > 0) settings.startupPack = packs[0];
    if (packs.size() > 1) settings.mainPack = packs[1];
    return true;
}

std::string CheckPackFile(const std::string& uri) {
    const std::string unsupported = ClientCore::PackURI::WhyUnsupported(uri.c_str()).GetBuffer();
    if (!unsupported.empty()) return unsupported;
    const std::string path = LocalPath(uri);
    if (path.empty()) return std::string();
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "a folder, not a pack";
    if (!S_ISREG(info.st_mode)) return "not a regular file";
    if (info.st_size == 0) return "an empty file, not a pack";
    const int file = open(path.c_str(), O_RDONLY);
    if (file < 0) return std::strerror(errno);
    close(file);
    return std::string();
}

bool ChooseSilentSoundWhenNoDevice() {
    if (std::getenv("ALSOFT_DRIVERS") || std::getenv("ALSOFT_CONF") || HasUserSoundConfiguration()) return false;
    if (HasSoundOutput()) return false;
    setenv("ALSOFT_DRIVERS", "null", 0);
    return true;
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
    // What cannot work is said before anything starts: packs that are no files, and the data folder.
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
            return kExitCannotRun;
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
        return kExitCannotRun;
    }
    if (!settings.dataFolder.empty() && !MakeDataFolder(settings.dataFolder)) return kExitCannotRun;
    DataFolderLock lock;
    if (!settings.dataFolder.empty() && !lock.Take(settings.dataFolder)) return kExitCannotRun;

    SetApplicationFolder(settings.applicationFolder);
    SetConsoleVerbose(settings.verbose);
    if (!settings.quiet) Client_SetLogCallbacks(&LogMessageToConsole, &LogToConsole, &LogToConsole);
    const bool silent = ChooseSilentSoundWhenNoDevice();
    View view;
    g_touches = TouchTracker();
    g_windowGoneTold = false;
    // A stop signal during the start-up ends the run before the next step that takes time: the view, then
    // the client. (SDL leaves the signal handlers that it finds in place.)
    if (g_stopSignal == 0 && !view.Create(settings) && g_stopSignal == 0) {
        Client_SetLogCallbacks(nullptr, nullptr, nullptr);
        return kExitCannotRun;
    }
    g_view = &view;
    g_closedWhileScriptRan = false;
    g_limitStoppedScript = false;
    g_runLimits = RunLimits();
    EngineCore::AIScriptWatchdog::SetStopQuestion(view.windowed ? &WindowedScriptShouldStop : &HeadlessScriptShouldStop);
    // A script's print is a console line: in order with the player's own, and never waiting.
    EngineCore::AIBaseLibrary::SetPrintOutput(&ConsoleOutput::WritePrintedLine);
    FileProblems fileProblems;
    const bool stoppedInStartUp = g_stopSignal != 0;
    const bool created = !stoppedInStartUp && CreateAndSetUpClient(settings);
    if (!created && !stoppedInStartUp) ConsoleOutput::WriteErrorLine("oru-player: the client did not start");
    if (silent) EngineCore::Log::Warning(7, "No sound device: the player runs silent");
    if (created) TellWhetherTheLogFileIsWritten();
    if (created) {
        const std::string config =
            std::filesystem::path(ClientCore::Config::GetDefaultPath().GetBuffer()).lexically_normal().string();
        stopWatchdog.SetSavedByShutdown("the configuration (" + config + ") and the game's data are");
    }
    // Quiet, a run that writes no log file would show its errors nowhere: they go to the standard error.
    if (created && settings.quiet && !WritesLogFile())
        Client_SetLogCallbacks(nullptr, &LogErrorToStandardError, nullptr);
    // The start-up movie plays first; the client stands still at its start until the movie ends, whatever
    // the window's focus does meanwhile.
    SetClientPaused(false);
    SetStartupMoviePlaying(false);
    StartupMovie startupMovie;
    if (created && FileExists(settings.applicationFolder + "/Default.m4v")) {
        view.MakeCurrent();
        if (startupMovie.Open(settings.applicationFolder + "/Default.m4v")) {
            SetClientPaused(true);
            SetStartupMoviePlaying(true);
        }
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    g_runLimits.maxSeconds = settings.maxSeconds;
    g_runLimits.maxFrames = settings.maxFrames;
    g_runLimits.start = start;
    Clock::time_point nextTick = start;
    Clock::time_point nextSample = start;
    Clock::time_point nextProgress = start + std::chrono::seconds(1);
    bool active = true;
    double tilt[2] = {0, 0};
    uint32_t frames = 0;
    bool gameStarted = false;
    while (created && g_stopSignal == 0 && !g_closedWhileScriptRan && !g_limitStoppedScript) {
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
        if (!startupMovie.HasEnded()) {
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
        if (now >= nextProgress) {
            if (!settings.quiet) ShowPackDownload();
            nextProgress = now + std::chrono::seconds(1);
        }
        if (!IsClientHeld()) {
            view.MakeCurrent();
            FrameClient();
            const bool startedNow = !gameStarted && StartupGameLoaded();
            gameStarted = gameStarted || startedNow;
            // A window that lost the focus while its game was on the way holds the game from now on.
            if (startedNow && !active) SetClientPaused(true);
            // A full-screen movie covers the client's frame while the client goes on.
            DrawFullScreenMovie();
            ++frames;
            const bool goOn = !settings.afterFrame || settings.afterFrame(frames);
            view.Present(RotationDegrees());
            if (!goOn || Client_WantsToQuit()) break;
        }
        if (g_memoryReportAsked) {
            g_memoryReportAsked = 0;
            LogMemory();
        }
        // Console lines that waited for the output go out as it takes them again.
        ConsoleOutput::Flush();
        if (settings.maxFrames && frames >= settings.maxFrames) break;
        if (settings.maxSeconds > 0 &&
            std::chrono::duration<double>(Clock::now() - start).count() >= settings.maxSeconds) {
            break;
        }
        nextTick += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(active || !gameStarted ? kActiveInterval : kInactiveInterval));
        if (nextTick < Clock::now()) nextTick = Clock::now();  // a slow frame does not queue ticks
        std::this_thread::sleep_until(nextTick);
    }
    stopWatchdog.Note(StopWatchdog::kShuttingDown);
    int status = created ? kExitRan : kExitCannotRun;
    if (g_stopSignal != 0) EngineCore::Log::MessageF(6, "Stopped by signal %d", static_cast<int>(g_stopSignal));
    // The scripts that the stop interrupted are done: the shutdown's own calls into Lua run as usual.
    EngineCore::AIScriptWatchdog::SetStopQuestion(nullptr);
    EngineCore::AIScriptWatchdog::ClearStop();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // Only a run whose game started has frames to sum up: any other ends with the line that says why.
    if (created && gameStarted) EngineCore::Log::Message(6, RunSummary(frames, seconds).c_str());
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
    } else if ((created || stoppedInStartUp) && !gameStarted && !displayLost) {
        const std::string why = WhyTheRunEnded(settings, frames, seconds, view.windowed);
        ConsoleOutput::WriteErrorLineF("oru-player: %s: the run ended before the game started%s%s%s",
                                       PackForMessage(startup).c_str(), why.empty() ? "" : " (", why.c_str(),
                                       why.empty() ? "" : ")");
        status = kExitCannotRun;
    }
    // The kernel's shutdown frees GL objects: the context stays current until the client is gone.
    view.MakeCurrent();
    startupMovie.Close();
    SetStartupMoviePlaying(false);
    ReleaseFullScreenMovie();
    Client_Destroy();
    stopWatchdog.Note(StopWatchdog::kSaved);
    // A configuration or saved data that the run could not write is a run that failed the user.
    if (fileProblems.SomethingUnsaved() && status == kExitRan) status = kExitCannotRun;
    Client_SetLogCallbacks(nullptr, nullptr, nullptr);
    EngineCore::AIBaseLibrary::SetPrintOutput(nullptr);
    ConsoleOutput::Finish();
    g_view = nullptr;
    view.Destroy();
    return status;
}

}  // namespace Shell
