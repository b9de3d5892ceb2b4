// The client frame: the state machine that waits for a pack, loads it as the running application, runs it
// every frame, switches to a launched pack and keeps the rendering fail-safe.

#include "ClientCore/Engine/ClientEngine.h"

#include "ClientCore/Cache/CacheEntry.h"
#include "ClientCore/Cache/CacheManager.h"
#include "ClientCore/Cache/PackURI.h"
#include "ClientCore/Engine/Config.h"
#include "ClientCore/Engine/OptionsManager.h"
#include "ClientCore/Engine/SystemInfo.h"
#include "ClientCore/Game/GameManager.h"
#include "ClientCore/Engine/UITexts.h"
#include "ClientCore/Messaging/MessageBuilder.h"
#include "ClientCore/Network/HTTP/HTTPRequest.h"
#include "ClientCore/Network/NetworkManager.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/FileUtils.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "EngineCore/LowLevel/Input/INPDevice.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

using EngineCore::Game;
using EngineCore::String;

namespace ClientCore {

namespace {

// The start-up XML as the log shows it: the URIs of its values without their queries, fragments and
// passwords, which can carry a session token or a password. Markup is shown as it is.
String StartupXMLForLog(const String& xml) {
    String shown;
    const char* text = xml.GetBuffer();
    const uint32_t length = xml.GetLength();
    uint32_t from = 0;
    for (uint32_t i = 0; i <= length; ++i) {
        if (i < length && text[i] != '<' && text[i] != '>') continue;
        // A value runs from the '>' before it to the next '<'.
        if (i > from && from > 0 && text[from - 1] == '>') {
            shown += HTTPRequest::URLForLog(xml.Mid(from, i - from));
        } else {
            shown += xml.Mid(from, i - from);
        }
        if (i < length) shown += text[i];
        from = i + 1;
    }
    return shown;
}

}  // namespace

bool ClientEngine::Frame() {
    if (m_startPending) {
        Start();
        return false;
    }
    if (m_quitRequested) {
        UnloadApplication(false);
        return false;
    }
    if (m_networkManager) {
        m_networkManager->Update();
        if (m_kernel && m_kernel->GetFileManager()) m_kernel->GetFileManager()->Update();
    }

    // A pack that can no longer arrive: the start-up pack, the main pack and a pack that no running game
    // waits for end the client, as a pack that does not load does (waiting for them would only hang the
    // player). Any other launch is given up and the game that asked for it goes on.
    String reason;
    if (m_state == kStartupPackLoading && !CheckPackArrival(m_startupPackURI, reason)) {
        RecordLoadFailure(m_startupPackURI, reason.GetBuffer());
        RequestQuit();
        return false;
    }
    if (m_state == kPackLoading && !m_packURI.IsEmpty() && !CheckPackArrival(m_packURI, reason) && !AbandonLaunch()) {
        RecordLoadFailure(m_packURI, reason.GetBuffer());
        RequestQuit();
        return false;
    }
    if (m_state == kStartupPackLoading && HasPackArrived(m_startupPackURI)) {
        if (!LoadApplication(m_startupPackURI)) {
            RequestQuit();
            return false;
        }
        if ((m_clientType == kClientTypeOptions || m_clientType == kClientTypeAbout) && m_game &&
            m_game->GetCurrentPlayer()) {
            WriteOptionsVariables();
        } else if (!m_startupXML.IsEmpty()) {
            // The game manager's next frame turns its "Startup" block into the local player's variables.
            EngineCore::Log::Message(113, StartupXMLForLog(m_startupXML).GetBuffer());
            EngineCore::XMLDoc* pending = m_gameManager ? &m_gameManager->GetPendingDocument() : nullptr;
            if (pending && !pending->CreateFromString(m_startupXML.GetBuffer()) && pending->OutOfMemory())
                EngineCore::Log::Error(113, "The start-up XML is not read: not enough memory");
            m_startupXML.Empty();
        }
        m_state = kStartupPackRunning;
    }
    if (m_state == kPackLoading && HasPackArrived(m_packURI)) {
        if (m_game) {
            // The start-up game's onApplicationWillQuit and its Lua state's finalizers run here: a launch
            // they ask for is refused, so the pack that has arrived is the one that runs.
            m_lettingGameGo = true;
            if (m_game->IsRunning()) m_game->Stop();
            m_game->Release();
            m_lettingGameGo = false;
            m_game = nullptr;
            // Nothing holds the game that went, also when the next one cannot be loaded.
            if (m_gameManager) m_gameManager->AttachGame(nullptr, String());
        }
        if (m_configURI == "LOCAL" || m_configURI == "none") m_configURI.Empty();
        if (!LoadApplication(m_packURI)) {
            RequestQuit();
            return false;
        }
        // A local configuration the launch placed is read from the file it checked (or not at all).
        int unreadConfiguration = 0;
        const int configuration = m_configURI.IsEmpty() || !m_configRefusal.IsEmpty()
                                      ? -1
                                      : TakeLaunchedFile(m_launchConfiguration, m_configURI, unreadConfiguration);
        if (unreadConfiguration && !EngineCore::FileUtils::IsMissing(unreadConfiguration))
            m_configRefusal = WhyNotRead(unreadConfiguration, PackURI::LocalPath(m_configURI));
        DropLaunchedFiles();
        if (!m_configURI.IsEmpty() && !m_configRefusal.IsEmpty())
            EngineCore::Log::ErrorF(102, "Network configuration %s is not read: %s",
                                    HTTPRequest::URLForLog(m_configURI).GetBuffer(), m_configRefusal.GetBuffer());
        if (configuration >= 0 && (!m_configRefusal.IsEmpty() || !m_gameManager)) close(configuration);
        if (!m_configURI.IsEmpty() &&
            (!m_configRefusal.IsEmpty() || unreadConfiguration || !m_gameManager ||
             !m_gameManager->LoadConfiguration(m_configURI, configuration))) {
            // No configuration will come (its request refused where it is made, its file missing): the game
            // runs without one instead of waiting for it for ever.
            EngineCore::Log::WarningF(102, "Network configuration %s not loaded: the game runs without it",
                                      HTTPRequest::URLForLog(m_configURI).GetBuffer());
            m_configURI.Empty();
        }
        m_state = kConfigurationLoading;
    }
    if (m_state == kConfigurationLoading) {
        // The new game does not run until its configuration document has been processed.
        if (!m_configURI.IsEmpty()) {
            if (m_gameManager && !m_gameManager->GetPendingDocument().IsEmpty()) {
                m_gameManager->Update();
                if (m_gameManager->GetPendingDocument().IsEmpty()) {
                    m_configURI.Empty();
                    m_state = kPackRunning;
                }
                return true;
            }
            if (m_gameManager && m_gameManager->IsConfigurationAwaited()) return true;
            // Its request ended with no document (it failed, or its answer was empty or damaged, as its own line
            // said): no configuration will come, and the game runs without one instead of waiting for ever.
            EngineCore::Log::WarningF(102, "Network configuration %s not loaded: the game runs without it",
                                      HTTPRequest::URLForLog(m_configURI).GetBuffer());
            m_configURI.Empty();
        }
        m_state = kPackRunning;
    }
    if (!m_game) return false;
    if (m_gameManager) m_gameManager->Update();
    if (m_quitRequested) return false;
    if (m_game->IsRunning()) m_kernel->RunOneFrame();
    if (m_state == kPackRunning) m_quitRequested = !m_game->IsRunning();
    if (m_quitRequested) return false;
    if (m_clientType == kClientTypeOptions || m_clientType == kClientTypeAbout) PollOptionsVariables();
    if (m_kernel->HasRenderFailed()) ++m_renderFailureCount;
    if (m_renderFailureCount < 4) return true;

    // From the fourth failed render on, every frame that gets here lowers the stored level for the next
    // start; the options manager's own level is left as it is, so each frame writes the same values.
    WriteFailSafe();
    OnGameStopped(m_game, this);
    return false;
}

bool ClientEngine::Start() {
    m_quitRequested = false;
    m_startPending = false;
    if (!m_kernel) return false;
    if (m_clientType == kClientTypeStandalone) m_kernel->SetClientType(EngineCore::Kernel::kClientTypeStandalone);
    if (m_clientType == kClientTypeEmbedded) m_kernel->SetClientType(EngineCore::Kernel::kClientTypeEmbedded);
    if (!m_startupPackURI.IsEmpty()) {
        if (m_cacheManager && m_networkManager) {
            // No post data and no callback: the cache fetches the pack itself (or uses a local file).
            m_networkManager->SetSourcePage(m_startupPackURI);
            AskForPack(m_startupPackURI);
        }
        m_state = kStartupPackLoading;
        return true;
    }
    EngineCore::Log::Message(102, "No Loading Pack");
    m_state = kPackLoading;
    return true;
}

bool ClientEngine::LoadApplication(const String& packURI) {
    EngineCore::Log::MessageF(102, "Loading %s", PackURI::ForLog(packURI).GetBuffer());
    if (m_networkManager) m_networkManager->SetSourcePage(m_startupPackURI);
    if (!m_kernel) return false;

    EngineCore::GFXDevice* device = m_kernel->GetGraphicDevice();
    if (!device || !device->IsInitialized()) {
        if (!InitGraphicDevice(m_window)) {
            String adapter;
            if (device) device->GetAdapterName(adapter);
            EngineCore::Log::WarningF(
                114, "%s[HTTP]VENDOR=%s",
                GetUIText(String("ClientCore_Error"), String("Cannot create Graphics Device")).GetBuffer(),
                adapter.GetBuffer());
            RecordLoadFailure(packURI, "the graphics device could not be created");
            return false;
        }
        ApplyDisplaySettings();
    }

    if (EngineCore::INPDevice* input = m_kernel->GetInputDevice()) {
        if (!input->IsInitialized()) input->Init();
        EngineCore::GFXRenderTarget* target = m_kernel->GetMainRenderTarget();
        input->SetWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(target ? target->GetWindow() : 0)));
        input->EnableMouse();
        input->EnableKeyboard();
        input->EnableJoypads();
    }
    if (EngineCore::SNDDevice* sound = m_kernel->GetSoundDevice()) {
        if (!sound->IsInitialized()) {
            sound->Init();
            ApplySoundSettings();
        }
    }

    EngineCore::PakFile* pack = nullptr;
    if (!EngineCore::Memory::Alloc(pack, true, __FILE__, __LINE__, EngineCore::MemoryTag::None)) pack = nullptr;
    String gameName(m_kernel->GetGameFactory() ? m_kernel->GetGameFactory()->GetRootDirectory() : String("Games/"));
    // The start-up application lives in the root cache folder, a launched one in its own.
    const String application = m_state == kStartupPackLoading ? String() : packURI;
    // Where the cache of the application that launched it found or fetched it: a local file (named by its
    // path, found beside the data folders), or a cache file.
    const String localPath = m_cacheManager ? m_cacheManager->GetFilePath(packURI) : packURI;
    // A local pack a game launched is read from the file its launch checked and opened, never from its path
    // looked up again: a link put at its name since runs nothing.
    int unopened = 0;
    const int launched = TakeLaunchedFile(m_launchPack, packURI, unopened);
    const String refusal = unopened ? WhyNotRead(unopened, PackURI::LocalPath(packURI)) : String();
    if (unopened) return RefuseLoad(packURI, refusal, pack);
    if (!pack && launched >= 0) close(launched);
    if (pack) {
        // The pack's ".gam" entry names the game; a pack inside the cache starts after the cache header,
        // a local file at its first byte.
        const uint32_t headerSize = m_cacheManager ? m_cacheManager->GetFileHeaderSize(packURI) : 0;
        errno = 0;
        const bool opened = launched >= 0 ? pack->Open(launched, localPath, 0, &gameName, String("gam"), headerSize)
                                          : pack->Open(localPath, 0, &gameName, String("gam"), headerSize);
        if (!opened) {
            // A file that could not be opened at all (the descriptors ran out: ulimit -n), or whose header or
            // directory could not be read (an I/O error), is no damaged pack: the reason is the system's.
            const int unread = pack->IsOpen() ? pack->GetReadError() : errno;
            EngineCore::Log::MessageF(102, "%s failed to load", PackURI::ForLog(packURI).GetBuffer());
            RecordLoadFailure(packURI, unread ? EngineCore::FileUtils::Reason(unread) : "not a pack, or a damaged one");
            EngineCore::Memory::Free(pack, true);
            m_game = nullptr;
            if (m_gameManager) m_gameManager->AttachGame(nullptr, String());
            return false;
        }
        EngineCore::Log::MessageF(102, "%s loaded", PackURI::ForLog(packURI).GetBuffer());
    }
    // The game is its pack: its canonical URI names its folders (saved data, cache), the same however its
    // place or URI is spelled and whether it is the start-up pack or launched, and another game's never.
    String key, place, unnamed;
    if (!NamePack(packURI, localPath, pack, key, place, unnamed)) return RefuseLoad(packURI, unnamed, pack);
    // Nothing of the application that ran is read by the new game: the pack it ran from, and the packs its
    // cache opened (they go with its cache entries), are closed before the new pack serves a file.
    CloseApplicationPack();
    SelectCacheApplication(application, key);
    m_gameURI = key;
    m_applicationFolder = place.GetDirectory(true, true);
    if (!place.IsEmpty() && m_applicationFolder.IsEmpty()) m_applicationFolder = "/";
    // Held from now on: the packs the game launches are found from the folder its pack was found in.
    if (m_applicationFolder.IsEmpty()) m_applicationFolderHandle.Close();
    else (void)m_applicationFolderHandle.Open(m_applicationFolder, false);
    ApplyCacheSettings();
    if (pack && m_kernel->GetFileManager()) {
        m_kernel->GetFileManager()->AddPakFile(pack);
        pack->SetDirectoryEnabled(true);
        m_applicationPack = pack;
    } else if (pack) {
        // Nothing would read it: it cannot supply the game file then.
        EngineCore::Memory::Free(pack, true);
    }

    // A pack that lists no ".gam" entry leaves the name at the games' folder: there is no game to look for.
    EngineCore::GameFactory* games = m_kernel->GetGameFactory();
    const bool named = games && gameName != games->GetRootDirectory();
    m_game = named ? games->LoadGame(gameName) : nullptr;
    if (!m_game) {
        const String text = GetUIText(String("ClientCore_Error"), String("Cannot load Application"));
        if (named) {
            EngineCore::Log::WarningF(113, "%s : %s", text.GetBuffer(), gameName.GetBuffer());
        } else {
            EngineCore::Log::WarningF(113, "%s : %s lists no game file (Games/<name>.gam)", text.GetBuffer(),
                                      PackURI::ForLog(packURI).GetBuffer());
        }
        RecordLoadFailure(packURI, named ? (String("its game '") + gameName + "' cannot be loaded").GetBuffer()
                                         : "it holds no game file (Games/<name>.gam)");
        return false;
    }
    m_game->SetPackURL(localPath);
    m_game->SetPlayExternalMovieCallback(m_playMovieCallback ? &ClientEngine::OnPlayExternalMovie : nullptr,
                                         m_playMovieCallback ? this : nullptr);
    m_game->SetOverlayMovieStoppedCallback(m_stopMovieCallback ? &ClientEngine::OnOverlayMovieStopped : nullptr,
                                           m_stopMovieCallback ? this : nullptr);
    m_game->SetStoppedCallback(&ClientEngine::OnGameStopped, this);
    if (m_gameManager) m_gameManager->AttachGame(m_game, application, key);
    // Where its data goes, for a user who looks for it (the log only, as the system lines).
    if (m_gameManager && m_cacheManager) {
        EngineCore::Log::MessageF(110, "Game '%s' keeps its saved data in %s and its cache in %s",
                                  m_game->GetName().GetBuffer(), m_gameManager->GetSaveFolder().GetBuffer(),
                                  m_cacheManager->GetCacheFolder().GetBuffer());
        TellEarlierFolders(packURI, localPath);
    }
    return true;
}

