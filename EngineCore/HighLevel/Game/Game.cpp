/*
 * Carries a game from start to teardown, and keeps its players, overlay movie, kept-loaded assets
 * and client hooks. Restart leads to Start, which resets, creates the local player and then marks
 * the game running; Stop lets the user AI react first and then goes through the same Reset. Reset
 * and the destructor share the teardown helpers, which take players down before the remaining
 * runtime objects and need the message manager and script host alive. CreatePlayer and
 * DestroyPlayer also note user ids in m_usersEntered and m_usersLeft, from which the session
 * events are made later. A non-empty m_overlayMovieName is the sign that an overlay plays, whether
 * the engine or the client plays it.
 */
#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Scripting/Packages/AIScriptAPI.h"
#include "EngineCore/HighLevel/HUD/HUDTree.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneDynamicsManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/KernelNetworkInfos.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVPlayer.h"
#include "EngineCore/LowLevel/Resource/Resource.h"
#include "EngineCore/LowLevel/Resource/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Video/DVProcessor.h"

#include <cmath>

namespace EngineCore {

Game::Game() : m_headerKind(static_cast<uint8_t>(Kernel::GetInstance()->GetHeaderKind())) {
    Kernel* kernel = Kernel::GetInstance();
    Memory::Alloc(m_messageManager, true, __FILE__, __LINE__, MemoryTag::Messages);
    Memory::Alloc(m_stringList, true, __FILE__, __LINE__, 0);
    // The host is constructed in place only when its memory was obtained, so m_scriptHost may stay
    // null and the destructor tests it before freeing.
    if (Memory::Alloc(m_scriptHost, false, __FILE__, __LINE__, MemoryTag::AI)) {
        new (m_scriptHost) AIScriptHost;
        m_scriptHost->RegisterScriptAPI(kernel->GetScriptAPI());
    }
    // In the other modes the pack directory stays empty until SetPackURL derives one.
    if (kernel->GetMode() == 0) m_packDirectory = kernel->GetBasePath();
}

// The order matters: scenes, players and objects go while the message manager and script host
// still exist, because destroying an object deactivates it and may run handlers. Those two are
// freed only after the last reference on models and scenes has been given back.
Game::~Game() {
    // The rate is the inverse of the average frame time, so 0.03 s prints about 33.3. An average
    // below 1e-6 s prints 0 instead of dividing by nearly nothing.
    Log::MessageF(0, "Average FPS : %f",
                  std::fabs(m_averageFrameTime) < 1e-6f ? 0.0 : 1.0 / static_cast<double>(m_averageFrameTime));
    StopOverlayMovie();
    LeaveCurrentUserScene();
    DestroyAllPlayers();
    DestroyAllRuntimeObjects();
    ReleaseKeptLists();
    for (uint32_t i = 0; i < m_userAIModels.GetCount(); ++i) m_userAIModels[i]->Release();
    m_userAIModels.RemoveAll(true);
    SetUserMainObjectModel(nullptr);
    SetUserMainCameraModel(nullptr);
    for (uint32_t i = 0; i < m_scenes.GetCount(); ++i) {
        if (m_scenes.GetAt(i).scene) m_scenes.GetAt(i).scene->Release();
    }
    m_scenes.RemoveAll(true);
    if (m_stringList) Memory::Free(m_stringList, true);
    if (m_messageManager) Memory::Free(m_messageManager, true);
    if (GameFactory* factory = Kernel::GetInstance()->GetGameFactory()) factory->RemoveGame(this);
    if (m_scriptHost) Memory::Free(m_scriptHost, true);
}

// ---- life cycle ----

bool Game::Stop() {
    // A game that is neither running nor paused skips the quit event and is only reset.
    if (m_running || m_paused) {
        Kernel::GetInstance()->SetCurrentGame(this);
        // Older messages are dropped first, so that the dispatch below is for the quit event and
        // not for leftovers of the frame.
        if (m_messageManager) m_messageManager->Clear();
        SendApplicationWillQuit();
        // The user AI handles "onApplicationWillQuit" before anything is torn down.
        if (m_messageManager) m_messageManager->DispatchMessages();
        Kernel::GetInstance()->SetCurrentGame(nullptr);
    }
    return Reset();
}

bool Game::Reset() {
    Kernel* kernel = Kernel::GetInstance();
    m_frameTimer.Reset();
    // Handlers run during the teardown, and they must find this game as the kernel's current one.
    // It stays current until the last scene is unloaded.
    kernel->SetCurrentGame(this);
    if (m_messageManager) m_messageManager->Clear();
    if (DVProcessor* zones = kernel->GetVideoZoneProcessor()) {
        zones->ClearZones();
        // The video zones stay paused after a reset; Start lets them go on once the new run is set
        // up.
        zones->SetPaused(true);
    }
    StopOverlayMovie();
    if (MOVPlayer* movies = kernel->GetMoviePlayer()) movies->StopAll();
    if (SNDDevice* sound = kernel->GetSoundDevice()) sound->StopAllChannels();
    // This has to come before m_switchingUserScene is raised, since SetCurrentUserScene refuses a
    // switch while that flag is set. If a reset begins inside a switch, the flag is already up and
    // the switch is refused, but LeaveCurrentUserScene still drops the game's reference.
    LeaveCurrentUserScene();
    // The destroyed objects' onDeactivate handlers run below: none of them enters a scene again.
    const bool wasSwitching = m_switchingUserScene;
    // The earlier value is put back at the end rather than false, so a reset called from within a
    // scene switch does not lift the guard of that outer switch.
    m_switchingUserScene = true;
    // Null means every scene. The joints go before the objects they may connect are destroyed
    // together.
    ReleaseDynamicsJoints(nullptr);
    DestroyAllPlayers();
    // Takes what DestroyAllPlayers left, since that removes only the players' main objects and
    // cameras.
    DestroyAllRuntimeObjects();
    ReleaseKeptLists();
    for (uint32_t i = 0; i < m_scenes.GetCount(); ++i) {
        Scene* scene = m_scenes.GetAt(i).scene;
        if (!scene) continue;
        // The scenes lose their contents but stay listed with their references, so that Start can
        // reinitialize them without a new lookup.
        scene->ClearPreloadList();
        scene->Unload();
    }
    // What was queued for the frame's end (before the reset or by the handlers it ran) names the objects
    // and scenes of the run that ends here: the runtime ids start again at kFirstRuntimeID, so an old id
    // would name the next run's object, and an unload would take the next run's scene and Lua state.
    m_runtimeObjectsToDestroy.RemoveAll(true);
    m_scenesToUnload.RemoveAll(true);
    m_switchingUserScene = wasSwitching;
    kernel->SetCurrentGame(nullptr);
    // The flags fall only after the teardown, so handlers that ran above still saw the game as
    // running or paused.
    m_running = false;
    m_paused = false;
    m_totalFrameTime = 0.0f;
    m_frameCount = 0;
    // Set directly, not through SetDefaultUserID, because no player is left to move. Start resets
    // first, so the local player of a new run begins under id 0 whatever id was set before.
    m_defaultUserID = 0;
    return true;
}

void Game::ReleaseDynamicsJoints(Scene* only) {
    for (uint32_t i = 0; i < m_scenes.GetCount(); ++i) {
        Scene* scene = m_scenes.GetAt(i).scene;
        // A scene may have no dynamics manager, in which case it is passed over.
        if (scene && (!only || scene == only) && scene->GetDynamicsManager()) scene->GetDynamicsManager()->ReleaseJoints();
    }
}

bool Game::Restart() {
    // A paused game resumes with its state untouched; a running one is left as it is.
    if (m_running || m_paused) {
        m_running = true;
        m_paused = false;
        return true;
    }
    try {
        // Both flags are false here and Start raises m_running as its last step, so an exception
        // on the way does not leave the game marked as running.
        Start();
    } catch (...) {
        Log::Warning(1, "Unhandled exception... engine stopped.");
        // The interrupted reset may have left this game current; that reference would never be dropped.
        if (Kernel::GetInstance()->GetCurrentGame() == this) Kernel::GetInstance()->SetCurrentGame(nullptr);
        return false;
    }
    return true;
}

void Game::Start() {
    Reset();
    // The flag alone, given for both ids, asks for automatic runtime ids for the main object and
    // the main camera.
    GamePlayer* player = CreatePlayer(m_defaultUserID, kRuntimeIDFlag, kRuntimeIDFlag);
    // Set even when the creation failed; GetCurrentPlayer then finds no entry and answers null,
    // and the game runs without a local player.
    m_currentPlayerID = m_defaultUserID;
    if (player) {
        // Scenes, HUD and user AI are brought to their initial state after the player has its
        // models, so the AI instances added by CreatePlayer are included.
        for (uint32_t i = 0; i < m_scenes.GetCount(); ++i) {
            if (m_scenes.GetAt(i).scene) m_scenes.GetAt(i).scene->Reinitialize();
        }
        if (player->GetHUDTree()) player->GetHUDTree()->Clear();
        if (player->GetUserAI()) player->GetUserAI()->Reinitialize();
    }
    if (DVProcessor* zones = Kernel::GetInstance()->GetVideoZoneProcessor()) zones->SetPaused(false);
    m_running = true;
    m_paused = false;
}

void Game::LeaveCurrentUserScene() {
    SetCurrentUserScene(nullptr);
    // Without a current player the switch does nothing, yet the game must not keep the scene.
    ReplaceReference(m_currentUserScene, static_cast<Scene*>(nullptr));
}

// ---- players ----

GamePlayer* Game::GetPlayer(uint32_t userID) const {
    GamePlayer* const* player = m_players.Get(userID);
    // Get answers the address of the table's slot, or null for an unknown id. A slot may itself
    // hold null, so callers treat both cases alike.
    return player ? *player : nullptr;
}

GamePlayer* Game::CreatePlayer(uint32_t userID, uint32_t mainObjectID, uint32_t mainCameraID) {
    // An existing player is returned unchanged, and the two object ids are then ignored.
    if (m_players.Contains(userID)) return GetPlayer(userID);
    // The slot is reserved before the player is made: a table that cannot grow leaves nothing to
    // undo, and a failed allocation only has to remove the key again.
    if (!m_players.AddEmpty(userID)) return nullptr;
    GamePlayer* player = new GamePlayer;
    if (!player) {
        m_players.Remove(userID);
        return nullptr;
    }
    // The entry keeps the construction reference.
    *m_players.Get(userID) = player;
    player->SetID(userID);
    player->SetGame(this);
    // Only the local user gets the AI models, objects and environment from the game file. Any
    // other user gets a bare player with its id and game.
    if (userID == m_defaultUserID) {
        AIController* userAI = player->GetUserAI();
        for (uint32_t i = 0; userAI && i < m_userAIModels.GetCount(); ++i) userAI->AddModel(m_userAIModels[i]);
        if (m_userMainObjectModel) {
            // A failed creation leaves the player without a main object but does not fail
            // CreatePlayer; the camera below is handled the same way.
            if (Object* object = CreateRuntimeObject(m_userMainObjectModel, mainObjectID)) player->SetMainObject(object);
        }
        if (m_userMainCameraModel) {
            if (Object* object = CreateRuntimeObject(m_userMainCameraModel, mainCameraID)) player->SetMainCamera(object);
        }
        player->CopyEnvironment(m_initialEnvironment);
    }
    // The id is the key as well as the value, so the session events can read the new users from
    // this table later. DestroyPlayer does the same with m_usersLeft.
    m_usersEntered.Add(userID, userID);
    // A server can make users come and go without end: a flood of these lines is counted.
    Log::NumberedMessageF(6, "Created %u more players", "Created player %d", static_cast<int>(userID));
    return player;
}

void Game::DestroyPlayer(uint32_t userID) {
    if (!m_players.Contains(userID)) return;
    if (GamePlayer* player = GetPlayer(userID)) {
        // The objects are destroyed at once, not at the frame's end, and before the player is
        // released, because they are reached through it. The player is still in the table while
        // their handlers run.
        if (Object* object = player->GetMainObject()) DestroyRuntimeObject(object->GetID(), false);
        if (Object* camera = player->GetMainCamera()) DestroyRuntimeObject(camera->GetID(), false);
        player->Release();
        m_usersLeft.Add(userID, userID);
        Log::NumberedMessageF(6, "Destroyed %u more players", "Destroyed player %d", static_cast<int>(userID));
    }
    // The key goes even when its slot held null; DestroyAllPlayers relies on this to come to an
    // end.
    m_players.Remove(userID);
}

// The first key is read anew in each round, because every destruction changes the table that an
// index would walk.
void Game::DestroyAllPlayers() {
    while (!m_players.IsEmpty()) DestroyPlayer(m_players.GetKeyAt(0));
}

// Moves the local player by rekeying it. With the player under 0 and a new id of 5, slot 5
// receives the same pointer, the player and the current player id become 5, slot 0 is removed, and
// messages for 0 are addressed to 5. The reference count does not change, as the one reference
// moves with the pointer.
bool Game::SetDefaultUserID(uint32_t id) {
    if (id == m_defaultUserID) return true;
    const uint32_t previous = m_defaultUserID;
    // The test comes before anything is written, so a refusal leaves the default id, the table and
    // the queued messages as they were.
    if (m_players.Contains(previous) && m_players.Contains(id)) {
        // Another player has the id (a remote user): taking it would leave the local player under its old
        // key, where it would later be destroyed as that user. The local user keeps its id.
        Log::NumberedErrorF(6, "Refused the default user ID %u more times",
                            "Default user ID %#.8x refused: another user has it (the local user keeps %#.8x)", id,
                            previous);
        return false;
    }
    m_defaultUserID = id;
    // Without a local player only the number changes.
    if (!m_players.Contains(previous)) return true;
    GamePlayer* player = GetPlayer(previous);
    if (!player) return false;
    if (!m_players.AddEmpty(id)) return false;
    player->SetID(id);
    *m_players.Get(id) = player;
    m_currentPlayerID = id;
    m_players.Remove(previous);
    // What the game posted to its player (a timer kept through postEvent) was addressed by the old id.
    if (m_messageManager) m_messageManager->ReaddressUserMessages(previous, id);
    Log::NumberedMessageF(6, "Changed the default user ID %u more times",
                          "Changed default user ID from %#.8x to %#.8x", previous, id);
    return true;
}

// ---- what the game file gives ----

void Game::AddUserAIModel(AIModel* model) {
    uint32_t at;
    // The index that Search fills in is not used; only whether the model is already listed
    // matters.
    if (!model || m_userAIModels.Search(model, at)) return;
    // The reference is taken only once the list has accepted the model, so a failed Add leaves the
    // count balanced.
    if (m_userAIModels.Add(model) != Array<AIModel*>::kInvalidIndex) model->AddRef();
}

void Game::SetUserMainObjectModel(ObjectModel* model) { ReplaceReference(m_userMainObjectModel, model); }

void Game::SetUserMainCameraModel(ObjectModel* model) { ReplaceReference(m_userMainCameraModel, model); }

// ---- environment of the current player ----

bool Game::SaveCurrentUserEnvironment() {
    GamePlayer* player = GetCurrentPlayer();
    // A missing player or hook counts as failure; otherwise the hook's own answer is passed on.
    // The three functions below follow the same rule.
    if (!player || !m_saveEnvironment.function) return false;
    return m_saveEnvironment.function(player, player->GetEnvironmentName(), m_saveEnvironment.userData);
}

bool Game::LoadCurrentUserEnvironment(const String& name) {
    GamePlayer* player = GetCurrentPlayer();
    if (!player) return false;
    // The later save and variable calls read the name back from the player, so it also decides
    // which environment they work on.
    player->SetEnvironmentName(name);
    if (!m_loadEnvironment.function) return false;
    return m_loadEnvironment.function(player, player->GetEnvironmentName(), m_loadEnvironment.userData);
}

bool Game::SaveCurrentUserEnvironmentVariable(const String& variableName) {
    GamePlayer* player = GetCurrentPlayer();
    if (!player || !m_saveEnvironmentVariable.function) return false;
    return m_saveEnvironmentVariable.function(player, player->GetEnvironmentName(), variableName,
                                              m_saveEnvironmentVariable.userData);
}

bool Game::LoadCurrentUserEnvironmentVariable(const String& variableName) {
    GamePlayer* player = GetCurrentPlayer();
    if (!player || !m_loadEnvironmentVariable.function) return false;
    return m_loadEnvironmentVariable.function(player, player->GetEnvironmentName(), variableName,
                                              m_loadEnvironmentVariable.userData);
}

bool Game::SetEnvironmentURL(const String& url) {
    // Without a network record the value is dropped, and the answer is still true.
    if (Kernel::NetworkInfos* infos = Kernel::GetInstance()->GetNetworkInfos()) infos->environmentURL = url;
    return true;
}

bool Game::SetEnvironmentURLChanged(bool changed) {
    if (Kernel::NetworkInfos* infos = Kernel::GetInstance()->GetNetworkInfos()) infos->environmentURLChanged = changed;
    return true;
}

const String& Game::GetEnvironmentURL() const {
    // The result is a reference, so the empty answer needs a string that outlives the call.
    static const String none;
    const Kernel::NetworkInfos* infos = Kernel::GetInstance()->GetNetworkInfos();
    return infos ? infos->environmentURL : none;
}

// ---- overlay movie ----

bool Game::PlayOverlayMovie(const String& name) {
    // A movie already playing under that name is not restarted.
    if (name == m_overlayMovieName) return !m_overlayMovieName.IsEmpty();
    // The old overlay ends before the new movie is looked up. A movie that is missing or will not
    // play therefore leaves no overlay at all, and the answer is false.
    StopOverlayMovie();
    StartOverlayMovie(MOVMovie::GetFromCurrentPack(name), name);
    return !m_overlayMovieName.IsEmpty();
}

// Takes over the caller's reference: it is kept in m_overlayMovie on success and released when the
// movie refuses to play. The name is set only on success, which lets the callers judge the result
// by the name alone.
void Game::StartOverlayMovie(MOVMovie* movie, const String& name) {
    if (!movie) return;
    if (!movie->Play()) {
        movie->Release();
        return;
    }
    m_overlayMovie = movie;
    m_overlayMovieName = name;
}

bool Game::PlayOverlayExternalMovie(const String& path) {
    if (path == m_overlayMovieName) return !m_overlayMovieName.IsEmpty();
    StopOverlayMovie();
    // With the hook set, m_overlayMovie stays null and the name alone records that the client
    // plays. If the hook answers false the name stays empty, and so the call answers false.
    if (m_playExternalMovie.function) {
        // The client plays the movie itself and calls StopOverlayMovie when it ends.
        if (m_playExternalMovie.function(this, path, m_playExternalMovie.userData)) m_overlayMovieName = path;
    } else {
        StartOverlayMovie(MOVMovie::CreateFromExternalFile(path), path);
    }
    return !m_overlayMovieName.IsEmpty();
}

void Game::StopOverlayMovie() {
    // The hook is called before the movie and name are cleared, so it can still ask which overlay
    // is ending. It is also called when none plays, for instance on every Reset.
    if (m_overlayMovieStopped.function) m_overlayMovieStopped.function(this, m_overlayMovieStopped.userData);
    if (m_overlayMovie) {
        m_overlayMovie->Stop();
        m_overlayMovie->Release();
        m_overlayMovie = nullptr;
    }
    m_overlayMovieName.Empty();
}

// ---- kept-loaded lists ----

void Game::ForceModelToStayLoaded(const String& name, bool force) {
    // A model is listed at most once per name, so forcing it twice holds one reference and a
    // single call with force false lets it go.
    for (uint32_t i = 0; i < m_keptModels.GetCount(); ++i) {
        if (!(m_keptModels[i]->GetName() == name)) continue;
        if (!force) {
            m_keptModels[i]->Release();
            m_keptModels.RemoveAt(i, 1);
        }
        return;
    }
    if (!force) return;
    ObjectModelFactory* factory = Kernel::GetInstance()->GetObjectModelFactory();
    ObjectModel* model = factory ? factory->GetObjectModel(name) : nullptr;
    // The list keeps the reference of the lookup.
    if (model && m_keptModels.Add(model) == Array<ObjectModel*>::kInvalidIndex) model->Release();
}

void Game::ForceResourceToStayLoaded(uint32_t type, const String& name, bool force) {
    for (uint32_t i = 0; i < m_keptResources.GetCount(); ++i) {
        Resource* resource = m_keptResources[i];
        // Type and name together identify an entry, so resources of different types may share a
        // name.
        if (resource->GetType() != type || !(resource->GetName() == name)) continue;
        if (!force) {
            resource->Release();
            m_keptResources.RemoveAt(i, 1);
        }
        return;
    }
    if (!force) return;
    ResourceFactory* factory = Kernel::GetInstance()->GetResourceFactory();
    Resource* resource = factory ? factory->GetResource(type, name) : nullptr;
    if (resource && m_keptResources.Add(resource) == Array<Resource*>::kInvalidIndex) resource->Release();
}

void Game::ReleaseKeptLists() {
    // The arrays hold bare pointers, so the references are given back before the entries go. Reset
    // calls this too, so nothing stays forced across a restart.
    for (uint32_t i = 0; i < m_keptModels.GetCount(); ++i) m_keptModels[i]->Release();
    m_keptModels.RemoveAll(true);
    for (uint32_t i = 0; i < m_keptResources.GetCount(); ++i) m_keptResources[i]->Release();
    m_keptResources.RemoveAll(true);
}

void Game::SetPackURL(const String& url) {
    m_packURL = url;
    // The slash itself is kept: in "data/packs/game.bin" the last one is at 10, and Left(11) gives
    // "data/packs/". A plain "game.bin" gives "/".
    const uint32_t slash = url.FindLast("/");
    m_packDirectory = slash == String::kNotFound ? String("/") : url.Left(slash + 1);
}

// ---- hooks ----

void Game::SetUserSceneChangedCallback(UserSceneChangedCallback callback, void* userData) {
    // Set replaces the earlier pair, and a null function clears the user data too, so no old
    // pointer is kept. The other setters work the same way.
    m_userSceneChanged.Set(callback, userData);
}
void Game::SetSaveEnvironmentCallback(EnvironmentCallback callback, void* userData) {
    m_saveEnvironment.Set(callback, userData);
}
void Game::SetLoadEnvironmentCallback(EnvironmentCallback callback, void* userData) {
    m_loadEnvironment.Set(callback, userData);
}
void Game::SetSaveEnvironmentVariableCallback(EnvironmentVariableCallback callback, void* userData) {
    m_saveEnvironmentVariable.Set(callback, userData);
}
void Game::SetLoadEnvironmentVariableCallback(EnvironmentVariableCallback callback, void* userData) {
    m_loadEnvironmentVariable.Set(callback, userData);
}
void Game::SetWritePlayerFileCallback(WritePlayerFileCallback callback, void* userData) {
    m_writePlayerFile.Set(callback, userData);
}
void Game::SetStoppedCallback(GameCallback callback, void* userData) { m_stopped.Set(callback, userData); }
void Game::SetPlayExternalMovieCallback(PlayExternalMovieCallback callback, void* userData) {
    // While this hook is set, PlayOverlayExternalMovie never opens the file through MOVMovie, even
    // when the hook answers false.
    m_playExternalMovie.Set(callback, userData);
}
void Game::SetOverlayMovieStoppedCallback(GameCallback callback, void* userData) {
    // The destructor also stops the overlay, so the hook's user data must stay valid until the
    // game is destroyed or the hook is cleared.
    m_overlayMovieStopped.Set(callback, userData);
}

}  // namespace EngineCore
