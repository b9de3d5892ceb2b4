// The window's events, the touches and the virtual keyboard, and the forwarders to the client.

#include "Shell/ShellEvents.h"

#include "Shell/ClientEntryPoints.h"
#include "Shell/ShellHost.h"
#include "Shell/ShellView.h"
#include "Shell/TouchTracker.h"

#include <SDL2/SDL.h>

#include <string>

namespace Shell {

namespace {

bool g_clientPaused = false;
// The start-up movie plays: the client stands still at its start whatever the pause flag says (the window's
// focus coming and going changes only the pause flag).
bool g_startupMoviePlaying = false;

// The left mouse button among the fingers (SDL's finger identifiers are not negative).
constexpr int64_t kMouseFinger = -1;

// The fingers on the running view.
TouchTracker g_touches;

// A position of the window (its own coordinates from the top left) as a point of the frame; false when it
// lies in the bars around the picture. Without a window of the shell's, positions are the frame's.
bool ToFramePoint(float x, float y, float& frameX, float& frameY) {
    const ShellView* view = GetRunningView();
    if (!view || !view->windowed) {
        frameX = x;
        frameY = y;
        return true;
    }
    int32_t width = 0, height = 0;
    view->window.GetWindowSize(width, height);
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
    const ShellView* view = GetRunningView();
    if (view && view->windowed) view->window.GetWindowSize(width, height);
    SendFinger(finger.fingerId, phase, finger.x * static_cast<float>(width), finger.y * static_cast<float>(height),
               finger.timestamp);
}

// The virtual keyboard: SDL's text input, open while the focused HUD edit box wants it. The whole text
// goes to the client at every change. Only while it is open do keys and the pumping of the window's events
// reach the desktop's input method (IBus, Fcitx): SDL hands them to it then, on this thread.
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

void ForgetInput() {
    g_touches = TouchTracker();
    // The window that the run opens has SDL's text input off.
    g_keyboardOpen = false;
    g_keyboardText.clear();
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

}  // namespace Shell
