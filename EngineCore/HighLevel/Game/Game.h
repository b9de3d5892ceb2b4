#pragma once
// One loaded game while the kernel runs it: its players (by user id), the scenes it refers to (by the
// CRC-32 of their names), the objects made at run time (by runtime id, top bit set), its message
// manager, its Lua host, the models its local user is given, the local user's initial environment, the
// overlay movie and the client's hooks.
//
// Reference counted: the game factory makes a game and the client holds it; the last release destroys
// it. The game owns its message manager, Lua host and string list, and holds one reference on each
// player, each scene, each runtime object, each user model and the current user scene. While it works
// (stop, reset, events) it makes itself the kernel's current game. Main thread only.

#include "EngineCore/HighLevel/AI/AIVariable.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/IntegerHashTable.h"
#include "EngineCore/LowLevel/Core/RefCounter.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Core/StringHashTable.h"
#include "EngineCore/LowLevel/Core/Timer.h"

#include <cstdint>

namespace EngineCore {

class AIModel;
class AIModelInstance;
class AIScriptHost;
class Buffer;
class GamePlayer;
class MessageManager;
class MOVMovie;
class Object;
class ObjectModel;
class Resource;
class Scene;

class Game : public RefCounter {
public:
    /// A scene of the game: one reference on the scene and the flags the game file gives.
    struct SceneRef {
        Scene* scene;
        uint32_t flags;
    };

    /// Runtime object ids have this bit; the value alone asks for the next automatic id.
    static constexpr uint32_t kRuntimeIDFlag = 0x80000000u;
    /// The first automatic runtime id after construction and after every reset.
    static constexpr uint32_t kFirstRuntimeID = 0x80000008u;

    // Hooks of the client. A null function empties the slot.
    using UserSceneChangedCallback = void (*)(GamePlayer* player, void* userData);
    using EnvironmentCallback = bool (*)(GamePlayer* player, const String& environmentName, void* userData);
    using EnvironmentVariableCallback = bool (*)(GamePlayer* player, const String& environmentName,
                                                 const String& variableName, void* userData);
    using WritePlayerFileCallback = bool (*)(GamePlayer* player, const String& fileName, const Buffer& bytes,
                                             void* userData);
    using GameCallback = void (*)(Game* game, void* userData);
    using PlayExternalMovieCallback = bool (*)(Game* game, const String& path, void* userData);

    /// Not running, no players, message manager and Lua host created (the kernel's script API registered).
    Game();
    /// Stops the overlay movie, destroys players and runtime objects, releases models and scenes, and
    /// frees what the game owns.
    ~Game() override;

    const String& GetName() const { return m_name; }
    void SetName(const String& name) { m_name = name; }
    uint32_t GetNetworkID() const { return m_networkID; }
    MessageManager* GetMessageManager() const { return m_messageManager; }
    AIScriptHost* GetScriptHost() const { return m_scriptHost; }
    bool IsRunning() const { return m_running; }
    bool IsPaused() const { return m_paused; }
    /// Number of frame steps since the last reset.
    uint32_t GetFrameCount() const { return m_frameCount; }

    // ---- life cycle ----
    /// When running or paused: the user AI hears "onApplicationWillQuit" before anything is torn down.
    /// Then a reset. Returns true.
    bool Stop();
    /// Back to the stopped state: queues cleared (the destructions and unloads queued for the frame's end
    /// too), players and runtime objects destroyed, scenes unloaded (kept), default user id 0. Returns true.
    bool Reset();
    /// Resumes a running or paused game; otherwise resets and starts it with the local player. False,
    /// with the game stopped, when the start raised an exception.
    bool Restart();