bool ClientEngine::RefuseLoad(const String& packURI, const String& why, EngineCore::PakFile* pack) {
    EngineCore::Log::ErrorF(102, "%s failed to load: %s", PackURI::ForLog(packURI).GetBuffer(), why.GetBuffer());
    RecordLoadFailure(packURI, why.GetBuffer());
    if (pack) EngineCore::Memory::Free(pack, true);
    m_game = nullptr;
    if (m_gameManager) m_gameManager->AttachGame(nullptr, String());
    return false;
}

bool ClientEngine::NamePack(const String& packURI, const String& localPath, const EngineCore::PakFile* pack,
                            String& key, String& place, String& why) const {
    place.Empty();
    const String absolute = m_networkManager ? m_networkManager->MakeAbsoluteURL(packURI, String()) : packURI;
    if (CacheManager::IsNetworkURI(absolute)) {
        key = PackURI::CanonicalNetworkURI(absolute);
        return true;
    }
    // A local pack is the file the system opened: its place with every link on the way and at the file
    // followed, and a ".." after them, as the system took them. It is named by the file open, never by its
    // path resolved again (a link switched since the opening would give it another pack's folders).
    struct stat opened {};
    if (pack) {
        uint64_t device = 0, inode = 0;
        pack->GetFileIdentity(device, inode);
        opened.st_dev = static_cast<dev_t>(device);
        opened.st_ino = static_cast<ino_t>(inode);
    }
    const int descriptor = pack ? pack->GetDescriptor() : -1;
    const int unresolved = descriptor >= 0 ? EngineCore::FileUtils::NameOpenFile(descriptor, opened, localPath, place)
                                           : EngineCore::FileUtils::ResolvePath(localPath, place);
    if (unresolved) {
        why = String("its place cannot be found: ") + EngineCore::FileUtils::Reason(unresolved);
        return false;
    }
    key = PackURI::FromPath(place);
    return true;
}

