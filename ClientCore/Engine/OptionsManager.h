#pragma once
// The player's options: window and full-screen display settings with the quality levels, sound and music
// levels, the log file "OruLog.txt" and the cache settings. The client engine creates one at start-up;
// Init loads the options from "OruClient.cfg", opens the log file, fills the client's UI texts and reads
// the display modes. Options are written back only by an explicit Save (the options page). Setters store
// without clamping; only Load clamps. Main thread only.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXColor.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"

#include <cstdint>
#include <cstdint>
#include <cstdio>

namespace EngineCore {
class Kernel;
}

namespace ClientCore {

class OptionsManager {
public:
    struct DisplaySettings {
        int16_t windowPosX = 0;
        int16_t windowPosY = 0;
        uint16_t windowResWidth = 0;
        uint16_t windowResHeight = 0;
        uint16_t resWidth = 0;   // 0: the desktop mode
        uint16_t resHeight = 0;
        uint32_t viewportRotation = 0;
        uint8_t fullScreen = 0;
        uint8_t fullScreenAllowed = 1;
        uint8_t renderLevelCapped = 0;
        uint8_t failSafeForced = 0;
        int32_t renderLevel = 2;
        int32_t aaLevel = 0;
        int32_t shadowLevel = 0;
        int32_t postRELevel = 0;
        int32_t reflectLevel = 0;
        int32_t fullScreenAALevel = 2;
        int32_t fullScreenShadowLevel = 0;
        int32_t fullScreenPostRELevel = 0;
        EngineCore::GFXColor clearColor = 0x000000FFu;
        EngineCore::Array<EngineCore::GFXDevice::DisplayMode> displayModes;
    };
    struct AudioSettings {
        int32_t musicLevel = 100;
        int32_t soundLevel = 100;
    };
    struct LogFile {
        EngineCore::String fileName;
        uint8_t enabled = 0;
        std::FILE* file = nullptr;
    };
    struct CacheSettings {
        uint8_t emptyCacheOnQuit = 0;
        uint16_t cacheSize = 100;
        uint16_t httpChannel = 1;
    };

    OptionsManager() = default;
    /// Closes the log file (the engine log lets go of it first); saves nothing.
    ~OptionsManager();
    OptionsManager(const OptionsManager&) = delete;
    OptionsManager& operator=(const OptionsManager&) = delete;

    /// Loads the default file, keeps the kernel, opens the log file, adds the UI texts, reads the modes.
    void Init(EngineCore::Kernel* kernel);
    /// Reads the options from the file at path (empty: the default file), with defaults and clamps.
    void Load(const EngineCore::String& path);
    /// Writes the options into the file at path (empty: the default file); without force nothing is
    /// written to the default file, nor to a file that holds no record.
    void Save(const EngineCore::String& path, bool force);
    /// Opens the log file under its name, truncating it, and hands it to the engine log.
    void OpenLogFile();