    // ---- players ----
    /// The player of user id, or null.
    GamePlayer* GetPlayer(uint32_t userID) const;
    /// The player under the current player id, or null.
    GamePlayer* GetCurrentPlayer() const { return GetPlayer(m_currentPlayerID); }
    uint32_t GetCurrentPlayerID() const { return m_currentPlayerID; }
    uint32_t GetPlayerCount() const { return m_players.GetCount(); }
    GamePlayer* GetPlayerAt(uint32_t index) const { return m_players.GetAt(index); }
    /// The player of user id (the existing one when there is one), or null when memory runs out. The
    /// default user's player gets the user AI models, main object, main camera and initial environment.
    GamePlayer* CreatePlayer(uint32_t userID, uint32_t mainObjectID, uint32_t mainCameraID);
    /// Destroys the player of user id with its main object and camera; nothing for an unknown id.
    void DestroyPlayer(uint32_t userID);
    uint32_t GetDefaultUserID() const { return m_defaultUserID; }
    /// Changes the default user id, moving an existing local player to the new id. False when the old
    /// id's entry holds no player or the new id is taken (the default user id has changed all the same).
    bool SetDefaultUserID(uint32_t id);

    // ---- what the game file gives ----
    /// Adds a model to the user AI models (once; the list takes a reference).
    void AddUserAIModel(AIModel* model);
    /// Set the models of the local player's main object and main camera (a reference taken; null for none).
    void SetUserMainObjectModel(ObjectModel* model);
    void SetUserMainCameraModel(ObjectModel* model);
    /// Variable name -> value copied into the local player's environment when that player is created.
    StringHashTable<AIVariable, 0>& GetInitialEnvironment() { return m_initialEnvironment; }

    // ---- environment of the current player ----
    [[nodiscard]] bool SaveCurrentUserEnvironment();
    /// Sets the player's environment name first (also without a hook), then asks the hook.
    [[nodiscard]] bool LoadCurrentUserEnvironment(const String& name);
    [[nodiscard]] bool SaveCurrentUserEnvironmentVariable(const String& variableName);
    [[nodiscard]] bool LoadCurrentUserEnvironmentVariable(const String& variableName);
    /// Store into / read from the kernel's network record. Return true.
    bool SetEnvironmentURL(const String& url);
    bool SetEnvironmentURLChanged(bool changed);
    const String& GetEnvironmentURL() const;

    // ---- screenshots (GameScreenshot.cpp) ----
    /// Encodes the frame that the main render target holds now (the previous frame while a handler runs)
    /// as a BMP, JPEG or TGA image by the name's extension, resampled to width x height when both are set
    /// and neither matches the frame (never above the frame's size) and turned upright for the viewport
    /// rotation. File mode hands the bytes to the player-file hook under the name; texture mode writes them
    /// to the cache (a name without extension gets ".tga") and reloads a loaded texture of that name. False
    /// without a current player, without a player-file hook (in both modes), for a name that leaves its
    /// folder, when the frame cannot be read or encoded, or when the receiver fails.
    [[nodiscard]] bool SaveScreenshot(const String& name, bool textureMode, uint16_t width, uint16_t height);

    // ---- overlay movie ----
    /// Plays a movie of the current pack over the game; true while an overlay plays under that name.
    bool PlayOverlayMovie(const String& name);
    /// Plays a movie from outside the packs, through the client's hook when it is set.
    bool PlayOverlayExternalMovie(const String& path);
    /// Tells the client (on every call) and ends the overlay.
    void StopOverlayMovie();
    const String& GetOverlayMovieName() const { return m_overlayMovieName; }
    /// The movie the engine plays over the game (null while none plays or the client plays one).
    MOVMovie* GetOverlayMovie() const { return m_overlayMovie; }

    /// Keeps (force) or stops keeping a model / resource loaded by holding a reference on it; a model
    /// or resource that cannot be had is skipped.
    void ForceModelToStayLoaded(const String& name, bool force);
    void ForceResourceToStayLoaded(uint32_t type, const String& name, bool force);
    uint32_t GetKeptModelCount() const { return m_keptModels.GetCount(); }
    uint32_t GetKeptResourceCount() const { return m_keptResources.GetCount(); }

