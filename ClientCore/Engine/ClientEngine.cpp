#include "ClientCore/Engine/ClientEngine.h"

#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Engine/SystemInfo.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

using EngineCore::Kernel;
using EngineCore::Log::MessageF;
using EngineCore::String;

namespace ClientCore {

bool ClientEngine::Init() {
    m_kernel = Kernel::GetInstance();
    if (!m_kernel || m_kernel->IsInitialized()) {
        m_kernel = nullptr;
        return false;
    }
    m_kernel->Init(1);
    m_renderFailureCount = 0;
    std::signal(SIGPIPE, SIG_IGN);

    // The player's own files are named before anything is done with them: a name that the heap cut short
    // (a folder lost, or the name) would be another file, one where the player runs from.
    const EngineCore::Memory::RefusalWatch names;
    String basePath(m_dataFolder ? m_dataFolder : "");
    if (!basePath.IsEmpty()) {
        if (!basePath.EndsWith(String("/"))) basePath += "/";
    } else {
        basePath = SystemInfo::GetCacheDirectory();
    }
    if (names.Refused()) return NotNamed();
    // A folder that cannot be made is logged here; each file that then cannot be kept in it is told.
    (void)EngineCore::FileUtils::CreateDirectory(basePath);
    m_kernel->SetBasePath(basePath);
    // Both folders are the base path's.
    const String logName = SystemInfo::GetConfigDirectory() + "OruLog.txt";
    const String cacheFolder = SystemInfo::GetCacheDirectory() + ".cache";
    if (names.Refused()) return NotNamed();

    EngineCore::File::SetOpenCallback(nullptr, nullptr);
    EngineCore::File::SetCloseCallback(nullptr, nullptr);
    m_kernel->SetLaunchPackCallback(&ClientEngine::OnLaunchPack, this);
    m_kernel->SetOptionChangedCallback(&ClientEngine::OnOptionChanged, this);

    if (!EngineCore::Memory::Alloc(m_optionsManager, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) {
        m_optionsManager = nullptr;
        return false;
    }
    if (!m_optionsManager->SetLogFileName(logName)) return NotNamed();
    m_optionsManager->SetShowLog(true);
    m_optionsManager->Init(m_kernel);

    if (!EngineCore::Memory::Alloc(m_networkManager, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) {
        m_networkManager = nullptr;
        return false;
    }
    if (!EngineCore::Memory::Alloc(m_gameManager, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) {
        m_gameManager = nullptr;
        return false;
    }
    m_networkManager->Init(m_kernel, m_gameManager);
    m_gameManager->SetNetworkManager(m_networkManager);
    m_networkManager->SetClientType(m_clientType);

    if (!EngineCore::Memory::Alloc(m_cacheManager, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) {
        m_cacheManager = nullptr;
        return false;
    }
    m_cacheManager->Init(m_networkManager, m_kernel);
    if (!m_cacheManager->SetCacheFolder(cacheFolder)) return false;
    m_cacheManager->SetCurrentCacheGameEntry(String());
    m_cacheManager->SetEmptyCacheOnQuit(m_optionsManager->GetEmptyCacheOnQuit());

    WriteCurrentVersion();

    for (uint32_t i = 0; i < SystemInfo::GetProcessorCount(); ++i) {
        MessageF(110, "Processor %i :", static_cast<int>(i));
        MessageF(110, "Processor Type : %s", SystemInfo::GetProcessorType(i).GetBuffer());
        MessageF(110, "Processor Speed : %s", SystemInfo::GetProcessorSpeed(i).GetBuffer());
    }
    MessageF(110, "Display Settings : %s", SystemInfo::GetDisplaySettings().GetBuffer());
    MessageF(110, "OSVersion : %s", SystemInfo::GetOSVersion().GetBuffer());
    MessageF(110, "Plugin Version release : %s", kVersion);
    return true;
}

bool ClientEngine::NotNamed() {
    EngineCore::Log::Error(0, "Client : not enough memory to name the player's files");
    return false;
}

ClientEngine::~ClientEngine() {
    m_quitRequested = true;
    if (m_game) UnloadApplication(false);
    // A pack whose game could not be loaded, and one a launch opened.
    CloseApplicationPack();
    DropLaunchedFiles();
    if (m_gameManager) {
        EngineCore::Memory::Free(m_gameManager, true);
        m_gameManager = nullptr;
    }
    if (m_cacheManager) {
        EngineCore::Memory::Free(m_cacheManager, true);
        m_cacheManager = nullptr;
    }
    if (m_networkManager) {
        EngineCore::Memory::Free(m_networkManager, true);
        m_networkManager = nullptr;
    }
    if (m_optionsManager) {
        WriteCurrentVersion();
        // Its destruction closes the log file, before the kernel's shutdown writes its own lines.
        EngineCore::Memory::Free(m_optionsManager, true);
        m_optionsManager = nullptr;
    }
    if (m_kernel) {
        m_startupPackURI.Empty();
        m_packURI.Empty();
        m_configURI.Empty();
        m_startupXML.Empty();
        // The hooks point at this object: nothing may call them once it is gone.
        m_kernel->SetLaunchPackCallback(nullptr, nullptr);
        m_kernel->SetOptionChangedCallback(nullptr, nullptr);
        if (m_kernel->IsInitialized()) m_kernel->Shutdown();
    }
    std::free(m_dataFolder);
    m_dataFolder = nullptr;
}

void ClientEngine::WriteCurrentVersion() {
    if (!m_kernel || m_kernel->GetMode() == 0) return;
    Config config(true, String());
    config.SetString("CurrentVersion", EngineCore::ConstString(kVersion));
    // A configuration that cannot be saved is told by the save (FileReport); the run goes on.
    (void)config.Save();
}

void ClientEngine::SetDataFolder(const char* folder) {
    std::free(m_dataFolder);
    m_dataFolder = folder ? strdup(folder) : nullptr;
}

void ClientEngine::SetClientType(int32_t type) {
    m_clientType = type;
    if (m_networkManager) m_networkManager->SetClientType(type);
}

void ClientEngine::SetPlayMovieCallback(PlayMovieCallback callback, void* userData) {
    m_playMovieCallback = callback;
    m_playMovieUserData = userData;
}

void ClientEngine::SetStopMovieCallback(StopMovieCallback callback, void* userData) {
    m_stopMovieCallback = callback;
    m_stopMovieUserData = userData;
}

bool ClientEngine::RotationToDegrees(uint32_t index, int16_t& degrees) {
    static const int16_t kDegrees[4] = {0, -90, 180, 90};
    if (index > 3) return false;
    degrees = kDegrees[index];
    return true;
}

}  // namespace ClientCore