void ClientEngine::TellEarlierFolders(const String& packURI, const String& localPath) const {
    // An earlier version named a game's folders by the short CRC name of its pack's URI as it was spelled (a
    // local pack's by the text of its path): several packs could share them, so no game reads them now. Where
    // they are, the log names them for the user, who alone can tell whose files they hold.
    const String absolute = m_networkManager ? m_networkManager->MakeAbsoluteURL(packURI, String()) : packURI;
    const bool local = !CacheManager::IsNetworkURI(absolute);
    const String name =
        StringToCRCName(local ? PackURI::FromPath(EngineCore::FileUtils::LexicalPath(localPath)) : packURI) + "0";
    const String folders[2] = {SystemInfo::GetCacheDirectory() + ".saves/" + name,
                               CacheManager::GetRootFolder() + name};
    for (const String& folder : folders) {
        struct stat info;
        if (EngineCore::FileUtils::Examine(folder.GetBuffer(), info) != 0 || !S_ISDIR(info.st_mode)) continue;
        EngineCore::Log::MessageF(110, "Game '%s': %s holds what an earlier version kept for a pack named as this "
                                       "one; no game reads it, as it may be another pack's: move what is this game's "
                                       "into its own folders",
                                  m_game->GetName().GetBuffer(), folder.GetBuffer());
    }
}

