#pragma once
// The object that hosts the engine for the application shell: one per process, created, fed and destroyed
// by the client C entry points. It starts the kernel in player mode with its base path and hooks, owns
// the options manager, runs the per-frame state machine that waits for a pack, loads it as the running
// application and runs it (with a fail-safe that lowers the stored render level after repeated render
// failures), turns the host's display requests and the player's options into device settings, and shuts
// everything down in a fixed order when destroyed. It holds one reference on the loaded game and is the
// user data of every hook it installs. It owns the four client managers: options, network, game and
// cache. Main thread only; it starts no thread.
//

#include "ClientCore/Engine/ClientVersion.h"
#include "EngineCore/LowLevel/Core/FolderHandle.h"
#include "EngineCore/LowLevel/Core/String.h"

#include <cstdint>

namespace EngineCore {
class Game;
class GFXDevice;
class Kernel;
class PakFile;
}  // namespace EngineCore

namespace ClientCore {

class CacheManager;
class GameManager;
class NetworkManager;
class OptionsManager;

class ClientEngine {
public:
    /// The application-loading states of the frame.
    enum State : int32_t {
        kIdle = 0,
        kStartupPackLoading = 1,
        kStartupPackRunning = 2,
        kPackLoading = 3,
        kConfigurationLoading = 4,
        kPackRunning = 5,
    };
    /// What the host declares itself to be.
    enum ClientType : int32_t {
        kClientTypeEmbedded = 0,
        kClientTypeStandalone = 1,
        kClientTypeOptions = 2,
        kClientTypeAbout = 3,
    };
    using PlayMovieCallback = bool (*)(const char* path, void* userData);
    using StopMovieCallback = void (*)(void* userData);

    /// The client's version, recorded in the configuration file and the log.
    static constexpr const char* kVersion = kClientVersion;

    ClientEngine() = default;
    /// The shutdown: application, managers, version record, options, then the kernel.
    ~ClientEngine();
    ClientEngine(const ClientEngine&) = delete;
    ClientEngine& operator=(const ClientEngine&) = delete;

    /// The start-up: kernel in player mode, base path, hooks, options manager, version, system lines.
    /// False when the kernel is missing or already initialised, the options manager cannot be made, or the
    /// heap refused a block of the names of the player's files (data folder, log, cache), told in one line.
    bool Init();
    /// Sets "CurrentVersion" to the client version in the configuration file (player mode only).
    void WriteCurrentVersion();

    // ---- Frame and application loading (ClientEngineFrame.cpp) ----
    /// One client frame; true when it ran to its end or waits for a configuration.
    bool Frame();
    /// The first frame's start; false only without a kernel.
    bool Start();
    /// Loads a pack that is complete as the running application. The pack of the application that ran
    /// before is closed, and the cache turns to the new application, before the new game reads a file.
    bool LoadApplication(const EngineCore::String& packURI);
    /// Keeps the pack that failed to load and the reason, for the host to report (a network URI without
    /// its query, which may hold a secret).
    void RecordLoadFailure(const EngineCore::String& packURI, const char* reason);
    /// While a pack is awaited: false, with the reason logged and given, when it can no longer arrive (its
    /// transfer failed, or a local file is missing); a pack not asked for since it was launched is asked of
    /// its URI (AskForPack).
    bool CheckPackArrival(const EngineCore::String& packURI, EngineCore::String& reason);
    /// Asks the application's cache for the pack from its own URI, now, unless the cache holds it complete as
    /// its own URI served it (IsServedByItsURI), which then runs as it is: the one way the client asks for a
    /// pack it runs (the start-up pack, the main pack, every launched one).
    void AskForPack(const EngineCore::String& packURI);
    /// The cache's entry of the pack holds what the pack's own URI served, as its file says (CacheEntry::
    /// IsServedBy): not a file the running game fetched under that name from elsewhere, or wrote.
    bool IsServedByItsURI(const EngineCore::String& packURI) const;
    /// The pack is complete in the cache and served by its own URI (IsServedByItsURI), so it may be loaded;
    /// one that is complete but is not is asked of its URI again at the next frame.
    bool HasPackArrived(const EngineCore::String& packURI);
    /// A launched pack that cannot arrive: when a game ran before the launch and the pack is not the main
    /// pack, gives the launch up and returns to that game, which may launch again; else false.
    bool AbandonLaunch();
    /// Stops and releases the running application; always true.
    bool UnloadApplication(bool restart);
    /// The kernel's launch hook. While a game is stopped and let go (the switch to a launched pack, the
    /// unload) a launch it asks for is refused with a line: the pack being switched to is the one that runs.
    /// So is a launch asked by a game that has asked to quit (from its onApplicationWillQuit at the quit
    /// too): the quit ends the run.
    static bool OnLaunchPack(const EngineCore::String& packURI, const EngineCore::String& configURI, void* userData);
    static void OnGameStopped(EngineCore::Game* game, void* userData);
    static bool OnPlayExternalMovie(EngineCore::Game* game, const EngineCore::String& path, void* userData);
    static void OnOverlayMovieStopped(EngineCore::Game* game, void* userData);
    /// The host's play-movie callback and its answer; false without one.
    bool PlayMovie(const char* path);
    void StopMovie();

