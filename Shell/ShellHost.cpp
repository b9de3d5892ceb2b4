#include "Shell/ShellHost.h"

#include "Shell/ClientEntryPoints.h"
#include "Shell/ShellServices.h"

#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESHeadlessContext.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESWindowContext.h"

#include <SDL2/SDL.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace Shell {

namespace {

bool g_clientPaused = false;

constexpr double kActiveInterval = 1.0 / 120.0;
constexpr double kInactiveInterval = 0.5;
constexpr double kAccelerometerInterval = 1.0 / 30.0;

// The touch phase codes the client reads.
enum Phase { kNoTouch = 0, kBegan = 1, kMoved = 2, kEnded = 4 };

bool FileExists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool ParseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0.0;
}

// The view: a window when a display answers, else the headless framebuffer.
struct View {
    EngineCore::GLESWindowContext window;
    EngineCore::GLESHeadlessContext headless;
    bool windowed = false;

    bool Create(bool wantHeadless) {
        if (!wantHeadless && (std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY"))) {
            windowed = window.Create("Oru Player", 320, 480);
            if (windowed) return true;
            std::printf("No window could be opened: running headless\n");
        }
        return headless.Create(320, 480);
    }
    bool MakeCurrent() { return windowed ? window.MakeCurrent() : headless.MakeCurrent(); }
    void Present() {
        if (windowed) window.Present();
    }
    void Destroy() {
        window.Destroy();
        headless.Destroy();
    }
};

// One touch of the mouse: a move plus a press or release, then the touch slots while multi-touch is on.
void SendMouseTouch(int phase, float viewX, float viewY) {
    float x = 0, y = 0;
    NormalizeTouch(viewX, viewY, x, y);
    ForwardMouseMove(x, y);
    if (phase == kBegan) ForwardMouseButton(true);
    if (phase == kEnded) ForwardMouseButton(false);
    if (!Client_IsMultiTouchEnabled()) return;
    const int phases[3] = {phase, kNoTouch, kNoTouch};
    const int taps[3] = {phase == kEnded ? 0 : 1, 0, 0};
    const float xs[3] = {x, 0, 0};
    const float ys[3] = {y, 0, 0};
    ForwardTouches(phases, taps, xs, ys);
}

// The window's events; false when the window was closed.
bool PumpEvents(bool& active, double tilt[2]) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                return false;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    active = false;
                    SetClientPaused(true);
                } else if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) {
                    active = true;
                    SetClientPaused(false);
                }
                break;
            case SDL_MOUSEBUTTONDOWN:
                if (event.button.button == SDL_BUTTON_LEFT) SendMouseTouch(kBegan, event.button.x, event.button.y);
                break;
            case SDL_MOUSEBUTTONUP:
                if (event.button.button == SDL_BUTTON_LEFT) SendMouseTouch(kEnded, event.button.x, event.button.y);
                break;
            case SDL_MOUSEMOTION:
                if (event.motion.state & SDL_BUTTON_LMASK) SendMouseTouch(kMoved, event.motion.x, event.motion.y);
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                // The arrow keys tilt the stand-in accelerometer by half a g.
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
    return true;
}

// The client's creation and the host's set-up, in the order the client expects.
bool CreateAndSetUpClient(const ShellSettings& settings) {
    if (!Client_Create(settings.dataFolder.c_str())) return false;
    const std::string folder = settings.applicationFolder;
    const std::string startup = settings.startupPack.empty() ? "file://" + folder + "/OruStartup.kvk" : settings.startupPack;
    const std::string main = settings.mainPack.empty() ? "file://" + folder + "/OruMain.kvk" : settings.mainPack;
    Client_SetViewportRotation(1);
    Client_SetViewport(0, 0, 0, 320, 480);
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

}  // namespace

void NormalizeTouch(float x, float y, float& outX, float& outY) {
    outX = x * (1.0f / 160.0f) - 1.0f;
    outY = (480.0f - y) * (1.0f / 240.0f) - 1.0f;
}

void SetClientPaused(bool paused) { g_clientPaused = paused; }
bool IsClientPaused() { return g_clientPaused; }

bool FrameClient() { return g_clientPaused ? true : Client_Frame(); }

void ForwardMouseMove(float x, float y) {
    if (!g_clientPaused) Client_OnMouseMove(x, y);
}

void ForwardMouseButton(bool down) {
    if (g_clientPaused) return;
    if (down) {
        Client_OnMouseButtonDown();
    } else {
        Client_OnMouseButtonUp();
    }
}

