#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/GLESWindowContext.h"

#include "EngineCore/LowLevel/Core/BoundedCall.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/BusProbe.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/WaylandDisplayProbe.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES/X11DisplayProbe.h"

#include <GLES/gl.h>
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xauth.h>
#include <X11/Xlib-xcb.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <new>

namespace EngineCore {

namespace {

void* LoadSDLEntry(const char* name) { return SDL_GL_GetProcAddress(name); }

// SDL's video drivers that make windows nobody sees.
bool ShowsNothing(const char* driver) {
    for (const char* name : {"offscreen", "dummy", "evdev"})
        if (driver && SDL_strcasecmp(driver, name) == 0) return true;
    return false;
}

bool IsSet(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

// How long an X display is given to answer the connection's set-up (a real server answers at once).
constexpr double kDisplayAnswerSeconds = 5.0;

// Left to itself, SDL tries every video driver it has: with a display that does not answer it settles on
// one that shows nothing, and the Wayland driver's probe prints a line of libwayland's own on the way.
// Unless the user chose drivers (SDL_VIDEODRIVER), only those of the displays the environment names are
// tried (not the X display when skipX11, nor the Wayland one when skipWayland); those go to drivers (""
// when the user chose).
bool StartVideo(char (&drivers)[16], bool skipX11, bool skipWayland) {
    drivers[0] = 0;
    if (!SDL_GetHint(SDL_HINT_VIDEODRIVER)) {
        const bool x11 = IsSet("DISPLAY") && !skipX11, wayland = IsSet("WAYLAND_DISPLAY") && !skipWayland;
        std::snprintf(drivers, sizeof drivers, "%s%s%s", x11 ? "x11" : "", x11 && wayland ? "," : "",
                      wayland ? "wayland" : "");
    }
    if (*drivers) SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers);
    const bool started = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (*drivers) SDL_ResetHint(SDL_HINT_VIDEODRIVER);
    // SDL starts its text input with the video on a desktop, and while it is on, every key and every pump of
    // the window's events goes to the input method's bus on the calling thread, where a bus that stalls or
    // restarts holds the frames. The window's owner turns it on while it takes text (the player's virtual
    // keyboard).
    if (started) SDL_StopTextInput();
    return started;
}

// SDL's video start connects to the session bus, and once it is connected, to the system bus and to the input
// method's bus (IBus), and libdbus waits for ever for a bus that takes the connection and never answers: each
// is asked first, and one that does not answer in time is left out, of SDL's start and of the process's
// children from then on (an address that libdbus refuses at once takes its place: SDL goes on without that
// bus), after one line that names it. The window opens without it.
struct Bus {
    const char* name;      // as the line names it
    const char* variable;  // the variable that names it to SDL (and to the process's children)
};
const Bus kSessionBus = {"the session bus", "DBUS_SESSION_BUS_ADDRESS"};
const Bus kSystemBus = {"the system bus", "DBUS_SYSTEM_BUS_ADDRESS"};
const Bus kInputMethodBus = {"the input method's bus (IBus)", "IBUS_ADDRESS"};

// Whether the bus at address did not answer (and is now left out).
bool LeftOutWhenSilent(const Bus& bus, const char* address, bool (*stop)()) {
    if (BusProbe::Ask(address, kDisplayAnswerSeconds, stop) != BusProbe::Answer::kSilent) return false;
    Log::WarningF(2, "GLES window: %s %.160s does not answer: the window opens without it", bus.name, address);
    setenv(bus.variable, "disabled:", 1);
    return true;
}

void LeaveOutSilentBuses(bool (*stop)()) {
    if (LeftOutWhenSilent(kSessionBus, std::getenv(kSessionBus.variable), stop)) return;
    (void)LeftOutWhenSilent(kSystemBus, BusProbe::SystemBusAddress(), stop);
    char inputMethod[512];
    if (BusProbe::InputMethodAddress(inputMethod, sizeof inputMethod))
        (void)LeftOutWhenSilent(kInputMethodBus, inputMethod, stop);
}

// What the Wayland display answered when it did not answer the sync, in a few words.
void DescribeWaylandAnswer(const WaylandDisplayProbe::Result& wayland, char* out, size_t size) {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    if (wayland.answer == WaylandDisplayProbe::Answer::kRefused) {
        std::snprintf(out, size, "the Wayland display %.48s refuses the connection (%.60s)", display, wayland.reason);
    } else if (wayland.answer == WaylandDisplayProbe::Answer::kUnreachable) {
        std::snprintf(out, size, "the Wayland display %.48s cannot be reached: %.60s", display, wayland.reason);
    } else {
        std::snprintf(out, size, "the Wayland display %.48s does not answer", display);
    }
}

// What the X display answered when it did not accept the connection, in a few words.
void DescribeX11Answer(const X11DisplayProbe::Result& x11, char* out, size_t size) {
    const char* display = std::getenv("DISPLAY");
    if (x11.answer == X11DisplayProbe::Answer::kRefused) {
        std::snprintf(out, size, "the display %.24s refuses the connection (%.80s)", display,
                      *x11.reason ? x11.reason : "no reason given");
    } else if (x11.answer == X11DisplayProbe::Answer::kUnreachable) {
        std::snprintf(out, size, "the display %.24s cannot be reached: %.80s", display, x11.reason);
    } else if (x11.answer == X11DisplayProbe::Answer::kUnusableAuthority) {
        const char* authority = XauFileName();
        std::snprintf(out, size, "the display %.24s cannot be used: its authority file %s is not a regular file",
                      display, authority ? authority : "");
    } else {
        std::snprintf(out, size, "the display %s does not answer", display);
    }
}

// The descriptors SDL's video start holds at once, with room to spare: its X11 driver's two connections to
// the display and the authority and locale files it reads meanwhile, the two pipes of D-Bus's launcher.
constexpr uint32_t kVideoStartDescriptors = 8;

// SDL says "x11 not available" when its driver for the display finds no server there: for the user, the
// display that the environment names does not answer, unless the descriptors ran out, which left the
// driver no connection to make (SDL says no more). Whether they ran out is shortage, counted before SDL
// started: what is free once it has failed and let go of its own depends on what other threads hold then.
// Descriptors that ran out meanwhile count too.
void DescribeSilentDisplays(const char* drivers, const char* error, bool x11Tried, bool waylandTried, int shortage,
                            char* out, size_t size) {
    char unavailable[48];
    std::snprintf(unavailable, sizeof unavailable, "%s not available", drivers);
    if (!*drivers || SDL_strcmp(error, unavailable) != 0) {
        std::snprintf(out, size, "cannot start SDL video (%s)", error);
        return;
    }
    const char* x11 = IsSet("DISPLAY") && x11Tried ? std::getenv("DISPLAY") : nullptr;
    const char* wayland = IsSet("WAYLAND_DISPLAY") && waylandTried ? std::getenv("WAYLAND_DISPLAY") : nullptr;
    const char* kind = x11 ? "" : "Wayland ";
    if (!shortage) shortage = FileUtils::DescriptorShortage(2);
    if (shortage) {
        if (x11 && wayland) {
            std::snprintf(out, size, "neither the display %s nor the Wayland display %s can be reached: %s", x11,
                          wayland, std::strerror(shortage));
        } else {
            std::snprintf(out, size, "the %sdisplay %s cannot be reached: %s", kind, x11 ? x11 : wayland,
                          std::strerror(shortage));
        }
    } else if (x11 && wayland) {
        std::snprintf(out, size, "neither the display %s nor the Wayland display %s answers", x11, wayland);
    } else {
        std::snprintf(out, size, "the %sdisplay %s does not answer", kind, x11 ? x11 : wayland);
    }
}

// How long SDL's video start, the window and its context are given once the display answered (a real
// display takes a fraction of a second, a loaded machine's software renderer a few).
constexpr double kWindowStartSeconds = 10.0;

// Set while a window's start that was let go (it did not end in time) still runs: SDL's video start is not
// made twice at once, so no other window is tried meanwhile.
std::atomic<bool> g_startLeftBehind{false};

// SDL's video start, the window and its OpenGL ES context, made on a helper (BoundedCall): SDL's start speaks
// to the display and to the session bus (for the input method), and a display that answered the probe and
// hangs on SDL's own connection, or a bus that takes the connection and never answers, holds it for ever.
// It hands over its context current on no thread; what it made is undone here when its caller let go.
class WindowStart {
public:
    WindowStart(const char* title, int32_t width, int32_t height, bool skipX11, bool skipWayland)
        : mWidth(width), mHeight(height), mSkipX11(skipX11), mSkipWayland(skipWayland) {
        std::snprintf(mTitle, sizeof mTitle, "%s", title ? title : "");
    }