    // ---- Display, device and option settings (ClientEngineSettings.cpp) ----
    void SetViewport(uintptr_t window, int32_t left, int32_t top, int32_t right, int32_t bottom);
    void SetFullScreen(bool on);
    void SetViewportRotation(uint32_t index);
    EngineCore::GFXDevice* InitGraphicDevice(uintptr_t window);
    EngineCore::GFXDevice* CreateGraphicDevice(int16_t x, int16_t y, uint16_t width, uint16_t height, uint8_t flag,
                                               int32_t aaLevel, int32_t shadowLevel, int32_t postRELevel,
                                               uintptr_t window);
    void ApplyDisplaySettings();
    void ApplySoundSettings();
    void ApplyCacheSettings();
    static void OnOptionChanged(uint32_t option, uint32_t value, void* userData);

    // ---- Small setters and getters ----
    /// Keeps a heap copy (strdup) of the folder; null forgets it.
    void SetDataFolder(const char* folder);
    const char* GetDataFolder() const { return m_dataFolder; }
    void SetStartupPackURI(const EngineCore::String& uri) { m_startupPackURI = uri; }
    const EngineCore::String& GetStartupPackURI() const { return m_startupPackURI; }
    /// The main pack that the start-up game is handed to launch. Like the start-up pack, it ends the client
    /// when it cannot be fetched; any other pack a running game launches leaves that game running then.
    void SetMainPackURI(const EngineCore::String& uri) { m_mainPackURI = uri; }
    const EngineCore::String& GetMainPackURI() const { return m_mainPackURI; }
    void SetStartupXML(const EngineCore::String& xml) { m_startupXML = xml; }
    const EngineCore::String& GetStartupXML() const { return m_startupXML; }
    /// Stored, and handed to the network manager when there is one.
    void SetClientType(int32_t type);
    int32_t GetClientType() const { return m_clientType; }
    void SetPlayMovieCallback(PlayMovieCallback callback, void* userData);
    void SetStopMovieCallback(StopMovieCallback callback, void* userData);
    void RequestQuit() { m_quitRequested = true; }
    bool WantsToQuit() const { return m_quitRequested; }
    /// The pack that could not be run, and why ("" while every pack loaded): set when loading a pack
    /// fails and the client quits (not for a launch given up while its game goes on).
    const EngineCore::String& GetFailedPackURI() const { return m_failedPackURI; }
    const EngineCore::String& GetLoadFailure() const { return m_loadFailure; }
    /// While the frame waits for a pack that comes over the network: its URI (without the query), the
    /// bytes received so far and the total announced (0 when unknown). False otherwise.
    bool GetPackDownload(EngineCore::String& uri, uint32_t& received, uint32_t& total) const;
    EngineCore::Kernel* GetKernel() const { return m_kernel; }
    EngineCore::Game* GetGame() const { return m_game; }
    OptionsManager* GetOptionsManager() const { return m_optionsManager; }
    NetworkManager* GetNetworkManager() const { return m_networkManager; }
    GameManager* GetGameManager() const { return m_gameManager; }
    CacheManager* GetCacheManager() const { return m_cacheManager; }
    uintptr_t GetWindow() const { return m_window; }
    int32_t GetState() const { return m_state; }
    const EngineCore::String& GetPackURI() const { return m_packURI; }
    const EngineCore::String& GetConfigURI() const { return m_configURI; }
    int32_t GetRenderFailureCount() const { return m_renderFailureCount; }

