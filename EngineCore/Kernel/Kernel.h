#pragma once
// The engine's single root object, reached through GetInstance from every subsystem. It owns the
// engine-wide managers, creates them in Init and destroys them in Shutdown, and holds the settings that
// the whole engine reads: the mode (1 player, 0 edition) and the base path, the root folder of all data
// files. It also keeps the pack stack of the files being loaded and the game that is working right now
// (one reference held). All of its operations run on the main thread.

#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"

#include <cstdint>

namespace EngineCore {

class Buffer;
class DVProcessor;
class FileManager;
class Game;
class GameFactory;
class GFXRenderTarget;
class GFXDevice;
class GFXParticleSystemUpdater;
class AIScriptWatchdog;
class INPDevice;
class Localization;
class LocationDevice;
class MOVPlayer;
class ObjectFactory;
class ObjectModelFactory;
class Renderer;
class ResourceFactory;
class Scene;
class SceneFactory;
class AIScriptAPI;
class Script;
class SNDDevice;
class Timer;
class VIDDevice;
class WebViewDevice;

class Kernel {
public:
    /// How the client hosts the engine.
    enum ClientType : uint32_t {
        kClientTypeStandalone = 0,
        kClientTypeEmbedded = 1,
    };
    /// Compiled script bytes held in memory (never freed by the registry).
    struct ScriptByteCodeRef {
        const void* bytes;
        uint32_t byteCount;
    };

    /// The kernel (one per process, created on first use, shut down at exit).
    static Kernel* GetInstance();

    /// Brings the engine up in the given mode: the global tables, then every owned factory, device and
    /// manager in a fixed order. A second call does nothing. False when a member could not be allocated
    /// (the kernel is initialised all the same, with that member null).
    bool Init(uint32_t mode);
    /// Takes the engine down in the fixed order; does nothing when not initialised.
    void Shutdown();

    bool IsInitialized() const { return m_initialized; }
    /// 1 player mode (the one this system runs in), 0 edition mode.
    uint32_t GetMode() const { return m_mode; }
    /// Root folder of the data files ("" when unset); copied in.
    void SetBasePath(const String& path) { m_basePath = path; }
    const String& GetBasePath() const { return m_basePath; }
    /// The file service and file thread; null before Init, after Shutdown or when it could not be made.
    FileManager* GetFileManager() const { return m_fileManager; }
    /// The graphics device that buffers and textures are made on: created (not initialised) by Init and
    /// deleted by Shutdown; null outside them unless one was set.
    GFXDevice* GetGraphicDevice() const { return m_graphicDevice; }
    /// Lends a device to a kernel that is not initialised (tests of the graphics layer); not owned.
    void SetGraphicDevice(GFXDevice* device) { m_graphicDevice = device; }
    /// The factory of every resource; null before Init, after Shutdown or when it could not be made.
    ResourceFactory* GetResourceFactory() const { return m_resourceFactory; }
    /// The header variant that new resources, models, scenes, games and edition data write: 3 ("RbX").
    uint32_t GetHeaderKind() const { return m_headerKind; }

    /// Set by the client before it loads the start-up pack.
    void SetClientType(ClientType type) { m_clientType = type; }
    ClientType GetClientType() const { return m_clientType; }

    /// Folder prefixes of the model and scene files being loaded, innermost last. PushPack appends a
    /// copy (logging "Push pack : %s" unless the name is empty); PopPack removes the top (logging
    /// "Pop pack : %s" unless it is empty; nothing on an empty stack).
    void PushPack(const String& name);
    void PopPack();
    /// The top of the pack stack, or an empty name.
    const String& GetCurrentPack() const { return m_packs.IsEmpty() ? m_emptyName : m_packs.GetLast(); }

    /// The game that is working now (its frame step, stop or reset, and its drawing), or null.
    Game* GetCurrentGame() const { return m_currentGame; }
    /// Makes game current, taking a reference on it and dropping the one on the game it replaces (the
    /// new reference is taken first); null makes no game current.
    void SetCurrentGame(Game* game);
    /// The scene drawn when no game is current (no reference held).
    /// Ignored while the kernel is not initialised.
    void SetRenderScene(Scene* scene) {
        if (m_initialized) m_renderScene = scene;
    }
    Scene* GetRenderScene() const { return m_renderScene; }
    /// Compiled scripts by name, looked up before a script file is read.
    StringHashTable<ScriptByteCodeRef>& GetScriptByteCodes() { return m_scriptByteCodes; }
    /// The script whose compilation or run failed last while an AI model registered (a reference held),
    /// or null; null releases it.
    void SetScriptInError(Script* script);
    Script* GetScriptInError() const { return m_scriptInError; }

