/*
 * Helpers for tests that run the player on its demo content and check what reaches the screen. One
 * part builds the demo pack, creates the client and runs its first frames. Another finds windows
 * by title over a separate X connection per call and closes, destroys, remaps, types into or
 * captures them. A capture becomes a top-down RGB picture, as does a bottom-up RGBA buffer, so the
 * same colour checks serve both. Those checks decide whether the demo scene is the right way
 * round.
 */
#include "ShellTesting.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "ClientCore/Engine/ClientEngine.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "Shell/ClientEntryPoints.h"
#include "Shell/ShellHost.h"
#include "tools/DemoBuilder/DemoBuilder.h"

namespace ShellTesting {

// The pack has to be built and the client created before the startup pack is set. Each failure is
// recorded as a non-fatal test failure, so the caller must stop by itself on false.
bool CreateDemoClient(const FileTesting::TempFolder& folder) {
    std::string error;
    if (!DemoTools::BuildDemoPack(std::string(PLAYER_SOURCE_DIR) + "/demo", folder / "Demo.kvk", error)) {
        ADD_FAILURE() << error;
        return false;
    }
    if (!Client_Create((folder / "data").c_str())) {
        ADD_FAILURE() << "the client was not created";
        return false;
    }
    Client_SetStartupPacks(("file://" + (folder / "Demo.kvk")).c_str(), nullptr, nullptr);
    return true;
}

// Expects a client that already has its startup pack. It runs two frames, then looks for player 0.
// A missing engine, game or player all end in one recorded failure and a null return, which the
// caller has to check.
EngineCore::GamePlayer* RunToTheDemoPlayer() {
    Client_Frame();
    Client_Frame();
    ClientCore::ClientEngine* engine = Shell::GetClientEngine();
    EngineCore::GamePlayer* player = engine && engine->GetGame() ? engine->GetGame()->GetPlayer(0) : nullptr;
    if (!player) ADD_FAILURE() << "the demo did not start";
    return player;
}

namespace {

// Does what to the top-level windows of that title on the X display of $DISPLAY, from a connection of
// its own; false when no such window is there.
template <typename Action>
bool ForWindowsNamed(const char* title, Action action) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    bool found = false;
    Window root = DefaultRootWindow(display), parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    // Only direct children of the root are listed, so a window that a window manager has put
    // inside a frame is not found.
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        // The search ends at the first window whose action returns true. An action that returns
        // false lets it go on to another window of the same title.
        for (unsigned int i = 0; i < count && !found; ++i) {
            char* name = nullptr;
            if (!XFetchName(display, children[i], &name) || !name) continue;
            if (std::strcmp(name, title) == 0) found = action(display, children[i]);
            XFree(name);
        }
        if (children) XFree(children);
    }
    // On return the server has handled the action's requests, but the window's owner may not have
    // reacted yet.
    XSync(display, False);
    XCloseDisplay(display);
    return found;
}

}  // namespace

// Asks for the close the way a window manager does, with a WM_DELETE_WINDOW message. The window
// stays until its owner acts on it.
bool CloseWindowNamed(const char* title) {
    return ForWindowsNamed(title, [](Display* display, Window window) {
        XEvent event;
        std::memset(&event, 0, sizeof event);
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the event goes to the client that created the window. A nonzero
        // result means only that the event was sent, not that the window closed.
        return XSendEvent(display, window, False, NoEventMask, &event) != 0;
    });
}

// The server removes the window without asking its owner, whose connection stays open.
bool DestroyWindowNamed(const char* title) {
    return ForWindowsNamed(title, [](Display* display, Window window) {
        XDestroyWindow(display, window);
        return true;
    });
}

// Harsher than destroying the window: the server closes the whole connection of the client that
// created it.
bool KillClientOfWindowNamed(const char* title) {
    return ForWindowsNamed(title, [](Display* display, Window window) {
        XKillClient(display, window);
        return true;
    });
}