    /// Degrees of a viewport rotation index (0, -90, 180, 90); false for an index outside 0 to 3.
    static bool RotationToDegrees(uint32_t index, int16_t& degrees);

private:
    // Init's end when a name of the player's files could not be had whole: told in one line; false.
    static bool NotNamed();
    /// Closes the pack the running application was loaded from (it is the client's: the file manager only
    /// reads it), once its game is gone.
    void CloseApplicationPack();
    /// Turns the cache to an application (empty: none, or the start-up application) and to the folder of
    /// the game that key names (empty: the root folder); what was asked of the cache before was asked of the
    /// application's cache that is left.
    void SelectCacheApplication(const EngineCore::String& application, const EngineCore::String& key);
    /// What a launch of the running game names (a pack other than the start-up and main ones, or a
    /// configuration), as the client takes it, its scheme in lower case: a "file://" URI, or a name without a
    /// scheme when the game's own pack is a local file, as the "file://" URI of its place in the folder of that
    /// pack (PlaceInGameFolder); a name without a scheme when the game's own pack was fetched, as a URI beside
    /// that pack (PackURI::Resolve against its canonical URI); any other URI, or any URI the host names while
    /// no game runs, as it is. False, with why, for a local file PlaceInGameFolder refuses. With opened, a local
    /// file placed so is also opened there (see PlaceInGameFolder), and its name below the folder kept in name.
    bool ResolveLaunchURI(const EngineCore::String& given, EngineCore::String& uri, EngineCore::String& why,
                          int* opened = nullptr, EngineCore::String* name = nullptr) const;
    /// The place of a local file a launch names (its pack, its configuration) in the folder of the running
    /// game's pack (FileUtils::PlaceInFolder): a relative path is looked for there, an absolute one must lie
    /// there as the system finds its folders. False, with why, when it does not, when the path is empty, or
    /// when the game's pack is no local file. With opened, the file is also opened for reading through the
    /// folder held (FolderHandle::OpenForReading: no link on the way or at it, a regular file), the descriptor
    /// the launch keeps and reads the pack from (-1 when nothing is there yet); name gets its name below the
    /// folder.
    bool PlaceInGameFolder(const EngineCore::String& path, EngineCore::String& place, EngineCore::String& why,
                           int* opened = nullptr, EngineCore::String* name = nullptr) const;
    /// The canonical URI of a pack that is loaded (packURI, read from localPath, open as pack when it could be
    /// had) into key: the "file://" URI of the file open (FileUtils::NameOpenFile: the file the player reads,
    /// never its path looked up again; place its path) for a local pack, the canonical network URI
    /// (PackURI::CanonicalNetworkURI, place empty) for one fetched. False, with why, when a local pack's place
    /// cannot be found.
    bool NamePack(const EngineCore::String& packURI, const EngineCore::String& localPath,
                  const EngineCore::PakFile* pack, EngineCore::String& key, EngineCore::String& place,
                  EngineCore::String& why) const;
    /// A pack that is not loaded, for why: one line, the failure kept for the host, the pack (when made)
    /// freed, no game; false.
    bool RefuseLoad(const EngineCore::String& packURI, const EngineCore::String& why, EngineCore::PakFile* pack);
    /// A local file the launch under way names (its pack, its configuration): its URI, its name below the
    /// folder of the launching game's pack, and the descriptor the launch opened it by (-1: none, or nothing
    /// was there then).
    struct LaunchedFile {
        EngineCore::String uri;
        EngineCore::String name;
        int file = -1;
    };
    /// The file a launched local file of that URI is read from: the descriptor its launch opened and kept, or,
    /// for one that was not there at the launch, one opened now as the launch opens one (from the folder the
    /// launch held). -1 with error 0 for a file the launch did not place (read as it is named: the player's own
    /// packs, a file fetched), or with error set when it cannot be read so (FolderHandle::OpenForReading's
    /// reasons, ENOENT when it is not there). The record is forgotten either way.
    int TakeLaunchedFile(LaunchedFile& launched, const EngineCore::String& uri, int& error);
    /// Forgets the local files a launch opened, closing their descriptors, and the folder it held.
    void DropLaunchedFiles();
    /// Why a local file a launch names cannot be read from its place: a link, no regular file, the reason.
    static EngineCore::String WhyNotRead(int error, const EngineCore::String& place);
    /// Names in the log the folders an earlier version kept for a pack of the loaded pack's spelling, where
    /// they are: read by no game now.
    void TellEarlierFolders(const EngineCore::String& packURI, const EngineCore::String& localPath) const;