    // ---- Owned factories, devices and managers (KernelInit.cpp); null outside Init..Shutdown ----
    Timer* GetTimer() const { return m_timer; }
    ObjectFactory* GetObjectFactory() const { return m_objectFactory; }
    ObjectModelFactory* GetObjectModelFactory() const { return m_objectModelFactory; }
    SceneFactory* GetSceneFactory() const { return m_sceneFactory; }
    AIScriptAPI* GetScriptAPI() const { return m_scriptAPI; }
    INPDevice* GetInputDevice() const { return m_inputDevice; }
    SNDDevice* GetSoundDevice() const { return m_soundDevice; }
    MOVPlayer* GetMoviePlayer() const { return m_moviePlayer; }
    VIDDevice* GetVideoDevice() const { return m_videoDevice; }
    DVProcessor* GetVideoZoneProcessor() const { return m_videoZoneProcessor; }
    WebViewDevice* GetWebViewDevice() const { return m_webViewDevice; }
    GFXParticleSystemUpdater* GetParticleUpdater() const { return m_particleUpdater; }
    /// The thread that looks in on running scripts (warnings for long handlers, stops while they run).
    AIScriptWatchdog* GetScriptWatchdog() const { return m_scriptWatchdog; }
    LocationDevice* GetLocationDevice() const { return m_locationDevice; }
    Localization* GetLocalization() const { return m_localization; }
    GameFactory* GetGameFactory() const { return m_gameFactory; }
    /// The main renderer, created on first use once the graphics device is initialised; null before.
    Renderer* GetMainRenderer();

    // ---- Frame and render (KernelFrame.cpp) ----
    /// Advances the engine clock and services, then steps and renders every running, unpaused game in
    /// load order. False when not initialised or when a game's frame step failed.
    bool RunOneFrame();
    /// Binds the main render target, presents, paces the current game's frame and draws it (or the render
    /// scene without a current game), then binds the previous target again. An exception inside is caught,
    /// logged, lowers the graphics settings and sets the render-failed flag.
    void Render(bool presentFirst);
    /// Keeps one reference on the target.
    void SetMainRenderTarget(GFXRenderTarget* target);
    GFXRenderTarget* GetMainRenderTarget() const { return m_mainRenderTarget; }
    /// Set when the last render raised an exception.
    bool HasRenderFailed() const { return m_renderFailed; }

    // ---- Client hook slots, the services behind them, options, network record (KernelHooks.cpp) ----
    // The engine reaches the client only through these slots. An empty slot makes its service log a fixed
    // text (or stay silent) and answer a neutral value.
    struct NetworkInfos;  // EngineCore/Kernel/KernelNetworkInfos.h
    struct ServerInfos;
    struct SessionInfos;
    using CacheAddFileCallback = void (*)(const String& path, const String& uri, const String& header,
                                          uint32_t stream, void* userData);
    using CacheGetFileStatusCallback = float (*)(const String& path, void* userData);
    using CacheWriteFileCallback = bool (*)(const String& path, const Buffer& bytes, void* userData);
    using CacheRemoveFileCallback = bool (*)(const String& path, void* userData);
    using CacheSendFileCallback = bool (*)(const String& path, const String& uri, void* userData);
    using CacheEmptyCallback = void (*)(void* userData);
    using LaunchPackCallback = bool (*)(const String& packURI, const String& configURI, void* userData);
    using OpenURLCallback = void (*)(const String& url, const String& target, void* userData);
    using NetworkAuthenticateCallback = void (*)(const String& url, const String& login, const String& password,
                                                 void* userData);
    using NetworkDisconnectCallback = void (*)(void* userData);
    using OptionChangedCallback = void (*)(uint32_t option, uint32_t value, void* userData);
    using LongTaskCallback = void (*)(Kernel* kernel);

    /// Number of option bytes; SetOption and GetOption ignore numbers from here on.
    static constexpr uint32_t kOptionCount = 32;

    void SetCacheAddFileCallback(CacheAddFileCallback f, void* userData);
    void SetCacheGetFileStatusCallback(CacheGetFileStatusCallback f, void* userData);
    void SetCacheGetFileSendStatusCallback(CacheGetFileStatusCallback f, void* userData);
    void SetCacheWriteFileCallback(CacheWriteFileCallback f, void* userData);
    void SetCacheRemoveFileCallback(CacheRemoveFileCallback f, void* userData);
    void SetCacheSendFileCallback(CacheSendFileCallback f, void* userData);
    void SetLaunchPackCallback(LaunchPackCallback f, void* userData);
    void SetOpenURLCallback(OpenURLCallback f, void* userData);
    void SetNetworkAuthenticateCallback(NetworkAuthenticateCallback f, void* userData);
    void SetNetworkDisconnectCallback(NetworkDisconnectCallback f, void* userData);
    void SetOptionChangedCallback(OptionChangedCallback f, void* userData);