    /// Stores the pack URL; the pack directory becomes the URL up to its last '/' ("/" without one).
    void SetPackURL(const String& url);
    const String& GetPackURL() const { return m_packURL; }
    const String& GetPackDirectory() const { return m_packDirectory; }

    // ---- scenes and user events ----
    /// Adds the scene of that name (from the scene factory) under the CRC-32 of the name, unless the id
    /// is listed.
    void AddScene(const String& name, uint32_t flags);
    /// The scene listed under id, or null.
    Scene* GetSceneByID(uint32_t sceneID) const;
    const IntegerHashTable<SceneRef>& GetScenes() const { return m_scenes; }
    /// Moves the current player (with its main object and camera) to scene (null allowed). Refused while
    /// AcceptsUserSceneSwitch says no.
    void SetCurrentUserScene(Scene* scene);
    Scene* GetCurrentPlayerScene() const { return m_currentUserScene; }
    /// False, with a warning naming the scene asked for, while a switch of the current user scene is under
    /// way (its onDeactivate handlers run) or the game resets: a switch asked for then is refused, so the
    /// switch under way is done once and the reset leaves no scene behind. Also while the Lua state is being
    /// closed (a finalizer asks), when the switch's handlers could not run.
    bool AcceptsUserSceneSwitch(const char* name) const;
    /// Starts preloading scene for a later switch.
    bool StartCurrentUserScenePreloading(Scene* scene);
    /// -1 without a preloading scene, else the scene's preloading status.
    float GetCurrentUserScenePreloadingStatus() const;
    /// Queues a scene id for unloading at the end of the frame step (once).
    void AddSceneToUnload(uint32_t sceneID);
    const Array<uint32_t>& GetScenesToUnload() const { return m_scenesToUnload; }
    /// Queue "onUserEnterSession" / "onUserLeaveSession" for the users created / destroyed since the
    /// last call, and "onUserEnterScene" / "onUserLeaveScene", for the current player's user AI.
    void SendUserEnterSessionEvents();
    void SendUserLeaveSessionEvents();
    void SendUserSceneEvents();
    /// Queues "onApplicationWillQuit" for the current player's user AI.
    void SendApplicationWillQuit();

    // ---- runtime objects ----
    /// A new object from model (null: an empty object) under id (kRuntimeIDFlag alone: the next
    /// automatic id); a group's descendants get consecutive automatic ids, depth first. The game's table
    /// holds the object; null on failure, nothing of the object kept (also when the heap refused a block of
    /// its copy of the model, told).
    Object* CreateRuntimeObject(ObjectModel* model, uint32_t id);
    /// Destroys a runtime object now, or marks it and queues it for the end of the frame step.
    void DestroyRuntimeObject(uint32_t id, bool deferred);
    /// The object of id: a runtime object for scene id 0, else an object of that loaded scene; or null.
    Object* FindObjectByID(uint32_t objectID, uint32_t sceneID) const;
    uint32_t GetRuntimeObjectCount() const { return m_runtimeObjects.GetCount(); }
    uint32_t GetNextRuntimeObjectID() const { return m_nextRuntimeObjectID; }
    const Array<uint32_t>& GetRuntimeObjectsToDestroy() const { return m_runtimeObjectsToDestroy; }