void ClientEngine::SelectCacheApplication(const String& application, const String& key) {
    if (m_cacheManager) m_cacheManager->SetApplication(application, key);
    // The packs asked of the cache were asked of the application's cache that is gone: a pack launched
    // from now on is asked of the new one, whatever it was before.
    m_requestedPackURI.Empty();
}

void ClientEngine::CloseApplicationPack() {
    if (!m_applicationPack) return;
    // Its destruction closes it, which unregisters it from the file manager.
    EngineCore::Memory::Free(m_applicationPack, true);
    m_applicationPack = nullptr;
}

void ClientEngine::RecordLoadFailure(const String& packURI, const char* reason) {
    m_failedPackURI = PackURI::ForLog(packURI);
    m_loadFailure = reason;
}

void ClientEngine::AskForPack(const String& packURI) {
    m_requestedPackURI = packURI;
    const String uri = m_networkManager->MakeAbsoluteURL(packURI, String());
    // A copy complete in the application's cache that the pack's own URI served (the game fetched it from
    // there, or the cache found it so and did not have to ask) is the pack: it runs as it is, as any pack
    // complete in the cache runs, whether its server answers now or not.
    CacheGameEntry* application = m_cacheManager->GetCurrentCacheGameEntry();
    if (CacheManager::IsNetworkURI(uri) && application && application->GetFileEntry(packURI) &&
        GetPackStatus(packURI) == 1.0f && IsServedByItsURI(packURI))
        return;
    // Anything else it holds under that name (a pack a game fetched from another URI or wrote there, a copy
    // the cache must check with the server, one whose fetch failed) is asked of the pack's URI now, and its
    // server may confirm a copy it served. The client tells a failure itself (CheckPackArrival), with the
    // launch it failed.
    m_cacheManager->AddFile(packURI, uri, String(), false, true, true);
}