    /// Where a "filename.ext" name lives in the cache (never under the base path); "" for an invalid name.
    static String GetCacheFilePath(const String& fileName);
    void AddCacheFile(const String& fileName, const String& uri, const String& header, bool stream);
    float GetCacheFileStatus(const String& fileName);
    float GetCacheFileSendStatus(const String& fileName);
    [[nodiscard]] bool WriteCacheFile(const String& fileName, const Buffer& bytes);
    bool RemoveCacheFile(const String& fileName);
    [[nodiscard]] bool SendCacheFile(const String& fileName, const String& uri);
    void EmptyCache();
    /// Width (1) or height (2) of a texture image in the data folder's texture folder.
    bool GetCacheFileProperty(const String& fileName, uint32_t property, float& value);
    void InstallPack(const String& uri);
    bool IsPackInstalled(const String& uri);
    float GetPackInstallationStatus(const String& uri);
    bool LaunchPack(const String& packURI, const String& configURI);
    void OpenURL(const String& url, const String& target);
    void NetworkAuthenticate(const String& url, const String& login, const String& password);
    void NetworkDisconnect();
    /// The servers, sessions and connection state that the scripts read; null outside Init..Shutdown.
    NetworkInfos* GetNetworkInfos() const { return m_networkInfos; }
    void CallLongTaskCallback();
    /// Tells the option hook, stores the low byte and applies the option's effect for the full value.
    void SetOption(uint32_t option, uint32_t value);
    uint8_t GetOption(uint32_t option) const;

private:
    Kernel() = default;
    ~Kernel();
    Kernel(const Kernel&) = delete;
    Kernel& operator=(const Kernel&) = delete;

    bool m_initialized = false;
    uint32_t m_mode = 1;
    ClientType m_clientType = kClientTypeStandalone;
    uint32_t m_headerKind = 3;
    String m_basePath;
    Array<String> m_packs;
    String m_emptyName;
    Game* m_currentGame = nullptr;
    Scene* m_renderScene = nullptr;
    StringHashTable<ScriptByteCodeRef> m_scriptByteCodes;
    Script* m_scriptInError = nullptr;
    FileManager* m_fileManager = nullptr;
    GFXDevice* m_graphicDevice = nullptr;

    // ---- Owned factories, devices and managers ----
    Timer* m_timer = nullptr;
    ObjectFactory* m_objectFactory = nullptr;
    ObjectModelFactory* m_objectModelFactory = nullptr;
    ResourceFactory* m_resourceFactory = nullptr;
    SceneFactory* m_sceneFactory = nullptr;
    AIScriptAPI* m_scriptAPI = nullptr;
    INPDevice* m_inputDevice = nullptr;
    SNDDevice* m_soundDevice = nullptr;
    MOVPlayer* m_moviePlayer = nullptr;
    VIDDevice* m_videoDevice = nullptr;
    DVProcessor* m_videoZoneProcessor = nullptr;
    WebViewDevice* m_webViewDevice = nullptr;
    GFXParticleSystemUpdater* m_particleUpdater = nullptr;
    AIScriptWatchdog* m_scriptWatchdog = nullptr;
    LocationDevice* m_locationDevice = nullptr;
    Localization* m_localization = nullptr;
    GameFactory* m_gameFactory = nullptr;
    Renderer* m_mainRenderer = nullptr;
    GFXRenderTarget* m_mainRenderTarget = nullptr;
    bool m_renderFailed = false;

    // ---- Hook slots, options and network record ----
    /// The effect of an option on the devices and the renderer, for the full value.
    void ApplyOption(uint32_t option, uint32_t value);
    template <typename F> struct HookSlot {
        F function = nullptr;
        void* userData = nullptr;
    };
    HookSlot<CacheAddFileCallback> m_cacheAddFileHook;
    HookSlot<CacheGetFileStatusCallback> m_cacheGetFileStatusHook;
    HookSlot<CacheGetFileStatusCallback> m_cacheGetFileSendStatusHook;
    HookSlot<CacheWriteFileCallback> m_cacheWriteFileHook;
    HookSlot<CacheRemoveFileCallback> m_cacheRemoveFileHook;
    HookSlot<CacheSendFileCallback> m_cacheSendFileHook;
    HookSlot<CacheEmptyCallback> m_cacheEmptyHook;  // no setter: nothing installs it
    HookSlot<LaunchPackCallback> m_launchPackHook;
    HookSlot<OpenURLCallback> m_openURLHook;
    HookSlot<NetworkAuthenticateCallback> m_networkAuthenticateHook;
    HookSlot<NetworkDisconnectCallback> m_networkDisconnectHook;
    HookSlot<OptionChangedCallback> m_optionChangedHook;
    LongTaskCallback m_longTaskHook = nullptr;  // no setter: nothing installs it
    uint8_t m_options[kOptionCount] = {};
    NetworkInfos* m_networkInfos = nullptr;
};

}  // namespace EngineCore