    // ---- frame step and frame pacing (GameFrame.cpp) ----
    /// One frame: pending restart or quit, input, HUD input, messages, user AI, scene, HUD, sound
    /// listener, movies, queued destructions and scene unloads, then the Lua collection (or a rebuild of
    /// the Lua state when scenes were queued for unloading). False when a user AI handler failed.
    bool RunOneFrame();
    /// Measures the time since the last pacing, sleeps (whole milliseconds) up to the minimum frame time,
    /// clamps the frame time to the minimum and maximum and updates the average and the total.
    void UpdateFrameTime();
    /// Handled at the start of the next frame step.
    void RequestRestart() { m_restartRequested = true; }
    void RequestQuit() { m_quitRequested = true; }
    /// A quit was asked and the game has not yet stopped for it (it is still asked while its
    /// onApplicationWillQuit runs).
    bool IsQuitRequested() const { return m_quitRequested; }
    /// Bounds of the frame time, in seconds: 0 to 10 s (a minimum above the maximum wins); NaN and values
    /// outside are refused with a log line and answer false.
    bool SetMinFrameTime(float seconds);
    bool SetMaxFrameTime(float seconds);
    /// Stores the value when above 0, else 0 (NaN gives 0).
    void SetTotalFrameTime(float seconds);
    float GetLastFrameTime() const { return m_lastFrameTime; }
    float GetAverageFrameTime() const { return m_averageFrameTime; }
    float GetTotalFrameTime() const { return m_totalFrameTime; }
    float GetMinFrameTime() const { return m_minFrameTime; }
    float GetMaxFrameTime() const { return m_maxFrameTime; }

    // ---- game file (GameFile.cpp) ----
    /// A resource the game file names: its type and name.
    struct ResourceReference {
        uint8_t type;
        String name;
    };
    /// Reads the game file of the game's name (base path, "Games/", name, ".gam") into the game.
    bool Load();
    /// The header variant the game file was read with: 1 "RbP", 2 "RbI", 3 "RbX".
    uint8_t GetHeaderKind() const { return m_headerKind; }
    uint32_t GetUserAIModelCount() const { return m_userAIModels.GetCount(); }
    AIModel* GetUserAIModelAt(uint32_t index) const { return m_userAIModels[index]; }
    const Array<ResourceReference>& GetResourceReferences() const { return m_resourceReferences; }
    const Array<String>& GetFileReferences() const { return m_fileReferences; }
    /// The strings of the game file (null when the list could not be made).
    const Array<String>* GetStringList() const { return m_stringList; }

    // ---- hooks ----
    void SetUserSceneChangedCallback(UserSceneChangedCallback callback, void* userData);
    void SetSaveEnvironmentCallback(EnvironmentCallback callback, void* userData);
    void SetLoadEnvironmentCallback(EnvironmentCallback callback, void* userData);
    void SetSaveEnvironmentVariableCallback(EnvironmentVariableCallback callback, void* userData);
    void SetLoadEnvironmentVariableCallback(EnvironmentVariableCallback callback, void* userData);
    void SetWritePlayerFileCallback(WritePlayerFileCallback callback, void* userData);
    void SetStoppedCallback(GameCallback callback, void* userData);
    void SetPlayExternalMovieCallback(PlayExternalMovieCallback callback, void* userData);
    void SetOverlayMovieStoppedCallback(GameCallback callback, void* userData);

private:
    // Plays movie (holding its one reference) as the overlay under name; a null movie changes nothing.
    void StartOverlayMovie(MOVMovie* movie, const String& name);
    template <typename F> struct Hook {
        F function = nullptr;
        void* userData = nullptr;
        void Set(F f, void* data) {
            function = f;
            userData = f ? data : nullptr;
        }
    };

    // Start under the catch-all guard.
    void Start();
    bool RegisterRuntimeObject(uint32_t id, Object* object);
    // Takes object and its descendants out of the runtime objects again, each entry that holds one of them
    // with its reference (after a creation that failed part-way).
    void ForgetRuntimeObject(Object* object);
    void DestroyRuntimeObjectNow(uint32_t id);
    /// SceneDynamicsManager::ReleaseJoints of every scene (only: of that one), before its objects leave together.
    void ReleaseDynamicsJoints(Scene* only);
    /// DestroyRuntimeObjectNow of one object before its descendants': the object pinned, deactivated, out of
    /// its scene, its parent and the table; null when the id names none.
    Object* BeginDestroying(uint32_t id);
    /// The destruction of each of the object's descendants, one child after the other.
    void DestroyChildrenOf(Object* object);
    /// The end of an object's destruction, after its descendants': the table's reference and the pin go.
    void EndDestroying(Object* object);
    void DestroyAllRuntimeObjects();
    // Removes the entries that a pass of destructions left null (in one pass).
    void RemoveDestroyedRuntimeObjects();
    void DestroyAllPlayers();
    // SetCurrentUserScene (null), and the scene is let go even when there is no current player.
    void LeaveCurrentUserScene();
    void ReleaseKeptLists();
    // Whether the current player's instance takes the built-in event (enabled, handler present and called).
    static bool TakesEvent(const AIModelInstance* instance, const char* event);
    // Queues event (with the user id as a number when withID) for one instance of player's user AI.
    void QueueUserEvent(GamePlayer* player, AIModelInstance* instance, const char* event, bool withID, uint32_t id);
    // Queues event for every instance of the current player's user AI that takes it.
    void SendToCurrentUserAI(const char* event, bool withID, uint32_t id);
    void SendSessionEvents(IntegerHashTable<uint32_t>& users, const char* event);