void ForwardAccelerometer(double x, double y, double z) {
    if (!g_clientPaused) {
        Client_OnAccelerometer(static_cast<float>(2 * x), static_cast<float>(2 * y), static_cast<float>(-2 * z));
    }
}

void ForwardTouches(const int phase[3], const int taps[3], const float x[3], const float y[3]) {
    if (g_clientPaused) return;
    Client_OnTouches(phase[0], taps[0], x[0], y[0], phase[1], taps[1], x[1], y[1], phase[2], taps[2], x[2], y[2]);
}

const char* Usage() {
    return "usage: Shell [--headless] [--frames N] [--seconds S] [--data DIR] [--app DIR] [--quiet]\n"
           "             [STARTUP_PACK [MAIN_PACK]]\n"
           "Runs the player on \"OruStartup.kvk\" and \"OruMain.kvk\" beside the executable (or the packs\n"
           "given). Without a display (or with --headless) it draws into an offscreen framebuffer.\n";
}

bool ParseCommandLine(int argc, char** argv, ShellSettings& settings, std::string& error) {
    std::vector<std::string> packs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        double number = 0;
        if (arg == "--headless") {
            settings.headless = true;
        } else if (arg == "--quiet") {
            settings.quiet = true;
        } else if (arg == "--frames" && hasValue && ParseNumber(argv[i + 1], number) && number < 4294967295.0) {
            settings.maxFrames = static_cast<uint32_t>(number);
            ++i;
        } else if (arg == "--seconds" && hasValue && ParseNumber(argv[i + 1], number)) {
            settings.maxSeconds = number;
            ++i;
        } else if (arg == "--data" && hasValue) {
            settings.dataFolder = argv[++i];
        } else if (arg == "--app" && hasValue) {
            settings.applicationFolder = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && packs.size() < 2) {
            packs.push_back(arg);
        } else {
            error = "bad argument: " + arg;
            return false;
        }
    }
    // A pack given by its path becomes a "file://" URI.
    for (std::string& pack : packs) {
        if (pack.find("://") == std::string::npos) {
            char resolved[4096];
            if (realpath(pack.c_str(), resolved)) pack = resolved;
            pack = "file://" + pack;
        }
    }
    if (packs.size() > 0) settings.startupPack = packs[0];
    if (packs.size() > 1) settings.mainPack = packs[1];
    return true;
}

int RunShell(const ShellSettings& settings) {
    SetApplicationFolder(settings.applicationFolder);
    if (!settings.quiet) Client_SetLogCallbacks(&LogToConsole, &LogToConsole, &LogToConsole);
    View view;
    if (!view.Create(settings.headless)) {
        std::fprintf(stderr, "Shell: no OpenGL ES view could be made\n");
        Client_SetLogCallbacks(nullptr, nullptr, nullptr);
        return 1;
    }
    const bool created = CreateAndSetUpClient(settings);
    if (!created) std::fprintf(stderr, "Shell: the client did not start\n");
    if (FileExists(settings.applicationFolder + "/Default.m4v")) {
        std::printf("Default.m4v: movie playback not available, starting without it\n");
    }

    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    Clock::time_point nextTick = start;
    Clock::time_point nextSample = start;
    bool active = true;
    double tilt[2] = {0, 0};
    uint32_t frames = 0;
    int status = 0;
    for (;;) {
        if (view.windowed && !PumpEvents(active, tilt)) break;
        const Clock::time_point now = Clock::now();
        if (now >= nextSample) {
            // Resting face up: gravity along -z, tilted by the arrow keys.
            ForwardAccelerometer(tilt[0], tilt[1], -1.0);
            nextSample = now + std::chrono::duration_cast<Clock::duration>(
                                   std::chrono::duration<double>(kAccelerometerInterval));
        }
        if (!g_clientPaused) {
            view.MakeCurrent();
            FrameClient();
            view.Present();
            ++frames;
            if (Client_WantsToQuit()) break;
        }
        if (settings.maxFrames && frames >= settings.maxFrames) break;
        if (settings.maxSeconds > 0 &&
            std::chrono::duration<double>(Clock::now() - start).count() >= settings.maxSeconds) {
            break;
        }
        nextTick += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(active ? kActiveInterval : kInactiveInterval));
        if (nextTick < Clock::now()) nextTick = Clock::now();  // a slow frame does not queue ticks
        std::this_thread::sleep_until(nextTick);
    }
    // The kernel's shutdown frees GL objects: the context stays current until the client is gone.
    view.MakeCurrent();
    Client_Destroy();
    Client_SetLogCallbacks(nullptr, nullptr, nullptr);
    view.Destroy();
    if (!created) status = 1;
    return status;
}

}  // namespace Shell