    // ---- Options application and fail-safe (ClientEngineOptions.cpp) ----
    /// The download status of a pack in the cache (1.0 complete); -1 without a cache manager or URI.
    float GetPackStatus(const EngineCore::String& uri) const;
    /// The options application: its variables into the player's environment, and the polling of its two
    /// requests each frame.
    void WriteOptionsVariables();
    void PollOptionsVariables();
    /// The rendering fail-safe: lowers "RenderLevel" and sets "ForcedFailsafe" in the configuration file.
    void WriteFailSafe();
    /// True when the graphics device exists and is initialised.
    bool IsDeviceReady() const;
    /// Leaves or enters full screen on the devices as the options say.
    void ApplyFullScreenToDevices();
    void RotateDevices(bool graphics, bool input);

    int32_t m_state = kIdle;
    int32_t m_stateBeforeLaunch = kIdle;  // the state a launch found: the game it runs goes on when it fails
    bool m_lettingGameGo = false;  // a game is stopped and released: a launch it asks for is refused
    EngineCore::String m_packURI;
    EngineCore::String m_configURI;
    EngineCore::Kernel* m_kernel = nullptr;
    EngineCore::Game* m_game = nullptr;
    EngineCore::PakFile* m_applicationPack = nullptr;  // the running application's pack, owned
    NetworkManager* m_networkManager = nullptr;
    GameManager* m_gameManager = nullptr;
    CacheManager* m_cacheManager = nullptr;
    OptionsManager* m_optionsManager = nullptr;
    uintptr_t m_window = 0;
    EngineCore::String m_startupPackURI;
    EngineCore::String m_mainPackURI;
    EngineCore::String m_startupXML;
    EngineCore::String m_failedPackURI;
    EngineCore::String m_loadFailure;
    EngineCore::String m_requestedPackURI;  // the pack this client last asked the application's cache for
    // The folder of the running game's pack when it is a local file ("" otherwise), where the local packs it
    // launches lie, as the system finds it (its links followed), and that folder held once the pack is named:
    // the packs a launch opens are found from it.
    EngineCore::String m_applicationFolder;
    EngineCore::FolderHandle m_applicationFolderHandle;
    // The local pack and configuration the launch under way names, and the folder they were found in, held:
    // what is read is the file checked.
    LaunchedFile m_launchPack;
    LaunchedFile m_launchConfiguration;
    EngineCore::FolderHandle m_launchFolder;
    // The canonical URI of the running game's pack (NamePack), "" while none runs: what names its folders,
    // and what a relative name it launches is resolved against when it was fetched.
    EngineCore::String m_gameURI;
    // Why the local configuration of the launch under way is not read ("" when it is, or is none).
    EngineCore::String m_configRefusal;
    char* m_dataFolder = nullptr;
    bool m_quitRequested = false;
    bool m_startPending = true;
    int32_t m_clientType = kClientTypeStandalone;
    int32_t m_renderFailureCount = 0;
    PlayMovieCallback m_playMovieCallback = nullptr;
    void* m_playMovieUserData = nullptr;
    StopMovieCallback m_stopMovieCallback = nullptr;
    void* m_stopMovieUserData = nullptr;
};

}  // namespace ClientCore