    EngineCore::Kernel* GetKernel() const { return m_kernel; }
    void SetWindowPosX(int16_t v) { m_display.windowPosX = v; }
    int16_t GetWindowPosX() const { return m_display.windowPosX; }
    void SetWindowPosY(int16_t v) { m_display.windowPosY = v; }
    int16_t GetWindowPosY() const { return m_display.windowPosY; }
    void SetWindowResWidth(uint16_t v) { m_display.windowResWidth = v; }
    uint16_t GetWindowResWidth() const { return m_display.windowResWidth; }
    void SetWindowResHeight(uint16_t v) { m_display.windowResHeight = v; }
    uint16_t GetWindowResHeight() const { return m_display.windowResHeight; }
    void SetResWidth(uint16_t v) { m_display.resWidth = v; }
    /// The desktop width when none is stored.
    uint16_t GetResWidth() const { return m_display.resWidth ? m_display.resWidth : m_desktopMode.Width; }
    void SetResHeight(uint16_t v) { m_display.resHeight = v; }
    uint16_t GetResHeight() const { return m_display.resHeight ? m_display.resHeight : m_desktopMode.Height; }
    void SetFullScreen(bool on) { m_display.fullScreen = on ? 1 : 0; }
    bool IsFullScreen() const { return m_display.fullScreen == 1 && m_display.fullScreenAllowed == 1; }
    void SetViewportRotation(uint32_t index) { m_display.viewportRotation = index; }
    uint32_t GetViewportRotation() const { return m_display.viewportRotation; }
    void SetFailSafeForced(bool on) { m_display.failSafeForced = on ? 1 : 0; }
    bool GetFailSafeForced() const { return m_display.failSafeForced != 0; }
    bool IsRenderLevelCapped() const { return m_display.renderLevelCapped != 0; }
    void SetRenderLevel(int32_t v) { m_display.renderLevel = v; }
    /// 0 under a forced fail-safe; at most 1 when capped; else the stored level.
    int32_t GetRenderLevel() const;
    void SetAALevel(int32_t v) { m_display.aaLevel = v; }
    int32_t GetAALevel() const { return m_display.aaLevel; }
    int32_t GetFullScreenAALevel() const {
        return m_display.aaLevel ? m_display.aaLevel : m_display.fullScreenAALevel;
    }
    void SetShadowLevel(int32_t v) { m_display.shadowLevel = v; }
    int32_t GetShadowLevel() const { return m_display.shadowLevel; }
    int32_t GetFullScreenShadowLevel() const {
        return m_display.shadowLevel ? m_display.shadowLevel : m_display.fullScreenShadowLevel;
    }
    void SetPostRELevel(int32_t v) { m_display.postRELevel = v; }
    int32_t GetPostRELevel() const { return m_display.postRELevel; }
    int32_t GetFullScreenPostRELevel() const {
        return m_display.postRELevel ? m_display.postRELevel : m_display.fullScreenPostRELevel;
    }
    void SetReflectLevel(int32_t v) { m_display.reflectLevel = v; }
    int32_t GetReflectLevel() const { return m_display.reflectLevel; }
    EngineCore::GFXColor GetClearColor() const { return m_display.clearColor; }
    EngineCore::Array<EngineCore::GFXDevice::DisplayMode>& GetDisplayModes() { return m_display.displayModes; }
    void SetMusicLevel(int32_t v) { m_audio.musicLevel = v; }
    int32_t GetMusicLevel() const { return m_audio.musicLevel; }
    void SetSoundLevel(int32_t v) { m_audio.soundLevel = v; }
    int32_t GetSoundLevel() const { return m_audio.soundLevel; }
    /// False, with the name as it was, when the heap refuses its copy.
    [[nodiscard]] bool SetLogFileName(const EngineCore::String& name) {
        return m_log.fileName.TryAssign(name.GetBuffer(), name.GetLength());
    }
    const EngineCore::String& GetLogFileName() const { return m_log.fileName; }
    void SetShowLog(bool on) { m_log.enabled = on ? 1 : 0; }
    bool GetShowLog() const { return m_log.enabled != 0; }
    /// Whether the log file is open (written by this run).
    bool IsLogFileOpen() const { return m_log.file != nullptr; }
    void SetEmptyCacheOnQuit(bool on) { m_cache.emptyCacheOnQuit = on ? 1 : 0; }
    bool GetEmptyCacheOnQuit() const { return m_cache.emptyCacheOnQuit != 0; }
    uint16_t GetCacheSize() const { return m_cache.cacheSize; }
    uint16_t GetHTTPChannel() const { return m_cache.httpChannel; }

private:
    void CloseLogFile();

    EngineCore::Kernel* m_kernel = nullptr;
    DisplaySettings m_display;
    EngineCore::GFXDevice::DisplayMode m_desktopMode{320, 480};
    AudioSettings m_audio;
    LogFile m_log;
    CacheSettings m_cache;
};

}  // namespace ClientCore