    String m_name;
    bool m_running = false;
    bool m_paused = false;
    bool m_restartRequested = false;
    bool m_quitRequested = false;
    // Set while a switch of the current user scene or a reset runs handlers (AcceptsUserSceneSwitch).
    bool m_switchingUserScene = false;
    MessageManager* m_messageManager = nullptr;
    AIScriptHost* m_scriptHost = nullptr;
    uint32_t m_currentPlayerID = 0xFFFFFFFFu;
    uint32_t m_defaultUserID = 0;
    Scene* m_currentUserScene = nullptr;
    Scene* m_preloadingScene = nullptr;
    IntegerHashTable<SceneRef> m_scenes;
    IntegerHashTable<GamePlayer*> m_players;
    IntegerHashTable<Object*> m_runtimeObjects;
    // Set while many runtime objects are destroyed in one pass: the entries of the destroyed ones hold null
    // until RemoveDestroyedRuntimeObjects (removing each at once moved all the entries after it).
    uint32_t m_runtimeObjectBatch = 0;
    uint32_t m_nextRuntimeObjectID = kFirstRuntimeID;
    Array<AIModel*> m_userAIModels;
    ObjectModel* m_userMainObjectModel = nullptr;
    ObjectModel* m_userMainCameraModel = nullptr;
    Array<String>* m_stringList = nullptr;
    float m_lastFrameTime = 0.03f;
    Timer m_frameTimer;
    float m_averageFrameTime = 0.03f;
    float m_totalFrameTime = 0.0f;
    float m_minFrameTime = 0.001f;
    float m_maxFrameTime = 0.1f;
    uint32_t m_frameCount = 0;
    uint8_t m_headerKind;
    StringHashTable<AIVariable, 0> m_initialEnvironment;
    Array<uint32_t> m_scenesToUnload;
    Array<uint32_t> m_runtimeObjectsToDestroy;
    Array<ObjectModel*> m_keptModels;
    Array<Resource*> m_keptResources;
    uint32_t m_networkID = 0;
    String m_overlayMovieName;
    // One counted reference while the engine plays it.
    MOVMovie* m_overlayMovie = nullptr;
    String m_packURL;
    String m_packDirectory;
    Hook<UserSceneChangedCallback> m_userSceneChanged;
    Hook<EnvironmentCallback> m_saveEnvironment;
    Hook<EnvironmentCallback> m_loadEnvironment;
    Hook<EnvironmentVariableCallback> m_saveEnvironmentVariable;
    Hook<EnvironmentVariableCallback> m_loadEnvironmentVariable;
    Hook<WritePlayerFileCallback> m_writePlayerFile;
    Hook<GameCallback> m_stopped;
    Hook<PlayExternalMovieCallback> m_playExternalMovie;
    Hook<GameCallback> m_overlayMovieStopped;
    Array<ResourceReference> m_resourceReferences;
    Array<String> m_fileReferences;
    IntegerHashTable<uint32_t> m_usersEntered;
    IntegerHashTable<uint32_t> m_usersLeft;
};

}  // namespace EngineCore