bool ClientEngine::IsServedByItsURI(const String& packURI) const {
    CacheGameEntry* application = m_cacheManager ? m_cacheManager->GetCurrentCacheGameEntry() : nullptr;
    const CacheFileEntry* entry = application ? application->GetFileEntry(packURI) : nullptr;
    return entry && m_networkManager && entry->IsServedBy(m_networkManager->MakeAbsoluteURL(packURI, String()));
}

bool ClientEngine::HasPackArrived(const String& packURI) {
    if (GetPackStatus(packURI) != 1.0f) return false;
    if (IsServedByItsURI(packURI)) return true;
    // Complete, but not what the client asked of the pack's URI: the running game fetched the name from
    // elsewhere, or wrote it, meanwhile. The next frame asks the URI again.
    m_requestedPackURI.Empty();
    return false;
}

bool ClientEngine::CheckPackArrival(const String& packURI, String& reason) {
    if (!m_cacheManager || !m_networkManager || packURI.IsEmpty()) return true;
    // Asked first as the pack the client opens itself, so that an entry made for it is the client's.
    const float status = GetPackStatus(packURI);
    CacheGameEntry* application = m_cacheManager->GetCurrentCacheGameEntry();
    CacheFileEntry* entry = application ? application->GetFileEntry(packURI) : nullptr;
    if (m_requestedPackURI != packURI) {
        // A launch names a pack that this client has not asked for since: the cache fetches it (or finds the
        // file), whatever it holds under that name.
        AskForPack(packURI);
        return true;
    }
    if (status == -2.0f) {
        reason = entry && !entry->GetFailure().IsEmpty() ? entry->GetFailure() : String("it cannot be fetched");
        EngineCore::Log::ErrorF(102, "%s cannot be fetched: %s", HTTPRequest::URLForLog(packURI).GetBuffer(),
                                reason.GetBuffer());
        return false;
    }
    if (status != -1.0f) return true;
    // Asked for and still nowhere: a URI that nothing here fetches (gopher://, ftp://), or a local file that
    // does not exist or cannot be opened.
    reason = PackURI::WhyUnsupported(packURI);
    if (!reason.IsEmpty()) {
        EngineCore::Log::ErrorF(102, "%s cannot be fetched: %s", HTTPRequest::URLForLog(packURI).GetBuffer(),
                                reason.GetBuffer());
        return false;
    }
    // A local file that is there but cannot be opened is named with the system's reason, not as missing.
    if (entry && !entry->GetFailure().IsEmpty()) {
        reason = entry->GetFailure();
        EngineCore::Log::ErrorF(102, "%s cannot be opened: %s", PackURI::ForLog(packURI).GetBuffer(),
                                reason.GetBuffer());
        return false;
    }
    EngineCore::Log::ErrorF(102, "%s cannot be found", PackURI::ForLog(packURI).GetBuffer());
    reason = "No such file or directory";
    return false;
}