    void Run() {
        Start();
        // SDL keeps data of its own for each thread (its error, the current context), which goes only so.
        SDL_TLSCleanup();
    }

    void Abandoned() {
        if (context) SDL_GL_DeleteContext(context);
        if (window) SDL_DestroyWindow(window);
        if (started) SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_TLSCleanup();
        g_startLeftBehind.store(false, std::memory_order_release);
    }

    // What the start made: the drivers it chose (StartVideo), whether SDL's video started, the driver it
    // settled on, the window (with its X11 details when x11) and its context; SDL's error where one failed.
    char drivers[16] = "";
    bool started = false;
    char driver[32] = "";
    SDL_Window* window = nullptr;
    SDL_SysWMinfo system;
    bool x11 = false;
    SDL_GLContext context = nullptr;
    char error[160] = "";

private:
    void Start() {
        started = StartVideo(drivers, mSkipX11, mSkipWayland);
        if (!started) return KeepError();
        std::snprintf(driver, sizeof driver, "%s", SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "");
        if (ShowsNothing(driver)) return QuitVideo();
        SDL_GL_ResetAttributes();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
        // The window shows a finished picture: no alpha a compositor could read as translucency, and no depth
        // (the frame has its own depth buffer).
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow(mTitle, SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, mWidth, mHeight,
                                  SDL_WINDOW_OPENGL | SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
        if (!window) {
            KeepError();
            return QuitVideo();
        }
        SDL_VERSION(&system.version);
        x11 = SDL_GetWindowWMInfo(window, &system) && system.subsystem == SDL_SYSWM_X11;
        context = SDL_GL_CreateContext(window);
        if (!context) return KeepError();
        // The caller makes it current on its own thread.
        SDL_GL_MakeCurrent(window, nullptr);
    }

    // SDL keeps its error for the thread that met it.
    void KeepError() { std::snprintf(error, sizeof error, "%s", SDL_GetError()); }
    void QuitVideo() {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        started = false;
    }

    char mTitle[128];
    int32_t mWidth, mHeight;
    bool mSkipX11, mSkipWayland;
};

// The X window whose errors are taken in (one at a time), whether the server reported it gone, and the
// error handler that was installed before (SDL's, which hands on to Xlib's: that one ends the process).
Window g_watchedWindow = 0;
bool g_watchedWindowGone = false;
XErrorHandler g_previousXErrorHandler = nullptr;

// The server calling the watched window no window (or drawable) means someone else destroyed it; once it
// is gone, the errors that follow (drawing into it, destroying it) are consequences. Other errors go where
// they went before.
int OnXError(Display* display, XErrorEvent* error) {
    const bool missing = (error->error_code == BadWindow || error->error_code == BadDrawable) &&
                         error->resourceid == g_watchedWindow;
    if (g_watchedWindow != 0 && (g_watchedWindowGone || missing)) {
        g_watchedWindowGone = true;
        return 0;
    }
    return g_previousXErrorHandler ? g_previousXErrorHandler(display, error) : 0;
}

void WatchXWindow(Window window) {
    g_watchedWindow = window;
    g_watchedWindowGone = false;
    g_previousXErrorHandler = XSetErrorHandler(&OnXError);
}

void StopWatchingXWindow() {
    XSetErrorHandler(g_previousXErrorHandler);
    g_previousXErrorHandler = nullptr;
    g_watchedWindow = 0;
    g_watchedWindowGone = false;
}

// The display whose connection is watched, and whether it broke. Xlib's own handler ends the process from
// whatever call meets a broken connection (status 1, nothing saved); in its place the break is noted, the
// display's exit handler returns, and Xlib's calls on that display return at once from then on. Other
// displays keep the handler that was there before.
Display* g_watchedDisplay = nullptr;
bool g_watchedDisplayLost = false;
XIOErrorHandler g_previousXIOErrorHandler = nullptr;

int OnXIOError(Display* display) {
    if (display != g_watchedDisplay) return g_previousXIOErrorHandler ? g_previousXIOErrorHandler(display) : 0;
    g_watchedDisplayLost = true;
    return 0;
}

void GoOnAfterXIOError(Display*, void*) {}

void WatchXDisplay(Display* display) {
    g_watchedDisplay = display;
    g_watchedDisplayLost = false;
    g_previousXIOErrorHandler = XSetIOErrorHandler(&OnXIOError);
    XSetIOErrorExitHandler(display, &GoOnAfterXIOError, nullptr);
}

void StopWatchingXDisplay() {
    XSetIOErrorHandler(g_previousXIOErrorHandler);
    g_previousXIOErrorHandler = nullptr;
    g_watchedDisplay = nullptr;
    g_watchedDisplayLost = false;
}

}  // namespace

bool GLESWindowContext::HasDisplay() { return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY"); }

void GLESWindowContext::Fail(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(mFailure, sizeof mFailure, format, arguments);
    va_end(arguments);
    Log::ErrorF(2, "GLES window: %s", mFailure);
}

void GLESWindowContext::FailStarted(int shortage, const char* what, const char* error) {
    // SDL and EGL tell no system reason: a window, context or framebuffer that could not be made because
    // the descriptors ran out (Mesa could not open its files) is named so. Whether they ran out was counted
    // before SDL started; descriptors that ran out meanwhile count too.
    if (!shortage) shortage = FileUtils::DescriptorShortage();
    if (shortage) Fail("%s (%s): %s", what, error, std::strerror(shortage));
    else Fail("%s (%s)", what, error);
}

bool GLESWindowContext::IsGone() const { return mXWindow != 0 && g_watchedWindow == mXWindow && g_watchedWindowGone; }

bool GLESWindowContext::IsDisplayLost() const {
    if (!mXDisplay) return false;
    Display* display = static_cast<Display*>(mXDisplay);
    if (g_watchedDisplay == display && g_watchedDisplayLost) return true;
    // Mesa speaks to the server on the XCB connection beneath Xlib, and meets a break there as often as Xlib.
    return xcb_connection_has_error(XGetXCBConnection(display)) != 0;
}

bool GLESWindowContext::Create(const char* title, uint16_t width, uint16_t height, int16_t rotation,
                               bool (*stopWaiting)()) {
    Destroy();
    mFailure[0] = 0;
    if (width == 0 || height == 0) {
        Fail("empty window size");
        return false;
    }
    // A display that accepts the connection and never answers would hold SDL's X11 start-up for ever, and
    // one that refuses it would be told as one that does not answer: the X display is asked first. Either
    // leaves the Wayland display, when there is one, to try.
    X11DisplayProbe::Result x11;
    if (IsSet("DISPLAY") && !SDL_GetHint(SDL_HINT_VIDEODRIVER))
        x11 = X11DisplayProbe::Ask(std::getenv("DISPLAY"), kDisplayAnswerSeconds, stopWaiting);
    if (x11.answer == X11DisplayProbe::Answer::kStopped) {
        std::snprintf(mFailure, sizeof mFailure, "stopped while waiting for the display %s", std::getenv("DISPLAY"));
        return false;
    }
    const bool skipX11 = x11.answer == X11DisplayProbe::Answer::kSilent ||
                         x11.answer == X11DisplayProbe::Answer::kRefused ||
                         x11.answer == X11DisplayProbe::Answer::kUnusableAuthority ||
                         x11.answer == X11DisplayProbe::Answer::kUnreachable;
    char why[sizeof mFailure] = "";
    if (skipX11) DescribeX11Answer(x11, why, sizeof why);
    // The same for a Wayland display that SDL would try: one that accepts the connection and never answers
    // would hold SDL's start-up for ever, and one that closes it or speaks another protocol would fail
    // inside SDL's driver.
    WaylandDisplayProbe::Result wayland;
    if (IsSet("WAYLAND_DISPLAY") && !SDL_GetHint(SDL_HINT_VIDEODRIVER) &&
        x11.answer != X11DisplayProbe::Answer::kAccepted)
        wayland = WaylandDisplayProbe::Ask(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_RUNTIME_DIR"),
                                           kDisplayAnswerSeconds, stopWaiting);
    if (wayland.answer == WaylandDisplayProbe::Answer::kStopped) {
        std::snprintf(mFailure, sizeof mFailure, "stopped while waiting for the Wayland display %s",
                      std::getenv("WAYLAND_DISPLAY"));
        return false;
    }
    const bool skipWayland = wayland.answer == WaylandDisplayProbe::Answer::kSilent ||
                             wayland.answer == WaylandDisplayProbe::Answer::kRefused ||
                             wayland.answer == WaylandDisplayProbe::Answer::kUnreachable;
    if (skipWayland) {
        const size_t told = std::strlen(why);
        if (told) std::snprintf(why + told, sizeof why - told, "; ");
        DescribeWaylandAnswer(wayland, why + std::strlen(why), sizeof why - std::strlen(why));
    }
    const int shortage = FileUtils::DescriptorShortage(kVideoStartDescriptors);
    if ((skipX11 || !IsSet("DISPLAY")) && (skipWayland || !IsSet("WAYLAND_DISPLAY"))) {
        if (skipX11 || skipWayland) {
            Fail("%s", why);
            return false;
        }
    }
    const bool x11Tried = IsSet("DISPLAY") && !skipX11;
    const char* display = std::getenv(x11Tried ? "DISPLAY" : "WAYLAND_DISPLAY");
    const char* kind = x11Tried || !display ? "" : "Wayland ";
    LeaveOutSilentBuses(stopWaiting);
    if (g_startLeftBehind.load(std::memory_order_acquire)) {
        Fail("the %sdisplay %s cannot be tried: an earlier window's start still waits for it", kind, display);
        return false;
    }
    int32_t windowWidth = 0, windowHeight = 0;
    GLESFramePresenter::TurnedSize(width, height, rotation, windowWidth, windowHeight);
    std::unique_ptr<WindowStart> start(new (std::nothrow)
                                           WindowStart(title, windowWidth, windowHeight, skipX11, skipWayland));
    const BoundedCall::Outcome outcome =
        start ? BoundedCall::Run(start, kWindowStartSeconds, stopWaiting) : BoundedCall::Outcome::kNoHelper;
    if (outcome == BoundedCall::Outcome::kStopped) {
        g_startLeftBehind.store(true, std::memory_order_release);
        std::snprintf(mFailure, sizeof mFailure, "stopped while waiting for the %sdisplay %s", kind, display);
        return false;
    }
    if (outcome == BoundedCall::Outcome::kLate) {
        g_startLeftBehind.store(true, std::memory_order_release);
        Fail("the %sdisplay %s did not open the window within %g s", kind, display, kWindowStartSeconds);
        return false;
    }
    if (outcome == BoundedCall::Outcome::kNoHelper) {
        Fail("the %sdisplay %s cannot be tried: no thread could be started to open the window", kind, display);
        return false;
    }
    if (!start->started && !*start->driver) {
        const size_t told = std::strlen(why);
        if (told) std::snprintf(why + told, sizeof why - told, "; ");
        DescribeSilentDisplays(start->drivers, start->error, !skipX11, !skipWayland, shortage, why + std::strlen(why),
                               sizeof why - std::strlen(why));
        Fail("%s", why);
        return false;
    }
    if (ShowsNothing(start->driver)) {
        Fail("SDL's video driver '%s' shows no window", start->driver);
        return false;
    }
    if (!start->window) {
        FailStarted(shortage, "cannot create the window", start->error);
        return false;
    }
    mWindow = start->window;
    if (start->x11) {
        const SDL_SysWMinfo& system = start->system;
        mXWindow = system.info.x11.window;
        WatchXWindow(system.info.x11.window);
        mXDisplay = system.info.x11.display;
        WatchXDisplay(system.info.x11.display);
        std::snprintf(mDisplayName, sizeof mDisplayName, "%s", DisplayString(system.info.x11.display));
    }
    if (!start->context) {
        FailStarted(shortage, "cannot create an OpenGL ES 1.1 context", start->error);
        Destroy();
        return false;
    }
    mContext = start->context;
    if (SDL_GL_MakeCurrent(start->window, start->context) != 0 || !mFrame.Create(&LoadSDLEntry, width, height)) {
        FailStarted(shortage, "cannot make the frame's framebuffer", SDL_GetError());
        Destroy();
        return false;
    }
    return true;
}

void GLESWindowContext::Destroy() {
    if (!mWindow) return;
    SDL_Window* window = static_cast<SDL_Window*>(mWindow);
    if (mContext) {
        if (SDL_GL_MakeCurrent(window, static_cast<SDL_GLContext>(mContext)) == 0) mFrame.Destroy();
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext(static_cast<SDL_GLContext>(mContext));
    }
    // Closing the window and SDL's video speaks to the display, and on a broken connection the X extension
    // libraries that SDL calls fail on the requests Xlib no longer makes for them: the window and SDL's video
    // are left as they are for the process's end, the broken connection's handlers in place.
    if (!IsDisplayLost()) {
        SDL_SysWMinfo system;
        SDL_VERSION(&system.version);
        Display* display = mXWindow && SDL_GetWindowWMInfo(window, &system) ? system.info.x11.display : nullptr;
        SDL_DestroyWindow(window);
        if (mXWindow) {
            // The errors of destroying a window that is already gone arrive while they are still taken in.
            if (display) XSync(display, False);
            if (g_watchedWindow == mXWindow) StopWatchingXWindow();
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        if (mXDisplay && g_watchedDisplay == mXDisplay) StopWatchingXDisplay();
    }
    mXWindow = 0;
    mXDisplay = nullptr;
    mDisplayName[0] = 0;
    mWindow = nullptr;
    mContext = nullptr;
}

bool GLESWindowContext::MakeCurrent() {
    if (!mContext) return false;
    if (SDL_GL_MakeCurrent(static_cast<SDL_Window*>(mWindow), static_cast<SDL_GLContext>(mContext)) != 0) {
        Log::ErrorF(2, "GLES window: cannot make the context current (%s)", SDL_GetError());
        return false;
    }
    return mFrame.BindFrame();
}

void GLESWindowContext::Compose(int16_t rotation) {
    if (!mContext) return;
    int32_t width = 0, height = 0;
    GetDrawableSize(width, height);
    mFrame.Present(0, width, height, rotation);
}

void GLESWindowContext::Present(int16_t rotation) {
    if (!mContext || IsDisplayLost()) return;
    Compose(rotation);
    // On a broken connection Mesa's software path takes the server's largest request for 0 and loops in
    // sending the picture for a minute or more. Composing asks the server the window's size, which may meet
    // the break; nothing between this look and the swap speaks to the server.
    if (!IsDisplayLost()) SDL_GL_SwapWindow(static_cast<SDL_Window*>(mWindow));
    mFrame.BindFrame();
}

void GLESWindowContext::GetWindowSize(int32_t& width, int32_t& height) const {
    width = height = 0;
    if (mWindow) SDL_GetWindowSize(static_cast<SDL_Window*>(mWindow), &width, &height);
}

void GLESWindowContext::GetDrawableSize(int32_t& width, int32_t& height) const {
    width = height = 0;
    if (mWindow) SDL_GL_GetDrawableSize(static_cast<SDL_Window*>(mWindow), &width, &height);
}

bool GLESWindowContext::ReadPixels(int32_t x, int32_t y, int32_t width, int32_t height, uint8_t* rgba) {
    if (!mContext || !rgba || width <= 0 || height <= 0) return false;
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return glGetError() == GL_NO_ERROR;
}

}  // namespace EngineCore