bool UnmapAndMapWindowNamed(const char* title) {
    return ForWindowsNamed(title, [](Display* display, Window window) {
        XUnmapWindow(display, window);
        // The server has handled the unmapping before the mapping is requested.
        XSync(display, False);
        XMapWindow(display, window);
        return true;
    });
}

namespace {

// Presses and releases the key of keysym count times in the top-level window of that title, as key events sent
// to it.
bool SendKeysToWindowNamed(const char* title, KeySym keysym, int count) {
    return ForWindowsNamed(title, [keysym, count](Display* display, Window window) {
        const KeyCode key = XKeysymToKeycode(display, keysym);
        for (int i = 0; i < count; ++i) {
            for (const int type : {KeyPress, KeyRelease}) {
                XEvent event;
                // Zeroing also leaves the modifier state at 0, so the key counts as pressed
                // without Shift or Control.
                std::memset(&event, 0, sizeof event);
                event.xkey.type = type;
                event.xkey.display = display;
                event.xkey.window = window;
                event.xkey.root = DefaultRootWindow(display);
                event.xkey.time = CurrentTime;
                event.xkey.x = event.xkey.y = event.xkey.x_root = event.xkey.y_root = 1;
                event.xkey.keycode = key;
                event.xkey.same_screen = True;
                // The mask picks the clients that selected this kind of key event on the window,
                // and False keeps it from passing to ancestors. The window needs no focus, since
                // the event is addressed to it directly. A count of 1 sends two events, the press
                // and then the release.
                if (!XSendEvent(display, window, False, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event))
                    return false;
            }
        }
        return true;
    });
}

}  // namespace

bool TypeKeysIntoWindowNamed(const char* title) { return SendKeysToWindowNamed(title, XK_a, kTypedKeys); }

bool PressReturnInWindowNamed(const char* title) { return SendKeysToWindowNamed(title, XK_Return, 1); }

// The thread uses the flags as soon as it starts, so they must be initialised before m_thread,
// which means declared ahead of it in the class.
FocusThief::FocusThief() : m_thread([this] { Run(); }) {
    // Until its window holds the focus (or it failed), at most ten seconds.
    for (int i = 0; i < 1000 && !m_started.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The focus loop sees the flag after its current pass, which includes a 2 ms sleep. The join must
// come before m_thread is destroyed, because destroying a joinable thread ends the program.
FocusThief::~FocusThief() {
    m_stop = true;
    m_thread.join();
}

void FocusThief::Run() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        // Releases the waiting constructor at once. m_running is not set here, which tells this
        // failure from a thief that is at work.
        m_started = true;
        return;
    }
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 64, 64, 0, 0, 0);
    // Selected before the mapping so that the MapNotify awaited below cannot be missed.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    // The focus can only go to a window that is viewable.
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    // Takes the focus back about every 2 ms whenever another window has it, until the destructor
    // sets m_stop.
    while (!m_stop.load()) {
        Window focused = 0;
        int revert = 0;
        XGetInputFocus(display, &focused, &revert);
        if (focused != window) XSetInputFocus(display, window, RevertToParent, CurrentTime);
        // The server has handled the focus request before the flags tell the other thread about
        // it.
        XSync(display, False);
        m_running = true;
        m_started = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    XDestroyWindow(display, window);
    XCloseDisplay(display);
}