bool ClientEngine::AbandonLaunch() {
    const bool gameRan = m_stateBeforeLaunch == kStartupPackRunning || m_stateBeforeLaunch == kPackRunning;
    if (!m_game || !gameRan || m_packURI == m_mainPackURI) return false;
    m_state = m_stateBeforeLaunch;
    m_packURI.Empty();
    m_configURI.Empty();
    DropLaunchedFiles();
    // The game may launch the same pack again: it is then asked for anew.
    m_requestedPackURI.Empty();
    return true;
}

bool ClientEngine::GetPackDownload(String& uri, uint32_t& received, uint32_t& total) const {
    const String& pack = m_state == kStartupPackLoading ? m_startupPackURI : m_state == kPackLoading ? m_packURI : String();
    CacheGameEntry* application = m_cacheManager ? m_cacheManager->GetCurrentCacheGameEntry() : nullptr;
    const CacheFileEntry* entry = application && CacheManager::IsNetworkURI(pack) ? application->GetFileEntry(pack) : nullptr;
    if (!entry || entry->IsProcessed() || entry->GetReceived() < 0) return false;
    uri = HTTPRequest::URLForLog(pack);
    received = static_cast<uint32_t>(entry->GetReceived());
    total = entry->GetReceiveTotal();
    return true;
}

bool ClientEngine::UnloadApplication(bool restart) {
    Game* game = m_game;
    m_game = nullptr;
    m_state = kIdle;
    if (m_gameManager) m_gameManager->Reset(restart);
    // The run's end closes the pack before the game goes, as it always has: the game's end is the last
    // thing the log tells.
    CloseApplicationPack();
    if (game) {
        // A launch the game asks for while it goes (onApplicationWillQuit, its Lua state's finalizers) is
        // refused: the client quits or starts afresh.
        m_lettingGameGo = true;
        if (game->IsRunning()) {
            game->Stop();
            game->SetPlayExternalMovieCallback(nullptr, nullptr);
            game->SetOverlayMovieStoppedCallback(nullptr, nullptr);
        }
        // The stopped hook points at this object, which may go before the game does.
        game->SetStoppedCallback(nullptr, nullptr);
        game->Release();
        m_lettingGameGo = false;
    }
    SelectCacheApplication(String(), String());
    m_applicationFolder.Empty();
    m_applicationFolderHandle.Close();
    DropLaunchedFiles();
    m_gameURI.Empty();
    if (m_gameManager) m_gameManager->AttachGame(nullptr, String());
    m_packURI.Empty();
    m_configURI.Empty();
    // The voice frames of the game were written on this thread.
    MessageBuilder::ReleaseStreamFrameScratch();
    return true;
}

