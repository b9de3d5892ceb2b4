#include "ClientCore/Engine/OptionsManager.h"

#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/UITexts.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileReport.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"

#include <cerrno>

using EngineCore::String;

namespace ClientCore {

namespace {

// The value of key, or its default when the file lacks it (a value that is no number reads as 0).
int32_t ReadInt(const Config& config, const char* key, int32_t fallback) {
    int32_t value = fallback;
    config.GetInt(key, value);
    return value;
}

int32_t InRangeOr(int32_t value, int32_t low, int32_t high, int32_t fallback) {
    return value < low || value > high ? fallback : value;
}

int32_t Percent(int32_t value) {
    // A negative level is taken as its size (the minimum int stays clear of overflow).
    if (value < 0) value = value == INT32_MIN ? INT32_MAX : -value;
    return value > 100 ? 100 : value;
}

}  // namespace

OptionsManager::~OptionsManager() { CloseLogFile(); }

void OptionsManager::Init(EngineCore::Kernel* kernel) {
    Load(String());
    m_kernel = kernel;
    OpenLogFile();
    if (!kernel) return;
    RegisterUITexts(kernel->GetLocalization());
    if (EngineCore::GFXDevice* device = kernel->GetGraphicDevice()) {
        device->GetDisplayModes(m_display.displayModes);
        device->GetDesktopDisplayMode(m_desktopMode);
    }
}

void OptionsManager::Load(const String& path) {
    Config config(true, path);
    if (config.GetRecordCount() == 0 && path.IsEmpty()) return;
    SetWindowResWidth(static_cast<uint16_t>(ReadInt(config, "WindowResWidth", 0)));
    SetWindowResHeight(static_cast<uint16_t>(ReadInt(config, "WindowResHeight", 0)));
    SetResWidth(static_cast<uint16_t>(ReadInt(config, "ResWidth", 0)));
    SetResHeight(static_cast<uint16_t>(ReadInt(config, "ResHeight", 0)));
    SetRenderLevel(InRangeOr(ReadInt(config, "RenderLevel", 2), 0, 2, 2));
    SetAALevel(InRangeOr(ReadInt(config, "AALevel", 0), 0, 3, 0));
    SetPostRELevel(InRangeOr(ReadInt(config, "PostRELevel", 0), 0, 1, 0));
    SetShadowLevel(InRangeOr(ReadInt(config, "ShadowLevel", 0), 0, 1, 0));
    SetReflectLevel(InRangeOr(ReadInt(config, "ReflectLevel", 0), 0, 1, 0));
    SetSoundLevel(Percent(ReadInt(config, "SoundLevel", 100)));
    SetMusicLevel(Percent(ReadInt(config, "MusicLevel", 100)));
    SetShowLog(ReadInt(config, "ShowLog", 0) > 0);
    SetEmptyCacheOnQuit(ReadInt(config, "EmptyCacheOnQuit", 0) == 1);
}

void OptionsManager::Save(const String& path, bool force) {
    if (!force && path.IsEmpty()) return;
    Config config(true, path);
    if (!force && config.GetRecordCount() == 0) return;
    config.SetInt("ResWidth", GetResWidth());
    config.SetInt("ResHeight", GetResHeight());
    config.SetInt("WindowResWidth", GetWindowResWidth());
    config.SetInt("WindowResHeight", GetWindowResHeight());
    config.SetInt("RenderLevel", GetRenderLevel());
    config.SetInt("AALevel", GetAALevel());
    config.SetInt("ShadowLevel", GetShadowLevel());
    config.SetInt("PostRELevel", GetPostRELevel());
    config.SetInt("ReflectLevel", GetReflectLevel());
    config.SetInt("MusicLevel", GetMusicLevel());
    config.SetInt("SoundLevel", GetSoundLevel());
    config.SetInt("EmptyCacheOnQuit", GetEmptyCacheOnQuit() ? 1 : 0);
    config.SetInt("CacheSize", GetCacheSize());
    // A configuration that cannot be saved is told by the save (FileReport); the options stay as set.
    (void)config.Save();
}

int32_t OptionsManager::GetRenderLevel() const {
    if (m_display.failSafeForced) return 0;
    if (m_display.renderLevelCapped && m_display.renderLevel > 1) return 1;
    return m_display.renderLevel;
}

void OptionsManager::OpenLogFile() {
    if (!m_log.enabled || m_log.fileName.IsEmpty()) return;
    CloseLogFile();
    m_log.file = EngineCore::FileUtils::OpenFile(m_log.fileName.GetBuffer(), "w");
    // An older log left there (a file another user owns, a folder) would pass for this run's: said.
    if (!m_log.file)
        EngineCore::FileReport::Failure(m_log.fileName.GetBuffer(), "the log file cannot be written by this run", errno,
                                        false);
    // A file that could not be opened is handed over as well: the log then writes no file.
    EngineCore::Log::SetFile(m_log.file, m_log.fileName.GetBuffer());
}

void OptionsManager::CloseLogFile() {
    if (!m_log.file) return;
    EngineCore::Log::SetFile(nullptr);
    std::fclose(m_log.file);
    m_log.file = nullptr;
}

}  // namespace ClientCore