// Retries act until it returns true, up to 200 times with 50 ms pauses, so about ten seconds plus
// the time spent in act. The calling thread is blocked meanwhile, so a window that does not exist
// yet must come from another thread or process.
bool ActOnThePlayersWindow(bool (*act)(const char* title)) {
    for (int i = 0; i < 200; ++i) {
        if (act("Oru Player")) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Returns a default-constructed picture when no window matches or the capture fails. Row 0 is the
// top row.
Picture ShownPictureOfWindowNamed(const char* title) {
    Picture picture;
    ForWindowsNamed(title, [&](Display* display, Window window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display, window, &attributes)) return false;
        // The X server refuses this request with an error unless the window is viewable and lies
        // wholly on the screen.
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned int>(attributes.width),
                                  static_cast<unsigned int>(attributes.height), AllPlanes, ZPixmap);
        if (!image) return false;
        picture.width = attributes.width;
        picture.height = attributes.height;
        picture.rgb.resize(static_cast<size_t>(picture.width) * picture.height * 3);
        // Each channel's byte taken from its mask, whatever the visual's order.
        auto channel = [](unsigned long pixel, unsigned long mask) {
            int shift = 0;
            while (mask && !(mask & 1)) mask >>= 1, ++shift;
            // The mask is now shifted down to bit 0, so it is also the channel's largest value and
            // scales it to 0 to 255. For mask 0xF800 the shift is 11 and the mask 31, so a value
            // of 16 becomes 16 * 255 / 31 = 131. A zero mask gives 0.
            return static_cast<uint8_t>(((pixel >> shift) & mask) * 255 / (mask ? mask : 1));
        };
        for (int32_t y = 0; y < picture.height; ++y) {
            for (int32_t x = 0; x < picture.width; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                uint8_t* rgb = &picture.rgb[(static_cast<size_t>(y) * picture.width + x) * 3];
                rgb[0] = channel(pixel, image->red_mask);
                rgb[1] = channel(pixel, image->green_mask);
                rgb[2] = channel(pixel, image->blue_mask);
            }
        }
        XDestroyImage(image);
        return true;
    });
    return picture;
}

// Works on a copy, so the demo in the source tree stays unchanged. The copy throws if a file is
// already there, so call it once per folder. The result is the content folder, not a built pack.
std::string DemoContentWithFrameProbe(const FileTesting::TempFolder& folder) {
    const std::string content = folder / "content";
    std::filesystem::copy(std::string(PLAYER_SOURCE_DIR) + "/demo", content, std::filesystem::copy_options::recursive);
    // The probe line is pasted into a quoted script string, so it must not contain quotes or
    // backslashes.
    FileTesting::WriteBytes(content + "/Resources/Scripts/Probe_Handler_onEnterFrame.lub",
                            FileTesting::Bytes(std::string("function Probe.onEnterFrame ( )\n    log.message ( \"") +
                                               kProbeFrameLine + "\" )\nend\n"));
    return content;
}