bool ClientEngine::OnLaunchPack(const String& packURI, const String& configURI, void* userData) {
    ClientEngine* engine = static_cast<ClientEngine*>(userData);
    if (!engine) return false;
    if (engine->m_lettingGameGo) {
        // Loading it would take the place of the pack this client switches to: the game asking is on its
        // way out.
        EngineCore::Log::WarningF(102, "Launch of %s refused: the game that asked for it is being unloaded",
                                  PackURI::ForLog(packURI).GetBuffer());
        return false;
    }
    if (engine->m_game && engine->m_game->IsQuitRequested()) {
        // A quit ends the run (its onApplicationWillQuit included): nothing is there to go on to a pack.
        EngineCore::Log::WarningF(102, "Launch of %s refused: the game that asked for it is quitting",
                                  PackURI::ForLog(packURI).GetBuffer());
        return false;
    }
    // A launch that names no pack is none: the game that asked goes on.
    if (packURI.IsEmpty()) {
        EngineCore::Log::Warning(102, "Launch refused: it names no pack");
        return false;
    }
    const String shown = PackURI::ForLog(packURI);
    if (PackURI::NamesNothing(PackURI::LowerCaseScheme(packURI))) {
        EngineCore::Log::WarningF(102, "Launch of %s refused: it names no file", shown.GetBuffer());
        return false;
    }
    // No configuration (nil or "", as "none" and "LOCAL"): the launched game runs without one. One that names a
    // local file without its path names nothing.
    const bool noConfiguration = configURI.IsEmpty() || configURI == "none" || configURI == "LOCAL";
    if (!noConfiguration && PackURI::NamesNothing(PackURI::LowerCaseScheme(configURI))) {
        EngineCore::Log::WarningF(102, "Launch of %s refused: its network configuration %s names no file",
                                  shown.GetBuffer(), PackURI::ForLog(configURI).GetBuffer());
        return false;
    }
    String uri, why, name;
    // The start-up and main packs are the ones the player was given: they run wherever they lie. Any other
    // local pack is opened here, where it is checked, and read from that file when it is loaded.
    const String given = PackURI::LowerCaseScheme(packURI);
    const bool playersOwn = given == engine->m_mainPackURI || given == engine->m_startupPackURI;
    int opened = -1;
    if (playersOwn) {
        uri = given;
    } else if (!engine->ResolveLaunchURI(packURI, uri, why, &opened, &name)) {
        EngineCore::Log::WarningF(102, "Launch of %s refused: %s", shown.GetBuffer(), why.GetBuffer());
        return false;
    }
    // What a launch before this one opened is no longer read. The record of the file opened names the pack
    // the launch loads: one that the heap cut short would send the load to the pack's path unchecked.
    engine->DropLaunchedFiles();
    if (!name.IsEmpty()) {
        const EngineCore::Memory::RefusalWatch recording;
        engine->m_launchPack.uri = uri;
        engine->m_launchPack.name = name;
        engine->m_launchPack.file = opened;
        if (recording.Refused()) {
            engine->DropLaunchedFiles();
            EngineCore::Log::WarningF(102, "Launch of %s refused: not enough memory to name it", shown.GetBuffer());
            return false;
        }
    }
    engine->m_packURI = uri;
    engine->m_configURI.Empty();
    // A configuration is named as a pack is; one in a local file lies where the packs the game launches lie,
    // and one that does not is not read, told as the launched game loads. One placed there is opened here
    // too, and read from that file.
    engine->m_configRefusal.Empty();
    if (!noConfiguration) {
        String config, configName;
        int configOpened = -1;
        if (!engine->ResolveLaunchURI(configURI, config, engine->m_configRefusal, &configOpened, &configName)) {
            engine->m_configURI = configURI;
        } else if (PackURI::IsFile(config)) {
            engine->m_configURI = String("file://") + PackURI::LocalPath(config);
        } else {
            engine->m_configURI = config;
        }
        if (!configName.IsEmpty()) {
            // Cut short, the record would leave the file to be read by its path: it is not read then.
            const EngineCore::Memory::RefusalWatch recording;
            engine->m_launchConfiguration.uri = engine->m_configURI;
            engine->m_launchConfiguration.name = configName;
            engine->m_launchConfiguration.file = configOpened;
            if (recording.Refused()) engine->m_configRefusal = "not enough memory to name it";
        }
    }
    // Files not there yet are looked for, when they are read, in the folder where they were checked.
    if (!engine->m_launchPack.name.IsEmpty() || !engine->m_launchConfiguration.name.IsEmpty())
        (void)engine->m_launchFolder.Share(engine->m_applicationFolderHandle);
    // A second launch before the first pack arrived keeps the state that the first launch found.
    if (engine->m_state != kPackLoading) engine->m_stateBeforeLaunch = engine->m_state;
    engine->m_state = kPackLoading;
    return true;
}

bool ClientEngine::ResolveLaunchURI(const String& given, String& uri, String& why, int* opened, String* name) const {
    uri = PackURI::LowerCaseScheme(given);
    // While no game runs the host asks, not a game: the URI is taken as it is named.
    if (!m_game) return true;
    const String scheme = PackURI::Scheme(uri);
    String place;
    if (scheme == "file") {
        if (!PlaceInGameFolder(PackURI::LocalPath(uri), place, why, opened, name)) return false;
        uri = PackURI::FromPath(place);
        return true;
    }
    // What is fetched (or named by a scheme that nothing here fetches, which its fetch tells) has no place on
    // disk.
    if (!scheme.IsEmpty()) return true;
    // A relative name lies beside the game's own pack: on its server (RFC 3986's resolution against the
    // pack's URI), or in its folder.
    if (CacheManager::IsNetworkURI(m_gameURI)) {
        uri = PackURI::Resolve(m_gameURI, uri);
        return true;
    }
    if (!PlaceInGameFolder(uri, place, why, opened, name)) return false;
    uri = PackURI::FromPath(place);
    return true;
}

