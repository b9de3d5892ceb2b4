// The game's scenes, the current player's scene, preloading, unloading and the user events.
#include "EngineCore/HighLevel/Game/Game.h"

#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIModelInstance.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"

namespace EngineCore {

namespace {

// Target kind of an event for a user's AI.
constexpr uint8_t kUserEvent = 17;

// The old scene's handlers may have put the player's main object or camera into a scene (attaching it to
// an object there): it leaves that scene before it follows the player, being in one scene at a time.
void LeaveAnyScene(Object* object) {
    if (Scene* scene = object->GetScene()) scene->RemoveObject(object);
}

}  // namespace

void Game::AddScene(const String& name, uint32_t flags) {
    const uint32_t id = CRC32::Compute(name.GetBuffer());
    if (m_scenes.Contains(id)) return;
    SceneFactory* factory = Kernel::GetInstance()->GetSceneFactory();
    Scene* scene = factory ? factory->GetScene(name) : nullptr;
    if (!scene) return;
    // The entry keeps the factory's reference.
    if (!m_scenes.Add(id, SceneRef{scene, flags})) scene->Release();
}

Scene* Game::GetSceneByID(uint32_t sceneID) const {
    const SceneRef* ref = m_scenes.Get(sceneID);
    return ref ? ref->scene : nullptr;
}

bool Game::AcceptsUserSceneSwitch(const char* name) const {
    // A finalizer run while the Lua state closes (the frame's end rebuilds it) cannot run the handlers of
    // the switch: the state is going away and the objects' instances could not enter it.
    if (m_scriptHost && m_scriptHost->IsClosing()) {
        Log::WarningF(1, "Scene switch to '%s' refused: the Lua state is being closed", name ? name : "");
        return false;
    }
    if (!m_switchingUserScene) return true;
    Log::WarningF(1, "Scene switch to '%s' refused: a switch of the current user scene is under way", name ? name : "");
    return false;
}

void Game::SetCurrentUserScene(Scene* scene) {
    if (!AcceptsUserSceneSwitch(scene ? scene->GetName().GetBuffer() : "")) return;
    m_preloadingScene = nullptr;
    if (scene == m_currentUserScene) return;
    GamePlayer* player = GetCurrentPlayer();
    if (!player) return;
    // The old scene's onDeactivate handlers run below: what they ask for meanwhile is refused.
    m_switchingUserScene = true;
    player->SetActiveCamera(nullptr);
    player->SetSoundSourceObject(nullptr);
    if (Scene* old = m_currentUserScene) {
        if (player->GetMainObject()) old->RemoveObject(player->GetMainObject());
        if (player->GetMainCamera()) old->RemoveObject(player->GetMainCamera());
        old->DeactivateAllObjects();
        m_currentUserScene = nullptr;
        old->Release();
    }
    m_currentUserScene = scene;
    if (scene) {
        scene->AddRef();
        if (Object* object = player->GetMainObject()) {
            LeaveAnyScene(object);
            scene->AddObject(object);
            object->SetState(Object::kStateActive, true);
        }
        if (Object* camera = player->GetMainCamera()) {
            LeaveAnyScene(camera);
            scene->AddObject(camera);
            scene->SetActiveCamera(camera);
        } else {
            player->SetActiveCamera(scene->GetActiveCamera());
        }
    }
    player->SetScene(scene ? scene->GetID() : 0);
    if (scene) {
        // No event is sent for the users already there: the newcomer is not told about them.
        scene->RemoveAllUserIDs();
        for (uint32_t i = 0; i < m_players.GetCount(); ++i) {
            const GamePlayer* other = m_players.GetAt(i);
            if (other && other->GetSceneID() == player->GetSceneID()) scene->AddUserID(m_players.GetKeyAt(i));
        }
    }
    m_switchingUserScene = false;
    if (m_userSceneChanged.function) m_userSceneChanged.function(player, m_userSceneChanged.userData);
}

bool Game::StartCurrentUserScenePreloading(Scene* scene) {
    if (scene && scene == m_preloadingScene) return true;
    if (scene == m_currentUserScene) return false;
    if (m_preloadingScene) m_preloadingScene->ClearPreloadList();
    m_preloadingScene = scene;
    return scene ? scene->StartPreloading() : false;
}

float Game::GetCurrentUserScenePreloadingStatus() const {
    return m_preloadingScene ? m_preloadingScene->GetPreloadingStatus() : -1.0f;
}

void Game::AddSceneToUnload(uint32_t sceneID) { m_scenesToUnload.AddIfNotPresent(sceneID); }

bool Game::TakesEvent(const AIModelInstance* instance, const char* event) {
    if (!instance || !instance->IsEnabled() || !instance->GetModel()) return false;
    return instance->GetModel()->HasEngineHandler(event);
}

void Game::QueueUserEvent(GamePlayer* player, AIModelInstance* instance, const char* event, bool withID,
                          uint32_t id) {
    if (!m_messageManager) return;
    m_messageManager->PushStringArgument(event);
    if (withID) m_messageManager->PushNumberArgument(static_cast<float>(id));
    // Addressed by the model's short name, the name the dispatcher matches.
    m_messageManager->SendMessage(player, instance->GetModel()->GetShortName(), kUserEvent);
}

void Game::SendToCurrentUserAI(const char* event, bool withID, uint32_t id) {
    GamePlayer* player = GetCurrentPlayer();
    AIController* userAI = player ? player->GetUserAI() : nullptr;
    if (!userAI) return;
    for (uint32_t i = 0; i < userAI->GetInstanceCount(); ++i) {
        AIModelInstance* instance = userAI->GetInstanceAt(i);
        if (TakesEvent(instance, event)) QueueUserEvent(player, instance, event, withID, id);
    }
}

void Game::SendSessionEvents(IntegerHashTable<uint32_t>& users, const char* event) {
    if (users.IsEmpty()) return;
    GamePlayer* player = GetCurrentPlayer();
    if (!player) return;
    // Grouped by instance: every id for the first instance, then every id for the next.
    if (AIController* userAI = player->GetUserAI()) {
        for (uint32_t i = 0; i < userAI->GetInstanceCount(); ++i) {
            AIModelInstance* instance = userAI->GetInstanceAt(i);
            if (!TakesEvent(instance, event)) continue;
            for (uint32_t k = 0; k < users.GetCount(); ++k) {
                const uint32_t id = users.GetKeyAt(k);
                if (id != player->GetID()) QueueUserEvent(player, instance, event, true, id);
            }
        }
    }
    users.RemoveAll(false);
}

void Game::SendUserEnterSessionEvents() { SendSessionEvents(m_usersEntered, "onUserEnterSession"); }

void Game::SendUserLeaveSessionEvents() { SendSessionEvents(m_usersLeft, "onUserLeaveSession"); }

void Game::SendUserSceneEvents() {
    GamePlayer* player = GetCurrentPlayer();
    Scene* scene = m_currentUserScene;
    if (!player || !scene) return;
    for (uint32_t i = 0; i < m_players.GetCount(); ++i) {
        const GamePlayer* other = m_players.GetAt(i);
        const uint32_t id = m_players.GetKeyAt(i);
        if (!other || other->GetSceneID() != player->GetSceneID() || scene->HasUserID(id)) continue;
        scene->AddUserID(id);
        if (other != player) SendToCurrentUserAI("onUserEnterScene", true, id);
    }
    for (uint32_t k = 0; k < scene->GetUserIDCount();) {
        const uint32_t id = scene->GetUserIDAt(k);
        const GamePlayer* other = GetPlayer(id);
        if (other && other->GetSceneID() == player->GetSceneID()) {
            ++k;
            continue;
        }
        // The entry that takes its place is examined next.
        scene->RemoveUserID(id);
        if (id != player->GetID()) SendToCurrentUserAI("onUserLeaveScene", true, id);
    }
}

void Game::SendApplicationWillQuit() { SendToCurrentUserAI("onApplicationWillQuit", false, 0); }

}  // namespace EngineCore