// Flips the rows and drops alpha: with height 3, row 0 is read from source row 2. The buffer must
// hold at least width * height * 4 bytes, as its size is not checked.
Picture Picture::FromBottomUpRGBA(int32_t width, int32_t height, const std::vector<uint8_t>& rgba) {
    Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(static_cast<size_t>(width) * height * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            for (int k = 0; k < 3; ++k)
                p.rgb[(static_cast<size_t>(y) * width + x) * 3 + k] =
                    rgba[(static_cast<size_t>(height - 1 - y) * width + x) * 4 + k];
    return p;
}

// Each channel may differ by up to the tolerance, inclusive. A point outside the picture matches
// no colour, so callers need no bounds check.
bool Picture::Is(int32_t x, int32_t y, int r, int g, int b, int tolerance) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const uint8_t* p = At(x, y);
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

// Averages the positions of the matching pixels, so matches at columns 10 and 11 give 10.5.
// Without a match, count is 0 and x and y keep their old values.
bool Picture::CentreOf(int r, int g, int b, int tolerance, float& x, float& y, int& count) const {
    double sx = 0, sy = 0;
    count = 0;
    for (int32_t py = 0; py < height; ++py)
        for (int32_t px = 0; px < width; ++px)
            if (Is(px, py, r, g, b, tolerance)) sx += px, sy += py, ++count;
    if (count == 0) return false;
    x = static_cast<float>(sx / count);
    y = static_cast<float>(sy / count);
    return true;
}

// Positions are fractions of the picture's size, so the checks work at different resolutions. The
// first check that fails supplies the message.
testing::AssertionResult DemoStandsUpright(const Picture& p) {
    if (p.width <= 0 || p.height <= 0) return testing::AssertionFailure() << "no picture";
    auto px = [&](float u) { return static_cast<int32_t>(u * p.width); };
    auto py = [&](float v) { return static_cast<int32_t>(v * p.height); };
    auto sky = [&](float u, float v) { return p.Is(px(u), py(v), kDemoSky[0], kDemoSky[1], kDemoSky[2], 12); };
    if (!sky(0.03f, 0.03f) || !sky(0.97f, 0.03f)) return testing::AssertionFailure() << "no sky at the top";
    if (sky(0.03f, 0.97f) || sky(0.5f, 0.97f)) return testing::AssertionFailure() << "no ground at the bottom";
    // The ball and the floor share their orange: the ball's at the top, the floor's front near the bottom.
    int32_t top = p.height, bottom = -1;
    // At tolerance 40 this accepts red from 201, green 101 to 181 and blue up to 80. Without a
    // match bottom stays -1, which the next check relies on.
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            if (p.Is(x, y, 241, 141, 40, 40)) top = std::min(top, y), bottom = std::max(bottom, y);
    if (bottom < 0) return testing::AssertionFailure() << "no orange of the ball and floor";
    if (top > py(0.3f) || bottom < py(0.75f))
        return testing::AssertionFailure() << "the floor is not below the ball: orange from row " << top << " to "
                                           << bottom << " of " << p.height;
    // The title "ORU DEMO" in white on the sky of the top band, centred: its first letter starts left of the
    // centre, and the gap after "ORU" lies left of the centre too (the ball may hide its last letters).
    const int32_t bandTop = py(0.06f), bandBottom = py(0.14f);
    // A column is lit when at least one pixel of the band in it is near white, while whites counts
    // the pixels themselves.
    std::vector<bool> lit(static_cast<size_t>(p.width), false);
    int whites = 0;
    for (int32_t y = bandTop; y <= bandBottom; ++y)
        for (int32_t x = 0; x < p.width; ++x)
            if (p.Is(x, y, 255, 255, 255, 40)) lit[static_cast<size_t>(x)] = true, ++whites;
    int32_t first = 0;
    while (first < p.width && !lit[static_cast<size_t>(first)]) ++first;
    if (whites < 20 || first >= p.width) return testing::AssertionFailure() << "no title at the top";
    if (first > px(0.45f) || first < px(0.3f))
        return testing::AssertionFailure() << "the title's first letter starts at column " << first << " of " << p.width;
    // The widest run of unlit columns within the title's first half-width: the space after "ORU".
    int32_t gapStart = -1, gapLength = 0;
    // Starting at the first lit column keeps the margin before the title out of the search. A run
    // of 3 ending at column 12 starts at 12 - 3 + 1 = 10, and of equally wide gaps the leftmost
    // wins.
    for (int32_t x = first, run = 0; x < px(0.56f); ++x) {
        run = lit[static_cast<size_t>(x)] ? 0 : run + 1;
        if (run > gapLength) gapLength = run, gapStart = x - run + 1;
    }
    // Compares the gap's middle with the centre, both doubled to avoid halves. At width 640, a gap
    // of 20 from column 300 gives 620 against 640 and passes; its mirror image from column 320
    // gives 660 and fails.
    if (gapStart < 0 || 2 * gapStart + gapLength > 2 * px(0.5f))
        return testing::AssertionFailure() << "the gap after the title's first word is not left of the centre";
    // The tolerance of 6 is half that of the sky, so the point must show almost exactly the
    // button's colour.
    if (!p.Is(px(0.6f), py(0.875f), kDemoButton[0], kDemoButton[1], kDemoButton[2], 6))
        return testing::AssertionFailure() << "no button at the bottom right";
    return testing::AssertionSuccess();
}

}  // namespace ShellTesting