bool ClientEngine::PlaceInGameFolder(const String& path, String& place, String& why, int* opened,
                                     String* named) const {
    if (opened) *opened = -1;
    if (m_applicationFolder.IsEmpty()) {
        why = "the game's own pack is no local file, so it launches no local pack but the start-up and main "
              "ones";
        return false;
    }
    if (path.IsEmpty()) {
        why = "it names no file";
        return false;
    }
    // A name that the heap cut short would be another pack: refused, whatever the rest found.
    const EngineCore::Memory::RefusalWatch watch;
    String name = path;
    String at;
    int refused = 0;
    if (path.GetAt(0) == '/') {
        // An absolute place is named below the folder by what follows the folder there, the folders on its way
        // found as the system finds them (their links followed, a ".." after them); its last part, the file's
        // own name, is examined below.
        const uint32_t slash = path.FindLast("/");
        const String file = path.Mid(slash + 1, String::kNotFound);
        String folderOfIt;
        refused = EngineCore::FileUtils::ResolvePath(slash == 0 ? String("/") : path.Left(slash), folderOfIt);
        if (refused) at = path.Left(slash);
        const String inside = m_applicationFolder == "/" ? String("/") : m_applicationFolder + "/";
        const String full = (folderOfIt == "/" ? String("/") : folderOfIt + "/") + file;
        name = full.BeginsWith(inside) ? full.Mid(inside.GetLength(), String::kNotFound) : String();
    }
    if (refused == 0)
        refused = EngineCore::FileUtils::PlaceInFolder(m_applicationFolder, name, true, nullptr, place, at);
    if (refused == 0) place = EngineCore::FileUtils::LexicalPath(place);
    if (watch.Refused()) refused = ENOMEM;
    if (refused == 0 && opened) {
        // Checked and opened at once, from the folder held, nothing on the way followed: the launch reads this
        // file. One not there yet is looked for the same way when it is loaded.
        *opened = m_applicationFolderHandle.OpenForReading(name.GetBuffer());
        const int unopened = *opened < 0 ? errno : 0;
        if (unopened && !EngineCore::FileUtils::IsMissing(unopened)) {
            refused = unopened;
            at = place;
        }
    }
    if (refused == 0 && named) *named = name;
    if (watch.Refused()) {
        if (opened && *opened >= 0) close(*opened);
        if (opened) *opened = -1;
        refused = ENOMEM;
    }
    if (refused == 0) return true;
    if (refused == ENOMEM)
        why = "not enough memory to name it";
    else if (refused == EngineCore::FileUtils::kOutsideFolder)
        why = String("it is not in the folder of the game's pack (") + m_applicationFolder + ")";
    else if (refused == EngineCore::FileUtils::kSymbolicLink)
        why = String("'") + at + "' is a symbolic link";
    else if (refused == EngineCore::FileUtils::kNotRegularFile)
        why = String("'") + at + "' is not a regular file";
    else
        why = String("'") + at + "': " + EngineCore::FileUtils::Reason(refused);
    return false;
}

int ClientEngine::TakeLaunchedFile(LaunchedFile& launched, const String& uri, int& error) {
    error = 0;
    if (launched.uri.IsEmpty() || uri != launched.uri) return -1;
    int file = launched.file;
    launched.file = -1;
    // Not there at the launch: opened now as the launch opens one, from the folder it held, or not at all.
    if (file < 0) {
        file = m_launchFolder.OpenForReading(launched.name.GetBuffer());
        if (file < 0) error = errno ? errno : EIO;
    }
    launched.uri.Empty();
    launched.name.Empty();
    return file;
}

void ClientEngine::DropLaunchedFiles() {
    for (LaunchedFile* launched : {&m_launchPack, &m_launchConfiguration}) {
        if (launched->file >= 0) close(launched->file);
        launched->file = -1;
        launched->uri.Empty();
        launched->name.Empty();
    }
    m_launchFolder.Close();
}

String ClientEngine::WhyNotRead(int error, const String& place) {
    if (error == EngineCore::FileUtils::kSymbolicLink) return String("'") + place + "' is a symbolic link";
    if (error == EngineCore::FileUtils::kNotRegularFile) return String("'") + place + "' is not a regular file";
    return String(EngineCore::FileUtils::Reason(error));
}

void ClientEngine::OnGameStopped(Game*, void* userData) {
    ClientEngine* engine = static_cast<ClientEngine*>(userData);
    if (engine && engine->m_state == kPackRunning) engine->SetFullScreen(false);
}

bool ClientEngine::OnPlayExternalMovie(Game*, const String& path, void* userData) {
    ClientEngine* engine = static_cast<ClientEngine*>(userData);
    return engine ? engine->PlayMovie(path.GetBuffer()) : false;
}

void ClientEngine::OnOverlayMovieStopped(Game*, void* userData) {
    if (ClientEngine* engine = static_cast<ClientEngine*>(userData)) engine->StopMovie();
}

bool ClientEngine::PlayMovie(const char* path) {
    return m_playMovieCallback ? m_playMovieCallback(path, m_playMovieUserData) : false;
}

void ClientEngine::StopMovie() {
    if (m_stopMovieCallback) m_stopMovieCallback(m_stopMovieUserData);
}

}  // namespace ClientCore
