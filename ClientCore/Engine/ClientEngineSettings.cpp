// The host's display requests and the player's options turned into device settings.

#include "ClientCore/Engine/ClientEngine.h"

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

using EngineCore::GFXDevice;
using EngineCore::GFXRenderTarget;
using EngineCore::INPDevice;

namespace ClientCore {

namespace {

// Multisample count of an anti-aliasing level.
uint8_t Samples(int32_t aaLevel) { return aaLevel == 2 ? 2 : aaLevel == 3 ? 4 : 0; }

// The pointer starts null, so a device that hands over no target gives null, which the callers
// test for.
GFXRenderTarget* RenderTargetOf(GFXDevice* device) {
    GFXRenderTarget* target = nullptr;
    device->GetRenderTarget(target);
    return target;
}

}  // namespace

// A true result also vouches for the kernel and its graphics device, so callers use both
// afterwards without testing them again.
bool ClientEngine::IsDeviceReady() const {
    return m_kernel && m_kernel->GetGraphicDevice() && m_kernel->GetGraphicDevice()->IsInitialized();
}

// Stores the host's window rectangle in the options in every case, but moves and resizes the live
// render target only when the window is the same, the rectangle differs, the device is ready and
// the player is not in full screen.
void ClientEngine::SetViewport(uintptr_t window, int32_t left, int32_t top, int32_t right, int32_t bottom) {
    if (!m_optionsManager) return;
    OptionsManager& options = *m_optionsManager;
    // While a pack runs, the device's actual mode overrides the stored one, so the full-screen
    // test further down judges what is really on the screen.
    if ((m_state == kStartupPackRunning || m_state == kPackRunning) && IsDeviceReady()) {
        options.SetFullScreen(m_kernel->GetGraphicDevice()->IsFullscreen() != 0);
    }
    const int16_t x = static_cast<int16_t>(left);
    const int16_t y = static_cast<int16_t>(top);
    // The host gives edges, the options hold sizes: left 10 and right 650 make a width of 640.
    const uint16_t width = static_cast<uint16_t>(right - left);
    const uint16_t height = static_cast<uint16_t>(bottom - top);
    if (window != m_window) {
        // A new window is used at the next creation of the graphics device.
        m_window = window;
        // The rectangle is still stored, since InitGraphicDevice takes the windowed position and
        // size from the options.
        options.SetWindowPosX(x);
        options.SetWindowPosY(y);
        options.SetWindowResWidth(width);
        options.SetWindowResHeight(height);
        return;
    }
    // Compared before the setters below overwrite the old values; afterwards no change could be
    // seen.
    const bool changed = options.GetWindowPosX() != x || options.GetWindowPosY() != y ||
                         options.GetWindowResWidth() != width || options.GetWindowResHeight() != height;
    options.SetWindowPosX(x);
    options.SetWindowPosY(y);
    options.SetWindowResWidth(width);
    options.SetWindowResHeight(height);
    // In full screen the new rectangle just waits in the options until ApplyFullScreenToDevices
    // returns to the window.
    if (!changed || !IsDeviceReady() || options.IsFullScreen()) return;
    if (GFXRenderTarget* target = RenderTargetOf(m_kernel->GetGraphicDevice())) {
        target->SetPosition(static_cast<uint16_t>(x), static_cast<uint16_t>(y));
        target->ResizeWindow(width, height);
    }
}

// Brings the devices in line with the stored mode. The kernel, graphics device and options manager
// are used untested: callers must have checked IsDeviceReady and the options manager first. The
// input device may be missing.
void ClientEngine::ApplyFullScreenToDevices() {
    GFXDevice* device = m_kernel->GetGraphicDevice();
    INPDevice* input = m_kernel->GetInputDevice();
    OptionsManager& options = *m_optionsManager;
    if (!options.IsFullScreen()) {
        // Full screen is left first; the window's own rectangle is then put back from the options.
        device->LeaveFullscreenMode();
        if (input) input->SetViewport(0, 0, 0, 0);
        if (GFXRenderTarget* target = RenderTargetOf(device)) {
            target->SetPosition(static_cast<uint16_t>(options.GetWindowPosX()),
                                static_cast<uint16_t>(options.GetWindowPosY()));
            target->ResizeWindow(options.GetWindowResWidth(), options.GetWindowResHeight());
        }
    } else {
        // The full-screen size is kept apart from the window's size, so entering this mode does
        // not lose the one to return to.
        device->EnterFullscreenMode(options.GetResWidth(), options.GetResHeight());
        if (input) {
            input->SetViewport(0, 0, 0, 0);
            input->SetFullScreen(true);
        }
    }
}

// Without a ready device the choice is only stored, and InitGraphicDevice follows it later.
void ClientEngine::SetFullScreen(bool on) {
    if (!m_optionsManager) return;
    const bool before = m_optionsManager->IsFullScreen();
    m_optionsManager->SetFullScreen(on);
    // The option is read back rather than compared with the argument, so the devices are switched
    // only if the stored mode really changed.
    if (IsDeviceReady() && m_optionsManager->IsFullScreen() != before) ApplyFullScreenToDevices();
}

// Turns the chosen devices to the stored rotation. An index that RotationToDegrees does not accept
// turns neither. The kernel is not tested here, so callers must already have one.
void ClientEngine::RotateDevices(bool graphics, bool input) {
    int16_t degrees = 0;
    if (!m_optionsManager || !RotationToDegrees(m_optionsManager->GetViewportRotation(), degrees)) return;
    if (graphics && m_kernel->GetGraphicDevice()) m_kernel->GetGraphicDevice()->SetViewportRotation(degrees);
    if (input && m_kernel->GetInputDevice()) m_kernel->GetInputDevice()->SetViewportRotation(degrees);
}

void ClientEngine::SetViewportRotation(uint32_t index) {
    if (!m_optionsManager) return;
    const uint32_t before = m_optionsManager->GetViewportRotation();
    // Stored before the devices are turned, because RotateDevices takes the index from the options
    // and not from an argument.
    m_optionsManager->SetViewportRotation(index);
    if (IsDeviceReady() && index != before) RotateDevices(true, true);
}

// Picks the windowed or the full-screen set of position, size and quality levels and hands it to
// CreateGraphicDevice, after setting up the input device for that mode. Null means that the
// kernel, its device or the options manager is missing, or that the device failed to start.
GFXDevice* ClientEngine::InitGraphicDevice(uintptr_t window) {
    if (!m_kernel || !m_optionsManager) return nullptr;
    OptionsManager& options = *m_optionsManager;
    INPDevice* input = m_kernel->GetInputDevice();
    if (!options.IsFullScreen()) {
        if (input) input->SetViewport(0, 0, 0, 0);
        return CreateGraphicDevice(options.GetWindowPosX(), options.GetWindowPosY(), options.GetWindowResWidth(),
                                   options.GetWindowResHeight(), 0, options.GetAALevel(), options.GetShadowLevel(),
                                   options.GetPostRELevel(), window);
    }
    if (input) {
        input->SetViewport(0, 0, 0, 0);
        input->SetFullScreen(true);
    }
    return CreateGraphicDevice(0, 0, options.GetResWidth(), options.GetResHeight(), 0, options.GetFullScreenAALevel(),
                               options.GetFullScreenShadowLevel(), options.GetFullScreenPostRELevel(), window);
}

// Initialises the kernel's existing graphics device rather than making a new object, then shows a
// cleared frame, hands the render target to the kernel and applies shadows and rotation. After a
// failed Init none of these later steps run.
GFXDevice* ClientEngine::CreateGraphicDevice(int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t flag,
                                             int32_t aaLevel, int32_t shadowLevel, int32_t postRELevel,
                                             uintptr_t window) {
    GFXDevice* device = m_kernel ? m_kernel->GetGraphicDevice() : nullptr;
    if (!device || !m_optionsManager) return nullptr;
    OptionsManager& options = *m_optionsManager;
    device->SetClearColor(options.GetClearColor());
    // The level picks the last two Init arguments: 1 sets the first of them, 0 sets the second,
    // and other levels set neither. Samples turns an anti-aliasing level of 2 into 2 samples, 3
    // into 4 and the rest into 0.
    const int32_t renderLevel = options.GetRenderLevel();
    // The handle is a token of the host's window; this platform's device does not read it.
    if (!device->Init(static_cast<uint16_t>(x), static_cast<uint16_t>(y), width, height, flag, 1, Samples(aaLevel),
                      postRELevel == 0 ? 1 : 0, static_cast<uint32_t>(window), renderLevel == 1 ? 1 : 0,
                      renderLevel == 0 ? 1 : 0)) {
        return nullptr;
    }
    // Asked after Init, when the device has started. A render level of 0 never counts as forced.
    // WriteOptionsVariables publishes the result as OruOption.FailSafeForced.
    const bool forced = !device->GetCaps().HardwareRenderingSupport && renderLevel != 0;
    options.SetFailSafeForced(forced);
    // At least two modes are required because the second one, index 1, is read. Only the stored
    // full-screen size changes: this device was already started with the size passed in.
    if (forced && options.GetResWidth() > 640 && options.GetDisplayModes().GetCount() >= 2) {
        options.SetResWidth(options.GetDisplayModes()[1].Width);
        options.SetResHeight(options.GetDisplayModes()[1].Height);
    }
    device->Clear(true, true, true);
    device->SwapBuffers(0);
    if (GFXRenderTarget* target = RenderTargetOf(device)) m_kernel->SetMainRenderTarget(target);
    if (EngineCore::Renderer* renderer = m_kernel->GetMainRenderer()) {
        // The scale is inverted: shadow level 0 turns shadows on, any other level turns them off.
        renderer->GetShadowManager().Enable(shadowLevel == 0);
    }
    // Only the graphics device is turned here; the input device keeps its rotation.
    RotateDevices(true, false);
    return device;
}

// Switches the devices while the startup pack is loading, or when the stored mode and the device's
// mode disagree; otherwise the mode is left alone.
void ClientEngine::ApplyDisplaySettings() {
    if (!IsDeviceReady() || !m_optionsManager) return;
    if (m_state == kStartupPackLoading ||
        m_optionsManager->IsFullScreen() != (m_kernel->GetGraphicDevice()->IsFullscreen() != 0)) {
        ApplyFullScreenToDevices();
        RotateDevices(true, true);
    }
    // Outside the test above, so a new shadow level takes effect even when the mode stays the
    // same.
    if (EngineCore::Renderer* renderer = m_kernel->GetMainRenderer()) {
        renderer->GetShadowManager().Enable(m_optionsManager->GetFullScreenShadowLevel() == 0);
    }
}

void ClientEngine::ApplySoundSettings() {
    EngineCore::SNDDevice* sound = m_kernel ? m_kernel->GetSoundDevice() : nullptr;
    if (!sound || !m_optionsManager) return;
    // Levels are percentages: 75 becomes a volume of 0.75, and a negative level ends as 0 below.
    const float soundVolume = static_cast<float>(m_optionsManager->GetSoundLevel()) * 0.01f;
    const float musicVolume = static_cast<float>(m_optionsManager->GetMusicLevel()) * 0.01f;
    sound->SetSoundVolume(soundVolume < 0.0f ? 0.0f : soundVolume);
    sound->SetMusicVolume(musicVolume < 0.0f ? 0.0f : musicVolume);
}

// Either manager may be missing and the other is still served. The one HTTP channel option drives
// both: non-zero turns on the cache's W3C validation, and the number itself goes to the network
// manager.
void ClientEngine::ApplyCacheSettings() {
    if (!m_optionsManager) return;
    if (m_cacheManager) {
        m_cacheManager->SetEmptyCacheOnQuit(m_optionsManager->GetEmptyCacheOnQuit());
        m_cacheManager->SetW3CValidation(m_optionsManager->GetHTTPChannel() != 0);
    }
    if (m_networkManager) {
        m_networkManager->SetHTTPChannel(static_cast<int16_t>(m_optionsManager->GetHTTPChannel()));
    }
}

// The user data must be the ClientEngine itself, as the cast cannot check it; null is ignored, and
// so are option numbers without a case here.
void ClientEngine::OnOptionChanged(uint32_t option, uint32_t value, void* userData) {
    ClientEngine* engine = static_cast<ClientEngine*>(userData);
    if (!engine) return;
    switch (option) {
        case 0:  // kOptionFullscreen
            // Goes through SetFullScreen, so a ready device changes mode at once.
            engine->SetFullScreen(value != 0);
            break;
        case 12:  // kOptionViewportRotation: only stored, the kernel turns the devices itself
            if (engine->m_optionsManager) engine->m_optionsManager->SetViewportRotation(value);
            break;
        case 10:  // kOptionNetworkStreams
            if (engine->m_networkManager) {
                // The low 16 bits are kept and read as signed: 65535 arrives as -1.
                engine->m_networkManager->SetHTTPChannel(static_cast<int16_t>(static_cast<uint16_t>(value)));
            }
            break;
        default:
            break;
    }
}

}  // namespace ClientCore
